// The delivery-status part of a non-delivery report (see ndr_delivery_status.h).
#include "mailserver/app/ndr/ndr_delivery_status.h"

#include "shared/email/message/email.h"
#include "shared/email/mime/mime_entity.h"

namespace {

constexpr char kDefaultFailureStatus[] = "5.0.0";

// A field value that cannot leave its line and stays 7-bit.
std::string FieldValue(const std::string& text) {
  std::string value;
  value.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      if (value.empty() || value.back() != ' ') value += ' ';
    } else {
      value += c >= 0x80 ? '?' : static_cast<char>(c);
    }
  }
  while (!value.empty() && value.back() == ' ') value.pop_back();
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "class.subject.detail" at the start of text: a failure class (4 or 5; a success code
// cannot describe a failed recipient) and 1 to 3 digits in each other place (RFC 3463);
// its length, or 0.
size_t EnhancedCodeLength(const std::string& text, size_t start) {
  if (start >= text.size() || (text[start] != '4' && text[start] != '5')) return 0;
  size_t position = start + 1;
  for (int part = 0; part < 2; part++) {
    if (position >= text.size() || text[position] != '.') return 0;
    position++;
    const size_t digits = position;
    while (position < text.size() && IsDigit(text[position]) && position - digits < 3) position++;
    if (position == digits) return 0;
  }
  if (position < text.size() && !(text[position] == ' ' || text[position] == '-')) return 0;
  return position - start;
}

void AppendField(CStr& out, const char* name, const std::string& value) {
  out.Append(name);
  out.Append(": ");
  out.Append(value.c_str());
  out.Append("\r\n");
}

}  // namespace

std::string DeliveryStatusCode(const std::string& diagnostic) {
  const std::string text = FieldValue(diagnostic);
  // "550 5.1.1 text" or "550-5.1.1 text": the reply code, then the enhanced code.
  if (text.size() > 4 && IsDigit(text[0]) && IsDigit(text[1]) && IsDigit(text[2]) &&
      (text[3] == ' ' || text[3] == '-')) {
    const size_t length = EnhancedCodeLength(text, 4);
    if (length > 0) return text.substr(4, length);
  }
  return kDefaultFailureStatus;
}

CStr BuildDeliveryStatusText(const char* reportingMta, int64_t arrivalTime,
                             const std::vector<NDRRecipientStatus>& recipients) {
  CStr out;
  AppendField(out, "Reporting-MTA",
              "dns; " + FieldValue(reportingMta != nullptr ? reportingMta : ""));
  if (arrivalTime > 0) {
    // Local time with its offset, like the Date headers the system writes.
    CStr date;
    date.SetDateTime(arrivalTime, true, true);
    AppendField(out, "Arrival-Date", FieldValue(date.GetTextOrEmpty()));
  }
  for (const NDRRecipientStatus& recipient : recipients) {
    out.Append("\r\n");
    AppendField(out, "Final-Recipient", "rfc822; " + FieldValue(recipient.recipient));
    AppendField(out, "Action", "failed");
    AppendField(out, "Status", DeliveryStatusCode(recipient.diagnostic));
    const std::string diagnostic = FieldValue(recipient.diagnostic);
    if (!diagnostic.empty()) AppendField(out, "Diagnostic-Code", "smtp; " + diagnostic);
  }
  return out;
}

void AddDeliveryStatusPart(CEmail& report, const CStr& text) {
  report.AddPartWithType("message/delivery-status", "7bit", text.GetTextOrEmpty(), nullptr,
                         kMultipartReport);
}
