// Challenges and user alerts of the spam blocker over real stores, a real user database
// and the "vrfy" page on a web interface in process: who is challenged (only senders
// that SPF or an aligned DKIM signature vouches for, never local ones), the challenge
// e-mail and its link, the page that shows the challenged e-mail escaped and releases it
// once for the right image code in a POST of its session, the alerts that tell a user of
// the spam waiting for review, and the 7-bit headers of both e-mails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/app/processes/testing/process_fixture.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_notice_mail.h"
#include "mailserver/spam/web/spam_challenge_area.h"
#include "mailserver/spam/web/user_spam_area.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/email/headers/encoded_words.h"
#include "shared/email/headers/header_words.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/testing/form_request.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/interface/testing/test_web_interface.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUrl[] = "https://mail.site.example/";

std::string SourceRoot() {
  std::string schema = QZV_BRINDLOWTARLEN_SCHEMA;
  return schema.substr(0, schema.rfind("mailserver/"));
}

constexpr char kLunch[] = "Lunch <script>alert(1)</script>";

std::string Message(const std::string& extraHeaders, const std::string& subject = kLunch) {
  return "From: Eve <eve@outside.example>\r\nTo: bob@site.example\r\nSubject: " + subject + "\r\n" + extraHeaders +
         "Message-ID: <1@outside.example>\r\nDate: Thu, 01 Jan 2026 10:00:00 +0000\r\n\r\nSee you.\r\n";
}

// The value of a header as the e-mail carries it, its folds kept; "" when it has none.
std::string HeaderOf(CEmail& email, const char* name) {
  const char* value = email.FindHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
  std::string text = value != nullptr ? value : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

// Whether a header ("name value") is fit for the wire: 7-bit, its lines within 78
// characters.
::testing::AssertionResult SevenBitLines(const std::string& name, const std::string& value) {
  const std::string header = name + " " + value + "\r\n";
  for (size_t start = 0, end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = header.substr(start, end - start);
    if (line.size() > 78) return ::testing::AssertionFailure() << "a long line: " << line;
    for (char c : line) {
      if (static_cast<unsigned char>(c) >= 0x80) return ::testing::AssertionFailure() << "an 8-bit line: " << line;
    }
  }
  return ::testing::AssertionSuccess();
}

class SpamChallengeTest : public ProcessTestBase {
 protected:
  static void SetUpTestSuite() { keys = new ScopedCipherDataFolder(); }
  static void TearDownTestSuite() {
    delete keys;
    keys = nullptr;
  }

  void SetUp() override {
    ProcessTestBase::SetUp();
    fs::create_directories("webui");
    for (const char* name : {"userspamchallenge.tmpl", "userspamchallengeemail.tmpl"}) {
      fs::copy_file(SourceRoot() + "webui/" + name, fs::path("webui") / name);
    }
    users = std::make_unique<CUserDatabase>();
    ASSERT_EQ(users->Open(root.Path().c_str(), "email"), 0);
    for (const char* name : {"bob", "carol"}) {
      CUser user(users.get());
      user.SetName(name);
      user.SetEmail((std::string(name) + "@site.example").c_str());
      user.SetPassword("secret");
      ASSERT_TRUE(user.AddAlias((std::string(name) + ".alias@site.example").c_str(), false));
      ASSERT_TRUE(users->AddUser(user, true));
    }
    server.webUIURL.AssignCString(kUrl);
  }
  void TearDown() override {
    blocker.reset();
    users.reset();
    ProcessTestBase::TearDown();
  }

  void Configure(const std::string& settings) {
    blocker = std::make_unique<CSpamBlocker>();
    blocker->SetUserDatabase(users.get());
    ProcessTestBase::Configure(*blocker, "[Directories]\njunkmail=\n[SpamBlocker]\npatternmatchenable=no\n"
                                         "webuienable=yes\n" + settings + "\n");
    blocker->SetSpamStore(OpenStore("spam", ("Spam" + std::to_string(++stores)).c_str(), 1));
    auto made = std::make_unique<CUserSpamChallengeArea>(&server, blocker.get(), nullptr);
    blocker->SetChallengeArea(made.get());
    server.SetRootArea(std::move(made));
  }

  // A blocked e-mail (the DNS list says so) with the SMTP server's findings.
  void Block(const std::string& id, const char* sender, const std::string& headers,
             const std::vector<std::pair<const char*, const char*>>& findings,
             const std::vector<const char*>& recipients = {"bob@site.example"}, const std::string& subject = kLunch) {
    auto email = std::make_unique<CEmail>();
    email->SetId(id.c_str());
    email->SetSender(sender);
    for (const char* recipient : recipients) email->AddRecipient(recipient);
    AttachTestMessage(*email, Message(headers, subject));
    email->SetProperty("DNSLaction", "block");
    email->SetProperty("DNSL", "127.0.0.2");
    for (const auto& [name, value] : findings) email->SetProperty(name, value);
    ASSERT_EQ(process->AddEmail(email.get()), 0);
    EXPECT_EQ(blocker->Process(process.get(), email.release()), nullptr);
  }

  // The queued e-mails of a kind ("challenge", "junkalert" or "" for released mail).
  std::vector<std::unique_ptr<CEmail>> Queued(const char* systemType) {
    std::vector<std::unique_ptr<CEmail>> out;
    for (auto& email : Emails(*queue)) {
      const char* type = email->GetProperty("systype");
      if (std::string(type != nullptr ? type : "") == systemType) out.push_back(std::move(email));
    }
    return out;
  }

  std::string Text(CEmail& email) {
    CStr text;
    EXPECT_EQ(queue->ReadEmailText(email.GetId(), text, 1 << 20), 0);
    return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  }

  // The token of the challenge's link (quoted-printable soft breaks and "=3D" undone).
  std::string TokenOf(CEmail& challenge) {
    std::smatch found;
    std::string text = std::regex_replace(Text(challenge), std::regex("=\r\n"), "");
    text = std::regex_replace(text, std::regex("=3D"), "=");
    if (!std::regex_search(text, found, std::regex("vrfy\\?uid=([0-9a-f]{32})"))) return "";
    return found[1];
  }

  std::string Request(const std::string& methodAndTarget, const std::string& body = "") {
    CStr text;
    CHTTPRequest request;
    LoadFormRequest(request, text, methodAndTarget, body,
                    session != nullptr ? "secureid=" + std::string(session->GetIdText().GetTextOrEmpty()) : "");
    CSendBuffer response(0);
    server.DispatchRequest(request, response);
    while (response.Fill() != 0) {
    }
    return std::string(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
  }

  // Posts the answer with the code; the session's own code is "k7qmzp".
  std::string Answer(const std::string& token, const char* code, bool withSecureId = true) {
    session->SetVar("vrfycode", "k7qmzp");
    std::string body = "uid=" + token + "&vrfycode=" + code + "&submitparam=Confirm";
    if (withSecureId) body = "secureid=" + UrlEncoded(session->GetIdText().GetTextOrEmpty()) + "&" + body;
    return Request("POST /vrfy", body);
  }

  static inline ScopedCipherDataFolder* keys = nullptr;
  ScopedCurrentFolder current{root.Path()};
  std::unique_ptr<CUserDatabase> users;
  CTestWebInterface server;
  CWebSession* session = nullptr;
  std::unique_ptr<CSpamBlocker> blocker;
  int stores = 0;
};

TEST_F(SpamChallengeTest, OnlyVouchedOutsideSendersAreChallenged) {
  struct Row {
    const char* why;
    const char* sender;
    std::string headers;
    std::vector<std::pair<const char*, const char*>> findings;
    const char* challenged;  // "" for none
  };
  const std::vector<Row> rows = {
      {"no SPF or DKIM finding", "eve@outside.example", "", {}, ""},
      {"SPF pass for the envelope sender", "eve@outside.example", "", {{"spf", "Pass"}, {"spfsender", "eve@outside.example"}},
       "eve@outside.example"},
      {"SPF failed", "eve@outside.example", "", {{"spf", "Failed, ignored"}, {"spfsender", "eve@outside.example"}}, ""},
      {"SPF pass for another domain than the reply address", "eve@outside.example", "Reply-To: victim@else.example\r\n",
       {{"spf", "Pass"}, {"spfsender", "eve@outside.example"}}, ""},
      {"DKIM of the reply address's parent domain", "eve@outside.example", "Reply-To: ann@mail.partner.example\r\n",
       {{"dk", "verified"}, {"dkdomain", "partner.example"}}, "ann@mail.partner.example"},
      {"DKIM of a domain that only ends alike", "eve@outside.example", "",
       {{"dk", "verified"}, {"dkdomain", "side.example"}}, ""},
      {"DKIM signature that failed", "eve@outside.example", "", {{"dk", "failed"}, {"dkdomain", "outside.example"}}, ""},
      {"local sender", "dave@site.example", "", {{"spf", "Pass"}, {"spfsender", "dave@site.example"}}, ""},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Configure("challengeenable=yes");
    for (auto& old : Emails(*queue)) queue->Delete(old.get());
    Block("c" + std::to_string(++number), row.sender, row.headers, row.findings);
    std::vector<std::unique_ptr<CEmail>> challenges = Queued("challenge");
    ASSERT_EQ(challenges.size(), *row.challenged != 0 ? 1u : 0u);
    if (challenges.empty()) continue;
    EXPECT_EQ(Recipients(*challenges[0]), row.challenged);
    EXPECT_STREQ(challenges[0]->GetSenderAddress(), "admin@site.example");
    EXPECT_EQ(TokenOf(*challenges[0]).size(), 32u);
  }

  // Off by default; and a vouched sender is challenged at most a few times a day.
  Configure("");
  for (auto& old : Emails(*queue)) queue->Delete(old.get());
  Block("off", "eve@outside.example", "", {{"spf", "Pass"}, {"spfsender", "eve@outside.example"}});
  EXPECT_TRUE(Queued("challenge").empty());
  Configure("challengeenable=yes\nchallengesender=verify@site.example\nchallengesubject=Confirm '<subject>' to <to>");
  for (int i = 0; i < kChallengeRateMax + 2; i++) {
    Block("r" + std::to_string(i), "eve@outside.example", "", {{"spf", "Pass"}, {"spfsender", "eve@outside.example"}});
  }
  std::vector<std::unique_ptr<CEmail>> challenges = Queued("challenge");
  ASSERT_EQ(challenges.size(), static_cast<size_t>(kChallengeRateMax));
  EXPECT_STREQ(challenges[0]->GetSenderAddress(), "verify@site.example");
  EXPECT_EQ(std::string(challenges[0]->GetSubject()), "Confirm 'Lunch <script>alert(1)</script>' to bob@site.example");
  // The spam's text is shown escaped in the challenge's HTML part.
  const std::string text = Text(*challenges[0]);
  const std::string html = text.substr(text.find("Content-Type: text/html"));
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos) << html;
}

// A challenge's headers are 7-bit whatever the held mail's subject and the challenge
// sender's name: what is beyond ASCII goes as encoded words on folded lines, which read
// back as written; ASCII stays as it is; the server's own From has its name first.
TEST_F(SpamChallengeTest, TheChallengesHeadersAreSevenBitAndReadBackAsWritten) {
  std::string meeting;  // "Совещание в пятницу в 10:00 — 中文会议" three times: words on several lines
  for (int n = 0; n < 3; n++) {
    meeting += "\xD0\xA1\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x89\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5 \xD0\xB2 "
               "\xD0\xBF\xD1\x8F\xD1\x82\xD0\xBD\xD0\xB8\xD1\x86\xD1\x83 \xD0\xB2 10:00 \xE2\x80\x94 "
               "\xE4\xB8\xAD\xE6\x96\x87\xE4\xBC\x9A\xE8\xAE\xAE ";
  }
  meeting.pop_back();
  const std::string named = "Pr\xC3\xBC" "fstelle <verify@site.example>";
  const struct {
    const char* why;
    std::string subject;  // as the held mail has it
    std::string text;     // as it reads
    std::string sender;   // the challenge sender
    std::string from;     // as it reads
  } rows[] = {
      {"encoded words", "=?UTF-8?Q?lunch_on_fr=C3=AEday_=E2=86=92_5?=", "lunch on fr\xC3\xAE" "day \xE2\x86\x92 5", named,
       named},
      {"ISO-2022-JP", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", named, named},
      {"raw UTF-8, long", meeting, meeting, named, named},
      {"ASCII", "Lunch at noon", "Lunch at noon", "Verify <verify@site.example>", "\"Verify\" <verify@site.example>"},
      // Without a challenge sender the server's name comes first, as readers expect it.
      {"the server's own", "Lunch at noon", "Lunch at noon", "", "\"" + std::string(kSpamBlockerDisplayName) + "\" <admin@site.example>"},
  };
  int number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Configure("challengeenable=yes\nchallengesender=" + row.sender);
    for (auto& old : Emails(*queue)) queue->Delete(old.get());
    Block("h" + std::to_string(++number), "eve@outside.example", "",
          {{"spf", "Pass"}, {"spfsender", "eve@outside.example"}}, {"bob@site.example"}, row.subject);
    std::vector<std::unique_ptr<CEmail>> challenges = Queued("challenge");
    ASSERT_EQ(challenges.size(), 1u);
    const std::string subject = HeaderOf(*challenges[0], "Subject:");
    EXPECT_TRUE(SevenBitLines("Subject:", subject));
    EXPECT_EQ(HeaderTextToUtf8(subject.c_str(), nullptr), "Please confirm that you sent: " + row.text) << subject;
    const std::string from = HeaderOf(*challenges[0], "From:");
    EXPECT_TRUE(SevenBitLines("From:", from));
    EXPECT_EQ(HeaderTextToUtf8(from.c_str(), nullptr), row.from) << from;
    if (!NeedsEncodedWords(row.text.c_str())) {
      EXPECT_EQ(subject, "Please confirm that you sent: " + row.text);
      EXPECT_EQ(from, row.from);
    }
  }
}

TEST_F(SpamChallengeTest, TheRightCodeReleasesTheChallengedMailOnceAndAllowsItsSender) {
  Configure("challengeenable=yes");
  Block("held", "eve@outside.example", "", {{"spf", "Pass"}, {"spfsender", "eve@outside.example"}},
        {"bob@site.example", "carol.alias@site.example"});
  Block("other", "mallory@outside.example", "", {});
  std::vector<std::unique_ptr<CEmail>> challenges = Queued("challenge");
  ASSERT_EQ(challenges.size(), 1u);
  const std::string token = TokenOf(*challenges[0]);
  ASSERT_EQ(token.size(), 32u) << Text(*challenges[0]);
  session = server.CreateSession(nullptr, "127.0.0.1");
  ASSERT_NE(session, nullptr);

  // The link shows the challenged e-mail, escaped, with the form and an image code.
  std::string page = Request("GET /vrfy?uid=" + token);
  EXPECT_NE(page.find("200"), std::string::npos);
  EXPECT_NE(page.find("Lunch &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("vrfyimg="), std::string::npos);
  EXPECT_EQ(page.find("id=\"released\""), std::string::npos);
  page = Request("GET /vrfy?previewemail=1&uid=" + token);
  EXPECT_NE(page.find("See you."), std::string::npos);

  // Wrong code, or the right one without the session's secure id: nothing happens.
  EXPECT_EQ(Answer(token, "wrong1").find("id=\"released\""), std::string::npos);
  EXPECT_EQ(Answer(token, "k7qmzp", false).find("id=\"released\""), std::string::npos);
  EXPECT_TRUE(Queued("").empty());

  page = Answer(token, "K7QMZP");
  EXPECT_NE(page.find("id=\"released\""), std::string::npos) << page;
  std::vector<std::unique_ptr<CEmail>> released = Queued("");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_STREQ(released[0]->GetId(), "held");
  EXPECT_EQ(Recipients(*released[0]), "bob@site.example,carol.alias@site.example");
  // Each recipient user now allows the sender.
  for (const char* name : {"bob", "carol"}) {
    std::unique_ptr<CUser> user;
    ASSERT_EQ(users->FindUser(name, user, true), 0);
    CSZList* allowed = user->GetAddressList(kWhiteList);
    ASSERT_NE(allowed, nullptr) << name;
    EXPECT_TRUE(allowed->ContainsNoCase("eve@outside.example")) << name;
  }

  // The token is used up; guessed, malformed and path-like names release nothing.
  EXPECT_NE(Answer(token, "k7qmzp").find("id=\"already\""), std::string::npos);
  std::string guess = token;
  guess[0] = guess[0] == 'a' ? 'b' : 'a';
  EXPECT_NE(Answer(guess, "k7qmzp").find("id=\"already\""), std::string::npos);
  EXPECT_NE(Request("GET /vrfy?uid=" + guess).find("id=\"already\""), std::string::npos);
  for (const char* name : {"other", "..%2Fspam%2Fother", "Spam1_other.qzml", ""}) {
    EXPECT_NE(Request(std::string("GET /vrfy?uid=") + name).find(" 400 "), std::string::npos) << name;
  }
  EXPECT_NE(Request("GET /vrfy").find(" 400 "), std::string::npos);
  EXPECT_EQ(Queued("").size(), 1u);
}

TEST_F(SpamChallengeTest, ServerWideAllowingAndAPageWithoutUserPages) {
  Configure("challengeenable=yes\nchallengewhitelist=Sender");
  Block("held", "eve@outside.example", "", {{"spf", "Pass"}, {"spfsender", "eve@outside.example"}});
  const std::string token = TokenOf(*Queued("challenge").at(0));
  ASSERT_TRUE(blocker->AnswerChallenge(token.c_str()));
  ASSERT_NE(blocker->GetAllowedSenders(), nullptr);
  EXPECT_GE(const_cast<CPatternList*>(blocker->GetAllowedSenders())->FindText("eve@outside.example"), 0);
  EXPECT_FALSE(blocker->AnswerChallenge(token.c_str()));

  blocker->GetSettings().webUiEnable = 0;
  EXPECT_NE(Request("GET /vrfy?uid=" + token).find(" 501 "), std::string::npos);
}

TEST_F(SpamChallengeTest, TheChallengeSenderAndHoneypotsAreLocalAddresses) {
  Configure("challengesender=Verify <verify@site.example>\nhoneypot=yes\nhoneypotaddresses=trap@site.example,*@bait.example");
  CLocalDestinationIndex index;
  blocker->RegisterDestinations(index);
  const struct {
    const char* address;
    int32_t kind;
  } expected[] = {{"verify@site.example", kDestinationChallengeSender},
                  {"trap@site.example", kDestinationHoneypot},
                  {"any@bait.example", kDestinationHoneypot}};
  for (const auto& row : expected) {
    CLocalDestination* found = index.Find(row.address);
    ASSERT_NE(found, nullptr) << row.address;
    EXPECT_EQ(found->kind, row.kind) << row.address;
  }
  EXPECT_EQ(index.Find("other@site.example"), nullptr);
}

TEST_F(SpamChallengeTest, UsersAreAlertedAtTheAlertCountOnce) {
  Configure("webuialertusers=yes\nwebuialertusersafter=2");
  // Two aliases of one user count once per e-mail.
  Block("a1", "eve@outside.example", "", {}, {"bob@site.example", "bob.alias@site.example"});
  EXPECT_TRUE(Queued("junkalert").empty());
  Block("a2", "eve@outside.example", "", {});
  Block("a3", "eve@outside.example", "", {});
  std::vector<std::unique_ptr<CEmail>> alerts = Queued("junkalert");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(Recipients(*alerts[0]), "bob@site.example");
  EXPECT_STREQ(alerts[0]->GetSenderAddress(), "admin@site.example");
  EXPECT_NE(std::string(alerts[0]->GetDecodedSubject()).find("Alert: Your spam store contains more than 2 suspect emails"),
            std::string::npos)
      << alerts[0]->GetSubject();
  const std::string text = Text(*alerts[0]);
  EXPECT_NE(text.find(kUrl), std::string::npos);
  EXPECT_NE(text.find("Your login username is: bob"), std::string::npos) << text;
  std::unique_ptr<CUser> bob;
  ASSERT_EQ(users->FindUser("bob", bob, true), 0);
  EXPECT_EQ(bob->spamCount, 3);
  EXPECT_GT(bob->spamAlert, 0);
}

// An alert's headers are 7-bit too: the user's name and the digest's title beyond ASCII
// (the title is HTML of the digest's ISO-8859-1, its references read) as encoded words.
TEST_F(SpamChallengeTest, TheAlertsHeadersAreSevenBitAndReadBackAsWritten) {
  Configure("webuialertusers=yes\nwebuialertusersafter=2");
  std::string digest = ReadTestFile(SourceRoot() + "webui/userspamareanotifyemail.tmpl");
  ASSERT_NE(digest.find("<head>"), std::string::npos);
  digest.replace(digest.find("<head>"), 6, "<head><title>Spam f\xFCr Sie &#8211; &#1055;&amp;Co</title>");
  ASSERT_TRUE(WriteTestFile("webui/userspamareanotifyemail.tmpl", digest));
  CUserSpamArea quarantine(&server, kUserSpamAreaName, *blocker, false);
  quarantine.UseForAlertDigests();
  const std::string name = "J\xC3\xB6rg M\xC3\xBCller";
  std::unique_ptr<CUser> bob;
  ASSERT_EQ(users->FindUser("bob", bob, true), 0);
  ASSERT_TRUE(bob->SetField("d", name.c_str()));
  ASSERT_TRUE(users->SaveUserRecord(bob.get(), true, false));
  for (const char* id : {"n1", "n2", "n3"}) Block(id, "eve@outside.example", "", {});
  std::vector<std::unique_ptr<CEmail>> alerts = Queued("junkalert");
  ASSERT_EQ(alerts.size(), 1u);
  const std::string to = HeaderOf(*alerts[0], "To:");
  EXPECT_TRUE(SevenBitLines("To:", to));
  EXPECT_EQ(HeaderTextToUtf8(to.c_str(), nullptr), name + " <bob@site.example>") << to;
  const std::string subject = HeaderOf(*alerts[0], "Subject:");
  EXPECT_TRUE(SevenBitLines("Subject:", subject));
  EXPECT_EQ(HeaderTextToUtf8(subject.c_str(), nullptr), "Spam f\xC3\xBCr Sie \xE2\x80\x93 \xD0\x9F&Co") << subject;
}

TEST_F(SpamChallengeTest, AnAlertByAgeAsksForReviewAndAnIntervalSpacesAlerts) {
  Configure("webuialertusers=yes\nwebuialertusersafter=50\nwebuialertusersage=1\nwebuialertinterval=1");
  // Bob's first new spam arrived two hours ago.
  auto spam = std::make_unique<CEmail>();
  spam->SetId("o1");
  spam->SetSender("eve@outside.example");
  spam->AddRecipient("bob.alias@site.example");
  AttachTestMessage(*spam, Message(""));
  ASSERT_EQ(blocker->GetSpamStore()->AddEmail(spam.get()), 0);
  std::unique_ptr<CUser> bob;
  ASSERT_EQ(users->FindUser("bob", bob, true), 0);
  const int32_t now = static_cast<int32_t>(time(nullptr));
  bob->spamNew = bob->spamCount = 1;
  bob->spamDate = now - 7200;
  // Alerts by age go to users who review their own spam.
  bob->SetSpamReviewByUser();
  bob->SetModified(true);
  ASSERT_TRUE(users->SaveUserRecord(bob.get(), true, false));
  ASSERT_EQ(blocker->CheckSpamAlerts(process.get()), 1);
  std::vector<std::unique_ptr<CEmail>> alerts = Queued("junkalert");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(std::string(alerts[0]->GetDecodedSubject()).find("Your spam store contains emails from more than 1 hours ago"),
            std::string::npos)
      << alerts[0]->GetSubject();
  // The subject is longer than a header line: it goes folded.
  EXPECT_TRUE(SevenBitLines("Subject:", HeaderOf(*alerts[0], "Subject:")));
  // Within the interval no second alert goes out, whatever is due.
  ASSERT_EQ(users->FindUser("bob", bob, true), 0);
  EXPECT_EQ(blocker->SendSpamAlert(process.get(), bob.get(), now + 60, -1), 0);
  EXPECT_EQ(Queued("junkalert").size(), 1u);
}

TEST_F(SpamChallengeTest, TheChallengeSenderIsFilledInAndNeverDeletesSomeonesMail) {
  Configure("challengesender=Verify <verify-<randomnumber>@<domain>>");
  const std::string made = blocker->GetSettings().challengeSender.GetTextOrEmpty();
  EXPECT_TRUE(std::regex_match(made, std::regex("Verify <verify-[0-9a-f]{2,8}@site\\.example>"))) << made;

  const struct {
    const char* sender;
    const char* kept;  // the sender after configuration
    int32_t deletes;
  } rows[] = {
      {"verify@site.example", "verify@site.example", 1},
      {"Admin@Site.example", "Admin@Site.example", 0},  // an administrator's address
      {"bob.alias@site.example", "bob.alias@site.example", 0},  // a user's alias
      {"not an address", "", 1},  // invalid: challenges come from the administrator, nothing is deleted
      {"", "", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sender);
    Configure(std::string("challengeenable=yes\nchallengesenderdelete=yes\nchallengesender=") + row.sender);
    EXPECT_STREQ(blocker->GetSettings().challengeSender.GetTextOrEmpty(), row.kept);
    EXPECT_EQ(blocker->GetSettings().challengeSenderDelete, row.deletes);
  }

  // Mail to a challenge sender written with a display name is deleted; to a user's alias it is kept.
  Configure("challengesenderdelete=yes\nchallengesender=Verify <verify@site.example>");
  Block("to-verify", "eve@outside.example", "", {}, {"verify@site.example"});
  EXPECT_TRUE(Emails(*blocker->GetSpamStore()).empty());
  Configure("challengesenderdelete=yes\nchallengesender=bob.alias@site.example");
  Block("to-bob", "eve@outside.example", "", {}, {"bob.alias@site.example"});
  EXPECT_EQ(Emails(*blocker->GetSpamStore()).size(), 1u);
}


TEST_F(SpamChallengeTest, TheAlertListsTheUsersQuarantineEscaped) {
  Configure("webuialertusers=yes\nwebuialertusersafter=2");
  fs::copy_file(SourceRoot() + "webui/userspamareanotifyemail.tmpl", "webui/userspamareanotifyemail.tmpl");
  CUserSpamArea quarantine(&server, kUserSpamAreaName, *blocker, false);
  quarantine.UseForAlertDigests();
  const struct {
    const char* recipient;
    const char* subject;
  } spams[] = {{"bob@site.example", "Cheap <b>pills</b>"}, {"bob.alias@site.example", "Win & prize"}};
  int number = 0;
  for (const auto& spam : spams) {
    auto email = std::make_unique<CEmail>();
    email->SetId(("d" + std::to_string(++number)).c_str());
    email->SetSender("eve@outside.example");
    email->AddRecipient(spam.recipient);
    AttachTestMessage(*email, std::string("From: eve@outside.example\r\nTo: ") + spam.recipient + "\r\nSubject: " +
                                  spam.subject + "\r\nMessage-ID: <" + std::to_string(number) +
                                  "@outside.example>\r\n\r\nBuy.\r\n");
    email->SetProperty("DNSLaction", "block");
    ASSERT_EQ(process->AddEmail(email.get()), 0);
    EXPECT_EQ(blocker->Process(process.get(), email.release()), nullptr);
  }
  std::vector<std::unique_ptr<CEmail>> alerts = Queued("junkalert");
  ASSERT_EQ(alerts.size(), 1u);
  std::string text = std::regex_replace(Text(*alerts[0]), std::regex("=\r\n"), "");
  text = std::regex_replace(text, std::regex("=3D"), "=");
  ASSERT_NE(text.find("Content-Type: text/html"), std::string::npos) << text;
  text = text.substr(text.find("Content-Type: text/html"));
  EXPECT_NE(text.find("Cheap &lt;b&gt;pills&lt;/b&gt;"), std::string::npos) << text;
  EXPECT_NE(text.find("Win &amp; prize"), std::string::npos) << text;
  EXPECT_EQ(text.find("<b>pills"), std::string::npos);
  EXPECT_NE(text.find(kUrl), std::string::npos);
}


// The server's From without an administrator address: the postmaster of the server's
// domain (every mail domain has one), and with no domain either a name that claims no
// address, never "<>", which no From can hold.
TEST(SpamNoticeFromTest, TheAdministratorElseThePostmasterElseTheNameAlone) {
  const struct {
    const char* admin;
    const char* domain;
    const char* from;
  } rows[] = {
      {"admin@site.example", "site.example", "\"Brindlow Tarlen\" <admin@site.example>"},
      {nullptr, "site.example", "\"Brindlow Tarlen\" <postmaster@site.example>"},
      {"", "site.example", "\"Brindlow Tarlen\" <postmaster@site.example>"},
      {nullptr, "not specified", "\"Brindlow Tarlen\":;"},
      {nullptr, nullptr, "\"Brindlow Tarlen\":;"},
  };
  for (const auto& row : rows) {
    CStr from;
    FormatServerFrom("Brindlow Tarlen", row.admin, row.domain, from);
    EXPECT_STREQ(from.GetTextOrEmpty(), row.from) << (row.domain != nullptr ? row.domain : "(none)");
  }
}

}  // namespace
