// Test oracle: HMAC-MD5 as lower-case hex computed by OpenSSL, to check CRAM-MD5
// responses against an implementation other than the server's own.
#ifndef MAILSERVER_SECURITY_TESTING_OPENSSL_HMAC_MD5_H
#define MAILSERVER_SECURITY_TESTING_OPENSSL_HMAC_MD5_H

#include <openssl/hmac.h>

#include <cstdio>
#include <string>

inline std::string HmacMd5Hex(const std::string& key, const std::string& text) {
  unsigned char digest[16];
  unsigned int length = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; i++) {
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

#endif  // MAILSERVER_SECURITY_TESTING_OPENSSL_HMAC_MD5_H
