// The password hashes and challenge responses of NTLM authentication, client side:
// the NT and LM hashes, the DES response of NTLMv1 and LM, the NTLMv2 hash and the
// LMv2 response. MD4 and single DES come from Crypto++, HMAC-MD5 is CHmacMd5Key.
//
// Interface:
//   NtlmNtHash(password, out) -> false when the password cannot be converted: MD4 of
//     the password in UTF-16LE (from the ANSI code page);
//   NtlmLmHash(password, out): the password's first 14 characters upper-cased and
//     zero-padded, each 7-byte half a DES key encrypting "KGS!@#$%";
//   NtlmDesResponse(hash, challenge, out): the hash padded with five zero bytes to 21
//     bytes, three 7-byte DES keys, each encrypting the 8-byte server challenge;
//   NtlmV2Hash(ntHash, identity, out) -> false when the identity cannot be converted:
//     HMAC-MD5 keyed with the NT hash over the identity text (the caller's user and
//     domain text, cased as the caller wants) in UTF-16LE;
//   NtlmLmV2Response(v2Hash, challenge, clientNonce, out): HMAC-MD5 keyed with the
//     NTLMv2 hash over server challenge and client nonce, then the nonce (24 bytes).
//
// Security: the hashes are password equivalents; callers wipe them when done.
//
// Standards: the published NTLM authentication protocol (NTLMv1, LM, LMv2).
#ifndef SHARED_NET_NTLM_NTLM_RESPONSES_H
#define SHARED_NET_NTLM_NTLM_RESPONSES_H

#include <cstddef>

class CStr;

inline constexpr size_t kNtlmHashSize = 16;
inline constexpr size_t kNtlmChallengeSize = 8;
inline constexpr size_t kNtlmResponseSize = 24;

bool NtlmNtHash(const CStr& password, unsigned char out[kNtlmHashSize]);
void NtlmLmHash(const CStr& password, unsigned char out[kNtlmHashSize]);
void NtlmDesResponse(const unsigned char hash[kNtlmHashSize], const unsigned char challenge[kNtlmChallengeSize],
                     unsigned char out[kNtlmResponseSize]);
bool NtlmV2Hash(const unsigned char ntHash[kNtlmHashSize], const CStr& identity, unsigned char out[kNtlmHashSize]);
void NtlmLmV2Response(const unsigned char v2Hash[kNtlmHashSize], const unsigned char challenge[kNtlmChallengeSize],
                      const unsigned char clientNonce[kNtlmChallengeSize], unsigned char out[kNtlmResponseSize]);

#endif  // SHARED_NET_NTLM_NTLM_RESPONSES_H
