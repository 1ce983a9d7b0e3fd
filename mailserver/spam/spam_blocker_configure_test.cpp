// Tests of the spam blocker's configuration: the threshold order, the mappings of the
// settings that are not stored as read, the named checks' older keys, a second run
// that keeps the agents, and the expression files kept current over verified HTTPS.
#include "mailserver/spam/spam_blocker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mailserver/spam/honeypot_hive.h"
#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_tests.h"
#include "mailserver/spam/spam_url_downloader.h"
#include "mailserver/spam/testing/logged_blocker.h"
#include "mailserver/spam/testing/update_files.h"
#include "shared/app/config/config.h"
#include "shared/base/checksum/crc.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/client/testing/nginx_server.h"
#include "shared/web/client/testing/web_client_fetch.h"

namespace {

// Builds one schema element as text, with uid doubling as the display name. The allowed part is
// left out when allowed is null, as for flags, numbers and lists; enum settings pass their choices
// separated by commas. Nothing is escaped, so the arguments must not hold characters that are
// special in XML.
std::string Parameter(const char* uid, const char* type, const char* value, const char* allowed = nullptr) {
  std::string text = std::string("<parameter uid=\"") + uid + "\" name=\"" + uid + "\"><type>" + type +
                     "</type><default>" + value + "</default>";
  if (allowed != nullptr) text += std::string("<allowed>") + allowed + "</allowed>";
  return text + "</parameter>";
}

// Shared by the url and subject phrase checks in Schema, which differ in their default: Off for
// the url check, Block for the subject check. NamedChecksFallBackToTheirOlderKeysOnly relies on
// that difference.
constexpr char kActions[] = "Off,Weight,Mark,Block,Delete";

// The settings these tests turn, with the shipped defaults.
std::string Schema() {
  // The defaults matter as much as the settings a test writes, because several tests leave keys
  // out and expect the value from here. Changing the 8 of spamurldownloadcache or the 7 of
  // spamurldownloadexpiry, for instance, breaks the byte and second counts in
  // SettingsStoredInTheirOwnUnits.
  return std::string("<?xml version=\"1.0\"?><configdescriptor><config><section uid=\"spamblocker\" name=\"SpamBlocker\">") +
         Parameter("updates", "flag", "yes") + Parameter("updatehost", "text", "") +
         Parameter("updateport", "number", "443") + Parameter("spammarkthreshold", "number", "75") +
         Parameter("patternmatchthreshold", "number", "80") + Parameter("spamdeletethreshold", "number", "95") +
         Parameter("patternmatchenable", "flag", "no") +
         Parameter("senderbayes", "enum", "Off", "Off,Level 1,Level 2,Level 3,Level 4") +
         Parameter("senderbayesthreshold", "number", "80") + Parameter("spamurldownload", "flag", "no") +
         Parameter("spamurldownloadcache", "number", "8") + Parameter("spamurldownloadexpiry", "number", "7") +
         Parameter("spamurldownloadallowed", "list", "") +
         Parameter("honeypot", "flag", "no") + Parameter("honeypotsbj", "enum", "Off", "Off,Mark,Block,Delete") +
         Parameter("honeypotexcludeips", "list", "") +
         Parameter("honeypotemail", "enum", "Block", "Block,Delete,Mark") +
         Parameter("urlexpallow", "list", "") + Parameter("urlexpblk", "list", "") +
         Parameter("disallowphrasesurlcheck", "enum", "Off", kActions) + Parameter("disallowphrasesurl", "list", "") +
         Parameter("disallowphrasessubjectcheck", "enum", "Block", kActions) +
         Parameter("disallowphrasessubject", "list", "") + Parameter("spamndrenable", "flag", "no") +
         Parameter("spamndraddresses", "list", "") + Parameter("spamndraction", "enum", "Block", "Block,Delete") +
         "</section></config></configdescriptor>";
}

// Each test gets its own folder, schema and blocker, so saved files and agents do not leak from
// one test into the next.
class SpamConfigureTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test configures the
  // blocker from a schema that did not parse.
  void SetUp() override {
    const std::string schemaText = Schema();
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(schemaText.size()), schemaText.c_str()), 0);
  }
  // The CConfig is new on each call, so keys given earlier do not carry over and an omitted key
  // takes its schema default. The blocker is the fixture's one object, so a second call within a
  // test acts as a reconfiguration of a running blocker.
  void Configure(const std::string& settings) {
    CConfig config;
    config.SetText(("[SpamBlocker]\n" + settings).c_str());
    blocker.Configure(config, schema.root.get(), nullptr);
  }

  // The order of these members matters. The folder must exist before current enters it, and
  // destruction runs in reverse, so the blocker goes first, while relative paths such as data/hive
  // still lead into the test folder.
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  CXMLDocument schema;
  CSpamBlocker blocker;
};

// The stored thresholds must satisfy mark <= pattern <= delete, reached by lowering the earlier
// ones and not by raising the later ones. With 90/80/95 just the mark threshold drops, to 80; with
// 50/40/30 both mark and pattern come down to 30.
TEST_F(SpamConfigureTest, ThresholdsAreKeptInOrder) {
  struct Row {
    // The values written to the configuration, in the order mark, pattern match, delete.
    int mark, pattern, remove;
    int expectedMark, expectedPattern, expectedDelete;
  };
  const Row rows[] = {
      {75, 80, 95, 75, 80, 95}, {90, 95, 80, 80, 80, 80},  // a low delete threshold pulls both down
      {90, 80, 95, 80, 80, 95}, {50, 40, 30, 30, 30, 30},
  };
  // One blocker takes the rows in turn, so lowered values must not stick: after the second row
  // leaves 80/80/80, the third has to bring the delete threshold back to 95.
  for (const Row& row : rows) {
    Configure("spammarkthreshold=" + std::to_string(row.mark) + "\npatternmatchthreshold=" +
              std::to_string(row.pattern) + "\nspamdeletethreshold=" + std::to_string(row.remove) + "\n");
    const CSpamSettings& settings = blocker.GetSettings();
    EXPECT_EQ(settings.spamMarkThreshold, row.expectedMark) << row.mark << "/" << row.pattern << "/" << row.remove;
    EXPECT_EQ(settings.patternMatchThreshold, row.expectedPattern);
    EXPECT_EQ(settings.spamDeleteThreshold, row.expectedDelete);
  }
}

// The cache size and expiry are not written here, so the test also covers conversion of schema
// defaults.
TEST_F(SpamConfigureTest, SettingsStoredInTheirOwnUnits) {
  Configure("senderbayes=Level 2\nsenderbayesthreshold=70\nspamurldownload=1\nhoneypot=1\n"
            "honeypotsbj=Block\nhoneypotemail=Mark\n");
  const CSpamSettings& settings = blocker.GetSettings();
  // The configured 70 is not stored as read: together with Level 2 it must come out as 55.
  EXPECT_EQ(settings.senderBayesThreshold, 55);
  // The default of 8 is taken as mebibytes: 8 * 1048576 = 8388608.
  EXPECT_EQ(settings.spamUrlDownloadCacheBytes, 8388608);
  // The default of 7 is taken as days: 7 * 86400 = 604800.
  EXPECT_EQ(settings.spamUrlDownloadExpirySeconds, 604800);
  // Enum settings arrive as words and are stored as action constants, so the word Block must
  // become kSpamActionBlock.
  EXPECT_EQ(settings.honeypotSubject, kSpamActionBlock);
  EXPECT_EQ(settings.honeypotEmail, kSpamActionMark);
  EXPECT_EQ(settings.updateHost.GetLength(), 0);  // no update host: nothing is fetched
  EXPECT_FALSE(blocker.GetExpressionFile(kSpamExpressionUrl)->HasSource());
}

TEST_F(SpamConfigureTest, NamedChecksFallBackToTheirOlderKeysOnly) {
  // The new keys win: the older list is not read.
  Configure("urlexpallow=good.example\ndisallowphrasesurlcheck=Block\ndisallowphrasesurl=bad.example\n"
            "disallowphrasessubject=viagra\n");
  // Matchers are fetched by number: in this test 5 is the url check and 4 the subject check.
  CSpamActionMatcher* url = blocker.GetMatcher(5);
  ASSERT_NE(url, nullptr);
  // The address comes from urlexpallow, one of the newer keys, and must give the allowed state.
  EXPECT_EQ(url->Match(CStr("http://good.example/"), nullptr, nullptr, nullptr), kSpamStateAllowed);
  // The older list names bad.example and its check is set to Block, yet the result is 0, because
  // urlexpallow alone is enough to keep the older url keys from being read.
  EXPECT_EQ(url->Match(CStr("http://bad.example/"), nullptr, nullptr, nullptr), 0);
  CSpamActionMatcher* subject = blocker.GetMatcher(4);
  ASSERT_NE(subject, nullptr);
  // No newer subject key is given, so the older phrase list applies. Its action is not written
  // either and comes from the schema default, Block.
  EXPECT_EQ(subject->Match(CStr("cheap viagra"), nullptr, nullptr, nullptr), kSpamStateBlocked);
  // Without any list a check does not exist; an option of Off leaves the older list unused.
  Configure("disallowphrasesurl=bad.example\n");
  // The older url list is present, but disallowphrasesurlcheck falls back to Off, so no matcher is
  // made and callers must expect null.
  EXPECT_EQ(blocker.GetMatcher(5), nullptr);
  EXPECT_EQ(blocker.GetMatcher(7), nullptr);
}

using spam_testing::LoggedBlocker;

// The spam store is opened on the configured folder: one that opens is not reported, one
// that cannot be made (below a plain file) is.
TEST(SpamStoreConfigureTest, OnlyAStoreThatFailsToOpenIsReported) {
  // The relative junk mail paths below resolve inside this folder, which is why it is entered
  // before the blocker is configured.
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  // A path that runs through a plain file cannot become a folder, so ./plain/junk/ fails whatever
  // rights the test runs with. Removing a permission instead would not stop a test run as root.
  ASSERT_TRUE(WriteTestFile(folder.Join("plain"), "not a folder"));
  // This test needs a second section, directories, which Schema does not have, so it builds its
  // own descriptor. Pattern matching and updates are off to keep the run to the store.
  const std::string schemaText =
      "<?xml version=\"1.0\"?><configdescriptor><config><section uid=\"spamblocker\" name=\"SpamBlocker\">" +
      Parameter("patternmatchenable", "flag", "no") + Parameter("updates", "flag", "no") +
      Parameter("spamaction", "flags", "Store,Mark,Block", "Log,Forward,Store,Mark,Block,Delete") +
      "</section><section uid=\"directories\" name=\"Directories\">" +
      Parameter("junkmail", "text", "./junk/") + "</section></config></configdescriptor>";
  CXMLDocument schema;
  ASSERT_EQ(schema.Parse(static_cast<int32_t>(schemaText.size()), schemaText.c_str()), 0);
  // The first round uses the schema default ./junk/, the second the path below the plain file. A
  // new blocker in each round keeps the log of one out of the other.
  for (const bool opens : {true, false}) {
    LoggedBlocker blocker;
    blocker.ResetLog();
    ASSERT_NE(blocker.captured, nullptr);
    CConfig config;
    config.SetText(opens ? "[SpamBlocker]\n" : "[Directories]\njunkmail=./plain/junk/\n");
    blocker.Configure(config, schema.root.get(), nullptr);
    // The store object must exist in both rounds; a failed opening shows in the log, not as a null
    // store.
    ASSERT_NE(blocker.GetSpamStore(), nullptr);
    // Compares two truth values, so it fails both when the message is missing and when it appears
    // although the store opened. The joined log is printed to show which.
    EXPECT_EQ(blocker.captured->Joined().find("The spam store could not be opened") != std::string::npos, !opens)
        << blocker.captured->Joined();
    if (opens) {
      EXPECT_TRUE(std::filesystem::is_directory(folder.Join("junk")));
    }
  }
}

// Makes a mail from raw message text plus envelope recipients. The recipients are separate from
// the headers, so a test can address a bounce to several people without a To line; an empty list
// adds none.
std::unique_ptr<CEmail> Mail(const std::string& message, std::initializer_list<const char*> recipients) {
  auto email = std::make_unique<CEmail>();
  email->AttachMessage(MemoryOf(message));
  for (const char* recipient : recipients) email->AddRecipient(recipient);
  return email;
}

// The rows cover the two ways a bounce is caught, by a listed address and by the number of
// recipients, and then the cases that must pass: too few recipients, the check switched off, and a
// listed address that gets an ordinary mail.
TEST_F(SpamConfigureTest, BackscatterReasonsAndAction) {
  const char* bounce = "Subject: Undeliverable: your mail\r\nFrom: MAILER-DAEMON@remote.example\r\n\r\nfailed\r\n";
  struct Row {
    // Passed to Configure for each row, so every row starts from the schema defaults and
    // spamndraction is Block unless the row sets it.
    const char* settings;
    const char* message;
    std::initializer_list<const char*> recipients;
    int32_t state;  // kSpamState... bit expected, 0 for none
    // Null where no hit is expected; the reason is then not compared.
    const char* reason;
  } rows[] = {
      {"spamndrenable=yes\nspamndraddresses=trap@site.example\n", bounce, {"trap@site.example"}, kSpamStateBlocked,
       "NDR sent to addresstrap@site.example"},
      {"spamndrenable=yes\nspamndraction=Delete\n", bounce,
       {"a@site.example", "b@site.example", "c@site.example", "d@site.example", "e@site.example"}, kSpamStateDeleted,
       "NDR returned to more than 3 recipients"},
      {"spamndrenable=yes\n", bounce, {"a@site.example", "b@site.example", "c@site.example"}, 0, nullptr},
      {"spamndrenable=no\nspamndraddresses=trap@site.example\n", bounce, {"trap@site.example"}, 0, nullptr},
      {"spamndrenable=yes\nspamndraddresses=trap@site.example\n", "Subject: hello\r\n\r\nx\r\n",
       {"trap@site.example"}, 0, nullptr},
  };
  // The limit lies between the second and third rows: five recipients exceed 3 and give the
  // reason, while exactly three do not.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings);
    Configure(row.settings);
    auto email = Mail(row.message, row.recipients);
    CSpamCheckResult result;
    blocker.CheckBackscatter(email.get(), &result);
    // Compares the whole state, so an additional state bit fails the test as well as a missing
    // one.
    EXPECT_EQ(result.GetState(), row.state);
    if (row.reason != nullptr) {
      EXPECT_STREQ(result.GetReason()->GetTextOrEmpty(), row.reason);
    }
  }
}

// The order of the two lookups is part of the test, since the second one changes the address
// stored in the mail.
TEST_F(SpamConfigureTest, ClientIpFromTheEnvelopeOrTheReceivedLines) {
  Configure("");
  const char* message = "Received: from relay.example (relay.example [198.51.100.9])\r\n\tby mx\r\nSubject: s\r\n\r\nx\r\n";
  auto smtp = Mail(message, {});
  smtp->SetClientIp("203.0.113.1");
  EXPECT_STREQ(blocker.GetClientIP(smtp.get(), false), "203.0.113.1");
  EXPECT_STREQ(blocker.GetClientIP(smtp.get(), true), "198.51.100.9");  // downloaded mail
  EXPECT_STREQ(smtp->GetClientIp(), "198.51.100.9");
}

// The hives are made once and kept across reconfigurations, which save the local one;
// switching the honeypot off saves and frees both.
TEST_F(SpamConfigureTest, LinkDownloaderLivesWhileDownloadsAreOn) {
  Configure("spamurldownload=yes\nspamurldownloadcache=2\nspamurldownloadallowed=127.0.0.1:8080\n");
  CSpamURLDownloader* downloader = blocker.GetUrlDownloader();
  ASSERT_NE(downloader, nullptr);
  // The downloader's own job queue must be limited to one retry, a value that is not among the
  // settings given here.
  EXPECT_EQ(downloader->jobs.maxRetries, 1);
  ASSERT_EQ(downloader->allowedEndpoints.GetCount(), 1);
  EXPECT_STREQ(downloader->allowedEndpoints.GetAt(0), "127.0.0.1:8080");
  CStr items;
  downloader->ReportMemory(items);
  // The memory report is used to see the cache limit: 2 mebibytes are 2 * 1048576 = 2097152 bytes.
  EXPECT_NE(std::string(items.GetTextOrEmpty()).find("cachmax=\"2097152\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(folder.Join("temp/urldownloads")));
  // A reconfiguration keeps the downloader and its cache; turning downloads off deletes it.
  Configure("spamurldownload=yes\n");
  // The same pointer shows that the object was kept and not rebuilt. The settings are still
  // applied to it: the allowed list is left out this time and must be empty afterwards.
  EXPECT_EQ(blocker.GetUrlDownloader(), downloader);
  EXPECT_EQ(downloader->allowedEndpoints.GetCount(), 0);
  Configure("spamurldownload=no\n");
  EXPECT_EQ(blocker.GetUrlDownloader(), nullptr);
}

TEST_F(SpamConfigureTest, HivesLiveWhileTheHoneypotIsOn) {
  Configure("honeypot=yes\n");
  CHoneypotHive* local = blocker.GetLocalHive();
  ASSERT_NE(local, nullptr);
  ASSERT_NE(blocker.GetGlobalHive(), nullptr);
  // Gives the local hive an entry before the second Configure, which is expected to write
  // beesip.dat.
  local->AddIp("198.51.100.7", true, 0);
  Configure("honeypot=yes\nhoneypotsbj=Block\n");
  // The pointer has to be compared while the honeypot is on; after the last Configure below, local
  // must not be used again.
  EXPECT_EQ(blocker.GetLocalHive(), local);
  EXPECT_TRUE(std::filesystem::exists(folder.Join("data/hive/beesip.dat")));
  // The entry goes in just before the switch-off, so the file checked at the end covers the saving
  // of the global hive, which has its own folder below data/hive.
  blocker.GetGlobalHive()->AddIp("198.51.100.8", true, 0);
  Configure("honeypot=no\n");
  EXPECT_EQ(blocker.GetLocalHive(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(folder.Join("data/hive/global/beesip.dat")));
}

TEST(SpamTestHitTokensTest, GroupTokensAndCounts) {
  // The braces set the entries to zero, so this is a mail without a hit in any test. It still gets
  // its tokens, four in number, of which three are checked by name.
  CTestHit none[kTestHitEntries] = {};
  CSpamCheckResult empty;
  AddTestHitTokens(none, &empty);
  CTokenTable* hits = empty.GetRuleHitList();
  EXPECT_EQ(hits->GetEntryCount(), 4);
  EXPECT_EQ(hits->GetCountOrMinus("~000000000000000A"), 1);
  EXPECT_EQ(hits->GetCountOrMinus("xqzvxmmtg0"), 1);
  EXPECT_EQ(hits->GetCountOrMinus("xqzvxmmtb0"), 1);

  CTestHit some[kTestHitEntries] = {};
  some[0].hits = 1;   // first digit: bit 0
  // Index 57 is the case at the edge of the first token: its count of 2 shows up partly there, in
  // the final C, and partly in the second token, as the leading 2 of +200000C.
  some[57].hits = 2;  // carried into the second token: bit 1 of its first digit
  some[81].hits = 1;
  CSpamCheckResult result;
  AddTestHitTokens(some, &result);
  hits = result.GetRuleHitList();
  EXPECT_EQ(hits->GetCountOrMinus("~100000000000000C"), 1);  // test 57 leaves bit 1 over
  EXPECT_EQ(hits->GetCountOrMinus("+200000C"), 1);
  EXPECT_EQ(hits->GetCountOrMinus("xqzvxmmtg1"), 1);
  EXPECT_EQ(hits->GetCountOrMinus("xqzvxmmtb2"), 1);
}

TEST(SpamExpressionText, DecodesAndBuildsOnlyUsableLists) {
  // The text has a quoted term with an escape, a line break and a comma, so it also tests both
  // separators: the three terms are the phrase with a tab, lottery and winner.
  CStr text(Enciphered("\"free\\tmoney\"\r\nlottery,winner").c_str());
  ASSERT_EQ(DecodeSpamExpressionText(text), 0);
  std::unique_ptr<CMatchExpr> list = BuildSpamExpressionList(kSpamExpressionContent, text);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetTermCount(), 3);
  int32_t index = -1;
  // Matches because the backslash and t of the list became a real tab and the quotes were dropped;
  // the searched text holds a tab at that place.
  EXPECT_EQ(list->Match("get free\tmoney now", &index, nullptr), 0);  // unquoted, escapes resolved
  CStr damaged("ENCRYPTED.V001.02xx");
  // Text that cannot be decoded is reported with -1, where the good text above gave 0.
  EXPECT_EQ(DecodeSpamExpressionText(damaged), -1);
  EXPECT_EQ(BuildSpamExpressionList(kSpamExpressionSubject, CStr("")), nullptr);
  // Line breaks and a comma alone hold no term, so the result is null, as for empty text, and not
  // a list with nothing in it.
  EXPECT_EQ(BuildSpamExpressionList(kSpamExpressionSubject, CStr("\r\n,\r\n")), nullptr);
}

// Adds a folder of its own to the web client's TLS fixture, because the expression files are read
// and written below data in the current folder.
class SpamExpressionDownloadTest : public WebClientTLSFixture {
 protected:
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
};

// Three updates run against one server: a good list that must be installed, one whose trailer does
// not fit its text, and one requested under another host address. In the last two the file already
// on disk must stay as it was.
TEST_F(SpamExpressionDownloadTest, OnlyVerifiedCheckedListsReplaceTheOldOne) {
  NginxServer nginx;
  std::filesystem::create_directories(folder.Join("data"));
  ASSERT_TRUE(nginx.WriteFile("antispamupdates/sbsexp.dat", WithTrailer(Enciphered("lottery\r\nwinner\r\n"))));
  // The trailer is written by hand and does not come from WithTrailer, so it does not belong to
  // the text before it.
  ASSERT_TRUE(nginx.WriteFile("antispamupdates/sbcexp.dat", "lottery\r\nCRC1x00000000"));
  ASSERT_TRUE(nginx.Start()) << nginx.Failure();
  // Cuts the fixed start off the server's address and lets stoi read the port, which stops at the
  // first character that is not a digit.
  const int port = std::stoi(nginx.TlsUrl("").substr(std::strlen("https://127.0.0.1:")));
  // The list already installed for the content check; the rejected download must leave it byte for
  // byte the same.
  ASSERT_TRUE(WriteTestFile(folder.Join("data/sbcexp.dat"), "oldphrase\r\n"));

  CSpamExpressionFile subject(kSpamExpressionSubject);
  ASSERT_EQ(subject.SetUpdateSource("127.0.0.1", port), 0);
  EXPECT_EQ(subject.Update(), 0);
  // What lands on disk is the readable list: the encipherment and the trailer of the served file
  // are both gone.
  EXPECT_EQ(ReadTestFile(folder.Join("data/sbsexp.dat")), "lottery\r\nwinner\r\n");

  CSpamExpressionFile content(kSpamExpressionContent);  // wrong trailer
  ASSERT_EQ(content.SetUpdateSource("127.0.0.1", port), 0);
  content.Update();
  EXPECT_EQ(ReadTestFile(folder.Join("data/sbcexp.dat")), "oldphrase\r\n");

  CSpamExpressionFile misnamed(kSpamExpressionSubject);  // a name the certificate does not carry
  // Both subject objects use data/sbsexp.dat, so this must come after the first update has been
  // checked. The new text differs from the served list, which makes an unwanted replacement
  // visible.
  ASSERT_TRUE(WriteTestFile(folder.Join("data/sbsexp.dat"), "kept\r\n"));
  ASSERT_EQ(misnamed.SetUpdateSource("127.0.0.2", port), 0);
  EXPECT_NE(misnamed.Update(), 0);
  EXPECT_EQ(ReadTestFile(folder.Join("data/sbsexp.dat")), "kept\r\n");
}

// Runs one list against texts with and without a listed phrase, and once with no action set, where
// even a matching text must not block.
TEST(SpamTestDisallowedPhraseTest, ReportsTheMatchedTermUnderItsRule) {
  CMatchExpr list;
  CSZList lines;
  lines.Add("lottery");
  lines.Add("free money");
  CStr errors;
  ASSERT_EQ(list.Build('_', &lines, errors), 0);
  struct Row {
    int32_t action;
    const char* text;
    bool blocked;
  };
  const Row rows[] = {{kSpamActionBlock, "You won the LOTTERY today", true},
                      {kSpamActionBlock, "nothing to see", false},
                      {kSpamActionBlock, "", false},
                      {kSpamActionNone, "lottery", false}};
  for (const Row& row : rows) {
    // Result and slot are new for each row, so a block from the first row cannot show up in the
    // later ones.
    CSpamCheckResult result;
    CSpamTestSlot slot;
    SpamTestDisallowedPhrase(&slot, row.action, kRuleSubjectBadPhrase, kSourceUpdatedPhrases, "subject", &list,
                             row.text, &result);
    EXPECT_EQ(result.IsBlocked(), row.blocked) << row.text;
    if (row.blocked) {
      // The sentence is put together from the arguments: the source gives the part in brackets and
      // the string subject gives the place.
      EXPECT_STREQ(result.GetReason()->GetTextOrEmpty(), "disallowed phrase (from Internet updated phrases) was found in the subject");
      // The detail is the term as it stands in the list, lottery, and not the text it matched,
      // LOTTERY.
      EXPECT_STREQ(result.GetDetail()->GetTextOrEmpty(), "lottery");
    }
  }
  EXPECT_TRUE(IsSpamRuleIdentifier(kRuleUrlBadPhrase));
  // The bare word is refused, so a phrase that happens to look like a rule name is not taken for a
  // rule identifier.
  EXPECT_FALSE(IsSpamRuleIdentifier("subjbadphrase"));
}

// With plain phrases the downloaded-phrase test finds the same mails as grep -F -i -f.
TEST(SpamTestDisallowedPhraseTest, FindsTheMailsGrepFinds) {
  ScopedTestFolder folder;
  // Mixed case on both sides, such as ACT NOW here and act now in a mail, makes the comparison
  // depend on both searches ignoring case.
  const char* phrases[] = {"free money", "lottery", "ACT NOW", "click here to unsubscribe", "wire transfer"};
  const char* bodies[] = {
      "You have won the Lottery!\r\nClaim today.",
      "Meeting at ten, agenda attached.",
      "Get FREE   money fast",  // blanks differ: no match for either
      "get free money fast",
      "Please act now before the offer ends",
      "To stop these mails click here to unsubscribe.",
      "lotteryticket numbers inside",
      "Your wire\r\ntransfer was received",
      "the transfer by wire arrived",
      "",
  };
  // The same phrases with different line ends: grep would treat a carriage return as part of the
  // pattern and then find nothing in these mails.
  std::string list, grepList;
  for (const char* phrase : phrases) {
    list += std::string(phrase) + "\r\n";
    grepList += std::string(phrase) + "\n";
  }
  ASSERT_TRUE(WriteTestFile(folder.Join("phrases.txt"), grepList));
  std::unique_ptr<CMatchExpr> expression = BuildSpamExpressionList(kSpamExpressionContent, CStr(list.c_str()));
  ASSERT_NE(expression, nullptr);
  // The options are fixed strings, ignore case, print names of matching files, and read the
  // patterns from a file. The mail files are added in the loop.
  std::vector<std::string> grepArguments = {"grep", "-F", "-i", "-l", "-f", folder.Join("phrases.txt")};
  std::string ours;
  for (size_t i = 0; i < std::size(bodies); i++) {
    const std::string file = folder.Join("mail" + std::to_string(i) + ".txt");
    ASSERT_TRUE(WriteTestFile(file, bodies[i]));
    grepArguments.push_back(file);
    CSpamCheckResult result;
    CSpamTestSlot slot;
    SpamTestDisallowedPhrase(&slot, kSpamActionBlock, kRuleContentBadPhrase, kSourceUpdatedPhrases, "content",
                             expression.get(), bodies[i], &result);
    // Collects names in the form grep prints them, one per line. Both sides go through the mails
    // in the same order, so the two texts can be compared directly; mails 0, 3, 4, 5 and 6 contain
    // a phrase.
    if (result.IsBlocked()) ours += file + "\n";
  }
  // The C locale makes grep compare bytes, so the result does not depend on the language settings
  // of the machine.
  const char* environment[] = {"LC_ALL=C", "PATH=/usr/bin:/bin", nullptr};
  const ProgramRun grep = RunProgram(grepArguments, 30000, environment);
  // grep exits with 0 for a match, 1 for none and 2 for an error, so only 2 means the comparison
  // has no basis.
  ASSERT_NE(grep.exitCode, 2) << grep.errors;
  EXPECT_EQ(ours, grep.output);
}

}  // namespace
