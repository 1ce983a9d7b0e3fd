// CCalTimeZoneTable: the zones of one calendar by TZID; CCalTimeZoneDB: the process-wide
// time-zone database, a calendar read once from "./data/timezones.ics" plus 60 built-in
// fixed-offset zones.
//
// Interface:
//   CCalTimeZoneTable(caseSensitive = false): Find(tzid) (the newest zone of that name,
//     case ignored; null for a null or empty TZID), Add(zone) -> index in its bucket (a
//     zone without TZID is dropped), Remove(tzid) -> the zone, handed to the caller,
//     DeleteAll(), TakeAll() (the zones handed out, the table emptied), ForEach(function)
//     (bucket by bucket), SaveFile(path) -> 0 or -9, LoadFile(path) -> the parse result,
//     -1 for a missing or empty file; IsModified();
//   CCalTimeZoneDB::GetCalendar() the database's calendar (loaded on first use, under the
//     calendar lock); CalFindDatabaseZone(tzid);
//   CalBuiltinZoneCount(), CalBuiltinZone(index, &name, &hours, &location): the built-in
//     rows in the order they are added (a later row of the same name hides an earlier one).
//
// Zones keep the TZID spelling they were defined with: values in them write that name,
// as the calendar's own VTIMEZONE does, so other readers match the two.
#ifndef SHARED_BASE_CALENDAR_CAL_TIME_ZONE_TABLE_H
#define SHARED_BASE_CALENDAR_CAL_TIME_ZONE_TABLE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "shared/base/calendar/cal_time_zone.h"

class CCalendar;

class CCalTimeZoneTable {
 public:
  static constexpr int32_t kBucketCount = 100;
  static constexpr int32_t kCannotWrite = -9;

  explicit CCalTimeZoneTable(bool caseSensitive = false);
  virtual ~CCalTimeZoneTable();
  CCalTimeZoneTable(const CCalTimeZoneTable&) = delete;
  CCalTimeZoneTable& operator=(const CCalTimeZoneTable&) = delete;

  virtual CCalTimeZone* Find(const char* tzid) const;
  virtual int32_t Add(std::unique_ptr<CCalTimeZone> zone);
  virtual std::unique_ptr<CCalTimeZone> Remove(const char* tzid);
  virtual void DeleteAll();
  std::vector<std::unique_ptr<CCalTimeZone>> TakeAll();
  void ForEach(const std::function<void(const CCalTimeZone&)>& function) const;
  int32_t SaveFile(const char* path);
  int32_t LoadFile(const char* path);
  bool IsModified() const { return modified; }

 private:
  int32_t BucketOf(const char* tzid) const;

  bool caseSensitive;
  std::vector<std::vector<std::unique_ptr<CCalTimeZone>>> buckets;
  bool modified = false;
};

class CCalTimeZoneDB {
 public:
  static constexpr const char* kFileName = "./data/timezones.ics";
  static CCalendar* GetCalendar();
};

const CCalTimeZone* CalFindDatabaseZone(const char* tzid);
int32_t CalBuiltinZoneCount();
void CalBuiltinZone(int32_t index, const char** name, double* hours, const char** location);

#endif  // SHARED_BASE_CALENDAR_CAL_TIME_ZONE_TABLE_H
