// Tests of Md5Hex against the RFC 1321 test vectors.
#include "shared/base/ciphers/md5_hex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/strings/str.h"

namespace {

TEST(Md5Hex, MatchesPublishedVectors) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const Case& c : cases) {
    char* out = nullptr;
    ASSERT_EQ(Md5Hex(static_cast<int32_t>(std::strlen(c.input)), c.input, &out), 0);
    EXPECT_STREQ(out, c.digest) << c.input;
    std::free(out);
  }
}

TEST(Md5Hex, DigestsEmbeddedZeroBytesAndRejectsMissingArguments) {
  char* withZero = nullptr;
  char* withoutZero = nullptr;
  ASSERT_EQ(Md5Hex(3, "a\0b", &withZero), 0);
  ASSERT_EQ(Md5Hex(1, "a", &withoutZero), 0);
  EXPECT_STRNE(withZero, withoutZero);
  std::free(withZero);
  std::free(withoutZero);

  char* out = nullptr;
  EXPECT_EQ(Md5Hex(3, nullptr, &out), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Md5Hex(3, "abc", nullptr), -1);
}

TEST(Md5Hex, DigestInPlaceStopsAtTheFirstZeroByte) {
  CStr empty;
  ASSERT_TRUE(Md5HexDigestInPlace(empty));
  EXPECT_STREQ(empty.GetTextOrEmpty(), "d41d8cd98f00b204e9800998ecf8427e");
  CStr withZero(5, "abc\0d");
  ASSERT_TRUE(Md5HexDigestInPlace(withZero));
  EXPECT_STREQ(withZero.GetTextOrEmpty(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(withZero.GetLength(), 32);
}

}  // namespace
