// Tests of the pattern matcher's update thread: retraining "nonspamcustom" from the
// retrain store (on the thread, beside a running check, and stopped half way), and
// agent files fetched from nginx over verified HTTPS, of which only whole, checked
// ones replace the agents in use.
#include "mailserver/spam/pattern_match_update_thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "mailserver/spam/category_pattern_agent.h"
#include "mailserver/spam/pattern_agent.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/stored_formats.h"
#include "mailserver/spam/testing/update_files.h"
#include "shared/app/config/config.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/email_store.h"
#include "shared/web/client/testing/nginx_server.h"
#include "shared/web/client/testing/web_client_fetch.h"

namespace {

// The words of the outbound mail the site retrains on; neither side knows them at first.
constexpr const char* kBusinessWords[] = {"quarterly", "budget", "forecast", "review"};

constexpr char kSchema[] = R"xml(<?xml version="1.0"?><configdescriptor><config>
  <section uid="spamblocker" name="SpamBlocker">
    <parameter uid="updates" name="updates"><type>flag</type><default>yes</default></parameter>
    <parameter uid="patternmatchenable" name="patternmatchenable"><type>flag</type><default>yes</default></parameter>
    <parameter uid="autoretrainnonjunk" name="autoretrainnonjunk"><type>flag</type><default>yes</default></parameter>
  </section>
</config></configdescriptor>)xml";

void WriteMails(const std::string& folder, int first, int count, const std::string& words) {
  std::filesystem::create_directories(folder);
  for (int i = first; i < first + count; i++) {
    WriteTestFile(folder + "/m" + std::to_string(i) + ".eml",
                  "From: a" + std::to_string(i) + "@example.org\r\nTo: b@example.net\r\nSubject: n" +
                      std::to_string(i) + "\r\n\r\n" + words + "\r\n");
  }
}

int CountFiles(const std::string& folder, const char* extension) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    count += entry.path().extension() == extension ? 1 : 0;
  }
  return count;
}

// A blocker whose pattern matcher was built from small training folders: "Spam" (with
// the category "Spam/Non English") against "NonSpam", no custom agent yet.
class PatternMatchUpdateTest : public WebClientTLSFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WebClientTLSFixture::SetUp());
    RegisterEmailObjectType();
    WriteMails("patternmatch/training/Spam", 0, 60, "lottery winnings claim");
    WriteMails("patternmatch/training/Spam/Non English", 0, 60, "ganar loteria premio");
    WriteMails("patternmatch/training/NonSpam", 0, 60, "meeting agenda minutes");
    retrainStore.SetNameAndFolder("Retrain Store", kRetrainFolder, 0, -1);
    blocker.SetHelpers(nullptr, &retrainStore);
  }
  void TearDown() override {
    RegisterQueuedEmailType(nullptr);
    WebClientTLSFixture::TearDown();
  }

  void Configure() {
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema), 0);
    CConfig config;
    config.SetText("[SpamBlocker]\n");
    blocker.Configure(config, schema.root.get(), nullptr);
    ASSERT_NE(blocker.GetUpdateThread(), nullptr);
  }

  // The tree's percentage for mail made of the business words.
  float BusinessScore() {
    CTokenTable tokens(100);
    for (const char* word : kBusinessWords) tokens.AddCount(word, 1);
    CStr category;
    int32_t action = 0;
    return blocker.ClassifyTokens(&tokens, category, action);
  }

  // Mail put in the store's folder behind its back: the store counts it anew.
  void FillRetrainStore(int first, int count, const std::string& words) {
    WriteMails(kRetrainFolder, first, count, words);
    CSingleLock hold(retrainStore.GetQueue().GetLock(), 1);
    retrainStore.GetQueue().Invalidate();
  }

  void AddRetrainMail(int index) {
    CEmail email;
    email.AttachMessage(MemoryOf("From: ann@site.example\r\nTo: bob@partner.example\r\nSubject: Plan " +
                                 std::to_string(index) + "\r\n\r\nThe quarterly budget forecast review.\r\n"));
    email.SetSender("ann@site.example");
    email.AddRecipient("bob@partner.example");
    email.SetId(("out" + std::to_string(index)).c_str());
    ASSERT_EQ(retrainStore.AddEmail(&email), 0);
  }

  static constexpr char kRetrainFolder[] = "emailretrain";
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  CXMLDocument schema;
  CEmailStore retrainStore{"retrain", 0};
  CSpamBlocker blocker;
};

// 500 e-mails are not enough; the 501st starts a retraining that counts and deletes them
// all, and the check then reads the words as the site's own.
TEST_F(PatternMatchUpdateTest, RetrainingTeachesTheCustomAgentTheSitesMail) {
  ASSERT_EQ(blocker.LoadPatternMatchers(), 1);
  FillRetrainStore(0, 500, "The quarterly budget forecast review.");
  CPatternMatchUpdateThread thread(&blocker);
  thread.SetRecordPauseMs(0);
  thread.SetRetraining(0, 1);
  const float before = BusinessScore();
  EXPECT_GT(before, 30.0f);

  EXPECT_FALSE(thread.Retrain());
  EXPECT_EQ(CountFiles(kRetrainFolder, ".eml"), 500);
  AddRetrainMail(500);
  ASSERT_TRUE(thread.Retrain());
  EXPECT_EQ(CountFiles(kRetrainFolder, ".eml") + CountFiles(kRetrainFolder, ".qzml"), 0);

  // The check still reads the old agents until the processor's thread takes the new one.
  EXPECT_EQ(blocker.GetNonSpamCustomAgent(), nullptr);
  EXPECT_EQ(blocker.ApplyAgentUpdates(), 1);
  ASSERT_NE(blocker.GetNonSpamCustomAgent(), nullptr);
  EXPECT_EQ(blocker.GetNonSpamCustomAgent()->GetDocuments(), 501);
  EXPECT_EQ(blocker.GetNonSpamCustomAgent()->GetWordCount("quarterly"), 501);
  EXPECT_LT(BusinessScore(), 20.0f);
  EXPECT_EQ(thread.IsRetrainingAllowed(), 1);
}

// A custom agent of 50000 documents is full: the waiting mail is dropped, the agent kept,
// and junk retraining stays off; nonjunk retraining alone may still start one.
TEST_F(PatternMatchUpdateTest, AFullCustomAgentTakesNoMore) {
  WriteTestFile(kNonSpamCustomAgentFile, std::string("<qzvml><training><documents>50000</documents>"
                                                     "<wordcounts>kept:9;</wordcounts></training></qzvml>"));
  const std::string agentBefore = ReadTestFile(kNonSpamCustomAgentFile);
  FillRetrainStore(0, 501, "The quarterly budget forecast review.");
  CPatternMatchUpdateThread thread(&blocker);
  thread.SetRetraining(1, 0);
  EXPECT_FALSE(thread.Retrain());
  EXPECT_EQ(CountFiles(kRetrainFolder, ".eml"), 0);
  EXPECT_EQ(ReadTestFile(kNonSpamCustomAgentFile), agentBefore);
  EXPECT_EQ(thread.IsRetrainingAllowed(), 0);
  FillRetrainStore(0, 501, "more");
  EXPECT_FALSE(thread.Retrain());  // junk retraining no longer starts
  EXPECT_EQ(CountFiles(kRetrainFolder, ".eml"), 501);
}

TEST_F(PatternMatchUpdateTest, ChecksComeOneIntervalApart) {
  CPatternMatchUpdateThread thread(&blocker);
  EXPECT_EQ(thread.GetInterval(), kPatternMatchDefaultIntervalSeconds);
  thread.SetInterval(7200);
  const TimeValue created = thread.GetLastCheck();
  EXPECT_FALSE(thread.IsCheckDue(created + 7200));
  EXPECT_TRUE(thread.IsCheckDue(created + 7201));
  // Without an update host nothing is fetched, but the check counts as made.
  EXPECT_EQ(thread.CheckForUpdates(), 0);
  EXPECT_GE(thread.GetLastCheck(), created);
}

// The thread made by the configuration retrains while the processor's thread keeps
// classifying and taking agent updates in; the check moves to the new verdict.
TEST_F(PatternMatchUpdateTest, RetrainsOnItsThreadBesideTheCheck) {
  FillRetrainStore(0, 501, "The quarterly budget forecast review.");
  ASSERT_NO_FATAL_FAILURE(Configure());
  blocker.GetUpdateThread()->SetRecordPauseMs(0);
  const float before = BusinessScore();
  EXPECT_GT(before, 30.0f);
  EXPECT_TRUE(WaitFor(
      [&] {
        blocker.ApplyAgentUpdates();
        return BusinessScore() < 20.0f;
      },
      120000));
  blocker.Stop();
  EXPECT_EQ(blocker.GetNonSpamCustomAgent()->GetDocuments(), 501);
}

// A stop during a retraining ends it after the record in hand: every record deleted so
// far is in the saved agent, every other one is still in the store, and is counted whole
// by the next retraining.
TEST_F(PatternMatchUpdateTest, AStopHalfWayThroughRetrainingLosesNoMail) {
  constexpr int kMails = 600;
  FillRetrainStore(0, kMails, "The quarterly budget forecast review.");
  ASSERT_NO_FATAL_FAILURE(Configure());
  ASSERT_TRUE(WaitFor([&] { return CountFiles(kRetrainFolder, ".eml") < kMails; }, 120000));
  blocker.Stop();
  const int left = CountFiles(kRetrainFolder, ".eml");
  CPatternAgent saved(kNonSpamCustomAgentFile);
  ASSERT_EQ(saved.LoadFile(true, true), 1);
  EXPECT_EQ(saved.GetDocuments() + left, kMails);

  // The next retraining counts the words of every record, those left by the stop too.
  FillRetrainStore(kMails, kRetrainMinimumEmails + 1, "The quarterly budget forecast review.");
  CPatternMatchUpdateThread rest(&blocker);
  rest.SetRecordPauseMs(0);
  rest.SetRetraining(0, 1);
  ASSERT_TRUE(rest.Retrain());
  CPatternAgent all(kNonSpamCustomAgentFile);
  ASSERT_EQ(all.LoadFile(true, true), 1);
  EXPECT_EQ(all.GetDocuments(), kMails + kRetrainMinimumEmails + 1);
  // (A count of one is below what an agent file keeps.)
  const int firstPass = saved.GetDocuments() >= 2 ? saved.GetDocuments() : 0;
  EXPECT_EQ(all.GetWordCount("quarterly"), firstPass + left + kRetrainMinimumEmails + 1);
}

// Over verified HTTPS only, and only whole, checked agent files replace the local ones;
// the agents reading them take them in on the processor's thread.
TEST_F(PatternMatchUpdateTest, OnlyCheckedAgentFilesFromTheNamedServerAreInstalled) {
  ASSERT_EQ(blocker.LoadPatternMatchers(), 1);
  const std::string nonSpamFile = AgentFile("NonSpam", "wordcounts", "quarterly:40;budget:40;forecast:40;review:40;");
  const std::string categoryFile = AgentFile("Spam/Non English", "weights", "gracias:990;");
  const std::string refused[] = {
      AgentFile("Spam", "weights", "meeting:990;") + "CRC1x00000000",  // wrong checksum
      WithTrailer(Enciphered("no agent in here")),                    // does not load
      WithTrailer(AgentText("Spam", "weights", "meeting:990;")),      // not in the container
      WithTrailer("ENCRYPTE"),                                         // shorter than the marker
  };
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("antispamupdates/patternmatch/nonspam.qzml", WithTrailer(nonSpamFile)));
  ASSERT_TRUE(nginx.WriteFile("antispamupdates/patternmatch/spam.non english.qzml", WithTrailer(categoryFile)));
  ASSERT_TRUE(nginx.WriteFile("antispamupdates/patternmatch/spam.qzml", refused[0]));
  ASSERT_TRUE(nginx.Start()) << nginx.Failure();
  const int port = std::stoi(nginx.TlsUrl("").substr(std::strlen("https://127.0.0.1:")));
  const std::string spamBefore = ReadTestFile(kSpamRootAgentFile);
  const std::string nonSpamBefore = ReadTestFile(kNonSpamAgentFile);
  const float before = BusinessScore();

  CPatternMatchUpdateThread thread(&blocker);
  thread.SetUpdateSource("127.0.0.2", port);  // a name the certificate does not carry
  EXPECT_EQ(thread.CheckForUpdates(), 0);
  EXPECT_EQ(ReadTestFile(kNonSpamAgentFile), nonSpamBefore);

  thread.SetUpdateSource("localhost", port);
  EXPECT_EQ(thread.CheckForUpdates(), 2);
  EXPECT_EQ(ReadTestFile(kNonSpamAgentFile), nonSpamFile);
  EXPECT_EQ(ReadTestFile("patternmatch/spam.non english.qzml"), categoryFile);
  EXPECT_EQ(ReadTestFile(kSpamRootAgentFile), spamBefore);
  EXPECT_EQ(BusinessScore(), before);  // not taken in yet
  EXPECT_EQ(blocker.ApplyAgentUpdates(), 2);
  EXPECT_LT(BusinessScore(), 20.0f);
  CCategoryPatternAgent* category = blocker.GetCategoryRoot()->FindCategory("Spam/Non English");
  ASSERT_NE(category, nullptr);
  EXPECT_EQ(category->GetWeights()->GetCountOrMinus("gracias"), 990);

  // Unchanged files are not fetched again; changed ones that fail a check are refused.
  const time_t old = time(nullptr) - 7200;
  ASSERT_TRUE(nginx.SetFileTime("antispamupdates/patternmatch/nonspam.qzml", old));
  ASSERT_TRUE(nginx.SetFileTime("antispamupdates/patternmatch/spam.non english.qzml", old));
  for (const std::string& body : refused) {
    ASSERT_TRUE(nginx.WriteFile("antispamupdates/patternmatch/spam.qzml", body));
    EXPECT_EQ(thread.CheckForUpdates(), 0);
    EXPECT_EQ(ReadTestFile(kSpamRootAgentFile), spamBefore);
  }
  EXPECT_EQ(blocker.ApplyAgentUpdates(), 0);
}

}  // namespace
