// Tests of URL percent-encoding and decoding, including truncated "%" sequences at the end
// of counted buffers.
#include "shared/base/strings/url_encode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shared/base/strings/hex_digits.h"
#include "shared/base/strings/str.h"

namespace {

TEST(UrlDecode, InPlaceOnTexts) {
  // The expected text is a std::string because the "%00" case decodes to three bytes with a zero
  // in the middle, which a plain literal would cut short.
  struct Case {
    const char* text;
    bool plusAsSpace;
    std::string decoded;
  } cases[] = {
      {"a%41b%zz", false, "aAb%zz"},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},
      {"%e9%E9", false, "\xE9\xE9"},
      {"100%", false, "100%"},
      {"%4", false, "%4"},
      {"%%41", false, "%A"},
      {"x%00y", false, std::string("x\0y", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Decoding overwrites its input, so each case works on a writable copy.
    std::string buffer = c.text;
    EXPECT_EQ(UrlDecodeInPlace(buffer.data(), c.plusAsSpace),
              static_cast<int32_t>(c.decoded.size()));
    EXPECT_EQ(buffer.substr(0, c.decoded.size()), c.decoded);
    EXPECT_EQ(buffer[c.decoded.size()], 0);
  }
  EXPECT_EQ(UrlDecodeInPlace(nullptr, true), 0);
}

TEST(UrlDecode, CountedBytesStopAtTheCount) {
  // No terminator stands in this array, so only the count can stop the decoder: six bytes "a%41%4"
  // shrink to "aA%4", with a zero at index 4 and the byte behind the count untouched.
  char buffer[] = {'a', '%', '4', '1', '%', '4', '2'};
  EXPECT_EQ(UrlDecodeBytes(6, buffer, false), 4);  // the last "%4" is cut off by the count
  EXPECT_EQ(std::string(buffer, 4), "aA%4");
  EXPECT_EQ(buffer[4], 0);
  EXPECT_EQ(buffer[6], '2');
  char plain[] = {'a', 'b', 'X'};
  EXPECT_EQ(UrlDecodeBytes(2, plain, true), 2);
  // Nothing was decoded, so no zero is written and the byte behind the count survives.
  EXPECT_EQ(plain[2], 'X');
}

TEST(UrlEncode, EveryByteButLettersAndDigits) {
  char* encoded = UrlEncodeAlloc(5, "a b+c");
  ASSERT_NE(encoded, nullptr);
  EXPECT_STREQ(encoded, "a%20b%2Bc");
  free(encoded);
  // The count is passed by hand because the literal holds a zero byte in fifth place.
  encoded = UrlEncodeAlloc(6, "-_.~\0\xFF");
  EXPECT_STREQ(encoded, "%2D%5F%2E%7E%00%FF");
  free(encoded);
  EXPECT_EQ(HexPairValue('e', '9'), 0xE9);
  EXPECT_EQ(HexPairValue('4', 'A'), 0x4A);

  CStr s(3, "\0/x");
  // Three bytes become "%00", "%2F" and "x", 7 in all; the terminator makes the capacity 8.
  EXPECT_EQ(s.UrlEncode(), 7);
  EXPECT_STREQ(s.GetData(), "%00%2Fx");
  EXPECT_EQ(s.GetCapacity(), 8);
  CStr none;
  EXPECT_EQ(none.UrlEncode(), 0);
}

}  // namespace
