// Tests of the delivery-status part: status codes read from replies, hostile texts kept
// inside their fields, and a whole report (readable text, delivery status, returned
// message) read back by Python's email package as an RFC 3464 report.
#include "mailserver/app/ndr/ndr_delivery_status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/email/message/email.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// An enhanced code counts only after a three-digit reply code and a blank or hyphen. In "550
// 5.1.1234 x" the last place stops after 123, and the 4 that follows is neither blank, hyphen nor
// end of text, so the whole code is dropped for the default.
TEST(NDRDeliveryStatus, StatusCodesFromReplies) {
  const struct {
    const char* diagnostic;
    const char* status;
  } cases[] = {{"550 5.1.1 <bob@example.test>: user unknown", "5.1.1"},
               {"552-5.2.2 mailbox full", "5.2.2"},
               {"451 4.4.1 try later", "4.4.1"},
               {"550 5.7.123 policy", "5.7.123"},
               {"250 2.0.0 ok", "5.0.0"},           // a success code names no failure
               {"550 5.1 user unknown", "5.0.0"},   // two places only
               {"550 5.1.1234 x", "5.0.0"},         // four digits
               {"550 user unknown", "5.0.0"},
               {"Connection refused", "5.0.0"},
               {"", "5.0.0"}};
  for (const auto& c : cases) EXPECT_EQ(DeliveryStatusCode(c.diagnostic), c.status) << c.diagnostic;
}

// Each run of line breaks must shrink to one blank, so the injected "Action: delivered" stays
// inside the recipient's value and the injected recipient inside the diagnostic.
TEST(NDRDeliveryStatus, FieldsCannotBeAddedThroughValues) {
  // The arrival time of 0 leaves out Arrival-Date, and carol's empty diagnostic leaves out
  // Diagnostic-Code while her status falls back to 5.0.0.
  const CStr text = BuildDeliveryStatusText(
      "mail.example.test", 0,
      {{"bob@example.test\r\nAction: delivered", "550 5.1.1 gone\r\n\r\nFinal-Recipient: x"},
       {"carol@example.test", ""}});
  EXPECT_STREQ(text.GetTextOrEmpty(),
               "Reporting-MTA: dns; mail.example.test\r\n"
               "\r\n"
               "Final-Recipient: rfc822; bob@example.test Action: delivered\r\n"
               "Action: failed\r\n"
               "Status: 5.1.1\r\n"
               "Diagnostic-Code: smtp; 550 5.1.1 gone Final-Recipient: x\r\n"
               "\r\n"
               "Final-Recipient: rfc822; carol@example.test\r\n"
               "Action: failed\r\n"
               "Status: 5.0.0\r\n");
}

// Collects the whole e-mail as one string. The rewind lets it run more than once on the same
// e-mail, as the last test does when its comparison fails.
std::string Output(CEmail& email) {
  email.RewindOutput();
  std::string all;
  // A null chunk ends the output; each chunk is freed before the next one is kept.
  while (std::unique_ptr<CStr> chunk = email.GetNextOutputChunk()) {
    // The length is passed so that a zero byte inside a chunk would not cut the text short.
    all.append(chunk->GetTextOrEmpty(), static_cast<size_t>(chunk->GetLength()));
  }
  return all;
}

// Prints one line for each thing the test compares. Python parses a delivery-status part into one
// message object per group of fields, hence the loop over blocks. Arrival-Date is turned back into
// epoch seconds, because its text depends on the time zone of the machine that wrote it.
constexpr char kReadReport[] = R"PY(
import email, email.policy, email.utils, sys
message = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
print("type", message.get_content_type(), message.get_param("report-type"))
for part in message.iter_parts():
    print("part", part.get_content_type())
    if part.get_content_type() == "message/delivery-status":
        for block in part.get_payload():
            fields = ["%s=%s" % (k, v) for k, v in block.items()]
            if block["Arrival-Date"]:
                stamp = email.utils.parsedate_to_datetime(block["Arrival-Date"]).timestamp()
                fields = [f if not f.startswith("Arrival-Date=") else "Arrival-Date=%d" % stamp
                          for f in fields]
            print("block", "|".join(fields))
    elif part.get_content_type() == "message/rfc822":
        inner = part.get_payload()[0]
        print("returned", inner["Subject"], inner.get_content().strip())
    else:
        print("text", part.get_content().strip().replace("\n", "/"))
)PY";

// Checks the report with an independent parser: the e-mail is built, written to a file and read
// back, so wrong part types, boundaries or blank lines between groups show up as different output.
TEST(NDRDeliveryStatus, PythonReadsTheWholeReport) {
  CEmail returned;
  returned.SetSimpleBody(kContentTextPlain, kEncoding7Bit, "Hello Bob.");
  returned.SetFrom("Alice <alice@example.test>");
  returned.SetSubject("Lunch");

  CEmail report;
  report.SetFrom("\"Postmaster\" <postmaster@example.test>");
  report.SetSubject("Undeliverable: Lunch");
  report.MakeDeliveryReport();
  report.AddPartWithType("text/plain; charset=UTF-8", "8bit",
                         "The email could not be delivered.\r\n", nullptr, kMultipartReport);
  // Parts are added in the order the expected output lists them: readable text, delivery status,
  // returned message.
  AddDeliveryStatusPart(report,
                        BuildDeliveryStatusText("mail.example.test", 1781377200,
                                                {{"bob@example.test", "550 5.1.1 user unknown"},
                                                 {"carol@example.test", "Connection refused"}}));
  // The returned e-mail is declared before the report and so outlives it, including every call of
  // Output below.
  report.AttachEmailAsPart(&returned);

  ScopedTestFolder folder;
  const std::string path = folder.Join("report.eml");
  ASSERT_TRUE(WriteTestFile(path, Output(report)));
  // With "-c" Python puts the path into sys.argv[1], where the script reads it.
  const ProgramRun run = RunProgram({"/usr/bin/python3", "-c", kReadReport, path}, 30000);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  // The first block holds the per-message fields, with the same arrival number that went in; the
  // other two are the recipients. "Connection refused" carries no reply code, so carol gets 5.0.0
  // but keeps her diagnostic text.
  EXPECT_EQ(run.output,
            "type multipart/report delivery-status\n"
            "part text/plain\n"
            "text The email could not be delivered.\n"
            "part message/delivery-status\n"
            "block Reporting-MTA=dns; mail.example.test|Arrival-Date=1781377200\n"
            "block Final-Recipient=rfc822; bob@example.test|Action=failed|Status=5.1.1|"
            "Diagnostic-Code=smtp; 550 5.1.1 user unknown\n"
            "block Final-Recipient=rfc822; carol@example.test|Action=failed|Status=5.0.0|"
            "Diagnostic-Code=smtp; Connection refused\n"
            "part message/rfc822\n"
            "returned Lunch Hello Bob.\n")
      << Output(report);
}

}  // namespace
