// CCalProperty: one editable iCalendar property line (RFC 5545 section 3.1) held as its
// name, its parameter text and its value text; the names of the properties that say when
// an item happens.
//
// Interface: Create(name length, name, parameters length, parameters, value length, value)
// -> the property or null (no name; a trailing ":" on the name is dropped);
// Write(out) appends "name[;parameters]:[value]"; SplitParameters(list) -> the count of
// pieces between unquoted ":" and ";". kCalTimingNames lists DTSTART, DTEND, DUE, RDATE,
// RRULE, EXDATE, EXRULE and STATUS; CalIsTimingName(name) says whether a name begins with
// one of them (without regard to case).
//
// Security: the texts come from uploads and are stored as counted copies; the value is
// kept as written (escaped for TEXT values) and is never unescaped here.
#ifndef SHARED_BASE_CALENDAR_CAL_PROPERTY_H
#define SHARED_BASE_CALENDAR_CAL_PROPERTY_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

class CSZList;

extern const char* const kCalTimingNames[8];
bool CalIsTimingName(const char* name);

class CCalProperty {
 public:
  CCalProperty() = default;
  virtual ~CCalProperty() = default;
  CCalProperty(const CCalProperty&) = delete;
  CCalProperty& operator=(const CCalProperty&) = delete;

  static std::unique_ptr<CCalProperty> Create(int32_t nameLength, const char* name,
                                              int32_t parametersLength, const char* parameters,
                                              int32_t valueLength, const char* value);
  bool Write(CStr& out) const;
  int32_t SplitParameters(CSZList& out) const;

  CStr name;
  CStr parameters;  // between the first ";" and the value's ":", not split further
  CStr value;       // as stored: escaped text for TEXT values
};

#endif  // SHARED_BASE_CALENDAR_CAL_PROPERTY_H
