// Form text between a page's charset and Unicode: what browsers post from pages of
// several charsets (bytes of the page's charset, references for the rest) read back as
// UTF-8, references a user typed kept; UTF-8 text put into charsets that hold it or not.
#include "shared/web/interface/form_text_charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FormTextCharset, PostedTextIsReadInThePagesCharsetWithItsReferences) {
  const struct {
    const char* page;
    const char* posted;
    const char* text;
  } cases[] = {
      // An ISO-8859-1 page posts windows-1252: euro, curly quotes, ellipsis, dash.
      {"ISO-8859-1", "caf\xE9 \x80 \x93q\x94 \x85 \x96", "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\xA6 \xE2\x80\x93"},
      // What windows-1252 lacks comes as references, beyond the first plane too.
      {"ISO-8859-1", "&#1055;&#1088; &#20013;&#x6587; &#128512;", "\xD0\x9F\xD1\x80 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
      // A reference of a character the page holds, or of none, was typed as text.
      {"ISO-8859-1", "&#233; &#8364; &#13; &#65; &#xD800; &#1114112; &#1055 &amp;", "&#233; &#8364; &#13; &#65; &#xD800; &#1114112; &#1055 &amp;"},
      {"US-ASCII", "\x80 &#1055;", "\xE2\x82\xAC \xD0\x9F"},
      {nullptr, "\xE9", "\xC3\xA9"},
      // A windows-1251 page holds Cyrillic as bytes: its reference stays text.
      {"windows-1251", "\xCF\xF0 &#20013; &#1055;", "\xD0\x9F\xD1\x80 \xE4\xB8\xAD &#1055;"},
      // A UTF-8 page's browser sends everything as it is.
      {"UTF-8", "\xD0\x9F &#1055; \xFF", "\xD0\x9F &#1055; \xFF"},
  };
  for (const auto& c : cases) {
    CStr out("stale");
    DecodePostedText(c.posted, c.page, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.text) << (c.page != nullptr ? c.page : "(none)") << " " << c.posted;
  }
  CStr out("stale");
  DecodePostedText(nullptr, "ISO-8859-1", out);
  EXPECT_EQ(out.GetLength(), 0);
}

TEST(FormTextCharset, UnicodeTextGoesIntoACharsetOnlyWhereItFits) {
  const struct {
    const char* text;
    const char* charset;
    bool fits;
    const char* bytes;
  } cases[] = {
      {"caf\xC3\xA9", "ISO-8859-1", true, "caf\xE9"},
      // ISO-8859-1 is no windows-1252: the euro sign and the curly quote do not fit.
      {"\xE2\x82\xAC", "ISO-8859-1", false, nullptr},
      {"\xE2\x80\x9C", "iso-8859-1", false, nullptr},
      {"\xE2\x82\xAC \xE2\x80\x9C", "windows-1252", true, "\x80 \x93"},
      {"\xD0\x9F\xD1\x80", "windows-1251", true, "\xCF\xF0"},
      {"\xE4\xB8\xAD", "windows-1251", false, nullptr},
      {"plain", "US-ASCII", true, "plain"},
      {"caf\xC3\xA9", "US-ASCII", false, nullptr},
      {"\xE4\xB8\xAD \xF0\x9F\x98\x80", "UTF-8", true, "\xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98\x80", "ISO-8859-1", false, nullptr},
      // Bytes that are no UTF-8 are no text of any charset.
      {"caf\xE9", "ISO-8859-1", false, nullptr},
      {"x", "Shift_JIS", false, nullptr},
      {"x", "no-such-charset", false, nullptr},
  };
  for (const auto& c : cases) {
    CStr out;
    EXPECT_EQ(EncodeUtf8InCharset(CStr(c.text), c.charset, out), c.fits) << c.charset << " " << c.text;
    if (c.fits) EXPECT_STREQ(out.GetTextOrEmpty(), c.bytes) << c.charset;
  }
}

}  // namespace
