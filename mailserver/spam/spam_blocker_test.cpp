// Tests of the spam blocker component: the allowed-sender decision, the spam headers and
// the readiness check that holds e-mails back for their link downloads.
#include "mailserver/spam/spam_blocker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mailserver/app/email_processor_component.h"
#include "mailserver/spam/category_pattern_agent.h"
#include "mailserver/spam/spam_url_downloader.h"
#include "mailserver/spam/testing/logged_blocker.h"
#include "mailserver/spam/testing/spam_blocker_fixture.h"
#include "mailserver/spam/testing/training_mails.h"
#include "shared/app/config/config.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/client/testing/python_http_peer.h"

namespace {

using spam_testing::kSchema;
using spam_testing::Patterns;

// A blocker attached to a processor whose local domain is site.example, in a folder of
// its own (the IP reputation store lives below the current folder).
class SpamBlockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema), 0);
    processor.SetDataFolder(folder.Join("data/").c_str());
    CConfig config;
    config.SetText("[SMTPServer]\ndomains=site.example\n");
    processor.Configure(config, schema.root.get(), nullptr);
    blocker.SetProcessor(&processor);
  }

  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  CXMLDocument schema;
  CEmailProcessorComponent processor;
  CSpamBlocker blocker;
};

TEST_F(SpamBlockerTest, AllowedSenderDecisionTable) {
  struct Row {
    std::initializer_list<const char*> allowed;
    std::initializer_list<const char*> blocked;
    int32_t purge;
    const char* sender;
    int32_t expected;
  };
  const Row rows[] = {
      {{"*@site.example"}, {}, 1, "boss@site.example", 0},   // local senders are forged easily
      {{"*@site.example"}, {}, 0, "boss@site.example", 1},
      {{"boss@site.example"}, {"*@site.example"}, 1, "boss@site.example", 0},
      {{"*@partner.example"}, {"eve@partner.example"}, 0, "eve@partner.example", 0},
      {{"eve@partner.example"}, {"*@partner.example"}, 0, "eve@partner.example", 1},
      {{"*@partner.example"}, {"*eve@partner.example"}, 0, "eve@partner.example", 0},
      {{"*@partner.example"}, {}, 0, "prvs=1234abcd=eve@partner.example", 1},  // BATV unwrapped
      {{}, {}, 0, "eve@partner.example", 0},
  };
  for (const Row& row : rows) {
    blocker.SetAllowedSenders(row.allowed.size() > 0 ? Patterns(row.allowed) : nullptr);
    blocker.SetBlockedSenders(row.blocked.size() > 0 ? Patterns(row.blocked) : nullptr);
    blocker.GetSettings().purgeAllowedSenders = row.purge;
    int32_t automatic = -1, index = -2;
    EXPECT_EQ(blocker.IsAllowedSender(nullptr, nullptr, row.sender, &automatic, &index), row.expected)
        << row.sender << " purge " << row.purge;
    EXPECT_EQ(automatic, 0);
  }
  EXPECT_EQ(blocker.IsAllowedSender(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

std::unique_ptr<CEmail> MakeEmail(const std::string& message) {
  auto email = std::make_unique<CEmail>();
  email->AttachMessage(MemoryOf(message));
  return email;
}

TEST_F(SpamBlockerTest, ScoreHeadersFollowTheirTemplates) {
  auto email = MakeEmail("From: a@b.example\r\nSubject: x\r\n\r\nbody\r\n");
  CSpamSettings& settings = blocker.GetSettings();
  const struct {
    const char* templateText;
    int32_t score;
    const char* value;
  } rows[] = {{"<scoregauge>", 57, "*****"}, {"<scoregauge>", 9, ""}, {"[<score>%]", 57, "[57%]"},
              {"<score> <scoregauge>", -1, "-1 <scoregauge>"}};
  for (const auto& row : rows) {
    settings.spamHeaderScoreValue.AssignCString(row.templateText);
    blocker.SetScoreHeaders(email.get(), row.score);
    const char* value = email->GetAddedHeader("X-QZV-SpamScore:");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, row.value) << row.templateText;
  }
  blocker.SetActionHeader(email.get(), "block");
  EXPECT_STREQ(email->GetAddedHeader("X-QZV-SpamAction:"), "block");
  blocker.SetReasonHeader(email.get(), "DNSL IP match");
  email->SetHeader("X-QZV-SpamReasonExtra", "y");
  blocker.RemoveReasonHeader(email.get());
  EXPECT_EQ(email->GetAddedHeader("X-QZV-SpamReason:"), nullptr);
  EXPECT_EQ(email->GetAddedHeader("X-QZV-SpamReasonExtra:"), nullptr);
  EXPECT_STREQ(email->GetAddedHeader("X-QZV-SpamAction:"), "block");
  // An empty header name adds nothing.
  settings.spamHeader.Empty();
  blocker.SetActionHeader(email.get(), "mark");
  EXPECT_STREQ(email->GetAddedHeader("X-QZV-SpamAction:"), "block");
}

// Links answer as the test sets them: pending until released.
class CFakeDownloader : public CSpamURLDownloader {
 public:
  void SelectURLs(const CSZList& urls, const CPatternList*, const CDomainSuffixList&, CSZList& chosen) override {
    for (int32_t i = 0; i < urls.GetCount(); i++) chosen.Add(urls.GetAt(i));
  }
  int32_t Fetch(const char* url) override {
    asked[url]++;
    return answers.count(url) ? answers[url] : kUrlFetchPending;
  }
  std::map<std::string, int32_t> answers;
  std::map<std::string, int32_t> asked;
};

TimeValue fakeNow = 1000000;
TimeValue FakeClock() { return fakeNow; }
// The cached clock reads its source every 32 calls: read until it shows the fake time.
void SyncClock() {
  for (int i = 0; i < 64 && GetCachedTime() != fakeNow; i++) {
  }
}

TEST_F(SpamBlockerTest, ReadinessWaitsForDownloadsAtMostFiveMinutes) {
  SetCachedClockSource(&FakeClock);
  SyncClock();
  auto downloader = std::make_unique<CFakeDownloader>();
  CFakeDownloader* fake = downloader.get();
  blocker.SetUrlDownloader(std::move(downloader));
  auto email = MakeEmail(
      "From: stranger@remote.example\r\nTo: user@site.example\r\nSubject: hi\r\n"
      "Content-Type: text/html\r\n\r\n"
      "<a href=\"http://one.example/a\">1</a> <img src=\"cid:part1\"> <a href=\"https://intranet/x\">2</a>\r\n");
  email->SetSender("stranger@remote.example");
  email->AddRecipient("user@site.example");
  // First visit: both links wait (the cid: link is never listed); the walker drops
  // "http://", an https link keeps its scheme.
  EXPECT_EQ(blocker.PrepareUrlLookups(email.get()), 0);
  EXPECT_STREQ(email->GetProperty("URLs"), "one.example/a,https://intranet/x");
  EXPECT_STREQ(email->GetProperty("URLDownloads"), "one.example/a,https://intranet/x");
  EXPECT_STREQ(email->GetProperty("URLLookupStart"), "1000000");
  // The first finishes: it leaves the list, the second still holds the e-mail.
  fake->answers["one.example/a"] = kUrlFetchAvailable;
  fakeNow += 300;
  SyncClock();
  EXPECT_EQ(blocker.PrepareUrlLookups(email.get()), 0);
  EXPECT_STREQ(email->GetProperty("URLDownloads"), "https://intranet/x");
  // Exactly 300 seconds do not release it; 301 do, whatever is pending.
  fakeNow += 1;
  SyncClock();
  EXPECT_EQ(blocker.PrepareUrlLookups(email.get()), 1);
  // "0" as the start never releases by time.
  email->SetProperty("URLLookupStart", "0");
  EXPECT_EQ(blocker.PrepareUrlLookups(email.get()), 0);
  fake->answers["https://intranet/x"] = -5;  // a failed download is simply dropped
  EXPECT_EQ(blocker.PrepareUrlLookups(email.get()), 1);
  EXPECT_STREQ(email->GetProperty("URLDownloads"), "");
  SetCachedClockSource(nullptr);
}

// With the real downloader, an e-mail is held while its chosen link downloads and let go
// when the download ends (here a 404 of an allowed local server).
TEST_F(SpamBlockerTest, ReadinessHoldsAnEmailWhileItsLinkDownloads) {
  PythonHttpPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1", false)) << peer.Failure();
  auto downloader = std::make_unique<CSpamURLDownloader>();
  CSpamURLDownloader* real = downloader.get();
  const std::string endpoint = "127.0.0.1:" + std::to_string(peer.Port());
  real->allowedEndpoints.Add(endpoint.c_str());
  blocker.SetUrlDownloader(std::move(downloader));
  auto email = MakeEmail("From: stranger@remote.example\r\nTo: user@site.example\r\n\r\nhttp://" + endpoint +
                         "/ and http://" + endpoint + "/a/b/c\r\n");
  email->SetSender("stranger@remote.example");
  email->AddRecipient("user@site.example");
  ASSERT_EQ(blocker.PrepareUrlLookups(email.get()), 0);
  EXPECT_EQ(email->GetProperty("URLDownloads"), endpoint + "/");
  EXPECT_TRUE(RunUntil({real}, [&] { return blocker.PrepareUrlLookups(email.get()) == 1; }, 10000));
  EXPECT_STREQ(email->GetProperty("URLDownloads"), "");
  EXPECT_EQ(real->Fetch((endpoint + "/").c_str()), kUrlFetchFailed);
}

// The links and hosts the readiness check collects, through the link tests' walker.
TEST_F(SpamBlockerTest, LinksAndHostsOfTheBody) {
  struct Row {
    const char* headers;
    const char* body;
    const char* urls;
    const char* hosts;
  } rows[] = {
      {"Content-Type: text/plain\r\n", "see http://a.example/x and www.b.example, mail me: mailto:x@c.example\r\n",
       "a.example/x,www.b.example", "a.example,www.b.example"},
      {"Content-Type: text/html\r\n",
       "<iframe src=\"http://frame.example/\"></iframe><a href=\"mailto:x@y.example\">m</a>"
       "<a href=\"https://go.example/r?u=http://target.example/p\">t</a><img src=\"cid:i1\">",
       "frame.example/,https://go.example/r?u=http://target.example/p", "frame.example,target.example,go.example"},
      {"Content-Type: text/plain\r\n", "http://spam[dot]example/x and http://localhost/\r\n",
       "spam.example/x,localhost/", "spam.example"},
      {"Content-Type: text/plain\r\n", "no links at all\r\n", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    auto email = MakeEmail(std::string("From: a@remote.example\r\nTo: u@site.example\r\n") + row.headers + "\r\n" +
                           row.body);
    CSZList urls;
    CSZList hosts;
    EXPECT_EQ(blocker.ExtractLinks(email.get(), &urls, &hosts), 1);
    CStr joined;
    urls.Join(joined, ",", false, false);
    EXPECT_STREQ(joined.GetTextOrEmpty(), row.urls);
    CStr joinedHosts;
    hosts.Join(joinedHosts, ",", false, false);
    EXPECT_STREQ(joinedHosts.GetTextOrEmpty(), row.hosts);
  }
}

TEST_F(SpamBlockerTest, AllowedAndOutboundMailIsNeverHeld) {
  blocker.SetUrlDownloader(std::make_unique<CFakeDownloader>());
  const char* message = "From: boss@site.example\r\nTo: x@remote.example\r\n\r\nhttp://one.example/a\r\n";
  auto outbound = MakeEmail(message);
  outbound->SetSender("boss@site.example");
  outbound->AddRecipient("x@remote.example");
  EXPECT_EQ(blocker.PrepareUrlLookups(outbound.get()), 1);
  EXPECT_EQ(outbound->GetProperty("URLs"), nullptr);

  blocker.SetAllowedSenders(Patterns({"*@remote.example"}));
  auto allowed = MakeEmail("From: friend@remote.example\r\nTo: u@site.example\r\n\r\nhttp://one.example/a\r\n");
  allowed->SetSender("friend@remote.example");
  allowed->AddRecipient("u@site.example");
  EXPECT_EQ(blocker.PrepareUrlLookups(allowed.get()), 1);
  EXPECT_EQ(allowed->GetProperty("URLs"), nullptr);
}

using spam_testing::WriteTrainingMails;

// The tree is built from the training folders: sub-folders become categories (those
// with "_" in their name do not), every agent made is saved, and "Spam" carries the
// fixed weights of the rule identifiers once it is read with weights.
TEST_F(SpamBlockerTest, PatternMatchersAreBuiltFromTheTrainingTree) {
  RegisterEmailObjectType();
  WriteTrainingMails("patternmatch/training/Spam", 60, "lottery winnings claim");
  WriteTrainingMails("patternmatch/training/Spam/Crypto", 60, "bitcoin wallet");
  WriteTrainingMails("patternmatch/training/Spam/_held", 60, "held back");
  WriteTrainingMails("patternmatch/training/NonSpam", 60, "meeting agenda minutes");
  // Words of fewer mails than the agent file keeps counts for (5) still weigh in training.
  WriteTrainingMails("patternmatch/training/Spam/rare", 3, "jackpot");
  WriteTrainingMails("patternmatch/training/NonSpam/rare", 3, "winnings");
  EXPECT_EQ(blocker.LoadPatternMatchers(), 1);
  CCategoryPatternAgent* root = blocker.GetCategoryRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->GetChildCount(), 1);
  EXPECT_STREQ(root->GetChild(0)->GetName(), "Spam/Crypto");
  EXPECT_STREQ(root->GetChild(0)->GetUid(), "spam.crypto");
  EXPECT_STREQ(root->GetChild(0)->GetFilePath(), "patternmatch/spam.crypto.qzml");
  EXPECT_TRUE(std::filesystem::exists("patternmatch/spam.crypto.qzml"));
  EXPECT_TRUE(std::filesystem::exists("patternmatch/spam.qzml"));
  EXPECT_TRUE(std::filesystem::exists("patternmatch/nonspam.qzml"));
  EXPECT_EQ(blocker.GetNonSpamCustomAgent(), nullptr);  // no retraining mail yet
  ASSERT_NE(root->GetWeights(), nullptr);
  EXPECT_EQ(root->GetWeights()->GetCountOrMinus("lottery"), 990);
  EXPECT_EQ(root->GetWeights()->GetCountOrMinus("jackpot"), 990);
  // 60 of the 183 spam mails and 3 of the 63 non-spam mails hold "winnings":
  // (60/183) / (60/183 + 2 * 3/63) -> 774.
  EXPECT_EQ(root->GetWeights()->GetCountOrMinus("winnings"), 774);
  EXPECT_EQ(root->GetWeights()->GetCountOrMinus("meeting"), -1);  // never in its own counts
  // The rule identifiers weigh as much now as once the root is read back from its file.
  EXPECT_EQ(root->GetWeights()->GetCountOrMinus("xqzvxhoney"), 990);

  // The trained tree scores mail of either side.
  CTokenTable spam(100), ham(100);
  for (const char* word : {"lottery", "winnings", "claim", "bitcoin", "wallet", "xqzvxhoney"}) spam.AddCount(word, 1);
  for (const char* word : {"meeting", "agenda", "minutes"}) ham.AddCount(word, 1);
  CStr category;
  int32_t action = 0;
  EXPECT_GT(blocker.ClassifyTokens(&spam, category, action), 90.0f);
  EXPECT_LT(blocker.ClassifyTokens(&ham, category, action), 10.0f);

  // A second blocker reads the saved files instead of counting again, and scores as the
  // first: the agents just built keep the counts their files give back.
  CSpamBlocker second;
  second.LoadPatternMatchers();
  ASSERT_NE(second.GetCategoryRoot(), nullptr);
  EXPECT_EQ(second.GetCategoryRoot()->GetDocuments(), root->GetDocuments());
  EXPECT_EQ(second.GetCategoryRoot()->GetWeights()->GetCountOrMinus("xqzvxhoney"), 990);
  EXPECT_EQ(second.GetCategoryRoot()->GetWeights()->GetCountOrMinus("jackpot"), 990);
  EXPECT_EQ(second.GetNonSpamAgent()->GetWordCount("winnings"), -1);
  EXPECT_EQ(blocker.GetNonSpamAgent()->GetWordCount("winnings"), -1);
  CTokenTable mixed(100);
  for (const char* word : {"winnings", "meeting", "agenda", "xqzvxfs", "unseen"}) mixed.AddCount(word, 1);
  EXPECT_EQ(second.ClassifyTokens(&mixed, category, action), blocker.ClassifyTokens(&mixed, category, action));
  RegisterQueuedEmailType(nullptr);
}

// Training tells the administrator what it took in: per category the mails trained and
// those passed over as older than the root's three-year cut, and a warning for a
// category that stays empty (here "Spam", whose mails are all too old, so that no mail
// would get a pattern score).
TEST_F(SpamBlockerTest, TrainingLogsWhatItTookInAndWarnsOfEmptyCategories) {
  RegisterEmailObjectType();
  std::filesystem::create_directories("patternmatch/training/Spam");
  for (int i = 0; i < 60; i++) {
    WriteTestFile("patternmatch/training/Spam/old" + std::to_string(i) + ".eml",
                  "From: a@example.org\r\nDate: Mon, 1 Jan 2001 10:00:00 +0000\r\nSubject: n\r\n\r\nlottery\r\n");
  }
  WriteTrainingMails("patternmatch/training/Spam", 2, "lottery winnings");
  WriteTrainingMails("patternmatch/training/NonSpam", 60, "meeting agenda minutes");
  spam_testing::LoggedBlocker logged;
  logged.ResetLog();
  ASSERT_NE(logged.captured, nullptr);
  logged.LoadPatternMatchers();
  EXPECT_EQ(logged.GetCategoryRoot(), nullptr);
  const std::string log = logged.captured->Joined();
  EXPECT_NE(log.find("Pattern matcher Spam: 2 mails trained from patternmatch/training/Spam, 60 passed over as "
                     "older than the training cut-off"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Pattern matcher Spam stays empty: 2 mails trained"), std::string::npos) << log;
  EXPECT_NE(log.find("Pattern matcher NonSpam: 60 mails trained"), std::string::npos) << log;
  EXPECT_EQ(log.find("NonSpam stays empty"), std::string::npos) << log;
  // Categories without a folder of their own are not news.
  EXPECT_EQ(log.find("Spam/Adult"), std::string::npos) << log;
  RegisterQueuedEmailType(nullptr);
}

// The warnings a start logs about training folders: a folder that was never made is news
// only for "Spam" and "NonSpam" (without them no mail gets a pattern score); any folder
// that exists with too few mails is news. The other categories and the retraining folder
// are made by the administrator or the retraining, not by an install.
TEST_F(SpamBlockerTest, TrainingWarnsOnlyOfNeededFoldersAndOfFoldersTooSmall) {
  RegisterEmailObjectType();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> folders;  // training folder, mails in it
    std::vector<std::string> warned;                   // categories that stay empty
  } cases[] = {
      {"fresh install", {}, {"Spam", "NonSpam"}},
      {"trained", {{"Spam", 60}, {"NonSpam", 60}}, {}},
      {"a category too small",
       {{"Spam", 60}, {"NonSpam", 60}, {"Spam/Finance", 2}},
       {"Spam/Finance"}},
  };
  for (const Case& test : cases) {
    ScopedTestFolder install;
    ScopedCurrentFolder inside(install.Path());
    for (const auto& [folder, mails] : test.folders) {
      spam_testing::WriteTrainingMails("patternmatch/training/" + folder, mails, "lottery winnings");
    }
    spam_testing::LoggedBlocker logged;
    logged.ResetLog();
    ASSERT_NE(logged.captured, nullptr);
    logged.LoadPatternMatchers();
    std::vector<std::string> warned;
    for (const std::string& line : logged.captured->lines) {
      const size_t at = line.find("Pattern matcher ");
      const size_t end = line.find(" stays empty");
      if (at != std::string::npos && end != std::string::npos) warned.push_back(line.substr(at + 16, end - at - 16));
    }
    EXPECT_EQ(warned, test.warned) << test.name << "\n" << logged.captured->Joined();
  }
  RegisterQueuedEmailType(nullptr);
}

}  // namespace
