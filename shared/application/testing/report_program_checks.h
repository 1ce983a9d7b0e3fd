// Test helper: scheduled reports checked through a running copy of a built program. A
// report whose template draws a statistics chart is published by the program's tick;
// the report verbs are asked with curl's Digest login and their XML passes xmllint; the
// issue file inflates with Python's zlib to the text REPORTISSUEGET returns, its chart is
// a PNG that Pillow opens, and the page with its inline items as data: URLs shows the
// chart in headless chromium. Deleting two issues of two reports removes both files;
// hostile issue uids change no file.
//
// Interface: CheckReportsPublishedByTheTick(executable, logName) (gtest assertions
// inside).
#ifndef SHARED_APPLICATION_TESTING_REPORT_PROGRAM_CHECKS_H
#define SHARED_APPLICATION_TESTING_REPORT_PROGRAM_CHECKS_H

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/images/testing/image_peers.h"
#include "shared/web/interface/testing/selenium_chromium.h"

inline constexpr char kReportsTestPassword[] = "Rep0rt pass";

// Prints "same" when the issue file (argv 1) inflates after its 19-byte header to the
// fetched text (argv 2), then "cid format width height" of every inline image, and
// writes the page with the images as data: URLs to argv 3.
inline constexpr const char* kIssueFileChecks = R"PY(
import base64, io, sys, zlib, xml.etree.ElementTree as ET
from PIL import Image
data = open(sys.argv[1], 'rb').read()
fetched = open(sys.argv[2], 'rb').read()
text = zlib.decompress(data[19:])
print('same' if data[:8] == b'191605D2' and int(data[8:18]) == len(text) and text == fetched
      else 'differs')
page = text.decode('latin-1')
cut = page.index('<data id="QZV_INLINE_DATA"')
block = ET.fromstring(page[cut:page.index('</data>', cut) + 7])
page = page[:cut]
for item in block.iter('item'):
    raw = base64.b64decode(item.text)
    image = Image.open(io.BytesIO(raw))
    image.load()
    print(item.get('cid'), image.format, image.size[0], image.size[1])
    page = page.replace('src="%s"' % item.get('cid'),
                        'src="data:image/png;base64,%s"' % base64.b64encode(raw).decode())
open(sys.argv[3], 'w', encoding='latin-1').write(page)
)PY";

// Loads the page (args 0) and prints the heading and "widthxheight" of the chart.
inline constexpr const char* kShowIssuePage = R"PY(
driver.get('file://' + args[0])
WebDriverWait(driver, 30).until(
    lambda d: d.execute_script('return Array.from(document.images).every(i => i.complete)'))
print(driver.find_element(By.TAG_NAME, 'h1').text)
print(driver.execute_script(
    'var i = document.getElementById("chart"); return i.naturalWidth + "x" + i.naturalHeight'))
)PY";

// An issue file as the program writes it: the text in the compressed form of kind 1.
inline bool WriteIssueFile(const std::string& path, const std::string& text) {
  CCompressedStr bytes;
  bytes.SetBytes(static_cast<int32_t>(text.size()), text.data());
  return bytes.Compress(kCompressPlain) == kCompressOk &&
         WriteTestFile(path, std::string(bytes.GetTextOrEmpty(), static_cast<size_t>(bytes.GetLength())));
}

// Every file below the folder with its bytes.
inline std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadTestFile(entry.path().string());
  }
  return files;
}

inline void CheckReportsPublishedByTheTick(const std::string& executable, const std::string& logName) {
  ProgramUnderTest program(executable, logName);
  ASSERT_TRUE(program.IsReady());
  std::filesystem::create_directories(program.Path("reports/templates"));
  std::filesystem::create_directories(program.Path("reports/data"));
  ASSERT_TRUE(WriteTestFile(
      program.Path("reports/templates/stats.tmpl"),
      "<!DOCTYPE html><html><body><h1><?QZV_REPORT_NAME?></h1><p><?QZV_REPORT_DATETIME?></p>"
      "<img id=\"chart\" src=\"<?QZV_STAT_ReportsIssued[Issues/hour,graph,chart,bars,300,120,"
      "#ff0000]?>\"></body></html>"));
  // An issue of the weekly report written just now (it is not due) and one of report a.
  ASSERT_TRUE(WriteIssueFile(program.Path("reports/data/report_weekly_5f5e1000.dat"), "weekly"));
  ASSERT_TRUE(WriteIssueFile(program.Path("reports/data/report_a_1.dat"), "a"));
  ASSERT_TRUE(WriteTestFile(program.Path("reports/x_1"), "outside"));
  ASSERT_TRUE(WriteTestFile(
      program.Path(program.Name() + ".cfg"),
      program.AdminSettings() + "[Administrator]\r\npassword=" + kReportsTestPassword +
          "\r\n[Reports]\r\n"
          "report0enable=yes\r\nreport0uid=daily\r\nreport0name=Daily & more\r\n"
          "report0template=Stats\r\nreport0period=HalfHourly\r\n"
          "report1enable=yes\r\nreport1uid=weekly\r\nreport1name=Weekly\r\n"
          "report1template=stats\r\nreport1period=Weekly\r\n"
          "report2enable=yes\r\nreport2uid=a\r\nreport2name=A\r\nreport2period=Yearly\r\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  const std::string curl = std::string("curl -s -m 20 --digest -u 'Administrator:") +
                           kReportsTestPassword + "' 'http://127.0.0.1:" +
                           std::to_string(program.AdminPort()) + "/service?action=";
  const std::string statusOf = std::string("curl -s -m 20 -o /dev/null -w '%{http_code}' --digest -u "
                               "'Administrator:") + kReportsTestPassword + "' 'http://127.0.0.1:" +
                               std::to_string(program.AdminPort()) + "/service?action=";
  auto status = [&](const std::string& query) { return RunCommand(statusOf + query + "'"); };

  // The first tick publishes the daily report (the weekly one has its issue already).
  const std::string daily = program.Path("reports/data");
  std::string issueName;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (issueName.empty() && std::chrono::steady_clock::now() < end) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(daily, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("report_daily_")) issueName = name;
    }
    if (issueName.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(issueName.empty()) << program.LogText();
  const std::string issueId =
      issueName.substr(std::string("report_daily_").size(),
                       issueName.size() - std::string("report_daily_").size() - 4);

  for (const char* verb : {"REPORTLIST", "REPORTISSUELIST", "REPORTGET&uid=daily"}) {
    EXPECT_EQ(RunCommand(curl + verb + "' | xmllint --noout - && echo valid"), "valid\n") << verb;
  }
  const std::string list = RunCommand(curl + "REPORTLIST'");
  EXPECT_NE(list.find("name=\"Daily &amp; more\" uid=\"daily\""), std::string::npos) << list;
  EXPECT_NE(list.find("uid=\"weekly\" lastissue=\""), std::string::npos) << list;
  const std::string issues = RunCommand(curl + "REPORTISSUELIST'");
  EXPECT_NE(issues.find("issueuid=\"daily_" + issueId + "\""), std::string::npos) << issues;
  EXPECT_NE(issues.find("issueuid=\"weekly_5f5e1000\" date=\"1600000000\""), std::string::npos);

  // The issue's text, its file, its chart, and the page in a browser.
  const std::string text = RunCommand(curl + "REPORTISSUEGET&uid=daily_" + issueId + "'");
  ASSERT_TRUE(text.starts_with("<!DOCTYPE html><html><body><h1>Daily & more</h1>")) << text;
  ScopedTestFolder scratch;
  ASSERT_TRUE(WriteTestFile(scratch.Join("fetched.html"), text));
  const ProgramRun checked = RunPillow(kIssueFileChecks, {daily + "/" + issueName,
                                                          scratch.Join("fetched.html"),
                                                          scratch.Join("page.html")});
  ASSERT_EQ(checked.exitCode, 0) << checked.errors;
  EXPECT_TRUE(checked.output.starts_with("same\nchart")) << checked.output;
  EXPECT_TRUE(checked.output.ends_with(".png PNG 300 120\n")) << checked.output;
  std::string shown;
  ASSERT_TRUE(RunSeleniumSteps(kShowIssuePage, {scratch.Join("page.html")}, &shown)) << shown;
  EXPECT_EQ(shown, "Daily & more\n300x120\n");

  // Hostile issue uids fail and change no file.
  const std::map<std::string, std::string> before = FilesBelow(program.Path("reports"));
  for (const char* uid : {"../x_1", "a_zz", "a_1/..", "a_1%2F..%2F..%2Fx_1", "..%2Fx_1"}) {
    for (const char* verb : {"REPORTISSUEGET", "REPORTISSUEDELETE"}) {
      EXPECT_NE(status(std::string(verb) + "&uid=" + uid), "200") << verb << " " << uid;
    }
  }
  EXPECT_EQ(FilesBelow(program.Path("reports")), before);

  // Two issues of two reports in one request.
  EXPECT_EQ(status("REPORTISSUEDELETE&uid=daily_" + issueId + "%2Cweekly_5f5e1000"), "200");
  EXPECT_FALSE(program.Exists("reports/data/" + issueName));
  EXPECT_FALSE(program.Exists("reports/data/report_weekly_5f5e1000.dat"));
  EXPECT_TRUE(program.Exists("reports/data/report_a_1.dat"));

  EXPECT_NE(RunCommand(curl + "STOP'").find("<STATUS>STOPPED</STATUS>"), std::string::npos);
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, 20000));
  EXPECT_EQ(exit.code, 0);
  const std::string reportsLog = ReadTestFile(program.Path("logs/Reports.log"));
  EXPECT_NE(reportsLog.find("Publishing issue of report 'Daily & more'"), std::string::npos)
      << reportsLog;
}

#endif  // SHARED_APPLICATION_TESTING_REPORT_PROGRAM_CHECKS_H
