// The one reading of header text: encoded words in every charset mail uses, the blank
// between adjacent words, characters split over two words, raw text, and a scan that
// stays linear on hostile values.
#include "shared/email/headers/header_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "shared/base/strings/utf8_text.h"

namespace {

TEST(HeaderTextToUtf8, ReadsEveryWordAndRawTextAsText) {
  struct Case {
    const char* raw;
    const char* fallback;
    const char* text;
  } cases[] = {
      // RFC 2047 6.2: the blank between adjacent words goes, also across a fold; a word's
      // own blank ("_") stays.
      {"=?UTF-8?Q?=E2=80=9Cquotes?=\r\n =?UTF-8?Q?=E2=80=9D?=", nullptr, "\xE2\x80\x9Cquotes\xE2\x80\x9D"},
      {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?_b?= c", nullptr, "a b c"},
      // A Cyrillic letter split over two base64 words ("папуасские").
      {"=?UTF-8?B?0L/QsNC/0YPQsNGB0Q==?= =?UTF-8?B?gdC60LjQtQ==?=", nullptr,
       "\xD0\xBF\xD0\xB0\xD0\xBF\xD1\x83\xD0\xB0\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB5"},
      // Japanese mail's charset, UTF-7 and the other names mail uses.
      {"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", nullptr, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"=?iso-2022-jp?Q?=1B$BF|K\\8l=1B(B?=", nullptr, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"=?ISO-2022-JP?B?GyRCRnwbKEI=?=\r\n =?ISO-2022-JP?B?GyRCS1wbKEI=?=", nullptr, "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"=?UTF-7?Q?Caf+AOk-?=", nullptr, "Caf\xC3\xA9"},
      {"=?UTF-7?B?K0JCOEVRQVE0LQ==?=", nullptr, "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"=?koi8-r?B?8NLJ18XU?=", nullptr, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"=?utf-8*en?Q?hi?=", nullptr, "hi"},
      {"=?ISO-8859-1?Q?=80?=", nullptr, "\xE2\x82\xAC"},  // labelled Latin-1, written in windows-1252
      // Raw text: ISO-2022-JP by its escapes, UTF-8 as it is, else the body's charset.
      {"\x1B$BF|K\\8l\x1B(B meeting", nullptr, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E meeting"},
      {"Caf\xC3\xA9", "windows-1251", "Caf\xC3\xA9"},
      {"\xCF\xF0\xE8", "windows-1251", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"caf\xE9", nullptr, "caf\xC3\xA9"},
      // A word of an unknown charset is read as raw text; a broken word stays as written.
      {"=?x-unknown?Q?caf=C3=A9?=", nullptr, "caf\xC3\xA9"},
      {"=?UTF-8?Q?no close", nullptr, "=?UTF-8?Q?no close"},
      {"=?UTF-8?Q?a b?=", nullptr, "=?UTF-8?Q?a b?="},
      // Bytes that are no UTF-8 in a UTF-8 word become U+FFFD; a zero character reads as
      // a blank and keeps the rest of its word, in any encoding and charset (UTF-16 has
      // zero bytes in every ASCII character).
      {"=?UTF-8?Q?a=FFb=00c?= d", nullptr, "a\xEF\xBF\xBD" "b c d"},
      {"=?UTF-8?B?YWIAY2Q=?=", nullptr, "ab cd"},
      {"=?UTF-16BE?B?AGEAAABi?=", nullptr, "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(HeaderTextToUtf8(c.raw, c.fallback), c.text);
  }
  EXPECT_EQ(HeaderTextToUtf8(nullptr, nullptr), "");
}

// The processor time of one reading of the value.
double ProcessorTime(const std::string& value) {
  const std::clock_t start = std::clock();
  const std::string text = HeaderTextToUtf8(value.c_str(), nullptr);
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_TRUE(IsWellFormedUtf8(text.data(), static_cast<int32_t>(text.size())));
  return seconds;
}

// Values of many "=?" that never close: four times the text must not cost sixteen times
// the processor time, as a scan from every "=?" to the end did. Judged against the value
// a quarter the size, each the least of seven readings taken in turns with the other's,
// so that the machine's state of the moment (its clock, other work) weighs on both alike;
// a linear reading costs four to nine times as much (the larger value's fresh memory
// takes its page faults, the smaller one reuses what the larger freed), a scan to the end
// from every "=?" sixteen.
TEST(HeaderTextToUtf8, UnclosedWordsAreReadInLinearTime) {
  for (const std::string piece : {"=?utf-8?Q?ab", "=?=?", "=?x?B?"}) {
    std::string small;
    while (small.size() < 240000) small += piece;
    std::string large;
    for (int i = 0; i < 4; ++i) large += small;
    double smallCost = 1e9;
    double largeCost = 1e9;
    for (int round = 0; round < 7; ++round) {
      smallCost = std::min(smallCost, ProcessorTime(small));
      largeCost = std::min(largeCost, ProcessorTime(large));
    }
    EXPECT_LT(largeCost, 12 * smallCost) << piece << ": " << smallCost << " then " << largeCost;
  }
}

}  // namespace
