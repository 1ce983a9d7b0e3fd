// CHtmlDocument: text hand-over, charsets from meta tags, UTF-8 and Latin-1 conversions,
// conversion to text and back, inline images.
#include "shared/email/html/html_document.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Checks CHtmlDocument by filling one with literal bytes, running a conversion and comparing the
// result byte for byte. Fill moves the text in through SetText, and Text copies it out by its
// length, so a zero byte left in the text would show up as a difference. Most cases use a fresh
// document, because a conversion changes the text in place and the charset, once stored or found,
// steers the later calls.
std::string Text(const CStr& text) { return std::string(text.GetTextOrEmpty(), text.GetLength()); }

void Fill(CHtmlDocument& document, bool isHtml, const std::string& text) {
  CStr source(static_cast<int32_t>(text.size()), text.data());
  document.SetText(isHtml, source);
  // The document has taken the buffer itself, so the source must come back empty; a copy would
  // leave its length unchanged.
  EXPECT_EQ(source.GetLength(), 0);
}

// The first meta tag is a decoy without a charset, and the second is in capitals, so the search
// must go past one tag and ignore case. The \xE9 in the body is a Latin-1 e acute.
const char kMetaPage[] =
    "<html><head><meta name=x><META HTTP-EQUIV=\"content-type\" "
    "content=\"text/html; charset=iso-8859-1\"></head><body>caf\xE9</body></html>";

TEST(HtmlDocument, ReadsTheCharsetOfAMetaTagOnce) {
  CHtmlDocument document;
  Fill(document, true, kMetaPage);
  EXPECT_TRUE(document.HasMetaCharset());
  EXPECT_STREQ(document.GetCharset(false), "iso-8859-1");

  // This tag does declare utf-8, but no "</head>" follows it, so it does not count: the charset is
  // empty, or the default when one is asked for.
  CHtmlDocument withoutHead;
  Fill(withoutHead, true, "<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">");
  EXPECT_STREQ(withoutHead.GetCharset(false), "");
  EXPECT_STREQ(withoutHead.GetCharset(true), "iso-8859-1");
  EXPECT_FALSE(withoutHead.HasMetaCharset());

  // A stored charset wins over the meta tag, and HasMetaCharset then answers false although the
  // page has one.
  CHtmlDocument stored;
  Fill(stored, true, kMetaPage);
  stored.SetCharset("koi8-r");
  EXPECT_STREQ(stored.GetCharset(true), "koi8-r");
  EXPECT_FALSE(stored.HasMetaCharset());

  // The meta tag must lie in the first 32 KB.
  CHtmlDocument late;
  // 40000 spaces push the tag past the 32768 bytes that are searched.
  Fill(late, true, std::string(40000, ' ') + kMetaPage);
  EXPECT_FALSE(late.HasMetaCharset());
}

// In the first case C3 A9 decodes to 0xE9, which fits in one byte, while E2 82 AC decodes to
// U+20AC, which is above 255 and becomes "?". In the malformed cases the ordinary characters after
// the bad bytes must survive.
TEST(HtmlDocument, ApplyCharsetDecodesUtf8ToOneBytePerCharacter) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC!", "caf\xE9 ?!"},
      {"\xC3", "?"},                         // cut off at the end
      {"\xE9t\xE9", "?t?"},                 // Latin-1 text labelled UTF-8
      {"\xC0\x80x", "?x"},                   // an overlong zero ends nothing
      {"\x80\x80\x80\x80\x80y", "?y"},       // a stray continuation takes up to four more
      {"\xF0\x9F\x98\x80.", "?."},
  };
  for (const Case& item : cases) {
    CHtmlDocument document;
    Fill(document, true, item.in);
    EXPECT_TRUE(document.ApplyCharset("UTF8"));
    EXPECT_EQ(Text(document), item.out);
  }
  CHtmlDocument latin;
  Fill(latin, true, "caf\xC3\xA9");
  EXPECT_FALSE(latin.ApplyCharset("iso-8859-1"));
  EXPECT_EQ(Text(latin), "caf\xC3\xA9");
}

// Case and hyphens do not matter and a ";" may end the name, but "iso-8859-15" must not pass
// merely because it begins with "iso-8859-1".
TEST(HtmlDocument, ConvertFromCharsetTakesOnlyLatin1) {
  struct Case {
    const char* charset;
    bool converted;
  } cases[] = {{"iso-8859-1", true},  {"ISO88591", true},    {"ISO-8859-1;x", true},
               {"iso-8859-15", false}, {"iso-8859-2", false}, {"windows-1252", false}};
  for (const Case& item : cases) {
    CHtmlDocument document;
    Fill(document, true, "caf\xE9\xFF");
    EXPECT_EQ(document.ConvertFromCharset(item.charset), item.converted) << item.charset;
    EXPECT_EQ(Text(document), item.converted ? "caf\xC3\xA9\xC3\xBF" : "caf\xE9\xFF")
        << item.charset;
  }
  // With no bytes to convert, even a charset that is otherwise refused gives true.
  CHtmlDocument empty;
  EXPECT_TRUE(empty.ConvertFromCharset("koi8-r"));
}

TEST(HtmlDocument, SetCharsetUtf8RewritesTheMetaTag) {
  CHtmlDocument document;
  Fill(document, true, kMetaPage);
  // Null means the document's own charset, here iso-8859-1 from the meta tag, so E9 in the body
  // becomes C3 A9 and the tag is rewritten.
  document.SetCharsetUtf8(nullptr);
  EXPECT_STREQ(document.GetCharset(false), "UTF-8");
  EXPECT_NE(Text(document).find("charset=UTF-8\""), std::string::npos);
  EXPECT_NE(Text(document).find("caf\xC3\xA9"), std::string::npos);

  // koi8-r is not converted here, so neither the bytes nor the charset may change; a UTF-8 label
  // would then be false.
  CHtmlDocument other;
  Fill(other, true, "x\xE9");
  other.SetCharset("koi8-r");
  other.SetCharsetUtf8(nullptr);
  EXPECT_STREQ(other.GetCharset(false), "koi8-r");
  EXPECT_EQ(Text(other), "x\xE9");
}

TEST(HtmlDocument, ConvertsToTextAndToHtml) {
  CHtmlDocument document;
  // The literal is split before "e" because a hex escape would otherwise take that letter as a
  // further digit.
  Fill(document, true,
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
       "</head><body><p>Gr\xC3\xBC\xC3\x9F" "e</p></body></html>");
  EXPECT_EQ(document.ConvertToText(), 0);
  EXPECT_FALSE(document.IsHtml());
  EXPECT_EQ(Text(document), "\r\nGr\xFC\xDF" "e\r\n");
  EXPECT_EQ(document.ConvertToText(), 0);  // plain text: nothing to do
  EXPECT_EQ(Text(document), "\r\nGr\xFC\xDF" "e\r\n");
  EXPECT_EQ(document.ConvertToHtml(), 0);
  EXPECT_TRUE(document.IsHtml());
  // The conversion back keeps the one-byte characters FC and DF, and each line break of the text
  // gains a "<br/>".
  EXPECT_EQ(Text(document), "<html>\r\n<body>\r\n<br/>\r\nGr\xFC\xDF" "e<br/>\r\n\r\n</body>\r\n"
                            "</html>\r\n");
}

TEST(HtmlDocument, SetTextFromHeapTakesTheStringOver) {
  CHtmlDocument document;
  // The document deletes this string, so the test must not.
  CStr* text = new CStr("plain");
  document.SetTextFromHeap(false, &text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(Text(document), "plain");
  EXPECT_FALSE(document.IsHtml());
}

TEST(HtmlDocument, InlineImagesAreTakenOverAndSaved) {
  ScopedTestFolder folder;
  CHtmlDocument document;
  EXPECT_EQ(document.GetInlineImages(), nullptr);
  for (const char* id : {"part1.abc@example.com", "../evil/name"}) {
    // The buffer comes from malloc because the document takes it over; the four bytes have no
    // terminator, so the length alone bounds them.
    char* data = static_cast<char*>(std::malloc(4));
    std::memcpy(data, "GIF8", 4);
    document.AddInlineImage(id, 4, &data);
    EXPECT_EQ(data, nullptr);
  }
  const CInlineImageList* images = document.GetInlineImages();
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->count, 2);
  for (int32_t index = 0; index < images->count; ++index) {
    CStr fileName;
    ASSERT_TRUE(images->items[index]->SaveToFile(folder.Path().c_str(), &fileName));
    // The second id holds slashes and "..", and the file name made from it must not lead out of
    // the folder.
    EXPECT_EQ(std::strchr(fileName.GetTextOrEmpty(), '/'), nullptr);
    EXPECT_EQ(ReadTestFile(folder.Join(fileName.GetTextOrEmpty())), "GIF8");
  }
}

}  // namespace
