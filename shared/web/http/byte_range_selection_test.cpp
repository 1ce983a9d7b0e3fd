// Tests of range resolution against an entity of known length (the examples of RFC 9110
// section 14.1.2 for a 10000-byte entity, and the edges around them) and of the
// multipart/byteranges framing.
#include "shared/web/http/byte_range_selection.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Pairs = std::vector<std::pair<int64_t, int64_t>>;

struct Resolved {
  CByteRangeSelection::Outcome outcome;
  Pairs pairs;
};

Resolved ResolveHeader(const char* value, int64_t length) {
  std::unique_ptr<CByteRangeList> list;
  ParseRangeHeader(value, list);
  CByteRangeSelection selection;
  Resolved result{selection.Resolve(list.get(), length), {}};
  for (int32_t i = 0; i < selection.GetCount(); ++i) {
    result.pairs.emplace_back(selection.GetAt(i).first, selection.GetAt(i).last);
  }
  return result;
}

constexpr auto kIgnored = CByteRangeSelection::kRangesIgnored;
constexpr auto kUnsatisfiable = CByteRangeSelection::kRangesUnsatisfiable;
constexpr auto kSatisfiable = CByteRangeSelection::kRangesSatisfiable;

TEST(ByteRangeSelection, RangesAgainstATenThousandByteEntity) {
  const struct {
    const char* value;
    CByteRangeSelection::Outcome outcome;
    Pairs pairs;
  } cases[] = {
      // The RFC's examples.
      {"bytes=0-499", kSatisfiable, {{0, 499}}},
      {"bytes=500-999", kSatisfiable, {{500, 999}}},
      {"bytes=-500", kSatisfiable, {{9500, 9999}}},
      {"bytes=9500-", kSatisfiable, {{9500, 9999}}},
      {"bytes=0-0,-1", kSatisfiable, {{0, 0}, {9999, 9999}}},
      {"bytes=500-600,601-999", kSatisfiable, {{500, 600}, {601, 999}}},
      {"bytes=500-700,601-999", kSatisfiable, {{500, 999}}},  // overlapping: merged
      // Ends past the entity are cut to it.
      {"bytes=0-20000", kSatisfiable, {{0, 9999}}},
      {"bytes=9999-", kSatisfiable, {{9999, 9999}}},
      {"bytes=-10000", kSatisfiable, {{0, 9999}}},
      {"bytes=-20000", kSatisfiable, {{0, 9999}}},
      {"bytes=0-99999999999999999999", kSatisfiable, {{0, 9999}}},
      {"bytes=-99999999999999999999", kSatisfiable, {{0, 9999}}},
      // Ranges past the end are left out; none left is 416.
      {"bytes=10000-", kUnsatisfiable, {}},
      {"bytes=10000-10001", kUnsatisfiable, {}},
      {"bytes=-0", kUnsatisfiable, {}},
      {"bytes=99999999999999999999-", kUnsatisfiable, {}},
      {"bytes=20000-,-0,10000-", kUnsatisfiable, {}},
      {"bytes=20000-,5-9", kSatisfiable, {{5, 9}}},
      // Order is kept unless ranges overlap; overlaps merge into ascending order.
      {"bytes=900-999,0-99", kSatisfiable, {{900, 999}, {0, 99}}},
      {"bytes=900-999,0-99,50-149", kSatisfiable, {{0, 149}, {900, 999}}},
      {"bytes=0-,0-,0-,0-", kSatisfiable, {{0, 9999}}},
      {"bytes=-1,9999-", kSatisfiable, {{9999, 9999}}},
      // An invalid header is ignored whole.
      {"bytes=5-1", kIgnored, {}},
      {"bytes=0-1,x", kIgnored, {}},
  };
  for (const auto& c : cases) {
    const Resolved resolved = ResolveHeader(c.value, 10000);
    EXPECT_EQ(resolved.outcome, c.outcome) << c.value;
    EXPECT_EQ(resolved.pairs, c.pairs) << c.value;
  }
}

TEST(ByteRangeSelection, EntitiesWithoutBytesOrWithoutLengthIgnoreRanges) {
  EXPECT_EQ(ResolveHeader("bytes=0-10", 0).outcome, kIgnored);
  EXPECT_EQ(ResolveHeader("bytes=-10", 0).outcome, kIgnored);
  EXPECT_EQ(ResolveHeader("bytes=0-10", -1).outcome, kIgnored);
  CByteRangeSelection selection;
  EXPECT_EQ(selection.Resolve(nullptr, 100), kIgnored);
  CByteRangeList empty;
  EXPECT_EQ(selection.Resolve(&empty, 100), kIgnored);
  EXPECT_FALSE(selection.IsMultipart());
  EXPECT_EQ(selection.BodyLength(nullptr), 0);
}

TEST(ByteRangeSelection, ListsBuiltByHandCannotSelectBackwards) {
  CByteRangeList list;
  list.Append(50, 10);
  CByteRangeSelection selection;
  EXPECT_EQ(selection.Resolve(&list, 100), kUnsatisfiable);
}

TEST(ByteRangeSelection, MultipartFramingAndItsLength) {
  CByteRangeList list;
  list.SetBoundary("THIS_STRING_SEPARATES");
  list.Append(500, 999);
  list.Append(7000, 7999);
  CByteRangeSelection selection;
  ASSERT_EQ(selection.Resolve(&list, 8000), kSatisfiable);
  ASSERT_TRUE(selection.IsMultipart());

  CStr text;
  selection.AppendMultipartType(text);
  EXPECT_STREQ(text.GetTextOrEmpty(), "multipart/byteranges; boundary=THIS_STRING_SEPARATES");
  text.Empty();
  selection.AppendPartHead(1, "application/pdf", text);
  EXPECT_STREQ(text.GetTextOrEmpty(),
               "\r\n--THIS_STRING_SEPARATES\r\n"
               "Content-Type: application/pdf\r\n"
               "Content-Range: bytes 7000-7999/8000\r\n\r\n");
  text.Empty();
  selection.AppendPartHead(0, "", text);  // no type line without a type
  EXPECT_STREQ(text.GetTextOrEmpty(),
               "\r\n--THIS_STRING_SEPARATES\r\nContent-Range: bytes 500-999/8000\r\n\r\n");
  text.Empty();
  selection.AppendClosing(text);
  EXPECT_STREQ(text.GetTextOrEmpty(), "\r\n--THIS_STRING_SEPARATES--\r\n");

  // Both heads (95 and 97 bytes), both ranges (1500) and the closing line (29).
  EXPECT_EQ(selection.BodyLength("application/pdf"), 95 + 97 + 1500 + 29);
  // A type that tries to break out of its line stays on it, and is counted as written.
  text.Empty();
  selection.AppendPartHead(0, "text/plain\r\nX-Evil: 1", text);
  EXPECT_NE(text.Find("Content-Type: text/plain  X-Evil: 1\r\n"), nullptr);
}

TEST(ByteRangeSelection, ASingleRangeIsItsOwnLength) {
  const char* value = "bytes=100-199";
  std::unique_ptr<CByteRangeList> list;
  ParseRangeHeader(value, list);
  CByteRangeSelection selection;
  ASSERT_EQ(selection.Resolve(list.get(), 1000), kSatisfiable);
  EXPECT_FALSE(selection.IsMultipart());
  EXPECT_EQ(selection.BodyLength("text/plain"), 100);
  CStr range;
  selection.AppendContentRange(0, range);
  EXPECT_STREQ(range.GetTextOrEmpty(), "100-199/1000");
}

}  // namespace
