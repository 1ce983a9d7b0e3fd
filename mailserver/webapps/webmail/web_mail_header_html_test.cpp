// Tests of the message pieces as HTML: hostile header values stay text, the importance
// and sensitivity icons, bodies decoded by their encoding, and the medium cut that never
// breaks the page around it.
#include "mailserver/webapps/webmail/web_mail_header_html.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/header_lines.h"
#include "shared/base/strings/str.h"

namespace {

std::string Written(void (*writer)(const char*, const CHeaderLines*, CStr&, const char*), const char* header,
                    const std::string& block) {
  CStr text(block.c_str());
  CHeaderLines headers;
  headers.SetText(text.GetTextOrEmpty(), true);
  CStr out;
  writer(header, &headers, out, nullptr);
  return out.GetTextOrEmpty();
}

TEST(WebMailHeaderHtml, AddressListsAndFieldsAreTextWhateverTheyHold) {
  struct Case {
    const char* block;
    const char* expected;
  };
  const Case addresses[] = {
      {"From: Ann Lee <ann@x.org>\r\n\r\n", "Ann Lee &lt;ann@x.org&gt;"},
      {"To: ann@x.org, \"Lee, Bo\" <bo@x.org>; cy@x.org\r\n\r\n", "&lt;ann@x.org&gt;, Lee, Bo &lt;bo@x.org&gt;, &lt;cy@x.org&gt;"},
      {"To: \"\"Ann\"\" <ann@x.org>\r\n\r\n", "Ann &lt;ann@x.org&gt;"},
      {"From: \"<script>x()</script>\" <a@x.org>\r\n\r\n", "&lt;script&gt;x()&lt;/script&gt; &lt;a@x.org&gt;"},
      {"From: \"x\\\" onmouseover=\\\"y\" <a@x.org>\r\n\r\n", nullptr},
      {"Subject: x\r\n\r\n", ""},
  };
  for (const Case& c : addresses) {
    const std::string out = Written(WriteAddressListHTML, c.block[0] == 'F' ? "From:" : "To:", c.block);
    if (c.expected != nullptr) {
      EXPECT_EQ(out, c.expected) << c.block;
    }
    EXPECT_EQ(out.find_first_of("<>\""), std::string::npos) << out;
  }
  EXPECT_EQ(Written(WriteHeaderFieldHTML, "Subject:", "Subject: =?UTF-8?Q?caf=C3=A9?= <b>&\"'\r\n\r\n"),
            "caf\xE9 &lt;b&gt;&amp;&quot;&#39;")
      << "into ISO-8859-1 without a page charset";
}

// What the page's charset lacks shows as references, never lost; words of a charset the
// converter does not know keep their bytes.
TEST(WebMailHeaderHtml, FieldsKeepEveryCharacterInThePagesCharset) {
  const struct {
    const char* value;
    const char* page;
    const char* shown;
  } cases[] = {
      {"=?UTF-8?Q?caf=C3=A9_=E4=B8=AD=E6=96=87_=E2=82=AC?=", "ISO-8859-1", "caf\xE9 &#20013;&#25991; \x80"},
      {"=?UTF-8?Q?caf=C3=A9_=E4=B8=AD?=", "UTF-8", "caf\xC3\xA9 \xE4\xB8\xAD"},
      {"=?koi8-r?B?8NLJ18XU?= &#1;", "ISO-8859-1", "&#1055;&#1088;&#1080;&#1074;&#1077;&#1090; &amp;#1;"},
      {"=?iso-8859-15?Q?caf=E9?=", "ISO-8859-1", "caf\xE9"},
  };
  for (const auto& c : cases) {
    CStr text((std::string("Subject: ") + c.value + "\r\n\r\n").c_str());
    CHeaderLines headers;
    headers.SetText(text.GetTextOrEmpty(), true);
    CStr out;
    WriteHeaderFieldHTML("Subject:", &headers, out, c.page);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.shown) << c.value;
  }
}

TEST(WebMailHeaderHtml, IconsTakeTheirTitlesFromTheOptionsEscaped) {
  CSZList importance;
  for (const char* option : {"High \"x\"", "Low", "Normal"}) importance.Add(option);
  CStr out;
  WritePriorityIcon(1, &importance, out);
  EXPECT_STREQ(out.GetTextOrEmpty(), "<IMG BORDER=0 SRC=img/high.gif ALT=\"High &quot;x&quot;\" TITLE=\"High &quot;x&quot;\">");
  out.Empty();
  WritePriorityIcon(-1, &importance, out);
  EXPECT_NE(std::string(out.GetTextOrEmpty()).find("img/low.gif ALT=\"Low\""), std::string::npos);
  out.Empty();
  WritePriorityIcon(0, nullptr, out);
  EXPECT_NE(std::string(out.GetTextOrEmpty()).find("img/spcr.gif ALT=\"\""), std::string::npos);
  CSZList sensitivity;
  for (const char* option : {"C", "Pr", "Pe", "N"}) sensitivity.Add(option);
  const std::pair<int32_t, const char*> kinds[] = {{3, "confidential.gif ALT=\"C\""}, {2, "private.gif ALT=\"Pr\""},
                                                   {1, "personal.gif ALT=\"Pe\""}, {0, "spcr.gif ALT=\"N\""}};
  for (const auto& [kind, expected] : kinds) {
    out.Empty();
    WriteSensitivityIcon(kind, &sensitivity, out);
    EXPECT_NE(std::string(out.GetTextOrEmpty()).find(expected), std::string::npos) << kind;
  }
}

TEST(WebMailHeaderHtml, BodiesAreDecodedByTheirTransferEncoding) {
  const std::pair<const char*, const char*> cases[] = {
      {"Content-Transfer-Encoding: base64\r\n\r\n", "aGVsbG8gd29ybGQ="},
      {"Content-Transfer-Encoding: Quoted-Printable\r\n\r\n", "hello=20w=\r\norld"},
      {"Content-Transfer-Encoding: 8bit\r\n\r\n", "hello world"},
      {"Subject: none\r\n\r\n", "hello world"},
  };
  for (const auto& [block, body] : cases) {
    CStr text(block);
    CHeaderLines headers;
    headers.SetText(text.GetTextOrEmpty(), true);
    CStr out;
    DecodeBodyByEncoding(&headers, CStr(body), out);
    EXPECT_STREQ(out.GetTextOrEmpty(), "hello world") << block;
  }
}

TEST(WebMailHeaderHtml, TheMediumCutFallsOutsideMarkupAndClosesWhatItLeavesOpen) {
  struct Case {
    std::string text;
    int32_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"short", 10, "short"},
      {"<div><a href=\"x y z\">link</a></div>", 15, "<div></div>"},
      {"<div><p>abc &amp; def</p></div>", 14, "<div><p>abc </p></div>"},
      {"ab<!-- a comment -->cd", 8, "ab"},
      {"x\xC3\xA9y", 2, "x"},
      {"<table><tr><td>a<br>b</td></tr></table>tail", 22, "<table><tr><td>a<br>b</td></tr></table>"},
      {"<p title='a>b'>text</p>", 17, "<p title='a>b'>te</p>"},
      {"<p title='a>b'>text</p>", 8, ""},
  };
  for (const Case& c : cases) {
    CStr text(c.text.c_str());
    CutHtmlAtCharacters(text, c.limit);
    EXPECT_EQ(std::string(text.GetTextOrEmpty()), c.expected) << c.text << " at " << c.limit;
  }
}

}  // namespace
