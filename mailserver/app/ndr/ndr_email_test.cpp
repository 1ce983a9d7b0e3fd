// Tests of non-delivery reports: the texts a component's section gives them, the tags
// filled from the returned e-mail, the mail that may not be answered by a report, and a
// whole report written to a real store and read back by Python's email package as an
// RFC 3464 report with the null envelope sender.
#include "mailserver/app/ndr/ndr_email.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "mailserver/app/ndr/ndr_settings.h"
#include "shared/app/config/config.h"
#include "shared/base/lists/sz_list.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/platform/testing/run_program.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

// The tests go the way a component does: Settings turns configuration text into a CNDRSettings,
// CreateNDR makes a report from it, and an Expand method fills it from the e-mail that Failed
// builds. The schema below declares the keys that Configure reads and is parsed afresh for each
// test. Most checks read the report object or its output text straight from memory, with no store
// given. The last test gives a queue, writes the report there and checks what comes back out of
// it.
constexpr char kSchema[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor><config>
  <section uid="smtpsender" name="SMTPSender">
    <parameter uid="customndrfrom" name="customndrfrom"><type>text</type><default></default></parameter>
    <parameter uid="customndrsender" name="customndrsender"><type>text</type><default></default></parameter>
    <parameter uid="maxretryndrsender" name="maxretryndrsender"><type>text</type><default></default></parameter>
    <parameter uid="customndrsubject" name="customndrsubject"><type>text</type><default></default></parameter>
    <parameter uid="customndrmessage" name="customndrmessage"><type>text</type><default></default></parameter>
    <parameter uid="attachoriginal" name="attachoriginal"><type>flag</type><default>no</default></parameter>
    <parameter uid="customndrinclude" name="customndrinclude"><type>flag</type><default>no</default></parameter>
    <parameter uid="maxretryndrincludeoriginal" name="maxretryndrincludeoriginal"><type>flag</type><default>no</default></parameter>
  </section>
</config></configdescriptor>
)xml";

class NDREmailTest : public EmailStoreTestBase {
 protected:
  // The base fixture is set up first. A fatal failure here keeps the test body from running, so no
  // test works with an unparsed schema.
  void SetUp() override {
    EmailStoreTestBase::SetUp();
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema), 0);
  }

  // An empty text leaves each key at its default. The configuration object dies on return, which
  // is harmless because the settings hold their own strings.
  CNDRSettings Settings(const char* text) {
    CConfig config;
    config.SetText(text);
    CNDRSettings settings;
    // EXPECT, not ASSERT: the fatal form needs a function that returns void.
    EXPECT_EQ(settings.Configure(config, schema.root.get(), "smtpsender"), 1);
    return settings;
  }

  // Three recipients cover the cases: bob failed with a status code in his error, carol is
  // deferred with an error that has none, and dave was delivered and must not be reported. The
  // "error" property differs from both recipient errors, so a test can tell which text went where.
  static std::unique_ptr<CQueuedEmail> Failed(const std::string& subject) {
    auto email = std::make_unique<CQueuedEmail>();
    email->SetId("f1");
    email->SetSender("ann@example.org");
    email->AddRecipient("bob@example.net");
    email->AddRecipient("carol@example.net");
    email->AddRecipient("dave@example.net");
    // The subject goes into the header as given, so a caller can pass an encoded word.
    AttachTestMessage(*email, "From: Ann <ann@example.org>\r\nTo: bob@example.net\r\nSubject: " + subject +
                                  "\r\nDate: Thu, 01 Jan 2026 10:00:00 +0000\r\n\r\nHello Bob.\r\n");
    email->SetResult("bob@example.net", kDeliveryFailed, "550 5.1.1 <bob@example.net>: user unknown");
    email->SetResult("carol@example.net", kDeliveryDeferred, "No mail exchanger found");
    email->SetResult("dave@example.net", kDeliveryDelivered, nullptr);
    email->SetProperty("error", "Too many retries");
    return email;
  }

  CXMLDocument schema;
};

TEST_F(NDREmailTest, SettingsFromTheSection) {
  // The schema's empty defaults must not displace the built-in subject and message.
  const CNDRSettings plain = Settings("");
  EXPECT_STREQ(plain.GetSubjectTemplate().GetTextOrEmpty(), kNDRDefaultSubject);
  EXPECT_STREQ(plain.GetMessageTemplate().GetTextOrEmpty(), kNDRDefaultMessage);
  EXPECT_EQ(plain.GetAttachFlag(), 0);
  EXPECT_EQ(plain.GetSenderAddress().GetLength(), 0);

  // A set attachoriginal wins even when it says no; customndrsender falls back on
  // maxretryndrsender only while it is not set itself.
  const struct {
    const char* text;
    int32_t attach;
    const char* sender;
  } cases[] = {
      {"[SMTPSender]\nattachoriginal=0\ncustomndrinclude=1\nmaxretryndrincludeoriginal=1\n", 0, ""},
      {"[SMTPSender]\ncustomndrinclude=1\n", 1, ""},
      {"[SMTPSender]\ncustomndrinclude=0\nmaxretryndrincludeoriginal=1\n", 0, ""},
      {"[SMTPSender]\nmaxretryndrincludeoriginal=1\nmaxretryndrsender=retry@example.org\n", 1,
       "retry@example.org"},
      {"[SMTPSender]\ncustomndrsender=ndr@example.org\nmaxretryndrsender=retry@example.org\n", 0,
       "ndr@example.org"},
  };
  // In row three customndrinclude=0 is set, so maxretryndrincludeoriginal=1 is not consulted and
  // the flag is 0. Row four sets neither earlier key, so the last one decides and gives 1.
  for (const auto& c : cases) {
    const CNDRSettings settings = Settings(c.text);
    EXPECT_EQ(settings.GetAttachFlag(), c.attach) << c.text;
    EXPECT_STREQ(settings.GetSenderAddress().GetTextOrEmpty(), c.sender) << c.text;
  }
}

TEST_F(NDREmailTest, TagsAndSenders) {
  auto failed = Failed("Lunch");
  {
    // No settings, no administrators: default texts, the domain's postmaster as From
    // and the null envelope sender.
    std::unique_ptr<CNDREmail> report = Settings("").CreateNDR("example.org", "ndr", nullptr, nullptr);
    ASSERT_NE(report, nullptr);
    report->ExpandForFailure("example.org", *failed);
    EXPECT_STREQ(report->GetSubject(), "Undeliverable: Lunch");
    const std::string out = ChunkOutput(*report);
    EXPECT_NE(out.find("From: \"Postmaster\" <postmaster@example.org>"), std::string::npos) << out;
    // The message's reason is the "error" property, not bob's or carol's own error.
    EXPECT_NE(out.find("The email could not be delivered to it's final destination. \r\n\r\nToo many retries"),
              std::string::npos)
        << out;
    EXPECT_EQ(report->GetSenderAddress() == nullptr || *report->GetSenderAddress() == 0, true);
    EXPECT_STREQ(report->GetProperty("systype"), "ndr");
    EXPECT_NE(out.find("X-QZV-AutoGenerated: ndr"), std::string::npos);
  }
  {
    // Tags in capitals: the case-free ones are filled, "<DOMAIN>" and "<REASON>" are not.
    CSZList admins;
    admins.Add("admin@example.org");
    // The administrator's address becomes the From address, and customndrfrom gives the name shown
    // with it.
    std::unique_ptr<CNDREmail> report =
        Settings("[SMTPSender]\ncustomndrfrom=Mail Robot\n"
                 "customndrsubject=<SUBJECT> <reason> <domain> <DOMAIN> <REASON>\n"
                 "customndrmessage=To: <TO>From: <From> <reason> <REASON> <mine>\n")
            .CreateNDR("example.org", "ndr", nullptr, &admins);
    ASSERT_NE(report, nullptr);
    // Own tags go first: expanding copies the message into a part, which a later ReplaceTag would
    // not reach.
    report->ReplaceTag("<mine>", "own");
    report->ExpandForFailure("example.org", *failed);
    // "Lunch" appears twice because the reason tag in a subject is filled with the returned
    // subject.
    EXPECT_STREQ(report->GetSubject(), "Lunch Lunch example.org <DOMAIN> <REASON>");
    const std::string out = ChunkOutput(*report);
    // Each reported recipient adds its address, a comma and a line break, so "From:" starts a new
    // line although the template has no break before it.
    EXPECT_NE(out.find("To: bob@example.net,\r\ncarol@example.net,\r\nFrom: ann@example.org "
                       "Too many retries <REASON> own"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("From: \"Mail Robot\" <admin@example.org>"), std::string::npos) << out;
    EXPECT_EQ(out.find("dave@"), std::string::npos);  // delivered recipients are not reported
  }
  {
    // A subject with an encoded line break cannot add a header to the report.
    auto hostile = Failed("=?utf-8?q?Hi=0D=0ABcc:_x@example.com?=");
    std::unique_ptr<CNDREmail> report = Settings("").CreateNDR("example.org", "ndr", nullptr, nullptr);
    report->ExpandForFailure("example.org", *hostile);
    // The encoded =0D=0A decodes to CR LF, and both become blanks, so "Bcc:" stays inside the
    // subject line. The attach flag is 0 here, so the returned e-mail's own headers are not part
    // of the searched output.
    EXPECT_EQ(ChunkOutput(*report).find("\nBcc:"), std::string::npos);
  }
}

TEST_F(NDREmailTest, MailThatNoReportAnswers) {
  auto plain = MakeTestEmail("a", "ann@example.org", {"bob@example.net"});
  EXPECT_TRUE(CNDREmail::MayReportOn(*plain));
  auto system = MakeTestEmail("b", "ann@example.org", {"bob@example.net"});
  // All else equals the plain e-mail above, so the property alone causes the refusal.
  system->SetProperty("systype", "ndr");
  EXPECT_FALSE(CNDREmail::MayReportOn(*system));
  auto nullSender = MakeTestEmail("c", "", {"bob@example.net"});
  EXPECT_FALSE(CNDREmail::MayReportOn(*nullSender));

  // A report arriving from elsewhere is a bounce.
  auto failed = Failed("Lunch");
  std::unique_ptr<CNDREmail> report = Settings("").CreateNDR("example.org", "ndr", nullptr, nullptr);
  report->ExpandForFailure("example.org", *failed);
  auto bounce = MakeTestEmail("d", "ann@example.org", {"bob@example.net"});
  // This envelope has a sender and the test sets no "systype" on it, so the refusal has to come
  // from the report's text.
  AttachTestMessage(*bounce, ChunkOutput(*report));
  EXPECT_FALSE(CNDREmail::MayReportOn(*bounce));
}

// Prints one line per fact, with line breaks inside a text shown as "/", so the whole report
// compares as one string. The parser gives a delivery-status part as a list of header blocks, the
// first for the report and one for each recipient. Arrival-Date is left out of the comparison.
constexpr char kReadReport[] = R"PY(
import email, email.policy, sys
message = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
print("type", message.get_content_type(), message.get_param("report-type"))
print("subject", message["Subject"])
for part in message.iter_parts():
    print("part", part.get_content_type())
    if part.get_content_type() == "message/delivery-status":
        for block in part.get_payload():
            print("block", "|".join("%s=%s" % (k, v) for k, v in block.items() if k != "Arrival-Date"))
    elif part.get_content_type() == "message/rfc822":
        inner = part.get_payload()[0]
        print("returned", inner["Subject"], inner.get_content().strip())
    else:
        print("text", part.get_content().strip().replace("\r\n", "/").replace("\n", "/"))
)PY";

TEST_F(NDREmailTest, QueuedReportReadsAsDeliveryStatusReport) {
  auto queue = OpenStore("", "Queue", 0);
  auto failed = Failed("Lunch");
  // The name given here is the one expected as Reporting-MTA; ExpandForFailure gets a different
  // domain, so a mix-up would show.
  std::unique_ptr<CNDREmail> report = Settings("[SMTPSender]\nattachoriginal=1\n")
                                          .CreateNDR("mail.example.org", "ndr", &queue->GetQueue(), nullptr);
  ASSERT_NE(report, nullptr);
  // The recipient must be there before WriteToStore, which copies the envelope.
  report->AddRecipient("ann@example.org");
  report->ExpandForFailure("example.org", *failed);
  // The returned e-mail is dropped at once and the report is destroyed next, so the checks below
  // rest on the queue alone.
  ASSERT_NE(report->WriteToStore(), nullptr);
  report.reset();

  std::unique_ptr<CEmail> stored = queue->GetFirstEmail();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->GetSenderAddress() == nullptr || *stored->GetSenderAddress() == 0, true);
  EXPECT_STREQ(stored->GetRecipient(0), "ann@example.org");
  EXPECT_STREQ(stored->GetProperty("systype"), "ndr");
  EXPECT_FALSE(CNDREmail::MayReportOn(*stored));

  const std::string path = root.Join("report.eml");
  ASSERT_TRUE(stored->SaveAsEmlFile(path.c_str()));
  const ProgramRun run = RunProgram({"/usr/bin/python3", "-c", kReadReport, path}, 30000);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  // Bob's status 5.1.1 is taken from his error "550 5.1.1 ..."; carol's error holds no such code
  // and gives 5.0.0. Her deferred delivery is reported as failed too, and dave has no block.
  EXPECT_EQ(run.output,
            "type multipart/report delivery-status\n"
            "subject Undeliverable: Lunch\n"
            "part text/plain\n"
            "text The email could not be delivered to it's final destination. //Too many retries\n"
            "part message/delivery-status\n"
            "block Reporting-MTA=dns; mail.example.org\n"
            "block Final-Recipient=rfc822; bob@example.net|Action=failed|Status=5.1.1|"
            "Diagnostic-Code=smtp; 550 5.1.1 <bob@example.net>: user unknown\n"
            "block Final-Recipient=rfc822; carol@example.net|Action=failed|Status=5.0.0|"
            "Diagnostic-Code=smtp; No mail exchanger found\n"
            "part message/rfc822\n"
            "returned Lunch Hello Bob.\n");
}

}  // namespace
