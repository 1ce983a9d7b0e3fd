// The NTLM hashes and responses against the published examples of the NTLM
// authentication protocol (user "User", domain "Domain", password "Password", server
// challenge 0123456789abcdef, client challenge aaaaaaaaaaaaaaaa), byte for byte.
#include "shared/net/ntlm/ntlm_responses.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/ciphers/hex_bytes.h"
#include "shared/base/strings/str.h"

namespace {

template <size_t N>
std::string Hex(const unsigned char (&bytes)[N]) {
  std::string text(2 * N, '0');
  HexEncodeLower(static_cast<int32_t>(N), bytes, text.data());
  return text;
}

CStr Text(const char* text) {
  CStr out;
  out.AssignCString(text);
  return out;
}

constexpr unsigned char kServerChallenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
constexpr unsigned char kClientChallenge[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};

TEST(NtlmResponsesTest, PublishedExamplesComeOutByteForByte) {
  unsigned char lmHash[kNtlmHashSize];
  unsigned char ntHash[kNtlmHashSize];
  unsigned char v2Hash[kNtlmHashSize];
  unsigned char lmResponse[kNtlmResponseSize];
  unsigned char ntResponse[kNtlmResponseSize];
  unsigned char lmV2Response[kNtlmResponseSize];
  NtlmLmHash(Text("Password"), lmHash);
  ASSERT_TRUE(NtlmNtHash(Text("Password"), ntHash));
  // The identity: the user upper-cased, the domain as the example gives it.
  ASSERT_TRUE(NtlmV2Hash(ntHash, Text("USERDomain"), v2Hash));
  NtlmDesResponse(lmHash, kServerChallenge, lmResponse);
  NtlmDesResponse(ntHash, kServerChallenge, ntResponse);
  NtlmLmV2Response(v2Hash, kServerChallenge, kClientChallenge, lmV2Response);

  EXPECT_EQ(Hex(lmHash), "e52cac67419a9a224a3b108f3fa6cb6d");
  EXPECT_EQ(Hex(ntHash), "a4f49c406510bdcab6824ee7c30fd852");
  EXPECT_EQ(Hex(v2Hash), "0c868a403bfd7a93a3001ef22ef02e3f");
  EXPECT_EQ(Hex(lmResponse), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(Hex(ntResponse), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(Hex(lmV2Response), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
}

TEST(NtlmResponsesTest, LmHashUsesTheFirstFourteenCharactersUpperCased) {
  unsigned char lower[kNtlmHashSize];
  unsigned char longer[kNtlmHashSize];
  unsigned char empty[kNtlmHashSize];
  NtlmLmHash(Text("password"), lower);
  NtlmLmHash(Text("PASSWORD"), longer);
  EXPECT_EQ(Hex(lower), Hex(longer));
  NtlmLmHash(Text("ABCDEFGHIJKLMNextra"), lower);
  NtlmLmHash(Text("abcdefghijklmn"), longer);
  EXPECT_EQ(Hex(lower), Hex(longer));
  NtlmLmHash(Text(""), empty);
  EXPECT_EQ(Hex(empty), "aad3b435b51404eeaad3b435b51404ee");  // the well-known empty LM hash
}

}  // namespace
