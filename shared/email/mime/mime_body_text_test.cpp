// The body-text search (preferences, containers, step and size limits, inline images),
// decoded-text windows, piecewise content decoding and the content saved to a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "shared/base/streams/file_stream.h"
#include "shared/base/strings/base64.h"
#include "shared/email/html/html_document.h"
#include "shared/email/mime/content_decoder.h"
#include "shared/email/mime/parsed_message_test_support.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// The trailing CR LF separates a part from the delimiter line that follows it. The library counts
// it as content, so the text of a part built here comes back as "plain body\r\n".
std::string Part(const std::string& headers, const std::string& body) { return headers + "\r\n\r\n" + body + "\r\n"; }

// A multipart of the given subtype around already formatted parts.
std::string Multipart(const std::string& subtype, const std::string& boundary, const std::vector<std::string>& parts) {
  // No line break is written before a delimiter, so each part passed in must already end in CR LF.
  // The results of Part and Multipart both do, which is why they can be nested freely.
  std::string out = "Content-Type: multipart/" + subtype + "; boundary=\"" + boundary + "\"\r\n\r\n";
  for (const std::string& part : parts) out += "--" + boundary + "\r\n" + part;
  return out + "--" + boundary + "--\r\n";
}

const std::string kPlain = Part("Content-Type: text/plain; charset=us-ascii", "plain body");
const std::string kHtml = Part("Content-Type: text/html; charset=utf-8", "<html><body><p>html body</p></body></html>");
// The payload is 20 base64 characters with one pad character, thus 5 groups of 3 bytes less one:
// 14 bytes. The inline image test relies on that length.
const std::string kImage =
    Part("Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <img1@x>", "R0lGODlhAQABAAAAACw=");

// The length is passed explicitly so that a zero byte inside the text does not cut the comparison
// short.
std::string Text(const CStr& text) { return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength())); }

TEST(MimeBodyText, PreferenceInAlternativeAndMixed) {
  ParsedMessage both(Multipart("alternative", "a", {kPlain, kHtml}));
  CHtmlDocument plain;
  CStr charset;
  // A result of 0 means a body was found. The step limit test below expects -1 when the search
  // ends without one.
  ASSERT_EQ(both.top.GetBodyPlain(plain, &charset, 0, nullptr), 0);
  EXPECT_EQ(Text(plain), "plain body\r\n");
  EXPECT_STREQ(charset.GetTextOrEmpty(), "us-ascii");
  CHtmlDocument html;
  ASSERT_EQ(both.top.GetBodyHtml(html, &charset, kBodyKeepHtml, nullptr), 0);
  EXPECT_TRUE(html.IsHtml());
  // The tag itself is searched for, not just the words, because kBodyKeepHtml must leave the
  // markup in place.
  EXPECT_NE(Text(html).find("<p>html body</p>"), std::string::npos);
  EXPECT_STREQ(charset.GetTextOrEmpty(), "utf-8");

  // Only HTML: the plain body is the HTML turned into text.
  ParsedMessage htmlOnly(Multipart("alternative", "a", {kHtml}));
  CHtmlDocument text;
  ASSERT_EQ(htmlOnly.top.GetBodyPlain(text, nullptr, 0, nullptr), 0);
  EXPECT_NE(Text(text).find("html body"), std::string::npos);
  // Without any "<" left, the text cannot be the raw HTML source handed through under the name of
  // a plain body.
  EXPECT_EQ(Text(text).find('<'), std::string::npos);

  // A mixed message whose first part is an image.
  ParsedMessage mixed(Multipart("mixed", "m", {kImage, kPlain}));
  CHtmlDocument found;
  ASSERT_EQ(mixed.top.GetBodyPlain(found, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Text(found), "plain body\r\n");
}

// The usual mail with inline pictures holds its HTML in a multipart/related form of the
// alternative (RFC 2387); the form is chosen by its root, with or without the flag that
// enters related containers, and a form without text leaves the other one.
TEST(MimeBodyText, RelatedFormOfAlternativeIsChosenByItsRoot) {
  const std::string relatedHtml = Multipart("related", "r", {kHtml, kImage});
  const std::string relatedPlain = Multipart("related", "r", {kPlain, kImage});
  // Both getters fall back to the other form when their own is absent. With {plain, related
  // without text}, the related form holds only an image, so even GetBodyHtml must show "plain
  // body".
  struct Case {
    const char* name;
    std::string message;
    const char* html;   // what GetBodyHtml shows
    const char* plain;  // what GetBodyPlain shows
  } cases[] = {
      {"plain, related html", Multipart("alternative", "a", {kPlain, relatedHtml}), "html body", "plain body"},
      {"related plain, html", Multipart("alternative", "a", {relatedPlain, kHtml}), "html body", "plain body"},
      {"html, related plain", Multipart("alternative", "a", {kHtml, relatedPlain}), "html body", "plain body"},
      {"plain, related without text", Multipart("alternative", "a", {kPlain, Multipart("related", "r", {kImage})}),
       "plain body", "plain body"},
      {"related plain alone", Multipart("alternative", "a", {relatedPlain}), "plain body", "plain body"},
      {"in mixed with an attachment",
       Multipart("mixed", "m", {Multipart("alternative", "a", {kPlain, relatedHtml}), kImage}), "html body",
       "plain body"},
  };
  for (const Case& c : cases) {
    ParsedMessage message(c.message);
    // The same expectations hold for both flag values, so the choice between forms must not depend
    // on whether the caller asked to enter related containers.
    for (int32_t flags : {0, kBodyEnterRelated}) {
      CHtmlDocument html;
      CStr charset;
      ASSERT_EQ(message.top.GetBodyHtml(html, &charset, flags, nullptr), 0) << c.name;
      EXPECT_NE(Text(html).find(c.html), std::string::npos) << c.name << " " << flags << ": " << Text(html);
      // The two texts declare different character sets, so this shows that the reported charset
      // belongs to the part that was chosen and not to a part looked at on the way: "html body"
      // must come with utf-8, "plain body" with us-ascii.
      EXPECT_STREQ(charset.GetTextOrEmpty(), std::string(c.html) == "html body" ? "utf-8" : "us-ascii") << c.name;
      CHtmlDocument plain;
      ASSERT_EQ(message.top.GetBodyPlain(plain, nullptr, flags, nullptr), 0) << c.name;
      EXPECT_NE(Text(plain).find(c.plain), std::string::npos) << c.name << " " << flags << ": " << Text(plain);
    }
  }
}

TEST(MimeBodyText, RelatedWithInlineImages) {
  // The image is a sibling of the alternative, not of the HTML inside it, so collecting it means
  // going on in the outer related container after the body has been found.
  ParsedMessage message(Multipart("related", "r", {Multipart("alternative", "a", {kPlain, kHtml}), kImage}));
  CHtmlDocument document;
  int32_t count = 0;
  ASSERT_EQ(message.top.GetBodyHtml(document, nullptr, kBodyKeepHtml | kBodyEnterRelated | kBodyInlineImages, &count), 0);
  EXPECT_NE(Text(document).find("html body"), std::string::npos);
  EXPECT_EQ(count, 1);
  ASSERT_NE(document.GetInlineImages(), nullptr);
  ASSERT_EQ(document.GetInlineImages()->count, 1);
  const CInlineImage* image = document.GetInlineImages()->items[0];
  // The header carries "<img1@x>", while the stored id has no angle brackets. Code that compares
  // ids must use the bare form.
  EXPECT_STREQ(image->GetContentId().GetTextOrEmpty(), "img1@x");
  EXPECT_EQ(image->GetData().GetLength(), 14);  // the decoded GIF bytes
}

TEST(MimeBodyText, StepLimitBoundsDepthAndBreadth) {
  // Six nested containers put the text at step 6: not reached; five reach it.
  for (int depth : {5, 6}) {
    std::string message = kPlain;
    // Each round wraps the message built so far, and each level gets its own boundary, b0 for the
    // innermost. With a shared boundary the first inner delimiter would be taken for one of the
    // outer level.
    for (int i = 0; i < depth; ++i) message = Multipart("mixed", "b" + std::to_string(i), {message});
    ParsedMessage parsed(message);
    CHtmlDocument document;
    EXPECT_EQ(parsed.top.GetBodyPlain(document, nullptr, 0, nullptr), depth == 5 ? 0 : -1) << depth;
  }
  // The text as the fifth or sixth part of a mixed message.
  for (int position : {5, 6}) {
    // position - 1 images come first, so for position 5 four images use up steps before the text
    // is reached. Siblings count against the same limit as nesting.
    std::vector<std::string> parts(position - 1, kImage);
    parts.push_back(kPlain);
    ParsedMessage parsed(Multipart("mixed", "m", parts));
    CHtmlDocument document;
    EXPECT_EQ(parsed.top.GetBodyPlain(document, nullptr, 0, nullptr), position == 5 ? 0 : -1) << position;
  }
}

TEST(MimeBodyText, LargeBase64TextIsReadInPiecesButNotAsAWindow) {
  // The lines carry the running size, so they all differ. A piece that is lost, repeated or
  // swapped therefore shows up in the comparison, which equal lines could hide.
  std::string text;
  while (text.size() < 200000) text += "line of text number " + std::to_string(text.size()) + "\r\n";
  char* encoded = nullptr;
  // The encoder allocates the buffer and returns its length. The caller releases it with free, not
  // delete.
  int32_t n = Base64EncodeLines(text.data(), static_cast<int32_t>(text.size()), &encoded, true);
  std::string body(encoded, static_cast<size_t>(n));
  free(encoded);
  ParsedMessage message(Part("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64", body));
  // The content is larger than the window asked for, and this call gives nothing rather than a
  // part of the text. The two calls below must still deliver the whole content.
  EXPECT_EQ(message.top.GetDecodedText(3, 15, 0, 65535, false), nullptr);
  CHtmlDocument document;
  ASSERT_EQ(message.top.GetBodyPlain(document, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Text(document), text);
  CStr decoded;
  // Success is 1 here but 0 for GetBodyPlain above, so the two results cannot be tested the same
  // way.
  ASSERT_EQ(message.top.DecodeContentTo(decoded), 1);
  EXPECT_EQ(Text(decoded), text);
}

TEST(MimeDecodedText, WindowAcrossParts) {
  std::string first(100, 'a'), second(100, 'b');
  // The marker at offset 50 makes the start of the window visible: a window that begins one byte
  // early or late no longer starts with "X".
  first.replace(50, 1, "X");
  // Each part's content is its 100 bytes and the CR LF before the next delimiter.
  ParsedMessage message(Multipart("mixed", "m",
                                  {Part("Content-Type: text/plain", first.substr(0, 98)),
                                   Part("Content-Type: text/html", second.substr(0, 98))}));
  // The window starts inside the first part and is far longer than what is left, so it runs on
  // into the second: 48 bytes and CR LF from the first, then 98 bytes and CR LF, 150 in all.
  auto window = message.top.GetDecodedText(3, 15, 50, 131072, false);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Text(*window), first.substr(50, 48) + "\r\n" + second.substr(0, 98) + "\r\n");
  // An attachment gives nothing; HTML is stripped to text on request.
  ParsedMessage html(Part("Content-Type: text/html", "<style>p{}</style><p>one</p>   <p>two</p>"));
  auto stripped = html.top.GetDecodedText(3, 15, 0, 1000, true);
  ASSERT_NE(stripped, nullptr);
  // Stripping must drop the content of the style element as well, not merely its tags.
  EXPECT_EQ(Text(*stripped).find("p{}"), std::string::npos);
  EXPECT_NE(Text(*stripped).find("one"), std::string::npos);
  ParsedMessage attached(Part("Content-Type: text/plain\r\nContent-Disposition: attachment", "secret"));
  EXPECT_EQ(attached.top.GetDecodedText(3, 15, 0, 1000, false), nullptr);
}

TEST(MimeDecodedText, QuotedPrintableWindowEndingInsideAnEscape) {
  ParsedMessage message(Part("Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable", "ab=3Dcd=\r\nef"));
  // The length cuts the encoded text at each position up to 12. At 3 it ends after "=", at 4 after
  // "=3", at 8 and 9 inside the soft line break.
  for (int length = 1; length <= 12; ++length) {
    auto window = message.top.GetDecodedText(3, 15, 0, length, false);
    ASSERT_NE(window, nullptr);
    std::string got = Text(*window);
    // Any prefix of the decoded text is accepted, as the number of bytes that come out depends on
    // where the cut falls. What may not appear is a half escape passed on as text.
    EXPECT_EQ(got, std::string("ab=cdef\r\n").substr(0, got.size())) << length;
    EXPECT_EQ(got.find("=3"), std::string::npos) << length;
  }
}

// Every piece size decodes to the bytes of decoding the whole content at once.
TEST(ContentDecoder, PieceBoundariesLoseNothing) {
  struct Case {
    int32_t encoding;
    std::string input;
    std::string expected;
  };
  // The cases cover padding in the middle of base64, a soft break with blanks after the "=", an
  // escaped space that must survive at a line end, and 8bit input in which "=3D" is plain text.
  // The literal "\xE9" "d" is split because the d would otherwise be read as a further hex digit.
  const std::vector<Case> cases = {
      {kEncodingBase64, "aGVs\r\nbG8g\r\nd29y\r\nbGQ=\r\n", "hello world"},
      {kEncodingBase64, "aGVsbG8=aGk=", "hellohi"},
      {kEncodingQuotedPrintable, "a=3Db=\r\nc=E9d=\r\n", "a=bc\xE9" "d"},
      {kEncodingQuotedPrintable, "soft=\r\nbreak=20\r\nend", "softbreak \r\nend"},
      {kEncodingQuotedPrintable, "lf=\nonly= \t\nline=\t \r\nends\n", "lfonlylineends\n"},
      {kEncoding8Bit, "as=3Dis", "as=3Dis"},
  };
  for (const Case& c : cases) {
    for (size_t piece = 1; piece <= c.input.size(); ++piece) {
      // A decoder carries state from one piece to the next, so each piece size needs a fresh one.
      CContentDecoder decoder(c.encoding);
      CStr out;
      for (size_t at = 0; at < c.input.size(); at += piece) {
        std::string chunk = c.input.substr(at, piece);
        decoder.Feed(static_cast<int32_t>(chunk.size()), chunk.data(), out);
      }
      // Finish comes after the last piece and before the comparison: with one-byte pieces an
      // escape or base64 group is spread over several calls, and the decoder has to learn that no
      // more input follows.
      decoder.Finish(out);
      EXPECT_EQ(Text(out), c.expected) << c.input << " piece " << piece;
    }
  }
}

TEST(MimeContent, SavedToFileDecoded) {
  ParsedMessage message(Part("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64",
                             "AAECAwQFBgcICQ=="));
  ScopedTestFolder folder;
  const std::string path = folder.Join("out.bin");
  // The old file has 26 bytes and the new content 10. If saving did not truncate the file, the
  // tail of the old text would remain and the comparison below would fail.
  WriteTestFile(path, "old content that is longer");
  ASSERT_EQ(message.top.SaveContentToFile(path.c_str()), 1);
  // The length is given because the data starts with a zero byte, which would end the literal at
  // once. \10 and \11 are octal for 8 and 9.
  EXPECT_EQ(ReadTestFile(path), std::string("\0\1\2\3\4\5\6\7\10\11", 10));
  EXPECT_EQ(message.top.SaveContentToFile(""), 0);
  // Failure is reported as 0 both for an empty path and for a folder that does not exist.
  EXPECT_EQ(message.top.SaveContentToFile(folder.Join("missing/dir/x").c_str()), 0);
}

}  // namespace

namespace {

// The largest resident set since the peak was reset, in KB.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The six characters of "VmHWM:" are skipped; stol then passes over the blanks and stops at
    // the unit behind the number.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  // Also reached when the status file cannot be opened. The caller asserts a positive value, so a
  // system without this entry fails there and not with a meaningless difference.
  return -1;
}

// The shift makes blocks of 512 bytes differ from each other. Without it byte 512 would equal byte
// 0, as 512 * 131 is a multiple of 256; with it byte 0 is 0 and byte 512 is 1, so a misplaced
// block is noticed.
unsigned char PatternByte(int64_t i) { return static_cast<unsigned char>((i * 131 + (i >> 9)) & 0xFF); }

// Saving a 50 MB attachment reads and writes it in pieces: the peak resident set grows
// by a small fraction of its size.
TEST(MimeContent, LargeAttachmentSavedInBoundedMemory) {
  constexpr int64_t kSize = 50 * 1024 * 1024;
  // 1,020,000 is a multiple of 3, so no chunk before the last one ends in padding and the encoded
  // chunks join into one valid stream. The last chunk holds the remaining 408,800 bytes.
  constexpr int32_t kChunk = 51 * 20000;  // whole base64 lines per chunk
  ScopedTestFolder folder;
  const std::string messagePath = folder.Join("big.eml");
  {
    // The surrounding block closes the file, and so flushes it, before the message is opened for
    // reading. It also frees the chunk buffer before the peak is measured.
    std::ofstream out(messagePath, std::ios::binary);
    out << "Content-Type: application/octet-stream; name=\"big.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n";
    std::vector<char> chunk(kChunk);
    for (int64_t at = 0; at < kSize; at += kChunk) {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(kChunk, kSize - at));
      for (int32_t i = 0; i < n; ++i) chunk[static_cast<size_t>(i)] = static_cast<char>(PatternByte(at + i));
      char* encoded = nullptr;
      int32_t length = Base64EncodeLines(chunk.data(), n, &encoded, true);
      out.write(encoded, length);
      free(encoded);
    }
  }
  // The temporary stream is destroyed at the end of the statement, so the reset has reached the
  // kernel before the next line reads the peak.
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current set
  const long before = PeakResidentKb();
  ASSERT_GT(before, 0);
  {
    // The stream is declared before the part that reads through it, so it is destroyed after the
    // part.
    CFileStream stream;
    ASSERT_EQ(stream.OpenPath(messagePath.c_str(), 0), 0);
    CMimePart top;
    auto* window = new CFileTextSpan(0, static_cast<int32_t>(stream.GetLength()));
    top.SetRawSource(&stream, &window);
    ASSERT_EQ(top.SaveContentToFile(folder.Join("big.bin").c_str()), 1);
  }
  const long grown = PeakResidentKb() - before;
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed blocks back from reuse, so the peak says nothing there.
  EXPECT_LT(grown, 8 * 1024) << "peak resident set grew by " << grown << " KB";
#endif
  std::ifstream saved(folder.Join("big.bin"), std::ios::binary);
  std::vector<char> bytes(1 << 20);
  int64_t at = 0;
  bool same = true;
  // A short last read sets the fail state but still delivers bytes, hence the test of gcount. The
  // read after it yields 0 and ends the loop.
  while (saved.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || saved.gcount() > 0) {
    for (std::streamsize i = 0; i < saved.gcount(); ++i) same = same && static_cast<unsigned char>(bytes[i]) == PatternByte(at + i);
    at += saved.gcount();
  }
  // The length needs its own check: a truncated file would match the pattern up to its end and
  // leave the flag true.
  EXPECT_EQ(at, kSize);
  EXPECT_TRUE(same);
}

}  // namespace
