// GenerateMessageId and BuildDigestMessageId. See message_id.h.
#include "shared/email/message/message_id.h"

#include <cstring>
#include <ctime>

#include "shared/base/checksum/crc.h"
#include "shared/base/numbers/pseudo_random.h"
#include "shared/email/addresses/email_address.h"

namespace {

// The checksums are appended one after another with no separator, so their order in
// BuildDigestMessageId is part of the identity of a message.
void AppendTextCrc(CStr& out, const char* text) {
  out.AppendHex(Crc16(static_cast<int32_t>(std::strlen(text)), text));
}

}  // namespace

CStr GenerateMessageId(const char* domain, int64_t time) {
  if (time == 0) time = static_cast<int64_t>(std::time(nullptr));
  CStr id;
  // %x takes an unsigned int, so only the low 32 bits of the time are used: 1700000000 becomes
  // 6553f100.
  const unsigned stamp = static_cast<unsigned>(time);
  if (domain != nullptr) {
    id.Format("%x%x@%s", stamp, static_cast<unsigned>(PseudoRandom15()), domain);
  } else {
    // The number after "@" is drawn first.
    const unsigned right = static_cast<unsigned>(PseudoRandom15());
    // The order in which C++ evaluates arguments is unspecified, so drawing both numbers inside
    // this call would leave open which one lands after "@".
    id.Format("%x%x@%x", stamp, static_cast<unsigned>(PseudoRandom15()), right);
  }
  return id;
}

void BuildDigestMessageId(const char* from, const char* to, const char* subject, int64_t date,
                          int64_t size, CStr& out, bool brackets) {
  out.Empty();
  if (brackets) out.AppendChar('<');
  CEmailAddress fromAddress;
  if (from != nullptr && *from != 0) {
    fromAddress.Parse(from, nullptr);
    AppendTextCrc(out, from);
  }
  if (to != nullptr && *to != 0) AppendTextCrc(out, to);
  // Unlike an absent From or To, which adds nothing, an absent subject still adds the checksum of
  // "".
  AppendTextCrc(out, subject != nullptr ? subject : "");
  out.AppendChar('.');
  out.AppendHex(static_cast<uint32_t>(date));
  out.AppendHex(static_cast<uint32_t>(size));
  out.AppendChar('@');
  // With no From text the address was never parsed; a null domain leaves the digest ending at "@".
  const char* domain = fromAddress.GetDomain();
  if (domain != nullptr) out.Append(domain);
  if (brackets) out.AppendChar('>');
}
