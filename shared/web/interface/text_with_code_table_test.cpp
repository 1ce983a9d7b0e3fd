// Text written through code tables: conversions against Python's codecs, then escaping,
// shortening (never inside an entity or a UTF-8 character) and line breaks.
#include "shared/web/interface/text_with_code_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/email/html/html_safe.h"
#include "shared/email/testing/python_email_oracle.h"
#include "shared/email/testing/python_html_oracle.h"
#include "shared/web/interface/testing/python_script.h"

namespace {

std::string Write(int32_t to, int32_t from, const std::string& text, int32_t flags,
                  int32_t maxLength = 0, const char* ellipsis = nullptr) {
  CStr out("before|");
  WriteTextWithCodeTable(to, from, static_cast<int32_t>(text.size()), text.data(), out, flags,
                         maxLength, ellipsis);
  return std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
}

std::string BytesFrom(int first, int last, const std::string& leaveOut = "") {
  std::string bytes;
  for (int c = first; c <= last; ++c) {
    if (leaveOut.find(static_cast<char>(c)) == std::string::npos) bytes += static_cast<char>(c);
  }
  return bytes;
}

TEST(TextWithCodeTable, ConversionsEqualPythonsCodecs) {
  struct Charset {
    int32_t id;
    const char* python;
  };
  const Charset windows1252{kCharsetWindows1252, "cp1252"};
  // Pages labelled ISO-8859-1 are read by browsers as windows-1252 (the WHATWG encoding
  // standard maps the label so), and so are they here: a euro sign or a curly quote
  // survives. Python's latin-1 agrees on every byte but 0x80-0x9F.
  const Charset latin1{kCharsetIso88591, "cp1252"};
  const Charset strictLatin1{kCharsetIso88591, "latin-1"};
  const Charset utf8{kCharsetUtf8, "utf-8"};
  // Bytes that windows-1252 leaves undefined have no character to compare.
  const std::string undefined1252 = "\x81\x8d\x8f\x90\x9d";
  const std::string mixedUtf8 = "h\xc3\xa9llo \xe2\x82\xac \xe2\x80\x98q\xe2\x80\x99 \xce\xa9 "
                                "\xe4\xb8\xad \xf0\x9f\x98\x80 \xc3\xbf\xc2\xa0" "end";
  const struct {
    Charset from;
    Charset to;
    std::string text;
  } cases[] = {
      {windows1252, utf8, BytesFrom(0x20, 0xFF, undefined1252)},
      {latin1, utf8, BytesFrom(0x20, 0xFF, undefined1252)},
      {strictLatin1, utf8, BytesFrom(0x20, 0x7E) + BytesFrom(0xA0, 0xFF)},
      {utf8, windows1252, mixedUtf8},
      {utf8, latin1, mixedUtf8},
      {windows1252, latin1, BytesFrom(0x80, 0xFF, undefined1252)},
      {utf8, strictLatin1, "caf\xc3\xa9 \xc3\xbf \xc2\xa0 \xe4\xb8\xad"},
  };
  std::vector<std::string> arguments;
  for (const auto& c : cases) {
    arguments.push_back(std::string(c.from.python) + " " + c.to.python + " " + OracleHex(c.text));
  }
  std::string oracle;
  ASSERT_TRUE(RunPythonScript(
      "import sys\n"
      "for case in sys.argv[1:]:\n"
      "    source, target, hexed = case.split()\n"
      "    text = bytes.fromhex(hexed).decode(source)\n"
      "    print(text.encode(target, errors='ignore').hex() or '-')\n",
      arguments, &oracle))
      << oracle;
  std::string actual;
  for (const auto& c : cases) {
    actual += OracleHex(Write(c.to.id, c.from.id, c.text, kTextConvert).substr(7)) + "\n";
  }
  EXPECT_EQ(actual, oracle);
  // Converted and escaped, a character becomes one entity, never an escaped one.
  EXPECT_EQ(Write(kCharsetIso88591, kCharsetUtf8, "caf\xc3\xa9 \xe4\xb8\xad", kTextConvert | kTextEscape),
            "before|caf&eacute; ");
  // Without the flag, or between equal charsets, the bytes stay.
  EXPECT_EQ(Write(kCharsetUtf8, kCharsetWindows1252, "caf\xe9", 0), "before|caf\xe9");
  EXPECT_EQ(Write(kCharsetUtf8, kCharsetUtf8, "caf\xc3\xa9", kTextConvert), "before|caf\xc3\xa9");
}

TEST(TextWithCodeTable, EscapesShortensAndBreaksLines) {
  const struct {
    int32_t to;
    const char* text;
    int32_t flags;
    int32_t maxLength;
    const char* ellipsis;
    const char* expected;
  } cases[] = {
      {kCharsetUtf8, "<b>\"x\" & 'y'</b>", kTextEscape, 0, nullptr,
       "&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/b&gt;"},
      {kCharsetUtf8, "a &lt; b&amp;c", kTextEscape, 0, nullptr, "a &lt; b&amp;c"},
      {kCharsetUtf8, "a b", kTextEscape | kTextSpacesAsNbsp, 0, nullptr, "a&nbsp;b"},
      {kCharsetUtf8, "a b", kTextSpacesAsNbsp, 0, nullptr, "a b"},
      {kCharsetUtf8, "<raw>", 0, 0, nullptr, "<raw>"},
      {kCharsetWindows1252, "caf\xe9", kTextEscape, 0, nullptr, "caf&eacute;"},
      {kCharsetUtf8, "one\r\ntwo\nthree", kTextLineBreaks, 0, nullptr, "one<BR>two\nthree"},
      {kCharsetUtf8, "abcdef", 0, 3, "...", "abc..."},
      {kCharsetUtf8, "abc", 0, 3, "...", "abc"},
      {kCharsetUtf8, "a&b<cd", kTextEscape, 3, "&hellip;", "a&amp;b&hellip;"},
      {kCharsetUtf8, "ab\xc3\xa9z", 0, 3, "~", "ab~"},
      {kCharsetUtf8, "ab\xe2\x82\xacz", 0, 4, "~", "ab~"},
      {kCharsetUtf8, "ab\xe2\x82\xacz", 0, 5, "~", "ab\xe2\x82\xac~"},
      {kCharsetWindows1252, "ab\xe9z", 0, 3, "~", "ab\xe9~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Write(c.to, c.to, c.text, c.flags, c.maxLength, c.ellipsis),
              std::string("before|") + c.expected);
  }
  EXPECT_EQ(Write(kCharsetUtf8, kCharsetUtf8, "", kTextEscape), "before|");
}

}  // namespace

TEST(TextWithCodeTable, MailBodiesReachThePageCharsetWithReferencesForWhatItCannotHold) {
  // As Python writes the text into the page's encoding with xmlcharrefreplace (ISO-8859-1
  // pages are read as windows-1252, as above).
  const struct {
    const char* source;
    const char* page;
    const char* python;
    std::string text;
  } cases[] = {
      {"utf-8", "ISO-8859-1", "utf-8 cp1252", "<p>caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad \xf0\x9f\x98\x80 &amp;</p>"},
      {"iso-8859-1", "UTF-8", "latin-1 utf-8", "caf\xe9 \xff <b>x</b>"},
      {"windows-1251", "ISO-8859-1", "cp1251 cp1252", "\xcf\xf0\xe8\xe2\xe5\xf2 \xe9"},
      {"KOI8-R", "UTF-8", "koi8-r utf-8", "\xf0\xd2\xc9\xd7\xc5\xd4"},
  };
  std::vector<std::string> arguments;
  for (const auto& c : cases) arguments.push_back(std::string(c.python) + " " + OracleHex(c.text));
  std::string oracle;
  ASSERT_TRUE(RunPythonScript(
      "import sys\n"
      "for case in sys.argv[1:]:\n"
      "    source, target, hexed = case.split()\n"
      "    print(bytes.fromhex(hexed).decode(source).encode(target, errors='xmlcharrefreplace').hex())\n",
      arguments, &oracle))
      << oracle;
  std::string actual;
  for (const auto& c : cases) {
    CStr text(static_cast<int32_t>(c.text.size()), c.text.data());
    ConvertToPageCharset(text, c.source, c.page);
    actual += OracleHex(std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()))) + "\n";
  }
  EXPECT_EQ(actual, oracle);
  // A body without a charset, or one the table does not know, stays as sent.
  for (const char* source : {"", "x-unknown", "UTF-8"}) {
    CStr text("caf\xc3\xa9");
    ConvertToPageCharset(text, source, "UTF-8");
    EXPECT_STREQ(text.GetTextOrEmpty(), "caf\xc3\xa9") << source;
  }
}

// The mail HTML filter reads what the page will hold: HTML in UCS-2, and HTML whose
// double-byte lead byte takes the quote after it into a character, keep nothing active
// for Python's parser once converted first and then filtered; filtered first and then
// converted (the judge sees that), each kept a working event handler.
TEST(TextWithCodeTable, MailBodiesAreFilteredAsThePageHoldsThem) {
  std::string ucs2;
  for (const char c : std::string("<img src=x onerror=alert(3)>")) ucs2 += std::string{c, '\0'};
  const struct {
    const char* source;
    std::string body;
  } cases[] = {
      {"ISO-10646-UCS-2", ucs2},
      {"UCS2", "\xFF\xFE" + ucs2},
      {"Shift_JIS", "<p title=\"\x82\" id=\"><img src=x onerror=alert(2)>\">"},
      {"KS_C_5601-1987", "<p title=\"\xB0\" id=\"><img src=x onerror=alert(2)>\">"},
      {"EUC-JP", "<p title=\"\xA1\x81\" id=\"><img src=x onerror=alert(2)>\">"},
  };
  const auto filter = [](CStr& text) { MakeHtmlSafe(text, kSafeMarkEvents | kSafeMarkScripts); };
  std::vector<std::string> before;
  std::vector<std::string> after;
  for (const auto& c : cases) {
    CStr late(static_cast<int32_t>(c.body.size()), c.body.data());
    filter(late);
    ConvertToPageCharset(late, c.source, "ISO-8859-1");
    before.emplace_back(late.GetTextOrEmpty(), static_cast<size_t>(late.GetLength()));
    CStr first(static_cast<int32_t>(c.body.size()), c.body.data());
    EXPECT_TRUE(ConvertForPageThenFilter(first, c.source, "ISO-8859-1", filter)) << c.source;
    after.emplace_back(first.GetTextOrEmpty(), static_cast<size_t>(first.GetLength()));
  }
  const std::vector<std::string> activeBefore = RunPythonHtmlOracle("scan", before);
  const std::vector<std::string> activeAfter = RunPythonHtmlOracle("scan", after);
  ASSERT_EQ(activeBefore.size(), before.size()) << "python3 html.parser did not answer";
  ASSERT_EQ(activeAfter.size(), after.size());
  for (size_t index = 0; index < after.size(); index++) {
    EXPECT_NE(activeBefore[index], "") << cases[index].source << ": " << before[index];
    EXPECT_EQ(activeAfter[index], "") << cases[index].source << ": " << after[index];
    EXPECT_NE(after[index].find("<img src=x QZVSAFEJSonerror="), std::string::npos) << after[index];
  }
  // A charset the converter does not know: nothing filtered, the caller shows the text.
  CStr unknown("<b>x</b>");
  bool filtered = false;
  EXPECT_FALSE(ConvertForPageThenFilter(unknown, "x-unknown", "ISO-8859-1", [&filtered](CStr&) { filtered = true; }));
  EXPECT_FALSE(filtered);
  EXPECT_STREQ(unknown.GetTextOrEmpty(), "<b>x</b>");
  // No charset is the page's; a zero byte and a byte that begins no character reach the
  // filter as "?", so no zero-terminated edit stops early and no decoder joins the "<".
  constexpr char kStray[] = "a\0<b>\xC3\xA9\xE4<i>";
  const std::string stray(kStray, sizeof kStray - 1);
  CStr utf8(static_cast<int32_t>(stray.size()), stray.data());
  std::string seen;
  EXPECT_TRUE(ConvertForPageThenFilter(utf8, "", "UTF-8", [&seen](CStr& text) {
    seen.assign(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  }));
  EXPECT_EQ(seen, "a?<b>\xC3\xA9?<i>");
}

TEST(TextWithCodeTable, TheCharsetOfAContentType) {
  const std::pair<const char*, const char*> cases[] = {
      {"text/plain; charset=\"UTF-8\"", "UTF-8"},
      {"text/html;\r\n\tCharSet = iso-8859-1; format=flowed", "iso-8859-1"},
      {"text/plain; format=flowed; charset='koi8-r'", "koi8-r"},
      {"text/plain; xcharset=utf-8", ""},
      {"text/plain", ""},
  };
  for (const auto& [type, charset] : cases) {
    CStr out("stale");
    CharsetOfContentType(type, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), charset) << type;
  }
}
