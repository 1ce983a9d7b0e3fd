// CCalItem: parsing, the property routine every setter goes through, and the accessors.
#include "mailserver/webapps/calendar/cal_item.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/calendar/cal_calendar.h"
#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/calendar/cal_period.h"
#include "shared/base/calendar/cal_value_text.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/url_encode.h"

namespace {

// Takes a null pointer as length 0, so optional arguments such as the parameters can be passed
// straight on with their length.
int32_t Len(const char* text) { return text != nullptr ? static_cast<int32_t>(strlen(text)) : 0; }

// Lets callers give a name with or without its closing colon: "DTSTART:" with length 8 gives 7,
// "DTSTART" with length 7 stays 7. A null name or a length of 0 or less gives 0, which the callers
// take as "no name". The last counted character is read, so the length must not go beyond the
// text.
int32_t NameLength(int32_t length, const char* name) {
  if (name == nullptr || length <= 0) return 0;
  return name[length - 1] == ':' ? length - 1 : length;
}

// An empty stored text and a null argument both mean "none".
bool SameText(const CStr& stored, const char* text) {
  if (text == nullptr || *text == 0) return stored.GetLength() == 0;
  return strcmp(stored.GetTextOrEmpty(), text) == 0;
}

// The match is by prefix and exact case: a stored name longer than the given one still matches.
// The length test comes first so that a shorter stored name is never compared. FindProperty()
// ignores case, so the two can pick different properties for the same name.
bool StartsWithCase(const CStr& name, int32_t length, const char* prefix) {
  return name.GetLength() >= length && strncmp(name.GetTextOrEmpty(), prefix, length) == 0;
}

// A parameter value that holds ";", ":" or "," must be quoted, and cannot hold a quote.
void AppendParameterValue(const char* value, CStr& out) {
  // Quotes are dropped before the search for separators, so the quotes added below are the only
  // ones in the result and the value cannot end early. The name Sales "North", EU becomes "Sales
  // North, EU" in quotes.
  std::string text;
  for (const char* scan = value; *scan != 0; ++scan)
    if (*scan != '"') text.push_back(*scan);
  if (text.find_first_of(";:,") != std::string::npos) {
    out.AppendChar('"');
    out.Append(text.c_str());
    out.AppendChar('"');
  } else {
    out.Append(text.c_str());
  }
}

// The result points into the argument, or to an empty constant for null, so it lives only as long
// as the argument does.
const char* WithoutMailto(const char* value) {
  if (value == nullptr) return "";
  return AsciiStrEqualNoCaseN(value, "mailto:", 7) ? value + 7 : value;
}

// Reads a number that was written with grouping commas: "1,234" gives 1234. Null, empty text and
// text that does not start with a number give 0, as strtol() does.
long ReadLongIgnoringCommas(const char* value) {
  std::string digits;
  for (const char* scan = value != nullptr ? value : ""; *scan != 0; ++scan)
    if (*scan != ',') digits.push_back(*scan);
  return strtol(digits.c_str(), nullptr, 10);
}

}  // namespace

// The item owns its components: Parse() and GetPropertyList() release them into this list, and
// they are freed here.
CCalItem::~CCalItem() { components.DeleteAll(); }

// Does not create anything: an index out of range gives null. Readers that must leave an empty
// item empty use this and not GetPropertyList().
CCalComponent* CCalItem::GetComponent(int32_t index) const {
  return index >= 0 && index < components.count ? components.items[index] : nullptr;
}

// The call to GetPropertyList() is made for its side effect: on an empty item it creates the first
// component, which is then fetched. The result is still null if that component could not be
// stored.
CCalComponent* CCalItem::MainComponent() {
  GetPropertyList(0, false);
  return GetComponent(0);
}

// The table stays the property of the caller and is held as a plain pointer, so it must outlive
// its use by this item. To have an effect on parsing, this must be called before Parse(), which
// picks the table that zones are filed into.
void CCalItem::UseZoneTable(CCalTimeZoneTable* table) {
  ownsZoneTable = false;
  zoneTable.reset();
  sharedZoneTable = table;
}

// Fills an empty item from calendar text. An item that already has components is left as it is and
// 0 is returned, the same value as for success, so a second call does not merge or replace. On a
// parse error nothing is taken over and the error code is returned.
int32_t CCalItem::Parse(CStr& source) {
  if (components.count > 0) return 0;
  CCalendar calendar;
  // An item that shares a table has the calendar file its zones there.
  if (!ownsZoneTable && sharedZoneTable != nullptr) calendar.FileZonesInto(sharedZoneTable);
  const int32_t result = calendar.Parse(source);
  if (result != 0) return result;
  // The calendar is a local object, so its zone table has to be taken out before it goes away;
  // later date lookups of this item go through GetZoneTable(). With a shared table the zones are
  // already in place.
  if (ownsZoneTable) zoneTable = calendar.TakeZoneTable();
  // Taking item 0 each time moves the items over in file order until the calendar is empty.
  while (calendar.GetItemCount() > 0) {
    auto component = std::make_unique<CCalComponent>(calendar.TakeItem(0));
    // Ownership passes to the list only when it reports a valid position; otherwise the unique_ptr
    // still holds the component and frees it.
    if (components.SetAt(-1, component.get()) >= 0) component.release();
  }
  return result;
}

// Gives the properties of one component, or of its alarms. An index without a component does not
// fail but adds a new, empty one, which is how setters work on a fresh item. Reading methods that
// come through here, such as GetValue(), therefore also leave a component behind in an empty item.
// Null is returned only when the list does not take the new component or GetLists() has none to
// give.
CCalPropertyList* CCalItem::GetPropertyList(int32_t index, bool inAlarms) {
  CCalComponent* component = GetComponent(index);
  if (component == nullptr) {
    auto created = std::make_unique<CCalComponent>(nullptr);
    if (components.SetAt(-1, created.get()) < 0) return nullptr;
    component = created.release();
  }
  return component->GetLists(inAlarms);
}

// Replaces the first property of this name, or adds one next to the others when addAlways is set.
// False means that nothing was written: no name, no list, or a property that already holds the
// same value and parameters. That lets callers add up the results to learn whether the item
// changed. With escape set, the value is plain text and is escaped here; otherwise it must already
// be in calendar form.
bool CCalItem::SetProperty(int32_t length, const char* name, const char* parameters,
                           const char* value, bool inAlarms, bool addAlways, bool escape) {
  length = NameLength(length, name);
  if (length == 0) return false;
  CCalPropertyList* list = GetPropertyList(0, inAlarms);
  if (list == nullptr) return false;
  // The value is brought into its stored form first, so that the comparison below is between like
  // and like. A null value becomes an empty one; the property is still written, not removed.
  CStr stored;
  if (escape && value != nullptr) {
    CalEscape(value, stored);
  } else if (value != nullptr) {
    stored.AssignCString(value);
  }
  if (!addAlways) {
    const int32_t index = list->FindIndex(length, name);
    if (index >= 0) {
      const CCalProperty* old = list->GetAt(index);
      // Leaving an equal property alone also keeps SEQUENCE from rising when a caller saves the
      // same time again.
      if (SameText(old->value, stored.GetTextOrEmpty()) && SameText(old->parameters, parameters))
        return false;
      list->RemoveAt(index);
    }
  }
  // Alarm properties go to the end of their own list and do not touch SEQUENCE.
  if (inAlarms)
    return list->Append(length, name, Len(parameters), parameters, stored.GetLength(),
                        stored.GetTextOrEmpty());
  // A change to one of the timing properties raises SEQUENCE, and the break keeps it to one step
  // for each change. IncrementSequence() comes back into this method for its own property and
  // changes the list, so the insert position below must be worked out afterwards.
  for (const char* timing : kCalTimingNames) {
    if (Len(timing) >= length && strncmp(timing, name, length) == 0) {
      IncrementSequence();
      break;
    }
  }
  // The last entry is the END line of the component, so a new property goes in just before it;
  // after it, the property would be outside the component.
  return list->InsertAt(list->GetCount() - 1, length, name, Len(parameters), parameters,
                        stored.GetLength(), stored.GetTextOrEmpty());
}

// Adds a property as given, before the closing END line. Unlike SetProperty() it does not trim a
// colon from the name, compare with what is there, escape the value or raise SEQUENCE.
bool CCalItem::AddProperty(int32_t nameLength, const char* name, int32_t parametersLength,
                           const char* parameters, int32_t valueLength, const char* value) {
  CCalPropertyList* list = GetPropertyList(0, false);
  return list != nullptr && list->InsertAt(list->GetCount() - 1, nameLength, name,
                                           parametersLength, parameters, valueLength, value);
}

// Returns the position in the property list of the first match, or -1. Null parameters or a null
// value mean "do not care", while an empty string matches only an empty one. Names match by
// prefix, and all comparisons ignore case.
int32_t CCalItem::FindProperty(int32_t length, const char* name, const char* parameters,
                               const char* value, bool inAlarms) {
  length = NameLength(length, name);
  CCalPropertyList* list = GetPropertyList(0, inAlarms);
  if (list == nullptr || length == 0) return -1;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    const CCalProperty* property = list->GetAt(i);
    if (property->name.GetLength() < length ||
        !AsciiMemEqualNoCase(property->name.GetTextOrEmpty(), name, length))
      continue;
    if (value != nullptr && strcasecmp(property->value.GetTextOrEmpty(), value) != 0) continue;
    if (parameters != nullptr && strcasecmp(property->parameters.GetTextOrEmpty(), parameters) != 0)
      continue;
    return i;
  }
  return -1;
}

// Removes the first match only. It has the same null rule as FindProperty(), but here name, value
// and parameters must agree in case as well.
bool CCalItem::RemoveProperty(int32_t length, const char* name, const char* parameters,
                              const char* value, bool inAlarms) {
  length = NameLength(length, name);
  CCalPropertyList* list = GetPropertyList(0, inAlarms);
  if (list == nullptr || length == 0) return false;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    const CCalProperty* property = list->GetAt(i);
    if (!StartsWithCase(property->name, length, name)) continue;
    if (value != nullptr && strcmp(property->value.GetTextOrEmpty(), value) != 0) continue;
    if (parameters != nullptr && strcmp(property->parameters.GetTextOrEmpty(), parameters) != 0)
      continue;
    return list->RemoveAt(i);
  }
  return false;
}

// Here n counts from 1 among the properties of that name, so n = 2 removes the second one. Zero
// and negative numbers remove nothing.
bool CCalItem::RemoveNthProperty(int32_t length, const char* name, int32_t n, bool inAlarms) {
  length = NameLength(length, name);
  CCalPropertyList* list = GetPropertyList(0, inAlarms);
  if (list == nullptr || length == 0 || n <= 0) return false;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    // The counter goes down only for matching names, because the name test stands before the &&
    // and is evaluated first.
    if (StartsWithCase(list->GetAt(i)->name, length, name) && --n == 0) return list->RemoveAt(i);
  }
  return false;
}

bool CCalItem::RemoveAllProperties(int32_t length, const char* name, bool inAlarms) {
  CCalPropertyList* list = GetPropertyList(0, inAlarms);
  if (list != nullptr) list->RemoveMatching(length, name);
  return false;
}

// Takes one entry out of comma-separated values such as EXDATE, in every property of that name.
// Removing "20240102" from "20240101,20240102" leaves "20240101"; a property that holds just that
// entry is removed whole. Entries are compared in full and by case, so the text must be in the
// same form as the stored one.
bool CCalItem::RemoveValueFromList(int32_t length, const char* name, const char* value) {
  length = NameLength(length, name);
  CCalPropertyList* list = GetPropertyList(0, false);
  if (list == nullptr || length == 0 || value == nullptr || *value == 0) return false;
  bool changed = false;
  // Going from the end keeps the remaining indexes right when an entry is removed on the way.
  for (int32_t i = list->GetCount() - 1; i >= 0; --i) {
    CCalProperty* property = list->GetAt(i);
    // The substring search is only a quick filter. It also finds "20240101" inside
    // "20240101T090000Z", so the pieces are still compared one by one below.
    if (!StartsWithCase(property->name, length, name) || property->value.Find(value) == nullptr)
      continue;
    if (strcmp(property->value.GetTextOrEmpty(), value) == 0) {
      list->RemoveAt(i);
      changed = true;
      continue;
    }
    std::string kept;
    bool removed = false;
    const std::string all = property->value.GetTextOrEmpty();
    // The "<=" lets the loop see the piece after the last comma, even an empty one. For the last
    // piece comma is set to the size, so from becomes size + 1 and the loop ends.
    for (size_t from = 0; from <= all.size();) {
      size_t comma = all.find(',', from);
      if (comma == std::string::npos) comma = all.size();
      const std::string piece = all.substr(from, comma - from);
      if (piece == value) {
        removed = true;
      } else {
        if (!kept.empty()) kept.push_back(',');
        kept += piece;
      }
      from = comma + 1;
    }
    // Without a full match the value is left untouched, so a mere substring hit does not count as
    // a change.
    if (removed) {
      property->value.AssignCString(kept.c_str());
      changed = true;
    }
  }
  return changed;
}

// The methods below take null as "no such property". The text belongs to the property list, so a
// caller must be done with it before that property is replaced or removed.
const char* CCalItem::GetValue(int32_t length, const char* name, bool inAlarms) {
  CCalPropertyList* list = GetPropertyList(0, inAlarms);
  return list != nullptr ? list->GetValue(list->FindIndex(length, name)) : nullptr;
}

// Asks the component directly, so unlike GetValue() it neither creates a component in an empty
// item nor goes through GetPropertyList().
bool CCalItem::GetPropertyParts(int32_t length, const char* name, CStr& value, CStr* parameters,
                                bool inAlarms, bool decode) {
  CCalComponent* main = GetComponent(0);
  return main != nullptr &&
         main->GetPropertyParts(length, name, value, parameters, inAlarms, decode);
}

// An item without a component, or whose list has no BEGIN line, counts as an event.
int32_t CCalItem::GetKind() {
  CCalComponent* main = GetComponent(0);
  if (main == nullptr) return kCalEventKind;
  // A component not yet converted knows its kind from the text it was read from.
  if (main->GetText() != nullptr) return main->GetText()->kind;
  const CCalPropertyList* list = main->GetLists(false);
  const int32_t index = list->FindIndex(5, "BEGIN");
  return index >= 0 ? CalComponentKind(list->GetValue(index)) : kCalEventKind;
}

// Makes the first property BEGIN and the last one END, both with this name, whatever state the
// list was in. Other methods rely on that frame: SetProperty() and AddProperty() insert before the
// last entry.
bool CCalItem::SetComponentName(const char* name) {
  if (name == nullptr || *name == 0) return false;
  CCalPropertyList* list = GetPropertyList(0, false);
  if (list == nullptr) return false;
  bool changed = false;
  const char* first = list->GetName(0);
  if (first != nullptr && strcasecmp(first, "BEGIN") == 0) {
    changed |= list->SetValueAt(0, name);
  } else {
    changed |= list->InsertAt(0, 5, "BEGIN", 0, nullptr, Len(name), name);
  }
  // Counted after a BEGIN may have been inserted, so that it is the true last position.
  const int32_t last = list->GetCount() - 1;
  int32_t end = -1;
  // Searches backwards and stops before index 0, which is the BEGIN line.
  for (int32_t i = last; i > 0 && end < 0; --i)
    if (strcasecmp(list->GetName(i), "END") == 0) end = i;
  if (end == last) {
    changed |= list->SetValueAt(end, name);
  } else {
    // An END in the middle is removed and a new one is appended, so that the properties which
    // stood behind it are now inside the component.
    if (end > 0) list->RemoveAt(end);
    changed |= list->Append(3, "END", 0, nullptr, Len(name), name);
  }
  return changed;
}

// An item without SEQUENCE gets 0, its first version; otherwise the number goes up by one, so "4"
// becomes "5". SetProperty() calls this when a timing property changes.
bool CCalItem::IncrementSequence() {
  const char* old = GetValue(8, "SEQUENCE", false);
  const long next = old != nullptr ? ReadLongIgnoringCommas(old) + 1 : 0;
  CStr value;
  value.AppendLong(next);
  return SetProperty(8, "SEQUENCE", nullptr, value.GetTextOrEmpty(), false, false, false);
}

// Appends the text of all components to out and then trims white space at both ends of out,
// including what it held before the call. An item without components leaves out as it was.
void CCalItem::WriteText(CStr& out) {
  if (components.count == 0) return;
  // A note carries its text a second time as BODY. DESCRIPTION is read decoded and escaped again
  // on writing, which keeps it from being escaped twice. This changes the item itself, not just
  // the output.
  if (GetKind() == kCalNoteKind) {
    CStr description;
    if (GetPropertyParts(11, "DESCRIPTION", description, nullptr, false, true))
      SetProperty(4, "BODY", nullptr, description.GetTextOrEmpty(), false, false, true);
  }
  for (int32_t i = 0; i < components.count; ++i) components.items[i]->Write(out);
  const char* data = out.GetTextOrEmpty();
  int32_t end = out.GetLength();
  int32_t begin = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (end > 0 && blank(data[end - 1])) --end;
  while (begin < end && blank(data[begin])) ++begin;
  // When the text is all blank, end has gone down to 0 and begin stays 0, so an empty text is
  // kept.
  out.KeepMid(begin, end - begin);
}

// Times, recurrence and exceptions.

namespace {

// An occurrence as an EXDATE or RDATE value: dates and floating times as they are, zoned
// times in UTC, so that the value means the same instant to every reader.
std::string OccurrenceText(const CCalDateTime& occurrence) {
  CStr text;
  if (occurrence.IsDateOnly() || (occurrence.zone == nullptr && !occurrence.IsUtc())) {
    occurrence.AppendValue(text);
  } else {
    FromTime(occurrence.ToTime(true), false, nullptr).AppendValue(text);
  }
  return text.GetTextOrEmpty();
}

}  // namespace

// Returns a reference, to a shared null date when there is no such component. Callers that change
// the item afterwards should take a copy first, as SetStart() and SetAllDay() do.
const CCalDateTime& CCalItem::GetStart(int32_t index) {
  static const CCalDateTime kNone;
  CCalComponent* component = GetComponent(index);
  return component != nullptr ? component->GetStart(GetZoneTable()) : kNone;
}

const CCalDateTime& CCalItem::GetEnd(int32_t index) {
  static const CCalDateTime kNone;
  CCalComponent* component = GetComponent(index);
  return component != nullptr ? component->GetEnd(GetZoneTable()) : kNone;
}

// Reads the start from the text the component was parsed from, without converting it to a property
// list. Once the component has been converted there is no such text and the result is null;
// GetStart() works in both states. The pointer leads into the component.
const CCalDateTime* CCalItem::GetStartFromText() {
  CCalComponent* main = GetComponent(0);
  CCalItemText* text = main != nullptr ? main->GetText() : nullptr;
  if (text == nullptr) return nullptr;
  text->Prepare();
  return &text->start;
}

const CCalDateTime* CCalItem::GetEndFromText() {
  CCalComponent* main = GetComponent(0);
  CCalItemText* text = main != nullptr ? main->GetText() : nullptr;
  if (text == nullptr) return nullptr;
  text->Prepare();
  return &text->end;
}

bool CCalItem::SetEnd(const CCalDateTime& value) {
  CStr parameters;
  CStr text;
  value.AppendTZIDParam(parameters);
  value.AppendValue(text);
  return SetProperty(5, "DTEND", parameters.GetLength() > 0 ? parameters.GetTextOrEmpty() : nullptr,
                     text.GetTextOrEmpty(), false, false, false);
}

// Sets DTSTART and moves the exceptions along with it. EXDATE entries name occurrences by their
// time, so after a move from 09:00 to 10:00 an exception at 09:00 would no longer hit anything and
// the excluded occurrence would come back.
bool CCalItem::SetStart(const CCalDateTime& value) {
  CStr parameters;
  CStr text;
  value.AppendTZIDParam(parameters);
  value.AppendValue(text);
  const char* tzid = parameters.GetLength() > 0 ? parameters.GetTextOrEmpty() : nullptr;
  CCalPropertyList* list = GetPropertyList(0, false);
  if (list == nullptr) return false;
  // Without exceptions there is nothing to move, and the old and new start need not be worked out.
  if (list->FindIndex(6, "EXDATE") < 0)
    return SetProperty(7, "DTSTART", tzid, text.GetTextOrEmpty(), false, false, false);
  // Copied before the change, since GetStart() returns a reference and DTSTART is replaced on the
  // next line.
  const CCalDateTime oldStart = GetStart(0);
  if (!SetProperty(7, "DTSTART", tzid, text.GetTextOrEmpty(), false, false, false)) return false;
  const CCalDateTime newStart = GetStart(0);
  // A new zone or notation for the same instant leaves the exceptions as they are when Compare()
  // finds both starts equal.
  if (Compare(oldStart, newStart) != 0) MoveExceptions(oldStart, newStart);
  return true;
}

// Sets up a walk over the rule from the given start. False means there is no rule, it cannot be
// parsed, or the iterator refuses it; both Parse() and Init() report success as 0.
bool CCalItem::StartIterator(CCalRecurIterator& iterator, const CCalDateTime& start) {
  const char* text = GetRule(0);
  CCalRecurRule rule;
  if (text == nullptr || *text == 0 || rule.Parse(text) != 0) return false;
  return iterator.Init(rule, start) == 0;
}

// Runs the rule twice in step, once from the old and once from the new start, so that the nth old
// occurrence pairs with the nth new one. With a daily rule moved from 09:00 to 10:00, an exception
// on the third day at 09:00 meets the third pair and becomes the third day at 10:00. The rule
// itself must be unchanged between the two starts.
void CCalItem::MoveExceptions(const CCalDateTime& oldStart, const CCalDateTime& newStart) {
  CCalPropertyList* list = GetPropertyList(0, false);
  for (int32_t i = list->GetCount() - 1; i >= 0; --i) {
    CCalProperty* property = list->GetAt(i);
    if (property->name.GetLength() < 6 ||
        !AsciiMemEqualNoCase(property->name.GetTextOrEmpty(), "EXDATE", 6) ||
        property->value.GetLength() == 0)
      continue;
    CCalRecurIterator before;
    CCalRecurIterator after;
    // Without a usable rule there are no occurrences to pair, so the exceptions stay as they were.
    if (!StartIterator(before, oldStart) || !StartIterator(after, newStart)) return;
    const char* tzid = property->parameters.Find("TZID=");
    std::string moved;
    const std::string all = property->value.GetTextOrEmpty();
    // New iterators are made for each property, since the walk only goes forward. Within one value
    // the exceptions are thus matched in ascending order.
    CCalDateTime occurrence = before.Next();
    CCalDateTime shifted = after.Next();
    for (size_t from = 0; from <= all.size() && !occurrence.IsNull();) {
      size_t comma = all.find(',', from);
      if (comma == std::string::npos) comma = all.size();
      CCalDateTime exception;
      CalReadDateValue(GetZoneTable(), tzid != nullptr ? tzid : "",
                       all.substr(from, comma - from).c_str(), exception);
      from = comma + 1;
      // Walk on to the first occurrence not before the exception; one passed is dropped.
      while (!occurrence.IsNull() && Compare(occurrence, exception) < 0) {
        // Both sides must advance together; a step on one side alone would pair every later
        // exception with the wrong occurrence.
        occurrence = before.Next();
        shifted = after.Next();
      }
      // An exception that falls between two occurrences excludes nothing and is not carried over,
      // and neither is one whose new side has already run out.
      if (!occurrence.IsNull() && !shifted.IsNull() && Compare(occurrence, exception) == 0) {
        if (!moved.empty()) moved.push_back(',');
        moved += OccurrenceText(shifted);
      }
    }
    if (moved.empty()) {
      list->RemoveAt(i);  // an EXDATE without a value is not valid
      continue;
    }
    property->value.AssignCString(moved.c_str());
    // A date-only start keeps the parameters, as the values are still dates and a VALUE=DATE has
    // to stay with them.
    if (!newStart.IsDateOnly()) property->parameters.Empty();  // the values are UTC now
  }
}

CCalDateTime CCalItem::GetDue() {
  CCalDateTime due;
  due.Parse(GetValue(3, "DUE", false));
  return due;
}

CCalDateTime CCalItem::GetCompleted() {
  CCalDateTime completed;
  completed.Parse(GetValue(9, "COMPLETED", false));
  return completed;
}

const char* CCalItem::GetDurationText() { return GetValue(8, "DURATION", false); }

CCalDuration CCalItem::GetDuration() {
  CCalDuration duration;
  duration.Parse(GetDurationText());
  return duration;
}

// An item is all day when it starts at midnight and lasts either no time or exactly one day (86400
// seconds). From 1 May 00:00 to 2 May 00:00 is all day; to 3 May 00:00 is not by this test. If the
// times do not settle it, the two vendor flags are asked, so a longer item can still count as all
// day through them.
bool CCalItem::IsAllDay() {
  const CCalDateTime start = GetStart(0);
  if (!start.IsNull() && start.hour == 0 && start.minute == 0 && start.second == 0) {
    // With a DTEND the end decides; without one, the DURATION.
    const CCalDateTime end = GetEnd(0);
    if (!end.IsNull()) {
      const TimeValue length = end.ToTime(true) - start.ToTime(true);
      if (end.hour == 0 && end.minute == 0 && end.second == 0 && (length == 0 || length == 86400))
        return true;
    } else {
      // A missing DURATION is taken as 0 seconds, so a midnight start with neither end nor
      // duration is all day.
      const int64_t seconds = GetDurationText() != nullptr ? GetDuration().ToSeconds() : 0;
      if (seconds == 0 || seconds == 86400) return true;
    }
  }
  const char* flag = GetValue(27, "X-MICROSOFT-CDO-ALLDAYEVENT", false);
  if (flag == nullptr) flag = GetValue(35, "X-MICROSOFT-MSNCALENDAR-ALLDAYEVENT", false);
  return flag != nullptr && ParseBool(flag);
}

// Works on copies of both dates and writes back those that exist. Going through SetStart() also
// adapts the exceptions. Switching off only clears the date-only mark: the time stays at 00:00:00
// and no zone is brought back.
bool CCalItem::SetAllDay(bool allDay) {
  CCalDateTime start = GetStart(0);
  CCalDateTime end = GetEnd(0);
  for (CCalDateTime* value : {&start, &end}) {
    if (allDay) {
      // A DATE value has neither a time nor a zone (RFC 5545 section 3.3.4).
      value->hour = value->minute = value->second = 0;
      value->flags = CCalDateTime::kDateOnly;
      value->zone = nullptr;
    } else {
      value->flags &= static_cast<uint8_t>(~CCalDateTime::kDateOnly);
    }
  }
  bool changed = !start.IsNull() && SetStart(start);
  // The "|=" makes sure the end is written even when the start has already changed; a "||" would
  // skip it.
  changed |= !end.IsNull() && SetEnd(end);
  return changed;
}

// The three time stamps share one reading of the clock, so they agree in a new item. Existing
// values are overwritten, CREATED included, so this is for items that are being made.
bool CCalItem::SetDefaults() {
  CStr now;
  CalNow(0).AppendValue(now);
  bool changed = SetProperty(5, "CLASS", nullptr, "PUBLIC", false, false, false);
  changed |= SetProperty(6, "TRANSP", nullptr, "OPAQUE", false, false, false);
  for (const char* name : {"LAST-MODIFIED", "DTSTAMP", "CREATED"})
    changed |= SetProperty(Len(name), name, nullptr, now.GetTextOrEmpty(), false, false, false);
  return changed;
}

// False covers both a missing and an empty RECURRENCE-ID; out is then empty and not left with old
// text.
bool CCalItem::GetRecurrenceId(CStr& out) {
  const char* value = GetValue(13, "RECURRENCE-ID", false);
  out.AssignCString(value != nullptr ? value : "");
  return out.GetLength() > 0;
}

// Mode 1 removes the dates after the start, mode 2 those before it, mode 3 all of them; other
// modes do nothing. A date equal to the start survives modes 1 and 2.
bool CCalItem::RemoveDates(int32_t length, const char* name, int32_t mode) {
  if (mode < 1 || mode > 3) return false;
  CCalPropertyList* list = GetPropertyList(0, false);
  const CCalDateTime start = GetStart(0);
  bool changed = false;
  for (int32_t i = list->GetCount() - 1; i >= 0; --i) {
    const CCalProperty* property = list->GetAt(i);
    if (property->name.GetLength() < length ||
        !AsciiMemEqualNoCase(property->name.GetTextOrEmpty(), name, length))
      continue;
    bool remove = mode == 3;
    if (!remove) {
      const std::string value = property->value.GetTextOrEmpty();
      CCalDateTime date;
      const char* tzid = property->parameters.Find("TZID=");
      // An RDATE may be a period, "start/end"; only the part before the slash is compared. Without
      // a slash, find() gives npos and the whole value is used.
      CalReadDateValue(GetZoneTable(), tzid != nullptr ? tzid : "",
                       value.substr(0, value.find('/')).c_str(), date);
      const int32_t order = Compare(date, start);
      remove = mode == 1 ? order > 0 : order < 0;
    }
    if (remove) changed |= list->RemoveAt(i);
  }
  return changed;
}

bool CCalItem::RemoveExDates(int32_t mode) { return RemoveDates(6, "EXDATE", mode); }
bool CCalItem::RemoveRDates(int32_t mode) { return RemoveDates(5, "RDATE", mode); }

// Extra dates count as recurrence even without a rule. An empty RRULE or RDATE does not, which
// matters because SetRule() can leave an empty RRULE.
bool CCalItem::IsRecurring() {
  CCalComponent* main = GetComponent(0);
  if (main == nullptr) return false;
  CStr value;
  if (main->GetPropertyParts(5, "RDATE", value, nullptr, false, false) && value.GetLength() > 0)
    return true;
  const char* rule = GetRule(0);
  return rule != nullptr && *rule != 0;
}

// The rule is put into the scratch member text, which DecodeText() uses as well. The result is
// valid only until the next call that writes there, such as GetSummary() or another GetRule().
const char* CCalItem::GetRule(int32_t index) {
  CCalComponent* component = GetComponent(index);
  if (component == nullptr) return nullptr;
  CStr value;
  if (!component->GetPropertyParts(5, "RRULE", value, nullptr, false, false)) return nullptr;
  text.Assign(value);
  return text.GetTextOrEmpty();
}

// A null or empty rule is stored as an empty RRULE, which IsRecurring() treats as none. A null or
// empty rdate, by contrast, leaves an existing RDATE untouched; RemoveRecurrence() clears both.
bool CCalItem::SetRule(const char* rrule, const char* rdate) {
  bool changed = SetProperty(5, "RRULE", nullptr, rrule != nullptr ? rrule : "", false, false,
                             false);
  if (rdate != nullptr && *rdate != 0)
    changed |= SetProperty(5, "RDATE", nullptr, rdate, false, false, false);
  return changed;
}

// Changes the count alone by parsing the rule, setting the field and writing the rule out again.
// An item without a readable rule, or with that count already, is left alone.
bool CCalItem::SetRecurrenceCount(int32_t count) {
  const char* ruleText = GetRule(0);
  CCalRecurRule rule;
  if (ruleText == nullptr || *ruleText == 0 || rule.Parse(ruleText) != 0) return false;
  if (rule.count == count) return false;
  rule.count = count;
  CStr formatted;
  rule.Format(formatted);
  return SetRule(formatted.GetTextOrEmpty(), nullptr);
}

// The exceptions go too, since they have a meaning only together with the rule or the dates.
bool CCalItem::RemoveRecurrence() {
  CCalPropertyList* list = GetPropertyList(0, false);
  if (list == nullptr) return false;
  int32_t removed = list->RemoveMatching(5, "RRULE");
  removed += list->RemoveMatching(5, "RDATE");
  removed += list->RemoveMatching(6, "EXDATE");
  return removed > 0;
}

// Each exception gets a property of its own, so those already present stay. A value that is
// already there as a whole property is not added a second time.
bool CCalItem::AddExDate(const char* value) {
  if (value == nullptr || *value == 0) return false;
  if (FindProperty(6, "EXDATE", nullptr, value, false) >= 0) return false;
  return SetProperty(6, "EXDATE", nullptr, value, false, true, false);
}

// A negative n means an extra date: -1 removes the first RDATE, -2 the second. From 0 on, n is the
// position in the rule's expansion, with 0 as the first occurrence. With add the occurrence is
// excluded, without it the exclusion is lifted, and all extends this to the later occurrences.
bool CCalItem::ExcludeOccurrence(int32_t n, bool add, bool all) {
  if (n < 0) return RemoveNthProperty(5, "RDATE", -n, false);
  CCalRecurIterator iterator;
  if (!InitIterator(iterator, 0)) return false;
  bool changed = false;
  // A rule may have no end, so at most the first 1000 occurrences are visited.
  for (int32_t index = 0; index <= 999; ++index) {
    const CCalDateTime occurrence = iterator.Next();
    if (occurrence.IsNull()) break;
    if (index < n) continue;
    const std::string value = OccurrenceText(occurrence);
    changed |= add ? AddExDate(value.c_str()) : RemoveValueFromList(6, "EXDATE", value.c_str());
    if (!all) break;
  }
  return changed;
}

// Adds one more occurrence to the item. If the rule already yields one on that day with the same
// length and it was merely excluded, lifting the EXDATE is enough; otherwise an RDATE is added.
bool CCalItem::AddOccurrence(CCalendarDate& start, CCalendarDate& end) {
  CCalDateTime from;
  from.FromCalendarDate(start);
  CCalDateTime to;
  const bool hasEnd = end.HasValue();
  if (hasEnd) to.FromCalendarDate(end);
  const TimeValue span = hasEnd ? to.ToTime(true) - from.ToTime(true) : 0;
  // An occurrence of the rule always has the item's own length, so one of another length needs an
  // RDATE with its own end.
  if (span == GetEnd(0).ToTime(true) - GetStart(0).ToTime(true)) {
    CCalRecurIterator iterator;
    if (InitIterator(iterator, 0)) {
      for (int32_t index = 0; index <= 999; ++index) {
        const CCalDateTime occurrence = iterator.Next();
        if (occurrence.IsNull()) break;
        // Compared by day only, so the excluded occurrence is found even if the given time of day
        // differs. The first occurrence on or after that day settles the search, as later ones
        // cannot match.
        const int32_t order = occurrence.CompareDate(start);
        if (order < 0) continue;
        if (order == 0 &&
            RemoveValueFromList(6, "EXDATE", OccurrenceText(occurrence).c_str()))
          return true;
        break;
      }
    }
  }
  // The new date is written in UTC, so it needs no TZID parameter. With an end it has the form
  // "start/end".
  CStr value;
  FromTime(from.ToTime(true), false, nullptr).AppendValue(value);
  if (hasEnd) {
    value.AppendChar('/');
    FromTime(to.ToTime(true), false, nullptr).AppendValue(value);
  }
  // A single start is a DATE-TIME, not a PERIOD.
  return SetProperty(5, "RDATE", hasEnd ? "VALUE=PERIOD" : nullptr, value.GetTextOrEmpty(), false,
                     true, false);
}

// A startTime of 0 means the item's own start; any other value begins the expansion there instead.
bool CCalItem::InitIterator(CCalRecurIterator& iterator, TimeValue startTime) {
  // The rule is expanded in the start's own zone, so that a local 09:00 stays 09:00
  // across daylight-saving changes; an explicit start time is taken as UTC.
  const CCalDateTime start =
      startTime != 0 ? FromTime(startTime, false, nullptr) : CCalDateTime(GetStart(0));
  return StartIterator(iterator, start);
}

// Text.

const char* CCalItem::DecodeText(int32_t length, const char* name, int32_t* charset) {
  CStr value;
  CStr parameters;
  if (!GetPropertyParts(length, name, value, &parameters, false, false) &&
      !GetPropertyParts(4, "BODY", value, &parameters, false, false))
    return nullptr;
  // The transfer encoding is undone before the calendar escapes, because the backslash itself may
  // be encoded: "a=5Cnb" first becomes "a\nb" with a literal backslash and only then a line break.
  // Decoding is done in place and returns the new length, to which the text is cut.
  if (parameters.Find("ENCODING=QUOTED-PRINTABLE") != nullptr && value.GetLength() > 0) {
    const int32_t decoded = QuotedPrintableDecode(value.GetLength(), value.GetData(), true);
    value.KeepMid(0, decoded);
  }
  if (charset != nullptr) {
    *charset = parameters.FindNoCase("CHARSET=iso-8859-1") != nullptr ||
                       parameters.FindNoCase("CHARSET=US-ASCII") != nullptr
                   ? 1
                   : 2;
  }
  // The scratch member is emptied first because CalUnescape() is handed it as the output. The
  // pointer returned is valid until text is next written, so a caller that wants summary and
  // description together must copy the first.
  text.Empty();
  CalUnescape(value.GetTextOrEmpty(), text);
  return text.GetTextOrEmpty();
}

// Null means that neither DESCRIPTION nor BODY is present. The charset is reported as 1 for
// ISO-8859-1 or US-ASCII and as 2 for anything else, including no mention at all.
const char* CCalItem::GetDescription(int32_t* charset) {
  return DecodeText(11, "DESCRIPTION", charset);
}

const char* CCalItem::GetSummary(int32_t* charset) {
  const char* summary = DecodeText(7, "SUMMARY", charset);
  if (summary != nullptr) return summary;
  text.Empty();
  return text.GetData();  // null when the scratch text never held anything
}

bool CCalItem::SetDescription(const char* description) {
  return SetProperty(11, "DESCRIPTION", nullptr, description, false, false, true);
}

// Splits CATEGORIES once and keeps the list; later calls return the same one. It belongs to the
// item and is dropped by SetCategoriesText(), so new values should be set through that method or
// the cached list would be out of date. Blanks around a name and empty names are skipped: " Work ,
// ,Home" gives "Work" and "Home".
CSZList* CCalItem::GetCategories() {
  if (categories) return categories.get();
  const char* value = GetValue(10, "CATEGORIES", false);
  if (value == nullptr) return nullptr;
  categories = std::make_unique<CSZList>();
  const std::string all = value;
  for (size_t from = 0; from <= all.size();) {
    size_t comma = all.find(',', from);
    if (comma == std::string::npos) comma = all.size();
    std::string piece = all.substr(from, comma - from);
    const size_t first = piece.find_first_not_of(" \t");
    const size_t last = piece.find_last_not_of(" \t");
    // A piece made of blanks alone has no first character to keep and becomes empty, which the
    // next line leaves out.
    piece = first == std::string::npos ? "" : piece.substr(first, last - first + 1);
    if (!piece.empty()) categories->Add(piece.c_str());
    from = comma + 1;
  }
  return categories.get();
}

// A null entry is written as an empty piece, which GetCategories() leaves out when it reads the
// value back.
bool CCalItem::SetCategories(const CSZList& list) {
  CStr joined;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    if (i > 0) joined.AppendChar(',');
    joined.Append(list.GetAt(i) != nullptr ? list.GetAt(i) : "");
  }
  return SetCategoriesText(joined.GetTextOrEmpty());
}

bool CCalItem::SetCategoriesText(const char* value) {
  categories.reset();  // read again from the new value
  return SetProperty(10, "CATEGORIES", nullptr, value, false, false, false);
}

// The new list is built apart from the cached one, because SetCategoriesText() destroys the cached
// one on the way.
bool CCalItem::AddCategory(const char* category) {
  if (category == nullptr || *category == 0) return false;
  CSZList* list = GetCategories();
  if (list == nullptr) return SetCategoriesText(category);
  CSZList grown;
  for (int32_t i = 0; i < list->GetCount(); ++i) grown.Add(list->GetAt(i));
  grown.Add(category);
  return SetCategories(grown);
}

// Adds the attachment links of the first component to out and returns how many were new. Links are
// URL-decoded before comparison, and those already in out, whether from the caller or from this
// item, are not added again.
int32_t CCalItem::GetAttachments(CSZList& out) {
  CCalComponent* main = GetComponent(0);
  if (main == nullptr) return 0;
  CSZList values;
  // While the component is still text, the values are collected with "ATTACH:" as the prefix.
  // After conversion whole entries are collected, and a leading "ATTACH:" is cut off here so that
  // both ways lead to the same form.
  if (main->GetText() != nullptr) {
    main->CollectValues(7, "ATTACH:", values);
  } else {
    CSZList whole;
    main->CollectValues(6, "ATTACH", whole);
    for (int32_t i = 0; i < whole.GetCount(); ++i) {
      const char* line = whole.GetAt(i);
      values.Add(AsciiStrEqualNoCaseN(line, "ATTACH:", 7) ? line + 7 : line);
    }
  }
  int32_t added = 0;
  for (int32_t i = 0; i < values.GetCount(); ++i) {
    const char* value = values.GetAt(i);
    // A "cid:" value refers to a part of the same mail message and is not a link that can be
    // opened on its own.
    if (value == nullptr || AsciiStrEqualNoCaseN(value, "cid:", 4)) continue;
    CStr decoded(value);
    if (decoded.GetLength() > 0) decoded.KeepMid(0, UrlDecodeBytes(decoded.GetLength(),
                                                                   decoded.GetData(), false));
    bool known = false;
    for (int32_t j = 0; j < out.GetCount() && !known; ++j)
      known = strcmp(out.GetAt(j), decoded.GetTextOrEmpty()) == 0;
    if (known) continue;
    out.Add(decoded.GetTextOrEmpty());
    ++added;
  }
  return added;
}

// Uses AddProperty() and not SetProperty(), which would replace the first attachment.
bool CCalItem::AddAttachment(const char* url) {
  if (url == nullptr || *url == 0) return false;
  CSZList known;
  GetAttachments(known);
  for (int32_t i = 0; i < known.GetCount(); ++i)
    if (strcmp(known.GetAt(i), url) == 0) return false;
  return AddProperty(6, "ATTACH", 0, nullptr, Len(url), url);
}

// Alarms.

bool CCalItem::SetAlarmAction(int32_t action) {
  static const char* const kActions[] = {"EMAIL", "DISPLAY", "AUDIO", "PROCEDURE"};
  // Actions 1 to 4 select an entry of the table at action - 1. Any other number means "no alarm"
  // and removes all alarm properties, not just ACTION.
  if (action < 1 || action > 4) return ClearAlarms();
  return SetProperty(6, "ACTION", nullptr, kActions[action - 1], true, false, false);
}

// True only if there was something to remove.
bool CCalItem::ClearAlarms() {
  CCalPropertyList* list = GetPropertyList(0, true);
  if (list == nullptr || list->GetCount() == 0) return false;
  list->DeleteAll();
  return true;
}

// The trigger must be a duration such as "-PT15M", a quarter of an hour before, since the
// parameter declares it as one.
bool CCalItem::SetAlarmTrigger(const char* trigger) {
  return SetProperty(7, "TRIGGER", "VALUE=DURATION", trigger, true, false, false);
}

const char* CCalItem::GetAlarmTrigger() { return GetValue(7, "TRIGGER", true); }

// The trigger may be relative, so the caller supplies the start and end it counts from. False
// means there is no trigger, and out is then not written.
bool CCalItem::GetAlarmTime(const CCalDateTime& start, const CCalDateTime& end,
                            CCalDateTime& out) {
  const char* trigger = GetAlarmTrigger();
  if (trigger == nullptr) return false;
  CalParseTrigger(trigger, start, end, out);
  return true;
}

// First turns the trigger into a point in time and then takes the difference from the start, so a
// trigger of any form ends up as an offset from the start.
bool CCalItem::GetAlarmOffset(const CCalDateTime& start, const CCalDateTime& end,
                              CCalDuration& out) {
  CCalDateTime alarm;
  if (!GetAlarmTime(start, end, alarm)) return false;
  out.FromDifference(start, alarm);
  return true;
}

bool CCalItem::SetAlarmStart(const CCalDateTime& value) {
  CStr formatted;
  value.Format(formatted);
  return SetProperty(7, "DTSTART", nullptr, formatted.GetTextOrEmpty(), true, false, false);
}

bool CCalItem::SetAlarmEnd(const CCalDateTime& value) {
  CStr formatted;
  value.Format(formatted);
  return SetProperty(5, "DTEND", nullptr, formatted.GetTextOrEmpty(), true, false, false);
}

bool CCalItem::SetAlarmDuration(const char* duration) {
  return SetProperty(8, "DURATION", nullptr, duration, true, false, false);
}

// Status, class, priority and display.

const char* CCalItem::GetStatus() { return GetValue(6, "STATUS", false); }

// The status "COMPLETED", in exactly this case, goes to SetCompleted() so that the date and
// percentage follow.
bool CCalItem::SetStatus(const char* status) {
  if (status != nullptr && strcmp(status, "COMPLETED") == 0) return SetCompleted();
  // An empty COMPLETED would be an invalid date; a status other than completed has none.
  bool changed = RemoveProperty(9, "COMPLETED", nullptr, nullptr, false);
  changed |= SetProperty(6, "STATUS", nullptr, status, false, false, false);
  return changed;
}

// Keeps three properties in step: the date of completion, the status and the percentage. Calling
// it again on a finished item moves the date to now.
bool CCalItem::SetCompleted() {
  CStr now;
  CalNow(0).AppendValue(now);
  bool changed = SetProperty(9, "COMPLETED", nullptr, now.GetTextOrEmpty(), false, false, false);
  changed |= SetProperty(6, "STATUS", nullptr, "COMPLETED", false, false, false);
  changed |= SetProperty(16, "PERCENT-COMPLETE", nullptr, "100", false, false, false);
  return changed;
}

// The status has the last word when there is one: "IN-PROCESS" means not completed even at 100
// percent. Only without a status do a completion date or 100 percent count.
bool CCalItem::IsCompleted() {
  const char* status = GetStatus();
  if (status != nullptr) return strcmp(status, "COMPLETED") == 0;
  const char* completed = GetValue(9, "COMPLETED", false);
  if (completed != nullptr && *completed != 0) return true;
  return GetPercentComplete() == 100;
}

int32_t CCalItem::GetPercentComplete() {
  const char* value = GetValue(16, "PERCENT-COMPLETE", false);
  return value != nullptr ? atoi(value) : 0;
}

bool CCalItem::SetNumber(int32_t length, const char* name, long value) {
  CStr text;
  text.AppendFormat("%ld", value);
  return SetProperty(length, name, nullptr, text.GetTextOrEmpty(), false, false, false);
}

// Keeps the status in line with the number: 100 completes the item, and a lower value on a
// completed one sets it back to IN-PROCESS. Any other status, or none, is left as it is.
bool CCalItem::SetPercentComplete(long percent) {
  if (percent == 100) return SetCompleted();
  bool changed = SetNumber(16, "PERCENT-COMPLETE", percent);
  const char* status = GetStatus();
  if (status != nullptr && strcmp(status, "COMPLETED") == 0)
    changed |= SetProperty(6, "STATUS", nullptr, "IN-PROCESS", false, false, false);
  return changed;
}

int32_t CCalItem::GetPriority() {
  const char* value = GetValue(8, "PRIORITY", false);
  return value != nullptr ? atoi(value) : 0;
}

bool CCalItem::SetPriority(long priority) { return SetNumber(8, "PRIORITY", priority); }

// An empty PRIORITY is not a valid integer; without one the priority is undefined (0).
bool CCalItem::ClearPriority() { return RemoveProperty(8, "PRIORITY", nullptr, nullptr, false); }

// Returns 1 for public, 2 for private and 3 for confidential, the numbers SetClass() takes. A
// missing or unknown class gives 0.
int32_t CCalItem::GetClass() {
  const char* value = GetValue(5, "CLASS", false);
  if (value == nullptr) return 0;
  if (strcmp(value, "PUBLIC") == 0) return 1;
  if (strcmp(value, "PRIVATE") == 0) return 2;
  if (strcmp(value, "CONFIDENTIAL") == 0) return 3;
  return 0;
}

// Any number other than 2 and 3 is written as PUBLIC, so the 0 that GetClass() gives for "none"
// turns into an explicit PUBLIC.
bool CCalItem::SetClass(int32_t type) {
  const char* value = type == 2 ? "PRIVATE" : type == 3 ? "CONFIDENTIAL" : "PUBLIC";
  return SetProperty(5, "CLASS", nullptr, value, false, false, false);
}

bool CCalItem::IsOpaque() {
  const char* value = GetValue(6, "TRANSP", false);
  return value != nullptr && strcasecmp(value, "OPAQUE") == 0;
}

// Goes by the argument and not by the method's name: true writes OPAQUE, which IsOpaque() then
// reports, and false writes TRANSPARENT.
bool CCalItem::SetTransparent(bool opaque) {
  return SetProperty(6, "TRANSP", nullptr, opaque ? "OPAQUE" : "TRANSPARENT", false, false,
                     false);
}

// Reads the "12,34" form of SetPosition(). With no comma right after the first number the second
// one is 0. Without the property both arguments keep their values.
bool CCalItem::GetPosition(long& x, long& y) {
  const char* value = GetValue(9, "X-QZV-POS", false);
  if (value == nullptr) return false;
  char* rest = nullptr;
  x = strtol(value, &rest, 10);
  y = rest != nullptr && *rest == ',' ? strtol(rest + 1, nullptr, 10) : 0;
  return true;
}

bool CCalItem::SetPosition(long x, long y) {
  CStr text;
  text.AppendFormat("%ld,%ld", x, y);
  return SetProperty(9, "X-QZV-POS", nullptr, text.GetTextOrEmpty(), false, false, false);
}

bool CCalItem::GetOrder(long& order) {
  const char* value = GetValue(11, "X-QZV-ORDER", false);
  if (value == nullptr) return false;
  order = ReadLongIgnoringCommas(value);
  return true;
}

bool CCalItem::SetOrder(long order) { return SetNumber(11, "X-QZV-ORDER", order); }

bool CCalItem::GetColour(CColour& colour) {
  const char* value = GetValue(11, "X-QZV-COLOR", false);
  if (value == nullptr) return false;
  colour.SetFromText(value);
  return true;
}

// A value of 0x0000FF is pure red and gives "#ff0000"; 0xFF8000 gives "#0080ff". A colour that is
// not set writes nothing, so the stored one stays.
bool CCalItem::SetColour(const CColour& colour) {
  if (!colour.set) return false;
  CStr text;
  // The value holds red in its lowest byte; the text is "#rrggbb".
  text.AppendFormat("#%02x%02x%02x", static_cast<unsigned>(colour.value & 0xFF),
                    static_cast<unsigned>((colour.value >> 8) & 0xFF),
                    static_cast<unsigned>((colour.value >> 16) & 0xFF));
  return SetProperty(11, "X-QZV-COLOR", nullptr, text.GetTextOrEmpty(), false, false, false);
}

// People and relations.

const char* CCalItem::GetContactName() {
  // The contact member holds the parsed result and is overwritten by each call of this method and
  // the next, so the returned text should be used or copied before either is called again.
  contact.Parse(GetValue(7, "CONTACT", false), nullptr);
  return contact.GetDisplayName();
}

const char* CCalItem::GetContactAddress() {
  contact.Parse(GetValue(7, "CONTACT", false), nullptr);
  return contact.GetAddress();
}

// Writes the contact in the form of a mail address: "name" <address>, or just one half if the
// other is missing. With neither, the property is removed rather than stored empty.
bool CCalItem::SetContact(const char* name, const char* address) {
  const bool hasName = name != nullptr && *name != 0;
  const bool hasAddress = address != nullptr && *address != 0;
  if (!hasName && !hasAddress) {
    CCalPropertyList* list = GetPropertyList(0, false);
    return list != nullptr && list->RemoveMatching(7, "CONTACT") > 0;
  }
  CStr value;
  if (hasName && hasAddress) {
    value.AppendFormat("\"%s\" <%s>", name, address);
  } else if (hasAddress) {
    value.AppendFormat("<%s>", address);
  } else {
    value.AppendFormat("\"%s\"", name);
  }
  return SetProperty(7, "CONTACT", nullptr, value.GetTextOrEmpty(), false, false, true);
}

// The display name goes into the CN parameter and the address into the value. Without a name no
// parameter is written at all.
bool CCalItem::SetOrganizer(CEmailAddress& address) {
  CStr parameters;
  const char* name = address.GetDisplayName();
  if (name != nullptr && *name != 0) {
    parameters.Append("CN=");
    AppendParameterValue(name, parameters);
  }
  return SetProperty(9, "ORGANIZER", parameters.GetLength() > 0 ? parameters.GetTextOrEmpty()
                                                                : nullptr,
                     address.GetAddress(), false, false, false);
}

// Builds a mail address in text form and has it parsed. The parameter CN="Sales, North" with an
// address as value becomes "Sales, North" <address>. False means there is no organizer or its
// value is empty, and out is then unchanged.
bool CCalItem::GetOrganizer(CEmailAddress& out) {
  CCalPropertyList* list = GetPropertyList(0, false);
  const CCalProperty* property = list != nullptr ? list->Find(9, "ORGANIZER") : nullptr;
  if (property == nullptr || property->value.GetLength() == 0) return false;
  CStr text;
  for (const char* scan = property->parameters.GetTextOrEmpty(); *scan != 0;) {
    const char* next = nullptr;
    const char* separator = CalFindSeparator(scan, &next, nullptr);
    // More than 3 characters before the separator means that something follows "CN="; an empty
    // name is passed over.
    if (separator - scan > 3 && AsciiMemEqualNoCase(scan, "CN=", 3)) {
      std::string name(scan + 3, static_cast<size_t>(separator - scan - 3));
      // The quotes around the value are part of the parameter syntax, not of the name, and are
      // added again in the address text; leaving them would double them.
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
      text.AppendFormat("\"%s\" ", name.c_str());
    }
    scan = next;
  }
  text.AppendFormat("<%s>", WithoutMailto(property->value.GetTextOrEmpty()));
  out.Parse(text.GetTextOrEmpty(), nullptr);
  return true;
}

// Uses the same test of the name as GetAttendee(), so that 0 to count - 1 are the indexes valid
// there. The length test keeps out shorter names.
int32_t CCalItem::GetAttendeeCount() {
  CCalPropertyList* list = GetPropertyList(0, false);
  int32_t count = 0;
  for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i)
    if (AsciiStrEqualNoCaseN(list->GetName(i), "ATTENDEE", 8) && Len(list->GetName(i)) >= 8)
      ++count;
  return count;
}

int32_t CCalItem::GetAttendee(int32_t index, CCalAttendee& out) {
  CCalPropertyList* list = GetPropertyList(0, false);
  for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
    const CCalProperty* property = list->GetAt(i);
    if (property->name.GetLength() < 8 ||
        !AsciiMemEqualNoCase(property->name.GetTextOrEmpty(), "ATTENDEE", 8))
      continue;
    // The index counts attendees and not properties, so it goes down only here, after the name
    // test. A negative index never meets 0 and ends in -6.
    if (index-- == 0) {
      out.SetFromProperty(*property);
      return 0;
    }
  }
  return -6;
}

// Returns the position in the property list, or -1; this is not the attendee number that
// GetAttendee() takes. The address must not be null, which the callers check. It is compared
// without regard to case and with "mailto:" in front, the form AddAttendee() writes.
int32_t CCalItem::FindAttendeeIndex(const char* address) {
  CCalPropertyList* list = GetPropertyList(0, false);
  const std::string wanted = std::string("mailto:") + address;
  for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
    const CCalProperty* property = list->GetAt(i);
    if (property->name.GetLength() >= 8 &&
        AsciiMemEqualNoCase(property->name.GetTextOrEmpty(), "ATTENDEE", 8) &&
        strcasecmp(property->value.GetTextOrEmpty(), wanted.c_str()) == 0)
      return i;
  }
  return -1;
}

// Result codes are shared by the attendee methods: 0 for success, -4 for a missing or invalid
// address, -6 for not found.
int32_t CCalItem::FindAttendee(const char* address, CCalAttendee& out) {
  if (address == nullptr || *address == 0) return -4;
  const int32_t index = FindAttendeeIndex(address);
  if (index < 0) return -6;
  out.SetFromProperty(*GetPropertyList(0, false)->GetAt(index));
  return 0;
}

// Adds the attendee next to those present; it does not look for one with the same address. Fields
// that are empty are left out, so the parameters may read "ROLE=CHAIR;PARTSTAT=ACCEPTED" without
// an RSVP.
int32_t CCalItem::AddAttendee(CCalAttendee& attendee) {
  if (!attendee.address.IsValid(false)) return -4;
  const char* address = attendee.address.GetAddress();
  CStr parameters;
  auto add = [&parameters](const char* name, const char* value) {
    if (value == nullptr || *value == 0) return;
    if (parameters.GetLength() > 0) parameters.AppendChar(';');
    parameters.Append(name);
    AppendParameterValue(value, parameters);
  };
  add("ROLE=", attendee.role.GetTextOrEmpty());
  add("RSVP=", attendee.rsvp.GetTextOrEmpty());
  add("PARTSTAT=", attendee.status.GetTextOrEmpty());
  const char* name = attendee.address.GetDisplayName();
  // A display name equal to the address says nothing new and is not written as CN.
  if (name != nullptr && strcmp(name, address) != 0) add("CN=", name);
  const std::string value = std::string("mailto:") + address;
  SetProperty(8, "ATTENDEE", parameters.GetLength() > 0 ? parameters.GetTextOrEmpty() : nullptr,
              value.c_str(), false, true, false);
  return 0;
}

// The old attendees are removed first, also when the new list is empty and -4 is returned. An
// invalid attendee does not stop the rest: the others are added and the result is -4 at the end.
// Null entries are skipped without an error.
int32_t CCalItem::SetAttendees(CExtendibleList<CCalAttendee>& list) {
  RemoveAttendees();
  if (list.count == 0) return -4;
  int32_t result = 0;
  for (int32_t i = 0; i < list.count; ++i) {
    if (list.items[i] != nullptr && AddAttendee(*list.items[i]) != 0) result = -4;
  }
  return result;
}

int32_t CCalItem::RemoveAttendee(const char* address) {
  if (address == nullptr || *address == 0) return -4;
  const int32_t index = FindAttendeeIndex(address);
  if (index < 0) return -6;
  GetPropertyList(0, false)->RemoveAt(index);
  return 0;
}

int32_t CCalItem::RemoveAttendees() {
  RemoveAllProperties(8, "ATTENDEE", false);
  return 0;
}

// Changes only PARTSTAT, directly in the stored property, so that its place, the other parameters
// and the value stay as they are.
int32_t CCalItem::SetAttendeeStatus(CCalAttendee& attendee) {
  const char* address = attendee.address.GetAddress();
  if (address == nullptr || *address == 0) return -4;
  const int32_t index = FindAttendeeIndex(address);
  if (index < 0) return -6;
  CCalProperty* property = GetPropertyList(0, false)->GetAt(index);
  std::string parameters = property->parameters.GetTextOrEmpty();
  const std::string status = attendee.status.GetTextOrEmpty();
  size_t at = std::string::npos;
  // Goes from parameter to parameter and tests only at their beginnings, so a "PARTSTAT=" inside a
  // quoted name is not taken for the parameter.
  for (size_t scan = 0; scan < parameters.size();) {
    if (strncasecmp(parameters.c_str() + scan, "PARTSTAT=", 9) == 0) {
      at = scan;
      break;
    }
    const char* next = nullptr;
    CalFindSeparator(parameters.c_str() + scan, &next, nullptr);
    scan = static_cast<size_t>(next - parameters.c_str());
  }
  if (at != std::string::npos) {
    // For "ROLE=CHAIR;PARTSTAT=NEEDS-ACTION;RSVP=TRUE" the parameter is found at 11, so its value
    // runs from 20 to 32; those 12 characters are replaced and the rest keeps its place.
    const size_t from = at + 9;
    size_t to = parameters.find_first_of(";:", from);
    if (to == std::string::npos) to = parameters.size();
    parameters.replace(from, to - from, status);
  } else {
    if (!parameters.empty()) parameters.push_back(';');
    parameters += "PARTSTAT=" + status;
  }
  property->parameters.AssignCString(parameters.c_str());
  return 0;
}

// Finds the first RELATED-TO whose parameters contain the type anywhere, without regard to case; a
// null or empty type accepts the first one. The angle brackets that SetRelatedTo() puts around the
// id are taken off again.
bool CCalItem::GetRelatedTo(const char* type, CStr& out) {
  CCalPropertyList* list = GetPropertyList(0, false);
  for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
    const CCalProperty* property = list->GetAt(i);
    if (strcasecmp(property->name.GetTextOrEmpty(), "RELATED-TO") != 0) continue;
    if (type != nullptr && *type != 0 && property->parameters.FindNoCase(type) == nullptr)
      continue;
    std::string value = property->value.GetTextOrEmpty();
    if (!value.empty() && value.front() == '<') value.erase(0, 1);
    if (!value.empty() && value.back() == '>') value.pop_back();
    out.AssignCString(value.c_str());
    return true;
  }
  return false;
}

// The id is stored in angle brackets, and each one is added only if missing: "abc", "<abc" and
// "<abc>" all give "<abc>". A null id is refused. The first RELATED-TO is replaced, whatever type
// it had.
bool CCalItem::SetRelatedTo(const char* type, const char* uid) {
  if (uid == nullptr) return false;
  CStr parameters("RELTYPE=");
  parameters.Append(type != nullptr ? type : "");
  CStr value;
  if (*uid != '<') value.AppendChar('<');
  value.Append(uid);
  if (value.LastChar() != '>') value.AppendChar('>');
  return SetProperty(10, "RELATED-TO", parameters.GetTextOrEmpty(), value.GetTextOrEmpty(), false,
                     false, false);
}

// Runs a file through Parse() with some stray text added behind it, so the parser has to cope with
// an odd ending. GetSummary() is called for the work it does and its result is dropped. Returns
// the parser's code, or -3 without a usable file.
int32_t CalSelfTestParse(const char* path) {
  std::unique_ptr<CStr> text = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (!text || text->GetLength() == 0) return -3;  // missing or unreadable
  text->Append("\tloads of crap");
  CCalItem item;
  const int32_t result = item.Parse(*text);
  item.GetSummary(nullptr);
  return result;
}
