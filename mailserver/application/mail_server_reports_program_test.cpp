// The built mail server publishes a configured report from its tick and serves its issues
// to the administrator (shared/application/testing/report_program_checks.h); the report
// the README sets up, on the template the program ships, is published with its figures
// and charts, while a report whose template is missing writes nothing and says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mailserver/application/mail_server_app.h"
#include "shared/application/testing/report_program_checks.h"
#include "shared/platform/testing/wait_for.h"

namespace {

TEST(MailServerReports, TheTickPublishesAChartReportThatTheAdminVerbsServe) {
  CheckReportsPublishedByTheTick(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

// The issue file of the report uid in the program folder, empty while there is none.
std::string IssueFileOf(const ProgramUnderTest& program, const std::string& uid) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(program.Path("reports/data"), error)) {
    if (entry.path().filename().string().starts_with("report_" + uid + "_")) return entry.path().string();
  }
  return "";
}

TEST(MailServerReports, TheShippedSummaryTemplateIsPublishedAndAMissingTemplateWritesNothing) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(program.Exists("reports/templates/summary.tmpl"));
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                            program.AdminSettings() +
                                "[Reports]\r\n"
                                "report0enable=yes\r\nreport0uid=summary\r\nreport0name=Mail summary\r\n"
                                "report0template=summary\r\nreport0period=Daily\r\n"
                                "report1enable=yes\r\nreport1uid=missing\r\nreport1name=Missing\r\n"
                                "report1template=nosuch\r\nreport1period=Daily\r\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  const std::string reportsLog = program.Path("logs/Reports.log");
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = ReadTestFile(reportsLog);
    return !IssueFileOf(program, "summary").empty() &&
           log.find("Could not publish issue of report 'Missing'") != std::string::npos;
  }, 60000)) << ReadTestFile(reportsLog);

  // "report_summary_<issue id>.dat": the issue uid is "summary_<issue id>".
  const std::string issueFile = std::filesystem::path(IssueFileOf(program, "summary")).stem().string();
  const std::string text = RunCommand("curl -s -m 20 'http://127.0.0.1:" + std::to_string(program.AdminPort()) +
                                      "/service?action=REPORTISSUEGET&uid=" +
                                      issueFile.substr(std::string("report_").size()) + "'");
  EXPECT_NE(text.find("<h1>Mail summary</h1>"), std::string::npos) << text;
  EXPECT_NE(text.find("published every day."), std::string::npos) << text;
  EXPECT_NE(text.find("<tr><th>Received over SMTP</th><td>0</td></tr>"), std::string::npos) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  // Both charts travel with the issue as inline PNG items.
  EXPECT_NE(text.find("<data id=\"QZV_INLINE_DATA\""), std::string::npos) << text;
  EXPECT_EQ(CountOf(text, "<item "), 2u) << text;

  EXPECT_EQ(IssueFileOf(program, "missing"), "");
  const std::string log = ReadTestFile(reportsLog);
  EXPECT_EQ(CountOf(log, "Could not publish issue of report 'Missing'"), 1u) << log;
  EXPECT_EQ(log.find("Publishing issue of report 'Missing'"), std::string::npos) << log;
  EXPECT_NE(log.find("Publishing issue of report 'Mail summary'"), std::string::npos) << log;
}

}  // namespace
