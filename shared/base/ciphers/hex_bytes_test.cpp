// Tests of the strict hexadecimal coding under the cipher texts.
#include "shared/base/ciphers/hex_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HexBytes, EncodesTwoDigitsPerByteInEitherCase) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  char out[8];
  HexEncodeUpper(4, bytes, out);
  EXPECT_EQ(std::string(out, 8), "000FA5FF");
  HexEncodeLower(4, bytes, out);
  EXPECT_EQ(std::string(out, 8), "000fa5ff");
}

TEST(HexBytes, DecodesOnlyWellFormedText) {
  struct Case {
    const char* text;
    HexCase caseMode;
    int32_t expected;  // byte count, or -1
  };
  const Case cases[] = {
      {"", HexCase::kUpperOnly, 0},
      {"00FFa5", HexCase::kEither, 3},
      {"00FFA5", HexCase::kUpperOnly, 3},
      {"00FFa5", HexCase::kUpperOnly, -1},  // what we write is never lower case
      {"0FF", HexCase::kEither, -1},        // odd count
      {"0G", HexCase::kEither, -1},
      {"0 F", HexCase::kEither, -1},        // a blank is no separator here
      {"0\n", HexCase::kEither, -1},
  };
  for (const Case& c : cases) {
    unsigned char out[8] = {};
    int32_t count = static_cast<int32_t>(std::char_traits<char>::length(c.text));
    EXPECT_EQ(HexDecodeStrict(count, c.text, out, c.caseMode), c.expected) << c.text;
  }
  unsigned char out[3];
  ASSERT_EQ(HexDecodeStrict(6, "00FFa5", out, HexCase::kEither), 3);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[2], 0xA5);
}

}  // namespace
