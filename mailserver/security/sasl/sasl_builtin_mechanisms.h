// The authenticator's own mechanisms, used when the SASL library cannot be set up:
// LOGIN, PLAIN, CRAM-MD5 and the first half of NTLM.
//
// Interface (each a CSaslMechanism; Step's input and output are decoded bytes, output is
// appended):
//   CSaslLoginMechanism    "Username:", "Password:", then CheckPassword; an initial
//                          response is the user name;
//   CSaslPlainMechanism    one response "authzid NUL authcid NUL password" (RFC 4616);
//                          the authorisation identity is ignored;
//   CSaslCramMd5Mechanism  RFC 2195: the challenge "<random.time@host>", then
//                          "user digest" checked against the user's precomputed key
//                          state (field kCramMd5PrecomputeField) or stored password;
//   CSaslNtlmMechanism     reads the negotiate message and answers a challenge message;
//                          the authenticate message gives kSaslNotImplemented, because
//                          no NTLM password hash is kept to check it against.
//
// Security: passwords, responses and digests are never logged; digests are compared in
// constant time; challenges come from the operating system's random source.
//
// RFCs: 4616 (PLAIN), 2195 (CRAM-MD5), 2104 (HMAC); the published NTLM message formats.
#ifndef MAILSERVER_SECURITY_SASL_SASL_BUILTIN_MECHANISMS_H
#define MAILSERVER_SECURITY_SASL_SASL_BUILTIN_MECHANISMS_H

#include <cstdint>

#include "mailserver/security/sasl/sasl_mechanism.h"
#include "shared/base/strings/str.h"

// The user field holding base64 of the 32-byte HMAC-MD5 key state (hmac_md5.h).
inline constexpr const char* kCramMd5PrecomputeField = "CRAM-MD5-PRECOMPUTE";

class CSaslLoginMechanism : public CSaslMechanism {
 public:
  int32_t GetMechanismBit() const override;
  const char* GetName() const override { return "LOGIN"; }
  int32_t Step(const CStr* input, CStr& output) override;
};

class CSaslPlainMechanism : public CSaslMechanism {
 public:
  int32_t GetMechanismBit() const override;
  const char* GetName() const override { return "PLAIN"; }
  int32_t Step(const CStr* input, CStr& output) override;
};

class CSaslCramMd5Mechanism : public CSaslMechanism {
 public:
  int32_t GetMechanismBit() const override;
  const char* GetName() const override { return "CRAM-MD5"; }
  int32_t Step(const CStr* input, CStr& output) override;

  CStr challenge;

 private:
  int32_t CheckResponse(const CStr& response);
};

class CSaslNtlmMechanism : public CSaslMechanism {
 public:
  int32_t GetMechanismBit() const override;
  const char* GetName() const override { return "NTLM"; }
  int32_t Step(const CStr* input, CStr& output) override;

  uint32_t clientFlags = 0;
  unsigned char serverChallenge[8] = {};

 private:
  int32_t AnswerNegotiate(const CStr& negotiate, CStr& output);
};

#endif  // MAILSERVER_SECURITY_SASL_SASL_BUILTIN_MECHANISMS_H
