// Calendar items against Python's calendar libraries: the text that WriteText gives after
// a round of edits is read by python3-icalendar as the values, parameters and alarms the
// edits meant; every iCalendar file of icalendar's and evolution-data-server's tests,
// parsed, turned into the editable form and written again, reads there as the original
// does; the occurrences InitIterator gives, with the item's EXDATEs and RDATEs, are
// those python3-recurring-ical-events finds over two years, for those files and for rules
// of our own (zones, week starts, week numbers). Runs from build/ (the zone database
// reads data/timezones.ics).
#include "mailserver/webapps/calendar/cal_item.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shared/base/calendar/cal_time_zone.h"
#include "shared/base/calendar/cal_value_text.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/testing/unpacked_test_files.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// One line per property of the VEVENT ("NAME;PARAM=value...=ical value"), sorted, and
// one per alarm ("ALARM action trigger").
constexpr char kScript[] = R"(
import sys
from icalendar import Calendar
calendar = Calendar.from_ical(open(sys.argv[1], 'rb').read())
for event in calendar.walk('VEVENT'):
    lines = []
    for name, value in event.property_items(recursive=False):
        if name in ('BEGIN', 'END'):
            continue
        params = ''.join(';%s=%s' % (k, v) for k, v in sorted(value.params.items()))
        lines.append('%s%s=%s' % (name, params, value.to_ical().decode()))
    for line in sorted(lines):
        print(line)
    for alarm in event.walk('VALARM'):
        print('ALARM', alarm['ACTION'], alarm['TRIGGER'].to_ical().decode())
)";

TEST(CalItemOracle, EditsReadBackThroughIcalendar) {
  CCalItem item;
  CStr source(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u1\r\nSUMMARY:Weekly\r\n"
      "DTSTART;TZID=Europe/Oslo:20240104T090000\r\nRRULE:FREQ=WEEKLY\r\n"
      "EXDATE;TZID=Europe/Oslo:20240704T090000\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:a\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
      "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n");
  ASSERT_EQ(item.Parse(source), 0);
  const CCalTimeZone* oslo = CalFindDatabaseZone("Europe/Oslo");
  ASSERT_NE(oslo, nullptr) << "run from build/, where data/timezones.ics is";
  CCalDateTime start;
  ASSERT_EQ(start.Parse("20240104T100000"), 0);
  start.zone = oslo;
  ASSERT_TRUE(item.SetStart(start));
  CCalDateTime end = start;
  end.hour = 11;
  ASSERT_TRUE(item.SetEnd(end));
  ASSERT_TRUE(item.SetRecurrenceCount(30));
  ASSERT_TRUE(item.ExcludeOccurrence(1, true, false));
  CCalAttendee attendee;
  attendee.address.Parse("\"Doe; Ann\" <ann@example.org>", nullptr);
  attendee.role.AssignCString("REQ-PARTICIPANT");
  attendee.status.AssignCString("NEEDS-ACTION");
  ASSERT_EQ(item.AddAttendee(attendee), 0);
  attendee.status.AssignCString("ACCEPTED");
  ASSERT_EQ(item.SetAttendeeStatus(attendee), 0);
  ASSERT_TRUE(item.SetStatus("CONFIRMED"));
  ASSERT_TRUE(item.SetAlarmTrigger("-PT30M"));
  ASSERT_TRUE(item.SetRelatedTo("PARENT", "p1"));
  ASSERT_TRUE(item.SetContact("Bo", "bo@example.org"));
  CEmailAddress organizer("\"Cy\" <cy@example.org>", nullptr);
  ASSERT_TRUE(item.SetOrganizer(organizer));
  CColour colour;
  colour.SetFromText("#102030");
  ASSERT_TRUE(item.SetColour(colour));
  ASSERT_TRUE(item.SetPosition(10, 20));

  CStr written;
  item.WriteText(written);
  ScopedTestFolder folder;
  WriteTestFile(folder.Join("edited.ics"), std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                                                       "PRODID:-//test//test\r\n") +
                                               written.GetTextOrEmpty() +
                                               "\r\nEND:VCALENDAR\r\n");
  const ProgramRun oracle =
      RunProgram({"/usr/bin/python3", "-c", kScript, folder.Join("edited.ics")});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
  // SEQUENCE rose for DTSTART, DTEND, RRULE, EXDATE and STATUS, from 0; the moved
  // exception is 10:00 summer time in UTC; the quoted name keeps its ";".
  EXPECT_EQ(oracle.output,
            "ATTENDEE;CN=Doe; Ann;PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT=mailto:ann@example.org\n"
            "CONTACT=\"Bo\" <bo@example.org>\n"
            "DTEND;TZID=Europe/Oslo=20240104T110000\n"
            "DTSTART;TZID=Europe/Oslo=20240104T100000\n"
            "EXDATE=20240111T090000Z\n"
            "EXDATE=20240704T080000Z\n"
            "ORGANIZER;CN=Cy=cy@example.org\n"
            "RELATED-TO;RELTYPE=PARENT=<p1>\n"
            "RRULE=FREQ=WEEKLY;COUNT=30;INTERVAL=1\n"
            "SEQUENCE=4\n"
            "STATUS=CONFIRMED\n"
            "SUMMARY=Weekly\n"
            "UID=u1\n"
            "X-QZV-COLOR=#102030\n"
            "X-QZV-POS=10\\,20\n"
            "ALARM DISPLAY -PT30M\n"
            "ALARM AUDIO -PT1H\n")
      << written.GetTextOrEmpty();
}

// The calendar files of the two projects' tests, and what their readers make of them.
constexpr char kIcalendarTests[] = "/usr/lib/python3/dist-packages/icalendar/tests/";

std::vector<std::string> RealCalendarFiles() {
  std::vector<std::string> files = ListTestFiles(std::string(kEvolutionTestFiles) + "components", ".ics");
  const std::vector<std::string> icalendar = ListTestFiles(kIcalendarTests, ".ics");
  files.insert(files.end(), icalendar.begin(), icalendar.end());
  return files;
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Per file "F name", then per component but the zones' "C name" and its properties, one
// line each ("NAME;PARAM=value...:ical value"), sorted; "REFUSED" for a file icalendar
// cannot read.
constexpr char kDumpScript[] = R"(
import sys
from icalendar.cal import Component
ZONES = ('VCALENDAR', 'VTIMEZONE', 'STANDARD', 'DAYLIGHT')
for path in sys.argv[1:]:
    print('F', path.rsplit('/', 1)[-1])
    try:
        top = Component.from_ical(open(path, 'rb').read().decode('utf-8', 'replace'))
    except ValueError:
        print('REFUSED')
        continue
    for component in top.walk():
        if component.name in ZONES:
            continue
        print('C', component.name)
        lines = []
        for name, value in component.property_items(recursive=False):
            if name in ('BEGIN', 'END'):
                continue
            if value is None:
                lines.append('%s unreadable' % name)
                continue
            params = ''.join(';%s=%s' % (k, v) for k, v in sorted(value.params.items()))
            ical = value.to_ical()
            if isinstance(ical, bytes):
                ical = ical.decode('utf-8', 'replace')
            lines.append(('%s%s:%s' % (name, params, ical)).replace('\r', '\\r').replace('\n', '\\n'))
        for line in sorted(lines):
            print(line)
)";

// The blocks of a dump, by file name.
std::map<std::string, std::string> DumpBlocks(const std::string& dump, const std::string& suffix) {
  std::map<std::string, std::string> blocks;
  std::istringstream lines(dump);
  std::string current;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("F ", 0) == 0) {
      current = line.substr(2);
      if (!suffix.empty() && current.size() > suffix.size()) current.resize(current.size() - suffix.size());
      blocks[current];
      continue;
    }
    blocks[current] += line + "\n";
  }
  return blocks;
}

TEST(CalItemOracle, RealCalendarsRoundTripThroughWriteText) {
  const std::vector<std::string> files = RealCalendarFiles();
  ASSERT_EQ(files.size(), 40u) << "run scripts/install-deps.sh";
  ScopedTestFolder folder;
  std::vector<std::string> written;
  std::vector<std::string> ourRefusals;
  for (const std::string& path : files) {
    std::unique_ptr<CStr> source = ReadFileToStr(path.c_str(), nullptr, nullptr, "rb");
    ASSERT_NE(source, nullptr) << path;
    CCalItem item;
    if (item.Parse(*source) != 0) {
      ourRefusals.push_back(FileName(path));
      continue;
    }
    // Every component in its editable form, alarms included.
    for (int32_t index = 0; index < item.GetComponentCount(); index++) {
      ASSERT_NE(item.GetPropertyList(index, false), nullptr);
      ASSERT_NE(item.GetPropertyList(index, true), nullptr);
    }
    CStr text;
    item.WriteText(text);
    const std::string out = folder.Join(FileName(path) + ".out");
    ASSERT_TRUE(WriteTestFile(out, std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//test\r\n") +
                                       text.GetTextOrEmpty() + "\r\nEND:VCALENDAR\r\n"));
    written.push_back(out);
  }
  // A calendar of no component (only a property) is no item.
  EXPECT_EQ(ourRefusals, std::vector<std::string>{"time.ics"});
  std::vector<std::string> arguments = {"/usr/bin/python3", "-c", kDumpScript};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const ProgramRun originals = RunProgram(arguments);
  ASSERT_EQ(originals.exitCode, 0) << originals.errors;
  arguments.resize(3);
  arguments.insert(arguments.end(), written.begin(), written.end());
  const ProgramRun rewritten = RunProgram(arguments);
  ASSERT_EQ(rewritten.exitCode, 0) << rewritten.errors;
  const std::map<std::string, std::string> expected = DumpBlocks(originals.output, "");
  const std::map<std::string, std::string> actual = DumpBlocks(rewritten.output, ".out");
  std::vector<std::string> refused;
  int32_t lines = 0;
  for (const auto& [name, block] : expected) {
    if (block == "REFUSED\n") {
      refused.push_back(name);
      continue;
    }
    if (std::find(ourRefusals.begin(), ourRefusals.end(), name) != ourRefusals.end()) {
      EXPECT_EQ(block, "") << name;  // no component there either
      continue;
    }
    ASSERT_EQ(actual.count(name), 1u) << name;
    EXPECT_EQ(actual.at(name), block) << name;
    lines += static_cast<int32_t>(std::count(block.begin(), block.end(), '\n'));
  }
  // icalendar refuses these originals (a parameter without "=", UNTIL in local time under
  // a zoned start, two calendars in one file).
  EXPECT_EQ(refused, (std::vector<std::string>{"america_new_york.ics", "multiple.ics", "task-3.ics"}));
  EXPECT_GT(lines, 400);
}

// The definition of a zone in the committed zone file (data/timezones.ics), as a block.
std::string ZoneBlock(const char* tzid) {
  const std::string all = ReadTestFile("data/timezones.ics");
  const size_t at = all.find(std::string("TZID:") + tzid + "\r\n");
  if (at == std::string::npos) return "";
  const size_t begin = all.rfind("BEGIN:VTIMEZONE", at);
  const size_t end = all.find("END:VTIMEZONE", at);
  return all.substr(begin, end + 15 - begin) + "\r\n";
}

// Per file "F name" and the sorted starts of the first event's occurrences from its
// DTSTART up to two years later (dates as dates, zoned times in UTC with "Z", floating
// times as they are); "REFUSED" for a file either library cannot read.
constexpr char kOccurrenceScript[] = R"(
import sys, datetime
from icalendar import Calendar
from icalendar.cal import Component
import recurring_ical_events
def key(value, floating):
    if not isinstance(value, datetime.datetime):
        return value.strftime('%Y%m%d')
    # The library gives a floating start a zone when the calendar has zoned values (UTC
    # exceptions): its wall clock is the occurrence.
    if value.tzinfo is None or floating:
        return value.strftime('%Y%m%dT%H%M%S')
    return value.astimezone(datetime.timezone.utc).strftime('%Y%m%dT%H%M%SZ')
def later(value):
    try:
        return value.replace(year=value.year + 2)
    except ValueError:
        return value.replace(year=value.year + 2, day=28)
for path in sys.argv[1:]:
    print('F', path.rsplit('/', 1)[-1])
    try:
        top = Component.from_ical(open(path, 'rb').read().decode('utf-8', 'replace'))
        components = top.subcomponents if top.name == 'VCALENDAR' else [top]
        events = [c for c in components if c.name == 'VEVENT']
        if not events or 'DTSTART' not in events[0]:
            print('NONE')
            continue
        # The first event alone, with the zones: an item is one object.
        calendar = Calendar()
        for component in components:
            if component.name == 'VTIMEZONE':
                calendar.add_component(component)
        calendar.add_component(events[0])
        start = events[0]['DTSTART'].dt
        found = recurring_ical_events.of(calendar).between(start, later(start))
        floating = isinstance(start, datetime.datetime) and start.tzinfo is None
        for occurrence in sorted({key(event['DTSTART'].dt, floating) for event in found}):
            print(occurrence)
    except Exception as error:
        print('REFUSED')
)";

// An occurrence as kOccurrenceScript writes it.
std::string OccurrenceKey(const CCalDateTime& value) {
  CStr text;
  if (value.IsDateOnly() || (value.zone == nullptr && !value.IsUtc())) {
    value.AppendValue(text);
  } else {
    FromTime(value.ToTime(true), false, nullptr).AppendValue(text);
  }
  return text.GetTextOrEmpty();
}

// The dates of the first event's EXDATE or RDATE properties (a period by its start), each
// read in its own TZID.
std::vector<CCalDateTime> ListedDates(CCalItem& item, const char* name) {
  std::vector<CCalDateTime> dates;
  CCalPropertyList* list = item.GetPropertyList(0, false);
  for (int32_t index = 0; index < list->GetCount(); index++) {
    if (strcasecmp(list->GetName(index), name) != 0 || list->GetValue(index) == nullptr) continue;
    const char* parameters = list->GetParameters(index);
    const char* tzid = parameters != nullptr ? std::strstr(parameters, "TZID=") : nullptr;
    std::istringstream values(list->GetValue(index));
    for (std::string value; std::getline(values, value, ',');) {
      CCalDateTime date;
      CalReadDateValue(item.GetZoneTable(), tzid != nullptr ? tzid : "", value.substr(0, value.find('/')).c_str(),
                       date);
      if (date.IsSet()) dates.push_back(date);
    }
  }
  return dates;
}

// Our occurrences of the item's first event in the lines of kOccurrenceScript.
std::string OurOccurrences(CCalItem& item) {
  if (item.GetKind() != kCalEventKind || !item.GetStart(0).IsSet()) return "NONE\n";
  const CCalDateTime start = item.GetStart(0);
  CCalDateTime stop = start;
  stop.year = static_cast<int16_t>(stop.year + 2);
  if (stop.month == 2 && stop.day == 29) stop.day = 28;
  const TimeValue from = start.ToTime(true);
  const TimeValue until = stop.ToTime(true);
  std::vector<CCalDateTime> occurrences;
  CCalRecurIterator iterator;
  if (item.InitIterator(iterator, 0)) {
    for (int32_t count = 0; count < 10000; count++) {
      const CCalDateTime next = iterator.Next();
      if (next.IsNull() || next.ToTime(true) >= until) break;
      occurrences.push_back(next);
    }
  } else {
    occurrences.push_back(start);
  }
  for (const CCalDateTime& added : ListedDates(item, "RDATE")) occurrences.push_back(added);
  const std::vector<CCalDateTime> excluded = ListedDates(item, "EXDATE");
  std::set<std::string> keys;
  for (const CCalDateTime& occurrence : occurrences) {
    const TimeValue at = occurrence.ToTime(true);
    if (at < from || at >= until) continue;
    if (std::any_of(excluded.begin(), excluded.end(), [&](const CCalDateTime& date) { return date.ToTime(true) == at; }))
      continue;
    keys.insert(OccurrenceKey(occurrence));
  }
  std::string out;
  for (const std::string& key : keys) out += key + "\n";
  return out;
}

TEST(CalItemOracle, OccurrencesAreThoseRecurringIcalEventsFinds) {
  ASSERT_NE(CalFindDatabaseZone("Europe/Oslo"), nullptr) << "run from build/, where data/timezones.ics is";
  std::vector<std::string> files = RealCalendarFiles();
  ASSERT_EQ(files.size(), 40u) << "run scripts/install-deps.sh";
  // Rules of our own: local times across daylight-saving changes in two zones, with
  // exceptions and extra dates in local time and in UTC; Oslo's zone comes only from the
  // committed zone file, New York's from the same file.
  const std::string oslo = ZoneBlock("Europe/Oslo");
  const std::string newYork = ZoneBlock("America/New_York");
  ASSERT_FALSE(oslo.empty());
  ASSERT_FALSE(newYork.empty());
  const std::pair<const char*, std::string> ours[] = {
      {"oslo-weekly.ics", oslo + "BEGIN:VEVENT\r\nUID:o1\r\nDTSTART;TZID=Europe/Oslo:20240104T090000\r\n"
                                 "RRULE:FREQ=WEEKLY;BYDAY=TH\r\nEXDATE;TZID=Europe/Oslo:20240704T090000,20240711T090000\r\n"
                                 "EXDATE:20241226T080000Z\r\nRDATE;TZID=Europe/Oslo:20240706T120000\r\nEND:VEVENT\r\n"},
      {"newyork-daily.ics", newYork + "BEGIN:VEVENT\r\nUID:n1\r\nDTSTART;TZID=America/New_York:20240301T233000\r\n"
                                      "RRULE:FREQ=DAILY;COUNT=40\r\nEXDATE;TZID=America/New_York:20240310T233000\r\n"
                                      "END:VEVENT\r\n"},
      {"newyork-monthly.ics", newYork + "BEGIN:VEVENT\r\nUID:n2\r\nDTSTART;TZID=America/New_York:20240126T180000\r\n"
                                        "RRULE:FREQ=MONTHLY;BYDAY=-1FR;UNTIL=20250601T000000Z\r\nEND:VEVENT\r\n"},
      {"floating-yearly.ics", "BEGIN:VEVENT\r\nUID:f1\r\nDTSTART:20240215T070000\r\n"
                              "RRULE:FREQ=YEARLY;BYMONTH=2,8;BYMONTHDAY=1,15\r\nEND:VEVENT\r\n"},
      {"dates-interval.ics", "BEGIN:VEVENT\r\nUID:d1\r\nDTSTART;VALUE=DATE:20240105\r\n"
                             "RRULE:FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,FR\r\nEXDATE;VALUE=DATE:20240129\r\n"
                             "RDATE;VALUE=DATE:20240301,20240302\r\nEND:VEVENT\r\n"},
  };
  // Week starts and week numbers, each start one of its rule's occurrences: weekly
  // intervals whose days straddle the start of the week under WKST MO (also as the
  // default) and SU, and BYWEEKNO counted from either end, whose first and last weeks
  // reach into the years beside them, in years of 52 and 53 weeks.
  const struct {
    const char* name;
    const char* start;
    const char* rule;
  } weekRules[] = {
      {"wkst-mo.ics", "19970805T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,SU;WKST=MO"},
      {"wkst-default.ics", "19970805T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,SU"},
      {"wkst-su.ics", "19970805T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,SU;WKST=SU"},
      {"weekend-mo.ics", "20240106T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SA,SU"},
      {"weekend-su.ics", "20240106T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SA,SU;WKST=SU"},
      {"weekno-first-mo.ics", "19971229T090000", "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO"},
      {"weekno-first-su.ics", "19980105T090000", "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO;WKST=SU"},
      {"weekno-last-mo.ics", "19971226T090000", "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=FR"},
      {"weekno-last-su.ics", "19980102T090000", "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=FR;WKST=SU"},
      {"weekno-20-mo.ics", "19970512T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO"},
      {"weekno-20-su.ics", "19970512T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO;WKST=SU"},
      {"weekno-53-mo.ics", "20201231T090000", "FREQ=YEARLY;BYWEEKNO=53;BYDAY=TH"},
      {"weekno-53-su.ics", "20150101T090000", "FREQ=YEARLY;BYWEEKNO=53;BYDAY=TH;WKST=SU"},
  };
  std::vector<std::pair<std::string, std::string>> events(std::begin(ours), std::end(ours));
  for (const auto& rule : weekRules) {
    events.emplace_back(rule.name, std::string("BEGIN:VEVENT\r\nUID:") + rule.name + "\r\nDTSTART:" + rule.start +
                                       "\r\nRRULE:" + rule.rule + "\r\nEND:VEVENT\r\n");
  }
  ScopedTestFolder folder;
  for (const auto& [name, body] : events) {
    const std::string path = folder.Join(name);
    ASSERT_TRUE(WriteTestFile(path, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//test\r\n" + body +
                                        "END:VCALENDAR\r\n"));
    files.push_back(path);
  }
  std::vector<std::string> arguments = {"/usr/bin/python3", "-c", kOccurrenceScript};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const ProgramRun oracle = RunProgram(arguments);
  ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
  const std::map<std::string, std::string> theirs = DumpBlocks(oracle.output, "");
  std::vector<std::string> refused;
  int32_t recurring = 0;
  for (const std::string& path : files) {
    const std::string name = FileName(path);
    ASSERT_EQ(theirs.count(name), 1u) << name;
    if (theirs.at(name) == "REFUSED\n") {
      refused.push_back(name);
      continue;
    }
    std::unique_ptr<CStr> source = ReadFileToStr(path.c_str(), nullptr, nullptr, "rb");
    CCalItem item;
    EXPECT_EQ(item.Parse(*source) == 0 ? OurOccurrences(item) : "NONE\n", theirs.at(name)) << name;
    if (std::count(theirs.at(name).begin(), theirs.at(name).end(), '\n') > 1) recurring++;
  }
  // The peer cannot read these (see the round trip above), nor an event with two DTSTART
  // lines (pacific_fiji.ics).
  EXPECT_EQ(refused, (std::vector<std::string>{"task-3.ics", "america_new_york.ics", "multiple.ics",
                                               "pacific_fiji.ics"}));
  EXPECT_GE(recurring, 9);
}

}  // namespace
