// Content edits, text insertion, inactive parts and header output.
#include <gtest/gtest.h>

#include <string>

#include "shared/email/mime/parsed_message_test_support.h"

namespace {

// Two tests compare complete output built from this message, so a change here has to be repeated
// in their expected text.
const char kTwoParts[] =
    "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\none\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\ntwo\r\n"
    "--b--\r\n";

TEST(MimeOutput, InactivePartsAreLeftOutWithTheirDelimiter) {
  ParsedMessage message(kTwoParts);
  // The parts are parsed on demand, so the walk comes before access by index.
  ParsedMessage::WalkAll(message.top);
  message.top.GetSubPartAt(0)->Deactivate();
  // The first part goes from its delimiter line through the line break after its text. The second
  // keeps its own delimiter, and the closing one stays.
  EXPECT_EQ(message.Output(),
            "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--b--\r\n");
}

// The new Content-Type takes the place of the old line, behind Subject. The transfer encoding had
// no line to replace, so it is added at the end of the block, ahead of X-Added, which was set
// after it.
TEST(MimeOutput, EditedHeadersReplaceTheirLinesAndAddedOnesFollow) {
  ParsedMessage message("Subject: s\r\nContent-Type: text/plain\r\n\r\nbody");
  message.top.SetContentType("text/html; charset=utf-8");
  message.top.SetTransferEncoding("8bit");
  message.top.SetHeader("X-Added", "yes");
  EXPECT_EQ(message.Output(),
            "Subject: s\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\nX-Added: yes\r\n\r\nbody");
}

// Empty lines behind the blank line are body, also when nothing else follows: with the
// header block edited (as a relay adds its trace fields) they are still written. In a
// part, the line break before the next delimiter is the delimiter's, not content.
TEST(MimeOutput, ABodyOfEmptyLinesOutlivesAHeaderEdit) {
  // In the first case five line breaks follow the subject: one ends its line, one is the blank
  // line and three are body, and all three must come out again. In the last case the edited header
  // block is written with CR LF while the two body line breaks stay LF.
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"Subject: s\r\n\r\n\r\n\r\n\r\n", "Subject: s\r\nX-Added: yes\r\n\r\n\r\n\r\n\r\n"},
      {"Subject: s\r\n\r\n\r\n", "Subject: s\r\nX-Added: yes\r\n\r\n\r\n"},
      {"Subject: s\r\n\r\n", "Subject: s\r\nX-Added: yes\r\n\r\n"},
      {"Subject: s\n\n\n\n", "Subject: s\r\nX-Added: yes\r\n\r\n\n\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.input);
    ParsedMessage message(test.input);
    message.top.SetHeader("X-Added", "yes");
    EXPECT_EQ(message.Output(), test.output);
  }
  ParsedMessage parts(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\n\r\n\r\n"
      "--b--\r\n");
  ParsedMessage::WalkAll(parts.top);
  ASSERT_EQ(parts.top.GetSubPartCount(), 2);
  EXPECT_EQ(parts.Content(*parts.top.GetSubPartAt(0)), "");
  // Two line breaks before the delimiter are both read as content, while the single one in the
  // first part gives an empty body.
  EXPECT_EQ(parts.Content(*parts.top.GetSubPartAt(1)), "\r\n\r\n");
}

TEST(MimeOutput, AppendAndPrependToPlainText) {
  ParsedMessage message("Content-Type: text/plain\r\n\r\nHello\r\n\r\n");
  CStr footer("\r\n-- \r\nfooter");
  CStr header("Notice\r\n");
  message.top.AppendTextToBody(footer, false);
  message.top.PrependTextToBody(header, false);
  // The footer goes in behind Hello and ahead of the trailing line breaks, which stay last. Its
  // own leading line break separates it from the text.
  EXPECT_EQ(message.Output(), "Content-Type: text/plain\r\n\r\nNotice\r\nHello\r\n-- \r\nfooter\r\n\r\n");
  // ReadContent-style access and full output must agree: the body is seen with both insertions
  // applied.
  EXPECT_EQ(message.Content(message.top), "Notice\r\nHello\r\n-- \r\nfooter\r\n\r\n");
}

TEST(MimeOutput, AppendToHtmlGoesBeforeTheBodyEnd) {
  ParsedMessage message("Content-Type: text/html\r\n\r\n<html><BODY>x</Body></html>\r\n");
  CStr text("a\r\nb");
  message.top.AppendTextToBody(text, true);
  // The end tag is found although its case differs from the start tag. The line break inside the
  // text becomes a BR tag, and a line break follows the inserted text.
  EXPECT_EQ(message.Content(message.top), "<html><BODY>xa<BR>b\r\n</Body></html>\r\n");
  CStr before("top");
  message.top.PrependTextToBody(before, false);
  EXPECT_EQ(message.Content(message.top), "<html><BODY>topxa<BR>b\r\n</Body></html>\r\n");
}

// '=' and long lines in a disclaimer must not corrupt a quoted-printable body.
TEST(MimeOutput, TextInsertedIntoQuotedPrintableIsEncoded) {
  ParsedMessage message(
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nPrice =3D 5\r\n");
  CStr text("\r\nx = y");
  message.top.AppendTextToBody(text, false);
  // The body is compared in its encoded form: the inserted equals sign has become =3D, and the =3D
  // already there is not encoded a second time.
  EXPECT_EQ(message.Content(message.top), "Price =3D 5\r\nx =3D y\r\n");
}

TEST(MimeOutput, TextInsertedIntoBase64IsReencoded) {
  CStr encoded("Hello");
  encoded.Base64Encode(true);
  ParsedMessage message(std::string("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n") +
                        encoded.GetTextOrEmpty());
  CStr text(" world");
  message.top.AppendTextToBody(text, false);
  // A second insertion keeps the first.
  CStr more(" again");
  message.top.AppendTextToBody(more, false);
  // A length of -1 reads to the end. The content is still base64 here, so the test decodes it
  // before comparing.
  auto content = message.top.ReadContent(0, -1);
  ASSERT_TRUE(content);
  content->Base64Decode(nullptr);
  EXPECT_STREQ(content->GetTextOrEmpty(), "Hello world again");
}

TEST(MimeOutput, EditsOnWindowEdgesAreWrittenOnce) {
  // Three full windows and a last one of 17 bytes, so the edits below fall on the start, on two
  // inner edges and on the very end. An edit on an inner edge touches two windows but may appear
  // only once.
  const std::string body(3 * kMimeWindow + 17, 'b');
  ParsedMessage message("A: 1\r\n\r\n" + body);
  message.top.GetContentLength();
  for (int32_t offset : {0, kMimeWindow, 2 * kMimeWindow, static_cast<int32_t>(body.size())}) {
    auto* edit = new CContentEdit("<E>", offset, 0);
    message.top.AddContentEdit(&edit);
    // AddContentEdit takes over the edit and clears the caller's pointer, so the caller must not
    // delete or reuse it.
    EXPECT_EQ(edit, nullptr);
  }
  // Replaces three bytes from offset 5. It is added last but lies second in the body, so the order
  // of adding must not decide the order of output.
  auto* replace = new CContentEdit("R", 5, 3);
  message.top.AddContentEdit(&replace);
  std::string expected = body;
  // Edit offsets refer to the unedited body. Building the expected text from back to front keeps
  // the offsets still to come valid.
  expected.insert(body.size(), "<E>");
  expected.insert(2 * kMimeWindow, "<E>");
  expected.insert(kMimeWindow, "<E>");
  expected.replace(5, 3, "R");
  expected.insert(0, "<E>");
  EXPECT_EQ(message.Output(), "A: 1\r\n\r\n" + expected);
}

// In SMTP a line with a single dot ends the message data, so the added blank keeps such a line
// from being read as the end. The padding is already done when the edit has been constructed.
TEST(MimeOutput, ALoneDotLineInAnEditIsPadded) {
  CContentEdit edit("a\r\n.\r\nb", 0, 0);
  EXPECT_STREQ(edit.text.GetTextOrEmpty(), "a\r\n. \r\nb");
}

TEST(MimeOutput, ReplacedBodyOfAPart) {
  ParsedMessage message(kTwoParts);
  ParsedMessage::WalkAll(message.top);
  message.top.GetSubPartAt(1)->SetBody(-1, "new");
  // The new body has no line break of its own, yet the closing delimiter still starts on a new
  // line.
  EXPECT_EQ(message.Output(),
            "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\none\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\nnew\r\n--b--\r\n");
}

}  // namespace
