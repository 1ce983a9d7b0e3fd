// The framing of NTLM authentication messages (negotiate, challenge, authenticate):
// the signature, the message types, the negotiate flags both sides use, and the
// little-endian fields and payload references every message is made of.
//
// Interface:
//   IsNtlmMessage(message, type, minimum) -> true when the bytes are at least minimum
//     long, start with "NTLMSSP" and a zero byte and carry the type at offset 8;
//   ReadNtlmLe32(message, offset) -> the 32-bit field (the caller checked the length);
//   ReadNtlmField(message, referenceOffset, field) -> false when the reference at that
//     offset (length 16 bits, maximum 16 bits, offset 32 bits) reaches beyond the
//     message; field gets the bytes it names;
//   AppendNtlmLe(out, value, bytes) appends the low `bytes` bytes of value;
//   AppendNtlmReference(out, length, payloadOffset) appends a payload reference.
//
// Security: every field a peer sends is bounds-checked against the received message
// before a byte of it is read.
#ifndef SHARED_NET_NTLM_NTLM_MESSAGE_H
#define SHARED_NET_NTLM_NTLM_MESSAGE_H

#include <cstdint>

class CStr;

inline constexpr char kNtlmSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
inline constexpr uint32_t kNtlmNegotiateMessage = 1;
inline constexpr uint32_t kNtlmChallengeMessage = 2;
inline constexpr uint32_t kNtlmAuthenticateMessage = 3;

inline constexpr uint32_t kNtlmFlagUnicode = 0x00000001;
inline constexpr uint32_t kNtlmFlagOem = 0x00000002;
inline constexpr uint32_t kNtlmFlagRequestTarget = 0x00000004;
inline constexpr uint32_t kNtlmFlagSign = 0x00000010;
inline constexpr uint32_t kNtlmFlagSeal = 0x00000020;
inline constexpr uint32_t kNtlmFlagNtlm = 0x00000200;
inline constexpr uint32_t kNtlmFlagAlwaysSign = 0x00008000;
inline constexpr uint32_t kNtlmFlagTargetTypeDomain = 0x00020000;
inline constexpr uint32_t kNtlmFlagExtendedSecurity = 0x00080000;
inline constexpr uint32_t kNtlmFlagIdentify = 0x00100000;
inline constexpr uint32_t kNtlmFlagTargetInfo = 0x00800000;
inline constexpr uint32_t kNtlmFlagVersion = 0x02000000;
inline constexpr uint32_t kNtlmFlag128 = 0x20000000;
inline constexpr uint32_t kNtlmFlag56 = 0x80000000;

bool IsNtlmMessage(const CStr& message, uint32_t type, int32_t minimum);
uint32_t ReadNtlmLe32(const CStr& message, int32_t offset);
bool ReadNtlmField(const CStr& message, int32_t referenceOffset, CStr& field);
void AppendNtlmLe(CStr& out, uint32_t value, int32_t bytes);
void AppendNtlmReference(CStr& out, int32_t length, uint32_t payloadOffset);

#endif  // SHARED_NET_NTLM_NTLM_MESSAGE_H
