// The built-in NTLM mechanism: negotiate message in, challenge message out (see
// sasl_builtin_mechanisms.h).

#include "mailserver/security/sasl/sasl_builtin_mechanisms.h"
#include "mailserver/security/sasl/sasl_server.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/utf16le_bytes.h"
#include "shared/net/multiplexer/login_info.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/net/ntlm/ntlm_message.h"
#include "shared/platform/os_random.h"

namespace {

// Answers an NTLM negotiate message with a challenge built from the server's host name, its realm
// and fresh random bytes. Step uses stepCount to tell an opening without data from the negotiate
// message and from what follows it, which gets kSaslNotImplemented. AnswerNegotiate derives the
// reply flags first, because they decide how the target name is encoded and whether it is sent; it
// then writes a fixed header followed by the target and the target information.
constexpr int32_t kNegotiateMinimum = 16;
// The header's size: signature 8, type 4, target reference 8, flags 4, challenge 8, two zero words
// 8, target information reference 8 and version 8 make 56. A change to the header must change this
// too.
constexpr uint32_t kChallengePayloadOffset = 56;
constexpr unsigned char kVersionBytes[8] = {0, 0, 0, 5, 15, 0, 0, 0};

// The challenge's flags, derived from the client's.
uint32_t ReplyFlags(uint32_t client, bool haveHost) {
  uint32_t flags = client;
  flags &= (client & kNtlmFlagUnicode) != 0 ? ~kNtlmFlagOem : ~kNtlmFlagUnicode;
  if ((client & (kNtlmFlagSign | kNtlmFlagSeal)) == 0) flags &= ~(kNtlmFlag56 | kNtlmFlag128);
  flags |= kNtlmFlagVersion;
  flags &= ~kNtlmFlagIdentify;
  // Keeps only bits 0 to 14 of what is set so far. The target flags and the target information
  // flag are added after this mask; set earlier, those above bit 14 would be lost.
  if ((client & kNtlmFlagNtlm) != 0) flags &= 0x7fff;
  if (haveHost && (client & kNtlmFlagRequestTarget) != 0) {
    flags |= kNtlmFlagTargetTypeDomain | kNtlmFlagRequestTarget;
  } else {
    flags &= ~(kNtlmFlagTargetTypeDomain | kNtlmFlagRequestTarget);
  }
  flags |= kNtlmFlagTargetInfo;
  flags &= ~kNtlmFlagAlwaysSign;
  if ((client & kNtlmFlagExtendedSecurity) != 0) {
    flags &= ~kNtlmFlagExtendedSecurity;
    flags |= kNtlmFlagTargetInfo | 0x00000080;
  }
  return flags;
}

// Writes id, byte length and value. A host of three ASCII letters takes 6 bytes as UTF-16, so its
// pair is 2 + 2 + 6 = 10 bytes; an empty value gives 4.
bool AppendAvPair(CStr& out, uint16_t id, const CStr& value) {
  CStr wide;
  if (!AppendUtf16LeBytes(value.GetLength(), value.GetData(), wide)) return false;
  AppendNtlmLe(out, id, 2);
  AppendNtlmLe(out, static_cast<uint32_t>(wide.GetLength()), 2);
  out.AppendBytes(wide.GetLength(), wide.GetData());
  return true;
}

}  // namespace

int32_t CSaslNtlmMechanism::GetMechanismBit() const { return kSaslMechanismNtlm; }

int32_t CSaslNtlmMechanism::Step(const CStr* input, CStr& output) {
  const bool hasInput = input != nullptr && input->GetLength() > 0;
  // A negotiate message sent as the initial response counts as the client's first step.
  if (stepCount == 0 && !hasInput) {
    stepCount = 1;
    return kSaslContinue;
  }
  // An empty input after the opening leaves stepCount as it is, so the exchange still waits for
  // the same message.
  if (!hasInput || stepCount > 2) return kSaslContinue;
  if (stepCount <= 1) {
    // Advanced before the answer is built, so a rejected negotiate message is not followed by a
    // second try.
    stepCount = 2;
    return AnswerNegotiate(*input, output);
  }
  stepCount = 3;
  return kSaslNotImplemented;
}

int32_t CSaslNtlmMechanism::AnswerNegotiate(const CStr& negotiate, CStr& output) {
  if (!IsNtlmMessage(negotiate, kNtlmNegotiateMessage, kNegotiateMinimum)) return kSaslBadProtocol;
  clientFlags = ReadNtlmLe32(negotiate, 12);
  const CStr& host = server->hostName;
  const uint32_t flags = ReplyFlags(clientFlags, host.IsNotEmpty());

  CStr target;
  if ((flags & kNtlmFlagRequestTarget) != 0) {
    CStr upper(host);
    for (int32_t i = 0; i < upper.GetLength(); ++i) {
      upper.GetData()[i] = static_cast<char>(AsciiToUpper(static_cast<unsigned char>(upper.GetData()[i])));
    }
    if ((flags & kNtlmFlagUnicode) != 0) {
      if (!AppendUtf16LeBytes(upper.GetLength(), upper.GetData(), target)) return kSaslBadProtocol;
    } else {
      target = upper;
    }
  }
  CStr targetInfo;
  if ((clientFlags & kNtlmFlagExtendedSecurity) != 0) {
    const CStr empty;
    if (!AppendAvPair(targetInfo, 1, host) || !AppendAvPair(targetInfo, 2, server->realm) ||
        !AppendAvPair(targetInfo, 3, empty) || !AppendAvPair(targetInfo, 4, empty) ||
        !AppendAvPair(targetInfo, 5, empty)) {
      return kSaslBadProtocol;
    }
    AppendNtlmLe(targetInfo, 0, 4);  // end of list
  }
  if (!FillRandomBytes(serverChallenge, sizeof serverChallenge)) return kSaslOutOfMemory;

  CStr message;
  message.AppendBytes(8, kNtlmSignature);
  AppendNtlmLe(message, kNtlmChallengeMessage, 4);
  AppendNtlmReference(message, target.GetLength(), kChallengePayloadOffset);
  AppendNtlmLe(message, flags, 4);
  message.AppendBytes(sizeof serverChallenge, serverChallenge);
  AppendNtlmLe(message, 0, 4);
  AppendNtlmLe(message, 0, 4);
  // The flag alone is not enough: without extended security from the client targetInfo stays
  // empty, and its reference gets length 0.
  const bool withInfo = (flags & kNtlmFlagTargetInfo) != 0 && targetInfo.IsNotEmpty();
  AppendNtlmReference(message, withInfo ? targetInfo.GetLength() : 0,
                      kChallengePayloadOffset + static_cast<uint32_t>(target.GetLength()));
  // Both branches write eight bytes, which keeps the payload at its fixed offset.
  if ((flags & kNtlmFlagVersion) != 0) {
    message.AppendBytes(sizeof kVersionBytes, kVersionBytes);
  } else {
    AppendNtlmLe(message, 0, 4);
    AppendNtlmLe(message, 0, 4);
  }
  message.AppendBytes(target.GetLength(), target.GetData());
  if (withInfo) message.AppendBytes(targetInfo.GetLength(), targetInfo.GetData());
  output.AppendBytes(message.GetLength(), message.GetData());
  return kSaslContinue;
}
