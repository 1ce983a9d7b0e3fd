// CCalTimeZone: change tables expanded from VTIMEZONE blocks, offset lookups, the UTC
// zone and conversions between zones.
#include "shared/base/calendar/cal_time_zone.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/calendar/cal_component_text.h"
#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/calendar/cal_period.h"
#include "shared/base/calendar/cal_recur_iterator.h"
#include "shared/base/calendar/cal_value_text.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/time_conversions.h"

namespace {

// The changes a zone's table holds at most, all its blocks together: twice a year from
// 1601 (the earliest DTSTART mail programs write) to the last year, nearly three times the
// richest real zone (some 370 changes), and a bound on the work and memory of a hostile
// one, however many blocks it has.
constexpr size_t kMaxZoneChanges = 2 * (kCalZoneLastYear - 1601 + 1);

// Compares no more characters than the prefix has, so "RDATE" also matches "RDATE;VALUE=PERIOD:";
// callers that need the bare property put the colon into the prefix.
bool StartsWithNoCase(const char* text, const char* prefix) {
  return AsciiStrEqualNoCaseN(text, prefix, static_cast<int32_t>(strlen(prefix)));
}

// Wall-clock fields read as seconds since 1970, as if they were UTC.
int64_t FieldSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                     int64_t second) {
  // Days become hours, then minutes, then seconds: 1970-01-02 01:00:00 is ((1 * 24 + 1) * 60 + 0)
  // * 60 + 0 = 90000. Moments before 1970 come out negative and still sort correctly.
  return ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
}

int64_t FieldSeconds(const CCalDateTime& time) {
  return FieldSeconds(time.year, time.month, time.day, time.hour, time.minute, time.second);
}

// The sign is written apart and the digits come from the magnitude, since dividing a negative
// offset would put a minus into each field. -19800 gives "-0530"; seconds follow only when there
// are some, as in 5445, "+013045".
void AppendOffset(int32_t offset, CStr& out) {
  out.AppendChar(offset < 0 ? '-' : '+');
  const int32_t magnitude = offset < 0 ? -offset : offset;
  out.AppendFormat("%02d%02d", magnitude / 3600, magnitude / 60 % 60);
  if (magnitude % 60 != 0) out.AppendFormat("%02d", magnitude % 60);
}

}  // namespace

int64_t CCalTimeZoneChange::Instant() const {
  return FieldSeconds(year, month, day, hour, minute, second);
}

CCalTimeZone::CCalTimeZone(const char* tzid) : CNamedItem(tzid, nullptr) {}
CCalTimeZone::~CCalTimeZone() = default;

// Takes ownership of the definition and drops what the old one gave. The emptied table and endYear
// 0 make the next EnsureCoverage expand afresh; a null definition leaves a zone with no changes,
// whose lookups answer 0. The linked zone and the coordinates are kept.
void CCalTimeZone::SetFromComponent(std::unique_ptr<CCalComponentText> definition) {
  std::lock_guard<std::recursive_mutex> lock(CalZoneLock());
  component = std::move(definition);
  location.Empty();
  tzName.Empty();
  changes.clear();
  endYear = 0;
  if (!component) return;
  const char* place = component->GetProperty(9, "LOCATION:", false);
  if (place == nullptr) place = component->GetProperty(15, "X-LIC-LOCATION:", false);
  if (place != nullptr) location.AssignCString(place);
  CCalLineSplitter* lines = component->Lines();
  for (int32_t i = 0; lines != nullptr && i < lines->GetPartCount(); ++i) {
    const char* line = lines->GetPartAt(i);
    // There is no break, so the last TZNAME among the blocks wins.
    if (line != nullptr && StartsWithNoCase(line, "TZNAME:")) tzName.AssignCString(line + 7);
  }
}

// The change keeps a zero instant and a zero previous offset, which is what IsNull tests, so
// lookups return this offset for any time. They recognise it only as the sole entry of the table,
// so the zone must have no other changes when this is called. Fractions of a second are cut off.
void CCalTimeZone::SetFixedOffset(double seconds, const char* locationText) {
  location.AssignCString(locationText);
  CCalTimeZoneChange change;
  change.utcOffset = static_cast<int32_t>(seconds);
  changes.push_back(change);
}

void CCalTimeZone::SetLocation(double latitudeValue, double longitudeValue,
                               const char* locationText) {
  latitude = latitudeValue;
  longitude = longitudeValue;
  location.AssignCString(locationText);
}

// Rebuilds the whole table up to lastYear: each STANDARD or DAYLIGHT block adds its onsets through
// ExpandBlock, then all are sorted together, since the blocks' onsets interleave in time.
// References into the old table are invalid afterwards, so readers hold CalZoneLock while they use
// it.
void CCalTimeZone::ExpandChanges(int32_t lastYear) {
  std::lock_guard<std::recursive_mutex> lock(CalZoneLock());
  if (!component) return;  // a fixed offset keeps its one change
  changes.clear();         // a further expansion rebuilds the table
  CCalLineSplitter* lines = component->Lines();
  const int32_t count = lines != nullptr ? lines->GetPartCount() : 0;
  for (int32_t i = 0; i < count && !IsTableFull(); ++i) {
    const char* line = lines->GetPartAt(i);
    if (line == nullptr) continue;
    const bool daylightBlock = StartsWithNoCase(line, "BEGIN:DAYLIGHT");
    if (!daylightBlock && !StartsWithNoCase(line, "BEGIN:STANDARD")) continue;
    const char* endMarker = daylightBlock ? "END:DAYLIGHT" : "END:STANDARD";
    std::vector<const char*> block;
    for (int32_t k = i + 1; k < count; ++k) {
      const char* inner = lines->GetPartAt(k);
      if (inner == nullptr) continue;
      // The block ends at the marker of its own kind; if that is absent it runs to the end of the
      // component.
      if (StartsWithNoCase(inner, endMarker)) break;
      block.push_back(inner);
    }
    ExpandBlock(block, daylightBlock, lastYear);
  }
  // The binary searches of both lookups need this order, and it also brings equal onsets side by
  // side for std::unique. Being stable, the sort leaves changes of the same instant in the order
  // in which the blocks gave them.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const CCalTimeZoneChange& a, const CCalTimeZoneChange& b) {
                     return a.Instant() < b.Instant();
                   });
  // A block may name its first onset twice (DTSTART and an RDATE).
  changes.erase(std::unique(changes.begin(), changes.end(),
                            [](const CCalTimeZoneChange& a, const CCalTimeZoneChange& b) {
                              return a.Instant() == b.Instant() && a.utcOffset == b.utcOffset;
                            }),
                changes.end());
  // Records how far the expansion looked, not the year of the last change, so a zone whose last
  // change was long ago is not expanded again for each later year.
  endYear = lastYear;
}

bool CCalTimeZone::IsTableFull() const { return changes.size() >= kMaxZoneChanges; }

void CCalTimeZone::AddChange(const CCalDateTime& utc, int32_t to, int32_t from,
                             bool daylightBlock) {
  if (IsTableFull()) return;
  CCalTimeZoneChange change;
  change.utcOffset = to;
  change.previousOffset = from;
  change.year = utc.year;
  change.month = utc.month;
  change.day = utc.day;
  change.hour = utc.hour;
  change.minute = utc.minute;
  change.second = utc.second;
  change.daylight = daylightBlock ? 1 : 0;
  changes.push_back(change);
}

void CCalTimeZone::ExpandBlock(const std::vector<const char*>& block, bool daylightBlock,
                               int32_t lastYear) {
  // The properties of a block may come in any order, so they are all gathered first; turning
  // onsets into UTC needs TZOFFSETFROM, and date-only RDATEs need the time of day of DTSTART.
  CCalDateTime start;
  bool haveStart = false;
  bool haveTo = false;
  bool haveFrom = false;
  int32_t to = 0;
  int32_t from = 0;
  std::vector<std::string> dates;  // every RDATE value
  std::string ruleText;
  for (const char* line : block) {
    if (StartsWithNoCase(line, "DTSTART:")) {
      CCalDateTime parsed;
      if (parsed.Parse(line + 8) == 0 && !parsed.IsNull()) {
        start = parsed;
        haveStart = true;
      }
    } else if (StartsWithNoCase(line, "TZOFFSETTO:")) {
      to = CalParseUtcOffset(line + 11);
      haveTo = true;
    } else if (StartsWithNoCase(line, "TZOFFSETFROM:")) {
      from = CalParseUtcOffset(line + 13);
      haveFrom = true;
    } else if (StartsWithNoCase(line, "RDATE")) {
      // Every RDATE line, and every value of its list, is an onset of its own.
      const char* value = line + 5;
      if (*value == ';') value = CalFindValue(value);
      while (value != nullptr && *value == ':') ++value;
      if (value == nullptr) continue;
      std::string list(value);
      size_t begin = 0;
      // An item ends at a comma or at the end of the list, and begin then moves one past it, which
      // ends the loop after the last item. Empty items, as in "a,,b", are left out.
      while (begin <= list.size()) {
        size_t comma = list.find(',', begin);
        if (comma == std::string::npos) comma = list.size();
        if (comma > begin) dates.push_back(list.substr(begin, comma - begin));
        begin = comma + 1;
      }
    } else if (StartsWithNoCase(line, "RRULE:")) {
      ruleText = line + 6;
    }
  }
  // Without a start or either offset no instant can be worked out, so the block adds nothing and
  // the other blocks still count.
  if (!haveStart || !haveTo || !haveFrom) return;
  // The first onset; its wall clock is that of the offset before it.
  CCalDateTime onset = start;
  // Wall clock minus offset is UTC: an onset at 02:00 with TZOFFSETFROM +0100 is stored as 01:00.
  onset.Adjust(0, 0, 0, -from);
  if (onset.year <= lastYear) AddChange(onset, to, from, daylightBlock);
  for (const std::string& text : dates) {
    if (IsTableFull()) return;
    CCalDateTimePeriod value;
    value.Parse(text.c_str());
    CCalDateTime when = value.time.IsNull() ? value.period.start : value.time;
    if (when.IsNull()) continue;
    // A bare date takes the time of day of DTSTART. Clearing the flags turns it into an ordinary
    // wall-clock value, which the shift below then moves to UTC.
    if (when.IsDateOnly()) {
      when.hour = start.hour;
      when.minute = start.minute;
      when.second = start.second;
      when.flags = 0;
    }
    if (!when.IsUtc()) when.Adjust(0, 0, 0, -from);
    if (when.year <= lastYear) AddChange(when, to, from, daylightBlock);
  }
  if (ruleText.empty() || IsTableFull()) return;
  CCalRecurRule rule;
  rule.Parse(ruleText.c_str());
  // Zones change their offset a few times a year; a rule that repeats within a day is no
  // zone's and would expand to millions of changes.
  if (rule.frequency < kCalDaily || rule.frequency == kCalNoFrequency) return;
  // The iterator works on wall-clock occurrences counted from DTSTART, so a UTC limit is moved to
  // the same clock. With TZOFFSETFROM +0200, UNTIL=19951029T010000Z becomes 03:00 local and still
  // admits the onset at 03:00 that day; left at 01:00 it would cut off the last change.
  if (!rule.until.IsNull() && rule.until.IsUtc()) {
    rule.until.Adjust(0, 0, 0, from);
    rule.until.flags = static_cast<uint8_t>(rule.until.flags & ~CCalDateTime::kUtc);
    rule.until.zone = nullptr;
  }
  CCalRecurIterator iterator;
  if (iterator.Init(rule, start) != 0) return;
  while (!IsTableFull()) {
    CCalDateTime occurrence = iterator.Next();
    // A rule without COUNT or UNTIL has no end of its own and stops here. The year is tested on
    // the wall clock, before the shift to UTC. An occurrence that equals DTSTART is added a second
    // time and removed after the sort.
    if (occurrence.IsNull() || occurrence.year > lastYear) break;
    occurrence.Adjust(0, 0, 0, -from);
    AddChange(occurrence, to, from, daylightBlock);
  }
}

void CCalTimeZone::EnsureCoverage(int32_t year) const {
  std::lock_guard<std::recursive_mutex> lock(CalZoneLock());
  // Read once for the process. Expanding at least to this year plus 5 lets lookups of past and
  // near dates share one expansion.
  static const int32_t minimumYear = CCalDateTime::FromTimeFields(ReadSystemClock()).year;
  const int32_t target = std::min(std::max(year, minimumYear) + 5, kCalZoneLastYear);
  if (!component) return;
  // The second test of endYear matters beyond the bound: for the year 2150 the target is 2099, and
  // a table already expanded to 2099 is left alone instead of being rebuilt at each lookup. For
  // 2040 the target is 2045, so the next few years need no new expansion.
  if (changes.empty() || (endYear < year && endYear < target)) {
    const_cast<CCalTimeZone*>(this)->ExpandChanges(target);
  }
}

int32_t CCalTimeZone::GetUtcOffset(const CCalDateTime& time, int32_t* daylight) const {
  if (daylight != nullptr) *daylight = 0;
  if (time.IsNull() || this == CalUTCZone()) return 0;
  const CCalTimeZone& table = Table();
  // Held until the return, because another thread's expansion would clear the vector that is being
  // read here. EnsureCoverage takes the same lock again, which a recursive mutex allows.
  std::lock_guard<std::recursive_mutex> lock(CalZoneLock());
  table.EnsureCoverage(time.year);
  const std::vector<CCalTimeZoneChange>& all = table.changes;
  if (all.empty()) return 0;
  if (all.size() == 1 && all[0].IsNull()) return all[0].utcOffset;
  // The last change whose wall-clock moment (by the smaller of its two offsets) is not
  // after the time: in a skipped hour that is already the new offset.
  const int64_t local = FieldSeconds(time);
  // For +0100 to +0200 at 01:00 UTC the smaller offset puts the change at 02:00 local, so 02:30,
  // which the clocks skip, gets +0200. For +0200 to +0100 at 01:00 UTC it is 02:00 too, the start
  // of the repeated hour, which is settled further down.
  auto wallClock = [](const CCalTimeZoneChange& change) {
    return change.Instant() + std::min(change.utcOffset, change.previousOffset);
  };
  size_t low = 0;
  size_t high = all.size();
  // Entries before low are not after the time and entries from high on are, so low ends as the
  // number of changes that have taken effect.
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (wallClock(all[middle]) <= local) low = middle + 1; else high = middle;
  }
  if (low == 0) return 0;  // before the first change
  size_t used = low - 1;
  const CCalTimeZoneChange& candidate = all[used];
  // In the repeated hour after clocks go back the value's daylight flag decides.
  if (candidate.utcOffset < candidate.previousOffset && used > 0 &&
      local < candidate.Instant() + candidate.previousOffset) {
    const int32_t wanted = (time.flags & CCalDateTime::kDaylight) != 0 ? 1 : 0;
    // Steps back only if the change before carries the wanted flag. For a return from +0200 to
    // +0100, 02:30 marked as daylight time gets +0200 and an unmarked 02:30 gets +0100; between
    // two standard offsets the later one stays.
    if (candidate.daylight != wanted && all[used - 1].daylight == wanted) --used;
  }
  if (daylight != nullptr) *daylight = all[used].daylight;
  return all[used].utcOffset;
}

// An instant has no skipped or repeated hour, so the stored instants are compared directly and the
// value's daylight flag plays no part.
int32_t CCalTimeZone::GetUtcOffsetAtUtc(const CCalDateTime& utcTime, int32_t* daylight) const {
  if (daylight != nullptr) *daylight = 0;
  if (utcTime.IsNull() || this == CalUTCZone()) return 0;
  const CCalTimeZone& table = Table();
  std::lock_guard<std::recursive_mutex> lock(CalZoneLock());
  table.EnsureCoverage(utcTime.year);
  const std::vector<CCalTimeZoneChange>& all = table.changes;
  if (all.empty()) return 0;
  if (all.size() == 1 && all[0].IsNull()) return all[0].utcOffset;
  const int64_t instant = FieldSeconds(utcTime);
  // Finds the first change later than the instant; the one before it is in force. A time equal to
  // a change's instant thus already gets the new offset.
  auto after = std::upper_bound(all.begin(), all.end(), instant,
                                [](int64_t value, const CCalTimeZoneChange& change) {
                                  return value < change.Instant();
                                });
  if (after == all.begin()) return 0;
  --after;
  if (daylight != nullptr) *daylight = after->daylight;
  return after->utcOffset;
}

int32_t CCalTimeZone::GetCurrentUtcOffset() const {
  CCalDateTime now = CCalDateTime::FromTimeFields(ReadSystemClock());
  return GetUtcOffsetAtUtc(now, nullptr);
}

void CCalTimeZone::WriteVTimeZone(CStr& out) const {
  // A zone with a component gives back its own lines, keeping properties that the table doesn't
  // hold. Otherwise blocks are made from the changes: a fixed offset of 19800 gives one STANDARD
  // block with TZOFFSETTO:+0530 and TZOFFSETFROM:+0000.
  if (component) {
    CCalLineSplitter* lines = component->Lines();
    for (int32_t i = 0; lines != nullptr && i < lines->GetPartCount(); ++i) {
      const char* line = lines->GetPartAt(i);
      if (line == nullptr) continue;
      out.Append(line);
      out.Append("\r\n");
    }
    return;
  }
  out.Append("BEGIN:VTIMEZONE\r\nTZID:");
  out.Append(GetName());
  out.Append("\r\nX-LIC-LOCATION:");
  out.Append(GetLocation());
  out.Append("\r\n");
  for (const CCalTimeZoneChange& change : changes) {
    const char* name = change.daylight != 0 ? "DAYLIGHT" : "STANDARD";
    out.AppendFormat("BEGIN:%s\r\nTZOFFSETTO:", name);
    AppendOffset(change.utcOffset, out);
    out.Append("\r\nTZOFFSETFROM:");
    AppendOffset(change.previousOffset, out);
    out.AppendFormat("\r\nEND:%s\r\n", name);
  }
  out.Append("END:VTIMEZONE\r\n");
}

int32_t CalParseUtcOffset(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  // Base 10 is given explicitly, so the leading zero of "0530" doesn't make the number octal. Text
  // without digits gives 0.
  long value = strtol(text, &end, 10);
  if (value > 999999 || value < -999999) return 0;  // no offset has more than six digits
  // Four digits or fewer are hours and minutes; six add seconds ("-004430", whose value
  // alone would look like minutes and seconds).
  const char* digits = text;
  while (*digits == ' ' || *digits == '+' || *digits == '-') ++digits;
  if (end - digits <= 4) value *= 100;
  // Turns the decimal number HHMMSS into seconds: an hour counts 10000 there and should count
  // 3600, hence minus 6400, and a minute counts 100 instead of 60, hence minus 40. "-0530" is
  // -53000 by now, and -53000 + 5 * 6400 + 30 * 40 = -19800; division toward zero makes negative
  // offsets mirror positive ones.
  return static_cast<int32_t>(value - 6400 * (value / 10000) - 40 * ((value % 10000) / 100));
}

// Code tells the UTC zone by this address, not by its name, so another zone object called "UTC"
// takes the ordinary table lookup.
const CCalTimeZone* CalUTCZone() {
  static const CCalTimeZone utc("UTC");
  return &utc;
}

// Recursive because a lookup holds it while EnsureCoverage and ExpandChanges lock it again. As a
// function-local static it is constructed at first use, whichever source file's initialisation
// needs it first.
std::recursive_mutex& CalZoneLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Goes through UTC: off with the source's offset, on with the target's. time.zone is changed only
// for the UTC zone; for another target the caller has to set it.
void CalConvertTime(CCalDateTime& time, const CCalTimeZone* from, const CCalTimeZone* to) {
  if (time.IsDateOnly() || from == to || from == nullptr) return;
  time.Adjust(0, 0, 0, -from->GetUtcOffset(time, nullptr));
  if (to != nullptr) {
    // The target's offset at that instant (the time is UTC now).
    int32_t daylight = 0;
    const int32_t offset = to->GetUtcOffsetAtUtc(time, &daylight);
    // The flag records which half of a repeated hour the result lies in. 00:30 UTC on the night
    // Oslo leaves summer time becomes 02:30 with the flag, and converting back gives 00:30;
    // without it the way back would take +0100 and give 01:30.
    if (daylight != 0) {
      time.flags |= CCalDateTime::kDaylight;
    } else {
      time.flags = static_cast<uint8_t>(time.flags & ~CCalDateTime::kDaylight);
    }
    time.Adjust(0, 0, 0, offset);
  }
  if (to == CalUTCZone()) {
    time.flags |= CCalDateTime::kUtc;
    time.zone = nullptr;
  }
}
