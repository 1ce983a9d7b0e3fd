// CCalendar: an iCalendar or vCalendar document (RFC 5545, vCalendar 1.0) cut into its
// components: every VTIMEZONE becomes a zone of the calendar's zone table, every other
// component an item text over the document's own text.
//
// Interface:
//   Parse(text) -> 0, or -3 for a VCALENDAR without a complete component; the text is
//     taken over (the CStr is left empty); a text without components is one VEVENT;
//   AddComponent(name, length, text); GetItemCount, GetItem(index), TakeItem(index) (the
//     caller owns it, prepared, with its own copy of its text); HeaderLines() (the lines
//     between BEGIN:VCALENDAR and the first component, or null);
//   GetZoneTable(), EnsureZoneTable(), TakeZoneTable(); FileZonesInto(table): zones
//     parsed from then on go into that table, which the caller owns (TakeZoneTable then
//     gives null); FindZone(tzid): the calendar's zones, then the time-zone database;
//     AddBuiltinZones(): the 60 fixed-offset zones.
//
// Security: Parse reads uploaded calendars: components are found by plain searches in
// the text, never past its end; nested or unterminated components are not recursed into.
#ifndef SHARED_BASE_CALENDAR_CAL_CALENDAR_H
#define SHARED_BASE_CALENDAR_CAL_CALENDAR_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/calendar/cal_component_text.h"
#include "shared/base/calendar/cal_line_splitter.h"
#include "shared/base/strings/str.h"

class CCalTimeZone;
class CCalTimeZoneTable;

class CCalendar {
 public:
  CCalendar();
  virtual ~CCalendar();
  CCalendar(const CCalendar&) = delete;
  CCalendar& operator=(const CCalendar&) = delete;

  int32_t Parse(CStr& text);
  void AddComponent(const char* name, int32_t length, char* text);
  int32_t GetItemCount() const { return static_cast<int32_t>(items.size()); }
  CCalItemText* GetItem(int32_t index) const;
  std::unique_ptr<CCalItemText> TakeItem(int32_t index);
  CCalLineSplitter* HeaderLines() const { return header.get(); }

  CCalTimeZoneTable* GetZoneTable() const { return sharedZones != nullptr ? sharedZones : zones.get(); }
  CCalTimeZoneTable* EnsureZoneTable();
  // Hands the zones over to a caller that keeps the items after the calendar is gone.
  std::unique_ptr<CCalTimeZoneTable> TakeZoneTable();
  void FileZonesInto(CCalTimeZoneTable* table) { sharedZones = table; }
  const CCalTimeZone* FindZone(const char* tzid) const;
  void AddBuiltinZones();

 private:
  CStr text;
  std::vector<std::unique_ptr<CCalItemText>> items;
  std::unique_ptr<CCalLineSplitter> header;
  std::unique_ptr<CCalTimeZoneTable> zones;
  CCalTimeZoneTable* sharedZones = nullptr;  // the caller's, when it keeps the zones
};

#endif  // SHARED_BASE_CALENDAR_CAL_CALENDAR_H
