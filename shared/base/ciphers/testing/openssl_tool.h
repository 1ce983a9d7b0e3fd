// Test helper: runs the openssl command-line tool on files in a test's own temporary
// folder, to check the cipher objects against an independent RSA-OAEP implementation.
//
// Interface: RunOpenssl(arguments) -> true when openssl exited with 0 (arguments are
// paths the test made and fixed options, never outside input); DerFromHexText(hex),
// HexTextFromBytes(bytes); kOpensslOaepSha1, the -pkeyopt options of RSA-OAEP with
// SHA-1. Files are read and written with the helpers of scoped_test_folder.h.
#ifndef SHARED_BASE_CIPHERS_TESTING_OPENSSL_TOOL_H
#define SHARED_BASE_CIPHERS_TESTING_OPENSSL_TOOL_H

#include <cstdlib>
#include <string>

#include "shared/base/ciphers/hex_bytes.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline bool RunOpenssl(const std::string& arguments) {
  std::string command = "openssl " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline std::string DerFromHexText(const std::string& hex) {
  std::string bytes(hex.size() / 2, '\0');
  int32_t count = HexDecodeStrict(static_cast<int32_t>(hex.size()), hex.data(),
                                  reinterpret_cast<unsigned char*>(bytes.data()),
                                  HexCase::kEither);
  return count < 0 ? std::string() : bytes;
}

inline std::string HexTextFromBytes(const std::string& bytes) {
  std::string hex(2 * bytes.size(), '\0');
  HexEncodeUpper(static_cast<int32_t>(bytes.size()),
                 reinterpret_cast<const unsigned char*>(bytes.data()), hex.data());
  return hex;
}

// OAEP with SHA-1 for the digest and the mask, as the pair cipher uses.
inline constexpr const char* kOpensslOaepSha1 =
    "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1";

#endif  // SHARED_BASE_CIPHERS_TESTING_OPENSSL_TOOL_H
