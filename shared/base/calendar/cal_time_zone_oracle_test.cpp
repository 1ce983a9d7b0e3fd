// Time zones against the machine's tzdata: every zone of zone.tab and zone1970.tab, as
// libical writes it (tools/tzics, run afresh here, not the committed file), expands to
// the transitions zdump lists for 1970-2099, answers Python's zoneinfo at noon of every
// day, and places the skipped and repeated hours as the lookup promises. The shipped
// timezones.ics loads and knows the zones clients name.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shared/base/calendar/cal_calendar.h"
#include "shared/base/calendar/cal_time_zone.h"
#include "shared/base/calendar/cal_time_zone_table.h"
#include "shared/base/time/time_conversions.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs both the zone tool and the script below, so this interpreter needs dateutil as well as
// zoneinfo, and zdump must be on the path.
constexpr char kTimeZonePython[] = "/usr/bin/python3";

// For each zone named on the command line after the .ics file: "Z name", then "T seconds
// offset" for every change of UTC offset zdump lists from 1970 to 2099, "E seconds
// offset" for every change that dateutil's rrule expands from the zone's VTIMEZONE in the
// file, then "N day offset" for the noon of each day (days since 1970-01-01) whose
// zoneinfo offset differs from the day before.
constexpr char kTransitionsScript[] = R"(
import sys, subprocess, calendar, datetime, zoneinfo
from dateutil.rrule import rrulestr
names = sys.argv[2:]
text = open(sys.argv[1], encoding='utf-8').read().replace('\r\n', '\n').replace('\n ', '')
definitions = {}
for part in text.split('BEGIN:VTIMEZONE\n')[1:]:
    lines = part.split('\n')
    tzid = [line[5:] for line in lines if line.startswith('TZID:')][0]
    blocks, block = [], None
    for line in lines:
        if line in ('BEGIN:STANDARD', 'BEGIN:DAYLIGHT'):
            block = {'rdates': []}
        elif line.startswith('END:') and block is not None:
            blocks.append(block)
            block = None
        elif block is not None and ':' in line:
            name, value = line.split(':', 1)
            if name == 'RDATE' or name.startswith('RDATE;'):
                block['rdates'] += value.split(',')
            else:
                block[name] = value
    definitions[tzid] = blocks
def parse_offset(text):
    sign = -1 if text[0] == '-' else 1
    digits = text[1:] + '00' * ((6 - len(text[1:])) // 2)
    return sign * (int(digits[0:2]) * 3600 + int(digits[2:4]) * 60 + int(digits[4:6]))
def local(text):
    return datetime.datetime.strptime(text[:15], '%Y%m%dT%H%M%S')
def expanded(blocks):
    onsets = []
    for block in blocks:
        start, before, after = local(block['DTSTART']), parse_offset(block['TZOFFSETFROM']), parse_offset(block['TZOFFSETTO'])
        times = [start] + [local(value) for value in block['rdates']]
        if 'RRULE' in block:
            rule = block['RRULE']
            parts = []
            for item in rule.split(';'):
                if item.startswith('UNTIL=') and item.endswith('Z'):
                    until = local(item[6:]) + datetime.timedelta(seconds=before)
                    item = 'UNTIL=' + until.strftime('%Y%m%dT%H%M%S')
                if item:
                    parts.append(item)
            for when in rrulestr(';'.join(parts), dtstart=start):
                if when.year > 2099:
                    break
                times.append(when)
        for when in times:
            if when.year <= 2099:
                onsets.append((calendar.timegm(when.timetuple()) - before, after))
    onsets.sort()
    changes, last = [], None
    for seconds, after in onsets:
        if last is not None and after != last and 0 <= seconds < 4102444800:
            changes.append((seconds, after))
        last = after
    return changes
dump = subprocess.run(['zdump', '-v', '-c', '1970,2100'] + names, capture_output=True,
                      text=True, check=True).stdout
changes = {name: [] for name in names}
last = {}
for line in dump.splitlines():
    parts = line.split()
    if len(parts) < 14 or parts[6] != 'UT':
        continue
    name = parts[0]
    when = datetime.datetime.strptime(' '.join(parts[2:6]), '%b %d %H:%M:%S %Y')
    offset = int(parts[-1].split('=')[1])
    seconds = calendar.timegm(when.timetuple())
    if name in last and last[name] != offset and when.second == 0:
        changes[name].append((seconds, offset))
    last[name] = offset
start = datetime.date(1970, 1, 1)
days = (datetime.date(2100, 1, 1) - start).days
def noon(zone, day):
    date = start + datetime.timedelta(days=day)
    # fold=1: a noon that does not exist or comes twice reads with the later offset, as
    # the lookup places skipped and (without the daylight flag) repeated hours.
    local = datetime.datetime(date.year, date.month, date.day, 12, tzinfo=zone, fold=1)
    return int(local.utcoffset().total_seconds())
for name in names:
    print('Z', name)
    for seconds, after in changes[name]:
        print('T', seconds, after)
    for seconds, after in expanded(definitions[name]):
        print('E', seconds, after)
    zone = zoneinfo.ZoneInfo(name)
    previous = noon(zone, 0)
    print('N', 0, previous)
    # Weekly samples, and the exact day found by halving wherever two differ.
    day = 0
    while day < days - 1:
        step = min(7, days - 1 - day)
        if noon(zone, day + step) == previous:
            day += step
            continue
        low, high = day, day + step
        while high - low > 1:
            middle = (low + high) // 2
            if noon(zone, middle) == previous:
                low = middle
            else:
                high = middle
        previous = noon(zone, high)
        print('N', high, previous)
        day = high
)";

// What the script printed for one zone: its T lines, its E lines and its N lines, in printed
// order. The first two pair an instant with the offset after it; the third pairs a day number with
// the offset from that noon on.
struct ZoneFacts {
  std::vector<std::pair<int64_t, int32_t>> transitions;
  std::vector<std::pair<int64_t, int32_t>> expanded;
  std::vector<std::pair<int32_t, int32_t>> noonChanges;
};

using Changes = std::vector<std::pair<int64_t, int32_t>>;

// Reports the first place where two lists of (instant, offset after) part.
void ExpectSameChanges(const Changes& ours, const Changes& theirs, const char* peer) {
  // Counts the leading entries that agree. One missing change shifts the rest of the list, so only
  // the first parting is reported, not a failure for each later entry.
  size_t same = 0;
  while (same < ours.size() && same < theirs.size() && ours[same] == theirs[same]) ++same;
  if (same == ours.size() && same == theirs.size()) return;
  auto around = [&](const Changes& list) {
    std::string text;
    // Shows the last entry in common and up to two from the parting on, enough to tell a missing
    // change from a wrong offset.
    for (size_t i = same > 0 ? same - 1 : 0; i < list.size() && i < same + 2; ++i) {
      text += " " + std::to_string(list[i].first) + "/" + std::to_string(list[i].second);
    }
    return text;
  };
  ADD_FAILURE() << "changes part at " << same << " of " << ours.size() << "/" << theirs.size()
                << ": ours" << around(ours) << ", " << peer << around(theirs);
}

// Splits the seconds into date and time fields as they stand, so a caller who wants a wall clock
// adds the offset first. Clearing the flags leaves neither the UTC nor the daylight mark, which
// GetUtcOffset would otherwise heed in a repeated hour.
CCalDateTime FromSeconds(int64_t seconds) {
  CCalDateTime value = CCalDateTime::FromTimeFields(seconds);
  value.flags = 0;
  return value;
}

// Loads freshly written zones, collects the oracle's facts per zone, then checks each zone three
// ways: the list of offset changes, the offset at noon of each day, and the middle of each skipped
// or repeated stretch. The last two are left out where the zone's definition disagrees with zdump.
TEST(CalTimeZoneOracle, LibicalZonesAgreeWithZdumpAndZoneinfo) {
  ScopedTestFolder folder;
  const std::string file = folder.Join("zones.ics");
  const ProgramRun made = RunProgram({kTimeZonePython, QZV_TZICS_TOOL, file});
  ASSERT_EQ(made.exitCode, 0) << made.errors << " (run scripts/install-deps.sh)";
  const ProgramRun listed = RunProgram({kTimeZonePython, QZV_TZICS_TOOL, "--names"});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  std::vector<std::string> arguments = {kTimeZonePython, "-c", kTransitionsScript, file};
  std::istringstream names(listed.output);
  for (std::string name; std::getline(names, name);) arguments.push_back(name);
  // The first four arguments are the interpreter, "-c", the script and the .ics file; the rest are
  // zone names.
  const size_t zoneCount = arguments.size() - 4;
  // Guards against a name listing that came out empty or cut short, with which the loops below
  // would pass without comparing much.
  ASSERT_GT(zoneCount, 400u);
  const ProgramRun oracle = RunProgram(arguments);
  ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;

  std::map<std::string, ZoneFacts> facts;
  std::istringstream lines(oracle.output);
  ZoneFacts* current = nullptr;
  // Reads word by word, so line ends don't matter. The script prints a zone's Z line before its
  // other lines, which is what makes current non-null by the time it is used.
  for (std::string kind; lines >> kind;) {
    if (kind == "Z") {
      std::string name;
      lines >> name;
      // The pointer stays good while further zones are added, because inserting into a std::map
      // doesn't move its elements.
      current = &facts[name];
    } else if (kind == "T" || kind == "E") {
      int64_t seconds = 0;
      int32_t offset = 0;
      lines >> seconds >> offset;
      (kind == "T" ? current->transitions : current->expanded).emplace_back(seconds, offset);
    } else {
      int32_t day = 0;
      int32_t offset = 0;
      lines >> day >> offset;
      current->noonChanges.emplace_back(day, offset);
    }
  }
  // A zone the script skipped, or a name listed twice, would make the numbers differ.
  ASSERT_EQ(facts.size(), zoneCount);

  CCalTimeZoneTable zones;
  ASSERT_EQ(zones.LoadFile(file.c_str()), 0);
  const int64_t begin = 0;
  // The end is exclusive and equals 4102444800, the limit the script applies to its own expansion,
  // so both sides cover the same window.
  const int64_t end = DaysFromCivil(2100, 1, 1) * 86400;
  int32_t transitions = 0;
  std::vector<std::string> libicalDiffers;
  for (const auto& [name, zone] : facts) {
    SCOPED_TRACE(name);
    CCalTimeZone* ours = zones.Find(name.c_str());
    ASSERT_NE(ours, nullptr);
    // GetChangeCount and GetChange read the table as it is and expand nothing, so the full table
    // has to be built first.
    ours->EnsureCoverage(kCalZoneLastYear);
    // Changes of offset in the years compared, as (instant, offset after).
    std::vector<std::pair<int64_t, int32_t>> changes;
    int32_t previous = 0;
    bool first = true;
    // The table also holds changes that leave the offset alone, such as a new rule for the same
    // time; the peers' lists leave them out, so they are dropped here. previous follows changes
    // before 1970 too, so the first one inside the window is compared with the offset really in
    // force.
    for (int32_t i = 0; i < ours->GetChangeCount(); ++i) {
      const CCalTimeZoneChange& change = ours->GetChange(i);
      const int64_t instant = change.Instant();
      if (!first && change.utcOffset != previous && instant >= begin && instant < end)
        changes.emplace_back(instant, change.utcOffset);
      previous = change.utcOffset;
      first = false;
    }
    // Where libical's VTIMEZONE itself departs from tzdata (its rules for some zones'
    // older years, read from the zone files' own transitions, do not hold them), our
    // expansion must equal dateutil's expansion of the same text instead, and the noon
    // check against zoneinfo is left out.
    const bool libicalExact = zone.expanded == zone.transitions;
    // A departure is noted, not failed: the expansion is then measured against dateutil's reading
    // of the same text, and the total is bounded at the end.
    if (!libicalExact) libicalDiffers.push_back(name);
    ExpectSameChanges(changes, libicalExact ? zone.transitions : zone.expanded,
                      libicalExact ? "zdump" : "dateutil");
    transitions += static_cast<int32_t>(zone.transitions.size());

    // Noon of every day.
    size_t next = 0;
    int32_t expected = 0;
    const int32_t days = static_cast<int32_t>(DaysFromCivil(2100, 1, 1));
    int32_t wrong = 0;
    // Covers 47482 days per zone and stops after three wrong ones, since one misplaced change can
    // spoil months of noons and flood the output.
    for (int32_t day = 0; libicalExact && day < days && wrong < 3; ++day) {
      // The script lists a day only where the offset differs from the day before, so the last
      // value holds until the next listed day. Its entry for day 0 sets the first value.
      while (next < zone.noonChanges.size() && zone.noonChanges[next].first <= day) {
        expected = zone.noonChanges[next++].second;
      }
      // The 43200 seconds are noon on the zone's own wall clock, not noon UTC; the script likewise
      // asks for local noon.
      const CCalDateTime noon = FromSeconds(static_cast<int64_t>(day) * 86400 + 43200);
      const int32_t offset = ours->GetUtcOffset(noon, nullptr);
      if (offset != expected) {
        ++wrong;
        ADD_FAILURE() << "noon of day " << day << ": " << offset << " instead of " << expected;
      }
    }

    // The skipped hour takes the later offset; the repeated hour the standard one, or
    // the daylight one for a value that says it is daylight time.
    for (int32_t i = 1; libicalExact && i < ours->GetChangeCount(); ++i) {
      const CCalTimeZoneChange& change = ours->GetChange(i);
      const int64_t instant = change.Instant();
      // Positive when clocks go forward and leave a gap, negative when they go back and repeat a
      // stretch.
      const int32_t jump = change.utcOffset - change.previousOffset;
      if (jump == 0 || instant < begin || instant >= end) continue;
      if (jump > 0) {
        // Instant plus the old offset is the wall clock at which the gap opens, and half the jump
        // lands in its middle. From +0100 to +0200 at 01:00 UTC that is 02:00 plus 30 minutes,
        // 02:30, a time no clock showed.
        const CCalDateTime gap = FromSeconds(instant + change.previousOffset + jump / 2);
        EXPECT_EQ(ours->GetUtcOffset(gap, nullptr), change.utcOffset) << "gap at " << instant;
        continue;
      }
      // Instant plus the new offset is where the repeated stretch begins. As jump is negative,
      // taking away its half moves forward: from +0200 to +0100 at 01:00 UTC, 02:00 plus 30
      // minutes is 02:30, which occurs twice.
      CCalDateTime repeated = FromSeconds(instant + change.utcOffset - jump / 2);
      // An unmarked time prefers the standard offset, so the later one can be expected here only
      // if the change leads to standard time.
      if (change.daylight == 0) {
        EXPECT_EQ(ours->GetUtcOffset(repeated, nullptr), change.utcOffset) << instant;
      }
      // Marked as daylight time, the same wall clock means its first passing, before the change.
      // That needs a daylight period to go back to; between two standard offsets the flag has
      // nothing to select.
      if (ours->GetChange(i - 1).daylight != 0 && change.daylight == 0) {
        repeated.flags |= CCalDateTime::kDaylight;
        EXPECT_EQ(ours->GetUtcOffset(repeated, nullptr), change.previousOffset) << instant;
      }
    }
  }
  // A floor on the work done: were the T lines missing, short lists could agree and prove little.
  EXPECT_GT(transitions, 10000);
  std::string differing;
  for (const std::string& name : libicalDiffers) differing += " " + name;
  std::printf("libical's VTIMEZONE departs from tzdata in %zu of %zu zones:%s\n",
              libicalDiffers.size(), zoneCount, differing.c_str());
  // Fewer than a fifth of the zones may depart from tzdata; with 400 zones that is 79 at most.
  // Beyond that too many would miss the noon and gap checks.
  EXPECT_LT(libicalDiffers.size() * 5, zoneCount);
}

// The shipped file, read by the database from the build folder's data/.
TEST(CalTimeZoneOracle, ShippedZonesAnswerKnownOffsets) {
  const CCalTimeZone* oslo = CalFindDatabaseZone("Europe/Oslo");
  ASSERT_NE(oslo, nullptr) << "the build folder holds no data/timezones.ics";
  // The rows mix hemispheres, offsets that are not whole hours, and zones whose rules changed:
  // Sydney has summer time in January, São Paulo gives -7200 in January 2015 and -10800 in 2020,
  // and Moscow moves from 14400 to 10800. London in 2070 makes the table expand to 2075, far past
  // the default range.
  const struct {
    const char* zone;
    const char* time;
    int32_t offset;
  } cases[] = {
      {"Europe/Oslo", "20240701T120000", 7200},
      {"Europe/Oslo", "20240115T120000", 3600},
      {"Europe/Stockholm", "19850701T120000", 7200},
      {"America/New_York", "20000701T120000", -14400},
      {"America/New_York", "20000115T120000", -18000},
      {"Asia/Kolkata", "19990101T120000", 19800},
      {"Asia/Kathmandu", "20000101T120000", 20700},
      {"Australia/Sydney", "20100115T120000", 39600},
      {"America/Sao_Paulo", "20150115T120000", -7200},
      {"America/Sao_Paulo", "20200115T120000", -10800},
      {"Europe/Moscow", "20120701T120000", 14400},
      {"Europe/Moscow", "20200701T120000", 10800},
      {"Europe/London", "20700701T120000", 3600},
  };
  for (const auto& c : cases) {
    const CCalTimeZone* zone = CalFindDatabaseZone(c.zone);
    ASSERT_NE(zone, nullptr) << c.zone;
    CCalDateTime time;
    // The texts have no trailing Z, so they are wall-clock times and the zone comes from the row
    // alone.
    ASSERT_EQ(time.Parse(c.time), 0);
    EXPECT_EQ(zone->GetUtcOffset(time, nullptr), c.offset) << c.zone << " " << c.time;
  }
  CCalDateTime summer;
  ASSERT_EQ(summer.Parse("20240701T120000Z"), 0);
  CStr text;
  // 12:00 UTC plus 7200 seconds is 14:00 in July; the January case below adds 3600 and gives
  // 13:00. The TZID in the text shows that the result carries its zone.
  ConvertToZone(summer, oslo).Format(text);
  EXPECT_STREQ(text.GetTextOrEmpty(), "TZID=Europe/Oslo:20240701T140000");
  CCalDateTime winter;
  ASSERT_EQ(winter.Parse("20240115T120000Z"), 0);
  text.Empty();
  ConvertToZone(winter, oslo).Format(text);
  EXPECT_STREQ(text.GetTextOrEmpty(), "TZID=Europe/Oslo:20240115T130000");
  // A TZID that only the database knows, in an uploaded calendar.
  CCalendar calendar;
  // The calendar has no VTIMEZONE of its own, so Europe/Oslo can be resolved only through the zone
  // database.
  CStr source(
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART;TZID=Europe/Oslo:20240701T140000\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n");
  ASSERT_EQ(calendar.Parse(source), 0);
  CCalItemText& event = *calendar.GetItem(0);
  event.Prepare();
  // Compares addresses: the event has to point at the database's own zone object, not at a copy
  // with the same name.
  EXPECT_EQ(event.start.zone, oslo);
  // 14:00 in Oslo at +0200 is 12:00 UTC, so the offset was really applied and not just the zone's
  // name attached.
  EXPECT_EQ(event.start.ToTime(true), DaysFromCivil(2024, 7, 1) * 86400 + 12 * 3600);
}

}  // namespace
