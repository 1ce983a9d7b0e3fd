// Tests of the censor over real store folders and the shipped schema: a table of cases
// (directions, hide and mark, wildcards, regular-expression characters taken as they
// stand, a hide text holding its phrase, block with and without the store), hiding in
// every kind of text part read back by Python's email package, and the alert at the
// exact Censored store count.
#include "mailserver/app/processes/censor_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/email_processor.h"
#include "shared/app/config/config.h"
#include "shared/email/message/email.h"
#include "shared/platform/testing/run_program.h"
#include "mailserver/app/processes/testing/process_fixture.h"

namespace {

std::string Message(const std::string& headers, const std::string& body) {
  return headers + "Date: Thu, 01 Jan 2026 10:00:00 +0000\r\n\r\n" + body;
}

constexpr char kOutbound[] = "From: ann@site.example\r\nTo: bob@outside.example\r\n";

class CensorProcessTest : public ProcessTestBase {
 protected:
  void Configure(const std::string& settings) {
    CConfig config;
    const std::string text = "[Directories]\ncensoredmail=" + root.Join("Censored") +
                             "\n[SMTPServer]\ndomains=site.example\n[Administrator]\n"
                             "emailaddresslist=admin@site.example,ops@site.example\n[Censor]\n" +
                             settings + "\n";
    config.SetText(text.c_str());
    processor.Configure(config, schema.root.get(), nullptr);
    censor = std::make_unique<CCensorProcess>(&index);
    censor->SetProcessor(&processor);
    ASSERT_EQ(censor->Configure(config, schema.root.get(), nullptr), 1);
  }

  std::unique_ptr<CEmail> Run(const std::string& message, const std::string& id = "m1") {
    auto email = std::make_unique<CEmail>();
    email->SetId(id.c_str());
    email->SetSender("ann@site.example");
    email->AddRecipient("bob@outside.example");
    AttachTestMessage(*email, message);
    EXPECT_EQ(process->AddEmail(email.get()), 0);
    return std::unique_ptr<CEmail>(censor->Process(process.get(), email.release()));
  }

  static std::string Output(CEmail& email) {
    std::string out;
    email.RewindOutput();
    while (std::unique_ptr<CStr> chunk = email.GetNextOutputChunk()) {
      out.append(chunk->GetTextOrEmpty(), static_cast<size_t>(chunk->GetLength()));
    }
    return out;
  }

  int CountFiles(CEmailStore* store) {
    int count = 0;
    for (auto email = store->GetFirstEmail(); email != nullptr; email = store->GetNextEmail()) count++;
    return count;
  }

  std::unique_ptr<CCensorProcess> censor;
};

TEST_F(CensorProcessTest, SubjectAndContentTable) {
  struct Row {
    std::string settings;
    std::string headers;
    std::string body;
    bool passes;
    std::string subject;  // of the e-mail that goes on
    std::string bodyHas;  // a text its output holds
    std::string property;  // its "censor" property
  };
  const std::vector<Row> rows = {
      // Inbound mail is not censored when only outbound is.
      {"censoraction=Hide\ncensortypes=Outbound\ndisallowphrasessubject=secret",
       "From: x@outside.example\r\nTo: bob@site.example\r\nSubject: a secret\r\n", "Hi\r\n", true, "a secret", "", ""},
      // Hide and mark: the phrase gives way to the hide text, the mark comes once.
      {"censoraction=Hide,Mark,CensoredStore\ncensortypes=Outbound\ndisallowphrasessubject=secret",
       std::string(kOutbound) + "Subject: Censored: the secret plan\r\n", "Hi\r\n", true,
       "Censored: the ******** plan", "", "marked"},
      // A star joins two words with anything between them, or none.
      {"censoraction=Hide\ndisallowphrasessubject=top*plan", std::string(kOutbound) + "Subject: top plan, topplan\r\n",
       "Hi\r\n", true, "********", "", ""},
      // '?' is one character or none; other characters stand for themselves.
      {"censoraction=Hide\ndisallowphrasessubject=c?t,a.b,(x)",
       std::string(kOutbound) + "Subject: cat ct cart axb a.b (x) x\r\n", "Hi\r\n", true,
       "******** ******** cart axb ******** ******** x", "", ""},
      // A hide text that holds the phrase is not hidden again.
      {"censoraction=Hide\ndisallowphrasessubject=secret\nhidestring=[secret]",
       std::string(kOutbound) + "Subject: secret\r\n", "Hi\r\n", true, "[secret]", "", ""},
      // An empty subject list takes the content phrases.
      {"censoraction=Mark\ndisallowphrasescontent=budget", std::string(kOutbound) + "Subject: the budget\r\n",
       "Fine\r\n", true, "Censored:the budget", "", ""},
      {"censoraction=Hide\ndisallowphrasescontent=budget", std::string(kOutbound) + "Subject: hi\r\n",
       "The Budget is 5.\r\n", true, "hi", "The ******** is 5.", ""},
      // Block without the store deletes; with it the e-mail is filed.
      {"censoraction=Block\ndisallowphrasescontent=budget", std::string(kOutbound) + "Subject: hi\r\n",
       "budget\r\n", false, "", "", ""},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    Configure(row.settings);
    std::unique_ptr<CEmail> email = Run(Message(row.headers, row.body), "row" + std::to_string(i));
    ASSERT_EQ(email != nullptr, row.passes) << i;
    if (email == nullptr) continue;
    EXPECT_STREQ(email->GetSubject(), row.subject.c_str()) << i;
    if (!row.bodyHas.empty()) {
      EXPECT_NE(Output(*email).find(row.bodyHas), std::string::npos) << i << Output(*email);
    }
    const char* property = email->GetProperty("censor");
    EXPECT_EQ(property != nullptr ? property : "", row.property) << i;
  }
}

// Python's email package decodes every text part of the output: the phrases are hidden
// in each and the rest is unchanged.
TEST_F(CensorProcessTest, HidesInEveryKindOfTextPart) {
  Configure("censoraction=Hide\ndisallowphrasescontent=secret");
  const std::string body =
      "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
      "--alt\r\nContent-Type: text/plain\r\n\r\nplain secret text\r\n"
      "--alt\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<p>html secret=3D text</p>\r\n--alt--\r\n"
      "--outer\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "YmFzZTY0IHNlY3JldCB0ZXh0Cg==\r\n"
      "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
      "From: c@outside.example\r\nSubject: inner\r\n\r\ninner secret text\r\n"
      "--outer\r\nContent-Type: application/octet-stream\r\n\r\nbinary secret\r\n--outer--\r\n";
  std::unique_ptr<CEmail> email = Run(Message(std::string(kOutbound) +
                                                  "Subject: parts\r\nMIME-Version: 1.0\r\n"
                                                  "Content-Type: multipart/mixed; boundary=\"outer\"\r\n",
                                              body));
  ASSERT_NE(email, nullptr);
  const std::string file = root.Join("out.eml");
  ASSERT_TRUE(WriteTestFile(file, Output(*email)));
  const ProgramRun run = RunProgram(
      {"/usr/bin/python3", "-c",
       "import email, sys\n"
       "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
       "for p in m.walk():\n"
       "    if not p.is_multipart() and p.get_content_type() != 'message/rfc822':\n"
       "        print(p.get_content_type(), p.get_payload(decode=True).decode().strip())\n",
       file});
  EXPECT_EQ(run.output,
            "text/plain plain ******** text\n"
            "text/html <p>html ********= text</p>\n"
            "text/plain base64 ******** text\n"
            "text/plain inner ******** text\n"
            "application/octet-stream binary secret\n")
      << run.errors << Output(*email);
}

TEST_F(CensorProcessTest, BlockedMailIsFiledAndTheAlertComesAtTheExactCount) {
  Configure("censoraction=Block,CensoredStore\ndisallowphrasessubject=secret\nalert=yes\nalertafter=2");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Run(Message(std::string(kOutbound) + "Subject: secret " + std::to_string(i) + "\r\n", "x\r\n"),
                  "b" + std::to_string(i)),
              nullptr);
  }
  ASSERT_EQ(censor->GetStoreCount(), 1);
  EXPECT_STREQ(censor->GetStore(0)->GetKeyName(), "censored");
  EXPECT_EQ(CountFiles(censor->GetStore(0)), 3);
  // One alert, to the first administrator with the other on Cc, queued on the direct path.
  std::vector<std::string> alerts;
  for (auto email = queue->GetFirstEmail(); email != nullptr; email = queue->GetNextEmail()) {
    alerts.push_back(email->GetSubject() != nullptr ? email->GetSubject() : "");
  }
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].find("Alert: Censored store contains more than 2 censored emails."), std::string::npos);
}

}  // namespace
