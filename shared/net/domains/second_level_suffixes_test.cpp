// Tests of the second-level suffix table and its loading into a suffix index.
#include "shared/net/domains/second_level_suffixes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace {

// Checks the suffix table first as plain data and then through a loaded index. The first test
// reads the array directly for its ends, the form of each entry and repeated entries; the second
// loads a fresh index, walks its buckets to count what is really stored, and then tries lookups
// that must succeed or fail.
TEST(SecondLevelSuffixes, TableHoldsWellFormedLowerCaseSuffixes) {
  EXPECT_STREQ(kSecondLevelSuffixes[0], "com.ac");
  // Also catches a list shorter than its count, whose last element would be null.
  EXPECT_STREQ(kSecondLevelSuffixes[kSecondLevelSuffixCount - 1], "e164.arpa");
  std::map<std::string, int> seen;
  for (const char* suffix : kSecondLevelSuffixes) {
    const std::string text = suffix;
    seen[text]++;
    const size_t dots = std::count(text.begin(), text.end(), '.');
    EXPECT_TRUE(dots == 1 || dots == 2) << text;
    EXPECT_NE(text.front(), '.');
    EXPECT_NE(text.back(), '.');
    EXPECT_EQ(text.find(".."), std::string::npos) << text;
    for (char c : text) EXPECT_FALSE(c >= 'A' && c <= 'Z') << text;
  }
  // "id.au" is listed twice, every other suffix once.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kSecondLevelSuffixCount - 1));
  // Two uses of one key explain why the map holds 1012 keys for 1013 entries.
  EXPECT_EQ(seen["id.au"], 2);
}

TEST(SecondLevelSuffixes, IndexFindsEverySuffixInAnyCase) {
  CHashIndex<CNamedItem> table(1024);
  ASSERT_EQ(AddSecondLevelSuffixes(table), kSecondLevelSuffixCount);
  int32_t stored = 0;
  int32_t idAu = 0;
  for (int32_t bucket = 0; bucket < table.GetBucketCount(); bucket++) {
    const CHashIndex<CNamedItem>::Bucket* items = table.GetBucket(bucket);
    // A bucket pointer may be null, so it is tested before its count is read.
    for (int32_t slot = 0; items != nullptr && slot < items->count; slot++) {
      stored++;
      if (strcmp(items->GetItem(slot)->key, "id.au") == 0) idAu++;
    }
  }
  EXPECT_EQ(stored, kSecondLevelSuffixCount);
  EXPECT_EQ(idAu, 2);
  for (const char* key : {"co.uk", "CO.UK", "Lkd.Co.Im", "chirurgiens-dentistes.fr", "id.au",
                          "e164.arpa"}) {
    EXPECT_NE(table.Find(key), nullptr) << key;
  }
  // Find matches whole keys only: a part of a suffix, or one with an extra full stop, is not
  // found.
  for (const char* key : {"uk", "example.com", "co.uk.", ".co.uk", "co"}) {
    EXPECT_EQ(table.Find(key), nullptr) << key;
  }
}

}  // namespace
