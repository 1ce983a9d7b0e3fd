// Tests of the spam check of one e-mail (CSpamBlocker::Process) on fixture mails: which
// stages decide, what the SMTP server's findings do, the recipient split, archives read
// up to their caps, and the pattern matcher's score; and the tokens the category agents
// learn an e-mail by.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mailserver/app/email_processor_component.h"
#include "mailserver/spam/category_pattern_agent.h"
#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_expression_file.h"
#include "shared/app/config/config.h"
#include "shared/base/archive/zip_archive.h"
#include "mailserver/spam/testing/null_sender_mails.h"
#include "mailserver/spam/testing/spam_blocker_fixture.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/email_store.h"
#include "shared/users/testing/user_database_fixture.h"
#include "shared/users/user.h"

namespace {

#include "shared/base/archive/testdata/rar_fixtures.inc"

using spam_testing::kSchema;
using spam_testing::Patterns;

// A mail from outside to a local user unless the text says otherwise.
std::unique_ptr<CEmail> Mail(const std::string& message, const char* sender = "eve@partner.example",
                             std::initializer_list<const char*> recipients = {"ann@site.example"}) {
  auto email = std::make_unique<CEmail>();
  email->AttachMessage(MemoryOf(message));
  email->SetSender(sender);
  for (const char* recipient : recipients) email->AddRecipient(recipient);
  return email;
}

const std::string kPlainMail =
    "From: Eve <eve@partner.example>\r\nTo: ann@site.example\r\nSubject: Quarterly figures\r\n"
    "Message-ID: <1@partner.example>\r\n\r\nThe figures for the quarter are attached as discussed on Monday.\r\n";

std::string Base64Lines(const std::string& bytes) {
  CStr encoded;
  encoded.AppendBytes(static_cast<int32_t>(bytes.size()), bytes.data());
  encoded.ToBase64(true);
  return encoded.GetTextOrEmpty();
}

std::string WithAttachment(const std::string& name, const std::string& bytes) {
  return "From: Eve <eve@partner.example>\r\nTo: ann@site.example\r\nSubject: Files\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain\r\n\r\nThe files you asked for are attached to this message.\r\n"
         "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(bytes) + "\r\n--b1--\r\n";
}

// One ZIP entry, written with the archive class the system reads it with.
std::string ZipOf(const char* entryName, const std::string& data) {
  const std::string path = "made.zip";
  CZipArchive zip;
  EXPECT_EQ(zip.Open(path.c_str(), kZipOpenCreate), 0);
  EXPECT_EQ(zip.AddData(entryName, CStr(static_cast<int32_t>(data.size()), data.data()), nullptr, false), 0);
  zip.Close();
  std::string bytes = ReadTestFile(path);
  std::filesystem::remove(path);
  return bytes;
}

std::unique_ptr<CSZList> Lines(std::initializer_list<const char*> texts) {
  auto lines = std::make_unique<CSZList>();
  for (const char* text : texts) lines->Add(text);
  return lines;
}

void WriteMails(const std::string& folder, int count, const std::string& words) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; i++) {
    WriteTestFile(folder + "/m" + std::to_string(i) + ".eml",
                  "From: a" + std::to_string(i) + "@example.org\r\nTo: b@example.net\r\nSubject: n" +
                      std::to_string(i) + "\r\n\r\n" + words + "\r\n");
  }
}

// A blocker attached to a processor whose local domain is site.example, in a folder of
// its own, with the user database and the process store it splits recipients into.
class SpamCheckTest : public UserDatabaseFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(UserDatabaseFixture::SetUp());
    blocker.SetUserDatabase(db.get());
    RegisterEmailObjectType();
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema), 0);
    processor.SetDataFolder(folder.Join("data/").c_str());
    CConfig config;
    config.SetText("[SMTPServer]\ndomains=site.example\n");
    processor.Configure(config, schema.root.get(), nullptr);
    blocker.SetProcessor(&processor);
    store.SetNameAndFolder("Process Store", folder.Join("process").c_str(), 0, -1);
    ASSERT_EQ(store.Open(), 0);
    blocker.SetHelpers(&store, nullptr);
  }
  void TearDown() override {
    RegisterQueuedEmailType(nullptr);
    UserDatabaseFixture::TearDown();
  }

  // Runs the check on a mail kept in the store; the e-mail, or null when consumed.
  std::unique_ptr<CEmail> Check(std::unique_ptr<CEmail> email) {
    if (email->GetIdOrNull() == nullptr) email->SetId(("mail" + std::to_string(++mails)).c_str());
    EXPECT_EQ(store.AddEmail(email.get()), 0);
    CEmail* given = email.release();
    CEmail* back = blocker.Process(&store, given);
    return std::unique_ptr<CEmail>(back);
  }

  std::vector<std::unique_ptr<CEmail>> Stored() {
    std::vector<std::unique_ptr<CEmail>> all;
    for (auto email = store.GetFirstEmail(); email != nullptr; email = store.GetNextEmail()) {
      all.push_back(std::move(email));
    }
    return all;
  }

  ScopedCurrentFolder current{folder.Path()};
  CXMLDocument schema;
  CEmailProcessorComponent processor;
  CEmailStore store{"process", 0};
  CSpamBlocker blocker;
  int mails = 0;
};

// What the SMTP server recorded and the allow and block lists, each row one fixture mail:
// the verdict state and reason (with its detail) that the check leaves.
TEST_F(SpamCheckTest, SmtpFindingsAndSenderListsDecide) {
  using Properties = std::map<std::string, std::string>;
  struct Row {
    const char* name;
    const char* sender;
    const char* recipient;
    const char* from;
    Properties properties;
    std::function<void(CSpamBlocker&)> setUp;
    int32_t state;
    const char* reason;  // the formatted reason
  };
  const auto none = [](CSpamBlocker&) {};
  const Row rows[] = {
      {"DNS list block", "eve@partner.example", "ann@site.example", "eve@partner.example",
       {{"DNSLaction", "block"}, {"DNSL", "zen.list.example"}}, none, kSpamStateBlocked,
       "DNSL IP match (zen.list.example)"},
      {"sender-domain list delete", "eve@partner.example", "ann@site.example", "eve@partner.example",
       {{"RHSLaction", "delete"}, {"RHSL", "dbl.list.example"}}, none, kSpamStateDeleted,
       "RHSBL Sender Domain match (dbl.list.example)"},
      {"DNS list weight only counts", "eve@partner.example", "ann@site.example", "eve@partner.example",
       {{"DNSLaction", "weight"}, {"DNSL", "zen.list.example"}}, none, 0, ""},
      {"DKIM failure blocks when DKIM is on", "eve@partner.example", "ann@site.example", "eve@partner.example",
       {{"dk", "fail"}, {"dkaction", "block"}, {"dkdomain", "partner.example"}, {"dkreason", "body hash"}},
       [](CSpamBlocker& b) { b.GetSettings().domainKeyEnable = 1; }, kSpamStateBlocked,
       "DKIM (partner.example) (body hash)"},
      {"DKIM failure is ignored when DKIM is off", "eve@partner.example", "ann@site.example", "eve@partner.example",
       {{"dk", "fail"}, {"dkaction", "block"}}, none, 0, ""},
      {"SPF failure", "eve@partner.example", "ann@site.example", "eve@partner.example",
       {{"spf", "fail"}, {"spfaction", "block"}}, [](CSpamBlocker& b) { b.GetSettings().spfEnable = 1; },
       kSpamStateBlocked, "SPF (fail)"},
      {"an allowed sender passes a DNS list hit", "eve@partner.example", "ann@site.example", "eve@partner.example",
       {{"DNSLaction", "block"}, {"DNSL", "zen.list.example"}},
       [](CSpamBlocker& b) { b.SetAllowedSenders(Patterns({"*@partner.example"})); }, 0, ""},
      {"outbound mail is not checked", "ann@site.example", "eve@partner.example", "ann@site.example",
       {{"DNSLaction", "block"}, {"DNSL", "zen.list.example"}}, none, 0, ""},
      {"trusted internal mail is not checked", "ann@site.example", "bob@site.example", "ann@site.example",
       {{"DNSLaction", "block"}, {"DNSL", "zen.list.example"}}, none, 0, ""},
      {"untrusted internal mail is checked", "ann@site.example", "bob@site.example", "ann@site.example",
       {{"DNSLaction", "block"}, {"DNSL", "zen.list.example"}, {"trust", "untrusted"}}, none, kSpamStateBlocked,
       "DNSL IP match (zen.list.example)"},
      {"blocked sender", "eve@partner.example", "ann@site.example", "eve@partner.example", {},
       [](CSpamBlocker& b) {
         b.SetBlockedSenders(Patterns({"*@partner.example"}));
         b.GetSettings().numericalAddresses = kSpamActionWeight;
       },
       kSpamStateDeleted,
       "the sender 'eve@partner.example' was disallowed by the blocked sender list entry '*@partner.example'"},
  };
  for (const Row& row : rows) {
    blocker.GetSettings() = CSpamSettings{};
    blocker.SetAllowedSenders(nullptr);
    blocker.SetBlockedSenders(nullptr);
    row.setUp(blocker);
    std::string text = kPlainMail;
    text.replace(text.find("eve@partner.example"), std::strlen("eve@partner.example"), row.from);
    auto email = Mail(text, row.sender, {row.recipient});
    for (const auto& [name, value] : row.properties) email->SetProperty(name.c_str(), value.c_str());
    auto checked = Check(std::move(email));
    ASSERT_NE(checked, nullptr) << row.name;
    EXPECT_EQ(blocker.GetResult().GetState() & ~kSpamStateWeighted, row.state) << row.name;
    EXPECT_STREQ(blocker.GetComposedReason().GetTextOrEmpty(), row.reason) << row.name;
  }
}

// The sender-blank and subject-run tests at Block and Mark on what a site receives: mail
// that the null reverse-path is meant for passes, a blank sender on anything else does
// not; a folded subject's indentation is not a run of blanks; a subject of another script
// is words, and so are stars and emoji; a run of seven ASCII symbols is not.
TEST_F(SpamCheckTest, NullSenderAndSubjectRunsOnLegitimateMail) {
  struct Row {
    std::string name;
    const char* sender;
    std::string text;
    int32_t state;
    const char* reason;
  };
  std::vector<Row> rows;
  for (const spam_testing::NullSenderMail& mail : spam_testing::NullSenderMails("ann@site.example")) {
    rows.push_back({mail.kind, "", mail.text, 0, ""});
  }
  const auto withSubject = [](const std::string& subject) {
    std::string text = kPlainMail;
    text.replace(text.find("Quarterly figures"), std::strlen("Quarterly figures"), subject);
    return text;
  };
  rows.insert(rows.end(), {
      {"blank sender on ordinary mail", "", kPlainMail, kSpamStateBlocked, "the sender email address is blank"},
      {"folded subject", "eve@partner.example", withSubject("good idea\r\n        or bad?"), 0, ""},
      {"typed blanks", "eve@partner.example", withSubject("good idea        or bad?"), kSpamStateMarked,
       "the subject line contained a sequence of whitespaces (6)"},
      {"Cyrillic subject", "eve@partner.example",
       withSubject("=?koi8-r?B?8NLP1M/Lz8wg08/Xxd3BzsnR?=\r\n =?koi8-r?B?IM/UIDE0IM3B0tTB?="), 0, ""},
      {"stars between words", "eve@partner.example", withSubject("=?utf-8?B?4piF4piF4piFIFNBTEUg4piF4piF4piF?="),
       0, ""},
      {"a run of seven stars", "eve@partner.example", withSubject("=?utf-8?B?4piF4piF4piF4piF4piF4piF4piFIFNBTEU=?="),
       0, ""},
      {"a run of seven hashes", "eve@partner.example", withSubject("cheap ####### pills"), kSpamStateBlocked,
       "subject line contained a sequence of non alphanumeric characters (7)"},
  });
  for (const Row& row : rows) {
    blocker.GetSettings() = CSpamSettings{};
    blocker.GetSettings().senderBlank = kSpamActionBlock;
    blocker.GetSettings().subjectSpaces = kSpamActionMark;
    blocker.GetSettings().maxSubjectSpaces = 6;
    blocker.GetSettings().subjectNonAlpha = kSpamActionBlock;
    blocker.GetSettings().maxSubjectNonAlpha = 7;
    auto checked = Check(Mail(row.text, row.sender));
    ASSERT_NE(checked, nullptr) << row.name;
    EXPECT_EQ(blocker.GetResult().GetState() & ~kSpamStateWeighted, row.state) << row.name;
    EXPECT_STREQ(blocker.GetComposedReason().GetTextOrEmpty(), row.reason) << row.name;
  }
}

// A text sent all in base64 (a phone's HTML-only reply) is marked for that only when the
// text tests found something in the decoded text, here padding that they weigh.
TEST_F(SpamCheckTest, Base64IsMarkedOnlyBesideWhatTheTextTestsFind) {
  const auto htmlMail = [](const std::string& words, bool base64) {
    const std::string html = "<html><body><div>" + words + "</div><div>Sent from my phone</div></body></html>";
    return "From: Eve <eve@partner.example>\r\nTo: ann@site.example\r\nSubject: Re: Friday\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: " +
           std::string(base64 ? "base64\r\n\r\n" + Base64Lines(html) : "8bit\r\n\r\n" + html) + "\r\n";
  };
  const std::string reply = "Sounds good, see you at seven.";
  const std::string padded = "Sounds good xkcdtrw bgfhjkl pqrstvw see you at seven.";
  struct Row {
    const char* name;
    std::string text;
    int32_t state;
  } rows[] = {
      {"a phone's reply in base64", htmlMail(reply, true), 0},
      {"padding in base64", htmlMail(padded, true), kSpamStateMarked},
      {"padding in 8bit", htmlMail(padded, false), 0},
  };
  for (const Row& row : rows) {
    blocker.GetSettings() = CSpamSettings{};
    blocker.GetSettings().base64 = kSpamActionMark;
    blocker.GetSettings().hashBuster = kSpamActionWeight;
    auto checked = Check(Mail(row.text));
    ASSERT_NE(checked, nullptr) << row.name;
    EXPECT_EQ(blocker.GetResult().GetState() & ~kSpamStateWeighted, row.state) << row.name;
  }
}

TEST_F(SpamCheckTest, MissingContentTooLargeAndChallengeOnly) {
  // No subject and no body: nothing a reader could want.
  auto empty = Check(Mail("From: eve@partner.example\r\nTo: ann@site.example\r\n\r\n"));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(blocker.GetResult().IsBlocked());
  EXPECT_STREQ(blocker.GetComposedReason().GetTextOrEmpty(), "there was no valid content or subject");

  // Over the size limit: passed unchecked, with the reason in its header.
  blocker.GetSettings().maxSizeBytes = 64;
  auto large = Mail(kPlainMail);
  large->SetProperty("DNSLaction", "block");
  auto passed = Check(std::move(large));
  ASSERT_NE(passed, nullptr);
  EXPECT_STREQ(passed->GetAddedHeader("X-QZV-SpamReason:"),
               "Email is over the maximum size (0KB) for spam blocker to check it");
  EXPECT_EQ(passed->GetProperty("match"), nullptr);
  blocker.GetSettings().maxSizeBytes = int64_t{32} << 10;

  // Mail to the challenge sender address alone is deleted only while that is enabled.
  blocker.GetSettings().challengeSender.AssignCString("challenge@site.example");
  auto kept = Check(Mail(kPlainMail, "eve@partner.example", {"Challenge@site.example"}));
  EXPECT_NE(kept, nullptr);
  kept.reset();
  blocker.GetSettings().challengeSenderDelete = 1;
  for (auto& email : Stored()) store.Delete(email.get());
  EXPECT_EQ(Check(Mail(kPlainMail, "eve@partner.example", {"Challenge@site.example"})), nullptr);
  EXPECT_TRUE(Stored().empty());
}

// Recipients that must not be checked get a copy of their own; a split that would leave
// nobody to check is not made.
TEST_F(SpamCheckTest, RecipientListsSplitWithoutLosingRecipients) {
  blocker.SetRecipientLists(nullptr, Patterns({"carl@site.example"}));
  auto email = Mail(kPlainMail, "eve@partner.example", {"ann@site.example", "bob@site.example", "carl@site.example"});
  email->SetId("split1");
  auto checked = Check(std::move(email));
  ASSERT_NE(checked, nullptr);
  ASSERT_EQ(checked->GetRecipientCount(), 2);
  EXPECT_STREQ(checked->GetRecipient(0), "ann@site.example");
  EXPECT_STREQ(checked->GetRecipient(1), "bob@site.example");
  EXPECT_STREQ(checked->GetId(), "split1");
  EXPECT_STREQ(checked->GetMessageId(), "1@partner.example");
  bool copyFound = false;
  for (auto& stored : Stored()) {
    if (std::strcmp(stored->GetId(), "split1white") != 0) continue;
    copyFound = true;
    ASSERT_EQ(stored->GetRecipientCount(), 1);
    EXPECT_STREQ(stored->GetRecipient(0), "carl@site.example");
    EXPECT_STRNE(stored->GetMessageId(), "1@partner.example");
  }
  EXPECT_TRUE(copyFound);

  // One recipient off the only-check list and the other on the do-not-check list: each
  // would be passed, so the e-mail is checked whole and keeps both.
  blocker.SetRecipientLists(Patterns({"ann@site.example", "bob@site.example"}), Patterns({"bob@site.example"}));
  auto both = Mail(kPlainMail, "eve@partner.example", {"dan@site.example", "bob@site.example"});
  both->SetId("split2");
  both->SetProperty("DNSLaction", "block");
  auto whole = Check(std::move(both));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->GetRecipientCount(), 2);
  EXPECT_TRUE(blocker.GetResult().IsBlocked());
  for (auto& stored : Stored()) EXPECT_STRNE(stored->GetId(), "split2white");
}

// The users' own lists: a recipient whose white list names the sender gets a copy of
// his own that passes, one whose black list names it a copy that is deleted; when every
// recipient's black list names it, the e-mail is deleted with their reasons.
TEST_F(SpamCheckTest, UserListsSplitAndDecide) {
  auto ann = MakeUser("ann", "ann@site.example", "pw");
  ASSERT_TRUE(ann->ReplaceAddressList(kWhiteList, Lines({"*@partner.example"})));
  auto bob = MakeUser("bob", "bob@site.example", "pw");
  ASSERT_TRUE(bob->ReplaceAddressList(kBlackList, Lines({"eve@partner.example"})));
  MakeUser("cid", "cid@site.example", "pw");

  auto email = Mail(kPlainMail, "eve@partner.example", {"ann@site.example", "bob@site.example", "cid@site.example"});
  email->SetId("users1");
  email->SetProperty("DNSLaction", "block");
  auto checked = Check(std::move(email));
  ASSERT_NE(checked, nullptr);
  ASSERT_EQ(checked->GetRecipientCount(), 1);
  EXPECT_STREQ(checked->GetRecipient(0), "cid@site.example");
  EXPECT_TRUE(blocker.GetResult().IsBlocked());
  EXPECT_EQ(checked->GetAddedHeader("X-QZV-SpamReason:"), nullptr);
  std::map<std::string, std::string> copies;
  for (auto& stored : Stored()) {
    if (stored->GetRecipientCount() == 1) copies[stored->GetId()] = stored->GetRecipient(0);
  }
  EXPECT_EQ(copies["users1white"], "ann@site.example");
  EXPECT_EQ(copies["users1ublk"], "bob@site.example");

  auto toBob = Mail(kPlainMail, "eve@partner.example", {"bob@site.example"});
  ASSERT_NE(Check(std::move(toBob)), nullptr);
  EXPECT_TRUE(blocker.GetResult().IsDeleted());
  EXPECT_STREQ(blocker.GetComposedReason().GetTextOrEmpty(),
               "sender 'eve@partner.example' <eve@partner.example> matched 'eve@partner.example' on the blacklist of "
               "user bob <bob@site.example>");

  auto toAnn = Mail(kPlainMail, "eve@partner.example", {"ann@site.example"});
  toAnn->SetProperty("DNSLaction", "block");
  auto passed = Check(std::move(toAnn));
  ASSERT_NE(passed, nullptr);
  EXPECT_EQ(blocker.GetResult().GetState(), 0);
  EXPECT_STREQ(passed->GetAddedHeader("X-QZV-SpamReason:"),
               "sender 'eve@partner.example' <eve@partner.example> matched '*@partner.example' on the whitelist of "
               "user ann <ann@site.example>");
}

// Archives are read for what they hold: a forbidden entry inside a ZIP of 1 MB or in a
// RAR of either format, and the words of a ZIP entry up to the cap, so that a bomb
// gives its first megabyte and no more.
TEST_F(SpamCheckTest, ArchivesScoreAsTheirContentsSay) {
  std::mt19937 random(7);
  std::string noise(1 << 20, 0);
  for (char& c : noise) c = static_cast<char>(random());
  std::string bomb(8 << 20, ' ');
  bomb.replace(0, 7, "lottery");
  bomb.replace(bomb.size() - 8, 7, "jackpot");

  CStr errors;
  auto lines = Lines({"*.exe", "*first entry*"});
  blocker.GetMatcher(2)->SetBlockList('_', lines, errors);
  blocker.SetExpressionList(kSpamExpressionContent,
                            BuildSpamExpressionList(kSpamExpressionContent, CStr("lottery\r\njackpot\r\n")));
  struct Row {
    const char* name;
    std::string message;
    int32_t state;
    const char* reason;
  };
  const std::string rar4(reinterpret_cast<const char*>(kOldFormatStoredRar), sizeof kOldFormatStoredRar);
  const std::string rar5(reinterpret_cast<const char*>(kNewFormatStoredRar), sizeof kNewFormatStoredRar);
  const Row rows[] = {
      {"1 MB ZIP with a program", WithAttachment("files.zip", ZipOf("setup.exe", noise)), kSpamStateBlocked,
       "forbidden file was attached in a zip (setup.exe)"},
      {"1 MB ZIP with a document", WithAttachment("files.zip", ZipOf("setup.dat", noise)), 0, ""},
      {"RAR 4", WithAttachment("files.rar", rar4), kSpamStateBlocked,
       "forbidden file was attached in a rar (first entry.txt)"},
      {"RAR 5", WithAttachment("files.rar", rar5), kSpamStateBlocked,
       "forbidden file was attached in a rar (first entry.txt)"},
      {"bomb read up to the cap", WithAttachment("notes.zip", ZipOf("notes.txt", bomb)), kSpamStateBlocked,
       "disallowed phrase (from Internet updated phrases) was found in the ZIP contents (lottery)"},
  };
  for (const Row& row : rows) {
    blocker.GetSettings().maxSizeBytes = 0;
    auto checked = Check(Mail(row.message));
    ASSERT_NE(checked, nullptr) << row.name;
    EXPECT_EQ(blocker.GetResult().GetState(), row.state) << row.name;
    EXPECT_STREQ(blocker.GetComposedReason().GetTextOrEmpty(), row.reason) << row.name;
  }
}

// The pattern matcher trained on two folders scores mail as its words say; the score is
// the property "match" and the score header, and above the thresholds it acts.
TEST_F(SpamCheckTest, PatternMatcherScoreActsAndIsRecorded) {
  auto unscored = Check(Mail(kPlainMail));
  ASSERT_NE(unscored, nullptr);
  EXPECT_STREQ(unscored->GetProperty("match"), "NA");
  EXPECT_STREQ(unscored->GetAddedHeader("X-QZV-SpamScore:"), "-1");

  WriteMails("patternmatch/training/Spam", 60, "lottery winnings claim your prize today");
  WriteMails("patternmatch/training/NonSpam", 60, "meeting agenda minutes for the project review");
  ASSERT_EQ(blocker.LoadPatternMatchers(), 1);
  blocker.GetSettings().spamMarkThreshold = 40;
  blocker.GetSettings().patternMatchThreshold = 50;
  blocker.GetSettings().spamDeleteThreshold = 60;

  auto spam = Check(Mail("From: a1@example.org\r\nTo: ann@site.example\r\nSubject: n1\r\n\r\n"
                         "lottery winnings claim your prize today\r\n"));
  ASSERT_NE(spam, nullptr);
  const int score = std::atoi(spam->GetProperty("match"));
  EXPECT_GT(score, 60);
  EXPECT_STREQ(spam->GetAddedHeader("X-QZV-SpamScore:"), std::to_string(score).c_str());
  EXPECT_TRUE(blocker.GetResult().IsDeleted());
  EXPECT_STREQ(blocker.GetComposedReason().GetTextOrEmpty(), "pattern matched 'Spam'");

  auto ham = Check(Mail("From: a2@example.org\r\nTo: ann@site.example\r\nSubject: n2\r\n\r\n"
                        "meeting agenda minutes for the project review\r\n"));
  ASSERT_NE(ham, nullptr);
  EXPECT_LT(std::atoi(ham->GetProperty("match")), 40);
  EXPECT_EQ(blocker.GetResult().GetState(), 0);
}

// The category agents learn the words of the first kilobyte of a mail's text; the check
// scores the words of the same span. A long mail whose spam words come only after a
// kilobyte of meeting notes is judged on the notes, and the other way round.
TEST_F(SpamCheckTest, PatternMatcherScoresTheWordsOfTheSpanItLearnt) {
  WriteMails("patternmatch/training/Spam", 60, "lottery winnings claim your prize today");
  WriteMails("patternmatch/training/NonSpam", 60, "meeting agenda minutes for the project review");
  ASSERT_EQ(blocker.LoadPatternMatchers(), 1);
  std::string notes;
  while (notes.size() < 1100) notes += "meeting agenda minutes for the project review\r\n";
  std::string offer;
  while (offer.size() < 1100) offer += "lottery winnings claim your prize today\r\n";
  const std::string head = "From: a1@example.org\r\nTo: ann@site.example\r\nSubject: n1\r\n\r\n";
  auto late = Check(Mail(head + notes + offer));
  ASSERT_NE(late, nullptr);
  EXPECT_LT(std::atoi(late->GetProperty("match")), 20);
  auto early = Check(Mail(head + offer + notes));
  ASSERT_NE(early, nullptr);
  EXPECT_GT(std::atoi(early->GetProperty("match")), 70);
}

// The tokens a category agent learns an e-mail by: its rule identifiers beside its words.
TEST_F(SpamCheckTest, CategoryAgentsLearnRuleIdentifiers) {
  CCategoryPatternAgent agent(&blocker, "patternmatch/spam.qzml");
  struct Row {
    const char* name;
    std::string message;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const std::string body = "\r\n\r\nPlease find the report attached.\r\n";
  const Row rows[] = {
      // A harvested list, sorted: addresses at unrelated sites that begin alike, also one
      // local part at sites whose names begin alike.
      {"five sorted addresses",
       "From: Eve <eve@partner.example>\r\nTo: ilug@linux.example, ilugo@bogfoot.example, ilugui@elogica.example, "
       "Iluha@tiac.example, ilum@web.example\r\nSubject: Report" + body,
       {"xqzvxsimilarrecipients", "report"}, {"xqzvxgrouprecipients"}},
      {"one local part at five sorted sites",
       "From: Eve <eve@partner.example>\r\nTo: evie@mms.example, evie@merlin.example, evie@midrange.example, "
       "evie@mirage.example, evie@millkern.example\r\nSubject: Report" + body,
       {"xqzvxsimilarrecipients"}, {}},
      // Colleagues who share a first letter or two, numbered students at one school, one
      // role at several firms, friends at five providers.
      {"five colleagues",
       "From: Eve <eve@partner.example>\r\nTo: mark@x.example, maria@x.example, mike@x.example, "
       "monika@x.example, martin@x.example\r\nSubject: Report" + body,
       {}, {"xqzvxsimilarrecipients"}},
      {"six student numbers",
       "From: Eve <eve@partner.example>\r\nTo: s1234567@student.example.nl, s1234568@student.example.nl, "
       "s1234570@student.example.nl, s1235012@student.example.nl, s1240877@student.example.nl, "
       "s1301234@student.example.nl\r\nSubject: Report" + body,
       {}, {"xqzvxsimilarrecipients"}},
      {"five firms' info addresses",
       "From: Eve <eve@partner.example>\r\nTo: info@firm-1.example.de, info@firm-2.example.de, "
       "info@firm-3.example.de, info@firm-4.example.de, info@firm-5.example.de\r\nSubject: Report" + body,
       {}, {"xqzvxsimilarrecipients"}},
      {"five firms' own domains",
       "From: Eve <eve@partner.example>\r\nTo: info@mueller-bau.example, info@schmidt.example, "
       "info@weber-ag.example, info@becker.example, info@hofmann.example\r\nSubject: Report" + body,
       {}, {"xqzvxsimilarrecipients"}},
      {"five friends",
       "From: Eve <eve@partner.example>\r\nTo: mark@mail-a.example, maria@mail-b.example, "
       "martin@mail-c.example, mike@mail-d.example, monika@mail-e.example\r\nSubject: Report" + body,
       {}, {"xqzvxsimilarrecipients"}},
      {"five recipients, three named",
       "From: Eve <eve@partner.example>\r\nTo: Al <al@x.example>, Bo <bo@x.example>, Cy <cy@x.example>, "
       "da@x.example, ed@x.example\r\nSubject: Report" + body,
       {"xqzvxgrouprecipients"}, {"xqzvxsimilarrecipients"}},
      {"empty subject, no body", "From: eve@partner.example\r\nTo: ann@site.example\r\nSubject: \r\n\r\n",
       {"xqzvxcontentmissing"}, {"xqzvxsubjmissing"}},
      {"no subject, no body", "From: eve@partner.example\r\nTo: ann@site.example\r\n\r\n",
       {"xqzvxcontentmissing", "xqzvxsubjmissing"}, {}},
      {"subject, no body", "From: eve@partner.example\r\nTo: ann@site.example\r\nSubject: Hello\r\n\r\n", {},
       {"xqzvxcontentmissing", "xqzvxsubjmissing"}},
      {"no recipients", "From: eve@partner.example\r\nSubject: Hello" + body, {"xqzvxnorecipients"}, {}},
  };
  for (const Row& row : rows) {
    auto email = Mail(row.message);
    CTokenTable words(100);
    CTokenTable rules(100);
    agent.AddEmailTokens(email.get(), &words, &rules);
    for (const char* token : row.present) EXPECT_GT(rules.GetCountOrMinus(token), 0) << row.name << " " << token;
    for (const char* token : row.absent) EXPECT_EQ(rules.GetCountOrMinus(token), -1) << row.name << " " << token;
    bool fingerprint = false;
    rules.ForEachEntry([&](const CTokenEntry& entry) {
      fingerprint = fingerprint || rules.GetWord(entry)[0] == '~';
      return true;
    });
    EXPECT_TRUE(fingerprint) << row.name;
    // The check's own result is never touched.
    EXPECT_EQ(blocker.GetResult().GetState(), 0) << row.name;
  }
}

}  // namespace
