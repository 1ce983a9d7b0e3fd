// CCalComponent: one component of a calendar item, read cheaply from its text and turned
// into editable property lists on the first edit (RFC 5545 sections 3.4-3.6).
//
// Interface: CCalComponent(text or null) keeps the text form, or starts empty in the list
// form; GetProperty(length, name, inAlarms) and GetPropertyParts(length, name, value,
// parameters, inAlarms, decode) read either form; FindPropertyEntry (list form only);
// ReadDateProperty(zones, length, name, out, inAlarms) -> 0, or -6 when the property is
// missing (a TZID parameter anywhere gives the zone; an unknown one a floating value);
// GetStart / GetEnd(zones) cache DTSTART / DTEND; GetText; JoinValues and CollectValues
// (values in the text form, whole properties in the list form); GetLists(inAlarms)
// converts once and returns the main or the alarm list; Write(out) writes the component
// with a CR LF after every line and an empty line after its END.
//
// Alarms: the first VALARM block becomes the editable alarm list (its DTSTART and DTEND
// lines are dropped); every further block is kept as its text and written back after the
// first one unchanged, so an item with several alarms keeps them apart.
//
// Security: the text comes from uploads; see CCalComponentText and CCalPropertyList.
#ifndef SHARED_BASE_CALENDAR_CAL_COMPONENT_H
#define SHARED_BASE_CALENDAR_CAL_COMPONENT_H

#include <cstdint>
#include <memory>

#include "shared/base/calendar/cal_component_text.h"
#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/calendar/cal_property_list.h"
#include "shared/base/strings/str.h"

class CCalTimeZoneTable;
class CSZList;

class CCalComponent {
 public:
  explicit CCalComponent(std::unique_ptr<CCalItemText> textForm);
  virtual const char* GetProperty(int32_t length, const char* name, bool inAlarms);
  virtual ~CCalComponent() = default;
  virtual int32_t ReadDateProperty(const CCalTimeZoneTable* zones, int32_t length,
                                   const char* name, CCalDateTime& out, bool inAlarms);
  CCalComponent(const CCalComponent&) = delete;
  CCalComponent& operator=(const CCalComponent&) = delete;

  bool GetPropertyParts(int32_t length, const char* name, CStr& value, CStr* parameters,
                        bool inAlarms, bool decode);
  CCalProperty* FindPropertyEntry(int32_t length, const char* name, bool inAlarms);
  const CCalDateTime& GetStart(const CCalTimeZoneTable* zones);
  const CCalDateTime& GetEnd(const CCalTimeZoneTable* zones);
  CCalItemText* GetText() const { return text.get(); }
  int32_t JoinValues(int32_t length, const char* name, CStr& out, int32_t separatorLength,
                     const char* separator);
  int32_t CollectValues(int32_t length, const char* name, CSZList& out);
  CCalPropertyList* GetLists(bool inAlarms);
  void Write(CStr& out);

  CCalDateTime start;
  CCalDateTime end;
  std::unique_ptr<CCalItemText> text;
  std::unique_ptr<CCalPropertyList> properties;
  std::unique_ptr<CCalPropertyList> alarmProperties;
  CStr furtherAlarms;  // the VALARM blocks after the first, as read, with their lines
};

#endif  // SHARED_BASE_CALENDAR_CAL_COMPONENT_H
