// Tests of Range header parsing: valid byte-range sets, invalid headers that are
// ignored whole, positions that saturate, and the list's lifetime.
#include "shared/web/http/byte_range_list.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Pairs = std::vector<std::pair<int64_t, int64_t>>;

// The pairs a value gives in a fresh list; "ignored" is a null list.
bool Parse(const char* value, Pairs* pairs) {
  // The list dies with this call, so the pairs are copied out; clearing them first lets a caller
  // reuse one vector and leaves it empty for an ignored value.
  std::unique_ptr<CByteRangeList> list;
  CByteRangeList* answer = ParseRangeHeader(value, list);
  EXPECT_EQ(answer, list.get());
  pairs->clear();
  if (answer == nullptr) return false;
  for (int32_t i = 0; i < answer->GetCount(); ++i) {
    pairs->emplace_back(answer->GetAt(i).first, answer->GetAt(i).last);
  }
  return true;
}

TEST(ByteRangeList, ValidSets) {
  // Pairs are compared as parsed, before an entity length is known: a last of -1 marks an open end
  // or a suffix, so "-1" gives (-1, -1), the final byte. Overlapping ranges stay apart here, since
  // merging belongs to CByteRangeSelection.
  const struct {
    const char* value;
    Pairs pairs;
  } cases[] = {
      {"bytes=0-499", {{0, 499}}},
      {"bytes=500-999", {{500, 999}}},
      {"bytes=-500", {{-500, -1}}},
      {"bytes=9500-", {{9500, -1}}},
      {"bytes=0-0,-1", {{0, 0}, {-1, -1}}},
      {"bytes=500-600,601-999", {{500, 600}, {601, 999}}},
      {"bytes=500-700,601-999", {{500, 700}, {601, 999}}},
      {"bytes=100-199", {{100, 199}}},
      {"bytes=7-7", {{7, 7}}},
      // The unit in any case, blanks around commas and the value, empty elements.
      {"BYTES=1-2", {{1, 2}}},
      {"  bytes=1-2 ,\t3-4  ", {{1, 2}, {3, 4}}},
      {"bytes=,1-2,,3-4,", {{1, 2}, {3, 4}}},
      {"bytes=1-2\r\nHost: x", {{1, 2}}},
      // Numbers too large for 64 bits keep their meaning.
      {"bytes=99999999999999999999-", {{INT64_MAX, -1}}},
      {"bytes=0-99999999999999999999", {{0, INT64_MAX}}},
      {"bytes=-99999999999999999999", {{-INT64_MAX, -1}}},
      {"bytes=9223372036854775807-", {{INT64_MAX, -1}}},
      // A zero-length suffix selects nothing.
      {"bytes=-0", {{INT64_MAX, -1}}},
      {"bytes=0000-0001", {{0, 1}}},
  };
  for (const auto& c : cases) {
    Pairs pairs;
    EXPECT_TRUE(Parse(c.value, &pairs)) << c.value;
    EXPECT_EQ(pairs, c.pairs) << c.value;
  }
}

TEST(ByteRangeList, InvalidHeadersAreIgnoredWhole) {
  // "0-1,5-1" parses its first pair into a temporary vector that is then dropped, so no list is
  // made. "," holds just empty elements and ends without a range, and "-1-2" reads a suffix of 1
  // and then finds text left over.
  const char* values[] = {
      "",
      "bytes=",
      "bytes=,",
      "bytes=5-1",          // last before first
      "bytes=0-1,5-1",      // one bad range spoils the set
      "items=0-5",          // another unit
      "bytes 0-5",
      "bytes:0-5",
      "bytes =0-5",
      "byte=0-5",
      "bytesx=0-5",
      "bytes=a-b",
      "bytes=-",
      "bytes=--5",
      "bytes=+1-2",
      "bytes=1-+2",
      "bytes=1 -2",
      "bytes=1- 2",
      "bytes=1-2-3",
      "bytes=1",
      "bytes=0x10-0x20",
      "bytes=-1-2",
      "bytes=1-2;3-4",
  };
  for (const char* value : values) {
    Pairs pairs;
    EXPECT_FALSE(Parse(value, &pairs)) << "'" << value << "'";
  }
  Pairs pairs;
  EXPECT_FALSE(Parse(nullptr, &pairs));
}

TEST(ByteRangeList, TheRangeCountIsBounded) {
  // One range here and 63 from the loop make exactly 64, the largest set accepted.
  std::string value = "bytes=0-0";
  for (int32_t i = 1; i < CByteRangeList::kMaxRanges; ++i) value += "," + std::to_string(i) + "-";
  Pairs pairs;
  ASSERT_TRUE(Parse(value.c_str(), &pairs));
  EXPECT_EQ(pairs.size(), static_cast<size_t>(CByteRangeList::kMaxRanges));
  // The 65th range voids the whole header; the first 64 are not kept.
  value += ",1-2";
  EXPECT_FALSE(Parse(value.c_str(), &pairs));
}

TEST(ByteRangeList, TheListIsMadeOnceAndKeptWhenAValueIsIgnored) {
  std::unique_ptr<CByteRangeList> list;
  EXPECT_EQ(ParseRangeHeader(nullptr, list), nullptr);
  EXPECT_EQ(ParseRangeHeader("bytes=junk", list), nullptr);
  CByteRangeList* made = ParseRangeHeader("bytes=1-2", list);
  ASSERT_NE(made, nullptr);
  // Later valid values add to the same object, so the pointer stays good, and ignored ones change
  // nothing: the count of 2 below is "1-2" and "-3".
  EXPECT_EQ(ParseRangeHeader("bytes=-3", list), made);
  EXPECT_EQ(ParseRangeHeader("nonsense", list), made);
  EXPECT_EQ(ParseRangeHeader("", list), made);
  ASSERT_EQ(made->GetCount(), 2);
  EXPECT_EQ(made->GetAt(1).first, -3);
}

TEST(ByteRangeList, EveryListHasItsOwnRandomBoundary) {
  CByteRangeList a;
  CByteRangeList b;
  // The fixed fallback text has 26 characters, so a length of 24 also shows that the random source
  // worked.
  EXPECT_EQ(a.GetBoundary().GetLength(), CByteRangeList::kBoundaryLength);
  EXPECT_STRNE(a.GetBoundary().GetTextOrEmpty(), b.GetBoundary().GetTextOrEmpty());
  // The cast is needed because isalnum is undefined for negative values other than EOF, and char
  // may be signed.
  for (const char* at = a.GetBoundary().GetTextOrEmpty(); *at != 0; ++at) {
    EXPECT_TRUE(isalnum(static_cast<unsigned char>(*at))) << *at;
  }
}

}  // namespace
