// MIME parsing: the header split, the part walk, content windows and bad input.
#include <gtest/gtest.h>

#include <string>

#include "shared/email/mime/parsed_message_test_support.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Only the first blank line is taken as the separator: in the second case the next empty line is
// already body. Header lines without a blank line leave an empty body, while text without a header
// is all content. A leading blank line gives an empty header block and is not part of the content.
TEST(MimeParse, SplitsHeaderBlocks) {
  struct Case {
    std::string message;
    int32_t headerLines;
    std::string content;
  } cases[] = {
      {"A: 1\r\nB: 2\r\n\r\nbody\r\n", 2, "body\r\n"},
      {"A: 1\r\n\r\n\r\nbody", 1, "\r\nbody"},
      {"A: 1\nB: 2\n\nbody\n", 2, "body\n"},
      {"A: 1\r\nB: 2\r\n", 2, ""},
      {"A: 1\r\nB: 2", 2, ""},
      {"no header here\r\nat all\r\n", 0, "no header here\r\nat all\r\n"},
      {"\nbody only\n", 0, "body only\n"},
  };
  for (const Case& c : cases) {
    ParsedMessage message(c.message);
    EXPECT_EQ(message.top.GetHeaderLineCount(), c.headerLines) << c.message;
    EXPECT_EQ(message.Content(message.top), c.content) << c.message;
    // Compared with the whole input, so the separator that belongs to neither the header lines nor
    // the content must be written too.
    EXPECT_EQ(message.Output(), c.message);
  }
}

TEST(MimeParse, FindsAHeaderBlockBeyondTheFirstWindow) {
  // The padded line is 16380 bytes long and follows 12 bytes of Subject, so the blank line starts
  // at offset 16392. The first 16384 bytes end inside the padding, six letters before its line
  // break.
  std::string header = "X-Pad: " + std::string(16384 - 7 - 2 - 4, 'a') + "\r\n";
  ParsedMessage message("Subject: s\r\n" + header + "\r\nbody");
  EXPECT_EQ(message.top.GetHeaderLineCount(), 2);
  EXPECT_EQ(message.Content(message.top), "body");
}

// The boundary itself begins with four dashes, and a delimiter line adds two more, hence the six
// dashes below.
const char kMultipart[] =
    "Content-Type: multipart/mixed; boundary=\"----=_b\"\r\n\r\n"
    "preamble\r\n"
    "------=_b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
    "------=_b\r\nContent-Type: text/html\r\n\r\n<p>second</p>\r\n"
    "------=_b \r\n"  // a blank after the boundary: not a delimiter
    "------=_b--\r\nepilogue\r\n";

TEST(MimeParse, HeaderLinesOfMegabytes) {
  // The line is 3 MB, which is 24 times the 128 KB of kMimeWindow. It must still count as one
  // header line, and the field after it must be found.
  const std::string bytes = "X-Huge: " + std::string(3 << 20, 'a') + "\r\nSubject: s\r\n\r\nbody";
  ParsedMessage message(bytes);
  EXPECT_EQ(message.top.GetHeaderLineCount(), 2);
  EXPECT_EQ(message.Content(message.top), "body");
  EXPECT_EQ(message.Output(), bytes);
}

// The caller walks by passing the previous part back in. The line break before a delimiter is
// counted as content here, as in the first part's text.
TEST(MimeParse, WalksPartsOneAtATime) {
  ParsedMessage message(kMultipart);
  CMimePart* first = message.top.GetFirstSubPart(kWalkMessages);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsTextPlain());
  EXPECT_EQ(message.Content(*first), "first\r\n");
  CMimePart* second = message.top.GetNextSubPart(first, kWalkMessages);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->IsTextHtml());
  // The line with a trailing blank does not end the part, so it stays in the content.
  EXPECT_EQ(message.Content(*second), "<p>second</p>\r\n------=_b \r\n");
  EXPECT_EQ(message.top.GetNextSubPart(second, kWalkMessages), nullptr);
  // Asked again after the end, the walk must give null once more and not start over or add a part.
  EXPECT_EQ(message.top.GetNextSubPart(second, kWalkMessages), nullptr);
  EXPECT_EQ(message.Output(), kMultipart);
}

// Only the first part has been parsed; the rest, with the closing delimiter and the epilogue, must
// still be written from the source.
TEST(MimeParse, OutputOfAPartlyWalkedMultipartEqualsInput) {
  ParsedMessage message(kMultipart);
  message.top.GetFirstSubPart(kWalkMessages);
  EXPECT_EQ(message.Output(), kMultipart);
}

// Without a closing delimiter the last part extends to the end of the message, and output must not
// add the missing delimiter.
TEST(MimeParse, UnterminatedMultipartRunsToTheEnd) {
  const std::string bytes = "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b\n\ntwo, no end";
  ParsedMessage message(bytes);
  CMimePart* first = message.top.GetFirstSubPart(kWalkMessages);
  CMimePart* second = message.top.GetNextSubPart(first, kWalkMessages);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(message.Content(*second), "two, no end");
  EXPECT_EQ(message.top.GetNextSubPart(second, kWalkMessages), nullptr);
  EXPECT_EQ(message.Output(), bytes);
}

TEST(MimeParse, RfcMessagePartsAreContainersOnlyWithTheFlag) {
  ParsedMessage message("Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body");
  // Without the flag the entity is a leaf. That answer must not stick, because the next call asks
  // the same entity with the flag and expects the inner message.
  EXPECT_EQ(message.top.GetFirstSubPart(0), nullptr);
  CMimePart* inner = message.top.GetFirstSubPart(kWalkMessages);
  ASSERT_NE(inner, nullptr);
  // The 8 is the length of the name with its colon. The value keeps the blank that follows the
  // colon.
  EXPECT_STREQ(inner->FindHeaderValue(8, "Subject:"), " inner");
  EXPECT_EQ(message.top.GetNextSubPart(inner, kWalkMessages), nullptr);
}

TEST(MimeParse, ANulByteHidesADelimiterInItsWindow) {
  std::string bytes = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\na";
  // Added as a character, since a NUL inside the literal would end the string there.
  bytes += '\0';
  bytes += "\r\n--b\r\n\r\nb\r\n--b--\r\n";
  ParsedMessage message(bytes);
  ParsedMessage::WalkAll(message.top);
  // The delimiters behind the NUL are not found, so the remaining bytes stay in the only part.
  // Output works by length and still gives them back.
  EXPECT_EQ(message.top.GetSubPartCount(), 1);
  EXPECT_EQ(message.Output(), bytes);
}

// A part never reaches past its parent: an inner multipart whose closing delimiter is
// missing ends where its own part ends, and nothing is written twice.
TEST(MimeParse, InnerPartsAreClampedToTheirParent) {
  const std::string bytes =
      "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
      "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
      "--inner\r\n\r\ninner one\r\n"
      "--outer\r\n\r\nouter two\r\n"
      "--inner\r\n\r\nstray inner part\r\n"
      "--outer--\r\n";
  ParsedMessage message(bytes);
  ParsedMessage::WalkAll(message.top);
  ASSERT_EQ(message.top.GetSubPartCount(), 2);
  CMimePart* alternative = message.top.GetSubPartAt(0);
  // The second inner delimiter lies in the outer multipart's second part. A search that ran past
  // the end of the first part would take it as another child, and its text would be written twice.
  ASSERT_EQ(alternative->GetSubPartCount(), 1);
  EXPECT_EQ(message.Content(*alternative->GetSubPartAt(0)), "inner one\r\n");
  EXPECT_EQ(message.Output(), bytes);
}

TEST(MimeParse, NestingDepthIsBounded) {
  std::string bytes;
  const int depth = 5000;
  for (int i = 0; i < depth; ++i) {
    // Each level's part starts directly with the header of the next multipart, so the message
    // nests 5000 deep.
    bytes += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
             std::to_string(i) + "\r\n";
  }
  bytes += "\r\nleaf\r\n";
  ParsedMessage message(bytes);
  ParsedMessage::WalkAll(message.top);
  int levels = 0;
  // Follows the first child down and counts the entities that have parts. The one at the bound has
  // none, so its text stays unparsed but is still written.
  for (CMimeEntity* entity = &message.top; entity->GetSubPartCount() > 0; entity = entity->GetSubPartAt(0)) ++levels;
  EXPECT_EQ(levels, kMaxMimeDepth);
  EXPECT_EQ(message.Output(), bytes);
}

// The parts one message may have are bounded over all its levels: the part that reaches
// the bound holds the rest of its multipart as one leaf, an outer multipart parses no
// more parts, and output gives back every received byte. A message under the bound keeps
// all its parts.
TEST(MimeParse, PartsOfOneMessageAreBounded) {
  const auto emptyParts = [](int count) {
    std::string parts;
    // Each piece is a delimiter line and a blank line, a part with no header and no content. The
    // leading line break of the first piece also serves as the blank line that ends the header
    // block before it.
    for (int i = 0; i < count; ++i) parts += "\r\n--b\r\n\r\n";
    return parts;
  };
  // The bound counts parts, not the top entity. In the nested case the first outer part uses one,
  // which leaves kMaxMimeEntities - 1 for its children and none for the second outer part.
  struct Case {
    const char* name;
    std::string bytes;
    int32_t topParts;    // parts of the top multipart
    int32_t innerParts;  // parts of its first part
  } cases[] = {
      {"under the bound", "Content-Type: multipart/mixed; boundary=b\r\n" + emptyParts(kMaxMimeEntities) + "\r\n--b--\r\n",
       kMaxMimeEntities, 0},
      {"over the bound", "Content-Type: multipart/mixed; boundary=b\r\n" + emptyParts(3 * kMaxMimeEntities) + "\r\n--b--\r\n",
       kMaxMimeEntities, 0},
      {"over the bound inside a part",
       "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: multipart/mixed; boundary=b\r\n" +
           emptyParts(2 * kMaxMimeEntities) + "\r\n--b--\r\n--o\r\n\r\nouter second\r\n--o--\r\n",
       1, kMaxMimeEntities - 1},
  };
  for (const Case& c : cases) {
    ParsedMessage message(c.bytes);
    ParsedMessage::WalkAll(message.top);
    ASSERT_EQ(message.top.GetSubPartCount(), c.topParts) << c.name;
    EXPECT_EQ(message.top.GetSubPartAt(0)->GetSubPartCount(), c.innerParts) << c.name;
    CMimePart* last = message.top.GetSubPartAt(c.topParts - 1);
    // The part that reached the bound is the last child of the inner multipart in the nested case,
    // otherwise the last child of the top.
    if (c.innerParts > 0) last = message.top.GetSubPartAt(0)->GetSubPartAt(c.innerParts - 1);
    const std::string lastContent = message.Content(*last);
    // Looks for a further delimiter line inside the last part. The closing delimiter does not
    // match, because two dashes stand before its line break.
    const bool holdsTheRest = lastContent.find("--b\r\n") != std::string::npos;
    // The name is turned into a std::string so that the text is compared and not the pointers.
    EXPECT_EQ(holdsTheRest, std::string(c.name) != "under the bound") << c.name;
    EXPECT_EQ(message.Output(), c.bytes) << c.name;
  }
}

// A message whose parts a bound kept unparsed is not seen whole, also once its
// structure is saved and read back; every part seen, or only a closing delimiter left
// behind the bound, is.
TEST(MimeParse, AMessageBehindABoundIsNotSeenWhole) {
  const auto emptyParts = [](int count) {
    std::string parts;
    for (int i = 0; i < count; ++i) parts += "\r\n--b\r\n\r\n";
    return parts;
  };
  // An attachment to be placed behind a bound, where a walk that stops early would not list it.
  const std::string file = "\r\n--b\r\nContent-Type: application/octet-stream; name=tail.exe\r\n\r\nMZ\r\n";
  // Wraps the file in the given number of multiparts. With kMaxMimeDepth of them the file is
  // itself the entity at the bound and, being a leaf, hides nothing; with one more, the entity at
  // the bound is a multipart that stays unparsed.
  const auto nested = [](int levels) {
    std::string bytes;
    for (int i = 0; i < levels; ++i) {
      bytes += "Content-Type: multipart/mixed; boundary=n" + std::to_string(i) + "\r\n\r\n--n" + std::to_string(i) + "\r\n";
    }
    return bytes + "Content-Type: application/octet-stream; name=tail.exe\r\n\r\nMZ\r\n";
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool whole;
  } cases[] = {
      {"two parts", kMultipart, true},
      {"parts up to the bound", "Content-Type: multipart/mixed; boundary=b\r\n" + emptyParts(kMaxMimeEntities) + "\r\n--b--\r\n",
       true},
      {"a file behind the bound",
       "Content-Type: multipart/mixed; boundary=b\r\n" + emptyParts(kMaxMimeEntities + 4) + file + "--b--\r\n", false},
      {"a file in the outer multipart behind the bound",
       "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: multipart/mixed; boundary=b\r\n" +
           emptyParts(kMaxMimeEntities + 4) + "\r\n--b--\r\n--o\r\nContent-Type: application/octet-stream; "
           "name=tail.exe\r\n\r\nMZ\r\n--o--\r\n",
       false},
      {"a file at the depth bound", nested(kMaxMimeDepth), true},
      {"a file one level deeper", nested(kMaxMimeDepth + 1), false},
      {"a file six levels deeper", nested(kMaxMimeDepth + 6), false},
  };
  for (const Case& c : cases) {
    ParsedMessage message(c.bytes);
    // No walk comes before this call, so it must give the right answer on a message whose parts
    // have not been asked for yet.
    EXPECT_EQ(message.top.IsSeenWhole(), c.whole) << c.name;
    EXPECT_EQ(message.Output(), c.bytes) << c.name;
    CStr saved("<qzvml>");
    message.top.WriteContentParts(saved);
    saved.Append("</qzvml>");
    CXMLDocument document;
    ASSERT_EQ(document.Parse(saved.GetLength(), saved.GetData(), nullptr), 0) << c.name;
    ParsedMessage restored(c.bytes);
    restored.top.ReadContentParts(document.root.get());
    // The restored message must know from the saved structure alone that parts were left out.
    EXPECT_EQ(restored.top.IsSeenWhole(), c.whole) << c.name;
  }
}

TEST(MimeParse, DelimitersAcrossWindowEdgesAreFound) {
  for (int shift : {0, 1, 5, 9}) {
    // Counted from the start of the top body, the filler begins at offset 16. With shift 0 the
    // second delimiter line, its line break included, ends 8 bytes before kMimeWindow; with shift
    // 9 its CR is the last byte before that edge and its LF the first one after it.
    std::string filler(kMimeWindow - 40 + shift, 'x');
    std::string bytes = "Content-Type: multipart/mixed; boundary=\"----=_edge\"\r\n\r\n------=_edge\r\n\r\n" +
                        filler + "\r\n------=_edge\r\n\r\nsecond\r\n------=_edge--\r\n";
    ParsedMessage message(bytes);
    ParsedMessage::WalkAll(message.top);
    ASSERT_EQ(message.top.GetSubPartCount(), 2) << shift;
    EXPECT_EQ(message.Content(*message.top.GetSubPartAt(1)), "second\r\n");
    EXPECT_EQ(message.Output(), bytes);
  }
}

TEST(MimeParse, ReadContentAndRawRanges) {
  ParsedMessage message("A: 1\r\n\r\n0123456789");
  // Offset and length count from the start of the body, so the 8 header bytes are left out.
  auto middle = message.top.ReadContent(2, 3);
  ASSERT_TRUE(middle);
  EXPECT_STREQ(middle->GetTextOrEmpty(), "234");
  // An offset equal to the content length gives null rather than an empty string.
  // CMimePart::CollectFilterTokens ends its reading loop on either.
  EXPECT_EQ(message.top.ReadContent(10, 5), nullptr);
  // Raw offsets count from the start of the message, so this range returns header text.
  auto raw = message.top.ReadRawRange(0, 4);
  EXPECT_STREQ(raw->GetTextOrEmpty(), "A: 1");
  EXPECT_EQ(message.top.GetContentLength(), 10);
}

}  // namespace

namespace {

// Found by fuzzing: an inner multipart whose window ends right after a delimiter line
// lost that line on output.
TEST(MimeParse, ADelimiterLineAtTheEndOfAPartIsWritten) {
  const std::string bytes =
      "Content-Type: multipart/mixed; boundary=outer\n\n"
      "--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
      "--inner\n\none\n--inner\n"
      "--outer\n\ntwo\n--outer--\n";
  ParsedMessage message(bytes);
  ParsedMessage::WalkAll(message.top);
  // The second inner delimiter is followed directly by the outer one, so it opens no part, and its
  // line has to be written although no child holds it.
  EXPECT_EQ(message.top.GetSubPartAt(0)->GetSubPartCount(), 1);
  EXPECT_EQ(message.Output(), bytes);

  // A delimiter line followed at once by the closing one encloses no part.
  const std::string empty = "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--b\n--b--\n";
  ParsedMessage closing(empty);
  ParsedMessage::WalkAll(closing.top);
  EXPECT_EQ(closing.top.GetSubPartCount(), 1);
  EXPECT_EQ(closing.Output(), empty);
}

// Many small parts are walked in linear time and written back unchanged.
TEST(MimeParse, ManyPartsAreWalkedAndWrittenBack) {
  std::string bytes = "Content-Type: multipart/mixed; boundary=b\n\n";
  // The count expected below also requires kMaxMimeEntities to be at least 30000; a lower bound
  // would leave the later parts inside the last one parsed.
  for (int i = 0; i < 30000; ++i) bytes += "--b\n\nx\n";
  bytes += "--b--\n";
  ParsedMessage message(bytes);
  ParsedMessage::WalkAll(message.top);
  EXPECT_EQ(message.top.GetSubPartCount(), 30000);
  EXPECT_EQ(message.Output(), bytes);
}

}  // namespace
