// Tests of CReport: its tags, the issue files it writes (inflated by Python's zlib), the
// grid of issue times across a restart, which files count as its issues, purging by
// expiry, and issue ids that must never reach a path.
#include "shared/reports/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "shared/base/compression/compressed_str.h"
#include "shared/base/files/whole_files.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

// Tuesday 17 June 2003, 19:03:00 UTC.
constexpr TimeValue kIssueTime = 1055876580;
// Both the period and half the expiry of the reports that MakeReport builds.
constexpr TimeValue kDay = 86400;
// Ends the rendered texts in these tests, after whatever the template produced; Rendered() cuts it
// off, while the tests that read issue files expect it.
constexpr char kClosingComment[] = "<!-- Unknown token: ' ' -->";

// Gives each test its own folder and the UTC time zone, in which the expected date and time tags
// are written. Nothing here creates the data folder: Place() does, or the test itself, or
// publishing an issue.
class ReportTest : public ::testing::Test {
 protected:
  // Ends in a slash, so names can be appended directly. The path expected for QZV_REPORT_FILENAME
  // has a single slash, so the report adds no second one.
  std::string DataFolder() const { return folder.Join("data/"); }
  std::string Data(const std::string& name) const { return DataFolder() + name; }

  // A daily report of the data folder kept two days, with the template text when given.
  std::unique_ptr<CReport> MakeReport(const char* uid, const std::string& templateText) {
    // An empty templateText means a report without a template. Every call with a text writes the
    // same t.tmpl, so a later report replaces the template file of an earlier one.
    auto report = std::make_unique<CReport>("report", DataFolder().c_str(), uid, "Mail & more");
    if (!templateText.empty()) {
      EXPECT_TRUE(WriteTestFile(folder.Join("t.tmpl"), templateText));
      report->LoadTemplate(folder.Join("t.tmpl").c_str(), nullptr);
    }
    report->SetPeriod(kDay);
    report->SetExpiry(2 * kDay);
    return report;
  }

  // A file of the data folder last written at the time.
  void Place(const std::string& name, TimeValue modified, const std::string& content = "x") {
    std::filesystem::create_directories(DataFolder());
    ASSERT_TRUE(WriteTestFile(Data(name), content));
    // Must follow the write, which would otherwise leave the present time on the file; purging,
    // listing bounds and the last issue time go by this value.
    ASSERT_EQ(SetFileTimes(Data(name).c_str(), modified), 0);
  }

  std::set<std::string> DataFiles() const {
    std::set<std::string> names;
    // With an error code the iterator does not throw when the folder is missing but is at its end
    // at once, so a folder never created gives an empty set.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(DataFolder(), error)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static std::string Rendered(CReport& report, TimeValue time) {
    CStr out;
    EXPECT_EQ(report.Render(time, out), 0);
    std::string text(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
    // sizeof counts the terminating zero, hence the + 1. For "[Daily]" the rendered text is 7 + 27
    // characters long, and 34 - 28 + 1 leaves 7.
    if (text.ends_with(kClosingComment)) text.resize(text.size() - sizeof(kClosingComment) + 1);
    return text;
  }

  ScopedTimeZone zone{"UTC"};
  ScopedTestFolder folder;
};

TEST_F(ReportTest, TagsShowTheIssueBeingRendered) {
  struct Row {
    const char* tag;
    TimeValue period;
    std::string expected;
  };
  // The file name carries the issue time as lower-case hexadecimal seconds: 1055876580 is
  // 3eef65e4.
  const std::string file = DataFolder() + "report_daily_3eef65e4.dat";
  // A bracketed list picks the word for the period's number of seconds, so 86400 gives "Daily" and
  // 1800, which is not listed, gives nothing. Tag names are case-sensitive, and an unknown one
  // becomes a comment that names it. The "&" in the name is not escaped here, unlike in the admin
  // XML.
  const Row rows[] = {
      {"QZV_REPORT_TIMEUTC", kDay, "1055876580"},
      {"QZV_REPORT_DATETIME", kDay, "Tue, 17 Jun 2003 19:03:00"},
      {"QZV_REPORT_DATE", kDay, "Tue, 17 Jun 2003"},
      {"QZV_REPORT_TIME", kDay, "19:03:00"},
      {"QZV_REPORT_NAME", kDay, "Mail & more"},
      {"QZV_REPORT_UID", kDay, "daily"},
      {"QZV_REPORT_TEMPLATE", kDay, "t.tmpl"},
      {"QZV_REPORT_FILENAME", kDay, file},
      {"QZV_REPORT_PERIOD", 3600, "3600"},
      {"QZV_REPORT_PERIOD[30=Half-minute,60=Minute,3600=Hourly,86400=Daily]", kDay, "Daily"},
      {"QZV_REPORT_PERIOD[30=Half-minute,60=Minute,3600=Hourly,86400=Daily]", 1800, ""},
      {"QZV_REPORT_OTHER", kDay, "<!-- Unknown token: 'QZV_REPORT_OTHER' -->"},
      {"qzv_report_NAME", kDay, "<!-- Unknown token: 'qzv_report_NAME' -->"},
  };
  for (const Row& row : rows) {
    // The square brackets mark where the tag's output starts and ends, so an empty result shows as
    // "[]".
    auto report = MakeReport("daily", std::string("[<?") + row.tag + "?>]");
    report->SetPeriod(row.period);
    EXPECT_EQ(Rendered(*report, kIssueTime), "[" + row.expected + "]") << row.tag;
    EXPECT_EQ(report->GetIssueTime(), kIssueTime);
  }
}

TEST_F(ReportTest, AnIssueIsTheRenderedTextCompressedAsZlibAfterItsHeader) {
  auto report = MakeReport("daily", "<p><?QZV_REPORT_NAME?> at <?QZV_REPORT_TIMEUTC?></p>");
  // No issue yet: the first one is published at once, for the time of the tick.
  EXPECT_TRUE(report->IsDue(kIssueTime));
  ASSERT_EQ(report->Publish(kIssueTime), 0);
  EXPECT_EQ(report->GetLastIssueTime(), kIssueTime);
  EXPECT_EQ(DataFiles(), std::set<std::string>{"report_daily_3eef65e4.dat"});

  const std::string bytes = ReadTestFile(Data("report_daily_3eef65e4.dat"));
  EXPECT_EQ(bytes.substr(0, kCompressedMarkerLength), kCompressedMarkerPlain);
  // Inflates the file with a zlib other than the project's own, so an error shared by the
  // compressing and inflating code cannot hide. The script skips the first 19 bytes, the header
  // before the zlib stream; that number has to follow any change of the header's length.
  const ProgramRun inflated = RunProgram(
      {"/usr/bin/python3", "-c",
       "import sys, zlib; data = open(sys.argv[1], 'rb').read();"
       "sys.stdout.buffer.write(zlib.decompress(data[19:]))",
       Data("report_daily_3eef65e4.dat")});
  ASSERT_EQ(inflated.exitCode, 0) << inflated.errors;
  EXPECT_EQ(inflated.output, "<p>Mail & more at 1055876580</p>" + std::string(kClosingComment));

  CStr text;
  // Reads the issue back through the report, by its bare id without prefix or uid; the text must
  // equal what Python inflated.
  ASSERT_EQ(report->GetIssue("3eef65e4", text), 0);
  EXPECT_EQ(std::string(text.GetTextOrEmpty()), inflated.output);
  CStr last;
  ASSERT_EQ(report->GetLastIssue(last), 0);
  EXPECT_EQ(std::string(last.GetTextOrEmpty()), inflated.output);
}

// A new issue is dated at the last issue time plus a whole number of periods, not at the tick that
// publishes it. Late ticks therefore do not push the schedule further back each time.
TEST_F(ReportTest, IssuesStayOnTheGridOfTheNewestFileAcrossARestart) {
  // The last issue was written at 10:00:05; the report object is new, as after a restart.
  const TimeValue written = 1704880805;  // Wednesday 10 January 2024, 10:00:05 UTC
  Place("report_daily_659e6aa5.dat", written);
  auto report = MakeReport("daily", "<?QZV_REPORT_TIMEUTC?>");
  // Takes the last issue time from the newest file. Without it the new object would know of no
  // issue and be due immediately.
  report->RefreshLastIssue();
  EXPECT_EQ(report->GetLastIssueTime(), written);
  EXPECT_FALSE(report->IsDue(written + kDay)) << "not before a whole period has passed";
  EXPECT_TRUE(report->IsDue(written + kDay + 5));
  // The tick is 86405 seconds after the last issue. One whole period fits, so the issue is dated
  // written + kDay and the 5 seconds are dropped.
  ASSERT_EQ(report->Publish(written + kDay + 5), 0);
  EXPECT_EQ(report->GetLastIssueTime(), written + kDay);
  EXPECT_EQ(Rendered(*report, report->GetLastIssueTime()), std::to_string(written + kDay));
  // Ticks that missed two days keep to the grid as well.
  ASSERT_EQ(report->Publish(written + 3 * kDay + 4000), 0);
  // 176800 seconds have passed since the last issue, which holds two whole periods and 4000
  // seconds. The time moves on by two days in one step, and the skipped day gets no file.
  EXPECT_EQ(report->GetLastIssueTime(), written + 3 * kDay);
  EXPECT_EQ(DataFiles(), (std::set<std::string>{"report_daily_659e6aa5.dat",
                                                "report_daily_659fbc25.dat",
                                                "report_daily_65a25f25.dat"}));
}

// The files that must not count are all dated base + 40, later than the real issues. If one were
// accepted, it would show in the last issue time as well as in the list.
TEST_F(ReportTest, OnlyItsOwnIssueFilesCountAndTheirModificationTimeBoundsTheList) {
  const TimeValue base = 1704880805;
  Place("report_daily_5f5e1000.dat", base + 30);
  Place("REPORT_daily_10.dat", base + 10);       // the prefix ignores case
  Place("report-daily_13.dat", base + 20);       // any separator after it
  Place("report_Daily_11.dat", base + 40);       // the uid does not
  Place("report_daily_zz.dat", base + 40);       // no issue id
  Place("report_daily_x_12.dat", base + 40);     // an issue of the report "daily_x"
  // An id has at most 16 hexadecimal digits, as many as 64 bits hold.
  Place("report_daily_1234567890abcdef0.dat", base + 40);  // 17 digits
  Place("report_daily_.dat", base + 40);
  Place("other_daily_14.dat", base + 40);
  auto report = MakeReport("daily", "");
  std::vector<TimeValue> issues;
  // The two -1 leave the list unbounded. The values returned are the ids as numbers, not the
  // files' modification times.
  report->ListIssues(issues, -1, -1);
  EXPECT_EQ(issues, (std::vector<TimeValue>{0x10, 0x13, 0x5f5e1000}));
  // Listing also updates the last issue time. It is the newest modification time, base + 30, and
  // not the largest id, 0x5f5e1000.
  EXPECT_EQ(report->GetLastIssueTime(), base + 30);
  // The bounds apply to the modification time: base + 20 lies between base + 15 and base + 25, so
  // 0x13 alone is left. The vector's earlier contents are replaced.
  report->ListIssues(issues, base + 15, base + 25);
  EXPECT_EQ(issues, std::vector<TimeValue>{0x13});
  EXPECT_EQ(report->CountIssues(), 3);

  CStr id;
  // Works on the name alone: this file was never placed, and the folder in front is ignored.
  EXPECT_TRUE(report->ParseIssueFileName(Data("report_daily_abc.dat").c_str(), id));
  EXPECT_STREQ(id.GetTextOrEmpty(), "abc");
  EXPECT_FALSE(report->ParseIssueFileName(Data("report_daily.dat").c_str(), id));
}

// The expiry is two days, so at now the issue of three days ago goes and that of one day ago
// stays. The other old files are another report's, have no valid id or are no issues, and must
// survive although they are just as old.
TEST_F(ReportTest, PurgeDeletesExpiredIssuesOfItsOwnAndRemembersTheOldestKept) {
  const TimeValue now = 1704880805;
  Place("report_daily_1.dat", now - 3 * kDay);
  Place("report_daily_2.dat", now - kDay);
  Place("report_weekly_3.dat", now - 3 * kDay);
  Place("report_daily_x_4.dat", now - 3 * kDay);
  Place("report_daily_zz.dat", now - 3 * kDay);
  Place("notes.txt", now - 3 * kDay);
  auto report = MakeReport("daily", "");
  report->Purge(now);
  EXPECT_EQ(DataFiles(), (std::set<std::string>{"report_daily_2.dat", "report_weekly_3.dat",
                                                "report_daily_x_4.dat", "report_daily_zz.dat",
                                                "notes.txt"}));
  EXPECT_EQ(report->GetOldestKept(), now - kDay);

  // Nothing kept can have expired yet: the folder is not read again.
  Place("report_daily_5.dat", now - 3 * kDay);
  // The oldest kept issue is one second short of two days old, so the purge ends before reading
  // the folder and misses the older file placed behind its back. Two seconds later that issue has
  // expired, the folder is read and both files go.
  report->Purge(now + kDay - 1);
  EXPECT_TRUE(DataFiles().contains("report_daily_5.dat"));
  report->Purge(now + kDay + 1);
  EXPECT_FALSE(DataFiles().contains("report_daily_5.dat"));
  EXPECT_FALSE(DataFiles().contains("report_daily_2.dat"));

  // The report has no issue left at this point, so the call must leave the four other files alone.
  report->PurgeAll();
  EXPECT_EQ(DataFiles(), (std::set<std::string>{"report_weekly_3.dat", "report_daily_x_4.dat",
                                                "report_daily_zz.dat", "notes.txt"}));
}

// An id is 1 to 16 lower-case hexadecimal digits. With neither dots nor slashes allowed, an id
// that passes cannot lead the path out of the data folder.
TEST_F(ReportTest, IssueIdsOutsideTheirFormReachNoFile) {
  struct Row {
    const char* id;
    bool valid;
  } rows[] = {{"5f5e1000", true}, {"0", true},          {"ffffffffffffffff", true},
              {"", false},        {"5F5E1000", false},  {"1ffffffffffffffff", false},
              {"../x", false},    {"1/..", false},      {"1.dat", false},
              {"1 ", false},      {nullptr, false}};
  auto report = MakeReport("daily", "x");
  std::filesystem::create_directories(DataFolder());
  ASSERT_TRUE(WriteTestFile(folder.Join("x.dat"), "outside"));
  for (const Row& row : rows) {
    EXPECT_EQ(IsValidIssueId(row.id), row.valid) << (row.id ? row.id : "(null)");
    CStr path;
    // A valid id gets a path whether or not the file exists; an invalid one gets none.
    EXPECT_EQ(report->GetIssuePath(row.id, path), row.valid);
    if (row.valid) continue;
    CStr text("kept");
    EXPECT_EQ(report->GetIssue(row.id, text), kReportIssueMissing);
    EXPECT_STREQ(text.GetTextOrEmpty(), "kept");
    // A refused id counts as deleted, like a file already gone, so 0 does not prove that a file
    // was removed.
    EXPECT_EQ(report->DeleteIssue(row.id), 0);
  }
  EXPECT_TRUE(std::filesystem::exists(folder.Join("x.dat")));

  // Missing, empty and unreadable issues.
  Place("report_daily_2.dat", 1704880805, "");
  Place("report_daily_3.dat", 1704880805, "not compressed");
  // No file, an empty file and one that cannot be inflated all give the same result, so a caller
  // cannot tell them apart.
  for (const char* id : {"1", "2", "3"}) {
    CStr text;
    EXPECT_EQ(report->GetIssue(id, text), kReportIssueMissing) << id;
  }
  EXPECT_EQ(report->DeleteIssue("3"), 0);
  EXPECT_EQ(report->DeleteIssue("3"), 0) << "a file already gone counts as deleted";
  EXPECT_FALSE(DataFiles().contains("report_daily_3.dat"));
}

TEST_F(ReportTest, WithoutTemplateOrPeriodNothingIsPublished) {
  auto report = MakeReport("daily", "");
  // A template that cannot be read leaves the report as if none had been set: both getters stay
  // null.
  report->LoadTemplate(folder.Join("missing.tmpl").c_str(), nullptr);
  EXPECT_EQ(report->GetTemplate(), nullptr);
  EXPECT_EQ(report->GetTemplateName(), nullptr);
  CReport other("report", DataFolder().c_str(), "other", "Other");
  // Resolvers belong to a template, so without one the call fails with -4; a null resolver on a
  // report that has a template gives -5 below.
  EXPECT_EQ(report->AddResolver(&other), -4);
  EXPECT_EQ(report->Publish(kIssueTime), -3);
  // The attempt still takes its place on the grid: a failing report is not retried on
  // every tick.
  EXPECT_FALSE(report->IsDue(kIssueTime + 10));
  EXPECT_TRUE(DataFiles().empty());

  auto empty = MakeReport("empty", "<?QZV_REPORT_OTHERUNKNOWN?>");
  EXPECT_EQ(empty->AddResolver(nullptr), -5);
  // Emptied after the report loaded it. Publishing sees the new, empty text, so the file is read
  // again when an issue is rendered.
  ASSERT_TRUE(WriteTestFile(folder.Join("t.tmpl"), ""));
  EXPECT_EQ(empty->Publish(kIssueTime), -3) << "an empty text is no issue";

  auto never = MakeReport("never", "text");
  // A period of 0 switches publishing off. Otherwise a report without any issue would be due at
  // once.
  never->SetPeriod(0);
  EXPECT_FALSE(never->IsDue(kIssueTime));
  EXPECT_EQ(never->Publish(kIssueTime), -3);
  EXPECT_TRUE(DataFiles().empty());
}

}  // namespace
