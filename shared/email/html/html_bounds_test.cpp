// No scan reads past its text: every operation runs over every prefix of inputs that end
// inside tags, quotes, comments, references and raw-text elements, each prefix in a heap
// block of exactly its length (the sanitizer build reports a read beyond it); what a
// prefix yields lies inside it, and a tag it holds whole is found where the whole text has it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/email/charsets/charset_ids.h"
#include "shared/email/html/html_char_references.h"
#include "shared/email/html/html_document.h"
#include "shared/email/html/html_entity_table.h"
#include "shared/email/html/html_escape.h"
#include "shared/email/html/html_safe.h"
#include "shared/email/html/html_scan.h"
#include "shared/email/html/html_tag_reader.h"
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

// What the scans find in one text: a hit as offsets into it, texts as they came out.
struct Findings {
  int64_t metaStart = -1, metaEnd = -1;
  std::string href, title;
  uint32_t flags = 0;
};

// A found tag lies inside the bytes given; the answers are collected for comparison.
Findings RunAll(const char* data, int32_t length) {
  Findings found;
  const char* start = nullptr;
  const char* end = nullptr;
  if (FindHtmlTag(data, length, 4, "meta", 1, ">", &start, &end) != 0) {
    EXPECT_TRUE(start >= data && start <= end && end < data + length) << length;
    found.metaStart = start - data;
    found.metaEnd = end - data;
  }
  if (FindHtmlTag(data, length, 5, "/head", 1, ">", &start, &end) != 0) {
    EXPECT_TRUE(start >= data && start <= end && end < data + length) << length;
  }
  if (std::unique_ptr<CStr> href = GetHtmlAttributeValue(data, length, 4, "href", '=', "\"'", " \t\r\n>")) {
    found.href.assign(href->GetTextOrEmpty(), static_cast<size_t>(href->GetLength()));
  }
  GetHtmlAttributeValue(data, length, 7, "content", '=', "\"'", " \t\r\n");
  IsHtmlText(data, length, &found.flags);
  CStr out;
  GetHtmlTitle(data, length, out);
  found.title.assign(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
  DecodeEntitiesToUtf8(out, data, length);
  AppendHtmlEscaped(out, kCharsetIso88591, length, data, true);
  AppendHtmlEscaped(out, kCharsetUtf8, length, data, false);
  if (const HtmlEntityRow* row = LookupHtmlEntity(data, length)) {
    EXPECT_LE(static_cast<int32_t>(std::strlen(row->name)), length);
  }
  DecodeHtmlCharacterReferences(std::string_view(data, static_cast<size_t>(length)), HtmlReferenceContext::kText);
  DecodeHtmlCharacterReferences(std::string_view(data, static_cast<size_t>(length)), HtmlReferenceContext::kAttribute);
  CHtmlTagReader reader(data, data + length);
  CHtmlTag tag;
  std::string shown;
  while (reader.Next(&tag, &shown)) {
    EXPECT_TRUE(tag.start >= data && tag.start < tag.end && tag.end <= data + length) << length;
    for (const CHtmlAttribute& attribute : tag.attributes) {
      EXPECT_TRUE(attribute.value.empty() ||
                  (attribute.value.data() > tag.start && attribute.value.data() + attribute.value.size() < tag.end));
    }
  }
  EXPECT_LE(shown.size(), static_cast<size_t>(length));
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
  return found;
}

TEST(HtmlBounds, EveryPrefixStaysInsideItsBytes) {
  for (const char* input : kInputs) {
    const std::string text(input);
    const Findings whole = RunAll(text.data(), static_cast<int32_t>(text.size()));
    for (size_t length = 0; length <= text.size(); ++length) {
      SCOPED_TRACE(length);
      std::unique_ptr<char[]> block(new char[length == 0 ? 1 : length]);
      std::memcpy(block.get(), text.data(), length);
      const Findings prefix = RunAll(block.get(), static_cast<int32_t>(length));
      const std::string seen(text, 0, length);
      // Whatever a prefix yields is text of that prefix.
      EXPECT_NE(seen.find(prefix.title), std::string::npos);
      EXPECT_NE(seen.find(prefix.href), std::string::npos);
      // Once the prefix holds the whole tag, it is found where the whole text has it.
      if (whole.metaStart >= 0 && static_cast<int64_t>(length) > whole.metaEnd) {
        EXPECT_EQ(prefix.metaStart, whole.metaStart);
        EXPECT_EQ(prefix.metaEnd, whole.metaEnd);
      }
    }
  }
  // The samples hold what the scans look for, so the checks above are not vacuous.
  const std::string first(kInputs[0]);
  const Findings found = RunAll(first.data(), static_cast<int32_t>(first.size()));
  EXPECT_GE(found.metaStart, 0);
  EXPECT_EQ(found.title, "T");
  EXPECT_EQ(found.href, "http://a/?b=1&amp;c");
  EXPECT_NE(found.flags & kHtmlFlagIsHtml, 0u);
}

}  // namespace
