// The archive client against a recording stand-in of the index port: "add" requests by
// path and by upload, the reading of replies, the requeue of files not taken, the
// statistics fetch, and the query conditions.
#include "mailserver/app/archive_client/archive_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mailserver/app/archive_client/archive_jobs.h"
#include "mailserver/app/archive_client/archive_query_conditions.h"
#include "mailserver/app/archive_client/statistics_get_thread.h"
#include "mailserver/app/archive_client/testing/archive_port_peer.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/files/process_helpers.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/client/http_client.h"

namespace {

// Sends real HTTP requests from a client to a local peer that records each one as a line of text,
// answers with a set reply and, if told to, takes the files named. The fixture starts the peer
// first and points both client ports at it; a test then queues work, drives the HTTP client with
// RunUntil and compares the recorded lines and the client's fields. The condition test needs no
// peer, and the statistics test waits on a thread instead.
class TestArchiveClient : public CArchiveClient {
 public:
  TestArchiveClient() : CArchiveClient("Test archive client", "testarchive") {}
  CEmail* Process(CEmailStore*, CEmail* email) override { return email; }
  CArchiveStoreEndpoint& Endpoint() { return endpoint; }
};

// sha256sum prints the digest, a space and then the file name, so the text up to the first space
// is the digest. The path is put in single quotes and must not contain one.
std::string Sha256Of(const std::string& path) {
  const std::string line = RunCommand("sha256sum '" + path + "'");
  return line.substr(0, line.find(' '));
}

class ArchiveClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(current.IsChanged());
    ASSERT_NE(peer.Start(), 0) << peer.Failure();
    client.Endpoint().indexPort = peer.Port();
    client.Endpoint().queryPort = peer.Port();
  }
  // The fill letter follows the size: 614400 % 26 = 20 gives 'u' and 614401 gives 'v', so the
  // large files differ in content and in digest.
  std::string MakeFile(const std::string& name, size_t size) {
    const std::string path = folder.Join(name);
    EXPECT_TRUE(WriteTestFile(path, std::string(size, static_cast<char>('a' + size % 26))));
    return path;
  }
  // Drives the HTTP client until the peer saw `count` requests and the client is idle.
  bool RunUntilRequests(size_t count) {
    CHTTPClient* http = client.GetHTTPClient();
    // The count alone isn't enough: the peer has seen a request before the client has read its
    // reply and set its fields.
    const bool done = RunUntil({http}, [&] { return peer.Requests().size() >= count && !http->HasWork(); },
                               15000);
    // Whatever follows (a requeue) gets a moment to show up.
    RunUntil({http}, [&] { return false; }, 200);
    return done;
  }
  // Queues the paths with the client's own endpoint.
  int32_t Queue(const std::vector<std::string>& paths) {
    CSZList list;
    for (const std::string& path : paths) list.Add(path.c_str());
    return client.QueueFiles(client.GetEndpoint(), list);
  }

  // Order matters: current needs the folder's path, and destruction in reverse ends the client
  // before the peer and leaves the folder before it goes.
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  ArchivePortPeer peer;
  TestArchiveClient client;
};

// Size bounds are given in kilobytes: "10" starts at 10 * 1024 = 10240, and "5" ends at 5 * 1024 +
// 512 = 5632. A missing maximum, or one below the minimum as in 9 and 3, is expected to give the
// open end 1610612736. Zero, empty or null on both sides adds no condition.
TEST(ArchiveQueryConditions, RangesAndTermsJoinAsTheQueryPortReadsThem) {
  struct Case {
    const char* minimum;
    const char* maximum;
    const char* expected;
  } sizes[] = {
      {"10", "", "size=10240-1610612736"},
      {"", "5", "size=0-5632"},
      {"", "", ""},
      {"0", "0", ""},
      {nullptr, nullptr, ""},
      {"2", "2", "size=2048-2560"},
      {"9", "3", "size=9216-1610612736"},
  };
  for (const Case& c : sizes) {
    SCOPED_TRACE(std::string(c.minimum ? c.minimum : "null") + "/" + (c.maximum ? c.maximum : "null"));
    CStr out;
    AppendSizeRangeCondition(4, "size", c.minimum, c.maximum, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.expected);
  }
  CStr dates;
  AppendDateRangeCondition(4, "date", 0, 0, dates);
  EXPECT_STREQ(dates.GetTextOrEmpty(), "");
  // The end gets a full day added: 1000 + 86400 = 87400, so equal bounds still cover a day.
  AppendDateRangeCondition(4, "date", 1000, 1000, dates);
  EXPECT_STREQ(dates.GetTextOrEmpty(), "date=1000-87400");
  CStr open;
  // An open upper bound reaches past 2038 and 2033 alike.
  AppendDateRangeCondition(4, "date", 2100000000, 0, open);
  EXPECT_STREQ(open.GetTextOrEmpty(), "date=2100000000-4102444800");
  CStr terms;
  // Empty and null values must add neither a condition nor an "and". The first argument is the
  // length of the name, 4 for sndr and 7 for subject.
  AppendQueryCondition(4, "sndr", "", terms);
  AppendQueryCondition(4, "sndr", nullptr, terms);
  AppendQueryCondition(4, "sndr", "a@b", terms);
  AppendQueryCondition(7, "subject", "hello", terms);
  EXPECT_STREQ(terms.GetTextOrEmpty(), "sndr=a@b and subject=hello");
}

TEST_F(ArchiveClientTest, LocalAddNamesEachExistingFileByAbsolutePath) {
  EXPECT_EQ(client.QueueFiles(client.GetEndpoint(), CSZList()), 0);
  // Files left in place after a ready reply are queued again, which would break the count of one
  // request.
  peer.SetTakeFiles(true);
  const std::string first = MakeFile("one & two.eml", 10);
  const std::string second = MakeFile("second.eml", 20);
  // The blank and the missing path must drop out without a trace, and the name with spaces and an
  // ampersand must arrive as one value.
  ASSERT_EQ(Queue({first, "", folder.Join("gone.eml"), second}), 1);
  ASSERT_TRUE(RunUntilRequests(1));
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "POST /?action=addeml&delete=true file=" + first + " file=" + second);
  EXPECT_EQ(client.storeReady, 1);
  EXPECT_EQ(client.queueLength, 1);
}

TEST_F(ArchiveClientTest, LocalAddOfOnlyMissingFilesStillAsksOnce) {
  // QueueFiles returns 1 here and sends a request without any file field; an empty list, by
  // contrast, gives 0.
  ASSERT_EQ(Queue({folder.Join("a.eml"), folder.Join("b.eml")}), 1);
  ASSERT_TRUE(RunUntilRequests(1));
  EXPECT_EQ(peer.Requests(), std::vector<std::string>{"POST /?action=addeml&delete=true"});
}

TEST_F(ArchiveClientTest, FilesLeftAfterAReadyReplyGoAgainUntilTaken) {
  const std::string file = MakeFile("left.eml", 10);
  peer.SetTakeFiles(false);
  ASSERT_EQ(Queue({file}), 1);
  CHTTPClient* http = client.GetHTTPClient();
  // Three requests prove the repeat: the first add and two requeues.
  ASSERT_TRUE(RunUntil({http}, [&] { return peer.Requests().size() >= 3; }, 15000));
  peer.SetTakeFiles(true);
  ASSERT_TRUE(RunUntil({http}, [&] { return !FileExists(file.c_str()) && !http->HasWork(); }, 15000));
  const size_t seen = peer.Requests().size();
  RunUntil({http}, [&] { return false; }, 300);
  EXPECT_EQ(peer.Requests().size(), seen);
  for (const std::string& line : peer.Requests()) EXPECT_EQ(line, "POST /?action=addeml&delete=true file=" + file);
}

TEST_F(ArchiveClientTest, NoRequeueWhileInitializingOrAfterARefusal) {
  for (const char* reply : {"<response status=\"success\">Initializing</response>",
                            "<response status=\"error\">Unsupported format</response>"}) {
    SCOPED_TRACE(reply);
    peer.SetReply(reply);
    peer.SetTakeFiles(false);
    // The peer's record grows across both rounds, so the count is taken relative to where this
    // round began: 0, then 1.
    const size_t before = peer.Requests().size();
    const std::string file = MakeFile("kept.eml", 10);
    ASSERT_EQ(Queue({file}), 1);
    ASSERT_TRUE(RunUntilRequests(before + 1));
    EXPECT_EQ(peer.Requests().size(), before + 1);
    EXPECT_TRUE(FileExists(file.c_str()));
  }
}

TEST_F(ArchiveClientTest, RemoteAddUploadsAboutAMegabytePerRequest) {
  client.Endpoint().local = 0;
  // The first two files make 614400 + 614401 = 1228801 bytes, past 1048576, so the third is
  // expected in a second request.
  const std::string a = MakeFile("a.eml", 600 * 1024);
  const std::string b = MakeFile("b.eml", 600 * 1024 + 1);
  const std::string c = MakeFile("c.eml", 600 * 1024 + 2);
  ASSERT_EQ(Queue({a, "", b, c}), 1);
  ASSERT_TRUE(RunUntilRequests(2));
  std::vector<std::string> requests = peer.Requests();
  // The check must not depend on which request arrives first; the line with two uploads is longer
  // and sorts to the front.
  std::sort(requests.begin(), requests.end(), [](const std::string& x, const std::string& y) {
    return x.size() > y.size();
  });
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "POST /?action=addeml upload=a.eml:" + Sha256Of(a) + " upload=b.eml:" + Sha256Of(b));
  EXPECT_EQ(requests[1], "POST /?action=addeml upload=c.eml:" + Sha256Of(c));
  // Uploaded files stay where they are: the archiver's queue folder keeps them.
  EXPECT_TRUE(FileExists(a.c_str()));
}

TEST_F(ArchiveClientTest, RepliesSetReadinessQueueAndDiskSpaceFromTheStartTagOnly) {
  // kovra's own status reply, as its tests pin it.
  const std::string kovraStatus =
      ReadTestFile(std::string(QZV_ARCHIVE_PROTOCOL_TESTDATA) + "/index_status.xml");
  ASSERT_FALSE(kovraStatus.empty());
  const std::string kovraAdd =
      ReadTestFile(std::string(QZV_ARCHIVE_PROTOCOL_TESTDATA) + "/index_add_queued.xml");
  ASSERT_FALSE(kovraAdd.empty());
  // Queue, disk space and time are expected to change only on a ready reply and from attributes of
  // the response start tag. "Initializing" leaves all of them alone, values in the body text don't
  // count, "myqueue" isn't taken for queue, and a tag other than response isn't ready.
  struct Case {
    const char* reply;
    int32_t ready;
    int32_t queue;
    double disk;
    bool timeSet;
  } cases[] = {
      {"<response status=\"success\" queue=\"12\" diskspace=\"2048.5\">Initializing</response>", 0, 0,
       kArchiveInitialDiskSpaceKB, false},
      {"<response status=\"success\" queue=\"12\">OK</response>", 1, 12, kArchiveInitialDiskSpaceKB, true},
      {"<response status=\"success\">Idle queue=\"7\" diskspace=\"5\"</response>", 1, 0, kArchiveInitialDiskSpaceKB,
       false},
      {"<response status=\"success\" diskspace=\"2048.5\" myqueue=\"9\">Idle</response>", 1, 0, 2048.5, true},
      {"<reply queue=\"3\">OK</reply>", 0, 0, kArchiveInitialDiskSpaceKB, false},
      {kovraStatus.c_str(), 1, 0, 0.0, true},
      {kovraAdd.c_str(), 1, 1, 102400.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    TestArchiveClient fresh;
    fresh.Endpoint().indexPort = peer.Port();
    peer.SetReply(c.reply);
    CStr url("http://127.0.0.1:");
    url.AppendInt(peer.Port());
    url.Append("/?action=status");
    // QueueJob takes over the job, so it isn't deleted here, and the callback has to be set before
    // the job is queued.
    auto* job = new CArchiveStatusJob(&fresh, url.GetTextOrEmpty());
    CHTTPClient* http = fresh.GetHTTPClient();
    bool ended = false;
    struct Watch : CHTTPJobCallback {
      bool* ended;
      void OnHTTPJobEvent(int32_t event, CHTTPJob*) override {
        if (event == kHTTPJobCompleted || event == kHTTPJobFailed) *ended = true;
      }
    } watch;
    watch.ended = &ended;
    job->callback = &watch;
    ASSERT_EQ(http->QueueJob(job), 1);
    ASSERT_TRUE(RunUntil({http}, [&] { return ended && !http->HasWork(); }, 10000));
    EXPECT_EQ(fresh.storeReady, c.ready);
    EXPECT_EQ(fresh.queueLength, c.queue);
    EXPECT_DOUBLE_EQ(fresh.diskSpace, c.disk);
    EXPECT_EQ(fresh.lastStatusTime != 0, c.timeSet);
  }
}

TEST_F(ArchiveClientTest, StatisticsThreadFetchesOnceAndKeepsOnlyASuccessfulBody) {
  peer.SetReply("<response status=\"success\" queue=\"2\"><stats/></response>");
  CStatisticsGetThread thread;
  CStr url("http://127.0.0.1:");
  url.AppendInt(peer.Port());
  url.Append("/?action=getstatistics");
  ASSERT_EQ(thread.SetURL(url.GetTextOrEmpty()), 1);
  // The thread does its own fetching, so no HTTP loop is driven here; up to 10000 / 20 = 500 polls
  // wait for it.
  for (int waited = 0; waited < 10000 && !thread.IsDone(); waited += 20) SleepMs(20);
  CStr body;
  EXPECT_EQ(thread.GetResult(body), 1);
  EXPECT_STREQ(body.GetTextOrEmpty(), "<response status=\"success\" queue=\"2\"><stats/></response>");
  EXPECT_EQ(peer.Requests(), std::vector<std::string>{"GET /?action=getstatistics"});

  CStatisticsGetThread refused;
  ASSERT_EQ(refused.SetURL("http://127.0.0.1:1/?action=getstatistics"), 1);
  for (int waited = 0; waited < 10000 && !refused.IsDone(); waited += 20) SleepMs(20);
  // A refused connection must still finish the thread, or a caller polling IsDone without a limit
  // would wait forever; the result is then 0.
  EXPECT_TRUE(refused.IsDone());
  EXPECT_EQ(refused.GetResult(body), 0);
}

}  // namespace
