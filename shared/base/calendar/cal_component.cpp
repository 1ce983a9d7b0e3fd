// CCalComponent: the text and list forms of a component, its conversion and its writing.
#include "shared/base/calendar/cal_component.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "shared/base/calendar/cal_value_text.h"
#include "shared/base/lists/sz_list.h"

// Keeps a component either as an item text or as property lists, and answers reads from whichever
// form is present. GetLists converts text to lists once and then drops the text, so there is no
// way back; Write goes through it too. In list form the first alarm has its own list, while
// further alarms are kept as ready-written lines. With no text given, the component starts as two
// empty lists.
CCalComponent::CCalComponent(std::unique_ptr<CCalItemText> textForm) : text(std::move(textForm)) {
  if (!text) {
    properties = std::make_unique<CCalPropertyList>();
    alarmProperties = std::make_unique<CCalPropertyList>();
  }
}

const char* CCalComponent::GetProperty(int32_t length, const char* name, bool inAlarms) {
  if (text) return text->GetProperty(length, name, inAlarms);
  const CCalPropertyList* list = inAlarms ? alarmProperties.get() : properties.get();
  return list != nullptr ? list->GetValue(list->FindIndex(length, name)) : nullptr;
}

bool CCalComponent::GetPropertyParts(int32_t length, const char* name, CStr& value,
                                     CStr* parameters, bool inAlarms, bool decode) {
  if (text)
    return text->GetPropertyParts(length, name, value, parameters, inAlarms, decode) != nullptr;
  const CCalProperty* property = FindPropertyEntry(length, name, inAlarms);
  // A missing property leaves value and parameters untouched. List entries hold the value still
  // escaped, hence the unescaping below.
  if (property == nullptr) return false;
  value.Empty();
  if (decode) {
    CalUnescape(property->value.GetTextOrEmpty(), value);
  } else {
    value.Assign(property->value);
  }
  if (parameters != nullptr) parameters->Assign(property->parameters);
  return true;
}

CCalProperty* CCalComponent::FindPropertyEntry(int32_t length, const char* name, bool inAlarms) {
  // The text form has no entries to point to; call GetLists first to get one.
  if (text) return nullptr;
  const CCalPropertyList* list = inAlarms ? alarmProperties.get() : properties.get();
  return list != nullptr ? list->Find(length, name) : nullptr;
}

int32_t CCalComponent::ReadDateProperty(const CCalTimeZoneTable* zones, int32_t length,
                                        const char* name, CCalDateTime& out, bool inAlarms) {
  CStr value;
  CStr parameters;
  if (!GetPropertyParts(length, name, value, &parameters, inAlarms, true)) return -6;
  // An editor may write TZID after other parameters (VALUE=DATE-TIME;TZID=...).
  const char* tzid = parameters.Find("TZID=");
  // Passes on the parameters from TZID= onwards: "VALUE=DATE-TIME;TZID=X" becomes "TZID=X".
  CalReadDateValue(zones, tzid != nullptr ? tzid : "", value.GetTextOrEmpty(), out);
  return 0;
}

const CCalDateTime& CCalComponent::GetStart(const CCalTimeZoneTable* zones) {
  // Read anew on each call, so edits to the lists show. If DTSTART is missing, the -6 is ignored
  // and start keeps its previous value.
  ReadDateProperty(zones, 7, "DTSTART", start, false);
  return start;
}

const CCalDateTime& CCalComponent::GetEnd(const CCalTimeZoneTable* zones) {
  ReadDateProperty(zones, 5, "DTEND", end, false);
  return end;
}

int32_t CCalComponent::JoinValues(int32_t length, const char* name, CStr& out,
                                  int32_t separatorLength, const char* separator) {
  if (text) {
    // The separator comes with a length, so it is copied to get the terminated string the text
    // form takes.
    const std::string joiner =
        separator != nullptr && separatorLength > 0 ? std::string(separator, separatorLength) : "";
    return text->JoinValues(length, name, out, joiner.c_str());
  }
  return properties->WriteMatching(length, name, out, separatorLength, separator);
}

int32_t CCalComponent::CollectValues(int32_t length, const char* name, CSZList& out) {
  if (text) return text->CollectValues(length, name, out);
  return properties->CollectMatching(length, name, out);
}

CCalPropertyList* CCalComponent::GetLists(bool inAlarms) {
  if (!properties) {
    properties = std::make_unique<CCalPropertyList>();
    alarmProperties = std::make_unique<CCalPropertyList>();
    CCalLineSplitter* lines = text ? text->Lines() : nullptr;
    for (int32_t i = 0; lines != nullptr && i < lines->GetPartCount(); ++i)
      properties->AddFromLine(lines->GetPartAt(i));
    const CSZList* alarms = text ? text->alarmLines.get() : nullptr;
    static const std::vector<int32_t> kNoBlocks;
    const std::vector<int32_t>& blocks = text ? text->alarmBlockStarts : kNoBlocks;
    // Lines before the second block belong to the first alarm. With blocks {0, 4} and 6 lines, 0
    // to 3 go to alarmProperties and 4 to 5 to furtherAlarms; with a single block all lines are
    // the first alarm's.
    const int32_t firstEnd = blocks.size() > 1 ? blocks[1] : (alarms ? alarms->GetCount() : 0);
    for (int32_t i = 0; alarms != nullptr && i < alarms->GetCount(); ++i) {
      const char* line = alarms->GetAt(i);
      if (line == nullptr) continue;
      if (i >= firstEnd) {
        if (std::find(blocks.begin(), blocks.end(), i) != blocks.end()) {
          // A new block first closes the one before it; the last block is closed after the loop.
          if (furtherAlarms.GetLength() > 0) furtherAlarms.Append("END:VALARM\r\n");
          furtherAlarms.Append("BEGIN:VALARM\r\n");
        }
        furtherAlarms.Append(line);
        furtherAlarms.Append("\r\n");
      } else if (strncmp(line, "DTSTART", 7) != 0 && strncmp(line, "DTEND", 5) != 0) {
        alarmProperties->AddFromLine(line);
      }
    }
    if (furtherAlarms.GetLength() > 0) furtherAlarms.Append("END:VALARM\r\n");
    // Must come last: lines, alarms and blocks all refer into the text form.
    text.reset();
  }
  return inAlarms ? alarmProperties.get() : properties.get();
}

void CCalComponent::Write(CStr& out) {
  CCalPropertyList* main = GetLists(false);
  const int32_t count = main->GetCount();
  // The last entry is held back so that alarms land before it, inside the component when it is the
  // END: line. With 3 entries, 0 and 1 are written, then the alarms, then entry 2.
  main->WriteRange(out, 0, count - 1 > 0 ? count - 1 : 0);
  auto breakLine = [&out]() {
    // Adds a break only where one is missing, so no blank line appears between the parts.
    if (out.GetLength() > 0 && out.LastChar() != '\n') out.Append("\r\n");
  };
  if (alarmProperties->GetCount() > 0) {
    breakLine();
    out.Append("BEGIN:VALARM\r\n");
    alarmProperties->WriteRange(out, 0, -1);
    breakLine();
    out.Append("END:VALARM\r\n");
  }
  if (furtherAlarms.GetLength() > 0) {
    breakLine();
    out.AppendCStr(furtherAlarms);
  }
  if (count > 0) main->WriteRange(out, count - 1, count);
  out.Append("\r\n");
}
