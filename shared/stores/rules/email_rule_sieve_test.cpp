// E-mail rules beside Dovecot's Sieve interpreter: a table of rules that both can say
// (sender and recipient patterns, subject, header and content phrases, sizes, week days
// and hours), each a rule of ours and a Sieve test, judged over the same messages (made
// ones, a phrase across the content window's border among them, then Python's test_email
// set). Every rule must give the same verdict on every message.
//
// What both see: the envelope sender is the message's Return-Path; the recipients are the
// addresses of its To header (Sieve's address test on "to"); the zone is UTC. Rules that
// judge the e-mail's own date are compared only on messages with a Date header: without
// one a rule of ours takes the present moment, where Sieve's date test fails. Content
// rules skip a multipart message whose boundary never occurs (see BrokenMultipart).
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/rules/email_rule.h"
#include "shared/stores/rules/testing/sieve_peer.h"

namespace {

struct SieveCase {
  std::string filter;        // attributes and children of our rule's filter element
  std::string headerPattern; // a header-line pattern, which only the settings form holds
  std::string sieve;         // the Sieve test that means the same
  bool byEmailDate = false;
  bool byContent = false;
};

std::string SenderTest(const std::string& patterns) {
  return "anyof (address :matches \"from\" " + patterns + ", envelope :matches \"from\" " + patterns + ")";
}

std::vector<SieveCase> Cases() {
  const time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  const std::string today = std::to_string(utc.tm_wday);
  const std::string todayBit = std::to_string(1 << (utc.tm_wday + 1));
  const std::string otherDays = std::to_string(kRuleAllWeekDays & ~(1 << (utc.tm_wday + 1)));
  const std::string inOfficeHours =
      "allof (date :zone \"+0000\" :value \"gt\" \"date\" \"time\" \"09:00:00\", "
      "date :zone \"+0000\" :value \"lt\" \"date\" \"time\" \"17:00:00\")";
  return {
      {"days=\"254\"><from>*@dom.ain</from></filter", "", SenderTest("\"*@dom.ain\"")},
      {"days=\"254\"><from>aperson@*</from></filter", "", SenderTest("\"aperson@*\"")},
      {"days=\"254\"><from>*@lists.example.net</from></filter", "", SenderTest("\"*@lists.example.net\"")},
      {"days=\"254\"><from>*python.org,*@zzz.org</from></filter", "", SenderTest("[\"*python.org\", \"*@zzz.org\"]")},
      {"days=\"254\"><rcpt>*@dom.ain</rcpt></filter", "", "address :matches \"to\" \"*@dom.ain\""},
      {"days=\"254\"><rcpt>bperson@*,*@example.net</rcpt></filter", "",
       "address :matches \"to\" [\"bperson@*\", \"*@example.net\"]"},
      {"days=\"254\"><subj>test</subj></filter", "", "header :contains \"subject\" \"test\""},
      {"days=\"254\"><subj>digest,MULTIPART</subj></filter", "", "header :contains \"subject\" [\"digest\", \"multipart\"]"},
      {"days=\"254\"", "content-type: multipart/*", "header :matches \"content-type\" \"multipart/*\""},
      {"days=\"254\"", "x-mailer: *", "header :matches \"x-mailer\" \"*\""},
      {"days=\"254\" mins=\"2000\"", "", "size :over 2000"},
      {"days=\"254\" maxs=\"1000\"", "", "size :under 1000"},
      {"days=\"254\" mins=\"500\" maxs=\"5000\"", "", "allof (size :over 500, size :under 5000)"},
      {"days=\"254\"><cont>dingus</cont></filter", "", "body :text :contains \"dingus\"", false, true},
      {"days=\"254\"><cont>straddling-phrase</cont></filter", "", "body :text :contains \"straddling-phrase\"", false, true},
      {"days=\"254\"><cont>secret word,Hello</cont></filter", "", "body :text :contains [\"secret word\", \"hello\"]", false, true},
      {"days=\"" + todayBit + "\"", "", "currentdate :zone \"+0000\" :is \"weekday\" \"" + today + "\""},
      {"days=\"" + otherDays + "\"", "", "not currentdate :zone \"+0000\" :is \"weekday\" \"" + today + "\""},
      {"days=\"254\" date=\"1\" mint=\"9\" maxt=\"17\"", "", inOfficeHours, true},
      {"days=\"124\" date=\"1\"", "",  // Monday to Friday
       "allof (date :zone \"+0000\" :value \"ge\" \"date\" \"weekday\" \"1\", "
       "date :zone \"+0000\" :value \"le\" \"date\" \"weekday\" \"5\")",
       true},
      {"days=\"254\"><from>*@dom.ain</from><subj>test</subj></filter", "",
       "allof (" + SenderTest("\"*@dom.ain\"") + ", header :contains \"subject\" \"test\")"},
      {"days=\"254\" maxs=\"3000\"><cont>dingus</cont></filter", "",
       "allof (size :under 3000, body :text :contains \"dingus\")", false, true},
  };
}

std::unique_ptr<CEmailRule> RuleOf(const SieveCase& c) {
  const std::string xml = "<rule><filter " + c.filter + (c.filter.back() == 'r' ? ">" : "/>") + "</rule>";
  CXMLDocument document;
  EXPECT_EQ(document.Parse(static_cast<int32_t>(xml.size()), xml.data()), 0) << xml;
  auto rule = std::make_unique<CEmailRule>();
  rule->LoadXml(document.root.get());
  if (!c.headerPattern.empty()) {
    rule->headerMatches = std::make_unique<CPatternList>(1, false);
    rule->headerMatches->Add(c.headerPattern.c_str());
  }
  return rule;
}

std::string Script(const std::vector<SieveCase>& cases) {
  std::string script = "require [\"fileinto\", \"envelope\", \"body\", \"date\", \"relational\"];\n";
  for (size_t i = 0; i < cases.size(); i++) {
    script += "if " + cases[i].sieve + " { fileinto \"r" + std::to_string(i) + "\"; }\n";
  }
  return script;
}

std::string MadeMessage(const std::string& extraHeaders, const std::string& body) {
  return "From: Ann <ann@example.org>\r\nTo: bob@example.net\r\nSubject: made\r\n"
         "Date: Wed, 15 Jan 2025 10:00:00 +0000\r\n" + extraHeaders + "\r\n" + body;
}

std::vector<std::string> Messages() {
  std::vector<std::string> messages = {
      // The phrase across the border of the first content window, and wholly past it.
      MadeMessage("Content-Type: text/plain\r\n",
                  std::string(kRuleContentWindow - 6, 'a') + " straddling-phrase\r\n" + std::string(500, 'b') + "\r\n"),
      MadeMessage("Content-Type: text/plain\r\n",
                  std::string(kRuleContentWindow + 100, 'a') + " straddling-phrase\r\n"),
      MadeMessage("Content-Type: text/plain\r\n", std::string(kRuleContentWindow + 100, 'a') + "\r\n"),
      MadeMessage("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n", "c2VjcmV0IHdvcmQ=\r\n"),
      MadeMessage("Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n",
                  "a secret=\r\n word\r\n"),
      MadeMessage("Content-Type: multipart/mixed; boundary=\"b1\"\r\n",
                  "--b1\r\nContent-Type: text/plain\r\n\r\nplain text\r\n--b1\r\n"
                  "Content-Type: application/octet-stream\r\n\r\ndingus in a file\r\n--b1--\r\n"),
      "From: x@dom.ain\r\nTo: bperson@dom.ain\r\nSubject: test at night\r\n"
      "Date: Sat, 18 Jan 2025 23:30:00 +0000\r\nX-Mailer: made\r\n\r\nhello\r\n",
  };
  for (std::string& message : PythonCorpusMessages()) messages.push_back(std::move(message));
  return messages;
}

// A multipart message whose boundary never occurs: Sieve sees no part in it, while the
// rules read its text (content cannot hide in a broken structure).
bool BrokenMultipart(const std::string& message) {
  const std::string header = message.substr(0, message.find("\r\n\r\n"));
  const size_t at = header.find("boundary=\"");
  if (at == std::string::npos) return false;
  const std::string boundary = "--" + header.substr(at + 10, header.find('"', at + 10) - at - 10);
  return message.find(boundary, header.size()) == std::string::npos;
}

bool HasDateHeader(const std::string& message) {
  const std::string header = "\r\n" + message.substr(0, message.find("\r\n\r\n"));
  for (size_t at = header.find("\r\n"); at != std::string::npos; at = header.find("\r\n", at + 2)) {
    if (strncasecmp(header.c_str() + at + 2, "date:", 5) == 0) return true;
  }
  return false;
}

}  // namespace

TEST(EmailRuleSieve, SameVerdictsAsSieveOverMadeAndCorpusMessages) {
  setenv("TZ", "UTC", 1);
  tzset();
  ScopedTestFolder folder;
  SievePeer sieve(folder.Join("sieve"));
  ASSERT_EQ(sieve.Problem(), "");
  const std::vector<SieveCase> cases = Cases();
  const std::vector<std::string> messages = Messages();
  std::vector<std::string> prepared;
  for (size_t i = 0; i < messages.size(); i++) {
    const std::string sender = i % 3 == 0 ? "bounce@lists.example.net" : "owner@example.org";
    prepared.push_back("Message-ID: <case" + std::to_string(i) + "@rules.test>\r\nReturn-Path: <" + sender + ">\r\n" +
                       messages[i]);
    sieve.AddMessage(prepared.back());
  }
  const ProgramRun run = sieve.Filter(Script(cases));
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const auto filed = SievePeer::FiledFolders(run.output);
  // Sieve, too, finds the phrase across the first window's border and past it.
  size_t straddling = 0;
  while (cases[straddling].filter.find("straddling") == std::string::npos) straddling++;
  for (const char* id : {"<case0@rules.test>", "<case1@rules.test>"}) {
    ASSERT_EQ(filed.count(id), 1u) << id;
    EXPECT_EQ(filed.at(id).count("r" + std::to_string(straddling)), 1u) << id;
  }

  std::vector<std::unique_ptr<CEmailRule>> rules;
  for (const SieveCase& c : cases) rules.push_back(RuleOf(c));
  size_t matches = 0;
  for (size_t i = 0; i < prepared.size(); i++) {
    const std::string id = "<case" + std::to_string(i) + "@rules.test>";
    const auto verdicts = filed.find(id);
    ASSERT_NE(verdicts, filed.end()) << id << " was not filtered:\n" << run.output.substr(0, 2000);
    auto email = EmailOver(prepared[i], i % 3 == 0 ? "bounce@lists.example.net" : "owner@example.org");
    for (int32_t to = 0; to < email->GetToCount(); to++) {
      const char* address = email->GetToAddress(to)->GetAddress();
      if (address != nullptr && *address != 0) email->AddRecipient(address);
    }
    // Mail always has a recipient (a rule passes one without any); an unrelated one stands
    // in where the To header names none.
    if (email->GetRecipientCount() == 0) email->AddRecipient("someone@unrelated.example");
    const bool dated = HasDateHeader(prepared[i]);
    const bool broken = BrokenMultipart(prepared[i]);
    for (size_t r = 0; r < cases.size(); r++) {
      if ((cases[r].byEmailDate && !dated) || (cases[r].byContent && broken)) continue;
      const bool ours = rules[r]->Match(email.get(), nullptr, nullptr) == 0;
      const bool theirs = verdicts->second.count("r" + std::to_string(r)) > 0;
      matches += ours ? 1 : 0;
      EXPECT_EQ(ours, theirs) << "rule " << r << " (" << cases[r].sieve << ") on message " << i << ":\n"
                              << prepared[i].substr(0, 600);
    }
  }
  // The table is only worth something when its rules meet messages.
  EXPECT_GT(matches, prepared.size());
}
