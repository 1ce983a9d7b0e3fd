// Tests of CStr::DecodeMimeWords: Q and B words, charset reporting, text around and
// between words, restarts, unterminated and malformed words.
#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/testing/str_bytes.h"

namespace {

TEST(DecodeMimeWords, Cases) {
  struct Case {
    const char* header;
    std::string decoded;
    const char* charset;  // of the last decoded word; null when none was decoded
  } cases[] = {
      {"=?iso-8859-1?Q?caf=E9_au_lait?=", "caf\xE9 au lait", "iso-8859-1"},
      {"Subject: =?utf-8?B?SGVsbG8=?= world", "Subject: Hello world", "utf-8"},
      {"=?a?q?x?= =?b?b?eQ==?=", "xy", "b"},               // white space between words goes
      {"=?a?Q?x?==?b?Q?y?=", "xy", "b"},
      {"=?broken =?utf-8?Q?ok?= end", "=?broken ok end", "utf-8"},  // a new "=?" restarts
      {"price =? yes", "price =? yes", nullptr},
      {"=?utf-8?Q?unterminated_word", "unterminated word", "utf-8"},
      {"=?x?B?YQBi?=tail", "atail", "x"},                  // base64 bytes end at a zero
      {"=?x?Q?a=00b?=tail", "a", "x"},                     // the value ends at a zero
      {"=?x?Q?a=G1?b?=", "aG1?b", "x"},                    // a bad "=" is dropped
      {"=??Q?empty charset?=", "empty charset", ""},
      {"=?x?B?!*!?=|", "|", "x"},
      {"no words at all", "no words at all", nullptr},
      {"=?x?Q?", "", "x"},
      // RFC 2047 6.2: white space between adjacent encoded words is dropped, also a
      // folded line's; other text between them stays whole.
      {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)", "ISO-8859-1"},
      {"(=?ISO-8859-1?Q?a?=\r\n   =?ISO-8859-1?Q?b?=)", "(ab)", "ISO-8859-1"},
      {"=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?= "
       "=?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
       "If you can read this you understand the example.", "ISO-8859-2"},
      {"=?x?Q?a?= - =?x?Q?b?=", "a - b", "x"},
      {"=?x?Q?a?= =?junk =?x?Q?b?=", "a =?junk b", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    CStr header(c.header);
    CStr charset("unchanged");
    header.DecodeMimeWords(&charset);
    EXPECT_EQ(StrBytes(header), c.decoded);
    EXPECT_EQ(header.GetData()[header.GetLength()], 0);
    EXPECT_EQ(StrBytes(charset), c.charset ? c.charset : "unchanged");
  }
}

TEST(DecodeMimeWords, EmptyAndNullInputs) {
  CStr none;
  none.DecodeMimeWords(nullptr);
  EXPECT_EQ(none.GetData(), nullptr);
  CStr word("=?x?Q?a?=");
  word.DecodeMimeWords(nullptr);
  EXPECT_EQ(StrBytes(word), "a");
}

}  // namespace
