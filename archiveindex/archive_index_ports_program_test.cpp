// The built kovra's index port and query port driven with curl, as the mail server's
// archive client and an administrator meet them: an .eml added by path is found by a
// sender search once committed and emlget returns it byte for byte; every reply is
// well-formed XML (xmllint); paths that leave the program folder, unsupported files,
// repeated parameters and unknown actions are refused, and the sender keeps its file;
// requests a browser marks as another site's, a foreign Host and changes sent by GET are
// refused, and the archive stays whole, also against a page of another origin in Chromium.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archiveindex/archive_store_app.h"
#include "archiveindex/servers/query_server.h"
#include "archiveindex/testing/port_client.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/strings/str.h"
#include "shared/email/testing/random_words.h"
#include "shared/net/socket/testing/loopback_sockets.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/archive/archive_client_key.h"
#include "shared/web/archive/archive_protocol.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

constexpr int32_t kStartTimeoutMs = 30000;
// Only a lost e-mail waits this long for its commit.
constexpr int32_t kCommitEventTimeoutMs = 600000;

using Reply = PortReply;

// A blocking connection from the loopback address `from` to the port with the request
// sent whole; null when that failed.
std::unique_ptr<CSocket> SendOnNewConnection(int port, const std::string& request, const char* from = "127.0.0.1") {
  auto client = std::make_unique<CSocket>();
  if (client->Create(0, kSocketStream) != kNetOk || client->Bind(from, 0) != kNetOk ||
      client->Connect("127.0.0.1", port, 1) != kNetOk ||
      send(client->GetHandle(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return nullptr;
  }
  return client;
}

// All the peer sends until it closes.
std::string ReadToEnd(CSocket& connection) {
  std::string text;
  char block[4096];
  for (ssize_t got; (got = recv(connection.GetHandle(), block, sizeof block, 0)) > 0;) {
    text.append(block, static_cast<size_t>(got));
  }
  return text;
}

// One request through curl; query values in `encoded` are URL-encoded by curl itself.
Reply Get(const ProgramUnderTest& program, int port, const std::string& target,
          const std::vector<std::string>& encoded = {}) {
  return GetFromPort(program, port, target, encoded);
}

// The stored message of an emlget reply, read as the archive client reads it: the CDATA
// section with every split "]]>" joined again.
std::string StoredMessage(const std::string& reply) {
  const size_t open = reply.find(kArchiveCDataOpen);
  const size_t close = reply.rfind(std::string(kArchiveCDataClose) + "</result>");
  if (open == std::string::npos || close == std::string::npos) return "<no message>";
  std::string message = reply.substr(open + 9, close - open - 9);
  const std::string split = kArchiveCDataSplit;
  for (size_t at = message.find(split); at != std::string::npos; at = message.find(split, at)) {
    message.replace(at, split.size(), kArchiveCDataClose);
  }
  return message;
}

// A golden reply of the protocol's test data, which the mail server's tests read too.
std::string Golden(const std::string& name) {
  return ReadTestFile(std::string(QZV_ARCHIVE_PROTOCOL_TESTDATA) + "/" + name);
}

// A reply with the free disk space of the golden files, which differs from disk to disk.
std::string WithGoldenDiskSpace(const std::string& reply) {
  return std::regex_replace(reply, std::regex("diskspace=\"[1-9][0-9]*\""), "diskspace=\"102400\"");
}

class ArchiveIndexPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    std::string settings = program.AdminSettings();
    if (hostsAsShipped) {
      // The ports' sections without the test's bind address: what kovra binds by itself.
      for (const std::string port : {"[IndexServer]\r\n", "[QueryServer]\r\n"}) {
        const size_t host = settings.find("host=127.0.0.1\r\n", settings.find(port));
        settings.erase(host, std::strlen("host=127.0.0.1\r\n"));
      }
    }
    const std::string section = "[QueryServer]\r\n";
    settings.insert(settings.find(section) + section.size(), queryServerSettings);
    ASSERT_TRUE(WriteTestFile(program.Path(program.Name() + ".cfg"),
                              settings + "[Indexer]\r\ndir=./archive/\r\nnicejob=0\r\n"));
    std::filesystem::create_directories(program.Path("outbox"));
    ASSERT_GT(program.Start(), 0);
    // Ready once the index port stops answering "Initializing".
    ASSERT_TRUE(WaitFor(
        [&] {
          return Get(program, program.IndexPort(), "/?action=status").body.find(kArchiveBodyIdle) !=
                 std::string::npos;
        },
        kStartTimeoutMs))
        << program.LogText();
  }

  Reply Index(const std::string& target, const std::vector<std::string>& encoded = {}) {
    return Get(program, program.IndexPort(), target, encoded);
  }
  Reply Query(const std::string& target, const std::vector<std::string>& encoded = {}) {
    return Get(program, program.QueryPort(), target, encoded);
  }

  // An e-mail with the subject `name`, queued as the archive client queues it: sent again
  // while the service answers that its indexes are opening (as after a deleted index), as
  // the archive client does, until the service took the file.
  void AddMessage(const std::string& name) {
    const std::string path = program.Path("outbox/" + name + ".eml");
    ASSERT_TRUE(WriteTestFile(path, "Message-ID: <" + name + "@example.org>\r\nFrom: ann@example.org\r\n"
                                    "To: bob@example.net\r\nSubject: " + name + "\r\n\r\nbody\r\n"));
    Reply added;
    ASSERT_TRUE(WaitFor([&] {
      added = PostToPort(program, program.IndexPort(), "/?action=add&index=eml", {"file=" + path});
      return added.body.find(kArchiveBodyInitializing) == std::string::npos;
    })) << added.body;
    ASSERT_EQ(ReplyAttribute(added.body, kArchiveAttrStatus), kArchiveStatusSuccess) << added.body;
    ASSERT_FALSE(std::filesystem::exists(path)) << "the service took no file: " << added.body;
  }
  // Whether every e-mail added is committed: the indexer deletes a queued file only after
  // the commit that holds it. Waits for that event as long as a loaded machine may need.
  bool WaitUntilCommitted() {
    const std::filesystem::path queue = program.Path(std::string("archive/") + kQueueFolder);
    return WaitFor(
        [&] {
          std::error_code error;
          return std::filesystem::is_empty(queue, error) && !error;
        },
        kCommitEventTimeoutMs);
  }
  // The number of e-mails a search finds ("total"), searched anew.
  std::string Total(const std::string& conditions = "") {
    return ReplyAttribute(Query("/?action=query&index=eml&refresh=true" + conditions).body, "total");
  }
  // Jobs run in the order queued: once a later add is found, a deletion queued before it
  // would have run, so the archive holds both e-mails.
  void ExpectTheFirstStaysBesideASecond() {
    AddMessage("second");
    ASSERT_TRUE(WaitFor([&] { return Total("&subject=second") == "1"; }))
        << ReadTestFile(program.Path("logs/Indexer.log"));
    EXPECT_EQ(Total(), "2") << program.LogText();
  }

  // kMails e-mails of 120 random words from ann0..ann49@example.org to bob@example.net,
  // added in batches as the archiver hands them over, and committed.
  static constexpr int kMails = 3000;
  void AddRandomMails() {
    constexpr int kPerRequest = 500;
    std::mt19937 random(165);
    std::string body;
    for (int number = 0; number < kMails; number++) {
      const std::string words = RandomWords(random, 120);
      const std::string path = program.Path("outbox/m" + std::to_string(number) + ".eml");
      ASSERT_TRUE(WriteTestFile(path, "Message-ID: <m" + std::to_string(number) + "@example.org>\r\nFrom: ann" +
                                          std::to_string(number % 50) + "@example.org\r\nTo: bob@example.net\r\n"
                                          "Subject: note " + std::to_string(number) + "\r\n\r\n" + words + "\r\n"));
      CStr encoded(path.c_str());
      encoded.UrlEncode();
      body += std::string(kArchivePostFilePrefix) + encoded.GetTextOrEmpty() + "&";
      if ((number + 1) % kPerRequest == 0) {
        ASSERT_TRUE(WriteTestFile(program.Path("batch.txt"), body));
        body.clear();
        const ProgramRun run = RunProgram({"/usr/bin/curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                           "--data-binary", "@" + program.Path("batch.txt"),
                                           "http://127.0.0.1:" + std::to_string(program.IndexPort()) +
                                               "/?action=add&index=eml"},
                                          kStartTimeoutMs);
        ASSERT_EQ(run.output, "200");
      }
    }
    ASSERT_TRUE(WaitFor([&] { return Total() == std::to_string(kMails); }, 300000)) << Total();
  }

  // Settings added to the query port's section.
  std::string queryServerSettings;
  // Whether the ports bind what kovra chooses with no "host" setting, as shipped.
  bool hostsAsShipped = false;
  ProgramUnderTest program{QZV_KOVRA_PATH, kArchiveIndexProductName};
};

// A search that takes seconds on any machine: 650 pairs of prefixes near each other.
std::string HeavySearchTarget(const std::string& extra = "") {
  std::string pairs;
  for (char first = 'a'; first <= 'z'; first++) {
    for (char second = 'a'; second <= 'z'; second++) {
      if (first == second) continue;
      pairs += std::string(pairs.empty() ? "" : " OR ") + first + "* NEAR " + second + "*";
    }
  }
  CStr encoded(pairs.c_str());
  encoded.UrlEncode();
  return "/?action=query&index=eml&refresh=true&batchlength=10" + extra + "&content=" + encoded.GetTextOrEmpty();
}

// A search of the 26 one-letter prefixes: every e-mail, found the slow way.
std::string PrefixSearchTarget(const std::string& extra = "") {
  std::string prefixes;
  for (char first = 'a'; first <= 'z'; first++) prefixes += std::string(prefixes.empty() ? "" : " OR ") + first + "*";
  CStr encoded(prefixes.c_str());
  encoded.UrlEncode();
  return "/?action=query&index=eml&refresh=true&batchlength=10" + extra + "&content=" + encoded.GetTextOrEmpty();
}

// Whether the peer has sent anything (or closed) yet.
bool HasAnswered(CSocket& connection) {
  pollfd reply{connection.GetHandle(), POLLIN, 0};
  return poll(&reply, 1, 0) != 0;
}

// The files of the process open on the path.
size_t OpenDescriptorsOf(int pid, const std::string& path) {
  size_t count = 0;
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code gone;
    if (std::filesystem::read_symlink(entry.path(), gone) == target) count++;
  }
  return count;
}

TEST_F(ArchiveIndexPorts, AnEmlAddedByPathIsFoundBySenderAndFetchedByteForByte) {
  // A "]]>" in the message must not end the reply's CDATA section.
  const std::string message =
      "Message-ID: <ports1@example.org>\r\nFrom: Alice <alice@example.org>\r\n"
      "To: bob@example.net\r\nCc: carol@example.net\r\nSubject: quarterly <figures> & more\r\n"
      "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nThe figures ]]> are attached.\r\n";
  const std::string path = program.Path("outbox/ports one.eml");
  ASSERT_TRUE(WriteTestFile(path, message));

  EXPECT_EQ(Index("/?action=status").body, Golden("index_status.xml"));
  EXPECT_EQ(Query("/?action=status").body, Golden("query_status.xml"));
  const Reply added = PostToPort(program, program.IndexPort(), "/?action=add&index=eml", {"file=" + path});
  EXPECT_EQ(added.status, "200");
  EXPECT_TRUE(added.wellFormed) << added.body;
  EXPECT_EQ(WithGoldenDiskSpace(added.body), Golden("index_add_queued.xml"));
  EXPECT_FALSE(std::filesystem::exists(path)) << "the queued file moves to kovra";

  Reply found;
  ASSERT_TRUE(WaitFor([&] {
    found = Query("/?action=query&flags=255&index=eml&refresh=true&sndr=alice@example.org");
    return ReplyAttribute(found.body, "total") == "1";
  })) << found.body
      << ReadTestFile(program.Path("logs/Indexer.log"));
  EXPECT_TRUE(found.wellFormed) << found.body;
  const std::string ref = ReplyAttribute(found.body, kArchiveAttrRef);
  ASSERT_FALSE(ref.empty()) << found.body;

  const Reply fetched = Query("/?action=emlget&ref=" + ref);
  EXPECT_EQ(fetched.status, "200");
  EXPECT_TRUE(fetched.wellFormed) << fetched.body;
  EXPECT_EQ(StoredMessage(fetched.body), message);
  EXPECT_EQ(ReplyAttribute(fetched.body, kArchiveAttrSubject), "quarterly &lt;figures&gt; &amp; more");
  EXPECT_EQ(ReplyAttribute(fetched.body, kArchiveAttrTo), "bob@example.net") << fetched.body;
  EXPECT_EQ(ReplyAttribute(fetched.body, kArchiveAttrCc), "carol@example.net") << fetched.body;

  // A search without any condition lists every e-mail.
  const Reply all = Query("/?action=query&index=eml");
  EXPECT_EQ(ReplyAttribute(all.body, "total"), "1") << all.body;

  // The reports and job lists are XML too.
  for (const char* action : {"info&flags=16", "getstatistics", "jobget", "jobgetdone"}) {
    const Reply report = Index(std::string("/?action=") + action);
    EXPECT_EQ(report.status, "200") << action;
    EXPECT_TRUE(report.wellFormed) << action << ": " << report.body;
  }
}

TEST_F(ArchiveIndexPorts, RefusesWhatItMustNotTakeAndSaysSo) {
  const std::string inside = program.Path("outbox/kept.eml");
  ASSERT_TRUE(WriteTestFile(inside, "Subject: kept\r\n\r\nbody\r\n"));
  const std::string text = program.Path("outbox/notes.txt");
  ASSERT_TRUE(WriteTestFile(text, "not an e-mail\r\n"));
  ScopedTestFolder outsideFolder;
  const std::string outside = outsideFolder.Join("secret.eml");
  ASSERT_TRUE(WriteTestFile(outside, "Subject: secret\r\n\r\nbody\r\n"));
  const std::string link = program.Path("outbox/link.eml");
  std::filesystem::create_symlink(outside, link);

  struct Row {
    const char* what;
    std::string file;
    std::string keeps;  // the file that must still be where it was
  };
  const Row rows[] = {
      {"a file outside the program folder", outside, outside},
      {"a path that climbs out with ..", program.Path("outbox/../outbox/kept.eml"), inside},
      {"a symbolic link that leads out", link, outside},
      {"a folder", program.Path("outbox"), inside},
      {"a file no index takes", text, text},
      {"a file that does not exist", program.Path("outbox/none.eml"), inside},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const char* form : {"file=", "staticfile="}) {
      SCOPED_TRACE(form);
      const Reply reply = PostToPort(program, program.IndexPort(), "/?action=add&index=eml", {form + row.file});
      EXPECT_EQ(reply.status, "200");
      EXPECT_TRUE(reply.wellFormed) << reply.body;
      EXPECT_EQ(ReplyAttribute(reply.body, kArchiveAttrStatus), kArchiveStatusError) << reply.body;
      EXPECT_TRUE(std::filesystem::exists(row.keeps));
    }
  }

  struct Refusal {
    int port;
    std::string target;
    const char* status;
  };
  const Refusal refusals[] = {
      {program.IndexPort(), "/", "404"},
      {program.IndexPort(), "/?action=unknown", "404"},
      {program.QueryPort(), "/?action=unknown&index=eml", "404"},
      // A parameter named twice could override what the client set.
      {program.IndexPort(), "/?action=add&index=eml&file=a.eml&file=b.eml", "400"},
      {program.QueryPort(), "/?action=query&index=eml&restrict=a@b&RESTRICT=*", "400"},
  };
  for (const Refusal& refusal : refusals) {
    EXPECT_EQ(Get(program, refusal.port, refusal.target).status, refusal.status) << refusal.target;
  }

  // Query port errors are XML replies whose texts are escaped.
  const Reply missing = Query("/?action=emlget&ref=987654");
  EXPECT_TRUE(missing.wellFormed) << missing.body;
  EXPECT_EQ(missing.body, Golden("query_emlget_not_found.xml"));
  const Reply badRef = Query("/?action=emlget&ref=x");
  EXPECT_EQ(ReplyAttribute(badRef.body, kArchiveAttrError), kArchiveErrorBadParameter) << badRef.body;
  const Reply malformed = Query("/?action=query&index=eml", {"content=\"<b>&"});
  EXPECT_EQ(malformed.status, "200");
  EXPECT_TRUE(malformed.wellFormed) << malformed.body;

  // Without request debugging, debugdump writes nothing to disk.
  EXPECT_EQ(Query("/?action=query&index=eml&debugdump=true").status, "200");
  EXPECT_FALSE(program.Exists("queryrequest.txt"));
}

// What a web page can make a browser on this machine send: the browser's marks of another
// site, a rebound DNS name in the Host, or a plain GET of a change (an image, a link).
TEST_F(ArchiveIndexPorts, RequestsOfOtherSitesAndChangesByGetAreRefusedAndTheArchiveStays) {
  AddMessage("first");
  ASSERT_TRUE(WaitFor([&] { return Total() == "1"; })) << ReadTestFile(program.Path("logs/Indexer.log"));

  const std::string index = std::to_string(program.IndexPort());
  const std::string query = std::to_string(program.QueryPort());
  struct Case {
    const char* what;
    int port;
    std::string target;
    std::vector<std::string> options;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"a page's fetch", program.IndexPort(), "/?action=deleteindex&index=eml",
       {"-H", "Origin: http://evil.example", "-H", "Sec-Fetch-Site: cross-site"}, "403"},
      {"a page's form post", program.IndexPort(), "/?action=deleteindex&index=eml",
       {"--data", "", "-H", "Origin: http://evil.example"}, "403"},
      {"a sandboxed page's post", program.IndexPort(), "/?action=deleteindex&index=eml",
       {"--data", "", "-H", "Origin: null"}, "403"},
      {"an image of another port's page", program.IndexPort(), "/?action=deleteindex&index=eml",
       {"-H", "Sec-Fetch-Site: same-site"}, "403"},
      {"a rebound DNS name", program.IndexPort(), "/?action=deleteindex&index=eml",
       {"--data", "", "-H", "Host: evil.example:" + index}, "403"},
      {"a change by GET", program.IndexPort(), "/?action=deleteindex&index=eml", {}, "405"},
      {"a deletion by GET", program.IndexPort(), "/?action=deleml&ref=1", {}, "405"},
      {"an add by GET", program.IndexPort(), "/?action=add&index=eml&file=outbox/none.eml", {}, "405"},
      {"a rebound DNS name reading a message", program.QueryPort(), "/?action=geteml&ref=1",
       {"-H", "Host: evil.example:" + query}, "403"},
      {"a page's search", program.QueryPort(), "/?action=query&index=eml",
       {"-H", "Origin: http://evil.example", "-H", "Sec-Fetch-Site: cross-site"}, "403"},
      // The administrator's own tab on the port is answered.
      {"a typed address", program.QueryPort(), "/?action=query&index=eml",
       {"-H", "Sec-Fetch-Site: none", "-H", "Host: localhost:" + query}, "200"},
      {"the port's own page", program.QueryPort(), "/?action=query&index=eml",
       {"-H", "Origin: http://127.0.0.1:" + query, "-H", "Sec-Fetch-Site: same-origin"}, "200"},
  };
  for (const Case& row : cases) {
    const Reply reply = RequestToPort(program, row.port, row.target, row.options, false);
    EXPECT_EQ(reply.status, row.status) << row.what;
    if (std::string(row.status) != "200") EXPECT_EQ(reply.body.find("<response"), std::string::npos) << row.what;
  }

  ExpectTheFirstStaysBesideASecond();

  // The archive client's way, a POST without a browser's marks, still deletes.
  const Reply deleted = PostToPort(program, program.IndexPort(), "/?action=deleteindex&index=eml");
  EXPECT_EQ(ReplyAttribute(deleted.body, kArchiveAttrStatus), kArchiveStatusSuccess) << deleted.body;
  EXPECT_TRUE(WaitFor([&] {
    return ReplyAttribute(Query("/?action=query&index=eml&refresh=true").body, "number") == "0";
  })) << Query("/?action=query&index=eml&refresh=true").body;
}

// The attack as a browser makes it: a page of another origin that only holds an image whose
// address is the index port's deletion of the e-mail index.
TEST_F(ArchiveIndexPorts, APageOfAnotherOriginCannotWipeTheArchiveThroughChromium) {
  AddMessage("first");
  ASSERT_TRUE(WaitFor([&] { return Total() == "1"; })) << ReadTestFile(program.Path("logs/Indexer.log"));

  const char* steps = R"PY(
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer
page = ('<html><body><img src="http://127.0.0.1:%s/?action=deleteindex&index=eml"'
        ' onload="document.title=\'loaded\'" onerror="document.title=\'failed\'"></body></html>'
        % args[0]).encode()
class Site(BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)
    def log_message(self, *arguments):
        pass
site = HTTPServer(("127.0.0.1", 0), Site)
threading.Thread(target=site.serve_forever, daemon=True).start()
driver.get("http://localhost:%d/" % site.server_address[1])
WebDriverWait(driver, 60).until(lambda d: d.title in ("loaded", "failed"))
print("image=" + driver.title)
site.shutdown()
)PY";
  std::string output;
  ASSERT_TRUE(RunSeleniumSteps(steps, {std::to_string(program.IndexPort())}, &output)) << output;
  // The image's request was answered (as an image that does not load) before going on.
  EXPECT_EQ(SeleniumOutputLine(output, "image"), "failed") << output;

  ExpectTheFirstStaysBesideASecond();
}

// A slow search holds no other: a plain search sent while a search of 26 prefixes runs over
// a few thousand e-mails is answered before it, as viewers and exports search side by side.
TEST_F(ArchiveIndexPorts, APlainSearchIsAnsweredWhileAHeavyOneRuns) {
  AddRandomMails();

  // The heavy search's request is in kovra's socket before the plain one connects.
  const std::unique_ptr<CSocket> heavy =
      SendOnNewConnection(program.QueryPort(), "GET " + PrefixSearchTarget() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_NE(heavy, nullptr);
  const Reply plain = Query("/?action=query&index=eml&refresh=true&sndr=ann7@example.org");
  pollfd heavyReply{heavy->GetHandle(), POLLIN, 0};
  const bool heavyStillRuns = poll(&heavyReply, 1, 0) == 0;
  EXPECT_EQ(ReplyAttribute(plain.body, "total"), std::to_string(kMails / 50)) << plain.body;
  EXPECT_TRUE(heavyStillRuns) << "the plain search was answered only once the heavy one was";
  const std::string heavyText = ReadToEnd(*heavy);
  EXPECT_EQ(ReplyAttribute(heavyText, "total"), std::to_string(kMails)) << heavyText.substr(0, 400);
}

// One caller cannot hold every search thread: while one user of the web UI (one client,
// one "restrict") has more heavy searches sent than there are search threads, another
// user's plain search, sent after them, is answered before any of them. The caller's own
// second search running beside its first is the test above.
TEST_F(ArchiveIndexPorts, AnotherUsersSearchIsAnsweredWhileOneUserHasManyHeavyOnes) {
  AddRandomMails();
  std::vector<std::unique_ptr<CSocket>> heavy;
  for (int search = 0; search < 12; search++) {
    // Each its own request line, so that the cache answers none of them.
    heavy.push_back(SendOnNewConnection(
        program.QueryPort(), "GET " + PrefixSearchTarget("&restrict=ann1@example.org&batchstart=" + std::to_string(search)) +
                                 " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_NE(heavy.back(), nullptr);
  }
  const Reply plain = Query("/?action=query&index=eml&refresh=true&sndr=ann7@example.org&restrict=bob@example.net");
  size_t heavyAnswered = 0;
  for (const std::unique_ptr<CSocket>& search : heavy) heavyAnswered += HasAnswered(*search) ? 1 : 0;
  EXPECT_EQ(ReplyAttribute(plain.body, "total"), std::to_string(kMails / 50)) << plain.body;
  EXPECT_EQ(heavyAnswered, 0u) << "the other user's search waited for the heavy ones";
  for (const std::unique_ptr<CSocket>& search : heavy) {
    const std::string text = ReadToEnd(*search);
    EXPECT_NE(text.find("<results"), std::string::npos) << text.substr(0, 400);
  }
}

// The search threads are shared by client first: a client that names another user in each
// of fifty heavy searches runs only its half of the threads, and the searches past its
// limit are refused at once. Other clients' searches sent after them, from other loopback
// addresses, are answered before any of its heavy searches: one user's plain search, and
// the plain searches of three users of one client at once, who share their client's half.
TEST_F(ArchiveIndexPorts, OtherClientsSearchesAreAnsweredWhileOneClientSendsHeavyOnesUnderFiftyUsers) {
  AddRandomMails();
  std::vector<std::unique_ptr<CSocket>> heavy;
  for (int search = 0; search < 50; search++) {
    heavy.push_back(SendOnNewConnection(
        program.QueryPort(), "GET " + PrefixSearchTarget("&restrict=ann" + std::to_string(search) + "@example.org") +
                                 " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_NE(heavy.back(), nullptr);
  }
  // Each other client's user sends a search of the mails of one sender, all before any
  // reply is read.
  const struct {
    const char* client;
    int sender;
  } plainSearches[] = {{"127.0.0.2", 7}, {"127.0.0.3", 11}, {"127.0.0.3", 12}, {"127.0.0.3", 13}};
  std::vector<std::unique_ptr<CSocket>> plain;
  for (const auto& search : plainSearches) {
    const std::string sender = "ann" + std::to_string(search.sender) + "@example.org";
    plain.push_back(SendOnNewConnection(program.QueryPort(),
                                        "GET /?action=query&index=eml&refresh=true&sndr=" + sender + "&restrict=" +
                                            sender + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
                                        search.client));
    ASSERT_NE(plain.back(), nullptr) << search.client;
  }
  std::vector<bool> heavyAnsweredFirst;
  for (size_t at = 0; at < plain.size(); at++) {
    const std::string text = ReadToEnd(*plain[at]);
    EXPECT_EQ(ReplyAttribute(text, "total"), std::to_string(kMails / 50))
        << plainSearches[at].client << " " << text.substr(0, 400);
  }
  for (const std::unique_ptr<CSocket>& search : heavy) heavyAnsweredFirst.push_back(HasAnswered(*search));
  size_t refused = 0;
  size_t searched = 0;
  for (size_t at = 0; at < heavy.size(); at++) {
    const std::string text = ReadToEnd(*heavy[at]);
    if (text.find(kTooManySearchesText) != std::string::npos) {
      refused++;
      continue;
    }
    searched++;
    EXPECT_EQ(ReplyAttribute(text, "total"), std::to_string(kMails / 50)) << text.substr(0, 400);
    EXPECT_FALSE(heavyAnsweredFirst[at]) << "heavy search " << at << " was answered before the other clients'";
  }
  EXPECT_GT(searched, 0u);
  EXPECT_GT(refused, 0u) << "the client's searches past its limit are refused";
}

class ArchiveIndexPortsWithTimeLimit : public ArchiveIndexPorts {
 protected:
  ArchiveIndexPortsWithTimeLimit() { queryServerSettings = "searchseconds=1\r\n"; }
};

// A search past its time limit is stopped and answered as a failed search, which the
// viewer can tell from an archive without matches; a plain search under the same limit is
// answered whole, and the stopped search left no read transaction that holds the indexer.
TEST_F(ArchiveIndexPortsWithTimeLimit, ASearchPastItsLimitIsAnsweredAsAFailedSearch) {
  AddRandomMails();
  const Reply heavy = Query(HeavySearchTarget());
  EXPECT_EQ(heavy.status, "200");
  EXPECT_TRUE(heavy.wellFormed) << heavy.body;
  EXPECT_NE(heavy.body.find("<error text=\"Query failure\">The search was stopped after 1 seconds</error>"),
            std::string::npos) << heavy.body.substr(0, 400);
  EXPECT_NE(heavy.body.find("<results number=\"0\">"), std::string::npos) << heavy.body.substr(0, 400);

  EXPECT_EQ(Total("&sndr=ann7@example.org"), std::to_string(kMails / 50));
  AddMessage("after");
  EXPECT_TRUE(WaitFor([&] { return Total() == std::to_string(kMails + 1); })) << Total();
}

// The search threads keep their read connections open from one search to the next, and a
// kept connection still reads every commit, also of an index deleted and made anew.
TEST_F(ArchiveIndexPorts, SearchesKeepTheirReadConnectionsAndSeeEveryCommit) {
  AddMessage("first");
  ASSERT_TRUE(WaitFor([&] { return Total() == "1"; })) << Total();
  const std::string database = program.Path("archive/emlindex/indexdb/email.db");
  // The indexer's connection and at least one search thread's.
  const size_t open = OpenDescriptorsOf(program.Pid(), database);
  EXPECT_GE(open, 2u);
  for (int search = 0; search < 20; search++) {
    ASSERT_EQ(Total(), "1");
  }
  EXPECT_LE(OpenDescriptorsOf(program.Pid(), database), open + 8) << "one per search thread at most";

  AddMessage("second");
  ASSERT_TRUE(WaitUntilCommitted()) << ReadTestFile(program.Path("logs/Indexer.log"));
  EXPECT_EQ(Total(), "2");
  ASSERT_EQ(ReplyAttribute(PostToPort(program, program.IndexPort(), "/?action=deleteindex&index=eml").body,
                           kArchiveAttrStatus),
            kArchiveStatusSuccess);
  AddMessage("third");
  // Judged once its add is committed, however long a loaded machine takes to get there:
  // a search then finds it at once, or it was lost.
  ASSERT_TRUE(WaitUntilCommitted()) << ReadTestFile(program.Path("logs/Indexer.log"));
  EXPECT_EQ(Total("&subject=third"), "1") << ReadTestFile(program.Path("logs/Indexer.log"));
  EXPECT_EQ(Total(), "1");
}

// The archiver hands up to 512 files to one "add" request, as a form body of some 40 KB.
TEST_F(ArchiveIndexPorts, AnAddOf512PathsInOneFormBodyIsAnswered) {
  constexpr int kFiles = 512;
  std::string body;
  for (int number = 0; number < kFiles; number++) {
    const std::string name = "archived message " + std::to_string(number) + ".eml";
    const std::string path = program.Path("outbox/" + name);
    ASSERT_TRUE(WriteTestFile(path, "Subject: " + name + "\r\n\r\nbody\r\n"));
    CStr encoded(path.c_str());
    encoded.UrlEncode();
    body += std::string(kArchivePostFilePrefix) + encoded.GetTextOrEmpty() + "&";
  }
  const std::string bodyFile = program.Path("batch.txt");
  ASSERT_TRUE(WriteTestFile(bodyFile, body));
  const std::string replyFile = program.Path("reply.xml");
  const ProgramRun run = RunProgram(
      {"/usr/bin/curl", "-sS", "--max-time", "20", "-o", replyFile, "-w", "%{http_code}",
       "--data-binary", "@" + bodyFile,
       "http://127.0.0.1:" + std::to_string(program.IndexPort()) + "/?action=add&index=eml"},
      kStartTimeoutMs);
  const std::string reply = ReadTestFile(replyFile);
  EXPECT_EQ(run.output, "200") << program.LogText();
  EXPECT_EQ(ReplyAttribute(reply, kArchiveAttrStatus), kArchiveStatusSuccess) << reply;
  EXPECT_TRUE(std::filesystem::is_empty(program.Path("outbox")))
      << "every file moves to kovra's queue";
}

// --- The ports' places: strangers, the mail server's key, the dump --------------------

// The archive client key kovra made in its data folder, as the mail server reads it.
std::string ClientKey(const ProgramUnderTest& program) {
  std::string key = ReadTestFile(program.Path(kArchiveClientKeyFile));
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())) != 0) key.pop_back();
  return key;
}

// A search request as the mail server's archive page sends it, with the key.
std::string KeyedRequest(const std::string& target, const std::string& key) {
  return "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kArchiveClientKeyHeader + ": " + key + "\r\n\r\n";
}

// Whether a reply is a whole XML answer of the query port (not a connection cut).
bool IsAnswered(const std::string& reply) { return reply.find("</response>") != std::string::npos; }

// The addresses (dotted) that listen on the TCP port, from the process's network table.
std::set<std::string> ListeningAddresses(int pid, int port) {
  std::set<std::string> addresses;
  std::istringstream table(ReadTestFile("/proc/" + std::to_string(pid) + "/net/tcp"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
    in_addr address{};
    address.s_addr = static_cast<in_addr_t>(std::stoul(local.substr(0, colon), nullptr, 16));
    addresses.insert(inet_ntoa(address));
  }
  return addresses;
}

// A non-blocking connection from the loopback address `from` to the port, under way; -1
// when it could not be begun.
int ConnectFrom(const std::string& from, int port) {
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (handle < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(handle);
    return -1;
  }
  connect(handle, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  return handle;
}

// A stranger's silent connections from one loopback address: `count` to each port, each
// opened again as soon as kovra closes it, until the stranger goes.
class CSilentStranger {
 public:
  CSilentStranger(std::string from, std::vector<int> ports, size_t count)
      : thread([this, from = std::move(from), ports = std::move(ports), count] { Hold(from, ports, count); }) {}
  ~CSilentStranger() {
    stop = true;
    thread.join();
  }
  size_t Reconnects() const { return reconnects; }

 private:
  // Under way; the stranger never sends a byte.
  static int Open(const std::string& from, int port) { return ConnectFrom(from, port); }
  void Hold(const std::string& from, const std::vector<int>& ports, size_t count) {
    std::vector<pollfd> held;
    std::vector<int> portOf;
    for (int port : ports) {
      for (size_t at = 0; at < count; at++) {
        held.push_back({Open(from, port), POLLIN, 0});
        portOf.push_back(port);
      }
    }
    while (!stop) {
      poll(held.data(), held.size(), 50);
      for (size_t at = 0; at < held.size(); at++) {
        if (held[at].fd >= 0 && (held[at].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        if (held[at].fd >= 0) close(held[at].fd);
        held[at].fd = Open(from, portOf[at]);
        held[at].revents = 0;
        reconnects++;
      }
    }
    for (const pollfd& connection : held) {
      if (connection.fd >= 0) close(connection.fd);
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<size_t> reconnects{0};
  std::thread thread;
};

class ArchiveIndexPortsAsShipped : public ArchiveIndexPorts {
 protected:
  ArchiveIndexPortsAsShipped() { hostsAsShipped = true; }
};

// As shipped, with no allow list and no bind address, both ports listen on loopback alone;
// once the query port's allow list names clients, that port listens on every address (the
// index port, still without one, stays on loopback).
TEST_F(ArchiveIndexPortsAsShipped, BothPortsListenOnLoopbackOnly) {
  EXPECT_EQ(ListeningAddresses(program.Pid(), program.IndexPort()), std::set<std::string>{"127.0.0.1"});
  EXPECT_EQ(ListeningAddresses(program.Pid(), program.QueryPort()), std::set<std::string>{"127.0.0.1"});
}

class ArchiveIndexPortsOpened : public ArchiveIndexPorts {
 protected:
  ArchiveIndexPortsOpened() { queryServerSettings = "allowedip=127.*.*.*\r\n"; }

  struct Figures {
    size_t added = 0;         // adds answered with success
    size_t keyedAnswered = 0;  // keyed searches that found every mail added
  };
  // Mails added through the index port as the archiver adds them, committed (waited for as
  // an event), then found by the mail server's keyed searches.
  Figures ArchiveAndSearch(const std::string& tag) {
    constexpr int kMailsAdded = 6;
    constexpr int kSearches = 6;
    Figures figures;
    const auto begun = std::chrono::steady_clock::now();
    for (int number = 0; number < kMailsAdded; number++) {
      const std::string name = tag + std::to_string(number);
      const std::string path = program.Path("outbox/" + name + ".eml");
      WriteTestFile(path, "Message-ID: <" + name + "@example.org>\r\nFrom: ann@example.org\r\nSubject: " + tag +
                              " " + name + "\r\n\r\nbody\r\n");
      const Reply added = PostToPort(program, program.IndexPort(), "/?action=add&index=eml", {"file=" + path});
      figures.added += ReplyAttribute(added.body, kArchiveAttrStatus) == kArchiveStatusSuccess ? 1 : 0;
    }
    const auto added = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntilCommitted()) << tag;
    const auto committed = std::chrono::steady_clock::now();
    for (int search = 0; search < kSearches; search++) {
      const std::unique_ptr<CSocket> keyed = SendOnNewConnection(
          program.QueryPort(),
          KeyedRequest("/?action=query&index=eml&refresh=true&subject=" + tag, ClientKey(program)));
      const std::string reply = keyed != nullptr ? ReadToEnd(*keyed) : "<no connection>";
      const bool found = ReplyAttribute(reply, "total") == std::to_string(kMailsAdded);
      figures.keyedAnswered += found ? 1 : 0;
      if (!found) std::printf("%s: keyed search %d: %s\n", tag.c_str(), search, reply.substr(0, 300).c_str());
    }
    std::printf("%s: adds %.1f s, commit %.1f s, searches %.1f s\n", tag.c_str(),
                std::chrono::duration<double>(added - begun).count(),
                std::chrono::duration<double>(committed - added).count(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - committed).count());
    return figures;
  }
};

class ArchiveIndexPortsOpenedAsShipped : public ArchiveIndexPortsOpened {
 protected:
  ArchiveIndexPortsOpenedAsShipped() { hostsAsShipped = true; }
};

TEST_F(ArchiveIndexPortsOpenedAsShipped, TheOpenedQueryPortListensOnEveryAddress) {
  EXPECT_EQ(ListeningAddresses(program.Pid(), program.QueryPort()), std::set<std::string>{"0.0.0.0"});
  EXPECT_EQ(ListeningAddresses(program.Pid(), program.IndexPort()), std::set<std::string>{"127.0.0.1"});
}

// A stranger (an address the allow list admits) holds hundreds of silent connections to
// both ports, opening each again as soon as it is closed: the mail server's archiving and
// its keyed searches beside it fare as they do with no stranger (the control, first).
TEST_F(ArchiveIndexPortsOpened, AStrangersSilentConnectionsHoldNoPlaceFromArchivingOrSearches) {
  const Figures control = ArchiveAndSearch("quiet");
  Figures held;
  size_t reconnects = 0;
  {
    CSilentStranger stranger("127.0.0.66", {program.IndexPort(), program.QueryPort()}, 300);
    held = ArchiveAndSearch("held");
    reconnects = stranger.Reconnects();
  }
  std::printf("without a stranger: %zu adds, %zu keyed searches answered; beside 600 silent connections "
              "(%zu reconnects): %zu adds, %zu keyed searches answered\n",
              control.added, control.keyedAnswered, reconnects, held.added, held.keyedAnswered);
  EXPECT_EQ(control.added, 6u);
  EXPECT_EQ(control.keyedAnswered, 6u);
  EXPECT_EQ(held.added, control.added);
  EXPECT_EQ(held.keyedAnswered, control.keyedAnswered);
  EXPECT_GT(reconnects, 0u) << "kovra closed none of the silent connections";
}

// Anonymous clients of many loopback addresses (each its own client) search without a
// pause beside the mail server's keyed searches: with forty addresses the keyed searches
// are answered as they are beside four (the control, first), however many anonymous
// searches are refused for their number.
TEST_F(ArchiveIndexPorts, KeyedSearchesAreAnsweredBesideAnonymousSearchesFromFortyAddresses) {
  AddRandomMails();
  const std::string key = ClientKey(program);
  ASSERT_FALSE(key.empty());
  constexpr int kKeyedSearches = 12;
  std::map<int, size_t> keyedFound;
  std::map<int, size_t> anonymousAnswered;
  for (int addresses : {4, 40}) {
    std::atomic<bool> stop{false};
    std::atomic<size_t> answered{0};
    std::vector<std::thread> anonymous;
    for (int at = 0; at < addresses; at++) {
      anonymous.emplace_back([&, at] {
        const std::string from = "127.0.1." + std::to_string(10 + at);
        for (int round = 0; !stop; round++) {
          const std::unique_ptr<CSocket> search = SendOnNewConnection(
              program.QueryPort(),
              "GET " + PrefixSearchTarget("&batchstart=" + std::to_string(round % 50)) +
                  " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
              from.c_str());
          if (search != nullptr && IsAnswered(ReadToEnd(*search))) answered++;
        }
      });
    }
    for (int search = 0; search < kKeyedSearches; search++) {
      const std::unique_ptr<CSocket> keyed = SendOnNewConnection(
          program.QueryPort(),
          KeyedRequest("/?action=query&index=eml&refresh=true&sndr=ann7@example.org", key));
      const std::string reply = keyed != nullptr ? ReadToEnd(*keyed) : "";
      keyedFound[addresses] += ReplyAttribute(reply, "total") == std::to_string(kMails / 50) ? 1 : 0;
    }
    stop = true;
    for (std::thread& client : anonymous) client.join();
    anonymousAnswered[addresses] = answered;
  }
  std::printf("keyed searches answered beside 4 addresses: %zu/%d (anonymous answered %zu), beside 40: %zu/%d "
              "(anonymous answered %zu)\n",
              keyedFound[4], kKeyedSearches, anonymousAnswered[4], keyedFound[40], kKeyedSearches,
              anonymousAnswered[40]);
  EXPECT_EQ(keyedFound[4], static_cast<size_t>(kKeyedSearches));
  EXPECT_EQ(keyedFound[40], keyedFound[4]);
  EXPECT_GT(anonymousAnswered[40], 0u) << "the anonymous clients were still served";
}

// A blocking connection from 127.0.0.1 to the port, connected and silent; null when that
// failed.
std::unique_ptr<CSocket> ConnectSilently(int port) {
  auto client = std::make_unique<CSocket>();
  if (client->Create(0, kSocketStream) != kNetOk || client->Connect("127.0.0.1", port, 1) != kNetOk) return nullptr;
  return client;
}

// Returns once kovra's loop has gone through `passes` passes after the call: each status
// request on a connection of its own is accepted in a pass after the one that answered
// the previous one (both ports are served by the same loop).
void AwaitPasses(const ProgramUnderTest& program, int passes) {
  for (int pass = 0; pass < passes; pass++) {
    const std::unique_ptr<CSocket> status =
        SendOnNewConnection(program.IndexPort(), "GET /?action=status HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(IsAnswered(ReadToEnd(*status)));
  }
}

// `count` heavy keyed searches at once on the query port, their replies in order: each
// sent from a thread of its own as it connects, or (opensFirst) all connections opened
// before any is sent on, and sent once kovra has taken them on and judged its
// connections in passes since.
std::vector<std::string> KeyedSearchesAtOnce(const ProgramUnderTest& program, int count, bool opensFirst) {
  const std::string key = ClientKey(program);
  const auto search = [&](int number) {
    return KeyedRequest(PrefixSearchTarget("&batchstart=" + std::to_string(number)), key);
  };
  std::vector<std::string> replies(static_cast<size_t>(count));
  if (opensFirst) {
    std::vector<std::unique_ptr<CSocket>> connections;
    for (int number = 0; number < count; number++) connections.push_back(ConnectSilently(program.QueryPort()));
    // Taken off the backlog in the first pass, judged in the ones after.
    AwaitPasses(program, 4);
    for (int number = 0; number < count; number++) {
      const std::string request = search(number);
      CSocket* connection = connections[static_cast<size_t>(number)].get();
      if (connection != nullptr) send(connection->GetHandle(), request.data(), request.size(), MSG_NOSIGNAL);
    }
    for (int number = 0; number < count; number++) {
      CSocket* connection = connections[static_cast<size_t>(number)].get();
      replies[static_cast<size_t>(number)] = connection != nullptr ? ReadToEnd(*connection) : "";
    }
    return replies;
  }
  std::vector<std::thread> searches;
  for (int number = 0; number < count; number++) {
    searches.emplace_back([&, number] {
      const std::unique_ptr<CSocket> connection = SendOnNewConnection(program.QueryPort(), search(number));
      replies[static_cast<size_t>(number)] = connection != nullptr ? ReadToEnd(*connection) : "";
    });
  }
  for (std::thread& thread : searches) thread.join();
  return replies;
}

long CountOf(const std::vector<std::string>& replies, bool (*is)(const std::string&)) {
  return static_cast<long>(std::count_if(replies.begin(), replies.end(), is));
}

// The answer of a peer kovra could not take: it waited, and may try again.
bool IsToldToComeBack(const std::string& reply) {
  return reply.rfind("HTTP/1.1 503 ", 0) == 0 && reply.find("\r\nRetry-After: 1\r\n") != std::string::npos;
}

// The mail server sends its users' searches from one address: 40 and 64 of them at once,
// more than the port's 32 connections, are each answered (the ones past the pool wait
// their turn), none closed unanswered for the address's share of the places, whether
// each is sent as it connects or the client opens all its connections first.
TEST_F(ArchiveIndexPorts, FortyAndSixtyFourKeyedSearchesAtOnceAreEachAnswered) {
  AddRandomMails();
  ASSERT_FALSE(ClientKey(program).empty());
  for (const bool opensFirst : {false, true}) {
    for (const int count : {40, 64}) {
      const std::vector<std::string> replies = KeyedSearchesAtOnce(program, count, opensFirst);
      const long withResults = CountOf(replies, [](const std::string& reply) {
        return ReplyAttribute(reply, "total") == std::to_string(kMails);
      });
      std::printf("%d keyed searches at once, %s: %ld answered (%ld with their results)\n", count,
                  opensFirst ? "all connections opened first" : "each sent as it connects",
                  CountOf(replies, IsAnswered), withResults);
      EXPECT_EQ(CountOf(replies, IsAnswered), count) << (opensFirst ? "opened first" : "sent as it connects");
    }
  }
}

// What one local process can hold without privilege: `perPort` connections to each port
// from `addresses` loopback addresses (127.0.3.1 on), spread over them; every other one
// never sends a byte, the rest trickle a request head a byte a second. Each connection
// kovra closes is opened again at once, until the crowd goes.
class CStrangerCrowd {
 public:
  CStrangerCrowd(int addresses, std::vector<int> ports, size_t perPort)
      : thread([this, addresses, ports = std::move(ports), perPort] { Hold(addresses, ports, perPort); }) {}
  ~CStrangerCrowd() {
    stop = true;
    thread.join();
  }
  size_t Reconnects() const { return reconnects; }

 private:
  struct Held {
    std::string from;
    int port = 0;
    bool trickles = false;
    size_t sent = 0;  // of the head
  };
  static constexpr char kTrickledHead[] = "GET /?action=status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";

  void Hold(int addresses, const std::vector<int>& ports, size_t perPort) {
    std::vector<pollfd> handles;
    std::vector<Held> held;
    for (int port : ports) {
      for (size_t at = 0; at < perPort; at++) {
        const std::string from = "127.0.3." + std::to_string(1 + at % static_cast<size_t>(addresses));
        held.push_back({from, port, at % 2 == 1, 0});
        handles.push_back({ConnectFrom(from, port), POLLIN, 0});
      }
    }
    auto nextByte = std::chrono::steady_clock::now();
    while (!stop) {
      poll(handles.data(), handles.size(), 50);
      for (size_t at = 0; at < handles.size(); at++) {
        if (handles[at].fd >= 0 && (handles[at].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        if (handles[at].fd >= 0) close(handles[at].fd);
        handles[at].fd = ConnectFrom(held[at].from, held[at].port);
        handles[at].revents = 0;
        held[at].sent = 0;
        reconnects++;
      }
      if (std::chrono::steady_clock::now() < nextByte) continue;
      nextByte += std::chrono::seconds(1);
      for (size_t at = 0; at < handles.size(); at++) {
        if (!held[at].trickles || handles[at].fd < 0) continue;
        const size_t headLength = sizeof kTrickledHead - 1;
        const char byte = held[at].sent < headLength ? kTrickledHead[held[at].sent] : 'a';
        if (send(handles[at].fd, &byte, 1, MSG_NOSIGNAL) == 1) held[at].sent++;
      }
    }
    for (const pollfd& handle : handles) {
      if (handle.fd >= 0) close(handle.fd);
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<size_t> reconnects{0};
  std::thread thread;
};

// An "add" of one file as the mail server's archive hand-over sends it: a POST of the
// file's path, with the archive client key.
std::string KeyedAdd(const std::string& path, const std::string& key) {
  CStr encoded(path.c_str());
  encoded.UrlEncode();
  const std::string body = std::string(kArchivePostFilePrefix) + encoded.GetTextOrEmpty() + "&";
  return "POST /?action=addeml&delete=true HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         std::string(kArchiveClientKeyHeader) + ": " + key +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// What the mail server's work met: its adds taken, its users' searches that found every
// mail added, the longest it waited for one answer, and how long the whole took.
struct MailServerFigures {
  size_t archived = 0;
  size_t searched = 0;
  double slowestSeconds = 0;
  double seconds = 0;  // the whole: adds, commit and searches
};

// Mails handed over as the mail server hands them, committed (waited for as an event),
// then searched by its archive page's keyed searches for the sender and the recipient.
MailServerFigures ArchiveAndSearchAsTheMailServer(const ProgramUnderTest& program, const std::string& tag) {
  constexpr int kMailsAdded = 8;
  constexpr int kSearches = 8;
  const std::string key = ClientKey(program);
  MailServerFigures figures;
  const auto begun = std::chrono::steady_clock::now();
  const auto answer = [&](int port, const std::string& request) {
    const auto sent = std::chrono::steady_clock::now();
    const std::unique_ptr<CSocket> connection = SendOnNewConnection(port, request);
    std::string reply = connection != nullptr ? ReadToEnd(*connection) : "<no connection>";
    figures.slowestSeconds = std::max(
        figures.slowestSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
    return reply;
  };
  for (int number = 0; number < kMailsAdded; number++) {
    const std::string name = tag + std::to_string(number);
    const std::string path = program.Path("outbox/" + name + ".eml");
    WriteTestFile(path, "Message-ID: <" + name + "@example.org>\r\nFrom: ann@example.org\r\nTo: bob@example.net\r\n"
                        "Subject: " + tag + " " + name + "\r\n\r\nbody\r\n");
    const std::string reply = answer(program.IndexPort(), KeyedAdd(path, key));
    const bool taken = ReplyAttribute(reply, kArchiveAttrStatus) == kArchiveStatusSuccess;
    figures.archived += taken ? 1 : 0;
    if (!taken) std::printf("%s: add %d: %s\n", tag.c_str(), number, reply.substr(0, 300).c_str());
  }
  const std::filesystem::path queue = program.Path(std::string("archive/") + kQueueFolder);
  EXPECT_TRUE(WaitFor([&] {
    std::error_code error;
    return std::filesystem::is_empty(queue, error) && !error;
  }, kCommitEventTimeoutMs)) << tag;
  for (int search = 0; search < kSearches; search++) {
    const std::string reply = answer(
        program.QueryPort(),
        KeyedRequest("/?action=query&index=eml&refresh=true&restrict=" +
                         std::string(search % 2 == 0 ? "ann%40example.org" : "bob%40example.net") + "&subject=" + tag,
                     key));
    const bool found = ReplyAttribute(reply, "total") == std::to_string(kMailsAdded);
    figures.searched += found ? 1 : 0;
    if (!found) std::printf("%s: search %d: %s\n", tag.c_str(), search, reply.substr(0, 300).c_str());
  }
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  return figures;
}

// The mail server's work beside a crowd of `addresses` loopback addresses holding 128
// connections to each port, silent and trickling: each add taken and each search
// answered, as without the crowd (the control, first, in the same run).
void ExpectTheMailServerKeepsItsPlacesBesideACrowd(const ProgramUnderTest& program, int addresses) {
  const MailServerFigures control = ArchiveAndSearchAsTheMailServer(program, "quiet");
  MailServerFigures held;
  size_t reconnects = 0;
  {
    CStrangerCrowd crowd(addresses, {program.IndexPort(), program.QueryPort()}, 128);
    // The crowd holds the ports once kovra has closed some of its connections.
    ASSERT_TRUE(WaitFor([&] { return crowd.Reconnects() >= 256; }, kCommitEventTimeoutMs));
    held = ArchiveAndSearchAsTheMailServer(program, "crowded");
    reconnects = crowd.Reconnects();
  }
  std::printf("without the crowd: %zu archived, %zu searches answered in %.2f s, slowest answer %.2f s; beside %d "
              "addresses (%zu reconnects): %zu archived, %zu searches answered in %.2f s, slowest answer %.2f s\n",
              control.archived, control.searched, control.seconds, control.slowestSeconds, addresses, reconnects,
              held.archived, held.searched, held.seconds, held.slowestSeconds);
  EXPECT_EQ(control.archived, 8u);
  EXPECT_EQ(control.searched, 8u);
  EXPECT_EQ(held.archived, control.archived);
  EXPECT_EQ(held.searched, control.searched);
  // Taken at once, not once the crowd's connections time out (seconds each): the crowd's
  // churn costs kovra a few times the control's time, no more.
  EXPECT_LT(held.seconds, 20 * control.seconds);
}

// Beside a local crowd of 40 addresses holding the query port, 40 and 64 heavy keyed
// searches at once: the ones the port cannot take wait, or are answered 503 with
// Retry-After when the room has no place left; none is closed without a reply (before,
// most were). The crowd's own turned-away connections are told the same.
TEST_F(ArchiveIndexPortsAsShipped, KeyedSearchesPastThePoolBesideACrowdAreAnsweredOrToldToComeBack) {
  AddRandomMails();
  ASSERT_FALSE(ClientKey(program).empty());
  CStrangerCrowd crowd(40, {program.QueryPort()}, 128);
  ASSERT_TRUE(WaitFor([&] { return crowd.Reconnects() >= 128; }, kCommitEventTimeoutMs));
  for (const int count : {40, 64}) {
    const std::vector<std::string> replies = KeyedSearchesAtOnce(program, count, false);
    const long answered = CountOf(replies, IsAnswered);
    const long told = CountOf(replies, IsToldToComeBack);
    std::printf("%d keyed searches at once beside 40 addresses: %ld answered, %ld told to come back, %ld closed "
                "without a reply\n", count, answered, told, static_cast<long>(count) - answered - told);
    for (const std::string& reply : replies) {
      EXPECT_TRUE(IsAnswered(reply) || IsToldToComeBack(reply)) << "[" << reply.substr(0, 300) << "]";
    }
  }
}

// kovra as the mail server installs it (loopback only) beside one local process that
// holds its ports from 40 loopback addresses, as any local user may.
TEST_F(ArchiveIndexPortsAsShipped, ALocalCrowdOfFortyAddressesLeavesTheMailServerItsPlaces) {
  ExpectTheMailServerKeepsItsPlacesBesideACrowd(program, 40);
}

// The query port open to a listed range (every loopback address) and a crowd of 64 of its
// addresses: the range is one client, and the mail server keeps its places as before.
TEST_F(ArchiveIndexPortsOpened, ACrowdOfSixtyFourListedAddressesLeavesTheMailServerItsPlaces) {
  ExpectTheMailServerKeepsItsPlacesBesideACrowd(program, 64);
}

class ArchiveIndexPortsDumped : public ArchiveIndexPorts {
 protected:
  ArchiveIndexPortsDumped() { queryServerSettings = "debugrequests=yes\r\nlogips=127.0.0.1\r\n"; }
};

// The request dump and the traffic log of a traced peer keep the keyed search's request,
// with the key's header there and its value masked.
TEST_F(ArchiveIndexPortsDumped, TheKeyIsInNeitherTheRequestDumpNorTheTrafficLog) {
  const std::string key = ClientKey(program);
  ASSERT_FALSE(key.empty());
  const std::unique_ptr<CSocket> keyed = SendOnNewConnection(
      program.QueryPort(), KeyedRequest("/?action=query&index=eml&refresh=true&subject=dumped", key));
  ASSERT_NE(keyed, nullptr);
  ASSERT_TRUE(IsAnswered(ReadToEnd(*keyed)));
  std::vector<std::pair<std::string, std::string>> written{{"httprequest.txt", ReadTestFile(program.Path("httprequest.txt"))}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(program.Path("logs"))) {
    if (entry.path().extension() == ".dat") written.emplace_back(entry.path().filename(), ReadTestFile(entry.path()));
  }
  ASSERT_GE(written.size(), 2u) << "a request dump and a traffic log";
  for (const auto& [name, text] : written) {
    EXPECT_NE(text.find("subject=dumped"), std::string::npos) << name << " keeps the request";
    EXPECT_NE(text.find(std::string(kArchiveClientKeyHeader) + ":***"), std::string::npos) << name << "\n" << text;
    EXPECT_EQ(text.find(key), std::string::npos) << name << " shows the key";
  }
}

}  // namespace
