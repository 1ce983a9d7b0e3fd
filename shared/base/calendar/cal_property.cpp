// CCalProperty: creating, writing and splitting one property line.
#include "shared/base/calendar/cal_property.h"

#include <cstring>

#include "shared/base/calendar/cal_value_text.h"
#include "shared/base/strings/ascii_case.h"

// Builds a property from counted pieces of text, writes it back as one line and splits its
// parameters into a list. Create accepts pieces that are not zero-terminated, as the lengths
// decide where they end, and gives the caller ownership. The name table serves CalIsTimingName
// alone in this code.
const char* const kCalTimingNames[8] = {"DTSTART", "DTEND",  "DUE",    "RDATE",
                                        "RRULE",   "EXDATE", "EXRULE", "STATUS"};

bool CalIsTimingName(const char* name) {
  if (name == nullptr) return false;
  for (const char* timing : kCalTimingNames) {
    // Only the length of the table's name is compared, so "DTSTART;VALUE=DATE" matches, and so
    // does a longer name that begins with an entry.
    if (AsciiStrEqualNoCaseN(name, timing, static_cast<int32_t>(strlen(timing)))) return true;
  }
  return false;
}

std::unique_ptr<CCalProperty> CCalProperty::Create(int32_t nameLength, const char* name,
                                                   int32_t parametersLength,
                                                   const char* parameters, int32_t valueLength,
                                                   const char* value) {
  if (name == nullptr || nameLength <= 0 || *name == 0) return nullptr;
  // A name may arrive with its colon: "DUE:" with length 4 is stored as "DUE", while ":" alone
  // shrinks to nothing and gives null.
  if (name[nameLength - 1] == ':') --nameLength;
  if (nameLength <= 0) return nullptr;
  auto property = std::make_unique<CCalProperty>();
  property->name.SetBytes(nameLength, name);
  if (parameters != nullptr && parametersLength > 0)
    property->parameters.SetBytes(parametersLength, parameters);
  if (value != nullptr && valueLength > 0) property->value.SetBytes(valueLength, value);
  return property;
}

bool CCalProperty::Write(CStr& out) const {
  out.AppendCStr(name);
  if (parameters.GetLength() > 0) {
    out.AppendChar(';');
    out.AppendCStr(parameters);
  }
  // The colon is written even when the value is empty; no line break follows it.
  out.AppendChar(':');
  if (value.GetLength() > 0) out.AppendCStr(value);
  return true;
}

int32_t CCalProperty::SplitParameters(CSZList& out) const {
  if (parameters.GetLength() == 0) return 0;
  return CalSplitValueList(parameters.GetTextOrEmpty(), out);
}
