// CCalPropertyList: parsing, finding, editing and writing a component's properties.
#include "shared/base/calendar/cal_property_list.h"

#include <cstring>
#include <string>

#include "shared/base/calendar/cal_value_text.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"

namespace {

// Works on one array of owned property pointers, kept in line order. A parsed line goes through
// Append to InsertAt, so new properties enter by one path and CCalProperty::Create decides whether
// the name is usable. Calls that take a name first trim it with NameLength and then test entries
// with Matches, so "DT" finds DTSTART and DTSTAMP alike. Calls that take an index check it first,
// and Matches relies on its callers for that. Pointers and indexes handed out must not be kept
// across a removal or an insertion before them.
int32_t Length(const char* text) { return static_cast<int32_t>(strlen(text)); }

// The compared length of a name argument: a trailing ":" is not part of the name.
int32_t NameLength(int32_t length, const char* name) {
  // Zero tells callers that there is no name to look for; an empty prefix would otherwise fit
  // every entry, and RemoveMatching would clear the list. The length must lie within the text,
  // since its last character is read.
  if (name == nullptr || *name == 0 || length <= 0) return 0;
  if (name[length - 1] == ':') --length;
  return length;
}

// Replaces target with text when they differ (a missing text counts as different).
bool Replace(CStr& target, const char* text) {
  // The comparison respects case. An empty target never counts as equal, so setting "" on an empty
  // text still reports a change.
  if (text != nullptr && target.GetLength() > 0 && strcmp(target.GetTextOrEmpty(), text) == 0)
    return false;
  if (text == nullptr) {
    target.Empty();
  } else {
    target.AssignCString(text);
  }
  return true;
}

}  // namespace

bool CCalPropertyList::AddFromLine(const char* line) {
  if (line == nullptr || *line == 0) return false;
  int32_t end = Length(line);
  // A line handed in with its break keeps it out of the value.
  while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
  // The copy ends where the break was cut off, which gives the scans below a terminator there. All
  // the pointers passed to Append point into it.
  const std::string text(line, static_cast<size_t>(end));
  const char* start = text.c_str();
  const char* next = nullptr;
  const char* separator = CalFindSeparator(start, &next, nullptr);
  if (*separator == 0)
    return Append(Length(start), start, 0, nullptr, 0, nullptr);
  const int32_t nameLength = static_cast<int32_t>(separator - start);
  // Only the first separator matters here: in "DESCRIPTION:Meet at 10:30; bring notes" the later
  // ":" and ";" stay in the value.
  if (*separator == ':')
    return Append(nameLength, start, 0, nullptr, Length(next), next);
  const char* parameters = next;
  // Steps over each ";" until an unquoted ":" turns up. For "X;A=1;B=2:v" the parameters are the 7
  // characters "A=1;B=2" and the value is "v".
  for (const char* scan = next; *scan != 0;) {
    const char* after = nullptr;
    const char* found = CalFindSeparator(scan, &after, nullptr);
    if (*found == ':')
      return Append(nameLength, start, static_cast<int32_t>(found - parameters), parameters,
                    Length(after), after);
    scan = after;
  }
  return Append(nameLength, start, Length(parameters), parameters, 0, nullptr);
}

bool CCalPropertyList::Append(int32_t nameLength, const char* name, int32_t parametersLength,
                              const char* parameters, int32_t valueLength, const char* value) {
  return InsertAt(-1, nameLength, name, parametersLength, parameters, valueLength, value);
}

bool CCalPropertyList::InsertAt(int32_t index, int32_t nameLength, const char* name,
                                int32_t parametersLength, const char* parameters,
                                int32_t valueLength, const char* value) {
  // An index at or past the end is not refused; the property then simply stays where it was
  // appended.
  if (index < -1) return false;
  std::unique_ptr<CCalProperty> property = CCalProperty::Create(
      nameLength, name, parametersLength, parameters, valueLength, value);
  if (!property) return false;
  // The property is appended first and moved afterwards. Ownership is released only once the list
  // has stored it, so a failed store frees it here.
  const int32_t stored = properties.SetAt(-1, property.get());
  if (stored < 0) return false;
  property.release();  // the list owns it now
  // With index 1 and stored 4, the pointers at 1 to 3 move to 2 to 4. The new pointer is saved
  // beforehand because the move overwrites its slot.
  if (index >= 0 && index < stored) {
    CCalProperty* moved = properties.items[stored];
    std::memmove(static_cast<void*>(properties.items + index + 1), properties.items + index,
                 static_cast<size_t>(stored - index) * sizeof(CCalProperty*));
    properties.items[index] = moved;
  }
  return true;
}

bool CCalPropertyList::Matches(int32_t index, int32_t length, const char* name) const {
  const CCalProperty* property = properties.items[index];
  // The length test comes first so that the comparison does not run past a stored name shorter
  // than the prefix.
  return property != nullptr && property->name.GetLength() >= length &&
         AsciiMemEqualNoCase(property->name.GetTextOrEmpty(), name, length);
}

int32_t CCalPropertyList::FindIndex(int32_t length, const char* name) const {
  length = NameLength(length, name);
  if (length == 0) return -1;
  for (int32_t i = 0; i < properties.count; ++i) {
    if (Matches(i, length, name)) return i;
  }
  return -1;
}

CCalProperty* CCalPropertyList::Find(int32_t length, const char* name) const {
  // A failed search gives -1, which GetAt turns into null.
  return GetAt(FindIndex(length, name));
}

CCalProperty* CCalPropertyList::GetAt(int32_t index) const {
  if (index < 0 || index >= properties.count) return nullptr;
  return properties.items[index];
}

const char* CCalPropertyList::GetName(int32_t index) const {
  const CCalProperty* property = GetAt(index);
  return property != nullptr ? property->name.GetTextOrEmpty() : nullptr;
}

const char* CCalPropertyList::GetValue(int32_t index) const {
  const CCalProperty* property = GetAt(index);
  return property != nullptr ? property->value.GetTextOrEmpty() : nullptr;
}

const char* CCalPropertyList::GetParameters(int32_t index) const {
  const CCalProperty* property = GetAt(index);
  return property != nullptr ? property->parameters.GetTextOrEmpty() : nullptr;
}

bool CCalPropertyList::SetValueAt(int32_t index, const char* text) {
  CCalProperty* property = GetAt(index);
  // False means either no such property or unchanged text; callers that need to know which must
  // check the index themselves.
  return property != nullptr && Replace(property->value, text);
}

bool CCalPropertyList::SetParametersAt(int32_t index, const char* text) {
  CCalProperty* property = GetAt(index);
  return property != nullptr && Replace(property->parameters, text);
}

bool CCalPropertyList::RemoveAt(int32_t index) {
  if (index < 0 || index >= properties.count) return false;
  // The list gives the pointer back, and with it the duty to delete the property.
  delete properties.RemoveAt(index);
  return true;
}

int32_t CCalPropertyList::RemoveMatching(int32_t length, const char* name) {
  length = NameLength(length, name);
  if (length == 0) return 0;
  int32_t removed = 0;
  // Runs from the end because a removal shifts the later entries down; a forward loop would skip
  // the entry after each one removed.
  for (int32_t i = properties.count - 1; i >= 0; --i) {
    if (Matches(i, length, name)) {
      RemoveAt(i);
      ++removed;
    }
  }
  return removed;
}

int32_t CCalPropertyList::WriteRange(CStr& out, int32_t from, int32_t to) const {
  // A negative or too large end means the end of the list. With 4 properties, 3 to 9 writes one
  // line and 4 to -1 writes none.
  if (to < 0 || to > properties.count) to = properties.count;
  if (from < 0 || from >= to) return 0;
  int32_t written = 0;
  for (int32_t i = from; i < to; ++i) {
    if (properties.items[i] == nullptr) continue;
    properties.items[i]->Write(out);
    out.Append("\r\n");
    ++written;
  }
  return written;
}

int32_t CCalPropertyList::WriteMatching(int32_t length, const char* name, CStr& out,
                                        int32_t separatorLength, const char* separator) const {
  length = NameLength(length, name);
  if (length == 0) return 0;
  int32_t written = 0;
  for (int32_t i = 0; i < properties.count; ++i) {
    if (!Matches(i, length, name)) continue;
    properties.items[i]->Write(out);
    // The separator follows each match, the last one included, so joined text ends with it.
    if (separator != nullptr && separatorLength > 0) out.AppendBytes(separatorLength, separator);
    ++written;
  }
  return written;
}

int32_t CCalPropertyList::CollectMatching(int32_t length, const char* name, CSZList& out) const {
  length = NameLength(length, name);
  if (length == 0) return 0;
  int32_t collected = 0;
  for (int32_t i = 0; i < properties.count; ++i) {
    if (!Matches(i, length, name)) continue;
    // Write appends, so each match needs a fresh string to keep the earlier lines out of it.
    CStr line;
    properties.items[i]->Write(line);
    out.Add(line.GetTextOrEmpty());
    ++collected;
  }
  return collected;
}
