// Tests of CReportsComponent through the settings schemas both programs ship: which list
// entries become reports and with what schedule and template, publishing on consecutive
// ticks (logged and counted), a publish that writes nothing (logged, not counted), a
// reconfiguration in the middle of a period, and a period the tables do not know.
#include "shared/reports/reports_component.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

constexpr TimeValue kDaySeconds = 86400;

// The wall clock moved on by the test: issue files carry real modification times.
TimeValue clockOffset = 0;
// SetClock takes a plain function pointer, which cannot capture anything, so the offset it adds
// lives at namespace scope. It outlasts a fixture, hence the reset in SetUp.
TimeValue ShiftedClock() { return ReadSystemClock() + clockOffset; }

// Entry 0 is switched "no" and still becomes a report, because the presence of the switch is what
// counts. Entry 1 has a slash in its uid and no expiry, so it exercises the sanitising and the
// schema's default. "Daily" and "daily" both lead to daily.tmpl.
constexpr char kTwoReports[] =
    "[Reports]\r\n"
    "report0enable=no\r\nreport0uid=daily\r\nreport0name=Daily\r\nreport0template=Daily\r\n"
    "report0period=Daily\r\nreport0expiry=TwoDays\r\n"
    "report1enable=yes\r\nreport1uid=we/ek\r\nreport1name=Weekly\r\nreport1template=daily\r\n"
    "report1period=Weekly\r\n";

// The parameter is the path of one settings schema. Each test gets its own folder, statistics set
// and component, and drives the component as the service would: Configure, then PublishDue once
// per tick.
class ReportsComponentTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The order matters: the folders and the template must exist before anything is configured, and
  // the component needs its statistics set before RegisterStatistics and Configure. StartReports
  // creates the manager that List() dereferences, even in a test that ends up with no reports.
  void SetUp() override {
    clockOffset = 0;
    ASSERT_TRUE(folder.IsValid());
    ASSERT_TRUE(ReadSchema(""));
    std::filesystem::create_directories(folder.Join("reports/templates"));
    std::filesystem::create_directories(folder.Join("logs"));
    // The text shows the report's name and the issued count at rendering time, so one template is
    // enough to tell the issues of both reports apart and to reveal when the counter was raised.
    ASSERT_TRUE(WriteTestFile(folder.Join("reports/templates/daily.tmpl"),
                              "<?QZV_REPORT_NAME?>: <?QZV_STAT_ReportsIssued?>"));
    set.SetLegacyFilePath(folder.Join("none.stats").c_str());
    ASSERT_EQ(set.Open(folder.Join("stats").c_str(), "email"), 0);
    set.Load();
    component.SetStatisticsSet(&set);
    component.ResetLog();
    component.StartReports();
    component.RegisterStatistics();
    component.SetClock(&ShiftedClock);
  }

  // The schema of the program, with the period's allowed words extended when given.
  bool ReadSchema(const std::string& extraPeriodWords) {
    std::string text = ReadTestFile(GetParam());
    const std::string yearly = "Yearly</allowed>";
    const size_t at = text.find(yearly);
    if (at == std::string::npos) return false;
    // The insertion point lies just before the closing tag: ",Never" turns "Yearly</allowed>" into
    // "Yearly,Never</allowed>". The new word takes the index after Yearly's 7, which is 8 and
    // outside the period table.
    text.insert(at + yearly.size() - std::string("</allowed>").size(), extraPeriodWords);
    schema = std::make_unique<CXMLDocument>();
    return schema->Parse(static_cast<int32_t>(text.size()), text.c_str()) == 0;
  }

  int32_t Configure(const char* settings) {
    // The configuration is gone when this returns, so the component has to take what it needs
    // during the call. A second call therefore acts as a full reconfiguration.
    CConfig config;
    config.SetText(settings);
    return component.Configure(config, schema->root.get(), nullptr);
  }

  CReportList& List() { return *component.GetReportManager()->GetList(); }

  std::string LogText() {
    // Lines may still be buffered, so they are flushed before the file is read. The text holds
    // everything logged since the test began, not just the latest step.
    component.GetLog()->Flush(true);
    return ReadTestFile(folder.Join("logs/Reports.log"));
  }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
  }

  // Members are destroyed in reverse order: the component goes before the set it borrows from, and
  // the current folder is given up before the test folder is removed.
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  std::unique_ptr<CXMLDocument> schema;
  CStatisticsSet set;
  CReportsComponent component;
};

TEST(ReportSchedule, TablesByIndex) {
  const TimeValue periods[] = {1800, 3600, 86400, 172800, 604800, 1209600, 2628000, 31536000, 0};
  const TimeValue expiries[] = {172800,  604800,   1209600,  2628000, 5256000,
                                7884000, 15768000, 31536000, 63072000, 2592000};
  for (int32_t index = 0; index < 10; index++) {
    // The array has nine values, so index 9 is compared with a literal 0 instead of reading past
    // its end. In the expiry list, the entry at 9 is already the 30-day fallback, 30 * 86400 =
    // 2592000.
    EXPECT_EQ(ReportPeriodSeconds(index), index < 9 ? periods[index] : 0) << index;
    EXPECT_EQ(ReportExpirySeconds(index), expiries[index]) << index;
  }
  EXPECT_EQ(ReportPeriodSeconds(-1), 0);
  EXPECT_EQ(ReportExpirySeconds(-1), 2592000);
}

TEST_P(ReportsComponentTest, ListEntriesUpToTheFirstMissingSwitchBecomeReports) {
  // The link "up" leads back to the test folder, so "up/secret" would reach secret.tmpl outside
  // the templates folder through a linked directory. link.tmpl below reaches the same file through
  // a linked file.
  std::filesystem::create_directory_symlink(folder.Path(), folder.Join("reports/templates/up"));
  ASSERT_TRUE(WriteTestFile(folder.Join("secret.tmpl"), "secret"));
  std::filesystem::create_symlink(folder.Join("secret.tmpl"),
                                  folder.Join("reports/templates/link.tmpl"));
  // Seven entries give five reports: entry 2 has an empty uid and is skipped, and the missing
  // entry 6 ends the list before entry 7 is read.
  const std::string settings = std::string(kTwoReports) +
      "report2enable=yes\r\nreport2uid=\r\nreport2name=No uid\r\n"
      "report3enable=yes\r\nreport3uid=hourly\r\nreport3template=../daily\r\n"
      "report3period=Hourly\r\nreport3expiry=TwoYears\r\n"
      "report4enable=yes\r\nreport4uid=link\r\nreport4template=Link\r\n"
      "report5enable=yes\r\nreport5uid=up\r\nreport5template=up/secret\r\n"
      "report7enable=yes\r\nreport7uid=afterthegap\r\n";
  ASSERT_EQ(Configure(settings.c_str()), 1);
  struct Expected {
    const char* uid;
    TimeValue period;
    TimeValue expiry;
    const char* templateName;
  } expected[] = {
      {"daily", 86400, 172800, "daily.tmpl"},
      {"we_ek", 604800, 2628000, "daily.tmpl"},
      {"hourly", 3600, 63072000, nullptr},
      {"link", 86400, 2628000, nullptr},
      {"up", 86400, 2628000, nullptr},
  };
  // This must stop the test on a mismatch, because the loop indexes the expected table by the
  // list's count.
  ASSERT_EQ(List().GetCount(), static_cast<int32_t>(std::size(expected)));
  for (int32_t index = 0; index < List().GetCount(); index++) {
    const CReport& report = *List().GetAt(index);
    const Expected& row = expected[index];
    EXPECT_STREQ(report.GetUid(), row.uid);
    EXPECT_EQ(report.GetPeriod(), row.period) << row.uid;
    EXPECT_EQ(report.GetExpiry(), row.expiry) << row.uid;
    EXPECT_STREQ(report.GetTemplateName() ? report.GetTemplateName() : "(none)",
                 row.templateName ? row.templateName : "(none)");
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder.Join("reports")));
  const std::string log = LogText();
  // One line for each refused template: hourly, link and up. Those reports stay in the list
  // without a template.
  EXPECT_EQ(Count(log, "is not read"), 3u) << log;
}

TEST_P(ReportsComponentTest, DueReportsGoOutOnConsecutiveTicksLoggedAndCounted) {
  ASSERT_EQ(Configure(kTwoReports), 1);
  EXPECT_EQ(component.PublishDue(), 1);
  // Publishing leaves the report's period in the set, where the "auto" selector of the statistics
  // tags reads it: 86400 selects minutes, 604800 hours.
  EXPECT_EQ(set.GetAutoSpan(), 86400);
  EXPECT_EQ(component.PublishDue(), 1);
  EXPECT_EQ(set.GetAutoSpan(), 604800);
  EXPECT_EQ(component.PublishDue(), 0);
  CStatCounter* issued = set.FindCounter("ReportsIssued");
  ASSERT_NE(issued, nullptr);
  EXPECT_EQ(issued->Get(), 2);
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "Publishing issue of report 'Daily'"), 1u) << log;
  EXPECT_EQ(Count(log, "Publishing issue of report 'Weekly'"), 1u) << log;

  // Both issues were rendered with the counter as it stood.
  CStr reply;
  ASSERT_EQ(List().GetLastIssueByUid("daily", reply), 0);
  // The counter rises after an issue is rendered, so the first issue shows 0 and the second 1.
  // Including the "<" that follows proves that the number ends there.
  EXPECT_EQ(std::string(reply.GetTextOrEmpty()).substr(0, 9), "Daily: 0<");
  ASSERT_EQ(List().GetLastIssueByUid("we_ek", reply), 0);
  EXPECT_EQ(std::string(reply.GetTextOrEmpty()).substr(0, 10), "Weekly: 1<");

  // A reconfiguration in the middle of the period publishes nothing new: the last issue
  // is learnt again from the newest file.
  clockOffset = kDaySeconds / 2;
  ASSERT_EQ(Configure(kTwoReports), 1);
  EXPECT_NE(List().GetAt(0)->GetLastIssueTime(), -1);
  EXPECT_EQ(component.PublishDue(), 0);
  // Ten seconds past one day makes the daily report due again but not the weekly one, which needs
  // 604800. The first daily issue is still within its two-day expiry, so two are counted.
  clockOffset = kDaySeconds + 10;
  EXPECT_EQ(component.PublishDue(), 1);
  EXPECT_EQ(component.PublishDue(), 0);
  EXPECT_EQ(List().GetAt(0)->CountIssues(), 2);
  EXPECT_EQ(List().GetAt(1)->CountIssues(), 1);

  // The verbs of the manager; a failed one is left to the next component.
  CStr out;
  EXPECT_EQ(component.HandleCommand("REPORTLIST", 1, nullptr, out), kServiceResultSuccess);
  EXPECT_NE(std::string(out.GetTextOrEmpty()).find("uid=\"we_ek\""), std::string::npos);
  EXPECT_EQ(component.HandleCommand("REPORTGET", 1, nullptr, out), kServiceResultMethodNotFound);
  EXPECT_GT(component.ReportMemory(out), static_cast<int64_t>(sizeof(component)));
}

// A report that writes no file (no template; a data folder that cannot be made) is no
// issue: one error line for the period, nothing counted, and it is not due again before
// the next period.
TEST_P(ReportsComponentTest, APublishThatWritesNoFileIsLoggedOnceAndNotCounted) {
  const struct {
    const char* templateName;
    bool dataFolderBlocked;
    const char* reason;
  } rows[] = {{"missing", false, "it has no template"},
              {"daily", true, "its issue file could not be written"}};
  for (const auto& row : rows) {
    // Both rows share one folder, so the data folder is cleared first. In the second row a plain
    // file takes its place, and the folder cannot be created.
    std::filesystem::remove_all(folder.Join("reports/data"));
    if (row.dataFolderBlocked) {
      ASSERT_TRUE(WriteTestFile(folder.Join("reports/data"), "a file"));
    }
    const std::string settings = std::string("[Reports]\r\nreport0enable=yes\r\nreport0uid=failing\r\n") +
                                 "report0name=Failing\r\nreport0template=" + row.templateName +
                                 "\r\nreport0period=Hourly\r\n";
    // The log carries over from row to row, so the check is for one more line than before: 0 to 1,
    // then 1 to 2. The second PublishDue must add none.
    const size_t linesBefore = Count(LogText(), "Could not publish issue of report 'Failing': ");
    ASSERT_EQ(Configure(settings.c_str()), 1);
    EXPECT_EQ(component.PublishDue(), 0) << row.reason;
    EXPECT_EQ(component.PublishDue(), 0) << row.reason;
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "Could not publish issue of report 'Failing': "), linesBefore + 1) << log;
    EXPECT_NE(log.find(std::string("'Failing': ") + row.reason), std::string::npos) << log;
    EXPECT_EQ(Count(log, "Publishing issue of report 'Failing'"), 0u) << log;
    CStatCounter* issued = set.FindCounter("ReportsIssued");
    EXPECT_TRUE(issued == nullptr || issued->Get() == 0) << row.reason;
    EXPECT_EQ(List().GetAt(0)->CountIssues(), 0) << row.reason;
  }
}

TEST_P(ReportsComponentTest, APeriodTheTablesDoNotKnowIsNeverPublished) {
  ASSERT_TRUE(ReadSchema(",Never"));
  constexpr char kSettings[] =
      "[Reports]\r\nreport0enable=yes\r\nreport0uid=never\r\nreport0template=daily\r\n"
      "report0period=Never\r\n";
  ASSERT_EQ(Configure(kSettings), 1);
  ASSERT_EQ(List().GetCount(), 1);
  EXPECT_EQ(List().GetAt(0)->GetPeriod(), 0);
  // 400 days is longer than the longest period in the table, 365 days, so a report with any known
  // period would have come due by then.
  for (TimeValue offset : {0L, 100L, 400L * kDaySeconds}) {
    clockOffset = offset;
    EXPECT_EQ(component.PublishDue(), 0);
  }
  EXPECT_EQ(List().GetAt(0)->CountIssues(), 0);
  // Exactly one line after three ticks shows that the message comes from the configuration and is
  // not repeated by PublishDue.
  EXPECT_EQ(Count(LogText(), "Report 'never' has no valid period (8)"), 1u);
}

TEST_P(ReportsComponentTest, WithoutStatisticsThereAreNoReports) {
  // Taking the set away before Configure is what leaves the list empty; the call still answers 1,
  // since running without statistics is not an error.
  component.SetStatisticsSet(nullptr);
  ASSERT_EQ(Configure(kTwoReports), 1);
  EXPECT_EQ(List().GetCount(), 0);
  EXPECT_EQ(component.PublishDue(), 0);
}

// Every TEST_P runs once per schema, so both must offer the period and expiry words used here,
// with the same defaults.
INSTANTIATE_TEST_SUITE_P(BothPrograms, ReportsComponentTest,
                         ::testing::Values(QZV_BRINDLOWTARLEN_SCHEMA, QZV_KOVRA_SCHEMA));

}  // namespace
