// libFuzzer target: machine-made mail as the system recognises and answers it: the
// classifiers of a received message (IsBounce at every level, IsDelayNotice,
// IsAutoReplySubject, IsReply, IsForward, CNDREmail::MayReportOn), and a non-delivery
// report made about that message from a remote server's hostile reply (the delivery
// status code, the delivery-status part, the templates filled from the message).
//
// Input: byte 0 chooses whether the message goes along with the report (bit 0); the
// rest up to the first LF is the remote reply for the failed recipient, then the
// returned message (up to 256 KB).
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - the delivery status code is "<4 or 5>.<number>.<number>";
//   - every line of the delivery-status text is empty or a "Name: value" field in
//     printable ASCII, so no value can add fields or recipient groups;
//   - the report itself, read back as received mail, is a bounce at level 0 and no
//     report may answer it (no mail loop between two servers).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "mailserver/app/ndr/ndr_delivery_status.h"
#include "mailserver/app/ndr/ndr_email.h"
#include "mailserver/app/ndr/ndr_settings.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_output_support.h"

namespace {

bool IsStatusCode(const std::string& code) {
  size_t position = 0;
  if (code.size() < 5 || (code[0] != '4' && code[0] != '5') || code[1] != '.') return false;
  position = 2;
  for (int part = 0; part < 2; ++part) {
    const size_t start = position;
    while (position < code.size() && std::isdigit(static_cast<unsigned char>(code[position]))) {
      ++position;
    }
    if (position == start || position - start > 3) return false;
    if (part == 0) {
      if (position >= code.size() || code[position] != '.') return false;
      ++position;
    }
  }
  return position == code.size();
}

void CheckStatusText(const CStr& text) {
  const std::string all(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find("\r\n", start);
    Check(end != std::string::npos, "every delivery-status line ends with CR LF");
    const std::string line = all.substr(start, end - start);
    for (unsigned char c : line) Check(c >= 0x20 && c < 0x7f, "a field is printable ASCII");
    if (!line.empty()) {
      const size_t colon = line.find(": ");
      Check(colon != std::string::npos && colon > 0, "a line is a field");
      for (size_t i = 0; i < colon; ++i) {
        Check(std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '-',
              "a field name is a name");
      }
    }
    start = end + 2;
  }
}

void Classify(CEmail& email) {
  for (int32_t level = 0; level <= 2; ++level) email.IsBounce(level);
  email.IsDelayNotice();
  email.IsAutoReplySubject();
  email.IsReply();
  email.IsForward();
  CNDREmail::MayReportOn(email);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (256 << 10)) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t lineEnd = rest.find('\n');
  const std::string diagnostic = rest.substr(0, lineEnd);
  const std::string message = lineEnd == std::string::npos ? "" : rest.substr(lineEnd + 1);

  std::unique_ptr<CEmail> returned = EmailOverBytes(message);
  returned->SetSender("sender@example.org");
  Classify(*returned);

  Check(IsStatusCode(DeliveryStatusCode(diagnostic)), "a status code is well formed");
  const char* to = returned->GetToCount() > 0 ? returned->GetToAddress(0)->GetAddress() : nullptr;
  const std::vector<NDRRecipientStatus> recipients = {
      {to != nullptr ? to : "rcpt@example.net", diagnostic}, {diagnostic, "550 5.1.1 unknown"}};
  CheckStatusText(BuildDeliveryStatusText(diagnostic.c_str(), 1700000000, recipients));

  CNDRSettings settings;
  std::unique_ptr<CNDREmail> report = settings.CreateNDR("example.test", "ndr", nullptr, nullptr);
  Check(report != nullptr, "a report is made in memory");
  report->SetTemplates(kNDRDefaultSubject, kNDRDefaultMessage);
  report->SetReportingMta("mx.example.test");
  report->ExpandTemplates("example.test", *returned, diagnostic.c_str(), recipients,
                          data[0] & 1);
  std::unique_ptr<CEmail> received = EmailOverBytes(ChunkOutput(*report));
  received->SetSender("postmaster@example.test");
  Classify(*received);
  Check(received->IsBounce(0) == 1, "a report of ours reads as a bounce");
  Check(!CNDREmail::MayReportOn(*received), "no report answers a report");
  return 0;
}
