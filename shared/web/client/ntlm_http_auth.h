// CNtlmHttpAuth: the client side of NTLM authentication over HTTP. It makes the
// negotiate message, reads the server's challenge from a 401 reply's
// "WWW-Authenticate: NTLM <base64>" header and answers with the authenticate message;
// the caller sends each as "Authorization: NTLM <output>" on one kept-alive connection.
//
// Interface:
//   CNtlmHttpAuth(user, password, lmV2): the user without a domain part; lmV2 1 answers
//     with the LMv2 response, 0 with the NTLMv1 response (or LM when the server does
//     not offer NTLM);
//   Step(replyHead or null, output, status) -> -2 while a further request is wanted,
//     else a failure code; what it appends to output is base64 without line breaks:
//       state 0: nothing (-2); state 1: the negotiate message (40 bytes, OEM and NTLM
//       flags, empty domain and workstation, zero version) (-2); state 2: the
//       authenticate message for the challenge in replyHead (-2), or -7 "server didn't
//       issue valid NTLM challenge", -4 "Missing username/password in request", -1
//       "Error unloading domain from server buffer" or "error calculating the response
//       type"; every later call -1 with nothing appended. status gets the last step's
//       text (replaced, not appended). A failure ends the exchange.
//
// Security: the challenge is read with every field reference checked against its
// length; the client nonce comes from the operating system's random source; hashes and
// the password copy are wiped when no longer needed.
//
// Standards: the published NTLM authentication protocol (negotiate, challenge and
// authenticate messages; NTLMv1, LM and LMv2 responses).
#ifndef SHARED_WEB_CLIENT_NTLM_HTTP_AUTH_H
#define SHARED_WEB_CLIENT_NTLM_HTTP_AUTH_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CNtlmHttpAuth {
 public:
  CNtlmHttpAuth(const char* user, const char* password, int32_t lmV2);
  ~CNtlmHttpAuth();
  CNtlmHttpAuth(const CNtlmHttpAuth&) = delete;
  CNtlmHttpAuth& operator=(const CNtlmHttpAuth&) = delete;

  int32_t Step(const char* replyHead, CStr& output, CStr& status);

 private:
  int32_t Authenticate(const char* replyHead, CStr& message, CStr& status);

  int32_t state = 0;
  int32_t lmV2 = 1;
  CStr user;
  CStr password;
};

#endif  // SHARED_WEB_CLIENT_NTLM_HTTP_AUTH_H
