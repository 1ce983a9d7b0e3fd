// Tests of the statistics XML: the exact text of each counter kind, the document's head
// with the ring files' slot starts, name lists (order, case, unknown names) and the
// shape of a composite counter's histories.
#include "shared/app/stats/statistics_xml.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "shared/app/stats/stat_composite_counter.h"
#include "shared/app/stats/stat_single_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/lists/sz_list.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

constexpr TimeValue kNow = 1704900000;
TimeValue FixedClock() { return kNow; }

class StatisticsXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    set.SetClock(&FixedClock);
    set.SetLegacyFilePath(folder.Join("none.stats").c_str());
    set.Open(folder.Path().c_str(), "email");
    set.Load();
  }

  CStatCounter* Counter(int32_t kind, const char* name) {
    CStatCounter* counter = nullptr;
    EXPECT_EQ(set.GetCounter(kind, name, &counter), 0);
    return counter;
  }

  std::string Xml(const CSZList* names) {
    CStr out;
    EXPECT_EQ(set.GetXml(names, &out), -1);
    return out.GetTextOrEmpty();
  }

  std::string Head() {
    return "<statistics  time=\"" + std::to_string(set.GetRingFile(kStatRingCurrent).GetSlotStart()) +
           "\" minute=\"" + std::to_string(set.GetRingFile(kStatRingMinute).GetSlotStart()) +
           "\" hour=\"" + std::to_string(set.GetRingFile(kStatRingHour).GetSlotStart()) +
           "\" day=\"" + std::to_string(set.GetRingFile(kStatRingDay).GetSlotStart()) + "\">\n";
  }

  static std::string Zeros(int count, const std::string& last) {
    std::string text;
    for (int i = 0; i < count - 1; i++) text += "0,";
    return text + last + ",";
  }

  ScopedTimeZone zone{"UTC"};
  ScopedTestFolder folder;
  CStatisticsSet set;
};

TEST_F(StatisticsXmlTest, CompositeCounterHasThreeHistoriesOfTheRingLengths) {
  Counter(kStatKindComposite, "EmailIn")->Add(3);
  const std::string expected =
      Head() + "<stat name=\"emailin\" value=\"3\">" +
      "\n\t<data name=\"minute\" length=\"288\" period=\"300\">" + Zeros(288, "3") + "</data>" +
      "\n\t<data name=\"hour\" length=\"168\" period=\"3600\">" + Zeros(168, "3") + "</data>" +
      "\n\t<data name=\"day\" length=\"120\" period=\"86400\">" + Zeros(120, "3") + "</data>" +
      "\n</stat>\n</statistics>";
  EXPECT_EQ(Xml(nullptr), expected);
  // The head's times are the slot starts, on their period grid at or before now.
  EXPECT_EQ(set.GetRingFile(kStatRingHour).GetSlotStart() % 3600, 0);
  EXPECT_LE(set.GetRingFile(kStatRingDay).GetSlotStart(), kNow);
}

TEST_F(StatisticsXmlTest, NameListPicksCountersInListOrderIgnoringCaseAndUnknownNames) {
  Counter(kStatKindSingle, "Alpha")->Add(1);
  Counter(kStatKindSingle, "Beta")->Add(-2);
  CSZList names;
  names.Add("BETA");
  names.Add("nosuchcounter");
  names.Add("alpha");
  EXPECT_EQ(Xml(&names), Head() +
                             "<stat name=\"beta\" value=\"-2\"/>\n"
                             "<stat name=\"alpha\" value=\"1\"/>\n"
                             "</statistics>");
  // An empty list means every counter, as no list does.
  CSZList empty;
  EXPECT_EQ(Xml(&empty), Xml(nullptr));
  EXPECT_NE(Xml(nullptr).find("name=\"beta\""), std::string::npos);
  EXPECT_NE(Xml(nullptr).find("name=\"alpha\""), std::string::npos);
}

TEST_F(StatisticsXmlTest, EmptySetAndNullOut) {
  EXPECT_EQ(Xml(nullptr), Head() + "</statistics>");
  EXPECT_EQ(set.GetXml(nullptr, nullptr), -1);
}

TEST(StatisticsXmlCounterTest, HistoryAloneAndEscapedNames) {
  CStatSingleCounter odd("a\"<b");
  odd.Set(7);
  CStr out;
  AppendXml(odd, out);
  // A name can never end its attribute or open a tag.
  EXPECT_EQ(std::regex_search(out.GetTextOrEmpty(), std::regex("name=\"a[^\"<]*b\" value=\"7\"/>\n$")),
            true)
      << out.GetTextOrEmpty();

  CStatHistory history;  // unbound: no slots
  CStr historyOut;
  AppendXml(history, historyOut);
  EXPECT_STREQ(historyOut.GetTextOrEmpty(), "<stat name=\"\"><data></data></stat>\n");
}

}  // namespace
