// The archive page's search on the running mail server with the real kovra beside it,
// posted by curl as a browser posts the page's form: the page is in ISO-8859-1, so a
// browser sends what a user types in another script as character references
// ("&#1073;"), and a mail in Russian or Chinese (found inside running text, where kovra
// keeps pairs of ideographs) is found by the words typed, the rows those kovra lists for
// the same words in UTF-8, and the form shows the words again as the user typed them. A
// search kovra cannot run shows on the page as failed, with kovra's reason, not as an
// archive without matches, and so does a search kovra takes but never answers.
//
// Under load (3,000 archived mails of 30 users, each user with a login of their own), the
// page's users are never refused for one another's load or for a neighbour's: local
// processes that fill kovra with heavy searches, each naming a user of its own, take
// nothing of their share (kovra tells the mail server's searches by the archive client
// key), and 30 users who press Search together again and again are all answered with
// their results. One user's many tabs of heavy searches hold no web UI connection another
// user or the login page needs: past the user's share the page answers at once that too
// many of their searches are under way.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/testing/archive_page_login.h"
#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/kovra_program_test.h"
#include "mailserver/application/testing/program_users.h"
#include "mailserver/archive/web/archive_web_area.h"
#include "shared/email/testing/random_words.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/text_scan.h"
#include "shared/web/archive/archive_protocol.h"
#include "shared/web/interface/testing/test_web_interface.h"

namespace {

struct ArchivedMail {
  const char* subject;  // an encoded word where it is not ASCII
  const char* body;     // UTF-8
};

// "Совещание в пятницу" / "Повестка: бюджет отдела."; "会议纪要" / "我们明天讨论预算问题。".
const ArchivedMail kMails[] = {
    {"=?UTF-8?B?0KHQvtCy0LXRidCw0L3QuNC1INCyINC/0Y/RgtC90LjRhtGD?=",
     "\xD0\x9F\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x81\xD1\x82\xD0\xBA\xD0\xB0: \xD0\xB1\xD1\x8E\xD0\xB4\xD0\xB6\xD0\xB5\xD1\x82 "
     "\xD0\xBE\xD1\x82\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0."},
    {"=?UTF-8?B?5Lya6K6u57qq6KaB?=", "\xE6\x88\x91\xE4\xBB\xAC\xE6\x98\x8E\xE5\xA4\xA9\xE8\xAE\xA8\xE8\xAE\xBA\xE9\xA2\x84"
                                   "\xE7\xAE\x97\xE9\x97\xAE\xE9\xA2\x98\xE3\x80\x82"},
    {"Budget meeting", "The budget of the department."},
};

class ArchiveSearchProgramTest : public KovraProgramTest {
 protected:
  void SetUp() override {
    KovraProgramTest::SetUp();
    ASSERT_TRUE(AddProgramUser(program, "ann", "Ann-pw1", {{"archivereview", "1"}}));
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
    settings += "[SMTPSender]\r\nmainswitch=no\r\n" + ArchiverSettings(program, kovraAdminPort, "webuienable=yes\r\n");
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    StartProgram();
    // Mail archived while kovra's indexer still starts would wait for the archiver's next
    // configuration.
    ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) >= 0; }, 60)) << ArchiverLog();
  }

  void ArchiveMails() {
    for (const ArchivedMail& mail : kMails) {
      const std::string path = stage.Join("mail.eml");
      ASSERT_TRUE(WriteTestFile(path, std::string("From: Carl <carl@outside.test>\r\nTo: ann@example.test\r\nSubject: ") +
                                          mail.subject +
                                          "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                          "Content-Transfer-Encoding: 8bit\r\n\r\n" + mail.body + "\r\n"));
      const ProgramRun sent = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                          "--helo", "client.example", "--from", "carl@outside.test", "--to",
                                          "ann@example.test", "--data", path, "--timeout", "20"},
                                         60000);
      ASSERT_EQ(sent.exitCode, 0) << sent.output << sent.errors;
    }
    const int archived = static_cast<int>(std::size(kMails));
    ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) == archived; }, kIndexSeconds))
        << ArchiverLog();
  }

  // Logs ann in to the archive page with curl; false when the page has no form token.
  bool LogIn() {
    token = LogInToArchivePage(base, jar, "ann", "Ann-pw1");
    return !token.empty();
  }

  // The page after the query form was sent with querytext as the browser's bytes
  // (URL-encoded) and every other field empty.
  std::string Search(const std::string& postedText, int timeoutMs = 60000) {
    return RunProgram({"curl", "-s", "-b", jar, "-d",
                       "secureid=" + UrlEncoded(token) + "&querytext=" + postedText +
                           "&querysubject=&queryrcpt=&querysender=&querysizemin=&querysizemax=&query=Search",
                       base},
                      timeoutMs)
        .output;
  }

  // The references kovra itself lists for a search of the content (UTF-8).
  std::vector<std::string> KovraFinds(const std::string& words) {
    CStr body;
    int32_t status = 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(program.QueryPort()) +
                            "/?action=query&index=eml&refresh=true&content=" + UrlEncoded(words);
    if (FetchArchiveQuery(url.c_str(), body, status) != 1) return {"no answer"};
    std::vector<std::string> found;
    for (const std::string& result : StartTags(body.GetTextOrEmpty(), "result")) {
      if (HasTagAttribute(result, "ref")) found.push_back(TagAttribute(result, "ref"));
    }
    return found;
  }

  ScopedTestFolder stage;
  std::string jar = stage.Join("cookies");
  std::string base = "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/archive/";
  std::string token;
};

TEST_F(ArchiveSearchProgramTest, WordsTypedInAnyScriptFindTheMailThatHoldsThem) {
  ArchiveMails();
  ASSERT_TRUE(LogIn()) << program.LogText();
  const struct {
    const char* posted;  // what the browser sends for the word typed
    const char* word;    // UTF-8
    const char* shown;   // the word in the ISO-8859-1 page
  } rows[] = {
      // "бюджет"
      {"%26%231073%3B%26%231102%3B%26%231076%3B%26%231078%3B%26%231077%3B%26%231090%3B",
       "\xD0\xB1\xD1\x8E\xD0\xB4\xD0\xB6\xD0\xB5\xD1\x82", "&#1073;&#1102;&#1076;&#1078;&#1077;&#1090;"},
      // "预算", inside "我们明天讨论预算问题"
      {"%26%2339044%3B%26%2331639%3B", "\xE9\xA2\x84\xE7\xAE\x97", "&#39044;&#31639;"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.posted);
    const std::vector<std::string> kovra = KovraFinds(row.word);
    ASSERT_EQ(kovra.size(), 1u) << "kovra itself finds the word once";
    const std::string page = Search(row.posted);
    EXPECT_EQ(AllBetween(page, "class='archiveview' data-ref='", "'"), kovra) << page;
    // The field holds the word as typed: the characters, written as references in the page.
    EXPECT_NE(page.find("name=\"querytext\" size=\"40\" value=\"" + std::string(row.shown) + "\""), std::string::npos)
        << page;
  }
}

// A search kovra's engine cannot run (a query that ends in an operator, as one typed
// half-way) shows as failed, with kovra's reason; a search that runs and finds nothing
// still says that nothing matches.
TEST_F(ArchiveSearchProgramTest, ASearchKovraCannotRunShowsAsFailedWithItsReason) {
  ArchiveMails();
  ASSERT_TRUE(LogIn()) << program.LogText();
  CStr reply;
  int32_t status = 0;
  const std::string url = "http://127.0.0.1:" + std::to_string(program.QueryPort()) +
                          "/?action=query&index=eml&refresh=true&content=budget%20AND";
  ASSERT_EQ(FetchArchiveQuery(url.c_str(), reply, status), 1);
  const std::vector<std::string> reason =
      AllBetween(reply.GetTextOrEmpty(), "<error text=\"Query failure\">", "</error>");
  ASSERT_EQ(reason.size(), 1u) << reply.GetTextOrEmpty();

  const std::string failed = Search("budget+AND");
  EXPECT_NE(failed.find("<p id='searchfailed' class='error'>The search failed: " + reason[0] + "</p>"), std::string::npos)
      << failed;
  EXPECT_EQ(failed.find("id='noresults'"), std::string::npos) << failed;
  const std::string none = Search("zebracode");
  EXPECT_NE(none.find("<p id='noresults'>No archived mail matches.</p>"), std::string::npos) << none;
  EXPECT_EQ(none.find("searchfailed"), std::string::npos) << none;
}

// A kovra that takes the search but never answers (stopped: the kernel still accepts its
// connections) shows on the page as a failed search once the page's wait is over, with
// that reason, instead of a connection closed without a page; running again, it answers
// the same search.
TEST_F(ArchiveSearchProgramTest, ASearchKovraDoesNotAnswerShowsAsFailedWhenThePagesWaitIsOver) {
  ASSERT_TRUE(LogIn()) << program.LogText();
  const std::vector<int> kovra = KovraProcesses(program);
  ASSERT_FALSE(kovra.empty());
  for (int pid : kovra) kill(pid, SIGSTOP);
  const std::string silent = Search("budget", (kArchivePageSearchSeconds + 60) * 1000);
  for (int pid : kovra) kill(pid, SIGCONT);
  EXPECT_NE(silent.find("<p id='searchfailed' class='error'>The search failed: The archive index service did not "
                        "answer within " + std::to_string(kArchivePageSearchSeconds) + " seconds</p>"),
            std::string::npos)
      << silent;
  const std::string answered = Search("budget");
  EXPECT_NE(answered.find("<p id='noresults'>No archived mail matches.</p>"), std::string::npos) << answered;
  EXPECT_EQ(answered.find("searchfailed"), std::string::npos) << answered;
}

}  // namespace

// Under load: a corpus of its own (the test binary is built in unity batches).
namespace archive_load_test {

constexpr int kUsers = 30;
constexpr int kMails = 3000;
constexpr int kMailsPerRequest = 500;

// A search of the 26 one-letter prefixes, which takes a second or more over the archive,
// as a user types it.
std::string PrefixWords() {
  std::string words;
  for (char first = 'a'; first <= 'z'; first++) words += std::string(words.empty() ? "" : " OR ") + first + "*";
  return words;
}

// A search of the 90 pairs of the prefixes a* to j* near each other, which takes several
// seconds.
std::string NearPrefixWords() {
  std::string words;
  for (char first = 'a'; first <= 'j'; first++) {
    for (char second = 'a'; second <= 'j'; second++) {
      if (first != second) words += std::string(words.empty() ? "" : " OR ") + first + "* NEAR " + second + "*";
    }
  }
  return words;
}

// The TCP connections to the loopback port that the kernel holds established (accepted by
// the server or still waiting in its listen queue).
int ConnectionsTo(int port) {
  char local[16];
  std::snprintf(local, sizeof local, ":%04X ", port);
  int count = 0;
  std::istringstream lines(ReadTestFile("/proc/net/tcp"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string slot, localAddress, remoteAddress, state;
    fields >> slot >> localAddress >> remoteAddress >> state;
    count += (localAddress + " ").find(local) != std::string::npos && state == "01" ? 1 : 0;
  }
  return count;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) count++;
  return count;
}

class ArchiveLoadProgramTest : public KovraProgramTest {
 protected:
  // The mail server with archiving on and the archive pages in its web UI (extra web UI
  // settings, "name=value\r\n", go into its section), kovra ready, kUsers archive users.
  void StartWith(const std::string& webUISettings) {
    for (int user = 0; user < kUsers; user++) {
      ASSERT_TRUE(AddProgramUser(program, UserName(user), "Pw-" + UserName(user), {{"archivereview", "1"}}));
    }
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
    if (!webUISettings.empty()) {
      const size_t section = settings.find("[WebUI]\r\n");
      ASSERT_NE(section, std::string::npos);
      settings.insert(section + 9, webUISettings);
    }
    // kovra indexes the corpus without its pause between mails (the archiver's nice 0).
    settings += "[SMTPSender]\r\nmainswitch=no\r\n" +
                ArchiverSettings(program, kovraAdminPort, "webuienable=yes\r\nnice=0\r\n");
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) >= 0; }, 60)) << ArchiverLog();
    ASSERT_NO_FATAL_FAILURE(AddCorpus());
  }

  static std::string UserName(int user) { return "u" + std::to_string(user); }

  // kMails mails of 120 random words from ann0..ann49@example.org, mail n to user n % kUsers
  // with the word "tag<n % kUsers>" in its body, handed to kovra's index port by path as the
  // archiver hands its files over.
  void AddCorpus() {
    std::filesystem::create_directories(program.Path("outbox"));
    std::mt19937 random(190);
    std::string body;
    for (int number = 0; number < kMails; number++) {
      const std::string words = RandomWords(random, 120);
      const int user = number % kUsers;
      const std::string path = program.Path("outbox/m" + std::to_string(number) + ".eml");
      ASSERT_TRUE(WriteTestFile(path, "Message-ID: <m" + std::to_string(number) + "@example.org>\r\nFrom: ann" +
                                          std::to_string(number % 50) + "@example.org\r\nTo: " + UserName(user) +
                                          "@example.test\r\nSubject: note " + std::to_string(number) + "\r\n\r\n" +
                                          words + "tag" + std::to_string(user) + "\r\n"));
      CStr encoded(path.c_str());
      encoded.UrlEncode();
      body += std::string(kArchivePostFilePrefix) + encoded.GetTextOrEmpty() + "&";
      if ((number + 1) % kMailsPerRequest == 0) {
        ASSERT_TRUE(WriteTestFile(program.Path("batch.txt"), body));
        body.clear();
        const ProgramRun run = RunProgram({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--data-binary",
                                           "@" + program.Path("batch.txt"),
                                           "http://127.0.0.1:" + std::to_string(program.IndexPort()) +
                                               "/?action=add&index=eml"},
                                          60000);
        ASSERT_EQ(run.output, "200") << run.errors;
      }
    }
    ASSERT_TRUE(WaitFor([&] { return KovraIndexedEmails(program.IndexPort()) == kMails; }, 3 * kIndexSeconds))
        << KovraIndexedEmails(program.IndexPort()) << ReadTestFile(program.Path("logs/Indexer.log"));
  }

  std::string Jar(int user) const { return stage.Join("jar" + std::to_string(user)); }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/archive/"; }

  // Logs the user in with curl; the page's form token, "" when the page has none.
  std::string LogIn(int user) { return LogInToArchivePage(Base(), Jar(user), UserName(user), "Pw-" + UserName(user)); }

  // The page after the user sent the query form with the words (as typed) and every other
  // field empty.
  std::string Search(int user, const std::string& token, const std::string& words) {
    return RunProgram({"curl", "-s", "-b", Jar(user), "--data-urlencode", "secureid=" + token, "--data-urlencode",
                       "querytext=" + words, "-d",
                       "querysubject=&queryrcpt=&querysender=&querysizemin=&querysizemax=&query=Search", Base()},
                      (kArchivePageSearchSeconds + 60) * 1000)
        .output;
  }

  // The results a page lists; -1 for a page that shows a failed search (refused, or not
  // answered) or no list at all.
  static int ResultsShown(const std::string& page) {
    if (page.find("searchfailed") != std::string::npos || page.find("name=\"querytext\"") == std::string::npos) {
      return -1;
    }
    return static_cast<int>(CountOf(page, "class='archiveview' data-ref='"));
  }

  ScopedTestFolder stage;
};

// Sixteen local processes keep kovra busy with heavy searches, each naming a user of its
// own (as the issue's neighbours did), while eight users of the archive page search for
// their own mail: every one of their pages lists its results, none is refused. Kovra
// still refuses the neighbours past their address's allowance.
TEST_F(ArchiveLoadProgramTest, ThePagesUsersAreAnsweredBesideLocalHeavySearchesNamingTheirOwnUsers) {
  ASSERT_NO_FATAL_FAILURE(StartWith(""));
  std::vector<std::string> tokens;
  for (int user = 0; user < 8; user++) {
    tokens.push_back(LogIn(user));
    ASSERT_FALSE(tokens.back().empty()) << program.LogText();
  }
  std::atomic<bool> stop{false};
  std::atomic<int> neighbourSearches{0};
  std::atomic<int> neighboursRefused{0};
  std::vector<std::thread> neighbours;
  CStr prefixes(PrefixWords().c_str());
  prefixes.UrlEncode();
  for (int neighbour = 0; neighbour < 16; neighbour++) {
    neighbours.emplace_back([&, neighbour] {
      for (int round = 0; !stop; round++) {
        const std::string reply = GetFromLoopbackPort(
            program.QueryPort(), "/?action=query&flags=255&index=eml&refresh=true&batchlength=10&restrict=n" +
                                     std::to_string(neighbour) + "r" + std::to_string(round) +
                                     "@example.org&content=" + prefixes.GetTextOrEmpty());
        neighbourSearches++;
        if (reply.find("Too many searches") != std::string::npos) neighboursRefused++;
      }
    });
  }
  // The neighbours' searches are under way in kovra before the users search.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<int> shown(8 * 2, -2);
  std::vector<std::thread> users;
  for (int user = 0; user < 8; user++) {
    users.emplace_back([&, user] {
      for (int round = 0; round < 2; round++) {
        // Each round another search, so kovra's cache answers none of them.
        const std::string page = Search(user, tokens[static_cast<size_t>(user)],
                                        "tag" + std::to_string(user) + (round == 0 ? "" : " OR zzzz"));
        shown[static_cast<size_t>(user * 2 + round)] = ResultsShown(page);
      }
    });
  }
  for (std::thread& user : users) user.join();
  const int sentMeanwhile = neighbourSearches.load();
  stop = true;
  for (std::thread& neighbour : neighbours) neighbour.join();
  size_t refused = 0;
  for (size_t at = 0; at < shown.size(); at++) {
    // A page lists at most 25 of the user's 100 mails.
    EXPECT_EQ(shown[at], 25) << "user " << at / 2 << ", round " << at % 2;
    refused += shown[at] < 0 ? 1 : 0;
  }
  std::printf("the page's searches beside 16 neighbours' heavy ones: %zu of %zu failed; the neighbours sent %d, "
              "%d refused\n",
              refused, shown.size(), sentMeanwhile, neighboursRefused.load());
}

// With the web UI serving 64 browsers, 30 users press Search together, five times over:
// kovra gets up to 30 searches of the page at once, and every page lists its results.
TEST_F(ArchiveLoadProgramTest, ThirtyUsersSearchingInBurstsAreAllAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartWith("connections=64\r\n"));
  std::vector<std::string> tokens;
  for (int user = 0; user < kUsers; user++) {
    tokens.push_back(LogIn(user));
    ASSERT_FALSE(tokens.back().empty()) << program.LogText();
  }
  constexpr int kBursts = 5;
  std::vector<int> shown(kUsers * kBursts, -2);
  for (int burst = 0; burst < kBursts; burst++) {
    std::vector<std::thread> users;
    for (int user = 0; user < kUsers; user++) {
      users.emplace_back([&, user, burst] {
        // Six prefixes of one letter read many of kovra's words: the searches of a burst
        // meet in kovra. Each burst other letters, so its cache answers none of them.
        std::string words = "tag" + std::to_string(user);
        for (int letter = 0; letter < 6; letter++) {
          words += std::string(letter == 0 ? " " : " OR ") + static_cast<char>('a' + (burst * 4 + letter) % 26) + "*";
        }
        shown[static_cast<size_t>(burst * kUsers + user)] = ResultsShown(Search(user, tokens[static_cast<size_t>(user)], words));
      });
    }
    for (std::thread& user : users) user.join();
  }
  size_t failed = 0;
  for (size_t at = 0; at < shown.size(); at++) {
    EXPECT_GT(shown[at], 0) << "user " << at % kUsers << ", burst " << at / kUsers;
    failed += shown[at] <= 0 ? 1 : 0;
  }
  std::printf("searches of 30 users in %d bursts: %zu of %zu failed\n", kBursts, failed, shown.size());
}

// One user sends heavy searches from twelve tabs at once, more than the web UI has
// connections. Past the user's share of them the page answers at once that too many of
// their searches are under way, so another user's search and the login page, sent once
// the tabs hold the connections they can, are answered before any of the user's heavy
// searches; and the other user's page lists what it lists without the heavy tabs (the
// control, searched first).
TEST_F(ArchiveLoadProgramTest, OneUsersHeavyTabsHoldNoConnectionOthersNeed) {
  // Eight connections, fewer than the tabs: the user's share is two of them.
  constexpr int kConnections = 8;
  ASSERT_NO_FATAL_FAILURE(StartWith("connections=" + std::to_string(kConnections) + "\r\n"));
  const std::string heavyToken = LogIn(0);
  const std::string otherToken = LogIn(1);
  ASSERT_FALSE(heavyToken.empty());
  ASSERT_FALSE(otherToken.empty());
  const std::string control = Search(1, otherToken, "tag1");
  ASSERT_EQ(ResultsShown(control), 25) << control;

  using Clock = std::chrono::steady_clock;
  constexpr int kTabs = 12;
  std::vector<std::string> tabs(kTabs);
  std::vector<Clock::time_point> tabAnswered(kTabs);
  std::atomic<int> answered{0};
  std::vector<std::thread> heavy;
  for (int tab = 0; tab < kTabs; tab++) {
    heavy.emplace_back([&, tab] {
      // Each tab another search, so that kovra's cache answers none of them.
      tabs[static_cast<size_t>(tab)] = Search(0, heavyToken, NearPrefixWords() + " OR tab" + std::to_string(tab));
      tabAnswered[static_cast<size_t>(tab)] = Clock::now();
      answered++;
    });
  }
  // The tabs hold what they can: the tabs past the user's share are answered, or every
  // connection of the web UI is taken by them.
  const int share = std::max(kArchiveSearchesPerUserLeast, kConnections / kArchiveConnectionsPerUserSearch);
  ASSERT_TRUE(WaitFor(
      [&] { return answered >= kTabs - share || ConnectionsTo(program.WebUIPort()) >= kConnections; },
      kArchivePageSearchSeconds));
  const std::string other = Search(1, otherToken, "tag1 OR zzzz");
  const std::string login = RunProgram({"curl", "-s", Base()}, 60000).output;
  const Clock::time_point othersAnswered = Clock::now();
  for (std::thread& tab : heavy) tab.join();

  EXPECT_EQ(ResultsShown(other), ResultsShown(control)) << other;
  EXPECT_NE(login.find("QZV_PASS"), std::string::npos) << login;
  size_t tooMany = 0;
  size_t heavyBefore = 0;
  for (size_t tab = 0; tab < tabs.size(); tab++) {
    if (tabs[tab].find(kArchiveTooManySearchesOfUser) != std::string::npos) {
      tooMany++;
    } else if (tabAnswered[tab] < othersAnswered) {
      heavyBefore++;
    }
  }
  EXPECT_EQ(tooMany, static_cast<size_t>(kTabs - share));
  EXPECT_EQ(heavyBefore, 0u) << "the other user's search and the login page waited for heavy searches";
  std::printf("12 heavy tabs of one user: %zu told too many; heavy searches answered before the other user's search "
              "and the login page: %zu\n",
              tooMany, heavyBefore);
}

}  // namespace archive_load_test
