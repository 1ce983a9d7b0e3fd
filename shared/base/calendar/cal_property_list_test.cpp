// Tests for CCalProperty and CCalPropertyList: line parsing with quoted separators,
// prefix lookups, edits by index and name, and writing.
#include "shared/base/calendar/cal_property_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

namespace {

// Exercises the property list through its public calls, mostly with tables of cases, and compares
// the written text to check content and order together. Each test builds its own list, so none
// depends on another. Within the editing test, however, the steps build on each other: the indexes
// and expected texts hold only for the state that the lines before have left. The last test covers
// the free function CalIsTimingName and needs no list.
int32_t Len(const char* text) { return static_cast<int32_t>(strlen(text)); }

std::string Written(const CCalPropertyList& list) {
  CStr out;
  // An end of -1 stands for the whole list, so one comparison covers every line, its order and its
  // CR LF.
  list.WriteRange(out, 0, -1);
  return out.GetTextOrEmpty();
}

TEST(CalPropertyListTest, AddFromLineSplitsNameParametersAndValue) {
  struct Case {
    const char* line;
    const char* name;
    const char* parameters;
    const char* value;
    const char* written;  // null: the line itself
  };
  // The quoted ";" and ":" must not split, and a bare ":" later in a value must stay. Lines
  // without a ":" gain one when written, so those cases spell out their written form.
  const Case cases[] = {
      {"ATTENDEE;CN=\"Doe; John\";ROLE=CHAIR:mailto:j@example.org", "ATTENDEE",
       "CN=\"Doe; John\";ROLE=CHAIR", "mailto:j@example.org", nullptr},
      {"DESCRIPTION:Meet at 10:30; bring notes", "DESCRIPTION", "",
       "Meet at 10:30; bring notes", nullptr},
      {"ATTACH;X-LABEL=\"a:b\":http://example.org/x", "ATTACH", "X-LABEL=\"a:b\"",
       "http://example.org/x", nullptr},
      {"X-ONLY-PARAMS;A=1;B=2", "X-ONLY-PARAMS", "A=1;B=2", "", "X-ONLY-PARAMS;A=1;B=2:"},
      {"JUSTNAME", "JUSTNAME", "", "", "JUSTNAME:"},
      {"SUMMARY:", "SUMMARY", "", "", nullptr},
      {"SUMMARY:line\r\n", "SUMMARY", "", "line", "SUMMARY:line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CCalPropertyList list;
    ASSERT_TRUE(list.AddFromLine(c.line));
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_STREQ(list.GetName(0), c.name);
    EXPECT_STREQ(list.GetParameters(0), c.parameters);
    EXPECT_STREQ(list.GetValue(0), c.value);
    EXPECT_EQ(Written(list), std::string(c.written != nullptr ? c.written : c.line) + "\r\n");
  }
  CCalPropertyList list;
  EXPECT_FALSE(list.AddFromLine(""));
  EXPECT_FALSE(list.AddFromLine(nullptr));
  // The separator is found at offset 0, so the name length is 0 and Create refuses it.
  EXPECT_FALSE(list.AddFromLine(":value"));  // no name
  EXPECT_EQ(list.GetCount(), 0);

  CSZList pieces;
  list.AddFromLine("ATTENDEE;CN=\"Doe; John\";ROLE=CHAIR:mailto:j@example.org");
  // Two pieces, not three, because the ";" inside the quotes does not separate.
  EXPECT_EQ(list.GetAt(0)->SplitParameters(pieces), 2);
  EXPECT_STREQ(pieces.GetAt(0), "CN=\"Doe; John\"");
  EXPECT_STREQ(pieces.GetAt(1), "ROLE=CHAIR");
}

TEST(CalPropertyListTest, CreateRefusesEmptyNamesAndDropsTheColon) {
  EXPECT_EQ(CCalProperty::Create(0, "X", 0, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(CCalProperty::Create(-1, "X", 0, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(CCalProperty::Create(1, "", 0, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(CCalProperty::Create(1, nullptr, 0, nullptr, 0, nullptr), nullptr);
  // Dropping the colon leaves nothing, so this counts as an empty name too.
  EXPECT_EQ(CCalProperty::Create(1, ":", 0, nullptr, 0, nullptr), nullptr);
  // The length of 7 includes the colon; Write puts its own ":" back, and the result must not have
  // two.
  auto property = CCalProperty::Create(7, "STATUS:", 0, nullptr, 9, "CONFIRMED");
  ASSERT_NE(property, nullptr);
  CStr out;
  property->Write(out);
  EXPECT_STREQ(out.GetTextOrEmpty(), "STATUS:CONFIRMED");
}

TEST(CalPropertyListTest, FindMatchesPrefixesWithoutCase) {
  CCalPropertyList list;
  // ENDING-X stands before END on purpose, to show that the first prefix match wins over a later
  // exact name.
  for (const char* line : {"BEGIN:VEVENT", "DTSTART:20240101T090000Z", "ENDING-X:1",
                           "X-A:1", "END:VEVENT"})
    ASSERT_TRUE(list.AddFromLine(line));
  struct Case {
    int32_t length;
    const char* name;
    int32_t index;
  };
  // "END:" also gives 2 and not 4: its colon is dropped before comparing, so it does not ask for a
  // whole name.
  const Case cases[] = {
      {8, "DTSTART:", 1}, {7, "dtstart", 1}, {3, "END", 2},   {4, "END:", 2},
      {2, "X-", 3},       {5, "BEGIN", 0},   {5, "DTEND", -1}, {0, "X", -1},
      {1, ":", -1},       {0, "", -1},       {3, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    EXPECT_EQ(list.FindIndex(c.length, c.name), c.index);
    // Find must return the very object at the index that FindIndex reports, or null for -1.
    EXPECT_EQ(list.Find(c.length, c.name), c.index >= 0 ? list.GetAt(c.index) : nullptr);
  }
}

TEST(CalPropertyListTest, EditsByIndexAndName) {
  CCalPropertyList list;
  // On an empty list the count less one is -1, which appends. On the later calls the same
  // expression names the last entry, so the new property lands just before END.
  EXPECT_TRUE(list.InsertAt(list.GetCount() - 1, 3, "END", 0, nullptr, 6, "VEVENT"));
  EXPECT_TRUE(list.InsertAt(0, 5, "BEGIN", 0, nullptr, 6, "VEVENT"));
  EXPECT_TRUE(list.InsertAt(list.GetCount() - 1, 10, "CATEGORIES", 0, nullptr, 4, "WORK"));
  EXPECT_TRUE(list.InsertAt(list.GetCount() - 1, 11, "CATEGORIES:", 8, "LANGUAGE", 4, "HOME"));
  EXPECT_FALSE(list.InsertAt(-2, 3, "UID", 0, nullptr, 1, "1"));
  EXPECT_EQ(Written(list),
            "BEGIN:VEVENT\r\nCATEGORIES:WORK\r\nCATEGORIES;LANGUAGE:HOME\r\nEND:VEVENT\r\n");

  EXPECT_FALSE(list.SetValueAt(1, "WORK"));  // the same text is no change
  EXPECT_TRUE(list.SetValueAt(1, "work"));   // compared with case
  EXPECT_TRUE(list.SetParametersAt(1, "LANGUAGE=en"));
  EXPECT_FALSE(list.SetParametersAt(1, "LANGUAGE=en"));
  // This also clears the parameters again, which is why the joined text below begins with
  // "CATEGORIES:work".
  EXPECT_TRUE(list.SetParametersAt(1, nullptr));  // a missing text always differs
  EXPECT_FALSE(list.SetValueAt(9, "x"));
  EXPECT_FALSE(list.SetValueAt(-1, "x"));
  EXPECT_EQ(list.GetValue(9), nullptr);

  CStr joined;
  EXPECT_EQ(list.WriteMatching(11, "categories:", joined, 2, ", "), 2);
  // The trailing ", " is expected, as the separator follows the last match too.
  EXPECT_STREQ(joined.GetTextOrEmpty(), "CATEGORIES:work, CATEGORIES;LANGUAGE:HOME, ");
  CSZList collected;
  EXPECT_EQ(list.CollectMatching(10, "CATEGORIES", collected), 2);
  EXPECT_STREQ(collected.GetAt(1), "CATEGORIES;LANGUAGE:HOME");

  CStr range;
  // The list holds 4 properties: an end of 9 is cut to 4, a start of 4 leaves nothing, and a start
  // of -1 is refused. Only the first call adds text.
  EXPECT_EQ(list.WriteRange(range, 3, 9), 1);
  EXPECT_EQ(list.WriteRange(range, 4, -1), 0);
  EXPECT_EQ(list.WriteRange(range, -1, 2), 0);
  EXPECT_STREQ(range.GetTextOrEmpty(), "END:VEVENT\r\n");

  EXPECT_EQ(list.RemoveMatching(10, "CATEGORIES"), 2);
  // Only BEGIN and END remain after the removal, so index 2 is now out of range.
  EXPECT_FALSE(list.RemoveAt(2));
  EXPECT_TRUE(list.RemoveAt(0));
  EXPECT_EQ(Written(list), "END:VEVENT\r\n");
  list.DeleteAll();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(CalPropertyListTest, GrowsLikeTheSystemsLists) {
  CCalPropertyList list;
  EXPECT_EQ(list.GetCapacity(), 2);
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    const std::string value = std::to_string(i);
    // Even numbers are appended and odd ones go to the front, giving 39, 37 ... 1, 0, 2 ... 38.
    // Growth is thus tested together with the shifting of entries.
    ASSERT_TRUE(list.InsertAt(i % 2 == 0 ? -1 : 0, 1, "X", 0, nullptr, Len(value.c_str()),
                              value.c_str()));
    if (i == 0) {
      EXPECT_EQ(list.GetCapacity(), 12);
    }
    // The ninth property already brings the capacity from 12 to 32, before the array is full.
    if (i == 8) {
      EXPECT_EQ(list.GetCapacity(), 32);
    }
  }
  EXPECT_EQ(list.GetCount(), 40);
  EXPECT_STREQ(list.GetValue(0), "39");   // the odd ones went to the front
  EXPECT_STREQ(list.GetValue(39), "38");  // the even ones to the end
}

TEST(CalTimingNamesTest, NamesThatSayWhenAnItemHappens) {
  EXPECT_STREQ(kCalTimingNames[0], "DTSTART");
  EXPECT_STREQ(kCalTimingNames[7], "STATUS");
  // Here the listed name must be a prefix of the argument, the reverse of the list's lookups, so
  // text after the name does no harm.
  for (const char* name : {"DTSTART", "dtend", "DUE", "RDATE", "RRULE", "EXDATE", "EXRULE",
                           "STATUS", "DTSTART;TZID=X", "DUE:"})
    EXPECT_TRUE(CalIsTimingName(name)) << name;
  // DTSTAMP parts from DTSTART at its sixth letter, and "DT" is too short to contain any listed
  // name.
  for (const char* name : {"SUMMARY", "DTSTAMP", "SEQUENCE", "", "DT"})
    EXPECT_FALSE(CalIsTimingName(name)) << name;
  EXPECT_FALSE(CalIsTimingName(nullptr));
}

}  // namespace
