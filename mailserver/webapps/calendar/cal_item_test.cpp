// Tests for CCalItem: parsing and writing back, the property routine and SEQUENCE, status
// and display properties, and people and relations.
#include "mailserver/webapps/calendar/cal_item.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/base/calendar/cal_time_zone.h"
#include "shared/base/calendar/cal_time_zone_table.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Shared text for several tests, with awkward data on purpose: 20240303 stands in both EXDATE
// lines, X-ONE and x-one differ in case, and two alarms and a second component follow. The tests
// below rely on its exact order, such as x-one at index 7 of the first component, so a line added
// here moves those numbers.
constexpr char kTodo[] =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y\r\n"
    "BEGIN:VTODO\r\nUID:t1\r\nSUMMARY:Write\\, then ship\r\nDTSTART:20240301T090000Z\r\n"
    "EXDATE:20240302T090000Z,20240303T090000Z\r\nEXDATE:20240303T090000Z\r\n"
    "X-ONE:1\r\nx-one:2\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
    "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\n"
    "END:VTODO\r\n"
    "BEGIN:VEVENT\r\nUID:e2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void.
// After a failed parse the caller therefore still gets an item and goes on. The source string ends
// with this call, so tests work on the item after its text holder is gone.
std::unique_ptr<CCalItem> ParseItem(const char* text) {
  auto item = std::make_unique<CCalItem>();
  CStr source(text);
  EXPECT_EQ(item->Parse(source), 0);
  return item;
}

// A missing property comes back as "(null)", which keeps it apart from one with an empty value and
// avoids building a std::string from a null pointer. The false reads the component itself; with
// true, GetValue reads its alarm, as the ACTION checks show.
std::string Value(CCalItem& item, const char* name) {
  const char* value = item.GetValue(static_cast<int32_t>(strlen(name)), name, false);
  return value != nullptr ? value : "(null)";
}

// Reads the first property of that name in the first component. GetPropertyList turns the item
// from its text form into lists, so calling this changes which form later calls work on. A
// property without parameters gives "", as the EXDATE check in ZonedStartMovesItsExceptions shows.
std::string Parameters(CCalItem& item, const char* name) {
  CCalPropertyList* list = item.GetPropertyList(0, false);
  const char* parameters =
      list->GetParameters(list->FindIndex(static_cast<int32_t>(strlen(name)), name));
  return parameters != nullptr ? parameters : "(null)";
}

TEST(CalItemTest, ParsesAndWritesComponentsBack) {
  std::unique_ptr<CCalItem> item = ParseItem(kTodo);
  // The VTODO and the VEVENT count; the alarms nested in the VTODO do not.
  ASSERT_EQ(item->GetComponentCount(), 2);
  EXPECT_EQ(item->GetKind(), kCalTodoKind);  // still the text form
  CStr value;
  EXPECT_TRUE(item->GetPropertyParts(7, "SUMMARY", value, nullptr, false, true));
  EXPECT_STREQ(value.GetTextOrEmpty(), "Write, then ship");
  CStr again(kTodo);
  EXPECT_EQ(item->Parse(again), 0);  // an item with components is left as it is
  EXPECT_EQ(item->GetComponentCount(), 2);

  // With the last flag true the value is taken as plain text and escaped on the way in, so "Ship;
  // done" is stored as "Ship\; done".
  EXPECT_TRUE(item->SetProperty(7, "SUMMARY", nullptr, "Ship; done", false, false, true));
  EXPECT_EQ(item->GetKind(), kCalTodoKind);
  CStr out;
  item->WriteText(out);
  // The VCALENDAR wrapper with its VERSION and PRODID is not written back. The changed SUMMARY has
  // moved behind the component's other properties but stays ahead of the alarms, the repeated
  // EXDATE and both spellings of X-ONE survive, and a blank line parts the components.
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "BEGIN:VTODO\r\nUID:t1\r\nDTSTART:20240301T090000Z\r\n"
               "EXDATE:20240302T090000Z,20240303T090000Z\r\nEXDATE:20240303T090000Z\r\n"
               "X-ONE:1\r\nx-one:2\r\nSUMMARY:Ship\\; done\r\n"
               "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
               "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\n"
               "END:VTODO\r\n\r\n"
               "BEGIN:VEVENT\r\nUID:e2\r\nEND:VEVENT");

  // Text with no component in it is refused with -3, and the item then writes nothing at all.
  CCalItem rejected;
  CStr nothing("");
  EXPECT_EQ(rejected.Parse(nothing), -3);
  CStr empty;
  rejected.WriteText(empty);
  EXPECT_EQ(empty.GetLength(), 0);
}

// A zone only this text defines, three hours east of UTC all year.
constexpr char kZonedEvent[] =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Test/East\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
    "TZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\nUID:z1\r\nDTSTART;TZID=Test/East:20240301T120000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

TEST(CalItemTest, ParseFilesZonesIntoTheTableTheItemIsGiven) {
  // Declared outside the inner block so that it outlives both items, whose times point at zones
  // held in this table.
  CCalTimeZoneTable shared;
  {
    CCalItem item;
    // The table has to be set before Parse, since that is when the VTIMEZONE definitions are
    // filed.
    item.UseZoneTable(&shared);
    CStr source(kZonedEvent);
    ASSERT_EQ(item.Parse(source), 0);
    EXPECT_EQ(item.GetZoneTable(), &shared);
    // Stops the test on a missing zone; otherwise the next comparison could pass with null on both
    // sides.
    ASSERT_NE(shared.Find("Test/East"), nullptr);
    const CCalDateTime& start = item.GetStart(0);
    EXPECT_EQ(start.zone, shared.Find("Test/East"));
    // 12:00 local at +0300 minus three hours is 09:00 UTC, so the offset came from the VTIMEZONE
    // in the text.
    EXPECT_EQ(start.ToTime(true), 1709283600);  // 09:00 UTC
    // A second item files its zone into the same table: the definition is replaced in
    // place, so the first item's times keep their zone.
    CCalItem second;
    second.UseZoneTable(&shared);
    CStr again(kZonedEvent);
    ASSERT_EQ(second.Parse(again), 0);
    // Compares pointers, not names: both items must share one zone object, because times hold the
    // zone by address.
    EXPECT_EQ(second.GetStart(0).zone, start.zone);
    EXPECT_EQ(item.GetStart(0).ToTime(true), 1709283600);
  }
  // The table outlives its items, with the zone they read.
  EXPECT_NE(shared.Find("Test/East"), nullptr);

  // An item of its own keeps the zone in a table of its own.
  CCalItem own;
  CStr source(kZonedEvent);
  ASSERT_EQ(own.Parse(source), 0);
  // Without UseZoneTable the item makes a table itself, so the definition must not turn up in the
  // shared one.
  ASSERT_NE(own.GetZoneTable(), nullptr);
  EXPECT_NE(own.GetZoneTable(), &shared);
  EXPECT_EQ(own.GetStart(0).zone, own.GetZoneTable()->Find("Test/East"));
}

TEST(CalItemTest, NotesWriteTheirDescriptionAsBody) {
  // A VNOTE is accepted without a VCALENDAR around it. Its VERSION line lies inside the note, so
  // unlike a calendar's VERSION it belongs to the component and is written back.
  std::unique_ptr<CCalItem> note =
      ParseItem("BEGIN:VNOTE\r\nVERSION:1.1\r\nDESCRIPTION:Milk\\, eggs\\nBread\r\nEND:VNOTE\r\n");
  EXPECT_EQ(note->GetKind(), kCalNoteKind);
  CStr out;
  note->WriteText(out);
  // BODY holds the decoded description, escaped again as text; written twice, once.
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "BEGIN:VNOTE\r\nVERSION:1.1\r\nDESCRIPTION:Milk\\, eggs\\nBread\r\nBODY:Milk\\, eggs\\nBread\r\n"
               "END:VNOTE");
  CStr twice;
  note->WriteText(twice);
  EXPECT_STREQ(twice.GetTextOrEmpty(), out.GetTextOrEmpty());
  // A note without a description gets no BODY; other kinds never do.
  std::unique_ptr<CCalItem> empty = ParseItem("BEGIN:VNOTE\r\nVERSION:1.1\r\nEND:VNOTE\r\n");
  CStr plain;
  empty->WriteText(plain);
  EXPECT_EQ(std::string(plain.GetTextOrEmpty()).find("BODY"), std::string::npos);
  std::unique_ptr<CCalItem> event =
      ParseItem("BEGIN:VEVENT\r\nUID:e\r\nDESCRIPTION:text\r\nEND:VEVENT\r\n");
  CStr written;
  event->WriteText(written);
  EXPECT_EQ(std::string(written.GetTextOrEmpty()).find("BODY"), std::string::npos);
}

// Follows one item through a chain of edits, each SEQUENCE value building on the one before.
// Putting a step in between or changing the order shifts the expected numbers.
TEST(CalItemTest, SetPropertyRaisesSequenceOnlyForTimingChanges) {
  CCalItem item;
  EXPECT_TRUE(item.SetComponentName("VEVENT"));
  // The result says whether something changed, so giving the same name again returns false.
  EXPECT_FALSE(item.SetComponentName("VEVENT"));
  // The length of 8 takes in the colon: a name may be passed with its trailing ":". A new SUMMARY
  // does not create a SEQUENCE.
  EXPECT_TRUE(item.SetProperty(8, "SUMMARY:", nullptr, "a", false, false, false));
  EXPECT_EQ(Value(item, "SEQUENCE"), "(null)");
  // The first timing change on an item without SEQUENCE creates it at 0 rather than 1.
  EXPECT_TRUE(item.SetProperty(7, "DTSTART", "TZID=Europe/Oslo", "20240301T090000", false, false,
                               false));
  EXPECT_EQ(Value(item, "SEQUENCE"), "0");
  // The same value with the same parameters is no change, so the call returns false and SEQUENCE
  // stays put.
  EXPECT_FALSE(item.SetProperty(7, "DTSTART", "TZID=Europe/Oslo", "20240301T090000", false,
                                false, false));
  EXPECT_EQ(Value(item, "SEQUENCE"), "0");
  // The value is the same but the TZID is dropped, which makes it a different time; parameters
  // count in the comparison.
  EXPECT_TRUE(item.SetProperty(7, "DTSTART", nullptr, "20240301T090000", false, false, false));
  EXPECT_EQ(Value(item, "SEQUENCE"), "1");
  // STATUS raises the number too, although it is not a time.
  EXPECT_TRUE(item.SetProperty(6, "STATUS", nullptr, "TENTATIVE", false, false, false));
  EXPECT_EQ(Value(item, "SEQUENCE"), "2");
  // Setting SEQUENCE directly does not raise it as well. IncrementSequence then reads "1,041" as
  // 1041 and writes 1042 without the comma.
  EXPECT_TRUE(item.SetProperty(8, "SEQUENCE", nullptr, "1,041", false, false, false));
  EXPECT_TRUE(item.IncrementSequence());
  EXPECT_EQ(Value(item, "SEQUENCE"), "1042");  // commas are ignored when read
  // The fifth argument puts the property in the alarm, and an alarm's ACTION leaves the event's
  // SEQUENCE alone.
  EXPECT_TRUE(item.SetProperty(6, "ACTION", nullptr, "AUDIO", true, false, false));
  EXPECT_EQ(Value(item, "SEQUENCE"), "1042");

  // BEGIN and END are entries of the list themselves, so the first and last positions are taken
  // and a component's own properties belong between them.
  CCalPropertyList* list = item.GetPropertyList(0, false);
  EXPECT_STREQ(list->GetName(0), "BEGIN");
  EXPECT_STREQ(list->GetName(list->GetCount() - 1), "END");
  // Renaming has to change both the BEGIN and the END value; GetKind and the last entry's value
  // are checked so that the two cannot drift apart.
  EXPECT_TRUE(item.SetComponentName("VTODO"));
  EXPECT_EQ(item.GetKind(), kCalTodoKind);
  EXPECT_STREQ(list->GetValue(list->GetCount() - 1), "VTODO");
  // Append adds behind END. Naming the component again, even with the name it already has, returns
  // true because it puts END last once more. The final FindIndex shows that just one END is left,
  // since the first one found is also the last entry.
  EXPECT_TRUE(list->Append(7, "X-AFTER", 0, nullptr, 1, "1"));  // the END is not last
  EXPECT_TRUE(item.SetComponentName("VTODO"));
  EXPECT_STREQ(list->GetValue(list->GetCount() - 1), "VTODO");
  EXPECT_EQ(list->FindIndex(3, "END"), list->GetCount() - 1);
}

TEST(CalItemTest, FindsAndRemovesPropertiesAndListValues) {
  std::unique_ptr<CCalItem> item = ParseItem(kTodo);
  EXPECT_EQ(item->FindProperty(5, "x-one", nullptr, "2", false), 7);  // after BEGIN and 6 more
  EXPECT_EQ(item->FindProperty(5, "X-ONE", nullptr, "3", false), -1);
  // The value "2" is stored under x-one, so asking for it under X-ONE removes nothing.
  EXPECT_FALSE(item->RemoveProperty(5, "X-ONE", nullptr, "2", false));  // name case counts
  EXPECT_TRUE(item->RemoveProperty(5, "x-one", nullptr, "2", false));
  // Positions count from 1: with two EXDATE lines, 0 and 3 are both out of range.
  EXPECT_FALSE(item->RemoveNthProperty(6, "EXDATE", 0, false));
  EXPECT_FALSE(item->RemoveNthProperty(6, "EXDATE", 3, false));

  // Takes the value out of both lines that hold it. "20240302...,20240303..." keeps its first
  // date, while the second line held nothing else and disappears whole, so the next
  // RemoveNthProperty at position 1 removes the last EXDATE there is.
  EXPECT_TRUE(item->RemoveValueFromList(6, "EXDATE", "20240303T090000Z"));
  EXPECT_EQ(Value(*item, "EXDATE"), "20240302T090000Z");
  EXPECT_EQ(item->FindProperty(6, "EXDATE", nullptr, "20240303T090000Z", false), -1);
  EXPECT_FALSE(item->RemoveValueFromList(6, "EXDATE", "20240303T090000Z"));
  EXPECT_TRUE(item->RemoveNthProperty(6, "EXDATE", 1, false));
  EXPECT_EQ(Value(*item, "EXDATE"), "(null)");

  EXPECT_FALSE(item->RemoveAllProperties(5, "X-ONE", false));
  EXPECT_EQ(Value(*item, "X-ONE"), "(null)");
  // Of the two alarms the first one is read, hence DISPLAY and not AUDIO.
  EXPECT_STREQ(item->GetValue(7, "ACTION:", true), "DISPLAY");
}

TEST(CalItemTest, StatusProgressClassAndDisplay) {
  std::unique_ptr<CCalItem> item = ParseItem(kTodo);
  EXPECT_FALSE(item->IsCompleted());
  // Completing a task sets three properties together: STATUS, PERCENT-COMPLETE at 100 and a
  // COMPLETED time.
  EXPECT_TRUE(item->SetStatus("COMPLETED"));
  EXPECT_EQ(Value(*item, "STATUS"), "COMPLETED");
  EXPECT_EQ(Value(*item, "PERCENT-COMPLETE"), "100");
  CCalDateTime completed;
  // The COMPLETED time is not known in advance, so the test checks that it parses and is in UTC
  // rather than comparing a fixed value.
  ASSERT_EQ(completed.Parse(item->GetValue(9, "COMPLETED", false)), 0);
  EXPECT_TRUE(completed.IsUtc());
  EXPECT_TRUE(item->IsCompleted());
  // Status and percentage are kept in step from this side too: 50 moves a completed task back to
  // IN-PROCESS.
  EXPECT_TRUE(item->SetPercentComplete(50));
  EXPECT_EQ(item->GetPercentComplete(), 50);
  EXPECT_EQ(Value(*item, "STATUS"), "IN-PROCESS");
  EXPECT_FALSE(item->IsCompleted());
  EXPECT_TRUE(item->SetStatus("NEEDS-ACTION"));
  EXPECT_EQ(Value(*item, "COMPLETED"), "(null)");  // no empty, invalid COMPLETED line

  // A missing PRIORITY reads as 0, and clearing removes the line instead of writing 0.
  EXPECT_EQ(item->GetPriority(), 0);
  EXPECT_TRUE(item->SetPriority(3));
  EXPECT_EQ(item->GetPriority(), 3);
  EXPECT_TRUE(item->ClearPriority());
  EXPECT_EQ(Value(*item, "PRIORITY"), "(null)");

  // The number given to SetClass, the text it stores and the number GetClass reads back. They can
  // differ: 7 has no class of its own, is written as PUBLIC and reads as 1.
  struct ClassCase {
    int32_t set;
    const char* text;
    int32_t read;
  };
  for (const ClassCase& c : {ClassCase{2, "PRIVATE", 2}, ClassCase{3, "CONFIDENTIAL", 3},
                             ClassCase{7, "PUBLIC", 1}}) {
    item->SetClass(c.set);
    EXPECT_EQ(Value(*item, "CLASS"), c.text);
    EXPECT_EQ(item->GetClass(), c.read);
  }
  item->SetProperty(5, "CLASS", nullptr, "private", false, false, false);
  EXPECT_EQ(item->GetClass(), 0);  // compared with case
  // Unlike CLASS just above, TRANSP is matched without regard to case.
  item->SetProperty(6, "TRANSP", nullptr, "opaque", false, false, false);
  EXPECT_TRUE(item->IsOpaque());
  EXPECT_TRUE(item->SetTransparent(false));
  EXPECT_FALSE(item->IsOpaque());

  long x = -1;
  long y = -1;
  EXPECT_FALSE(item->GetPosition(x, y));
  EXPECT_TRUE(item->SetPosition(10, 20));
  EXPECT_EQ(Value(*item, "X-QZV-POS"), "10,20");
  // A missing second number reads as 0, with or without the comma, and a minus sign is kept.
  struct PositionCase {
    const char* text;
    long x;
    long y;
  };
  for (const PositionCase& c : {PositionCase{"7", 7, 0}, PositionCase{"7,", 7, 0},
                                PositionCase{"-3,45", -3, 45}}) {
    item->SetProperty(9, "X-QZV-POS", nullptr, c.text, false, false, false);
    ASSERT_TRUE(item->GetPosition(x, y));
    EXPECT_EQ(x, c.x) << c.text;
    EXPECT_EQ(y, c.y) << c.text;
  }
  long order = 0;
  // Here the comma is skipped as digit grouping, so "1,200" is 1200; in the position above the
  // same character separates two numbers.
  item->SetProperty(11, "X-QZV-ORDER", nullptr, "1,200", false, false, false);
  ASSERT_TRUE(item->GetOrder(order));
  EXPECT_EQ(order, 1200);

  CColour colour;
  EXPECT_FALSE(item->SetColour(colour));  // an unset colour is not written
  // Set in upper case but written in lower case, so the stored text is not a copy of the input;
  // the colours are compared with Equals after reading back.
  colour.SetFromText("#0A0B0C");
  EXPECT_TRUE(item->SetColour(colour));
  EXPECT_EQ(Value(*item, "X-QZV-COLOR"), "#0a0b0c");
  CColour read;
  ASSERT_TRUE(item->GetColour(read));
  EXPECT_TRUE(read.Equals(colour));
}

// One item is used throughout, so each block starts from the people the previous one left. The
// numeric results are 0 for success, -4 for input that cannot be used and -6 when no attendee
// matches.
TEST(CalItemTest, AttendeesContactOrganizerAndRelations) {
  CCalItem item;
  item.SetComponentName("VEVENT");
  CCalAttendee attendee;
  attendee.address.Parse("ann@example.org", nullptr);
  attendee.status.AssignCString("ACCEPTED");
  attendee.role.AssignCString("REQ-PARTICIPANT");
  EXPECT_EQ(item.AddAttendee(attendee), 0);
  EXPECT_EQ(Value(item, "ATTENDEE"), "mailto:ann@example.org");
  EXPECT_EQ(Parameters(item, "ATTENDEE"), "ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED");
  attendee.status.AssignCString("DECLINED");
  // The address picks the line to change; the attendee count of 2 further down shows that status
  // updates replace lines rather than add them.
  EXPECT_EQ(item.SetAttendeeStatus(attendee), 0);
  EXPECT_EQ(Parameters(item, "ATTENDEE"), "ROLE=REQ-PARTICIPANT;PARTSTAT=DECLINED");

  CCalAttendee bob;
  // The name contains ";", the character that separates parameters, so CN must be written in
  // quotes or the line would split in the wrong place.
  bob.address.Parse("\"Doe; Bob\" <bob@example.org>", nullptr);
  EXPECT_EQ(item.AddAttendee(bob), 0);
  bob.status.AssignCString("TENTATIVE");
  EXPECT_EQ(item.SetAttendeeStatus(bob), 0);
  EXPECT_EQ(item.GetAttendeeCount(), 2);
  CCalAttendee read;
  // Addresses are compared without regard to case.
  ASSERT_EQ(item.FindAttendee("BOB@example.org", read), 0);
  EXPECT_STREQ(read.status.GetTextOrEmpty(), "TENTATIVE");
  EXPECT_STREQ(read.address.GetAddress(), "bob@example.org");
  ASSERT_EQ(item.GetAttendee(0, read), 0);
  EXPECT_STREQ(read.role.GetTextOrEmpty(), "REQ-PARTICIPANT");
  EXPECT_STREQ(read.status.GetTextOrEmpty(), "DECLINED");
  CCalPropertyList* list = item.GetPropertyList(0, false);
  // The quoted name keeps its ";" inside the parameters when the line is read again.
  CStr line;
  // Bob was added right after Ann, so his line is the entry following the first ATTENDEE.
  list->GetAt(list->FindIndex(8, "ATTENDEE") + 1)->Write(line);
  CCalPropertyList reread;
  ASSERT_TRUE(reread.AddFromLine(line.GetTextOrEmpty()));
  EXPECT_STREQ(reread.GetValue(0), "mailto:bob@example.org");
  // Bob was given no role, so no ROLE parameter is written.
  EXPECT_STREQ(reread.GetParameters(0), "CN=\"Doe; Bob\";PARTSTAT=TENTATIVE");

  struct Code {
    const char* address;
    int32_t remove;
  };
  // The order matters: Ann is removed by the third entry, so the same address in the fourth is no
  // longer found.
  for (const Code& c : {Code{"", -4}, Code{"nobody@example.org", -6}, Code{"ann@example.org", 0},
                        Code{"ann@example.org", -6}}) {
    EXPECT_EQ(item.RemoveAttendee(c.address), c.remove) << c.address;
  }
  // Bob is the one attendee left and sits at index 0, which puts index 1 past the end.
  EXPECT_EQ(item.GetAttendee(1, read), -6);
  CCalAttendee invalid;
  invalid.address.Parse("not an address", nullptr);
  EXPECT_EQ(item.AddAttendee(invalid), -4);
  CExtendibleList<CCalAttendee> none;
  // An empty list returns -4 and yet Bob is gone afterwards, so a caller must not read this -4 as
  // "nothing changed".
  EXPECT_EQ(item.SetAttendees(none), -4);
  EXPECT_EQ(item.GetAttendeeCount(), 0);

  // With an empty name just the address is written, in angle brackets, and the getter strips them
  // again. An empty address, as in the last call of this block, removes CONTACT.
  EXPECT_TRUE(item.SetContact("", "carol@example.org"));
  EXPECT_EQ(Value(item, "CONTACT"), "<carol@example.org>");
  EXPECT_STREQ(item.GetContactAddress(), "carol@example.org");
  EXPECT_TRUE(item.SetContact("Carol", "carol@example.org"));
  EXPECT_STREQ(item.GetContactName(), "Carol");
  EXPECT_TRUE(item.SetContact(nullptr, ""));
  EXPECT_EQ(Value(item, "CONTACT"), "(null)");

  CEmailAddress organizer("\"Dan Boss\" <dan@example.org>", nullptr);
  EXPECT_TRUE(item.SetOrganizer(organizer));
  // Nothing in "Dan Boss" would break the parameter syntax, so the quotes of the input are not
  // written, unlike those of "Doe; Bob" above.
  EXPECT_EQ(Parameters(item, "ORGANIZER"), "CN=Dan Boss");
  CEmailAddress back;
  ASSERT_TRUE(item.GetOrganizer(back));
  EXPECT_STREQ(back.GetAddress(), "dan@example.org");
  EXPECT_STREQ(back.GetDisplayName(), "Dan Boss");

  CStr uid;
  EXPECT_FALSE(item.GetRelatedTo("PARENT", uid));
  EXPECT_FALSE(item.SetRelatedTo("PARENT", nullptr));
  EXPECT_TRUE(item.SetRelatedTo("PARENT", "abc"));
  // The identifier is stored in angle brackets and read back without them. The relation type goes
  // into RELTYPE and is matched without regard to case, as "parent" shows.
  EXPECT_EQ(Value(item, "RELATED-TO"), "<abc>");
  EXPECT_EQ(Parameters(item, "RELATED-TO"), "RELTYPE=PARENT");
  ASSERT_TRUE(item.GetRelatedTo("parent", uid));
  EXPECT_STREQ(uid.GetTextOrEmpty(), "abc");
  EXPECT_FALSE(item.GetRelatedTo("CHILD", uid));
}

TEST(CalItemTest, ExceptionsAndOccurrences) {
  std::unique_ptr<CCalItem> item = ParseItem(
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:d\r\nDTSTART:20240301T090000Z\r\n"
      "RRULE:FREQ=DAILY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  EXPECT_TRUE(item->IsRecurring());
  // Occurrences count from 0: daily from 1 March, number 2 is 3 March. The second argument
  // excludes when true and takes the exclusion back when false.
  EXPECT_TRUE(item->ExcludeOccurrence(2, true, false));
  EXPECT_EQ(Value(*item, "EXDATE"), "20240303T090000Z");
  EXPECT_EQ(Value(*item, "SEQUENCE"), "0");
  EXPECT_FALSE(item->ExcludeOccurrence(2, true, false));  // already excluded
  EXPECT_TRUE(item->ExcludeOccurrence(2, false, false));
  EXPECT_EQ(Value(*item, "EXDATE"), "(null)");

  // The rule had no end before this. The count of 5 bounds the series, so excluding everything
  // from number 3 onwards below comes to two dates, 4 and 5 March.
  EXPECT_TRUE(item->SetRecurrenceCount(5));
  EXPECT_FALSE(item->SetRecurrenceCount(5));
  CCalRecurRule rule;
  ASSERT_EQ(rule.Parse(item->GetRule(0)), 0);
  EXPECT_EQ(rule.count, 5);
  EXPECT_TRUE(item->ExcludeOccurrence(3, true, true));  // the 4th and the 5th
  CStr exdates;
  // Each excluded date gets an EXDATE line of its own; Value would show just the first, so the
  // lines are written out joined by spaces.
  item->GetPropertyList(0, false)->WriteMatching(6, "EXDATE", exdates, 1, " ");
  EXPECT_STREQ(exdates.GetTextOrEmpty(), "EXDATE:20240304T090000Z EXDATE:20240305T090000Z ");
  EXPECT_TRUE(item->RemoveRecurrence());
  EXPECT_FALSE(item->IsRecurring());
  // Without a rule there is nothing to count or remove, so both calls return false.
  EXPECT_FALSE(item->SetRecurrenceCount(3));
  EXPECT_FALSE(item->RemoveRecurrence());
}

// A weekly 09:00 in Oslo stays 09:00 local in summer, and exceptions written in local
// time follow a moved start as instants (needs data/timezones.ics: run from build/).
TEST(CalItemTest, ZonedStartMovesItsExceptions) {
  std::unique_ptr<CCalItem> item = ParseItem(
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:w\r\n"
      "DTSTART;TZID=Europe/Oslo:20240104T090000\r\nRRULE:FREQ=WEEKLY\r\n"
      "EXDATE;TZID=Europe/Oslo:20240111T090000,20240704T090000\r\n"
      "EXDATE:20240105T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  const CCalTimeZone* oslo = CalFindDatabaseZone("Europe/Oslo");
  ASSERT_NE(oslo, nullptr) << "run from build/, where data/timezones.ics is";
  // The text has no VTIMEZONE, so the TZID is resolved through the zone database, giving the very
  // object the lookup returned.
  ASSERT_EQ(item->GetStart(0).zone, oslo);

  CCalRecurIterator iterator;
  ASSERT_TRUE(item->InitIterator(iterator, 0));
  CCalDateTime occurrence;
  // The 27th call is 26 weeks, or 182 days, after 4 January, which in the leap year 2024 is 4 July
  // and so falls in summer time.
  for (int i = 0; i < 27; ++i) occurrence = iterator.Next();
  EXPECT_EQ(occurrence.month, 7);
  EXPECT_EQ(occurrence.day, 4);
  EXPECT_EQ(occurrence.hour, 9);  // local time, also in summer
  // The remainder is the UTC time of day in seconds: 09:00 in Oslo in summer, two hours ahead, is
  // 07:00 UTC.
  EXPECT_EQ(occurrence.ToTime(true) % 86400, 7 * 3600);

  CCalDateTime later;
  ASSERT_EQ(later.Parse("20240104T100000"), 0);
  // The parsed text carries no zone, so it is set separately; without it 10:00 would not be an
  // Oslo time.
  later.zone = oslo;
  EXPECT_TRUE(item->SetStart(later));
  EXPECT_EQ(Value(*item, "DTSTART"), "20240104T100000");
  EXPECT_EQ(Parameters(*item, "DTSTART"), "TZID=Europe/Oslo");
  // Moving the start also rewrites the exceptions, but the whole operation creates SEQUENCE at 0
  // and does not raise it a second time.
  EXPECT_EQ(Value(*item, "SEQUENCE"), "0");
  // 10:00 in Oslo is 09:00 UTC in winter and 08:00 UTC in summer.
  EXPECT_EQ(Value(*item, "EXDATE"), "20240111T090000Z,20240704T080000Z");
  EXPECT_EQ(Parameters(*item, "EXDATE"), "");
  // The EXDATE that matched no occurrence is gone.
  EXPECT_EQ(item->GetPropertyList(0, false)->RemoveMatching(6, "EXDATE"), 1);
  EXPECT_FALSE(item->SetStart(later));

  CCalDateTime end;
  ASSERT_EQ(end.Parse("20240104T110000"), 0);
  end.zone = oslo;
  EXPECT_TRUE(item->SetEnd(end));
  EXPECT_EQ(Parameters(*item, "DTEND"), "TZID=Europe/Oslo");
  EXPECT_EQ(item->GetEnd(0).ToTime(true) - item->GetStart(0).ToTime(true), 3600);
}

TEST(CalItemTest, TextCategoriesAndAlarms) {
  std::unique_ptr<CCalItem> item = ParseItem(
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\nDTSTART:20240301T090000Z\r\n"
      "DESCRIPTION;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:caf=E9\\, ok\r\n"
      "CATEGORIES: WORK , HOME\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n");
  int32_t charset = 0;
  // The quoted-printable =E9 and the escaped comma are decoded, but the byte is not converted to
  // another character set. The charset result tells the caller how to read it: 1 for this
  // ISO-8859-1 text, 2 for text stored by SetDescription.
  EXPECT_STREQ(item->GetDescription(&charset), "caf\xE9, ok");
  EXPECT_EQ(charset, 1);
  EXPECT_STREQ(item->GetSummary(&charset), "");  // neither SUMMARY nor BODY
  CCalItem fresh;
  // An item with a component but no summary gives an empty string, while an item holding nothing
  // gives null, so callers must handle both.
  EXPECT_EQ(fresh.GetSummary(nullptr), nullptr);
  EXPECT_TRUE(item->SetDescription("a, b\nc"));
  EXPECT_EQ(Value(*item, "DESCRIPTION"), "a\\, b\\nc");
  // The newline is stored as the escape \n and read back as CR LF, so a description does not
  // return byte for byte as it was set.
  EXPECT_STREQ(item->GetDescription(&charset), "a, b\r\nc");
  EXPECT_EQ(charset, 2);

  CSZList* categories = item->GetCategories();
  ASSERT_NE(categories, nullptr);
  ASSERT_EQ(categories->GetCount(), 2);
  // The blanks around " WORK , HOME" are trimmed, and the list is written back without them when
  // TRAVEL is added.
  EXPECT_STREQ(categories->GetAt(0), "WORK");
  EXPECT_TRUE(item->AddCategory("TRAVEL"));
  EXPECT_EQ(Value(*item, "CATEGORIES"), "WORK,HOME,TRAVEL");
  EXPECT_EQ(fresh.GetCategories(), nullptr);
  EXPECT_TRUE(fresh.AddCategory("ONE"));
  EXPECT_EQ(Value(fresh, "CATEGORIES"), "ONE");

  const CCalDateTime& start = item->GetStart(0);
  CCalDateTime alarm;
  // The start is passed for both times; the -PT15M trigger puts the alarm 900 seconds before it.
  ASSERT_TRUE(item->GetAlarmTime(start, start, alarm));
  EXPECT_EQ(start.ToTime(true) - alarm.ToTime(true), 15 * 60);
  EXPECT_TRUE(item->SetAlarmTrigger("-PT1H"));
  EXPECT_STREQ(item->GetAlarmTrigger(), "-PT1H");
  CCalDuration offset;
  ASSERT_TRUE(item->GetAlarmOffset(start, start, offset));
  // Offsets before the event are negative.
  EXPECT_EQ(offset.ToSeconds(), -3600);
  EXPECT_TRUE(item->SetAlarmAction(3));
  EXPECT_STREQ(item->GetValue(6, "ACTION", true), "AUDIO");
  CStr out;
  item->WriteText(out);
  // Each setter puts its property behind the others in the alarm, so after SetAlarmTrigger and
  // then SetAlarmAction the original order of ACTION and TRIGGER is reversed.
  EXPECT_NE(out.Find("BEGIN:VALARM\r\nTRIGGER;VALUE=DURATION:-PT1H\r\nACTION:AUDIO\r\n"
                     "END:VALARM"),
            nullptr);
  EXPECT_TRUE(item->SetAlarmAction(9));  // any other number drops the alarm
  EXPECT_FALSE(item->ClearAlarms());
  EXPECT_FALSE(fresh.GetAlarmTime(start, start, alarm));
}

TEST(CalItemTest, AllDayDueDurationAndDateRemoval) {
  struct Case {
    const char* lines;
    bool allDay;
  };
  // An event counts as all-day when it starts at midnight and lasts one day, or has no end, or
  // ends on its start date; two days or two hours do not qualify. Either vendor flag overrides the
  // times, even a 09:00 start, while 24 hours from 09:00 without a flag do not count.
  const Case cases[] = {
      {"DTSTART;VALUE=DATE:20240301\r\nDTEND;VALUE=DATE:20240302\r\n", true},
      {"DTSTART;VALUE=DATE:20240301\r\nDTEND;VALUE=DATE:20240301\r\n", true},
      {"DTSTART;VALUE=DATE:20240301\r\nDTEND;VALUE=DATE:20240303\r\n", false},
      {"DTSTART:20240301T000000Z\r\nDURATION:PT2H\r\n", false},
      {"DTSTART:20240301T000000Z\r\nDURATION:P1D\r\n", true},
      {"DTSTART:20240301T000000Z\r\n", true},
      {"DTSTART:20240301T000000Z\r\nDURATION:PT2H\r\nX-MICROSOFT-CDO-ALLDAYEVENT:TRUE\r\n",
       true},
      {"DTSTART:20240301T090000Z\r\nX-MICROSOFT-MSNCALENDAR-ALLDAYEVENT:yes\r\n", true},
      {"DTSTART:20240301T090000Z\r\nDTEND:20240302T090000Z\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n";
    text += c.lines;
    text += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    std::unique_ptr<CCalItem> item = ParseItem(text.c_str());
    EXPECT_EQ(item->IsAllDay(), c.allDay);
  }

  std::unique_ptr<CCalItem> item = ParseItem(
      "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nDTSTART:20240301T090000Z\r\n"
      "DTEND:20240301T100000Z\r\nDUE:20240305T170000Z\r\nDURATION:PT1H30M\r\n"
      "RECURRENCE-ID:20240308T090000Z\r\nRRULE:FREQ=DAILY\r\n"
      "EXDATE:20240229T090000Z\r\nEXDATE:20240302T090000Z\r\n"
      "RDATE;VALUE=PERIOD:20240310T090000Z/20240310T100000Z\r\n"
      "END:VTODO\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(item->GetDue().day, 5);
  EXPECT_EQ(item->GetDuration().ToSeconds(), 5400);
  CStr id;
  EXPECT_TRUE(item->GetRecurrenceId(id));
  EXPECT_STREQ(id.GetTextOrEmpty(), "20240308T090000Z");
  // The number selects by position against DTSTART: 0 removes nothing, 2 takes 29 February, which
  // lies before 1 March, and the later 3 takes the remaining 2 March.
  EXPECT_FALSE(item->RemoveExDates(0));
  EXPECT_TRUE(item->RemoveExDates(2));  // before DTSTART
  EXPECT_EQ(Value(*item, "EXDATE"), "20240302T090000Z");
  EXPECT_TRUE(item->RemoveRDates(1));  // after it, by the period's start
  EXPECT_EQ(Value(*item, "RDATE"), "(null)");
  EXPECT_TRUE(item->RemoveExDates(3));
  EXPECT_EQ(Value(*item, "EXDATE"), "(null)");

  EXPECT_TRUE(item->SetAllDay(true));
  EXPECT_EQ(Value(*item, "DTSTART"), "20240301");
  // Both dates become 1 March; IsAllDay accepts an end equal to the start, as the second case
  // above shows.
  EXPECT_EQ(Value(*item, "DTEND"), "20240301");
  EXPECT_TRUE(item->IsAllDay());
  EXPECT_TRUE(item->SetDefaults());
  EXPECT_EQ(Value(*item, "CLASS"), "PUBLIC");
  CCalDateTime stamp;
  // DTSTAMP has no fixed value to compare, so its form is checked: it parses and is in UTC.
  ASSERT_EQ(stamp.Parse(item->GetValue(7, "DTSTAMP", false)), 0);
  EXPECT_TRUE(stamp.IsUtc());
}

TEST(CalItemTest, Attachments) {
  // Runs the same checks on the freshly parsed text form and on the converted lists, since
  // attachments can be read from either and the results must agree.
  for (bool converted : {false, true}) {
    SCOPED_TRACE(converted ? "lists" : "text");
    std::unique_ptr<CCalItem> item = ParseItem(
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nATTACH:http://example.org/a%20b\r\n"
        "ATTACH:cid:part1\r\nATTACH:http://example.org/a b\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n");
    if (converted) item->GetPropertyList(0, false);
    CSZList list;
    // Three lines give one result: the cid: reference is left out, and "a%20b" decodes to "a b",
    // which makes the first and last the same address.
    EXPECT_EQ(item->GetAttachments(list), 1);
    EXPECT_STREQ(list.GetAt(0), "http://example.org/a b");
  }
  CCalItem item;
  item.SetComponentName("VEVENT");
  EXPECT_TRUE(item.AddAttachment("http://example.org/x"));
  EXPECT_FALSE(item.AddAttachment("http://example.org/x"));
  CSZList list;
  EXPECT_EQ(item.GetAttachments(list), 1);
}

TEST(CalItemTest, AddOccurrenceRestoresOrAddsPeriods) {
  std::unique_ptr<CCalItem> item = ParseItem(
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:d\r\nDTSTART:20240301T090000Z\r\n"
      "DTEND:20240301T100000Z\r\nRRULE:FREQ=DAILY\r\n"
      "EXDATE:20240303T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  // The expectation is not an ASSERT because this lambda returns a value.
  auto date = [](const char* text) {
    CCalDateTime value;
    EXPECT_EQ(value.Parse(text), 0);
    CCalendarDate out;
    value.ToCalendarDate(out);
    return out;
  };
  CCalendarDate start = date("20240303T090000Z");
  CCalendarDate end = date("20240303T100000Z");
  // 09:00 to 10:00 on 3 March is exactly the occurrence the rule would give, so dropping its
  // EXDATE is enough and no RDATE is added.
  EXPECT_TRUE(item->AddOccurrence(start, end));
  EXPECT_EQ(Value(*item, "EXDATE"), "(null)");
  EXPECT_EQ(Value(*item, "RDATE"), "(null)");

  CCalendarDate longer = date("20240303T120000Z");
  // The rule's occurrence ends at 10:00, so one ending at 12:00 cannot be expressed by the rule
  // and is stored as an RDATE period with its own end.
  EXPECT_TRUE(item->AddOccurrence(start, longer));
  EXPECT_EQ(Value(*item, "RDATE"), "20240303T090000Z/20240303T120000Z");
  EXPECT_EQ(Parameters(*item, "RDATE"), "VALUE=PERIOD");
}

TEST(CalItemTest, TextFormTimesAndTrailingGarbage) {
  std::unique_ptr<CCalItem> item = ParseItem(kTodo);
  ASSERT_NE(item->GetStartFromText(), nullptr);
  EXPECT_EQ(item->GetStartFromText()->day, 1);
  // This VTODO has no DTEND: the call still returns an object, but a null time.
  EXPECT_TRUE(item->GetEndFromText()->IsNull());
  // Asking for the list converts the item. From then on the FromText getters return null and
  // GetStart has to be used instead.
  item->GetPropertyList(0, false);
  EXPECT_EQ(item->GetStartFromText(), nullptr);
  EXPECT_EQ(item->GetStart(0).day, 1);

  ScopedTestFolder folder;
  WriteTestFile(folder.Join("todo.ics"), kTodo);
  EXPECT_EQ(CalSelfTestParse(folder.Join("todo.ics").c_str()), 0);
  // A file that cannot be found gives -3.
  EXPECT_EQ(CalSelfTestParse(folder.Join("missing.ics").c_str()), -3);
}

}  // namespace
