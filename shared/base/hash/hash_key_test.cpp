// Tests of the hash tables' key hashes against values worked out independently.
#include "shared/base/hash/hash_key.h"

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

struct HashCase {
  const char* key;
  bool caseSensitive;
  int32_t bucketCount;
  int32_t textBucket;  // HashKeyText
  int32_t fnvBucket;   // HashKeyTextFnv
};

// Bytes from 0x80 up enter as negative numbers; the modulo is unsigned even for a bucket
// count that a signed remainder would turn negative.
const HashCase kCases[] = {
    {"a", false, 1024, 98, 382},
    {"ab", false, 1024, 518, 312},
    {"AB", false, 1024, 518, 312},
    {"AB", true, 1024, 390, 696},
    {"Session-Token", true, 1000, 595, 883},
    {"Session-Token", false, 1000, 115, 659},
    {"\xff", false, 1024, 0, 736},
    {"\x80", false, 1000, 169, 879},
    {"\x80", false, INT32_MAX, 2147483522, 2062787232},
    {"\xc0x", false, 1000, 33, 381},  // 0xC0 is not folded: only A-Z are
    {"", false, 1000, 0, 261},        // no "+ 1" for an empty key; FNV gives its basis
};

TEST(HashKeyTest, BucketsMatchIndependentlyComputedValues) {
  for (const HashCase& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(HashKeyText(c.key, c.caseSensitive, c.bucketCount), c.textBucket);
    EXPECT_EQ(HashKeyTextFnv(c.key, c.caseSensitive, c.bucketCount), c.fnvBucket);
  }
}

// The plain definition, one byte at a time, for keys of every length around the
// four-byte steps of the fast loop and every byte value.
TEST(HashKeyTest, AgreesWithTheBytewiseDefinition) {
  std::mt19937 random(11);
  for (int length = 1; length <= 40; length++) {
    for (int trial = 0; trial < 50; trial++) {
      std::string key;
      for (int n = 0; n < length; n++) {
        key += static_cast<char>(1 + random() % 255);
      }
      for (bool caseSensitive : {false, true}) {
        uint32_t h = 0;
        for (char c : key) {
          if (!caseSensitive && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
          }
          h = h * 131u + static_cast<uint32_t>(static_cast<signed char>(c));
        }
        ASSERT_EQ(HashKeyText(key.c_str(), caseSensitive, 65521),
                  static_cast<int32_t>((h + 1) % 65521u))
            << "length " << length;
      }
    }
  }
}

TEST(HashKeyTest, NullKeysAndBadBucketCountsGiveZeroOrTheEmptyHash) {
  EXPECT_EQ(HashKeyText(nullptr, false, 1024), 0);
  EXPECT_EQ(HashKeyText("abc", false, 0), 0);
  EXPECT_EQ(HashKeyText("abc", false, -8), 0);
  EXPECT_EQ(HashKeyTextFnv(nullptr, false, 1000), HashKeyTextFnv("", false, 1000));
  EXPECT_EQ(HashKeyTextFnv("abc", true, 0), 0);
}

TEST(HashKeyTest, KeysMatchExactlyOrFoldingAsciiOnly) {
  EXPECT_TRUE(HashKeysMatch("token", "TOKEN", false));
  EXPECT_FALSE(HashKeysMatch("token", "TOKEN", true));
  EXPECT_TRUE(HashKeysMatch("Token", "Token", true));
  EXPECT_FALSE(HashKeysMatch("tok", "token", false));
  EXPECT_FALSE(HashKeysMatch("token", "tok", false));
  EXPECT_TRUE(HashKeysMatch("", "", false));
  EXPECT_FALSE(HashKeysMatch("\xe0", "\xc0", false));  // Latin-1 letters are not folded
  EXPECT_FALSE(HashKeysMatch("[", "{", false));        // nor is punctuation 0x20 apart
}

}  // namespace
