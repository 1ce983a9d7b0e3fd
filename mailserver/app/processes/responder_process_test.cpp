// The responder over the shipped schema and real stores: once per sender and period on
// whole hours (a clock the test sets), across a stop and a new start; the e-mails it
// never answers; system responders (delivery kept or dropped, respond-on-rules, aliases,
// reroutes) and user responders (Respond, RespondDeliver, a date range in the past); the
// response itself as Python's email package reads it; the user page's request tracing.
#include "mailserver/app/processes/responder_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/app/processes/testing/user_process_fixture.h"
#include "shared/app/config/config.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/files/whole_files.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/platform/testing/run_program.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/web/webui/web_ui_component.h"

namespace {

TimeValue testNow = 0;
TimeValue TestClock() { return testNow; }
constexpr TimeValue kHour = 3600;
// 2026-01-01 10:00 UTC, on a whole hour.
constexpr TimeValue kStart = 1767261600;

std::string Message(const std::string& subject, const std::string& extraHeaders = "") {
  return "From: Ann <ann@outside.example>\r\nTo: help@site.example\r\nSubject: " + subject +
         "\r\nDate: Thu, 01 Jan 2026 10:00:00 +0000\r\n" + extraHeaders + "\r\nHello.\r\n";
}

const char kHelpDesk[] =
    "[Responder]\nresponder0recipient=help@site.example\nresponder0response=We got \"$subject$\" and <subject>.\n"
    "responder0responsehtml=<p>Re <b>$subject$</b> / <subject> on $date$</p>\n";

class ResponderProcessTest : public UserProcessTestBase {
 protected:
  void SetUp() override {
    UserProcessTestBase::SetUp();
    testNow = kStart;
  }

  std::unique_ptr<CResponderProcess> MakeResponder(const std::string& settings) {
    auto responder = std::make_unique<CResponderProcess>();
    responder->SetClock(TestClock);
    responder->SetHistoryPath(historyPath.c_str());
    if (users != nullptr) responder->SetUserDatabase(users.get());
    Configure(*responder, settings);
    return responder;
  }

  // The responses in the Queue store (removed from it), each as its envelope recipient.
  std::vector<std::string> TakeResponses() {
    std::vector<std::string> out;
    for (auto& email : Emails(*queue)) {
      out.push_back(Recipients(*email));
      queue->Delete(email.get());
    }
    return out;
  }

  std::string historyPath = root.Join("responses.dat");
};

// At a start the web UI reads its settings before the responder registers its page: the
// web UI's request tracing still reaches that page, and a later change reaches it too.
TEST_F(ResponderProcessTest, TheUserPageTakesTheWebUITraceSettingWhenItRegistersLater) {
  CWebUIComponent webUI(nullptr);
  const auto configureWebUI = [&](const char* settings) {
    CConfig config;
    config.SetText(settings);
    EXPECT_EQ(webUI.Configure(config, schema.root.get(), nullptr), 1);
  };
  configureWebUI("[WebUI]\ndebugrequests=yes\n");
  auto responder = std::make_unique<CResponderProcess>();
  responder->SetHistoryPath(historyPath.c_str());
  responder->SetWebInterface(&webUI.GetServer());
  Configure(*responder, "[Responder]\nuserrespondersenable=yes\n");
  CWebUIArea* page = webUI.GetServer().FindRegisteredArea("responder");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->traceComponents, 1);
  configureWebUI("[WebUI]\ndebugrequests=no\n");
  EXPECT_EQ(page->traceComponents, 0);
}

TEST_F(ResponderProcessTest, OncePerSenderAndPeriodOnWholeHoursAlsoAcrossARestart) {
  auto responder = MakeResponder(std::string(kHelpDesk) + "defaultresponseperiod=24\n");
  struct Step {
    TimeValue at;
    const char* sender;
    bool answered;
  };
  // 10:00 first, 10:59 and the next day 10:59 (24 whole hours later) within the period,
  // 11:00 the next day (25 hours) after it; another sender is answered on its own.
  const Step steps[] = {
      {kStart, "ann@outside.example", true},
      {kStart + 59 * 60, "ann@outside.example", false},
      {kStart + 24 * kHour + 59 * 60, "ann@outside.example", false},
      {kStart + 2 * kHour, "bob@outside.example", true},
      {kStart + 25 * kHour, "ann@outside.example", true},
  };
  int id = 0;
  for (const Step& step : steps) {
    testNow = step.at;
    auto email = Run(*responder, Message("Question"), step.sender, {"help@site.example"}, "m" + std::to_string(++id));
    ASSERT_NE(email, nullptr);  // delivered as well by default
    EXPECT_EQ(Recipients(*email), "help@site.example");
    const auto responses = TakeResponses();
    EXPECT_EQ(responses.size(), step.answered ? 1u : 0u) << step.sender << " at +" << (step.at - kStart);
    if (step.answered && !responses.empty()) {
      EXPECT_EQ(responses[0], step.sender);
    }
  }

  // Stopped and started again: the history comes back from the file.
  responder->Stop();
  const std::unique_ptr<CStr> text = ReadFileToStr(historyPath.c_str(), nullptr, nullptr, "rb");
  EXPECT_NE(std::string(text->GetTextOrEmpty()).find("bob@outside.example>help@site.example:"), std::string::npos);
  responder.reset();
  responder = MakeResponder(kHelpDesk);
  testNow = kStart + 26 * kHour;
  Run(*responder, Message("Again"), "ann@outside.example", {"help@site.example"}, "after-restart");
  EXPECT_TRUE(TakeResponses().empty());
  // A reconfiguration writes the history pruned to two periods: bob (12:00 on day one)
  // goes once more than 48 hours have passed.
  testNow = kStart + 51 * kHour;
  Configure(*responder, kHelpDesk);
  const std::string pruned = ReadFileToStr(historyPath.c_str(), nullptr, nullptr, "rb")->GetTextOrEmpty();
  EXPECT_EQ(pruned.find("bob@"), std::string::npos) << pruned;
  EXPECT_NE(pruned.find("ann@outside.example>help@site.example:"), std::string::npos) << pruned;
}

TEST_F(ResponderProcessTest, MachineMadeMailIsNeverAnswered) {
  auto responder = MakeResponder(kHelpDesk);
  struct Case {
    const char* name;
    std::string message;
    const char* systemType;
  };
  const Case cases[] = {
      {"system e-mail", Message("Question"), "alert"},
      {"bounce subject", Message("Undelivered Mail Returned to Sender"), nullptr},
      {"bulk", Message("News", "Precedence: bulk\r\n"), nullptr},
      {"list", Message("News", "Precedence: list\r\n"), nullptr},
      {"auto-replied", Message("Thanks", "Auto-Submitted: auto-replied\r\n"), nullptr},
      {"auto-generated", Message("Report", "Auto-Submitted: auto-generated\r\n"), nullptr},
      {"out of office", Message("Out of Office: back Monday"), nullptr},
  };
  int id = 0;
  for (const Case& c : cases) {
    auto email = std::make_unique<CEmail>();
    email->SetId(("c" + std::to_string(++id)).c_str());
    email->SetSender("ann@outside.example");
    email->AddRecipient("help@site.example");
    AttachTestMessage(*email, c.message);
    if (c.systemType != nullptr) email->SetProperty("systype", c.systemType);
    ASSERT_EQ(process->AddEmail(email.get()), 0);
    CEmail* raw = email.get();
    std::unique_ptr<CEmail> back(responder->Process(process.get(), email.release()));
    EXPECT_EQ(back.get(), raw) << c.name;
    EXPECT_TRUE(TakeResponses().empty()) << c.name;
  }
  // The history took nothing from them: a plain e-mail is answered.
  Run(*responder, Message("Question"), "ann@outside.example", {"help@site.example"}, "plain");
  EXPECT_EQ(TakeResponses().size(), 1u);
}

TEST_F(ResponderProcessTest, SystemRespondersKeepDropOrRerouteTheRecipient) {
  // info: answered and dropped; sales: respond on rules (only for "order"), dropped;
  // team: its key from the first pattern of its rule, the second pattern an alias, and
  // the rule reroutes; off: switched off.
  auto responder = MakeResponder(
      "[Responder]\n"
      "responder0recipient=info@site.example\nresponder0sendtorecipient=no\nresponder0response=Thanks.\n"
      "responder1recipient=sales@site.example\nresponder1sendtorecipient=no\nresponder1respondonrules=yes\n"
      "responder1response=Sales.\nresponder1rule0name=orders\nresponder1rule0subjectmatches=order\n"
      "responder2recipient=\nresponder2rule0name=all\nresponder2rule0recipientmatches=team@site.example,crew@site.example\n"
      "responder2rule0response=Team.\nresponder2rule0reroute=yes\nresponder2rule0destination=lead@site.example\n"
      "responder3recipient=off@site.example\nresponder3enable=no\nresponder3response=Off.\n");
  ASSERT_NE(responder->GetIndex(), nullptr);
  EXPECT_EQ(responder->GetIndex()->GetCount(), 4);

  CLocalDestinationIndex destinations;
  responder->RegisterDestinations(destinations);
  CStr listed;
  destinations.ListAddresses(listed, ",");
  // Bucket order: each key once, aliases and the switched-off responder left out.
  std::string keys = listed.GetTextOrEmpty();
  EXPECT_EQ(keys.size(), std::string("info@site.example,sales@site.example,team@site.example,").size()) << keys;
  for (const char* key : {"info@site.example,", "sales@site.example,", "team@site.example,"}) {
    EXPECT_NE(keys.find(key), std::string::npos) << keys;
  }

  struct Case {
    const char* recipient;
    const char* subject;
    int responses;
    const char* left;  // the envelope recipients afterwards; null: the e-mail was deleted
  };
  const Case cases[] = {
      {"info@site.example", "Hi", 1, nullptr},
      {"sales@site.example", "Hi", 0, nullptr},
      {"sales@site.example", "My order", 1, nullptr},
      {"crew@site.example", "Hi", 1, "crew@site.example,lead@site.example"},
      {"team@site.example", "Hi", 1, "team@site.example,lead@site.example"},
      {"off@site.example", "Hi", 0, "off@site.example"},
      {"nobody@site.example", "Hi", 0, "nobody@site.example"},
  };
  int id = 0;
  for (const Case& c : cases) {
    // A sender of its own per case, so that the history never holds the answer back.
    const std::string sender = "s" + std::to_string(++id) + "@outside.example";
    auto email = Run(*responder, Message(c.subject), sender.c_str(), {c.recipient}, "r" + std::to_string(id));
    EXPECT_EQ(static_cast<int>(TakeResponses().size()), c.responses) << c.recipient << " " << c.subject;
    if (c.left == nullptr) {
      EXPECT_EQ(email, nullptr) << c.recipient;
      EXPECT_EQ(process->FindEmail(("r" + std::to_string(id)).c_str()), nullptr);
    } else {
      ASSERT_NE(email, nullptr) << c.recipient;
      EXPECT_EQ(Recipients(*email), c.left);
    }
  }
  // Of two recipients, the one dropped goes and the other stays.
  auto both = Run(*responder, Message("Hi"), "two@outside.example", {"info@site.example", "bob@site.example"}, "two");
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(Recipients(*both), "bob@site.example");
  EXPECT_EQ(TakeResponses().size(), 1u);
}

TEST_F(ResponderProcessTest, UserRespondersAnswerWithTheirOwnTextAndDates) {
  OpenUsers();
  AddUser("carol", "carol@site.example",
          {{"respond", "Respond"}, {"respondsubj", "Away: $subject$"}, {"respondtext", "Back on $enddate$."},
           {"respondstart", "2025-12-20"}, {"respondend", "2026-01-05"}, {"responddate", "yes"}});
  AddUser("dave", "dave@site.example", {{"respond", "RespondDeliver"}, {"respondtext", "Seen."}});
  AddUser("erin", "erin@site.example",
          {{"respond", "Respond"}, {"respondtext", "Old."}, {"respondstart", "2025-01-01"},
           {"respondend", "2025-01-10"}, {"responddate", "yes"}});
  AddUser("fred", "fred@site.example", {{"respond", "Off"}, {"respondtext", "No."}});
  auto responder = MakeResponder("[Responder]\nuserrespondersenable=yes\n");

  struct Case {
    const char* recipient;
    bool answered;
    bool delivered;
  };
  const Case cases[] = {
      {"carol@site.example", true, false},
      {"dave@site.example", true, true},
      {"erin@site.example", false, true},  // its end lies in the past
      {"fred@site.example", false, true},
  };
  int id = 0;
  for (const Case& c : cases) {
    auto email = Run(*responder, Message("Lunch"), "ann@outside.example", {c.recipient}, "u" + std::to_string(++id));
    EXPECT_EQ(email != nullptr, c.delivered) << c.recipient;
    auto queued = Emails(*queue);
    ASSERT_EQ(queued.size(), c.answered ? 1u : 0u) << c.recipient;
    if (c.answered && c.recipient[0] == 'c') {
      CEmail& response = *queued[0];
      EXPECT_STREQ(response.GetSubject(), "Away: Lunch");
      const std::string output = ChunkOutput(response);
      EXPECT_NE(output.find("Back on Mon, 05 Jan 2026."), std::string::npos) << output;
    }
    TakeResponses();
  }
}

TEST_F(ResponderProcessTest, TheResponseReadsAsAnAutomaticReplyWithBothTextForms) {
  auto responder = MakeResponder(kHelpDesk);
  auto email = Run(*responder, Message("Printer <3> & co"), "ann@outside.example", {"help@site.example"});
  auto queued = Emails(*queue);
  ASSERT_EQ(queued.size(), 1u);
  CEmail& response = *queued[0];
  const char* envelopeSender = response.GetSenderAddress();
  EXPECT_STREQ(envelopeSender != nullptr ? envelopeSender : "", "");
  EXPECT_EQ(Recipients(response), "ann@outside.example");

  const std::string path = root.Join("response.eml");
  std::ofstream(path, std::ios::binary) << ChunkOutput(response);
  const char* script =
      "import sys, email, email.policy\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "print(m['From'], m['To'], m['Subject'], m['Auto-Submitted'], m['X-QZV-AutoGenerated'], m['Precedence'],"
      " m.get_content_type(), sep='|')\n"
      "for part in m.iter_parts():\n"
      "    print(part.get_content_type() + ':' + part.get_content().strip())\n";
  ProgramRun run = RunProgram({"python3", "-c", script, path});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.output,
            "help@site.example|ann@outside.example|Re: Printer <3> & co|auto-replied|responder|bulk|"
            "multipart/alternative\n"
            "text/plain:We got \"Printer <3> & co\" and Printer <3> & co.\n"
            "text/html:<p>Re <b>Printer &lt;3&gt; &amp; co</b> / Printer &lt;3&gt; &amp; co on Thu, 01 Jan 2026</p>\n")
      << run.output;
}

// An image of the HTML response arrives as its own bytes (the template holds it in
// base64 already), beside the HTML that shows it.
TEST_F(ResponderProcessTest, TheResponseCarriesItsImagesEncodedOnce) {
  auto responder = MakeResponder(
      "[Responder]\nresponder0recipient=help@site.example\nresponder0response=Thanks.\n"
      "responder0responsehtml=<p>Thanks <img src=\"cid:logo.png\"></p>"
      "<data id=\"QZV_INLINE_DATA\"><item type=\"image\" cid=\"logo.png\"><![CDATA[iVBORw0KGgo=]]></item></data>\n");
  Run(*responder, Message("Printer"), "ann@outside.example", {"help@site.example"});
  auto queued = Emails(*queue);
  ASSERT_EQ(queued.size(), 1u);
  const std::string path = root.Join("response.eml");
  std::ofstream(path, std::ios::binary) << ChunkOutput(*queued[0]);
  const ProgramRun run = RunProgram(
      {"python3", "-c",
       "import sys, email\nm = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
       "for p in m.walk():\n"
       "    if p.get_content_maintype() == 'image':\n"
       "        print(p.get_content_type(), p.get_filename(), p['Content-ID'], p.get_payload(decode=True).hex())\n",
       path});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.output, "image/png logo.png <logo.png> 89504e470d0a1a0a\n") << ChunkOutput(*queued[0]);
}

}  // namespace
