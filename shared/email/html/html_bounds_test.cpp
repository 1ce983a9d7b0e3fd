// No scan reads past its text: every operation runs over every prefix of inputs that end
// inside tags, quotes, comments, references and raw-text elements, each prefix in a heap
// block of exactly its length (the sanitizer build reports a read beyond it).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/email/charsets/charset_ids.h"
#include "shared/email/html/html_document.h"
#include "shared/email/html/html_entity_table.h"
#include "shared/email/html/html_escape.h"
#include "shared/email/html/html_safe.h"
#include "shared/email/html/html_scan.h"
#include "shared/email/html/html_to_text.h"

namespace {

const char* const kInputs[] = {
    "<html><head><meta http-equiv=\"Content-Type\" content='text/html; charset=utf-8'>"
    "<title> T </title></head><body onload=\"x()\"><a href=\"http://a/?b=1&amp;c\">l</a>"
    "<!-- c --><style>p{background:url(x)}</style><script>s</script>&#233;&eacute;&#x41;"
    "&unknown;&amp;amp;lt;<pre>\r\n</pre><textarea>t</textarea></body></html>",
    "<img src='x' title=\"it's\" onerror=f() <!--x--!> <![CDATA[ ]]> <?php ?> </ x> &#9999999999",
    "text http://x https://y\r\n\r\n\ta&b<c>d \xC3\xA9\xE2\x82",
};

void RunAll(const char* data, int32_t length) {
  const char* start;
  const char* end;
  FindHtmlTag(data, length, 4, "meta", 1, ">", &start, &end);
  FindHtmlTag(data, length, 5, "/head", 1, ">", &start, &end);
  GetHtmlAttributeValue(data, length, 4, "href", '=', "\"'", " \t\r\n>");
  GetHtmlAttributeValue(data, length, 7, "content", '=', "\"'", " \t\r\n");
  uint32_t flags = 0;
  IsHtmlText(data, length, &flags);
  CStr out;
  GetHtmlTitle(data, length, out);
  DecodeEntitiesToUtf8(out, data, length);
  AppendHtmlEscaped(out, kCharsetIso88591, length, data, true);
  AppendHtmlEscaped(out, kCharsetUtf8, length, data, false);
  LookupHtmlEntity(data, length);
  for (int pass = 0; pass < 5; ++pass) {
    CStr text(length, data);
    switch (pass) {
      case 0: HtmlToText(text); break;
      case 1: TextToHtml(text); break;
      case 2: MakeHtmlSafe(text, 15); break;
      case 3: MarkExternalLinksInText(text, 6, "w"); break;
      default: {
        CHtmlDocument document;
        document.SetText(true, text);
        document.GetCharset(true);
        document.ApplyCharset("utf-8");
        document.ConvertToText();
        break;
      }
    }
  }
}

TEST(HtmlBounds, EveryPrefixStaysInsideItsBytes) {
  for (const char* input : kInputs) {
    const std::string text(input);
    for (size_t length = 0; length <= text.size(); ++length) {
      std::unique_ptr<char[]> block(new char[length == 0 ? 1 : length]);
      std::memcpy(block.get(), text.data(), length);
      RunAll(block.get(), static_cast<int32_t>(length));
    }
  }
}

}  // namespace
