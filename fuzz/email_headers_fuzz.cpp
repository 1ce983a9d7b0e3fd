// libFuzzer target: the header values of a received message as CEmail reads them:
// address lists (From, To, Cc, Reply-To, Return-Path, Delivered-To, Envelope-To) through
// the lenient address parser, encoded words (the decoded subject and display names),
// folded lines, dates, Received lines, importance and sensitivity; and the header block
// written again after the usual edits.
//
// Input: byte 0 chooses the target character set of decoded words (bit 0: UTF-8, else
// ISO-8859-1) and whether the edits are made (bit 1); the rest is the message (up to
// 256 KB).
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - an address that counts as valid holds no CR, LF or TAB (it is written into header
//     lines and commands as it is);
//   - edits never add a header field: after the subject is set to its own decoded text
//     (which may hold line breaks) and the From address is added to To, the written
//     message has no more "X-Injected" fields than the input.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "shared/base/lists/sz_list.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/addresses/email_address_list.h"
#include "shared/email/headers/charset_str.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_output_support.h"

namespace {

void CheckAddress(CEmailAddress* address) {
  if (address == nullptr) return;
  address->GetDisplayName();
  address->GetLocalPart(true);
  address->GetDomainName();
  address->GetTopLevelDomain();
  if (!address->IsValid(false)) return;
  const char* text = address->GetAddress();
  Check(text != nullptr && std::strpbrk(text, "\r\n\t") == nullptr,
        "a valid address holds no line break or TAB");
}

void ParseList(const char* value, const char* charset) {
  CEmailAddressList list;
  std::string copy(value);
  list.Parse(copy.data());
  for (int32_t i = 0; i < list.count; ++i) CheckAddress(list.items[i]);
  CXStr full;
  list.FormatFull(full, true);
  CXStr bare;
  list.FormatAddresses(bare);
  CCharsetStr decoded(value);
  decoded.DecodeToCharset(charset);
}

// Header fields named "X-Injected" (any case) in the message's header block.
int32_t CountInjected(CEmail& email) {
  int32_t count = 0;
  for (int32_t i = 0; i < email.GetHeaderLineCount(); ++i) {
    const char* line = email.GetHeaderLine(i);
    if (line != nullptr && strncasecmp(line, "X-Injected:", 11) == 0) ++count;
  }
  return count;
}

void ReadEverything(CEmail& email, const char* charset) {
  CheckAddress(email.GetFrom());
  email.GetFromAddressText();
  email.GetFromDisplayName();
  email.GetMessageId();
  email.GetReturnPath();
  email.GetReplyTo();
  for (int32_t i = 0; i < email.GetToCcCount(); ++i) CheckAddress(email.GetToCcAddress(i));
  email.GetSubject();
  email.GetDecodedSubject();
  email.GetDate(false);
  email.GetDate(true);
  email.GetImportance();
  email.GetSensitivity();
  email.CountReceivedHeaders();
  email.GetOriginatingIp();
  email.GetReceivedForAddress("*@*");
  email.GetDeliveredToList();
  email.GetEnvelopeToList();
  email.GetReplyAddress();
  std::unique_ptr<CSZList> bcc;
  email.CollectHeaderAddresses(4, "Bcc:", bcc);
  // Every header line's value through the list parser and the word decoder.
  for (int32_t i = 0; i < email.GetHeaderLineCount() && i < 64; ++i) {
    const char* line = email.GetHeaderLine(i);
    const char* colon = line != nullptr ? std::strchr(line, ':') : nullptr;
    if (colon != nullptr) ParseList(colon + 1, charset);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (256 << 10)) return 0;
  const char* charset = (data[0] & 1) != 0 ? "utf-8" : nullptr;
  const std::string message(reinterpret_cast<const char*>(data + 1), size - 1);
  std::unique_ptr<CEmail> email = EmailOverBytes(message);
  ReadEverything(*email, charset);
  if ((data[0] & 2) == 0) return 0;

  const int32_t injected = CountInjected(*email);
  const std::string subject = email->GetDecodedSubject();
  email->SetSubject(subject.c_str());
  if (const char* from = email->GetFromAddressText(); from != nullptr && *from != 0) {
    email->AddToText(from);
  }
  const std::string written = ChunkOutput(*email);
  std::unique_ptr<CEmail> again = EmailOverBytes(written);
  Check(CountInjected(*again) <= injected, "an edit adds no header field");
  ReadEverything(*again, charset);
  return 0;
}
