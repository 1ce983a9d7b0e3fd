// Edited calendar items against python3-icalendar: the text that WriteText gives after a
// round of edits is read by another program as the values, parameters and alarms the
// edits meant. Runs from build/ (the zone database reads data/timezones.ics).
#include "mailserver/webapps/calendar/cal_item.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/calendar/cal_time_zone.h"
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

}  // namespace
