// Tests of the byte string's storage: growth, ownership, appends, cutting, file form.
#include "shared/base/strings/str.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/testing/realloc_failure.h"
#include "shared/base/testing/str_bytes.h"

namespace {

// Every string must keep its zero behind the last byte in use.
void ExpectTerminated(const CStr& s) {
  // The zero sits at index GetLength(), outside the counted content. GetCapacity() is no bound for
  // this read, because after AdoptBuffer it equals the length although the block holds one byte
  // more.
  if (s.GetData() != nullptr) {
    EXPECT_EQ(s.GetData()[s.GetLength()], 0);
  } else {
    // A string without a buffer must report zero for both numbers, or callers would index a null
    // pointer.
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetCapacity(), 0);
  }
}

TEST(StrConstruction, FormsAndOwnership) {
  CStr none;
  EXPECT_EQ(none.GetData(), nullptr);
  EXPECT_STREQ(none.GetTextOrEmpty(), "");
  EXPECT_EQ(none.LastChar(), 0);

  CStr withCapacity(64);
  EXPECT_EQ(withCapacity.GetCapacity(), 64);
  EXPECT_EQ(withCapacity.GetLength(), 0);
  ExpectTerminated(withCapacity);

  // The count is passed because the text has a zero in the middle; strlen would stop at 1. The
  // capacity is the count plus one for the terminator, 3 + 1 = 4.
  CStr fromBytes(3, "a\0b");
  EXPECT_EQ(fromBytes.GetCapacity(), 4);
  EXPECT_EQ(StrBytes(fromBytes), std::string("a\0b", 3));
  // A count of zero still allocates one byte for the terminator, whereas the empty C string below
  // leaves the string without a buffer.
  CStr zeroBytes(0, "x");
  EXPECT_NE(zeroBytes.GetData(), nullptr);
  EXPECT_EQ(zeroBytes.GetCapacity(), 1);

  CStr emptyText("");
  EXPECT_EQ(emptyText.GetData(), nullptr);
  CStr text("hello");
  EXPECT_EQ(text.GetCapacity(), 6);
  EXPECT_EQ(text.LastChar(), 'o');

  // The constructor takes the pointer's address and sets it to null, so the test has nothing left
  // to free. The capacity here counts the terminator, 7 + 1 = 8; AdoptBuffer counts differently.
  char* heap = strdup("adopted");
  CStr adopted(&heap);
  EXPECT_EQ(heap, nullptr);
  EXPECT_EQ(StrBytes(adopted), "adopted");
  EXPECT_EQ(adopted.GetCapacity(), 8);

  CStr copyOfNone(none);  // a copy always gets a buffer of length+1 bytes
  EXPECT_NE(copyOfNone.GetData(), nullptr);
  EXPECT_EQ(copyOfNone.GetCapacity(), 1);
  CStr copy(text);
  EXPECT_NE(copy.GetData(), text.GetData());
  EXPECT_EQ(StrBytes(copy), "hello");

  CStr moved(std::move(copy));
  EXPECT_EQ(StrBytes(moved), "hello");
  EXPECT_EQ(copy.GetData(), nullptr);
}

TEST(StrOwnership, TransfersMoveBuffersWithoutCopying) {
  CStr target("old");
  char* buffer = strdup("fresh text");
  char* given = buffer;
  // Comparing addresses proves that the block itself changed hands; equal text alone would also
  // pass for a copy.
  EXPECT_EQ(target.AdoptBuffer(&buffer), given);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(target.GetLength(), 10);
  // strdup allocated 11 bytes for these 10 characters, but the counted capacity leaves the
  // terminator out.
  EXPECT_EQ(target.GetCapacity(), 10);
  char* none = nullptr;
  // Adopting a null pointer is not ignored: the target gives up its old content and ends without a
  // buffer.
  EXPECT_EQ(target.AdoptCString(&none), nullptr);
  EXPECT_EQ(target.GetData(), nullptr);

  CStr source("moved over");
  // The address has to be saved first, because the source's pointer is null after the transfer.
  char* sourceData = source.GetData();
  EXPECT_EQ(target.TakeBuffer(source), sourceData);
  EXPECT_EQ(source.GetData(), nullptr);
  EXPECT_EQ(source.GetLength(), 0);
  EXPECT_EQ(target.GetCapacity(), 10);
  EXPECT_EQ(StrBytes(target), "moved over");

  char* raw = static_cast<char*>(malloc(16));
  memcpy(raw, "abcdefgh", 8);
  // Only 5 of the 8 copied bytes are taken over. Index 5 held 'f', so the termination check below
  // passes only if Adopt writes the zero itself.
  target.Adopt(16, 5, &raw);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(StrBytes(target), "abcde");
  ExpectTerminated(target);

  // The copy belongs to the caller and is released with free.
  char* copy = target.MallocCopy();
  EXPECT_STREQ(copy, "abcde");
  EXPECT_NE(copy, target.GetData());
  free(copy);
}

TEST(StrAssignment, SetBytesGrowsExactlyAndEmptiesOnNothing) {
  CStr s;
  EXPECT_EQ(s.SetBytes(5, "12345"), 5);
  EXPECT_EQ(s.GetCapacity(), 7);  // n >= capacity: exactly n+2
  EXPECT_EQ(s.SetBytes(3, "abc"), 3);
  EXPECT_EQ(s.GetCapacity(), 7);  // fits: buffer kept
  // Setting nothing empties the string but keeps its buffer; a null source on the next call
  // likewise gives length 0, whatever the count.
  EXPECT_EQ(s.SetBytes(0, "x"), 0);
  EXPECT_NE(s.GetData(), nullptr);
  EXPECT_EQ(s.SetBytes(4, nullptr), 0);
  s.AssignCString("text");
  EXPECT_EQ(StrBytes(s), "text");
  s.AssignCString(nullptr);
  EXPECT_EQ(s.GetLength(), 0);
  // Assigning part of itself works on the string's own bytes.
  s.AssignCString("prefix-tail");
  // Offset 7 is the 't' behind "prefix-", so source and destination lie in the same buffer.
  s.SetBytes(4, s.GetData() + 7);
  EXPECT_EQ(StrBytes(s), "tail");
  // After an ownership transfer the counted capacity equals the length, so assigning the
  // string its own bytes reallocates: the bytes must be read from the new block.
  char* adopted = strdup("own bytes");
  CStr owner;
  owner.AdoptBuffer(&adopted);
  // The text has 9 bytes and the counted capacity is 9, so n >= capacity holds and the n+2 growth
  // path runs while the source points into the old block.
  owner.SetBytes(owner.GetLength(), owner.GetData());
  EXPECT_EQ(StrBytes(owner), "own bytes");
  CStr other("copy me");
  s.Assign(other);
  EXPECT_EQ(StrBytes(s), "copy me");
  s = s;  // NOLINT: self-assignment keeps the content
  EXPECT_EQ(StrBytes(s), "copy me");
  s.Empty();
  EXPECT_EQ(s.GetLength(), 0);
  ExpectTerminated(s);
}

// An append stays in place while the new length is at most capacity - 4. Beyond that the new
// capacity is the old one + max(2n, min(old capacity, 2 MB)) + 8, where n is the number of bytes
// appended; the cases below reach each branch.
TEST(StrGrowth, AppendFollowsTheGrowthRule) {
  CStr s;
  EXPECT_EQ(s.AppendBytes(10, "0123456789"), 10);
  EXPECT_EQ(s.GetCapacity(), 28);  // 0 + max(20, 0) + 8
  char* before = s.GetData();
  EXPECT_EQ(s.AppendChar('x'), 11);  // 11 <= 24: no reallocation
  EXPECT_EQ(s.GetData(), before);
  EXPECT_EQ(s.GetCapacity(), 28);

  CStr hundred(100);
  // 96 is the last length that fits in place with capacity 100, so the single byte that follows
  // must trigger the growth.
  hundred.AppendBytes(96, std::string(96, 'a').data());
  EXPECT_EQ(hundred.GetCapacity(), 100);
  hundred.AppendChar('b');  // 97 > 96
  EXPECT_EQ(hundred.GetCapacity(), 208);  // 100 + max(2, 100) + 8

  const int32_t fourMegabytes = 4 << 20;
  CStr large(fourMegabytes);
  std::string block(fourMegabytes - 4, 'z');
  large.AppendBytes(static_cast<int32_t>(block.size()), block.data());
  EXPECT_EQ(large.GetCapacity(), fourMegabytes);
  large.AppendChar('!');
  EXPECT_EQ(large.GetCapacity(), fourMegabytes + (2 << 20) + 8);  // growth capped at 2 MB

  CStr bigAppend(fourMegabytes);
  std::string bigBlock((3 << 20) / 2, 'q');  // 1.5 MB: 2n wins over the 2 MB cap
  bigAppend.AppendBytes(fourMegabytes - 4, block.data());
  bigAppend.AppendBytes(static_cast<int32_t>(bigBlock.size()), bigBlock.data());
  // With n = 1.5 MB, 2n is 3 MB and exceeds the 2 MB cap, which gives 4 MB + 3 MB + 8 bytes.
  EXPECT_EQ(bigAppend.GetCapacity(), fourMegabytes + 2 * static_cast<int32_t>(bigBlock.size()) + 8);
  ExpectTerminated(bigAppend);
}

TEST(StrGrowth, FailedReallocationDropsTheAppendAndKeepsTheOldBuffer) {
  CStr s(16);
  s.Append("0123456789");
  // Eleven bytes hold the 10 characters and the terminator exactly.
  s.Reallocate(11);  // full: the next byte of any append needs a reallocation
  char* data = s.GetData();
  {
    ScopedReallocFailure failure;
    // A refused reallocation shows only in the return value, which stays at the old length of 10.
    // Callers must compare it with the length they expect, as WrapBuffer in str_wrap.cpp does
    // after AppendChar and ReplaceRange.
    EXPECT_EQ(s.AppendBytes(20, "abcdefghijklmnopqrst"), 10);
    EXPECT_EQ(s.AppendUpToChar("a long tail that does not fit", 0), 10);
    EXPECT_EQ(s.PrependBytes(10, "0123456789"), 10);
    EXPECT_EQ(s.ReplaceRange(0, 0, 10, "0123456789"), 10);
    EXPECT_EQ(s.SetBytes(40, std::string(40, 'x').data()), 10);
    // Without this check the block could pass even if no call had tried to reallocate.
    EXPECT_GT(failure.Refused(), 0);
  }
  EXPECT_EQ(s.GetData(), data);
  EXPECT_EQ(s.GetCapacity(), 11);
  EXPECT_EQ(StrBytes(s), "0123456789");
  ExpectTerminated(s);

  CStr none;
  {
    ScopedReallocFailure failure;
    EXPECT_EQ(none.Append("text"), 0);
    EXPECT_EQ(none.Format("%d", 42), 0);
  }
  EXPECT_EQ(none.GetData(), nullptr);
}

TEST(StrGrowth, AppendingItselfSurvivesReallocation) {
  CStr s("abc");
  // Each round doubles the text, so 12 rounds give 3 * 4096 = 12288 bytes. Whenever the block
  // moves, the source moves with it.
  for (int round = 0; round < 12; ++round) s.AppendCStr(s);
  EXPECT_EQ(s.GetLength(), 3 << 12);
  EXPECT_EQ(std::string(s.GetData() + s.GetLength() - 3), "abc");
  CStr t("xyz");
  t.Reallocate(4);
  // The source ends at the very terminator that the append overwrites. The copy must therefore
  // stop after the original three bytes instead of chasing its own output.
  t.AppendUpToChar(t.GetData(), 0);
  EXPECT_EQ(StrBytes(t), "xyzxyz");
  // The source is the second "xyz", which the shift for the prepended bytes moves.
  t.PrependBytes(3, t.GetData() + 3);
  EXPECT_EQ(StrBytes(t), "xyzxyzxyz");
  // One byte at position 0 goes and the first six bytes of the old text come in: "xyzxyz" followed
  // by the remaining "yzxyzxyz".
  t.ReplaceRange(1, 0, 6, t.GetData());
  EXPECT_EQ(StrBytes(t), "xyzxyzyzxyzxyz");
}

TEST(StrAppend, NumberAndWordTexts) {
  struct Case {
    const char* name;
    void (*append)(CStr&);
    const char* expected;
  };
  // Hex output drops leading zeros, so the value 0 yields no text at all, while the inner and
  // trailing zeros of 0xABC000 stay. AppendIPv4 prints the lowest byte first: 192 in bits 0-7
  // becomes the first number.
  const Case cases[] = {
      {"int", [](CStr& s) { s.AppendInt(-42); }, "-42"},
      {"int min", [](CStr& s) { s.AppendInt(INT32_MIN); }, "-2147483648"},
      {"long", [](CStr& s) { s.AppendLong(1234567L); }, "1234567"},
      {"int64 min", [](CStr& s) { s.AppendInt64(INT64_MIN); }, "-9223372036854775808"},
      {"uint64 max", [](CStr& s) { s.AppendUInt64(UINT64_MAX); }, "18446744073709551615"},
      {"hex zero", [](CStr& s) { s.AppendHex(0); }, ""},
      {"hex64 zero", [](CStr& s) { s.AppendHex64(0); }, ""},
      {"hex inner zeros", [](CStr& s) { s.AppendHex(0xABC000); }, "ABC000"},
      {"hex64", [](CStr& s) { s.AppendHex64(0x1234ABCD00000000ULL); }, "1234ABCD00000000"},
      {"ipv4", [](CStr& s) { s.AppendIPv4(192u | 168u << 8 | 1u << 16 | 20u << 24); },
       "192.168.1.20"},
      {"on", [](CStr& s) { s.AppendOnOff(7); }, "on"},
      {"off", [](CStr& s) { s.AppendOnOff(0); }, "off"},
      {"up to stop", [](CStr& s) { s.AppendUpToChar("key=value", '='); }, "key"},
      {"up to zero", [](CStr& s) { s.AppendUpToChar("no stop here", ';'); }, "no stop here"},
  };
  for (const Case& c : cases) {
    CStr s;
    c.append(s);
    EXPECT_EQ(StrBytes(s), c.expected) << c.name;
    ExpectTerminated(s);
    CStr tiny(2);  // forces the "buffer full before the end" path
    // The '>' in front reveals an append that overwrites existing content or loses it while
    // growing.
    tiny.Append(">");
    c.append(tiny);
    EXPECT_EQ(StrBytes(tiny), std::string(">") + c.expected) << c.name;
  }
}

TEST(StrAppend, ZeroBytesAndNullInputs) {
  CStr s;
  // A zero byte counts as content here, so the length becomes 1 and the text appended later lands
  // behind it.
  EXPECT_EQ(s.AppendChar(0), 1);
  EXPECT_EQ(s.GetLength(), 1);
  EXPECT_EQ(s.AppendBytes(-3, "abc"), 1);
  EXPECT_EQ(s.AppendBytes(3, nullptr), 1);
  // Append returns 0 when it is given nothing, although the string still holds one byte;
  // AppendBytes above returns the unchanged length instead. A 0 from Append therefore does not
  // mean an empty string.
  EXPECT_EQ(s.Append(nullptr), 0);
  EXPECT_EQ(s.Append(""), 0);
  EXPECT_EQ(s.Append("x"), 2);
  EXPECT_EQ(StrBytes(s), std::string("\0x", 2));
}

TEST(StrEdit, PrependAndReplaceRange) {
  CStr s("world");
  EXPECT_EQ(s.PrependBytes(6, "hello "), 11);
  EXPECT_EQ(s.GetCapacity(), 12);  // exactly length + n + 1
  EXPECT_EQ(StrBytes(s), "hello world");

  struct Case {
    int32_t oldCount, position;
    const char* bytes;
    const char* expected;
  };
  // Out-of-range values are clamped. Removing 99 at 4 takes just "ef", position 99 becomes the
  // end, and position -5 becomes 0 with the full count of 2 still removed.
  const Case cases[] = {
      {0, 0, ">>", ">>abcdef"},   {0, 6, "<<", "abcdef<<"},     {2, 2, "XY", "abXYef"},
      {3, 1, "", "aef"},          {1, 3, "1234", "abc1234ef"},  {99, 4, "!", "abcd!"},
      {2, 99, "?", "abcdef?"},    {2, -5, "_", "_cdef"},
  };
  for (const Case& c : cases) {
    CStr t("abcdef");
    int32_t count = static_cast<int32_t>(strlen(c.bytes));
    EXPECT_EQ(t.ReplaceRange(c.oldCount, c.position, count, c.bytes),
              static_cast<int32_t>(strlen(c.expected)));
    EXPECT_EQ(StrBytes(t), c.expected) << c.oldCount << "@" << c.position;
    ExpectTerminated(t);
  }
}

TEST(StrCapacity, ReallocateSetCapacityReserve) {
  CStr s("abcdef");
  // The argument counts the terminator, so 4 bytes keep three characters.
  EXPECT_EQ(s.Reallocate(4), 4);  // shrinking below the content keeps what fits
  EXPECT_EQ(StrBytes(s), "abc");
  ExpectTerminated(s);
  // SetCapacity adds the terminator's byte, 9 + 1 = 10, and the old text does not survive the
  // call.
  s.SetCapacity(9, true);
  EXPECT_EQ(s.GetCapacity(), 10);
  EXPECT_EQ(s.GetData()[0], 0);
  s.SetBytes(2, "xy");
  s.Reserve(6, false);  // 6 <= 10 - 4: nothing to do
  EXPECT_EQ(s.GetCapacity(), 10);
  // One byte more than the limit of 6 forces a reallocation. The content must survive it, and
  // everything behind the content must read as zero.
  s.Reserve(7, true);
  EXPECT_EQ(s.GetCapacity(), 23);
  for (int32_t i = s.GetLength(); i < s.GetCapacity(); ++i) EXPECT_EQ(s.GetData()[i], 0);
  EXPECT_EQ(StrBytes(s), "xy");
}

TEST(StrCut, SplitAtAndSplitOffTail) {
  CStr s("head:tail");
  auto tail = s.SplitAt(5);
  EXPECT_EQ(StrBytes(*tail), "tail");
  EXPECT_EQ(StrBytes(s), "head:");
  auto empty = s.SplitAt(s.GetLength());
  EXPECT_EQ(empty->GetLength(), 0);
  EXPECT_EQ(empty->GetCapacity(), 5);
  EXPECT_EQ(StrBytes(s), "head:");
  // At the end of the text SplitOffTail returns null, whereas SplitAt above returns an empty
  // string object, so only the former's result needs a null check.
  EXPECT_EQ(s.SplitOffTail(s.GetLength()), nullptr);
  auto bare = s.SplitOffTail(4);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(std::string(bare->GetData()), ":");
  EXPECT_EQ(StrBytes(s), "head");
}

TEST(StrCut, KeepMid) {
  struct Case {
    int32_t position, count;
    const char* expected;
  };
  // A negative position becomes 0 without shortening the count: {-4, 2} keeps "ab". Position 6,
  // equal to the length, empties the string, but 7 lies beyond it and changes nothing.
  const Case cases[] = {{2, 3, "cde"}, {0, 99, "abcdef"}, {-4, 2, "ab"},
                        {6, 2, ""},    {7, 2, "abcdef"},  {4, 99, "ef"}};
  for (const Case& c : cases) {
    CStr s("abcdef");
    s.KeepMid(c.position, c.count);
    EXPECT_EQ(StrBytes(s), c.expected) << c.position << "," << c.count;
    ExpectTerminated(s);
  }
  CStr none;
  EXPECT_EQ(none.KeepMid(0, 3), 0);
}

TEST(StrCut, KeepBetween) {
  struct Case {
    const char* text;
    const char* start;
    const char* end;
    bool keepMarkers;
    const char* expected;
  };
  // With keepMarkers, only the last byte of the start marker stays but the whole end marker does.
  // In "x[[one]]y]]z" the markers are at 1 and 9, so bytes 2 to 10 remain; without it, bytes 3 to
  // 8.
  const Case cases[] = {
      {"a<b>c", "<", ">", false, "b"},
      {"a<b>c", "<", ">", true, "<b>"},
      {"x[[one]]y]]z", "[[", "]]", false, "one]]y"},  // first start, last end
      {"x[[one]]y]]z", "[[", "]]", true, "[one]]y]]"},
      {"no markers", "<", ">", false, "no markers"},
      {">at start", "", ">", false, ">at start"},  // an end marker at 0 counts as absent
      {"tail<only", "<", "", false, "only"},
      {"b>a<", "<", ">", false, "b>a<"},  // end before start: left unchanged
  };
  for (const Case& c : cases) {
    CStr s(c.text);
    // The result is non-null even when nothing was cut, so it does not tell whether the markers
    // were found.
    EXPECT_NE(s.KeepBetween(c.start, c.end, c.keepMarkers), nullptr);
    EXPECT_EQ(StrBytes(s), c.expected) << c.text << " " << c.start << " " << c.end;
    ExpectTerminated(s);
  }
  CStr empty;
  EXPECT_EQ(empty.KeepBetween("<", ">", false), nullptr);
}

class StrFileForm : public ::testing::Test {
 protected:
  void SetUp() override { stream = tmpfile(); }
  void TearDown() override { fclose(stream); }
  // Writes at the current position, then rewinds: the next read has to start at the record's first
  // byte, and C requires repositioning between writing and reading one stream.
  void WriteRaw(const void* bytes, size_t count) {
    fwrite(bytes, 1, count, stream);
    rewind(stream);
  }
  FILE* stream = nullptr;
};

TEST_F(StrFileForm, RoundTripsLittleEndianLengthAndBytes) {
  CStr out(5, "ab\0cd");
  CStr empty;
  ASSERT_TRUE(out.WriteToFile(stream));
  // A string without a buffer still writes a record, a length of 0, which keeps the records behind
  // it readable in order.
  ASSERT_TRUE(empty.WriteToFile(stream));
  rewind(stream);
  unsigned char header[4];
  ASSERT_EQ(fread(header, 1, 4, stream), 4u);
  EXPECT_EQ(header[0], 5);
  EXPECT_EQ(header[1] | header[2] | header[3], 0);
  rewind(stream);
  CStr in;
  ASSERT_TRUE(in.ReadFromFile(stream));
  EXPECT_EQ(StrBytes(in), std::string("ab\0cd", 5));
  ExpectTerminated(in);
  CStr kept("unchanged");
  // A zero length counts as success yet leaves the old content in place, so a caller that reuses a
  // string must empty it beforehand.
  EXPECT_TRUE(kept.ReadFromFile(stream));  // a stored length of 0
  EXPECT_EQ(StrBytes(kept), "unchanged");
  EXPECT_FALSE(kept.ReadFromFile(stream));  // end of file
}

TEST_F(StrFileForm, ShortOrHostileRecordsAreRefused) {
  // The header promises 5 bytes but only 3 follow; the string must keep its old content rather
  // than a partial read.
  const unsigned char shortRecord[] = {5, 0, 0, 0, 'a', 'b', 'c'};
  WriteRaw(shortRecord, sizeof shortRecord);
  CStr s("before");
  EXPECT_FALSE(s.ReadFromFile(stream));
  EXPECT_EQ(StrBytes(s), "before");

  rewind(stream);
  // These four bytes read as a signed 32-bit length give -1.
  const unsigned char negative[] = {0xFF, 0xFF, 0xFF, 0xFF, 'a'};
  WriteRaw(negative, sizeof negative);
  EXPECT_FALSE(s.ReadFromFile(stream));
  EXPECT_EQ(StrBytes(s), "before");

  rewind(stream);
  WriteRaw("\x01\x00", 2);
  EXPECT_FALSE(s.ReadFromFile(stream));
}

TEST(StrBufferRoutines, LfToCrlfAndCopyN) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Only an LF without a CR directly in front gains one, so "\r\r\n" stays as it is.
  const Case cases[] = {{"a\nb", "a\r\nb"},     {"\n", "\r\n"},          {"a\r\nb", "a\r\nb"},
                        {"\n\n", "\r\n\r\n"}, {"\r\r\n", "\r\r\n"}, {"", ""}};
  for (const Case& c : cases) {
    int32_t size = 0;
    char* output = nullptr;
    int32_t written = LfToCrlfAlloc(static_cast<int32_t>(strlen(c.input)), c.input, &size, &output);
    ASSERT_NE(output, nullptr);
    // The reported size is that of the buffer, with room for the worst case in which every byte is
    // an LF and doubles: "\n\n" gets 8 bytes and uses 4 plus the terminator.
    EXPECT_EQ(size, 2 * static_cast<int32_t>(strlen(c.input)) + 4);
    EXPECT_EQ(written, static_cast<int32_t>(strlen(c.expected)));
    EXPECT_STREQ(output, c.expected);
    free(output);
  }
  char destination[8];
  // The count excludes the terminator, so the destination needs room for count + 1 bytes, 4 here.
  StrCopyN(destination, "abcdefgh", 3);
  EXPECT_STREQ(destination, "abc");
  StrCopyN(destination, "ab", 5);
  EXPECT_STREQ(destination, "ab");
}

}  // namespace
