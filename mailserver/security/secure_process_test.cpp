// The secure component's S/MIME steps through Process, configured from the schema the
// mail server ships, in a program folder of its own with certificates of the test
// authority: rule lists and their failure actions, signing by rule (the result verifies
// with openssl), the per-recipient encryption walk when no copy can be made, and inbound
// verification and decryption of what openssl signed and encrypted.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "mailserver/security/secure.h"
#include "mailserver/security/secure_rule.h"
#include "mailserver/security/testing/smime_certificates.h"
#include "shared/app/config/config.h"
#include "shared/app/config/testing/capturing_log.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/storage/xml/xml_document.h"

namespace {

namespace fs = std::filesystem;

// Drives CSecure::Process with real certificates and checks the returned pointer, the e-mail's
// text, the log and the counters. The fixture lays out a program folder with the trusted authority
// and alice's key, then makes it the current folder. Certificates have to be in place before
// Configure, because its first call creates the store that loads them. Most tests are tables whose
// rows pair settings and an e-mail with the expected outcome, and the openssl program serves as
// the independent other side that signs, encrypts or verifies.
constexpr char kPlainMail[] =
    "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: Quarter\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n\r\nFigures for the quarter.\r\n";

// Builds the string from the explicit length, so a zero byte in the output would not cut the
// comparison short.
std::string OutputOf(CEmail& email) {
  CStr all;
  email.WriteAll(all);
  return std::string(all.GetTextOrEmpty(), static_cast<size_t>(all.GetLength()));
}

// Swaps in a log that keeps its lines in memory. The component owns that log; captured only
// borrows it and must not be used after the component has let the log go.
class LoggedSecure : public CSecure {
 public:
  std::unique_ptr<CLogFile> CreateLog() override {
    auto created = std::make_unique<CCapturingFormatLog>();
    // The pointer is taken before the return moves ownership out of created.
    captured = created.get();
    return created;
  }
  CCapturingFormatLog* captured = nullptr;
};

// Gives each test two folders: root is the program folder the component works in, work holds
// issued certificates and openssl's input and output, out of the component's sight.
class SecureProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GetTestPki().ok);
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
    previous = fs::current_path();
    // The store's folders are relative paths such as "./data/certs/in", so the current folder
    // decides which certificates a CSecure sees.
    fs::current_path(root.Path());
    for (const char* folder : {"data/certs/in", "data/certs/trusted", "temp"}) fs::create_directories(folder);
    fs::permissions("temp", fs::perms::owner_all, fs::perm_options::replace);
    WriteTestFile("data/certs/trusted/ca.pem", ReadTestFile(GetTestPki().caCertificate));
    alice = Issue("alice", "alice@example.org");
    WriteTestFile("data/certs/in/priv_alice@example.org.pem", ReadTestFile(alice + ".key") + ReadTestFile(alice + ".crt"));
  }
  // Goes back before the fixture's members are destroyed, so that root is no longer the current
  // folder when its turn comes.
  void TearDown() override { fs::current_path(previous); }

  // Returns the path without an ending; callers add ".key" or ".crt". The files land in work, so
  // the store does not know the certificate until a test copies it into data/certs/in.
  std::string Issue(const std::string& stem, const std::string& address) {
    return IssueSmimeCertificate(work, stem, address);
  }

  // The settings are lines for the [Secure] section. Write certificates a test needs before
  // calling this, since the store is loaded during Configure.
  std::unique_ptr<CSecure> Configured(const std::string& settings) {
    auto secure = std::make_unique<CSecure>();
    CConfig config;
    config.SetText(("[Secure]\n" + settings).c_str());
    EXPECT_EQ(secure->Configure(config, schema.root.get(), nullptr), 1);
    return secure;
  }

  std::unique_ptr<CEmail> Email(const std::string& text, int32_t direction, std::initializer_list<const char*> to) {
    auto email = std::make_unique<CEmail>();
    email->AttachMessage(MemoryOf(text));
    email->SetSender("alice@example.org");
    for (const char* recipient : to) email->AddRecipient(recipient);
    email->SetDirection(direction);
    return email;
  }

  CXMLDocument schema;
  ScopedTestFolder root;
  ScopedTestFolder work;
  fs::path previous;
  std::string alice;
};

// Each row runs a fresh component over one e-mail and expects one log line and at most one counter
// besides EmailSecureProcessed. The row "already signed" moves neither the signing counter nor its
// failure counter. The encrypted e-mail for two recipients has no signature that could be checked,
// so verification counts a failure while decryption is skipped.
TEST_F(SecureProcessTest, EdgeCasesAreLoggedAndCounted) {
  const std::string bob = Issue("bob", "bob@example.org");
  WriteTestFile("data/certs/in/priv_bob@example.org.pem", ReadTestFile(bob + ".key") + ReadTestFile(bob + ".crt"));
  const std::string headers = "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: Quarter\r\n";
  const std::string entity = "Content-Type: text/plain\r\n\r\nFigures for the quarter.\r\n";
  // Only the entity goes through openssl. Its output starts with MIME headers of its own, so the
  // mail headers can simply be put in front of it afterwards.
  WriteTestFile(work.Join("entity"), entity);
  ASSERT_TRUE(RunOpensslCommand("cms -sign -crlfeol -in '" + work.Join("entity") + "' -signer '" + alice +
                                ".crt' -inkey '" + alice + ".key' -out '" + work.Join("signed") + "'"));
  ASSERT_TRUE(RunOpensslCommand("cms -encrypt -des3 -crlfeol -in '" + work.Join("entity") + "' -out '" +
                                work.Join("encrypted") + "' '" + bob + ".crt'"));
  const std::string signedMail = headers + ReadTestFile(work.Join("signed"));
  std::string tampered = signedMail;
  // The search is case-sensitive: it passes over "Quarter" in the subject and finds "quarter" in
  // the signed text. Changing that one letter breaks the digest but leaves the structure whole.
  tampered.replace(tampered.find("quarter"), 7, "Quarter");
  const std::string encrypted = headers + ReadTestFile(work.Join("encrypted"));
  const struct {
    const char* name;
    const char* settings;
    std::string message;
    int32_t direction;
    std::initializer_list<const char*> recipients;
    const char* line;     // a line of the log (its description left out where it has one)
    const char* counted;  // the one counter besides EmailSecureProcessed that moves, or ""
  } cases[] = {
      {"already signed", "sign=yes\nloglevel=Debug\n", signedMail, kEmailOutbound, {"bob@example.org"},
       ", Already signed", ""},
      // Below the debug level the description is not built: every line shows it empty.
      {"log level below debug", "sign=yes\nloglevel=Verbose\n", kPlainMail, kEmailOutbound, {"bob@example.org"},
       "Signing  SUCCESS", "EmailSecureSign"},
      {"signature verifies", "verify=yes\nloglevel=Verbose\n", signedMail, kEmailInbound, {"bob@example.org"},
       "Signature validation SUCCESS for ", "EmailSecureVerify"},
      {"signature broken", "verify=yes\nloglevel=Verbose\n", tampered, kEmailInbound, {"bob@example.org"},
       "Signature validation INVALID for  (", "EmailSecureVerifyFail"},
      {"two recipients are verified, not decrypted", "verify=yes\ndecrypt=yes\nloglevel=Debug\n", encrypted,
       kEmailInbound, {"bob@example.org", "carol@example.org"}, " Skipping (multiple recipients)",
       "EmailSecureVerifyFail"},
      {"decrypted for its recipient", "decrypt=yes\nloglevel=Verbose\n", encrypted, kEmailInbound,
       {"bob@example.org"}, "Decryption SUCCESS for ", "EmailSecureDecrypt"},
  };
  const char* const counters[] = {"EmailSecureDKIM",       "EmailSecureSign",    "EmailSecureSignFail",
                                  "EmailSecureVerify",     "EmailSecureVerifyFail", "EmailSecureEncrypt",
                                  "EmailSecureEncryptFail", "EmailSecureDecrypt", "EmailSecureDecryptFail"};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // A new folder for each row makes the counters start from 0, so the exact values checked below
    // hold.
    ScopedTestFolder statsFolder;
    CStatisticsSet stats;
    ASSERT_EQ(stats.Open(statsFolder.Path().c_str(), "email"), 0);
    LoggedSecure secure;
    // captured is set only when CreateLog runs, and a base constructor cannot reach this override;
    // the log is therefore renewed once the object is complete.
    secure.ResetLog();
    // The set has to be known before the counters are registered, as they are looked up in it by
    // name below.
    secure.SetStatisticsSet(&stats);
    secure.RegisterStatistics();
    CConfig config;
    config.SetText(("[Secure]\n" + std::string(entry.settings)).c_str());
    ASSERT_EQ(secure.Configure(config, schema.root.get(), nullptr), 1);
    auto email = Email(entry.message, entry.direction, entry.recipients);
    // The same pointer coming back means the e-mail was not replaced by copies, so the unique_ptr
    // still owns it. No row puts a copy into the queue, which is why a null store will do.
    ASSERT_EQ(secure.Process(nullptr, email.get()), email.get());
    const std::string log = secure.captured->Joined();
    EXPECT_NE(log.find(entry.line), std::string::npos) << log;
    EXPECT_EQ(stats.FindCounter("EmailSecureProcessed")->Get(), 1);
    for (const char* counter : counters) {
      // With an empty name in the row no counter matches, so all nine must still be 0.
      EXPECT_EQ(stats.FindCounter(counter)->Get(), strcmp(counter, entry.counted) == 0 ? 1 : 0) << counter;
    }
  }
}

// Reads a list with a gap in its numbers: rules 0 and 1 are taken, the missing 2 ends the reading,
// and 3 is never reached.
TEST_F(SecureProcessTest, RuleListsReadTheirRulesAndFailureActions) {
  CConfig config;
  config.SetText(
      "[Secure]\nencryptactionfail=3\n"
      "encryptrule0name=partners\nencryptrule0recipientmatches=*@partner.test\nencryptrule0actionfail=1\n"
      "encryptrule1name=board\nencryptrule1subjectmatches=board\n"
      "encryptrule3name=unread\n");
  CSecureRuleList list;
  ASSERT_EQ(list.Configure(config, schema.root.get(), "secure:encrypt:", nullptr), 1);
  ASSERT_EQ(list.GetCount(), 2);  // read up to the first number without a name
  EXPECT_STREQ(list.GetAt(0)->GetName(), "partners");
  EXPECT_EQ(list.GetAt(0)->actionFail, 1);
  // A rule without its own setting gets 0; it does not inherit the list's 3.
  EXPECT_EQ(list.GetAt(1)->actionFail, 0);
  EXPECT_EQ(list.actionFail, 3);
  const struct {
    const char* subject;
    int32_t rule;
    int32_t action;
  } cases[] = {{"Quarter", 0, 1}, {"board minutes", 1, 0}};
  // The recipient meets rule 0 in both rows. "board minutes" meets rule 1 too, and the later match
  // wins, so the action changes from 1 to 0.
  for (const auto& entry : cases) {
    auto email = Email("From: alice@example.org\r\nSubject: " + std::string(entry.subject) + "\r\n\r\nText.\r\n",
                       kEmailOutbound, {"carol@partner.test"});
    // Has to be preset: the search writes the index only on a match and answers 1 either way.
    int32_t index = -1;
    EXPECT_EQ(list.FindMatchingRule(email.get(), index), 1);
    EXPECT_EQ(index, entry.rule) << entry.subject;  // the last rule that matches
    EXPECT_EQ(list.FailureAction(index), entry.action) << entry.subject;
  }
  EXPECT_EQ(list.FailureAction(-1), 3);
  CConfig empty;
  // Configuring the same list again drops the rules read before, so the count falls from 2 to 0.
  EXPECT_EQ(list.Configure(empty, schema.root.get(), "secure:encrypt:", nullptr), 0);
  EXPECT_EQ(list.GetCount(), 0);
}

// Signing needs both the setting and the outbound direction. A signed result is also handed to
// openssl with the test authority's certificate, so the check does not rest on the component's own
// verification.
TEST_F(SecureProcessTest, OutboundMailIsSignedOnlyWhenSigningIsOn) {
  const struct {
    const char* settings;
    int32_t direction;
    bool signedExpected;
  } cases[] = {{"sign=yes\nsignrule0name=all\n", kEmailOutbound, true},
               {"sign=yes\n", kEmailOutbound, true},  // no rule matched: the list's failure action
               {"sign=yes\n", kEmailInbound, false},
               {"sign=no\n", kEmailOutbound, false}};
  for (const auto& entry : cases) {
    std::unique_ptr<CSecure> secure = Configured(entry.settings);
    auto email = Email(kPlainMail, entry.direction, {"bob@example.org"});
    ASSERT_EQ(secure->Process(nullptr, email.get()), email.get());
    const std::string output = OutputOf(*email);
    EXPECT_EQ(output.find("multipart/signed") != std::string::npos, entry.signedExpected) << entry.settings;
    if (!entry.signedExpected) continue;
    WriteTestFile(work.Join("signed.eml"), output);
    EXPECT_TRUE(RunOpensslCommand("cms -verify -in '" + work.Join("signed.eml") + "' -CAfile '" +
                                  GetTestPki().caCertificate + "' -out /dev/null"))
        << output;
  }
  // A sender without a certificate: the e-mail goes on unsigned.
  std::unique_ptr<CSecure> secure = Configured("sign=yes\nsignactionfail=1\n");
  std::string carolMail(kPlainMail);
  // Only the From address changes; the envelope sender stays alice, who has a certificate. An
  // unsigned result therefore shows that the From address picks the signer.
  carolMail.replace(carolMail.find("alice@"), 6, "carol@");
  auto email = Email(carolMail, kEmailOutbound, {"bob@example.org"});
  ASSERT_EQ(secure->Process(nullptr, email.get()), email.get());
  // The text must be unchanged to the byte: a failure action of 1 neither holds the e-mail back
  // nor leaves a half-made signature in it.
  EXPECT_EQ(OutputOf(*email), carolMail);
}

// In the first row rule 0 is the last match, through carol, and its action 0 overrides the list's
// 1. In the second row rule 1 has no patterns, matches as well and comes later, so its action 2
// applies to both recipients and nobody is left.
TEST_F(SecureProcessTest, RecipientsWithoutAnEncryptedCopyFollowTheFailureAction) {
  // No recipient here has a certificate: every copy fails.
  const std::string rules =
      "encrypt=yes\nencryptactionfail=1\n"
      "encryptrule0name=partners\nencryptrule0recipientmatches=*@partner.test\nencryptrule0actionfail=0\n";
  const struct {
    const char* extra;
    std::initializer_list<const char*> recipients;
    bool kept;
    const char* left;  // the recipients the e-mail keeps, in order
  } cases[] = {
      // The rule matches and allows failures: both keep the plain e-mail; the
      // recipient the rule's patterns leave out is not encrypted for at all.
      {"", {"carol@partner.test", "dave@other.test"}, true, "carol@partner.test,dave@other.test"},
      // A rule without recipient patterns that withholds on failure takes everyone out.
      {"encryptrule1name=all\nencryptrule1actionfail=2\n", {"carol@partner.test", "dave@other.test"}, false, ""},
  };
  for (const auto& entry : cases) {
    std::unique_ptr<CSecure> secure = Configured(rules + entry.extra);
    auto email = Email(kPlainMail, kEmailOutbound, entry.recipients);
    CEmail* result = secure->Process(nullptr, email.get());
    if (!entry.kept) {
      EXPECT_EQ(result, nullptr);
      (void)email.release();  // freed by Process
      continue;
    }
    ASSERT_EQ(result, email.get());
    std::string left;
    // Joined in order, so a lost, added or moved recipient shows up in the comparison.
    for (int32_t i = 0; i < email->GetRecipientCount(); i++) left += (i > 0 ? "," : "") + std::string(email->GetRecipient(i));
    EXPECT_EQ(left, entry.left) << entry.extra;
    EXPECT_EQ(OutputOf(*email), kPlainMail);
  }
}

// Verification is on as well, and the e-mail is not signed, so the first row also shows that a
// failed check does not stop decryption.
TEST_F(SecureProcessTest, InboundMailIsVerifiedAndOpenedForItsSingleRecipient) {
  const std::string bob = Issue("bob", "bob@example.org");
  WriteTestFile("data/certs/in/priv_bob@example.org.pem", ReadTestFile(bob + ".key") + ReadTestFile(bob + ".crt"));
  WriteTestFile(work.Join("plain.eml"), kPlainMail);
  // Here the whole e-mail is encrypted, its headers included, unlike the bare entity used in the
  // edge cases.
  ASSERT_TRUE(RunOpensslCommand("cms -encrypt -des3 -in '" + work.Join("plain.eml") + "' -out '" +
                                work.Join("encrypted.eml") + "' '" + bob + ".crt'"));
  const std::string encrypted = "From: alice@example.org\r\nTo: bob@example.org\r\n" +
                                ReadTestFile(work.Join("encrypted.eml"));
  std::unique_ptr<CSecure> secure = Configured("verify=yes\ndecrypt=yes\n");
  const struct {
    std::initializer_list<const char*> recipients;
    bool opened;
  } cases[] = {{{"bob@example.org"}, true}, {{"bob@example.org", "carol@example.org"}, false}};
  for (const auto& entry : cases) {
    auto email = Email(encrypted, kEmailInbound, entry.recipients);
    ASSERT_EQ(secure->Process(nullptr, email.get()), email.get());
    // The encrypted form cannot contain this sentence in the clear, so finding it means the e-mail
    // was opened.
    EXPECT_EQ(OutputOf(*email).find("Figures for the quarter.") != std::string::npos, entry.opened)
        << entry.recipients.size();
  }
}

}  // namespace
