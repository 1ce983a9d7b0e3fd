// Tests of CHmacMd5Key: the RFC 2202 and RFC 2195 vectors, and the stored key state
// against Dovecot's CRAM-MD5 password form for a table of passwords.
#include "shared/base/ciphers/hmac_md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/base/ciphers/hex_bytes.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/run_program.h"

namespace {

std::string DigestHex(const CHmacMd5Key& key, const std::string& data) {
  CStr hex;
  key.DigestHex(data.size(), data.data(), hex);
  return hex.GetTextOrEmpty();
}

TEST(HmacMd5, PublishedVectors) {
  const struct {
    std::string key;
    std::string data;
    const char* digest;
  } cases[] = {
      // RFC 2202, test cases 1 to 7
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15"
       "\x16\x17\x18\x19",
       std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
      {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
      // RFC 2195's CRAM-MD5 example
      {"tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>",
       "b913a602c7eda7a495b4e6e7334d3890"},
      // the empty key and a 64-byte key (exactly one block, not hashed first)
      {"", "", "74e6f7298a9c2d168935f58c001bad88"},
      {std::string(64, 'k'), "data", "e0525f930df7e5415f8beed9da4e1f3c"},
  };
  for (const auto& c : cases) {
    CHmacMd5Key key;
    key.SetKey(c.key.size(), c.key.data());
    EXPECT_EQ(DigestHex(key, c.data), c.digest) << c.data;
  }
}

TEST(HmacMd5, StoredStateMatchesDovecotAndSignsAlike) {
  for (const char* password : {"tanstaaftanstaaf", "Wonder-1", "", "\xe9t\xe9 \"quoted\" $x",
                               "a-password-that-is-longer-than-one-md5-block-of-sixty-four-bytes!"}) {
    CHmacMd5Key key;
    key.SetKey(strlen(password), password);
    unsigned char state[kHmacMd5StateSize];
    key.Export(state);

    // Dovecot writes the outer state first and each word least significant byte first.
    unsigned char dovecotOrder[kHmacMd5StateSize];
    for (size_t word = 0; word < 8; ++word) {
      const size_t from = (word < 4 ? word + 4 : word - 4) * 4;
      for (size_t byte = 0; byte < 4; ++byte) dovecotOrder[word * 4 + byte] = state[from + 3 - byte];
    }
    char hex[2 * kHmacMd5StateSize + 1] = {};
    HexEncodeLower(kHmacMd5StateSize, dovecotOrder, hex);
    const ProgramRun run = RunProgram({"doveadm", "pw", "-s", "CRAM-MD5", "-p", password});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, std::string("{CRAM-MD5}") + hex + "\n") << password;

    CHmacMd5Key imported;
    imported.Import(state);
    EXPECT_EQ(DigestHex(imported, "<1.2@host>"), DigestHex(key, "<1.2@host>"));
  }
}

}  // namespace
