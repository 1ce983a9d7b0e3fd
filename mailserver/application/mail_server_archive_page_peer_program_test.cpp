// The archive page's searches on the running mail server against a stand-in for the
// archive index service's query port (archive_page_peer.h), for what the mail server
// does with the service's connections: a stop with searches in flight ends cleanly and
// does not wait for them, whether the service answers them as the stop begins or never;
// many searches at once are held to the service's pool, the rest waiting their turn in
// the mail server, and each is answered; a connection the service closes without a reply
// is told as closed, not as a search the service did not answer in time; the page's
// searches and its fetches of a mail carry the archive client key.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/app/archive_client/testing/archive_port_peer.h"
#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/archive_page_login.h"
#include "mailserver/application/testing/archive_page_peer.h"
#include "mailserver/application/testing/program_queue.h"
#include "mailserver/application/testing/program_users.h"
#include "mailserver/archive/archive_retrieval.h"
#include "mailserver/archive/web/archive_search_gate.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/archive/archive_client_key.h"

namespace {

constexpr int kWebUIConnections = 256;

class ArchivePagePeerProgramTest : public ::testing::Test {
 protected:
  static std::string UserName(int user) { return "u" + std::to_string(user); }

  // Starts the program with the archive page searching queryPort, users u0..u<users - 1>
  // with archive review rights; each logged in (tokens[user]).
  void Start(ProgramUnderTest& program, int queryPort, int users) {
    ASSERT_TRUE(program.IsReady());
    for (int user = 0; user < users; user++) {
      ASSERT_TRUE(AddProgramUser(program, UserName(user), "Pw-" + UserName(user), {{"archivereview", "1"}}));
    }
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
    const size_t section = settings.find("[WebUI]\r\n");
    ASSERT_NE(section, std::string::npos);
    settings.insert(section + 9, "connections=" + std::to_string(kWebUIConnections) + "\r\n");
    settings += "[SMTPSender]\r\nmainswitch=no\r\n[Archiver]\r\nmainswitch=yes\r\nwebuienable=yes\r\narchivestorequeryport=" +
                std::to_string(queryPort) + "\r\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
    base = "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/archive/";
    tokens.clear();
    for (int user = 0; user < users; user++) {
      tokens.push_back(LogIn(user));
      ASSERT_FALSE(tokens.back().empty()) << program.LogText();
    }
  }

  std::string Jar(int user) const { return stage.Join("jar" + std::to_string(user)); }

  std::string LogIn(int user) { return LogInToArchivePage(base, Jar(user), UserName(user), "Pw-" + UserName(user)); }

  // The pages of count searches sent at once, spread over the users.
  std::vector<std::string> SearchAtOnce(int count) {
    std::vector<std::string> pages(static_cast<size_t>(count));
    std::vector<std::thread> searches;
    for (int search = 0; search < count; search++) {
      searches.emplace_back([this, search, &pages] {
        const int user = search % static_cast<int>(tokens.size());
        pages[static_cast<size_t>(search)] =
            RunProgram({"curl", "-s", "-b", Jar(user), "--data-urlencode", "secureid=" + tokens[user], "-d",
                        "querytext=budget&querysubject=&queryrcpt=&querysender=&querysizemin=&querysizemax=&query=Search",
                        base},
                       (kArchivePageSearchSeconds + 60) * 1000)
                .output;
      });
    }
    for (std::thread& search : searches) search.join();
    return pages;
  }

  ScopedTestFolder stage;
  std::string base;
  std::vector<std::string> tokens;
};

constexpr char kAnswered[] = "<p id='noresults'>No archived mail matches.</p>";

// The stop takes the page's searches with it: the program ends cleanly (and, in the
// sanitizer builds, with no report of a search thread that reached the application or its
// wake-up after they went), whether the service answers the searches as the stop begins
// or holds them past it; held, the stop does not wait for them (the page's wait would
// take kArchivePageSearchSeconds), judged against a stop without searches.
TEST_F(ArchivePagePeerProgramTest, AStopWithSearchesInFlightEndsCleanlyAndWaitsForNone) {
  struct Row {
    const char* name;
    int searches;
    bool answeredAtTheStop;
  };
  const Row rows[] = {{"no search (the control)", 0, false},
                      {"searches answered as the stop begins", 6, true},
                      {"searches held past the stop", 6, false}};
  double controlSeconds = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ArchivePagePeer peer;
    const int port = peer.Start("hold");
    ASSERT_NE(port, 0) << peer.Failure();
    auto program = std::make_unique<ProgramUnderTest>(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
    ASSERT_NO_FATAL_FAILURE(Start(*program, port, 3));
    std::thread searches([this, &row] { SearchAtOnce(row.searches); });
    ASSERT_TRUE(WaitFor([&] { return peer.Requests() == row.searches; }, 60000)) << peer.Requests();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(program->Signal(SIGTERM));
    if (row.answeredAtTheStop) peer.Release();
    ChildExit exit;
    ASSERT_TRUE(program->WaitForExit(&exit, (kArchivePageSearchSeconds + 60) * 1000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    searches.join();
    peer.Release();
    EXPECT_TRUE(exit.exited && exit.code == 0) << "signal " << exit.signal << ", code " << exit.code;
    EXPECT_NE(program->LogText().find("Stopped"), std::string::npos) << program->LogText();
    if (row.searches == 0) controlSeconds = seconds;
    // A stop that waited for the held searches would take the page's whole wait more.
    EXPECT_LT(seconds, controlSeconds + kArchivePageSearchSeconds / 2.0) << "control " << controlSeconds;
  }
}

// Searches at once past the service's pool: the mail server keeps no more than its places
// at the service (whose pool would close the rest), the others wait their turn, and every
// page lists its (empty) results; the service closed none.
TEST_F(ArchivePagePeerProgramTest, SearchesPastTheServicesPoolWaitTheirTurnAndAreEachAnswered) {
  ArchivePagePeer peer;
  const int port = peer.Start("pool");
  ASSERT_NE(port, 0) << peer.Failure();
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_NO_FATAL_FAILURE(Start(program, port, 8));
  int searched = 0;
  for (const int count : {40, 64}) {
    SCOPED_TRACE(count);
    const std::vector<std::string> pages = SearchAtOnce(count);
    searched += count;
    int answered = 0;
    for (const std::string& page : pages) answered += page.find(kAnswered) != std::string::npos ? 1 : 0;
    EXPECT_EQ(answered, count) << pages.front();
    EXPECT_EQ(peer.Requests(), searched);
    EXPECT_EQ(peer.Closed(), 0);
    EXPECT_LE(peer.MostAtOnce(), kArchiveSearchPlaces);
  }
}

// A service that closes the connection without a reply is told as such on the page, not as a search it did not answer within the page's wait; a port nobody
// listens on is one the service could not be reached at.
TEST_F(ArchivePagePeerProgramTest, AConnectionTheServiceClosesIsToldAsClosedNotAsATimeOut) {
  ArchivePagePeer closing;
  const int closingPort = closing.Start("close");
  ASSERT_NE(closingPort, 0) << closing.Failure();
  // Without the service placed beside it, nobody listens on the program's own query port.
  struct Row {
    const char* name;
    bool closing;
    const char* shown;
  };
  const Row rows[] = {{"closed", true, "The archive index service closed the connection without a reply"},
                      {"nobody listening", false, "The archive index service could not be reached"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
    ASSERT_NO_FATAL_FAILURE(Start(program, row.closing ? closingPort : program.QueryPort(), 1));
    const std::string page = SearchAtOnce(1).front();
    EXPECT_NE(page.find(std::string("The search failed: ") + row.shown), std::string::npos) << page;
    EXPECT_EQ(page.find("did not answer within"), std::string::npos) << page;
    ASSERT_TRUE(program.Signal(SIGTERM));
    ChildExit exit;
    ASSERT_TRUE(program.WaitForExit(&exit, 60000));
  }
  EXPECT_EQ(closing.Requests(), 1);
}

// The page's search and its fetch of a mail the search found (a download here) go as the
// mail server's: each request the service sees carries the archive client key, by which
// the service keeps the mail server's places for them.
TEST_F(ArchivePagePeerProgramTest, ThePagesSearchItsFetchOfAMailAndTheBulkExportCarryTheArchiveClientKey) {
  ArchivePortPeer peer;
  ASSERT_NE(peer.Start(), 0) << peer.Failure();
  // One reply for both: a search's results and an emlget's mail.
  peer.SetReply("<?xml version=\"1.0\"?><response status=\"success\"><results number=\"1\" total=\"1\">"
                "<result ref=\"r1\" from=\"ann@example.test\" rcpt=\"u0@example.test\" subject=\"Budget\">"
                "<![CDATA[From: ann@example.test\r\nTo: u0@example.test\r\nSubject: Budget\r\n\r\nbody\r\n]]>"
                "</result></results></response>");
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_NO_FATAL_FAILURE(Start(program, peer.Port(), 1));
  const std::string page = SearchAtOnce(1).front();
  ASSERT_NE(page.find("data-ref='r1'"), std::string::npos) << page;
  const std::string mail =
      RunProgram({"curl", "-s", "-b", Jar(0), base + "?type=direct&acomp=wael&act=dl&prm=1&fmt=eml&ref=r1"}, 120000)
          .output;
  EXPECT_NE(mail.find("Subject: Budget"), std::string::npos) << mail;
  // The bulk export fetches each mail as the page does.
  std::string started;
  ASSERT_EQ(ProgramAdminAction(program, "EXPORT", "&path=keyed&format=MIME", "r1\n", started), 200) << started;
  ASSERT_TRUE(WaitFor([&] {
    return ReadTestFile(program.Path("logs/Archiver.log")).find("Export of 1 items complete") != std::string::npos;
  }, SanitizerScaledMs(60000))) << ReadTestFile(program.Path("logs/Archiver.log"));

  std::string key;
  ASSERT_TRUE(LoadArchiveClientKey(program.Path(kArchiveClientKeyFile).c_str(), key));
  const std::vector<std::string> requests = peer.Requests();
  const std::vector<std::string> keys = peer.Keys();
  ASSERT_EQ(keys.size(), requests.size());
  std::map<std::string, int> keyed;
  for (const char* action : {"action=query", "action=emlget"}) {
    for (size_t at = 0; at < requests.size(); at++) {
      if (requests[at].find(action) == std::string::npos) continue;
      keyed[action]++;
      EXPECT_EQ(keys[at], key) << requests[at];
    }
    EXPECT_GT(keyed[action], action == std::string("action=emlget") ? 1 : 0) << action << " not sent";
  }
}

}  // namespace
