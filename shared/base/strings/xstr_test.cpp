// Tests of CXStr: the members it defines itself (construction, the capacities of SetBytes,
// Take and Reserve2, AppendWithSeparator, the cuts, ReplaceRange, comparisons, sizes,
// tokenising) and one check that the members shared with CStr reach CStr's code.
#include "shared/base/strings/xstr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/base/strings/wide_str.h"
#include "shared/base/testing/realloc_failure.h"

namespace {

// Exercises CXStr through small fixed inputs and compares text, length and, where growth matters,
// the exact capacity, so a change to the growth rules shows up here. Tests build their own strings
// and share no state, but steps within one test often build on the text the step before left
// behind. Text reads by length, not up to the first zero byte, so embedded zeros count.
// Table-driven tests print their input on failure, and piece lists are flattened to one string for
// comparison.
std::string Text(const CXStr& s) { return std::string(s.GetTextOrEmpty(), s.GetLength()); }

// With a buffer, the byte at data[length] must be zero; without one, length and capacity must both
// be 0.
void ExpectTerminated(const CXStr& s) {
  if (s.GetData() != nullptr) {
    EXPECT_EQ(s.GetData()[s.GetLength()], 0);
  } else {
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetCapacity(), 0);
  }
}

// Empty pieces show as adjacent or outer bars: "a|b||c|" is five pieces, the third and the fifth
// empty. A null entry is spelled <null> to keep it apart from an empty one.
std::string Joined(const CXSZList& list) {
  std::string joined;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    if (i > 0) joined += '|';
    joined += list.GetAt(i) ? list.GetAt(i) : "<null>";
  }
  return joined;
}

TEST(XStrConstruction, Forms) {
  CXStr none;
  EXPECT_EQ(none.Data(), nullptr);
  EXPECT_STREQ(none.GetTextOrEmpty(), "");

  CXStr emptyText("");  // a buffer, unlike CStr's
  EXPECT_NE(emptyText.Data(), nullptr);
  EXPECT_EQ(emptyText.GetCapacity(), 1);

  // The null source outweighs the count of 5 and leaves the string without a buffer.
  CXStr nullBytes(5, nullptr);
  EXPECT_EQ(nullBytes.Data(), nullptr);

  CXStr bytes(3, "a\0b");
  EXPECT_EQ(Text(bytes), std::string("a\0b", 3));
  EXPECT_EQ(bytes.GetCapacity(), 4);

  char* heap = strdup("heap");
  // The constructor takes over the block and clears the caller's pointer, so heap must not be
  // freed here.
  CXStr adopted(&heap);
  EXPECT_EQ(heap, nullptr);
  EXPECT_EQ(Text(adopted), "heap");
  EXPECT_EQ(adopted.GetCapacity(), 5);

  CXStr copy(adopted);
  EXPECT_EQ(Text(copy), "heap");
  EXPECT_NE(copy.Data(), adopted.Data());

  const char16_t wideText[] = u"Gr\u00fc\u00dfe";
  CWideStr wide(wideText);
  CXStr fromWide(wide);
  // Both umlaut and sharp s become one byte each. The literal is split before "e" because the \xdf
  // escape would otherwise take the e as another hex digit.
  EXPECT_EQ(Text(fromWide), "Gr\xfc\xdf" "e");

  char buffer[4];
  int32_t length = -1;
  // The length reported is that of the whole text, 4, although only 2 characters are copied; with
  // the terminator they take 3 of the 4 bytes in buffer.
  EXPECT_EQ(copy.GetData(&length, 2, buffer), copy.Data());
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(buffer, "he");
}

TEST(XStrAssignment, SetBytesGrowsToExactlyCountPlusOne) {
  CXStr s;
  s.SetBytes(5, "hello");
  EXPECT_EQ(s.GetCapacity(), 6);
  s.SetBytes(3, "abc");  // fits: no reallocation
  EXPECT_EQ(s.GetCapacity(), 6);
  EXPECT_EQ(Text(s), "abc");
  s.SetBytes(0, "x");  // empties, keeps the buffer
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_EQ(s.GetCapacity(), 6);
  ExpectTerminated(s);
}

TEST(XStrAssignment, SetBytesFromItsOwnBufferSurvivesTheReallocation) {
  // After AdoptBuffer the capacity is the length, so setting the whole text again must
  // grow the block that holds the source.
  CXStr s;
  char* heap = strdup("abcdef");
  s.AdoptBuffer(&heap);
  ASSERT_EQ(s.GetCapacity(), 6);
  s.SetBytes(s.GetLength(), s.Data());
  EXPECT_EQ(Text(s), "abcdef");
  // Three bytes fit, so this copies within one buffer: bytes 2 to 4 go to 0 to 2, and the two
  // ranges overlap at byte 2.
  s.SetBytes(3, s.Data() + 2);
  EXPECT_EQ(Text(s), "cde");
  s.Assign(s);
  EXPECT_EQ(Text(s), "cde");
}

TEST(XStrAssignment, FailedGrowthLeavesTheStringAsItWas) {
  CXStr s("abc");
  CXStr longer("a longer text");
  {
    // Both strings are built before this scope and checked after it. Inside, every call needs more
    // than the 4 bytes s holds: the prepend, for one, needs 2 + 3 + 1 = 6.
    ScopedReallocFailure failure;
    s.SetBytes(10, "0123456789");
    s.Assign(longer);
    s.PrependBytes(2, "xy");
    s.ReplaceRange(1, 1, 20, "twenty bytes of text");
    // The result is the capacity really held, so a caller notices the failure by comparing it with
    // the size asked for.
    EXPECT_EQ(s.Reserve2(100), 4);
    s.Append(" more");  // dropped
  }
  EXPECT_EQ(Text(s), "abc");
  EXPECT_EQ(s.GetCapacity(), 4);
}

TEST(XStrAssignment, OwnershipTransfers) {
  CXStr s("old");
  char* heap = strdup("new text");
  s.Adopt(&heap);
  EXPECT_EQ(heap, nullptr);
  EXPECT_EQ(Text(s), "new text");
  EXPECT_EQ(s.GetCapacity(), 9);

  s.Adopt(nullptr);  // empties, keeps the buffer
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_NE(s.Data(), nullptr);

  // AdoptText gets the pointer itself instead of its address and so cannot clear a caller's
  // variable; passing strdup's result directly leaves no second pointer behind.
  s.AdoptText(strdup("plain"));
  EXPECT_EQ(Text(s), "plain");

  char* buffer = strdup("buffer");
  s.AdoptBuffer(&buffer);
  EXPECT_EQ(s.GetCapacity(), 6);  // no room counted for the terminator

  CXStr target("target");
  // The capacity becomes 7, the six characters plus the terminator, although s reported 6 for its
  // text just before.
  target.Take(s);
  EXPECT_EQ(Text(target), "buffer");
  EXPECT_EQ(target.GetCapacity(), 7);
  EXPECT_EQ(s.Data(), nullptr);
  ExpectTerminated(s);

  CXStr emptySource(8);
  target.Take(emptySource);  // nothing to take: target becomes empty
  EXPECT_EQ(target.GetLength(), 0);
  // A source without text keeps its buffer; its pointer is given up only when there is text to
  // take.
  EXPECT_NE(emptySource.Data(), nullptr);
}

TEST(XStrCapacity, Reserve2GrowsToExactlyTheSizeAndNeverShrinks) {
  CXStr s;
  EXPECT_EQ(s.Reserve2(0), 0);
  EXPECT_EQ(s.Reserve2(40), 40);
  // The result is the capacity afterwards, not the size requested.
  EXPECT_EQ(s.Reserve2(10), 40);
  s.Reserve(38, false);  // capacity < 38 + 4: grows to 38 + 16
  EXPECT_EQ(s.GetCapacity(), 54);
}

TEST(XStrAppend, GrowthRule) {
  CXStr s;
  s.AppendBytes(10, "0123456789");
  EXPECT_EQ(s.GetCapacity(), 28);  // 0 + max(20, 0) + 8
  CXStr c;
  c.AppendChar('x');
  EXPECT_EQ(c.GetCapacity(), 10);  // 0 + 2 + 8
  // A null text adds nothing, and the unchanged length 1 comes back.
  EXPECT_EQ(c.Append(nullptr), 1);
  EXPECT_STREQ(c.AppendInt(-42), "x-42");
  // Source and destination are the same object, so the text to add must be measured before the
  // append moves its end: 4 + 4 = 8 characters.
  c.AppendStr(c);
  EXPECT_EQ(Text(c), "x-42x-42");
  c.Prepend(">");
  EXPECT_EQ(Text(c), ">x-42x-42");
}

TEST(XStrAppend, WithSeparator) {
  struct Case {
    const char* start;
    const char* part;
    bool trailing;
    const char* expected;
  };
  // One separator ends up between the two texts: it is added when neither side has it and dropped
  // once when both do. At the end, trailing adds one only if the part lacks it, so "x" with "a/"
  // gives "x/a/", not "x/a//".
  const Case cases[] = {
      {"", "a", false, "a"},        {"", "/a", false, "a"},  // no separator on an empty string
      {"", "/", true, "/"},         {"x", "a", false, "x/a"},
      {"x/", "/a", false, "x/a"},   {"x", "/a", false, "x/a"},
      {"x/", "a", true, "x/a/"},    {"x", "a/", true, "x/a/"},
      {"x", "", true, "x"},  // an empty part does nothing, no trailing separator either
  };
  for (const Case& c : cases) {
    CXStr s(c.start);
    s.AppendWithSeparator(static_cast<int32_t>(strlen(c.part)), c.part, c.trailing, '/');
    EXPECT_EQ(Text(s), c.expected) << c.start << " + " << c.part;
  }
  CXStr s("x");
  // The null part outweighs its count of 3, and no trailing separator is added either.
  s.AppendWithSeparator(3, nullptr, true, '/');
  EXPECT_EQ(Text(s), "x");
}

TEST(XStrAppend, AppendPath) {
  CXStr s("x://h/a/b");
  s.AppendPath("/c", '/');
  EXPECT_EQ(Text(s), "x://h/c");
  s.AppendPath("d", '/');
  EXPECT_EQ(Text(s), "x://h/c/d");
  CXStr empty;
  // Without any text before it the leading separator stays, unlike in AppendWithSeparator, where
  // "/a" on an empty string gives "a".
  empty.AppendPath("/root", '/');
  EXPECT_EQ(Text(empty), "/root");
  s.AppendPath(s.Data() + 6, '/');  // a part taken from the string itself
  EXPECT_EQ(Text(s), "x://h/c/d/c/d");
}

TEST(XStrFormat, FormatAndNumbers) {
  CXStr s;
  // 97 prints as 'a' and 50 as hex 32; the result is the new length, 1 + 1 + 14 + 1 + 5 + 1 + 2 =
  // 25.
  EXPECT_EQ(s.Format("%c %s %ld %x", 97, "This is a test", 12345L, 50), 25);
  EXPECT_EQ(Text(s), "a This is a test 12345 32");
  EXPECT_GE(s.GetCapacity(), 2 * 11 + 256);

  struct HexCase {
    uint32_t value;
    const char* expected;
  };
  // Digits are upper-case and leading zeros are dropped, so 0 appends nothing at all, while the
  // trailing zeros of ABC000 stay.
  for (const HexCase& c : {HexCase{65518, "FFEE"}, HexCase{0, ""}, HexCase{0xABC000, "ABC000"}}) {
    CXStr hex;
    hex.AppendHex(c.value);
    EXPECT_EQ(Text(hex), c.expected);
  }
  CXStr big;
  big.Format("%s", std::string(1000, 'z').c_str());
  EXPECT_EQ(big.GetLength(), 1000);
}

TEST(XStrSizes, AppendSizeInUnits) {
  struct Case {
    int64_t bytes;
    const char* unit;
    int32_t divisor;
    const char* expected;
  };
  // Division rounds down: 1234567 / 1024 = 1205, written as 1, a comma and 205; the part behind
  // the comma always has three digits, hence "1,000MB". With divisor 1024 a megabyte is 1048576 /
  // 1024 = 1024 counts, so 500 yields 0 and falls back to KB, where the scale is 1. With divisor
  // 4096 the KB scale is 1024 / 4096 = 0, and the 7 is kept.
  const Case cases[] = {
      {1536LL * 1048576, "MB", 1, "1,536MB"},
      {512 * 1024, "MB", 1, "512KB"},
      {100, "KB", 1, "1KB"},
      {1234567, "KB", 1, "1,205KB"},
      {2048, "KB", 1, "2KB"},
      {500, "MB", 1024, "500KB"},  // kilobytes in, less than a megabyte
      {2048, "MB", 1024, "2MB"},
      {3LL * 1073741824, "GB", 1, "3GB"},
      {5LL * 1048576, "GB", 1, "5MB"},
      {1000LL * 1048576, "MB", 1, "1,000MB"},
      {2048, "XB", 1, "2XB"},       // any other unit counts as KB
      {7, "KB", 4096, "7KB"},        // a unit smaller than the divisor: the value as it is
  };
  for (const Case& c : cases) {
    CXStr s("old ");
    s.AppendSizeInUnits(c.bytes, c.unit, c.divisor);
    EXPECT_EQ(Text(s), std::string("old ") + c.expected) << c.bytes << c.unit << c.divisor;
    // SetSizeInUnits empties the string first, so the "old " that the append kept must be gone.
    s.SetSizeInUnits(c.bytes, c.unit, c.divisor);
    EXPECT_EQ(Text(s), c.expected);
  }
}

TEST(XStrCutting, CutsAtCharactersAndSets) {
  CXStr path("/usr/lib/file.txt");
  // The result is the new length, not a success flag: the last slash is at offset 8, and the cut
  // removes it too.
  EXPECT_EQ(path.TruncateAtLastAnyOf("/\\"), 8);
  EXPECT_EQ(Text(path), "/usr/lib");
  EXPECT_EQ(path.TruncateAtLastAnyOf(":"), 8);  // no member: unchanged
  CXStr none;
  EXPECT_EQ(none.TruncateAtLastAnyOf("/"), 0);

  CXStr s("a.b.c");
  EXPECT_TRUE(s.TruncateAtLastChar('.'));
  EXPECT_EQ(Text(s), "a.b");
  EXPECT_FALSE(s.TruncateAtLastChar('x'));
  EXPECT_TRUE(s.CutAtFirstAnyOf(".,"));
  EXPECT_EQ(Text(s), "a");
  EXPECT_FALSE(s.CutAtFirstAnyOf(".,"));
  CXStr t("k=v;w");
  EXPECT_TRUE(t.CutAtLastAnyOf("=;"));
  EXPECT_EQ(Text(t), "k=v");
  // CutAtLastAnyOf hands a null set on unchecked and relies on StrFindLastAnyOfMb finding nothing
  // for it.
  EXPECT_FALSE(t.CutAtLastAnyOf(nullptr));
}

TEST(XStrCutting, TruncateAtPtrAndKeepAfterLastChar) {
  CXStr s("folder/name");
  // The call drops what lies before the pointer and keeps the rest; a pointer at or before the
  // start changes nothing, and one at the end empties the string.
  EXPECT_EQ(s.TruncateAtPtr(s.Data() - 1), 11);
  EXPECT_EQ(s.TruncateAtPtr(s.Data() + 7), 4);
  EXPECT_EQ(Text(s), "name");
  EXPECT_EQ(s.TruncateAtPtr(s.Data() + 4), 0);

  struct Case {
    const char* text;
    bool kept;
    const char* expected;
  };
  // The search leaves out the last character. In "a/b/c/" it finds the slash at 3, keeps "c/" and
  // then drops the final slash; in "abc/" it sees only "abc" and fails without a change. For "" it
  // passes a count of -1, which MemChrLast must treat as nothing to search.
  const Case cases[] = {{"a/b/c/", true, "c"}, {"a/b/c", true, "c"}, {"abc", false, "abc"},
                        {"abc/", false, "abc/"}, {"/x", true, "x"}, {"", false, ""}};
  for (const Case& c : cases) {
    CXStr k(c.text);
    EXPECT_EQ(k.KeepAfterLastChar('/'), c.kept) << c.text;
    EXPECT_EQ(Text(k), c.expected) << c.text;
    ExpectTerminated(k);
  }
}

TEST(XStrEditing, ReplaceRangeTakesPositionFirst) {
  CXStr s("hello world");
  // CXStr takes position before count and swaps them for CStr. Both are int32_t, so the compiler
  // cannot catch a mix-up: position 5 with count 6 would give "helloyou".
  s.ReplaceRange(6, 5, 3, "you");
  EXPECT_EQ(Text(s), "hello you");
  // A count of 0 removes nothing and makes this a plain insertion.
  s.ReplaceRange(0, 0, 2, ">>");
  EXPECT_EQ(Text(s), ">>hello you");
}

TEST(XStrEditing, TrimAndDotSegments) {
  CXStr s("--==name--");
  EXPECT_EQ(s.TrimLeftChars("-="), 6);
  EXPECT_EQ(Text(s), "name--");
  CXStr all("----");
  EXPECT_EQ(all.TrimLeftChars("-"), 0);

  CXStr path("a/b/../c/./d");
  // The ".." takes "b" with it and the "." simply vanishes, leaving five characters.
  EXPECT_EQ(path.CollapseDotSegments(), 5);
  EXPECT_EQ(Text(path), "a/c/d");
}

TEST(XStrEditing, CompareSuffix) {
  CXStr s("archive.tar.gz");
  EXPECT_EQ(s.CompareSuffix(3, ".gz"), 0);
  // The string's own bytes come first here, 'g' before 'h', the reverse of Compare, which puts the
  // argument first.
  EXPECT_LT(s.CompareSuffix(3, ".hz"), 0);
  EXPECT_EQ(s.CompareSuffix(20, "x"), -1);  // shorter than the suffix
  EXPECT_NE(s.CompareSuffix(3, nullptr), 0);
  CXStr none;
  EXPECT_EQ(none.CompareSuffix(2, "gz"), -1);
}

TEST(XStrEditing, ReplaceAll) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
    int32_t count;
  };
  // Matches do not overlap: "aaaa" holds "aa" at three offsets but counts 2. The replacements
  // cover shorter, longer and equal lengths.
  const Case cases[] = {
      {"aaaa", "aa", "b", "bb", 2},
      {"bab", "a", "xy", "bxyb", 1},
      {"abb", "ab", "xa", "xab", 1},  // replaced text is never searched again
      {"aaaa", "aa", "aa", "aaaa", 2},
      {"no match", "zz", "y", "no match", 0},
  };
  for (const Case& c : cases) {
    CXStr s(c.text);
    EXPECT_EQ(s.ReplaceAll(c.from, c.to), c.count) << c.text;
    EXPECT_EQ(Text(s), c.expected) << c.text;
  }
  CXStr noCase("One one ONE");
  // Lengths are passed explicitly, and the search routine decides what matches, so one case-blind
  // routine finds all three spellings.
  EXPECT_EQ(noCase.ReplaceAllBytes(3, "one", 1, "1", StrFindNoCaseForwarder2), 3);
  EXPECT_EQ(Text(noCase), "1 1 1");
  CXStr empty;
  EXPECT_EQ(empty.ReplaceAll("a", "b"), 0);
}

TEST(XStrShared, MembersSharedWithCStrReachItsCode) {
  CXStr s("  \tHello World \r\n");
  EXPECT_EQ(s.Trim(), 11);
  EXPECT_EQ(s.StripPrefixNoCase(6, "HELLO ", false), 1);
  EXPECT_EQ(Text(s), "World");
  const char* words[] = {"read", "write", "delete"};
  CXStr flags("Write|delete");
  // The words at index 1 and 2 give 4 + 8 = 0xC, not 2 + 4, and "Write" matches despite its
  // capital.
  EXPECT_EQ(flags.ParseWordFlags(3, words), 0xCu);
  CXStr spaced("a b");
  spaced.QuoteIfSpaces();
  EXPECT_EQ(Text(spaced), "\"a b\"");
  CXStr encoded("hi");
  encoded.Base64Encode(false);
  EXPECT_EQ(Text(encoded), "aGk=");
  encoded.Base64Decode();
  EXPECT_EQ(Text(encoded), "hi");
}

TEST(XStrCompare, CompareAndNulls) {
  CXStr abc("abc");
  CXStr none;
  EXPECT_EQ(abc.Compare("abc"), 0);
  EXPECT_GT(abc.Compare("abd"), 0);  // text first
  // Null equals only a string without buffer. One without buffer therefore equals both null and
  // "", whereas CXStr(""), which has a buffer, equals "" but not null.
  EXPECT_LT(abc.Compare(nullptr), 0);
  EXPECT_EQ(none.Compare(nullptr), 0);
  EXPECT_EQ(none.Compare(""), 0);  // a string without buffer reads as ""
  EXPECT_EQ(abc.CompareNoCase("ABC"), 0);
  EXPECT_NE(abc.CompareNoCase(nullptr), 0);
  EXPECT_EQ(none.CompareNoCase(nullptr), 0);
}

TEST(XStrCompare, SkippingComparisons) {
  struct Case {
    const char* own;
    const char* text;
    int digits;   // CompareIgnoringDigits, by sign
    int letters;  // CompareLettersOnly, by sign
  };
  // The -1 for two empty texts comes from a check made before anything is skipped. "" against
  // "123" passes that check, skips the digits and meets both ends, so it gives 0.
  const Case cases[] = {
      {"file12.txt", "FILE7.TXT", 0, 0},
      {"v1-beta", "v2-BETA", 0, 0},
      {"v1-beta", "v2 BETA", -1, 0},  // (' ' - '-') at the first difference
      {"", "", -1, -1},  // both empty from the start
      {"", "123", 0, 0},
      {"abc", "abd", 1, 1},
      {"ab-c", "ab c", -1, 0},
  };
  // The members return the raw byte difference, such as 32 - 45 = -13 for a space against a
  // hyphen, so only its sign is compared.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    CXStr s(c.own);
    EXPECT_EQ(sign(s.CompareIgnoringDigits(c.text)), c.digits) << c.own << " / " << c.text;
    EXPECT_EQ(sign(s.CompareLettersOnly(c.text)), c.letters) << c.own << " / " << c.text;
  }
}

TEST(XStrLookup, SectionAndLineContaining) {
  CXStr s("first line\r\nsecond key=value line\nthird");
  CXStr out("unchanged");
  EXPECT_TRUE(s.GetLineContaining(3, "key", out));
  EXPECT_EQ(Text(out), "second key=value line");
  EXPECT_TRUE(s.GetSectionContaining(3, "key", " \r\n", out));
  EXPECT_EQ(Text(out), "key=value");
  // With count 0 the end search starts at the match itself and here runs to the end of the text.
  EXPECT_TRUE(s.GetSectionContaining(0, "third", "\n", out));
  EXPECT_EQ(Text(out), "third");
  // Without a match out is left alone, so it still holds "third".
  EXPECT_FALSE(s.GetLineContaining(1, "absent", out));
  EXPECT_EQ(Text(out), "third");
  // The end is searched from count bytes behind the match on, past delimiters too.
  EXPECT_TRUE(s.GetSectionContaining(99, "first", "\n", out));
  // The 99 steps stop at the terminator, so the section is the whole text.
  EXPECT_EQ(Text(out), Text(s));
  EXPECT_TRUE(out.GetLineContaining(2, "line", out));  // out may be the string itself
  EXPECT_EQ(Text(out), "first line");
  // FindLast returns a pointer into the string, not a copy of the match, so it reads on to the
  // end.
  EXPECT_STREQ(s.FindLast("line"), "line\nthird");
}

TEST(XStrSplit, TokenizeIntoWithQuotes) {
  struct Case {
    const char* text;
    const char* quotes;
    bool strip;
    bool sameQuoteOnly;
    bool keepEmpty;
    const char* expected;
  };
  // The two mixed-quote rows differ only in sameQuoteOnly. When true, the double quote inside the
  // single quotes is plain text and the first comma stays protected. When false, it closes the
  // quote, so that comma cuts; the next single quote then opens one that never ends and shields
  // the last comma.
  const Case cases[] = {
      {"a,b,,c,", nullptr, false, false, false, "a|b|c"},
      {"a,b,,c,", nullptr, false, false, true, "a|b||c|"},
      {"x,\"y,z\",w", "\"", false, false, false, "x|\"y,z\"|w"},
      {"x,\"y,z\",w", "\"", true, false, false, "x|y,z|w"},
      {"\"a\\\"b,c\",d", "\"", true, false, false, "a\"b,c|d"},  // escaped quote stays inside
      {"'a\"b,c'd,e", "'\"", false, true, false, "'a\"b,c'd|e"},
      {"'a\"b,c'd,e", "'\"", false, false, false, "'a\"b|c'd,e"},
      {"\"q\",r", nullptr, true, false, false, "\"q\"|r"},  // no quotes: nothing stripped
  };
  for (const Case& c : cases) {
    CXStr s(c.text);
    CXSZList list;
    int32_t added =
        s.TokenizeInto(&list, ",", c.quotes, c.strip, c.sameQuoteOnly, c.keepEmpty);
    EXPECT_EQ(Joined(list), c.expected) << c.text;
    EXPECT_EQ(added, list.GetCount());
  }
  CXStr s("a b");
  // TokenizeInto answers 0 for a missing list, while Tokenize below returns null instead of an
  // empty list for an empty text or no delimiters, so its result must be checked before use.
  EXPECT_EQ(s.TokenizeInto(nullptr, " ", nullptr, false, false, false), 0);
  CXStr empty;
  EXPECT_EQ(empty.Tokenize(" ", 4, nullptr, false, false, false), nullptr);
  EXPECT_EQ(s.Tokenize("", 4, nullptr, false, false, false), nullptr);
  std::unique_ptr<CXSZList> list = s.Tokenize(" ", 4, nullptr, false, false, false);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Joined(*list), "a|b");
}

TEST(XStrSplit, SplitByString) {
  CXStr s("a--b----c--");
  // The 2 is only a starting capacity; four pieces still fit.
  std::unique_ptr<CXSZList> list = s.SplitByString("--", 2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Joined(*list), "a|b||c");  // inner empty pieces kept, an empty last one not
  CXStr empty;
  EXPECT_EQ(empty.SplitByString("--", 2), nullptr);
}

}  // namespace
