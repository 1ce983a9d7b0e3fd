// Tests of CReportList and CReportManager: round-robin publishing with the cursor across
// a reconfiguration, and the report verbs: their XML, issue texts, deletes across
// reports, and hostile issue uids that must touch nothing.
#include "shared/reports/report_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "shared/app/components/service_result_codes.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/base/files/whole_files.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"

namespace {

// The reference time of these tests, 10 January 2024, 10:00:05 UTC. Issue files and ticks are
// placed relative to it, so what is due does not depend on the machine's clock.
constexpr TimeValue kNow = 1704880805;
constexpr TimeValue kOneDay = 86400;

// Runs a CReportManager inside a temporary folder that is also the current folder, because the
// paths in use are relative ("reports", "reports/data", "page.tmpl"). The member order matters:
// current is built from folder, and destruction runs backwards, so the manager goes first and the
// folder last.
class ReportManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    ASSERT_TRUE(WriteTestFile(folder.Join("page.tmpl"), "issue of <?QZV_REPORT_NAME?>"));
    // CreateList comes first because AddReport reaches the list through GetList(), which is null
    // until then. The data folder is made by hand below, so that tests can place and list files
    // before anything is published.
    manager.CreateList();
    ASSERT_EQ(manager.Configure(), 1);
    std::filesystem::create_directories(Data(""));
  }

  std::string Data(const std::string& name) const { return folder.Join("reports/data/" + name); }

  // Hands the report over to the list and returns a raw pointer to it, which is good until
  // Configure() empties the list. The report has not read its folder yet, so it knows of no
  // earlier issue.
  CReport* AddReport(const char* uid, const char* name, bool withTemplate = true) {
    auto report = std::make_unique<CReport>("report", "reports/data", uid, name);
    if (withTemplate) report->LoadTemplate("page.tmpl", nullptr);
    report->SetPeriod(kOneDay);
    report->SetExpiry(30 * kOneDay);
    CReport* added = report.get();
    manager.GetList()->Add(std::move(report));
    return added;
  }

  // An issue file holding the text compressed, written at the time.
  void PlaceIssue(const std::string& name, const std::string& text, TimeValue written) {
    CCompressedStr bytes;
    bytes.SetBytes(static_cast<int32_t>(text.size()), text.data());
    ASSERT_EQ(bytes.Compress(kCompressPlain), kCompressOk);
    // Compressed bytes may contain zeros, so the string is built from pointer and length; stopping
    // at the first zero would cut the file short.
    ASSERT_TRUE(WriteTestFile(Data(name), std::string(bytes.GetTextOrEmpty(),
                                                      static_cast<size_t>(bytes.GetLength()))));
    // Set after the write, which stamps the file with the present time. This modification time is
    // what a report takes as its last issue time.
    ASSERT_EQ(SetFileTimes(Data(name).c_str(), written), 0);
  }

  std::set<std::string> DataFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Data(""))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The verb with the query string; the result and the reply.
  int32_t Act(const char* verb, const std::string& query, std::string* reply) {
    // The query follows the action directly, so it must be empty or start with "&", as in
    // "&uid=daily".
    const std::string raw = "GET /service?action=" + std::string(verb) + query + " HTTP/1.1\r\n\r\n";
    CStr text(static_cast<int32_t>(raw.size()), raw.data());
    CHTTPRequest request;
    request.Load(0, "127.0.0.1", text.GetLength(), &text, nullptr);
    // A new text for each call, so an empty reply after a failure shows that the verb wrote
    // nothing.
    CStr out;
    const int32_t result = manager.HandleCommand(verb, &request, out);
    *reply = std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
    return result;
  }

  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  CReportManager manager;
};

// NextDue searches from the cursor and leaves it on the report it finds, which stays due until it
// is published. With second issued at kNow - 10, the calls at kNow give first, then third, then
// null with the cursor back at 0.
TEST_F(ReportManagerTest, DueReportsArePublishedOnePerCallInListOrder) {
  CReportList& list = *manager.GetList();
  CReport* first = AddReport("first", "First");
  CReport* second = AddReport("second", "Second");
  CReport* third = AddReport("third", "Third");
  PlaceIssue("report_second_1.dat", "old", kNow - 10);  // not due: written just now
  // Makes the report read the time of the file just placed. Without this, second would count as
  // never issued and be due at once.
  second->RefreshLastIssue();

  EXPECT_EQ(list.NextDue(kNow), first);
  EXPECT_EQ(list.NextDue(kNow), first) << "the cursor stays on a due report";
  ASSERT_EQ(first->Publish(kNow), 0);
  EXPECT_EQ(list.NextDue(kNow), third);
  ASSERT_EQ(third->Publish(kNow), 0);
  EXPECT_EQ(list.NextDue(kNow), nullptr);
  EXPECT_EQ(list.GetCursor(), 0);
  // The issues of first and third are 86395 seconds old here, five short of a day. The one of
  // second, from kNow - 10, is 86405 seconds old, so second alone is due.
  EXPECT_EQ(list.NextDue(kNow + kOneDay - 5), second);
  EXPECT_EQ(list.GetCursor(), 1);

  // The cursor on the third of three reports, then a reconfiguration to one: the next
  // call starts over, the one after finds the first report.
  ASSERT_EQ(second->Publish(kNow + 2 * kOneDay), 0);
  // first is due again too, two days after its issue, but the search goes on from the cursor at 1:
  // second has just been published, so third is next.
  EXPECT_EQ(list.NextDue(kNow + 2 * kOneDay), third);
  EXPECT_EQ(list.GetCursor(), 2);
  // The pointers first, second and third dangle after this call and must not be used again. The
  // list object itself stays, so the reference to it is still good.
  manager.Configure();
  EXPECT_EQ(list.GetCount(), 0);
  CReport* only = AddReport("only", "Only");
  EXPECT_EQ(list.NextDue(kNow + 3 * kOneDay), nullptr);
  EXPECT_EQ(list.NextDue(kNow + 3 * kOneDay), only);

  // NextDue published nothing, so the report is still due and the first call returns true. That
  // moves its last issue to this tick, and the second call finds nothing to publish.
  EXPECT_TRUE(list.PublishAllDue(kNow + 3 * kOneDay));
  EXPECT_FALSE(list.PublishAllDue(kNow + 3 * kOneDay));
  EXPECT_EQ(list.FindByUid("ONLY"), nullptr);
  CStr text;
  EXPECT_EQ(list.GetLastIssueByUid("only", text), 0);
  // Checked as a prefix, because a rendered issue carries a closing comment after the template's
  // own text.
  EXPECT_EQ(std::string(text.GetTextOrEmpty()).find("issue of Only"), 0u);
  EXPECT_EQ(list.GetLastIssueByUid("none", text), -2);
}

// Two kinds of time appear in the XML. An issue's date is its id read as hexadecimal seconds, so
// 5f5e1000 gives 1600000000, while lastissue is the modification time of the newest file, kNow -
// 10.
TEST_F(ReportManagerTest, ListsReportsAndIssuesAsXml) {
  // Holds the characters that need escaping in an attribute. The double quotes come out as
  // apostrophes, so the name cannot be recovered exactly from the reply.
  AddReport("daily", "Mail <&> \"more\"");
  AddReport("weekly", "Weekly", false);
  PlaceIssue("report_daily_5f5e1000.dat", "first", kNow - 20);
  PlaceIssue("report_daily_5f5e2000.dat", "second", kNow - 10);
  std::string reply;
  ASSERT_EQ(Act("REPORTLIST", "", &reply), kServiceResultSuccess);
  EXPECT_EQ(reply, std::string(kAdminXmlDeclaration) +
                       "<reports>\r\n"
                       "\t<report name=\"Mail &lt;&amp;&gt; 'more'\" uid=\"daily\" "
                       "lastissue=\"" + std::to_string(kNow - 10) + "\" issues=\"2\" "
                       "expiry=\"2592000\" period=\"86400\" template=\"page.tmpl\"/>\r\n"
                       "\t<report name=\"Weekly\" uid=\"weekly\" lastissue=\"-1\" issues=\"0\" "
                       "expiry=\"2592000\" period=\"86400\" template=\"\"/>\r\n"
                       "</reports>\r\n");

  // The verb is in lower case to show that case is ignored. The weekly report has no issues and
  // therefore adds no line.
  ASSERT_EQ(Act("reportissuelist", "", &reply), kServiceResultSuccess);
  EXPECT_EQ(reply, std::string(kAdminXmlDeclaration) +
                       "<issues>\r\n"
                       "<issue name=\"Mail &lt;&amp;&gt; 'more'\" uid=\"daily\" "
                       "issueuid=\"daily_5f5e1000\" date=\"1600000000\" time=\"1600000000\"/>\r\n"
                       "<issue name=\"Mail &lt;&amp;&gt; 'more'\" uid=\"daily\" "
                       "issueuid=\"daily_5f5e2000\" date=\"1600004096\" time=\"1600004096\"/>\r\n"
                       "</issues>\r\n");

  // With a uid both verbs describe that report.
  std::string described;
  ASSERT_EQ(Act("REPORTGET", "&uid=daily", &described), kServiceResultSuccess);
  ASSERT_EQ(Act("REPORTISSUELIST", "&uid=daily", &reply), kServiceResultSuccess);
  EXPECT_EQ(reply, described);
  // Here an issue's uid is the bare id, unlike issueuid in the list of all issues. To fetch it,
  // "daily_" has to be put in front.
  EXPECT_EQ(described, std::string(kAdminXmlDeclaration) +
                           "<report name=\"Mail &lt;&amp;&gt; 'more'\" uid=\"daily\" "
                           "lastissue=\"" + std::to_string(kNow - 10) + "\" issues=\"2\" "
                           "expiry=\"2592000\" period=\"86400\" template=\"page.tmpl\">\r\n"
                           "\t<issue uid=\"5f5e1000\" date=\"1600000000\"/>\r\n"
                           "\t<issue uid=\"5f5e2000\" date=\"1600004096\"/>\r\n"
                           "</report>\r\n");
}

TEST_F(ReportManagerTest, IssuesAreFetchedAndDeletedByTheirIssueUids) {
  AddReport("daily", "Daily");
  AddReport("weekly", "Weekly");
  // Its uid contains the separator. "daily_x_5f5e1000" splits at the last "_" into "daily_x" and
  // "5f5e1000"; a split at the first would look for an issue "x_5f5e1000" of the report "daily".
  AddReport("daily_x", "Daily X");
  PlaceIssue("report_daily_5f5e1000.dat", "<p>daily text</p>", kNow);
  PlaceIssue("report_weekly_5f5e1000.dat", "weekly text", kNow);
  PlaceIssue("report_daily_x_5f5e1000.dat", "x text", kNow);
  std::string reply;
  ASSERT_EQ(Act("REPORTISSUEGET", "&uid=daily_5f5e1000", &reply), kServiceResultSuccess);
  EXPECT_EQ(reply, "<p>daily text</p>");
  ASSERT_EQ(Act("REPORTISSUEGET", "&uid=daily_x_5f5e1000", &reply), kServiceResultSuccess);
  EXPECT_EQ(reply, "x text");

  // %2C is a comma, so the list is split after URL decoding, and its items may belong to different
  // reports.
  ASSERT_EQ(Act("REPORTISSUEDELETE", "&uid=daily_5f5e1000%2Cweekly_5f5e1000", &reply),
            kServiceResultSuccess);
  EXPECT_EQ(DataFiles(), std::set<std::string>{"report_daily_x_5f5e1000.dat"});
  EXPECT_EQ(Act("REPORTISSUEGET", "&uid=daily_5f5e1000", &reply), kServiceResultInternal);
  // Deleting what is gone is done; the result is the last item's.
  EXPECT_EQ(Act("REPORTISSUEDELETE", "&uid=nosuch_1,daily_5f5e1000", &reply), kServiceResultSuccess);
  // The first item is valid and the last names no report, so the result is the failure; it does
  // not tell how the earlier items went.
  EXPECT_EQ(Act("REPORTISSUEDELETE", "&uid=daily_5f5e1000,nosuch_1", &reply), kServiceResultInternal);
}

TEST_F(ReportManagerTest, HostileOrUnknownUidsFailAndTouchNothing) {
  AddReport("daily", "Daily");
  AddReport("a", "A");
  PlaceIssue("report_daily_1.dat", "kept", kNow);
  PlaceIssue("report_a_1.dat", "kept", kNow);
  // A file outside the data folder, at the place "../x_1" would reach from there.
  ASSERT_TRUE(WriteTestFile(folder.Join("reports/x_1"), "outside"));
  const std::set<std::string> before = DataFiles();
  // The rows fail at different steps. "../x_1" splits into "../x" and "1", and no report has that
  // uid; "a_1/.." names the report "a" but "1/.." is no issue id; "daily" has no separator;
  // "daily_2" is well formed but has no file.
  struct Row {
    const char* verb;
    const char* query;
    int32_t result;
  } rows[] = {
      {"REPORTISSUEGET", "&uid=../x_1", kServiceResultInternal},
      {"REPORTISSUEGET", "&uid=a_zz", kServiceResultInternal},
      {"REPORTISSUEGET", "&uid=a_1/..", kServiceResultInternal},
      {"REPORTISSUEGET", "&uid=a_1%2F..%2F..%2Fx_1", kServiceResultInternal},
      {"REPORTISSUEGET", "&uid=A_1", kServiceResultInternal},
      {"REPORTISSUEGET", "&uid=daily", kServiceResultInternal},
      {"REPORTISSUEGET", "&uid=daily_2", kServiceResultInternal},
      {"REPORTISSUEDELETE", "&uid=../x_1", kServiceResultInternal},
      {"REPORTISSUEDELETE", "&uid=a_zz", kServiceResultInternal},
      {"REPORTISSUEDELETE", "&uid=a_1/..", kServiceResultInternal},
      {"REPORTISSUEDELETE", "&uid=a_", kServiceResultInternal},
      {"REPORTGET", "&uid=nosuch", kServiceResultInternal},
      {"GETSTATUS", "&uid=daily", kServiceResultInternal},
      {"GETSTATUS", "", kServiceResultMethodNotFound},
      {"REPORTISSUEGET", "", kServiceResultMethodNotFound},
  };
  for (const Row& row : rows) {
    std::string reply;
    EXPECT_EQ(Act(row.verb, row.query, &reply), row.result) << row.verb << row.query;
    EXPECT_EQ(reply, "") << row.verb << row.query;
  }
  EXPECT_EQ(DataFiles(), before);
  EXPECT_TRUE(std::filesystem::exists(folder.Join("reports/x_1")));

  // Without a report list nothing is answered.
  CReportManager empty;
  // This manager never had CreateList called, so even a verb that needs no uid gives 20. The
  // request is null, so the answer cannot come from it.
  CStr out;
  EXPECT_EQ(empty.HandleCommand("REPORTLIST", nullptr, out), kServiceResultInternal);
  EXPECT_GT(manager.GetMemoryUsage(), empty.GetMemoryUsage());
}

}  // namespace
