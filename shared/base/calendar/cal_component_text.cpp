// CCalComponentText and CCalItemText: component lines, alarms and property lookups.
#include "shared/base/calendar/cal_component_text.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/base/calendar/cal_calendar.h"
#include "shared/base/calendar/cal_value_text.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"

namespace {

// Keeps a component as raw lines and answers property lookups by matching the start of each line.
// Text arrives through SetText, SetTextFrom or SetTextInPlace, which only store it and clear the
// prepared flag. The first lookup runs Prepare, which splits the lines, moves those of the alarms
// to a list of their own and then calls OnPrepared, where a calendar item reads its start and end.
// Lookups return pointers into the stored lines, so a result lasts only as long as the text it
// came from. The free functions map between component keywords, kinds and type codes.
struct KindName {
  const char* name;
  int32_t kind;
};
constexpr KindName kKinds[] = {
    {"VEVENT", kCalEventKind},       {"VTODO", kCalTodoKind},
    {"VJOURNAL", kCalJournalKind},   {"VCARD", kCalCardKind},
    {"VNOTE", kCalNoteKind},         {"VFREEBUSY", kCalFreeBusyKind},
    {"VTIMEZONE", kCalTimeZoneKind},
};

// Accepts null because the callers pass whatever GetPartAt returns.
bool StartsWithNoCase(const char* text, const char* prefix, int32_t length) {
  return text != nullptr && AsciiStrEqualNoCaseN(text, prefix, length);
}

}  // namespace

// Only the keyword's own length is compared, so name may point into running text:
// "VEVENT\r\nUID:1" gives kCalEventKind.
int32_t CalComponentKind(const char* name) {
  if (name == nullptr) return kCalOtherKind;
  for (const KindName& entry : kKinds) {
    if (AsciiStrEqualNoCaseN(name, entry.name, static_cast<int32_t>(strlen(entry.name))))
      return entry.kind;
  }
  return kCalOtherKind;
}

// Finds the first real item, stepping over VCALENDAR, time zones and unknown blocks. In a text
// with BEGIN:VCALENDAR, BEGIN:VTIMEZONE, BEGIN:STANDARD and BEGIN:VEVENT the first three are
// passed and kCalEventKind is returned.
int32_t CalFirstItemKind(const char* text) {
  if (text == nullptr) return kCalOtherKind;
  for (const char* scan = StrFindNoCaseN(text, "BEGIN:", 6); scan != nullptr;
       scan = StrFindNoCaseN(scan + 6, "BEGIN:", 6)) {
    const char* name = scan + 6;
    if (AsciiStrEqualNoCaseN(name, "VCALENDAR", 9)) continue;
    const int32_t kind = CalComponentKind(name);
    if (kind != kCalTimeZoneKind && kind != kCalOtherKind) return kind;
  }
  return kCalOtherKind;
}

// Type codes are a different numbering from the kinds: a to-do is code 5 here but kCalTodoKind is
// 2. An unknown code counts as an event.
const char* CalComponentName(int32_t typeCode) {
  switch (typeCode) {
    case 5: return "VTODO";
    case 6: return "VJOURNAL";
    case 7: return "VFREEBUSY";
    case 8: return "VTIMEZONE";
    case 13: return "VNOTE";
    default: return "VEVENT";
  }
}

void CalAppendComponentName(int32_t typeCode, CStr& out) { out.Append(CalComponentName(typeCode)); }

// Writes the number straight after the uid, so "abc" and 12 give "UID:abc12". No line end is
// added, and a null uid leaves just the number.
void CalAppendUid(const char* uid, long number, CStr& out) {
  out.Append("UID:");
  out.Append(uid != nullptr ? uid : "");
  out.AppendFormat("%ld", number);
}

void CCalComponentText::Prepare() {
  if (prepared) return;
  // Must be set before any work: OnPrepared looks up properties, each lookup calls Prepare again,
  // and without the flag that would never end.
  prepared = true;
  alarmLines.reset();
  alarmBlockStarts.clear();
  if (!lines) return;
  lines->SplitLines();
  // Main lines are gathered aside and put back after the loop, because the part list can't be
  // rebuilt while it is being walked.
  std::vector<char*> kept;
  bool inAlarm = false;
  for (int32_t i = 0; i < lines->GetPartCount(); ++i) {
    char* line = lines->GetPartAt(i);
    if (line == nullptr) continue;
    if (strncmp(line, "BEGIN:VALARM", 12) == 0) {
      inAlarm = true;
      if (!alarmLines) alarmLines = std::make_unique<CSZList>();
      // Records the index that the block's first line will get. Blocks of 4, 2 and 2 lines start
      // at 0, 4 and 6; the BEGIN and END lines themselves aren't stored.
      alarmBlockStarts.push_back(alarmLines->GetCount());
    } else if (strncmp(line, "END:VALARM", 10) == 0) {
      inAlarm = false;
    } else if (inAlarm) {
      alarmLines->Add(line);
    } else {
      kept.push_back(line);
    }
  }
  lines->ClearParts();
  for (char* line : kept) lines->AddPart(line);
  // Comes last, when both lists are complete, since the override reads from them.
  OnPrepared();
}

// Returns what follows the first length characters of the first matching line. With "SUMMARY:"
// that is the bare value, but a line with parameters doesn't match; with "SUMMARY" it matches too
// and the result starts with ':' or ';'.
const char* CCalComponentText::GetProperty(int32_t length, const char* name, bool inAlarms) {
  Prepare();
  char* found = nullptr;
  if (inAlarms && alarmLines) {
    for (int32_t i = 0; i < alarmLines->GetCount() && found == nullptr; ++i) {
      char* line = const_cast<char*>(alarmLines->GetAt(i));
      if (StartsWithNoCase(line, name, length)) found = line;
    }
  } else if (lines) {
    const int32_t index = lines->FindPart(name, length, kFindFirstPart, nullptr, -1);
    if (index >= 0) found = lines->GetPartAt(index);
  }
  if (found == nullptr || static_cast<int32_t>(strlen(found)) < length) return nullptr;
  char* value = found + length;
  // Trailing line ends are cut off in the stored line itself, so later lookups see the shortened
  // line.
  size_t end = strlen(value);
  while (end > 0 && (value[end - 1] == '\r' || value[end - 1] == '\n')) value[--end] = 0;
  return value;
}

const char* CCalComponentText::GetPropertyParts(int32_t length, const char* name, CStr& value,
                                                CStr* parameters, bool inAlarms, bool decode) {
  // Without the colon the name also matches "DTSTART;TZID=...", whose parameters are then split
  // off below.
  if (length > 0 && name[length - 1] == ':') --length;
  const char* raw = GetProperty(length, name, inAlarms);
  if (raw == nullptr) return nullptr;
  CalSplitParameters(length, raw, value, parameters, decode);
  return raw;
}

int32_t CCalComponentText::ReadDateProperty(const CCalTimeZoneTable* zones, int32_t length,
                                            const char* name, CCalDateTime& out,
                                            bool inAlarms) {
  CStr value;
  CStr parameters;
  // A missing property also returns 0 and leaves out untouched, so the caller can't tell the two
  // cases apart by the result.
  if (GetPropertyParts(length, name, value, &parameters, inAlarms, true) == nullptr) return 0;
  CalReadDateValue(zones, parameters.GetTextOrEmpty(), value.GetTextOrEmpty(), out);
  return 0;
}

// Keeps whatever follows the prefix, so the caller decides about the colon: "CATEGORIES" gives
// ":WORK", "CATEGORIES:" gives "WORK".
int32_t CCalComponentText::CollectValues(int32_t length, const char* prefix, CSZList& list) {
  Prepare();
  int32_t count = 0;
  for (int32_t i = 0; lines && i < lines->GetPartCount(); ++i) {
    const char* line = lines->GetPartAt(i);
    if (StartsWithNoCase(line, prefix, length)) {
      list.Add(line + length);
      ++count;
    }
  }
  return count;
}

// Unlike CollectValues it drops the colon from the prefix and then skips one in the line, so lines
// with parameters match as well and keep them in the output. The separator follows every value:
// "WORK,HOME,".
int32_t CCalComponentText::JoinValues(int32_t length, const char* prefix, CStr& out,
                                      const char* separator) {
  Prepare();
  if (length > 0 && prefix[length - 1] == ':') --length;
  int32_t count = 0;
  for (int32_t i = 0; lines && i < lines->GetPartCount(); ++i) {
    const char* line = lines->GetPartAt(i);
    if (!StartsWithNoCase(line, prefix, length)) continue;
    const char* value = line + length;
    if (*value == ':') ++value;
    out.Append(value);
    out.Append(separator != nullptr ? separator : "");
    ++count;
  }
  return count;
}

void CCalComponentText::SetText(int32_t newKind, int32_t length, char* buffer) {
  kind = newKind;
  lines = std::make_unique<CCalLineSplitter>();
  // The first number is the buffer's size with its terminating zero, the second the text length
  // without it.
  lines->AdoptBuffer(length + 1, length, &buffer);
  alarmLines.reset();
  prepared = false;
}

int32_t CCalComponentText::SetTextFrom(CStr& text) {
  // An empty text changes nothing: the earlier lines stay.
  if (text.GetLength() == 0) return 0;
  lines = std::make_unique<CCalLineSplitter>();
  lines->SetBytes(text.GetLength(), text.GetTextOrEmpty());
  text.Empty();
  alarmLines.reset();
  prepared = false;
  return 0;
}

// Works only before Prepare; once the text has been split, nothing is appended.
void CCalComponentText::AppendRawText(CStr& out) const {
  if (!prepared && lines) out.AppendBytes(lines->GetLength(), lines->GetTextOrEmpty());
}

int32_t CCalComponentText::IsOpaque() {
  const char* value = GetProperty(7, "TRANSP:", false);
  return value != nullptr && strcmp(value, "OPAQUE") == 0 ? 1 : 0;
}

// Returns 1 for PUBLIC, 3 for CONFIDENTIAL and 2 for everything else, a missing CLASS included.
int32_t CCalComponentText::GetClass() {
  const char* value = GetProperty(6, "CLASS:", false);
  if (value == nullptr) return 2;
  if (strcmp(value, "PUBLIC") == 0) return 1;
  if (strcmp(value, "CONFIDENTIAL") == 0) return 3;
  return 2;
}

// Returns 0 without an ACTION and 4 for an action not listed. With several alarms the first ACTION
// line decides.
int32_t CCalComponentText::GetAlarmAction() {
  const char* value = GetProperty(7, "ACTION:", true);
  if (value == nullptr) return 0;
  if (strncmp(value, "EMAIL", 5) == 0) return 1;
  if (strncmp(value, "DISPLAY", 7) == 0) return 2;
  if (strncmp(value, "AUDIO", 5) == 0) return 3;
  return 4;
}

const char* CCalComponentText::GetDescription() { return GetProperty(12, "DESCRIPTION:", false); }
const char* CCalComponentText::GetUid() { return GetProperty(4, "UID:", false); }

bool CCalComponentText::IsRecurring() {
  CStr value;
  // RDATE often carries parameters, as in RDATE;VALUE=DATE:..., so it is looked up through the
  // parts and needs a value that isn't empty.
  if (GetPropertyParts(5, "RDATE", value, nullptr, false, false) != nullptr &&
      value.GetLength() > 0)
    return true;
  const char* rule = GetProperty(6, "RRULE:", false);
  return rule != nullptr && *rule != 0;
}

CCalDuration CCalComponentText::GetDuration() {
  CCalDuration duration;
  duration.Parse(GetProperty(9, "DURATION:", false));
  return duration;
}

// The name needs its colon: without it the value begins with ':' and atoi gives 0, the same as for
// a missing property.
int32_t CCalComponentText::GetIntValue(int32_t length, const char* name, bool inAlarms) {
  const char* value = GetProperty(length, name, inAlarms);
  return value != nullptr ? atoi(value) : 0;
}

// The lines returned leave out the alarms, and the splitter stays owned by this object. Null when
// no text was set.
CCalLineSplitter* CCalComponentText::Lines() {
  Prepare();
  return lines.get();
}

void CCalComponentText::MakeOwnCopy() {
  if (lines) lines->MakeOwnCopy();
}

// Without a calendar there is no zone table, and the dates are read with a null one.
void CCalItemText::OnPrepared() {
  const CCalTimeZoneTable* zones = calendar != nullptr ? calendar->GetZoneTable() : nullptr;
  ReadDateProperty(zones, 7, "DTSTART", start, false);
  ReadDateProperty(zones, 5, "DTEND", end, false);
}

int32_t CCalItemText::SetTextInPlace(CCalendar* owner, const char* name, int32_t length,
                                     char* text) {
  if (owner == nullptr || name == nullptr || length <= 0 || text == nullptr) return 0;
  kind = CalComponentKind(name);
  lines = std::make_unique<CCalLineSplitter>();
  // No copy is made here, so the calendar's text has to outlive this item unless MakeOwnCopy is
  // called first.
  lines->PointInto(text, length);
  calendar = owner;
  prepared = false;
  return 0;
}
