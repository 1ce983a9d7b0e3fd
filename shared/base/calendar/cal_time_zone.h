// CCalTimeZone: a calendar time zone named by its TZID, defined by a VTIMEZONE component
// (RFC 5545 section 3.6.5) or by a fixed offset, with the table of the instants at which
// its UTC offset changes, expanded on demand from the component's STANDARD and DAYLIGHT
// blocks (DTSTART, TZOFFSETFROM, TZOFFSETTO, RDATE, RRULE) up to the year bound 2100,
// and to a bound on the changes of the whole zone (all its blocks together), so that no
// definition, however many blocks it has, costs more than a real zone's few hundred.
//
// Interface:
//   CCalTimeZoneChange   one change: offset after and before (seconds east of UTC), the
//                        UTC instant, the daylight flag; a null change (instant and
//                        previous offset zero) marks a fixed offset;
//   CCalTimeZone(tzid); GetName(), GetLocation(), GetTzName(), GetComponent();
//   SetFromComponent(component)  the VTIMEZONE (owned) replaces any earlier definition;
//   SetFixedOffset(seconds, location), SetLocation(latitude, longitude, location);
//   GetUtcOffset(localTime, &daylight) -> seconds: the offset in force at a wall-clock
//                        time; in the skipped hour of spring the later offset, in the
//                        repeated hour of autumn the change whose daylight flag the value
//                        carries (kDaylight), else the standard one; before the first
//                        change 0;
//   GetUtcOffsetAtUtc(utcTime, &daylight) -> seconds: the offset in force at an instant;
//   GetCurrentUtcOffset(); EnsureCoverage(year); ExpandChanges(endYear) (rebuilds the
//                        table); WriteVTimeZone(out);
//   linked              another zone whose table lookups use instead;
//   CalParseUtcOffset(text) -> seconds ("+0100" 3600, "-0530" -19800, "+013045" 5445);
//   CalUTCZone()        the one zone named "UTC": offset 0, never filed in a zone table;
//   CalConvertTime(time, from, to)  moves a value from one zone's wall clock to another's;
//                        a date-only value, equal zones and a floating value are not
//                        moved; a value moved to the UTC zone gets the UTC flag and no zone.
//
// Concurrency: the lazy expansion of a zone's table runs under the calendar lock
// (CalZoneLock), as does the time-zone database's first load, so worker threads may look
// up offsets too.
#ifndef SHARED_BASE_CALENDAR_CAL_TIME_ZONE_H
#define SHARED_BASE_CALENDAR_CAL_TIME_ZONE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "shared/base/hash/named_item.h"
#include "shared/base/strings/str.h"

class CCalComponentText;
class CCalDateTime;

// The last year a zone's table is expanded to (the recurrence iterator's bound).
constexpr int32_t kCalZoneLastYear = 2099;

class CCalTimeZoneChange {
 public:
  virtual ~CCalTimeZoneChange() = default;
  bool IsNull() const {
    return year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0 &&
           previousOffset == 0;
  }
  // Seconds since 1970 of the instant (UTC).
  int64_t Instant() const;

  int32_t utcOffset = 0;
  int32_t previousOffset = 0;
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t daylight = 0;
};

class CCalTimeZone : public CNamedItem {
 public:
  explicit CCalTimeZone(const char* tzid);
  ~CCalTimeZone() override;

  void* GetValue() const override { return component.get(); }
  CCalComponentText* GetComponent() const { return component.get(); }
  const char* GetName() const { return key != nullptr ? key : ""; }
  const char* GetLocation() const { return location.GetTextOrEmpty(); }
  const char* GetTzName() const { return tzName.GetTextOrEmpty(); }

  void SetFromComponent(std::unique_ptr<CCalComponentText> definition);
  void SetFixedOffset(double seconds, const char* locationText);
  void SetLocation(double latitudeValue, double longitudeValue, const char* locationText);
  int32_t GetUtcOffset(const CCalDateTime& time, int32_t* daylight) const;
  int32_t GetUtcOffsetAtUtc(const CCalDateTime& utcTime, int32_t* daylight) const;
  int32_t GetCurrentUtcOffset() const;
  void EnsureCoverage(int32_t year) const;
  void ExpandChanges(int32_t endYear);
  void WriteVTimeZone(CStr& out) const;

  int32_t GetChangeCount() const { return static_cast<int32_t>(changes.size()); }
  const CCalTimeZoneChange& GetChange(int32_t index) const {
    return changes[static_cast<size_t>(index)];
  }
  int32_t GetEndYear() const { return endYear; }

  const CCalTimeZone* linked = nullptr;  // borrowed
  double latitude = 0;
  double longitude = 0;

 private:
  void ExpandBlock(const std::vector<const char*>& block, bool daylightBlock, int32_t lastYear);
  // Adds nothing once the table holds as many changes as a zone may have.
  void AddChange(const CCalDateTime& utc, int32_t to, int32_t from, bool daylightBlock);
  bool IsTableFull() const;
  // The zone whose table answers lookups (the linked one when set).
  const CCalTimeZone& Table() const { return linked != nullptr ? *linked : *this; }

  std::unique_ptr<CCalComponentText> component;
  CStr location;
  CStr tzName;
  std::vector<CCalTimeZoneChange> changes;  // sorted by instant after each expansion
  int32_t endYear = 0;
};

int32_t CalParseUtcOffset(const char* text);
const CCalTimeZone* CalUTCZone();
void CalConvertTime(CCalDateTime& time, const CCalTimeZone* from, const CCalTimeZone* to);
// The lock of the lazy zone expansion and of the time-zone database's first load.
std::recursive_mutex& CalZoneLock();

#endif  // SHARED_BASE_CALENDAR_CAL_TIME_ZONE_H
