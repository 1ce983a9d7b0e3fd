// Tests of the statistics template tags: totals and error comments, value lists with
// every history selector, image names and sizes of charts, the time axis by selector,
// and the set's lock.
#include "shared/reports/statistics_tag_resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shared/reports/testing/statistics_tag_fixture.h"
#include "shared/web/images/testing/recording_image.h"
#include "shared/web/images/time_chart.h"
#include "shared/web/templates/template_inline_data.h"

namespace {

using StatisticsTagTest = StatisticsTagFixture;

struct InlineImage {
  std::string name;
  std::string bytes;
  uint32_t width = 0;
  uint32_t height = 0;
};

uint32_t Big32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; i++) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Cuts the inline block off the text and answers its items, with the sizes from the
// PNG header.
std::vector<InlineImage> TakeImages(std::string& text) {
  CStr block(text.c_str());
  CTemplateInlineItemList items;
  CTemplateInlineData::Parse(block, items, true);
  text.assign(block.GetTextOrEmpty(), block.GetLength());
  std::vector<InlineImage> images;
  for (const CTemplateInlineItem& item : items) {
    InlineImage image;
    image.name = item.name.GetTextOrEmpty();
    image.bytes.assign(item.bytes.GetTextOrEmpty(), item.bytes.GetLength());
    if (image.bytes.size() >= 24 && image.bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
      image.width = Big32(image.bytes, 16);
      image.height = Big32(image.bytes, 20);
    }
    images.push_back(image);
  }
  return images;
}

TEST_F(StatisticsTagTest, TotalsAndWhatTagsWriteForUnknownCountersAndMissingHistories) {
  emailIn->Add(42);
  single->Add(7);
  struct Row {
    const char* tag;
    const char* expected;
  };
  const Row rows[] = {
      {"<?QZV_STAT_EmailIn?>", "42"},
      {"<?QZV_STAT_emailin?>", "42"},
      {"<?QZV_STAT_Single?>", "7"},
      {"<?QZV_STAT_Nothing?>", "<!--ERROR: Statistic 'Nothing'not found-->"},
      {"<?QZV_STAT_Nothing[Mails/day,graph,img,bars,400,200]?>", "missing.gif"},
      {"<?QZV_STAT_Nothing[Mails/day,graphic]?>", "missing.gif"},
      {"<?QZV_STAT_Nothing[Mails/day,values]?>", "<!--ERROR: Statistic 'Nothing'not found-->"},
      {"<?QZV_STAT_EmailIn[]?>", "42"},
      {"<?QZV_STAT_EmailIn[Mails/hour]?>", "42"},
      {"<?QZV_STAT_EmailIn[Mails,values]?>",
       "<!--ERROR: Non audit stat'EmailIn' selected for values display-->"},
      {"<?QZV_STAT_Single[Mails/hour,values]?>",
       "<!--ERROR: Non audit stat'Single' selected for values display-->"},
      {"<?QZV_STAT_EmailIn[Mails/hour,table]?>", ""},
      {"<?QZV_STAT_EmailIn[Mails/day,graph]?>", ""},
      {"<?QZV_STAT_EmailIn[Mails/day,graph,../,bars,40,20]?>", ""},
      // Another prefix (case counts) is left to the next resolver.
      {"<?qzv_stat_EmailIn?>", "<!-- Unknown token: 'qzv_stat_EmailIn' -->"},
  };
  for (const Row& row : rows) EXPECT_EQ(Render(row.tag), row.expected) << row.tag;
  // None of them drew a chart.
  EXPECT_EQ(set.NextGraphNumber(), 1);
}

TEST_F(StatisticsTagTest, ValuesRunFromTheGivenSlotWithPrefixSeparatorAndSuffix) {
  std::vector<int32_t> slots(168);
  for (int32_t i = 0; i < 168; i++) slots[i] = i * 3 + 1;
  emailIn->GetHour().SetAll(slots.data(), 40);
  // Slot 0 of the list is the current one (position 40), slot 1 the oldest (41).
  auto listed = [&](int32_t from) {
    std::string text;
    for (int32_t i = from; i < 168; i++) text += std::to_string(slots[(40 + i) % 168]) + ";";
    return text;
  };
  EXPECT_EQ(Render("<?QZV_STAT_EmailIn[Mails/hour,values,1,(,;,)]?>"), "(" + listed(1) + ")");
  EXPECT_EQ(Render("<?QZV_STAT_EmailIn[Mails/hour,values,0,(,;,)]?>"), "(" + listed(0) + ")");
  EXPECT_EQ(Render("<?QZV_STAT_EmailIn[Mails/hour,values,-3,(,;,)]?>"), "(" + listed(0) + ")");
  EXPECT_EQ(Render("<?QZV_STAT_EmailIn[Mails/hour,values,500,(,;,)]?>"), "()");
  // Without separator the numbers run together; without start the current slot leads.
  std::string bare;
  for (int32_t i = 0; i < 168; i++) bare += std::to_string(slots[(40 + i) % 168]);
  EXPECT_EQ(Render("<?QZV_STAT_EmailIn[Mails/hour,values]?>"), bare);
  // Counters are shown with their sign as the stored 32-bit value holds them.
  emailIn->GetDay().Set(-5);
  EXPECT_EQ(Render("<?QZV_STAT_EmailIn[Mails/day,values,0,[,;]?>").substr(0, 4), "[-5;");
}

TEST_F(StatisticsTagTest, SelectorsPickTheHistoryAndAutoFollowsTheReportPeriod) {
  struct Row {
    const char* caption;
    int32_t autoSpan;
    int32_t slots;
  };
  const Row rows[] = {
      {"Mails/minute", 0, 288},          {"Mails/hour", 0, 168},     {"Mails/day", 0, 120},
      {"Mails/weekly", 0, 288},          {"Mails/Hour", 0, 288},     {"Mails/auto", 0, 288},
      {"Mails/auto", 86400, 288},        {"Mails/auto", 86401, 168}, {"Mails/auto", 604800, 168},
      {"Mails/daily auto", 604801, 120},
  };
  for (const Row& row : rows) {
    set.SetAutoSpan(row.autoSpan);
    const std::string tag = std::string("<?QZV_STAT_EmailIn[") + row.caption + ",values,0,<,;,>]?>";
    const std::string rendered = Render(tag);
    EXPECT_EQ(static_cast<int32_t>(std::count(rendered.begin(), rendered.end(), ';')), row.slots)
        << row.caption << " " << row.autoSpan;
  }
}

TEST_F(StatisticsTagTest, GraphTagsNameTheirImagesApartAndCarryThemAtTheirSizes) {
  std::string rendered = Render(
      "<img src=\"<?QZV_STAT_EmailIn[Mails/day,graph,img,bars,400,200,#ff0000]?>\">"
      "<img src=\"<?QZV_STAT_EmailIn[Mails/day,graph,img,bars,400,200,#ff0000]?>\">"
      "<img src=\"<?QZV_STAT_EmailIn[Shares,graph,pie,pie,120,90,#ff0000,EmailIn,In]?>\">"
      "<img src=\"<?QZV_STAT_Single[Mails/day,graph,plain,bars,40,20,#ff0000]?>\">"
      "<img src=\"<?QZV_STAT_EmailIn[Mails/day,graph,../Evil name_1-x,bars,0,-3]?>\">"
      "<img src=\"<?QZV_STAT_EmailIn[Mails/day,graph,big,bars,99999,abc]?>\">");
  const std::vector<InlineImage> images = TakeImages(rendered);
  // graph number, then token index, both in hexadecimal.
  EXPECT_EQ(rendered,
            "<img src=\"img10.png\"><img src=\"img21.png\"><img src=\"pie32.png\">"
            "<img src=\"plain43.png<!--ERROR: Non audit stat 'Single' selected for graph "
            "display-->\"><img src=\"Evilname_1-x54.png\"><img src=\"big65.png\">");
  struct Expected {
    const char* name;
    uint32_t width;
    uint32_t height;
  };
  const Expected expected[] = {{"img10.png", 400, 200},
                               {"img21.png", 400, 200},
                               {"pie32.png", 120, 90},
                               {"Evilname_1-x54.png", 1, 1},
                               {"big65.png", 4096, 1}};
  ASSERT_EQ(images.size(), std::size(expected));
  for (size_t i = 0; i < images.size(); i++) {
    EXPECT_EQ(images[i].name, expected[i].name);
    EXPECT_EQ(images[i].width, expected[i].width) << expected[i].name;
    EXPECT_EQ(images[i].height, expected[i].height) << expected[i].name;
  }
  // A rendering starts with no items left from the one before.
  std::string again = Render("<?QZV_STAT_EmailIn?>");
  EXPECT_TRUE(TakeImages(again).empty());
}

TEST_F(StatisticsTagTest, TimeAxisFollowsTheSelector) {
  struct Row {
    const char* caption;
    const char* selector;
    const char* title;
    const char* firstLabel;  // the label at the right end of the axis; "": no labels
  };
  // 13:27:42 on a Wednesday: the hour axis ends at the next half hour, the day axis now,
  // the month axis on the Sunday after.
  const Row rows[] = {
      {"Mails/minute", "minute", "Mails", "13:30"},
      {"Mails/hour", "hour", "Mails/hour", "Wed"},
      {"Mails/auto", "day", "Mails/day", "14 Jan"},
      {"Mails/week", "week", "Mails", ""},
      {"Mails", "", "Mails", ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> texts;
    CStr title;
    std::thread drawing([&]() {
      CTimeChart chart;
      title = CStatisticsTagResolver::SetUpTimeAxis(chart, row.caption, row.selector);
      const int32_t values[] = {1, 2, 3};
      chart.SetSeriesValues(0, 3, values);
      RecordingImage image;
      if (image.Create(500, 150) != 0) return;
      chart.Draw(500, 150, image);
      texts = image.Texts();
    });
    drawing.join();
    EXPECT_STREQ(title.GetTextOrEmpty(), row.title) << row.selector;
    if (*row.firstLabel == 0) {
      EXPECT_TRUE(texts.empty()) << row.selector;
    } else {
      ASSERT_FALSE(texts.empty()) << row.selector;
      EXPECT_EQ(texts[0], row.firstLabel) << row.selector;
    }
  }
  // An empty caption leaves the chart as it was.
  CTimeChart untouched;
  EXPECT_STREQ(CStatisticsTagResolver::SetUpTimeAxis(untouched, "", "hour").GetTextOrEmpty(), "");
}

TEST_F(StatisticsTagTest, ATagWaitsForWhoeverHoldsTheSetsLock) {
  emailIn->Add(1);
  set.GetLock()->Lock();
  std::atomic<bool> done{false};
  std::string rendered;
  std::thread rendering([&]() {
    rendered = Render("<?QZV_STAT_EmailIn?>");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  emailIn->Set(9);
  set.GetLock()->Unlock();
  rendering.join();
  EXPECT_EQ(rendered, "9");
}

}  // namespace
