// Tests for CCalComponent: reading both forms, the one-time conversion, dates with their
// zones, and writing with several alarms.
#include "shared/base/calendar/cal_component.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/base/calendar/cal_calendar.h"
#include "shared/base/calendar/cal_time_zone.h"
#include "shared/base/lists/sz_list.h"

namespace {

// Reads one fixed calendar and checks that CCalComponent gives the same facts from its text form
// and from its converted lists. ParseEvent parses the sample and hands its only event to a
// component, while the calendar stays alive beside it to supply the zone table. The first test
// runs the same reads before and after GetLists, the second edits both lists, writes the component
// and parses the result again, and the third builds a component from nothing. GetLists has to come
// before FindPropertyEntry or any edit, since the text form has no entries to find.
int32_t Len(const char* text) { return static_cast<int32_t>(strlen(text)); }

// Each odd line serves a check: an escaped comma in SUMMARY, TZID both quoted and followed by
// other parameters, a DUE zone that no VTIMEZONE defines, a repeated CATEGORIES, and three alarms
// whose first one carries a DTSTART of its own.
constexpr char kCalendar[] =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Test/Zone\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
    "TZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Plan\\, then act\r\n"
    "DTSTART;VALUE=DATE-TIME;TZID=\"Test/Zone\":20240301T090000\r\n"
    "DTEND;TZID=Test/Zone;X-A=1;X-B=2:20240301T100000\r\n"
    "DUE;TZID=No/Such:20240302T100000\r\n"
    "CATEGORIES:WORK\r\nCATEGORIES:HOME\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDTSTART:20240301T080000Z\r\nTRIGGER:-PT15M\r\n"
    "DESCRIPTION:first\r\nEND:VALARM\r\n"
    "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\n"
    "BEGIN:VALARM\r\nACTION:EMAIL\r\nTRIGGER:-P1D\r\nEND:VALARM\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// Members are destroyed in reverse order, so the event goes before the calendar that its text and
// zones may still point into. Keep calendar declared first.
struct Parsed {
  CCalendar calendar;
  std::unique_ptr<CCalComponent> event;
};

// The pair is returned by pointer so that the calendar keeps one address for as long as the event
// borrows from it.
std::unique_ptr<Parsed> ParseEvent() {
  auto parsed = std::make_unique<Parsed>();
  CStr source(kCalendar);
  EXPECT_EQ(parsed->calendar.Parse(source), 0);
  EXPECT_EQ(parsed->calendar.GetItemCount(), 1);
  parsed->event = std::make_unique<CCalComponent>(parsed->calendar.TakeItem(0));
  return parsed;
}

// Gives only the value, with no TZID, so zones need a check of their own.
std::string Text(const CCalDateTime& value) {
  CStr out;
  value.AppendValue(out);
  return out.GetTextOrEmpty();
}

// Reads the same facts from the text form and from the converted lists.
TEST(CalComponentTest, BothFormsReadDatesWithTheirZones) {
  for (bool converted : {false, true}) {
    SCOPED_TRACE(converted ? "lists" : "text");
    std::unique_ptr<Parsed> parsed = ParseEvent();
    CCalComponent& event = *parsed->event;
    const CCalTimeZoneTable* zones = parsed->calendar.GetZoneTable();
    if (converted) {
      // One call converts the whole component: the text is gone afterwards and the alarm list
      // exists too.
      ASSERT_NE(event.GetLists(false), nullptr);
      EXPECT_EQ(event.GetText(), nullptr);
      ASSERT_NE(event.FindPropertyEntry(3, "UID", false), nullptr);
    } else {
      ASSERT_NE(event.GetText(), nullptr);
      EXPECT_EQ(event.FindPropertyEntry(3, "UID", false), nullptr);
    }
    const CCalDateTime& start = event.GetStart(zones);
    EXPECT_EQ(Text(start), "20240301T090000");
    ASSERT_NE(start.zone, nullptr);  // TZID after VALUE, quoted
    EXPECT_STREQ(start.zone->GetName(), "Test/Zone");
    const CCalDateTime& end = event.GetEnd(zones);
    ASSERT_NE(end.zone, nullptr);  // TZID followed by two more parameters
    EXPECT_STREQ(end.zone->GetName(), "Test/Zone");

    CCalDateTime due;
    EXPECT_EQ(event.ReadDateProperty(zones, 3, "DUE", due, false), 0);
    EXPECT_EQ(Text(due), "20240302T100000");
    EXPECT_EQ(due.zone, nullptr);  // an unknown zone reads as floating time
    CCalDateTime missing;
    // Starts from a known value, so the check after the failed read can tell "left alone" from
    // "cleared".
    ASSERT_EQ(missing.Parse("20200101T000000Z"), 0);
    EXPECT_EQ(event.ReadDateProperty(zones, 9, "COMPLETED", missing, false), -6);
    EXPECT_EQ(Text(missing), "20200101T000000Z");  // left as it was

    CStr value;
    CStr parameters;
    // The name is given with its colon although the lookup has to work without it;
    // GetPropertyParts drops a trailing colon in the text form.
    ASSERT_TRUE(event.GetPropertyParts(8, "SUMMARY:", value, &parameters, false, true));
    EXPECT_STREQ(value.GetTextOrEmpty(), "Plan, then act");
    ASSERT_TRUE(event.GetPropertyParts(8, "SUMMARY:", value, &parameters, false, false));
    EXPECT_STREQ(value.GetTextOrEmpty(), "Plan\\, then act");
    EXPECT_FALSE(event.GetPropertyParts(8, "LOCATION", value, &parameters, false, true));
    const char* action = event.GetProperty(7, "ACTION:", true);
    ASSERT_NE(action, nullptr);
    EXPECT_STREQ(action, "DISPLAY");
    // ACTION occurs only inside the alarms, so finding it here would mean that alarm lines had
    // leaked into the main ones.
    EXPECT_EQ(event.GetProperty(7, "ACTION:", false), nullptr);

    // Values in the text form, whole properties once converted.
    CStr joined;
    // The count is 2 in both forms, and the separator follows every value, the last one included.
    EXPECT_EQ(event.JoinValues(11, "CATEGORIES:", joined, 1, ","), 2);
    // The name goes in without its colon here, which is why the text form yields ":HOME" and not
    // "HOME".
    CSZList collected;
    EXPECT_EQ(event.CollectValues(10, "CATEGORIES", collected), 2);
    EXPECT_STREQ(joined.GetTextOrEmpty(),
                 converted ? "CATEGORIES:WORK,CATEGORIES:HOME," : "WORK,HOME,");
    EXPECT_STREQ(collected.GetAt(1), converted ? "CATEGORIES:HOME" : ":HOME");
  }
}

TEST(CalComponentTest, WritesEditsAndKeepsEachAlarmApart) {
  std::unique_ptr<Parsed> parsed = ParseEvent();
  CCalComponent& event = *parsed->event;
  CCalPropertyList* main = event.GetLists(false);
  CCalPropertyList* alarm = event.GetLists(true);
  ASSERT_EQ(event.GetLists(false), main);  // converted once
  // The list takes the bare value; Write puts the name and colon back in front of it.
  EXPECT_TRUE(main->SetValueAt(main->FindIndex(7, "SUMMARY"), "Moved"));
  // Only the first alarm is in the editable list, so the AUDIO and EMAIL triggers must come out
  // below as -PT1H and -P1D.
  EXPECT_TRUE(alarm->SetValueAt(alarm->FindIndex(7, "TRIGGER"), "-PT5M"));
  CStr out;
  event.Write(out);
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Moved\r\n"
               "DTSTART;VALUE=DATE-TIME;TZID=\"Test/Zone\":20240301T090000\r\n"
               "DTEND;TZID=Test/Zone;X-A=1;X-B=2:20240301T100000\r\n"
               "DUE;TZID=No/Such:20240302T100000\r\n"
               "CATEGORIES:WORK\r\nCATEGORIES:HOME\r\n"
               "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nDESCRIPTION:first\r\n"
               "END:VALARM\r\n"
               "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\n"
               "BEGIN:VALARM\r\nACTION:EMAIL\r\nTRIGGER:-P1D\r\nEND:VALARM\r\n"
               "END:VEVENT\r\n\r\n");

  // Written text reads back as the same component.
  CCalendar again;
  // Write produces the component alone, so it needs a VCALENDAR around it before it can be parsed.
  CStr document("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n");
  document.AppendCStr(out);
  document.Append("END:VCALENDAR\r\n");
  ASSERT_EQ(again.Parse(document), 0);
  ASSERT_EQ(again.GetItemCount(), 1);
  EXPECT_STREQ(again.GetItem(0)->GetProperty(8, "SUMMARY:", false), "Moved");
  // Three TRIGGER lines exist now; the lookup returns the first, which is the edited one.
  EXPECT_STREQ(again.GetItem(0)->GetProperty(8, "TRIGGER:", true), "-PT5M");
}

TEST(CalComponentTest, NewComponentStartsAsEmptyLists) {
  CCalComponent event(nullptr);
  EXPECT_EQ(event.GetText(), nullptr);
  EXPECT_EQ(event.GetProperty(3, "UID", false), nullptr);
  CCalDateTime start;
  EXPECT_EQ(event.ReadDateProperty(nullptr, 7, "DTSTART", start, false), -6);
  CStr empty;
  event.Write(empty);
  // Even with no properties Write adds its closing empty line.
  EXPECT_STREQ(empty.GetTextOrEmpty(), "\r\n");

  CCalPropertyList* main = event.GetLists(false);
  main->Append(5, "BEGIN", 0, nullptr, 5, "VTODO");
  main->Append(3, "END", 0, nullptr, 5, "VTODO");
  // With BEGIN and END in place the count is 2, so the index is 1 and UID lands between them.
  // Appending it would put it after END.
  main->InsertAt(main->GetCount() - 1, 3, "UID", 0, nullptr, 1, "7");
  // The alarm list holds only the inner lines; Write supplies BEGIN:VALARM and END:VALARM and
  // places the block before the component's END.
  event.GetLists(true)->Append(6, "ACTION", 0, nullptr, 5, "AUDIO");
  CStr out;
  event.Write(out);
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "BEGIN:VTODO\r\nUID:7\r\nBEGIN:VALARM\r\nACTION:AUDIO\r\nEND:VALARM\r\n"
               "END:VTODO\r\n\r\n");
  EXPECT_STREQ(event.GetProperty(6, "ACTION", true), "AUDIO");
  // The list form returns the bare value whether or not the name has its colon, as the ACTION
  // lookup above shows.
  EXPECT_STREQ(event.GetProperty(Len("UID:"), "UID:", false), "7");
}

}  // namespace
