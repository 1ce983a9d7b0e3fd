// The built-in NTLM mechanism: negotiate message in, challenge message out (see
// sasl_builtin_mechanisms.h).
#include <cstring>

#include "mailserver/security/sasl/sasl_builtin_mechanisms.h"
#include "mailserver/security/sasl/sasl_server.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/utf16le_bytes.h"
#include "shared/net/multiplexer/login_info.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/platform/os_random.h"

namespace {

constexpr char kNtlmSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t kNegotiateMessage = 1;
constexpr uint32_t kChallengeMessage = 2;
constexpr int32_t kNegotiateMinimum = 16;
constexpr uint32_t kChallengePayloadOffset = 56;

constexpr uint32_t kFlagUnicode = 0x00000001;
constexpr uint32_t kFlagOem = 0x00000002;
constexpr uint32_t kFlagRequestTarget = 0x00000004;
constexpr uint32_t kFlagSign = 0x00000010;
constexpr uint32_t kFlagSeal = 0x00000020;
constexpr uint32_t kFlagNtlm = 0x00000200;
constexpr uint32_t kFlagAlwaysSign = 0x00008000;
constexpr uint32_t kFlagTargetTypeDomain = 0x00020000;
constexpr uint32_t kFlagExtendedSecurity = 0x00080000;
constexpr uint32_t kFlagIdentify = 0x00100000;
constexpr uint32_t kFlagTargetInfo = 0x00800000;
constexpr uint32_t kFlagVersion = 0x02000000;
constexpr uint32_t kFlag128 = 0x20000000;
constexpr uint32_t kFlag56 = 0x80000000;
constexpr unsigned char kVersionBytes[8] = {0, 0, 0, 5, 15, 0, 0, 0};

uint32_t ReadLe32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void AppendLe(CStr& out, uint32_t value, int32_t bytes) {
  char buffer[4];
  for (int32_t i = 0; i < bytes; ++i) buffer[i] = static_cast<char>(value >> (8 * i));
  out.AppendBytes(bytes, buffer);
}

// The challenge's flags, derived from the client's.
uint32_t ReplyFlags(uint32_t client, bool haveHost) {
  uint32_t flags = client;
  flags &= (client & kFlagUnicode) != 0 ? ~kFlagOem : ~kFlagUnicode;
  if ((client & (kFlagSign | kFlagSeal)) == 0) flags &= ~(kFlag56 | kFlag128);
  flags |= kFlagVersion;
  flags &= ~kFlagIdentify;
  if ((client & kFlagNtlm) != 0) flags &= 0x7fff;
  if (haveHost && (client & kFlagRequestTarget) != 0) {
    flags |= kFlagTargetTypeDomain | kFlagRequestTarget;
  } else {
    flags &= ~(kFlagTargetTypeDomain | kFlagRequestTarget);
  }
  flags |= kFlagTargetInfo;
  flags &= ~kFlagAlwaysSign;
  if ((client & kFlagExtendedSecurity) != 0) {
    flags &= ~kFlagExtendedSecurity;
    flags |= kFlagTargetInfo | 0x00000080;
  }
  return flags;
}

bool AppendAvPair(CStr& out, uint16_t id, const CStr& value) {
  CStr wide;
  if (!AppendUtf16LeBytes(value.GetLength(), value.GetData(), wide)) return false;
  AppendLe(out, id, 2);
  AppendLe(out, static_cast<uint32_t>(wide.GetLength()), 2);
  out.AppendBytes(wide.GetLength(), wide.GetData());
  return true;
}

// The payload field reference (length, maximum length, offset) at the current offset.
void AppendReference(CStr& out, int32_t length, uint32_t offset) {
  AppendLe(out, static_cast<uint32_t>(length), 2);
  AppendLe(out, static_cast<uint32_t>(length), 2);
  AppendLe(out, offset, 4);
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
  if (!hasInput || stepCount > 2) return kSaslContinue;
  if (stepCount <= 1) {
    stepCount = 2;
    return AnswerNegotiate(*input, output);
  }
  stepCount = 3;
  return kSaslNotImplemented;
}

int32_t CSaslNtlmMechanism::AnswerNegotiate(const CStr& negotiate, CStr& output) {
  const char* bytes = negotiate.GetData();
  if (negotiate.GetLength() < kNegotiateMinimum || memcmp(bytes, kNtlmSignature, 8) != 0 ||
      ReadLe32(bytes + 8) != kNegotiateMessage) {
    return kSaslBadProtocol;
  }
  clientFlags = ReadLe32(bytes + 12);
  const CStr& host = server->hostName;
  const uint32_t flags = ReplyFlags(clientFlags, host.IsNotEmpty());

  CStr target;
  if ((flags & kFlagRequestTarget) != 0) {
    CStr upper(host);
    for (int32_t i = 0; i < upper.GetLength(); ++i) {
      upper.GetData()[i] = static_cast<char>(AsciiToUpper(static_cast<unsigned char>(upper.GetData()[i])));
    }
    if ((flags & kFlagUnicode) != 0) {
      if (!AppendUtf16LeBytes(upper.GetLength(), upper.GetData(), target)) return kSaslBadProtocol;
    } else {
      target = upper;
    }
  }
  CStr targetInfo;
  if ((clientFlags & kFlagExtendedSecurity) != 0) {
    const CStr empty;
    if (!AppendAvPair(targetInfo, 1, host) || !AppendAvPair(targetInfo, 2, server->realm) ||
        !AppendAvPair(targetInfo, 3, empty) || !AppendAvPair(targetInfo, 4, empty) ||
        !AppendAvPair(targetInfo, 5, empty)) {
      return kSaslBadProtocol;
    }
    AppendLe(targetInfo, 0, 4);  // end of list
  }
  if (!FillRandomBytes(serverChallenge, sizeof serverChallenge)) return kSaslOutOfMemory;

  CStr message;
  message.AppendBytes(8, kNtlmSignature);
  AppendLe(message, kChallengeMessage, 4);
  AppendReference(message, target.GetLength(), kChallengePayloadOffset);
  AppendLe(message, flags, 4);
  message.AppendBytes(sizeof serverChallenge, serverChallenge);
  AppendLe(message, 0, 4);
  AppendLe(message, 0, 4);
  const bool withInfo = (flags & kFlagTargetInfo) != 0 && targetInfo.IsNotEmpty();
  AppendReference(message, withInfo ? targetInfo.GetLength() : 0,
                  kChallengePayloadOffset + static_cast<uint32_t>(target.GetLength()));
  if ((flags & kFlagVersion) != 0) {
    message.AppendBytes(sizeof kVersionBytes, kVersionBytes);
  } else {
    AppendLe(message, 0, 4);
    AppendLe(message, 0, 4);
  }
  message.AppendBytes(target.GetLength(), target.GetData());
  if (withInfo) message.AppendBytes(targetInfo.GetLength(), targetInfo.GetData());
  output.AppendBytes(message.GetLength(), message.GetData());
  return kSaslContinue;
}
