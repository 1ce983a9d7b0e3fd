// The names of the SASL mechanism bits (login_info.h) and the result codes that every
// authenticating part of the system shares, with their texts.
//
// Interface:
//   SaslMechanismName(bit) -> "PLAIN", "CRAM-MD5", "LOGIN", "NTLM", "DIGEST-MD5",
//       "KERBEROS_V4", or null for anything else (a combined mask, 0, the HTTP Digest bit);
//   SaslMechanismFromName(name) -> the bit of a name compared without regard to case;
//       0 for a null, empty or unknown name;
//   SaslResultName(code) -> the text of a result code ("Unknown" for others).
#ifndef SHARED_NET_MULTIPLEXER_SASL_NAMES_H
#define SHARED_NET_MULTIPLEXER_SASL_NAMES_H

#include <cstdint>

// Result codes of the authentication layer.
inline constexpr int32_t kSaslOk = 0;
inline constexpr int32_t kSaslError = -1;
inline constexpr int32_t kSaslContinue = -2;
inline constexpr int32_t kSaslUninitialized = -3;
inline constexpr int32_t kSaslBadParameter = -4;
inline constexpr int32_t kSaslUserNotFound = -5;
inline constexpr int32_t kSaslIncorrectPassword = -6;
inline constexpr int32_t kSaslBadProtocol = -7;
inline constexpr int32_t kSaslNotImplemented = -8;
inline constexpr int32_t kSaslOutOfMemory = -9;

const char* SaslMechanismName(int32_t bit);
int32_t SaslMechanismFromName(const char* name);
const char* SaslResultName(int32_t code);

#endif  // SHARED_NET_MULTIPLEXER_SASL_NAMES_H
