// Tests of the IMAP text helpers: mailbox names, tokenizer, quoting, attributes, flags,
// and dates.
#include "mailserver/retrieval/imap_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

namespace {

// Checks the IMAP text helpers against fixed wire texts, flag words and Unix times. Encode and
// Decode wrap the two mailbox name calls so that one table of cases can test both directions with
// plain strings. The tokenizer tests pass the same cursor from call to call, so each expected
// token also depends on where the call before it stopped.
std::string Encode(const char* text) {
  CStr out;
  EncodeMailboxName(text, out);
  return out.GetTextOrEmpty();
}

std::string Decode(const char* text) {
  CStr out;
  DecodeMailboxName(text, out);
  return out.GetTextOrEmpty();
}

TEST(ImapMailboxNameTest, EncodesThroughUtf16AndBack) {
  struct Case {
    const char* text;
    const char* wire;
  };
  // The wire forms are what Dovecot lists for these names (and RFC 3501's example).
  const Case cases[] = {
      {"INBOX", "INBOX"},
      {"A&B", "A&-B"},
      {"&", "&-"},
      {"\xD0\x92\xD1\x85\xD0\xBE\xD0\xB4\xD1\x8F\xD1\x89\xD0\xB8\xD0\xB5", "&BBIERQQ+BDQETwRJBDgENQ-"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "&ZeVnLIqe-"},
      {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
       "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"caf\xC3\xA9", "caf&AOk-"},  // one unit: its partial group padded with zero bits
      {"\xF0\x9F\x93\xA7 mail", "&2D3c5w- mail"},  // outside the BMP: a surrogate pair
      {"", ""},
  };
  for (const Case& item : cases) {
    // Each base64 digit carries six bits of UTF-16: three characters make 48 bits and fill eight
    // digits exactly, while the surrogate pair D83D DCE7 makes 32 bits and needs six digits, the
    // last padded with four zero bits.
    EXPECT_EQ(Encode(item.text), item.wire) << item.text;
    EXPECT_EQ(Decode(item.wire), item.text) << item.wire;
  }
}

TEST(ImapMailboxNameTest, QuotingRoundTrips) {
  CStr text("a \"b\" \\c");
  Quote(text);
  EXPECT_STREQ(text.GetTextOrEmpty(), "\"a \\\"b\\\" \\\\c\"");
  Unquote(text);
  EXPECT_STREQ(text.GetTextOrEmpty(), "a \"b\" \\c");
  CStr empty;
  // An empty name must still become two quote characters, since an argument of no characters would
  // disappear from a command line.
  Quote(empty);
  EXPECT_STREQ(empty.GetTextOrEmpty(), "\"\"");
  CStr name("A&B");
  // Encoding runs before quoting: A&B first becomes A&-B and then gains its quotes.
  // DecodeAndUnquote undoes both steps.
  EncodeAndQuote(name);
  EXPECT_STREQ(name.GetTextOrEmpty(), "\"A&-B\"");
  DecodeAndUnquote(name);
  EXPECT_STREQ(name.GetTextOrEmpty(), "A&B");
}

TEST(ImapTokenizerTest, WalksALineOfListsQuotesAndLiterals) {
  const char line[] = "* LIST (\\HasNoChildren) \"/\" {5}\r\nA B C BODY[HEADER] x\r\nnext";
  int32_t left = static_cast<int32_t>(strlen(line));
  const char* cursor = line;
  const char* tokenEnd = nullptr;
  std::string tokens;
  int32_t result = 0;
  // After a call, cursor stands at the token's start and tokenEnd just past it; the next call
  // continues from there without help from the test.
  while ((result = NextToken(left, cursor, tokenEnd)) == kTokenMore) {
    tokens += std::string(cursor, static_cast<size_t>(tokenEnd - cursor)) + "|";
  }
  // The token before the line break comes with kTokenLineEnd instead of kTokenMore, so the loop
  // has not added x.
  EXPECT_EQ(result, kTokenLineEnd);
  tokens += std::string(cursor, static_cast<size_t>(tokenEnd - cursor));
  EXPECT_EQ(tokens, "*|LIST|(\\HasNoChildren)|\"/\"|{5}\r\nA B C|BODY[HEADER]|x");
  EXPECT_EQ(NextToken(left, cursor, tokenEnd), kTokenEnd);  // "next" runs to the end
}

TEST(ImapTokenizerTest, MalformedAndIncompleteInputStaysInBounds) {
  const char partial[] = "{10}\r\nabc";
  const char* start = nullptr;
  const char* cursor = partial;
  const char* limit = partial + strlen(partial);
  EXPECT_EQ(ScanLiteral(limit, start, cursor), kTokenMalformed);
  EXPECT_EQ(cursor, limit);  // the caller waits for more data
  // In order: an unclosed list, an unclosed quote, a count that is not a number, a literal without
  // a line break after its brace, and a count too large for 32 bits.
  const char* unbalanced[] = {"(a (b)", "\"open", "{x}\r\n", "{3}abc", "{99999999999}\r\n"};
  for (const char* text : unbalanced) {
    int32_t left = static_cast<int32_t>(strlen(text));
    const char* walk = text;
    const char* end = nullptr;
    EXPECT_EQ(NextToken(left, walk, end), kTokenMalformed) << text;
    EXPECT_LE(end, text + strlen(text));
  }
}

TEST(ImapTokenizerTest, ReadValueTakesLiteralsAndStripsParentheses) {
  const char text[] = "(\\Seen \\Flagged) {3}\r\nabc \"q\"";
  const char* cursor = text;
  const char* limit = text + strlen(text);
  CStr value;
  // Each call moves cursor past the value it read, so the order of these calls matters.
  ReadValue(cursor, limit, value, true);
  EXPECT_STREQ(value.GetTextOrEmpty(), "\\Seen \\Flagged");
  ReadValue(cursor, limit, value, false);
  EXPECT_STREQ(value.GetTextOrEmpty(), "abc");
  ReadValue(cursor, limit, value, false);
  EXPECT_STREQ(value.GetTextOrEmpty(), "\"q\"");
  EXPECT_TRUE(IsNil("NIL"));
  EXPECT_TRUE(IsNil(""));
  EXPECT_FALSE(IsNil("NILS"));
}

TEST(ImapFolderAttributesTest, WordsMatchWholeAndKindsCombine) {
  struct Case {
    const char* attributes;
    int32_t expected;
  };
  const Case cases[] = {
      {"\\HasNoChildren", kFolderHasNoChildren},
      {"\\HasChildren", kFolderHasChildren},
      {"\\Flagged", kFolderKindStarred << kFolderKindShift},
      {"\\Starred", kFolderKindStarred << kFolderKindShift},
      {"\\All \\NoSelect", (kFolderKindAllMail << kFolderKindShift) | kFolderNoSelect},
      {" \\Sent \\Marked", (kFolderKindSent << kFolderKindShift) | kFolderMarked},
      {"\\Junk", kFolderKindJunk << kFolderKindShift},
      {"\\Unknown \\Trash", kFolderKindTrash << kFolderKindShift},
  };
  for (const Case& item : cases) {
    // Kind and flags share one integer: the kind is shifted left by kFolderKindShift and combined
    // with the flag bits by OR. An unknown word adds nothing.
    EXPECT_EQ(ParseListAttributes(static_cast<int32_t>(strlen(item.attributes)), item.attributes), item.expected)
        << item.attributes;
  }
}

TEST(ImapListPatternTest, StarCrossesLevelsPercentDoesNot) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {{"*", "a/b/c", true},          {"%", "a/b", false},     {"a/%", "a/b", true},
                        {"a/%", "a/b/c", false},       {"A*", "archive", true}, {"*x", "archive", false},
                        {"Sent*", "Sent Items", true}, {"", "", true}};
  // Letter case is ignored, so A* matches archive, and a pattern must cover the whole name, so *x
  // does not.
  for (const Case& item : cases) EXPECT_EQ(MatchListPattern(item.pattern, item.name), item.match) << item.pattern;
}

TEST(ImapFlagsTest, ParsesAndWritesFlagWords) {
  int32_t flags = 0;
  std::unique_ptr<CSZList> keywords;
  // The unknown system flag is dropped, while the word without a backslash is kept as a keyword,
  // which leaves a count of 1.
  ParseFlags("(\\Seen \\Deleted $Label1 \\Unknown)", flags, keywords);
  EXPECT_EQ(flags, kMessageSeen | kMessageDeleted);
  ASSERT_NE(keywords, nullptr);
  EXPECT_EQ(keywords->GetCount(), 1);
  EXPECT_STREQ(keywords->GetAt(0), "$Label1");
  int32_t extended = 0;
  std::unique_ptr<CSZList> none;
  ParseFlagsExt("$MDNSent $Submitted", extended, none);
  EXPECT_EQ(extended, kMessageMdnSent | kMessageSubmitted);
  CStr text;
  FlagsToText(kMessageSeen | kMessageForwarded | kMessageFlagged, text);
  EXPECT_STREQ(text.GetTextOrEmpty(), "\\Seen $Forwarded \\Flagged");
  CStr plain;
  FlagsToTextExt(kMessageSeen | kMessageForwarded, plain);
  EXPECT_STREQ(plain.GetTextOrEmpty(), "\\Seen");
}

TEST(ImapDatesTest, InternalDatesAndPushDates) {
  EXPECT_EQ(ParseInternalDate("14-Dec-2026 05:08:11 +0000"), 1797224891);
  EXPECT_EQ(ParseInternalDate("\"14-Dec-2026 06:08:11 +0100\""), 1797224891);
  // Midnight in a zone 1 hour 30 minutes behind UTC is 01:30 UTC, so 90 * 60 = 5400. The leading
  // space fills a one-digit day.
  EXPECT_EQ(ParseInternalDate(" 1-Jan-1970 00:00:00 -0130"), 5400);
  for (const char* bad : {"", "14-Dex-2026 05:08:11 +0000", "14-Dec-2026 05:08 +0000", "32-Dec-2026 05:08:11 +0000",
                          "14-Dec-2026 05:08:11 0000"}) {
    // An unreadable date gives 0: empty text, an unknown month, missing seconds, day 32, a zone
    // without its sign.
    EXPECT_EQ(ParseInternalDate(bad), 0) << bad;
  }
  CStr out;
  FormatPushDate(1797224891, out);
  EXPECT_STREQ(out.GetTextOrEmpty(), "14-Dec-2026 05:08:11 +0000");
  EXPECT_EQ(ParseInternalDate(out.GetTextOrEmpty()), 1797224891);
}

TEST(ImapUtf8Test, DecodesSequencesAndPassesStrayBytes) {
  const char text[] = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x93\xA7\xFF";
  const char* cursor = text;
  const uint32_t expected[] = {'a', 0xE9, 0x65E5, 0x1F4E7, 0xFF};
  // The sequences are one, two, three and four bytes long; 0xFF cannot start one and comes back as
  // its own value, using up one byte.
  for (uint32_t code : expected) EXPECT_EQ(NextUtf8Char(cursor), code);
  EXPECT_EQ(*cursor, 0);
}

}  // namespace
