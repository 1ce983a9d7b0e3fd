// MIME entity headers and values: classification, value parsing, setters, added
// headers and the automatic-mail marks.
#include "shared/email/mime/mime_entity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/base/testing/cost_in_step.h"
#include "shared/base/testing/thread_cpu_time.h"
#include "shared/email/mime/parsed_message_test_support.h"
#include "shared/storage/xml/xml_document.h"

namespace {

TEST(MimeEntity, ClassifiesContentTypes) {
  struct Case {
    const char* header;
    int32_t kind;
  } cases[] = {
      {"", kContentTextPlain},
      {"Content-Type: text/htm\r\n", kContentTextHtml},
      {"Content-Type: TEXT/HTML; charset=utf-8\r\n", kContentTextHtml},
      {"Content-Type: multipart/report; report-type=delivery-status; boundary=x\r\n", kContentMultipartReport},
      {"Content-Type: multipart/alternative; boundary=x\r\n", kContentMultipart},
      {"Content-Type: message/rfc822\r\n", kContentRfc822},
      {"Content-Type: application/ms-tnef\r\n", kContentTnef},
      {"Content-Type: image/png\r\n", kContentOther},
      {"Content-Type: text/html\r\nContent-Type: text/plain\r\n", kContentTextPlain},
  };
  for (const Case& c : cases) {
    ParsedMessage message(std::string("Subject: x\r\n") + c.header + "\r\nbody\r\n");
    EXPECT_EQ(message.top.ClassifyContentType(), c.kind) << c.header;
  }
}

TEST(MimeEntity, ParsesMultipartValueBoundaryAndCharset) {
  ParsedMessage message(
      "Content-Type: multipart/mixed;\r\n\tboundary=\"----=_abc\"; charset=\"utf-8\"\r\n"
      "Content-Transfer-Encoding:  8bit ;\r\n\r\nbody\r\n");
  EXPECT_STREQ(message.top.GetContentType(), "multipart/mixed;");
  EXPECT_STREQ(message.top.GetBoundary(), "----=_abc");
  EXPECT_TRUE(message.top.IsMultipartMixed());
  EXPECT_STREQ(message.top.GetTransferEncoding(), "8bit");
  EXPECT_TRUE(message.top.Is8Bit());

  ParsedMessage noBoundary("Content-Type: multipart/mixed\r\n\r\nx");
  EXPECT_STREQ(noBoundary.top.GetContentType(), "multipart/mixed");
  EXPECT_EQ(noBoundary.top.GetBoundary(), nullptr);

  ParsedMessage text("Content-Type: text/plain; charset=\"ISO-8859-1\"; format=flowed\r\n\r\nx");
  EXPECT_STREQ(text.top.GetCharset(), "ISO-8859-1");
}

TEST(MimeEntity, SetContentTypeTakesTheBoundaryOut) {
  CMimePart part;
  part.SetContentType("multipart/mixed;\r\n\tboundary=\"b-1\"\r\n");
  EXPECT_STREQ(part.GetContentType(), "multipart/mixed;");
  EXPECT_STREQ(part.GetBoundary(), "b-1");
  EXPECT_EQ(part.ClassifyContentType(), kContentMultipart);
  part.SetContentType("");
  EXPECT_STREQ(part.GetContentType(), "multipart/mixed;");
}

TEST(MimeEntity, DeliveryStatusReportNeedsUnquotedReportType) {
  ParsedMessage plain("Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n");
  EXPECT_TRUE(plain.top.IsDeliveryStatusReport());
  ParsedMessage quoted("Content-Type: multipart/report; report-type=\"delivery-status\"; boundary=b\r\n\r\n");
  EXPECT_FALSE(quoted.top.IsDeliveryStatusReport());
}

TEST(MimeEntity, AddedHeadersIgnoreCaseAndKeepTheirSpelling) {
  CMimePart part;
  part.SetHeader("X-Foo", "one");
  part.SetHeader("x-foo:", "two");
  EXPECT_EQ(part.GetAddedHeaderCount(), 1);
  EXPECT_STREQ(part.GetAddedHeader("X-FOO:"), "two");
  CStr out;
  part.AppendAddedHeaders(out);
  EXPECT_STREQ(out.GetTextOrEmpty(), "X-Foo: two\r\n");
  part.RemoveAddedHeader("X-Foo");
  EXPECT_EQ(part.GetAddedHeaderCount(), 0);

  part.AddHeaderLine("Content-Type: text/html");
  part.AddHeaderLine("X-Bar: value");
  part.AddHeaderLine("no colon");
  EXPECT_TRUE(part.IsTextHtml());
  EXPECT_STREQ(part.GetAddedHeader("X-Bar:"), "value");
  EXPECT_EQ(part.GetAddedHeaderCount(), 1);
}

TEST(MimeEntity, FindsHeaderLinesFirstAndAddedHeadersAfter) {
  ParsedMessage message("Subject: one\r\nsubject: two\r\nX-Long: a\r\n\tb\r\n\r\nbody");
  EXPECT_STREQ(message.top.FindHeaderLine(8, "Subject:"), "Subject: one");
  EXPECT_STREQ(message.top.FindHeaderValue(7, "X-Long:"), " a\r\n\tb");
  message.top.SetHeader("X-Added", "v");
  EXPECT_STREQ(message.top.FindHeaderValue(8, "X-Added:"), "v");
  message.top.RemoveHeader("subject:");
  EXPECT_EQ(message.top.FindHeaderLine(8, "Subject:"), nullptr);
}

// A reader that bounds the header fields sees the first ones and is told of the rest,
// and an edited header still writes every received line, those past the bound as they
// came.
// A header longer than the first window read of it is split no further than its bounded
// fields; the copy read back from a saved structure takes where the body begins as saved.
TEST(MimeEntity, BoundedHeaderFieldsSeeTheFirstAndKeepTheRestInOutput) {
  std::string manyLines;
  for (int i = 0; i < 40000; ++i) manyLines += "X-D: 4\r\n";
  for (const std::string& more : {std::string(), manyLines}) {
    const std::string header = "Subject: one\r\nX-A: 1\r\nX-B: 2\r\nX-C: 3\r\n" + more + "Content-Type: text/html\r\n";
    SCOPED_TRACE(header.size());
    ParsedMessage bounded(header + "\r\nbody");
    bounded.top.BoundHeaderFields(3);
    EXPECT_STREQ(bounded.top.FindHeaderLine(8, "Subject:"), "Subject: one");
    EXPECT_EQ(bounded.top.FindHeaderLine(4, "X-C:"), nullptr);
    EXPECT_TRUE(bounded.top.HeaderFieldsPastBound());
    EXPECT_EQ(bounded.Content(bounded.top), "body");

    CStr saved("<qzvml>");
    bounded.top.WriteContentParts(saved);
    saved.Append("</qzvml>");
    CXMLDocument document;
    ASSERT_EQ(document.Parse(saved.GetLength(), saved.GetData(), nullptr), 0);
    ParsedMessage restored(header + "\r\nbody");
    restored.top.ReadContentParts(document.root.get());
    EXPECT_STREQ(restored.top.FindHeaderLine(4, "X-B:"), "X-B: 2");
    EXPECT_EQ(restored.top.FindHeaderLine(4, "X-C:"), nullptr);
    EXPECT_EQ(restored.Content(restored.top), "body");

    bounded.top.SetHeader("X-Added", "v");
    EXPECT_EQ(bounded.Output(), header + "X-Added: v\r\n\r\nbody");
  }

  // A split made before the bound is made again, bounded; within the bound nothing is cut.
  const std::string header = "Subject: one\r\nX-A: 1\r\nX-B: 2\r\nX-C: 3\r\nContent-Type: text/html\r\n";
  ParsedMessage late(header + "\r\nbody");
  EXPECT_STREQ(late.top.FindHeaderLine(4, "X-C:"), "X-C: 3");
  late.top.BoundHeaderFields(2);
  EXPECT_EQ(late.top.FindHeaderLine(4, "X-C:"), nullptr);
  ParsedMessage within(header + "\r\nbody");
  within.top.BoundHeaderFields(5);
  EXPECT_FALSE(within.top.HeaderFieldsPastBound());
  EXPECT_NE(within.top.FindHeaderLine(13, "Content-Type:"), nullptr);
}

// Finding where a stranger's header ends, and splitting its first fields under the bound
// webmail reads them with, costs in step with the header's size whatever its shape,
// judged against one long field: short fields, bare line feeds, and lines that begin with
// a lone CR (near misses of the blank line). The whole split of every field is no part of
// it: its table of fields outgrows the processor's caches at these sizes, so its cost
// steps with the memory it takes (linear from 1 MB to 4 MB, 3.6-4.2 times).
TEST(MimeEntity, HeaderCostGrowsInStepWithItsSize) {
  struct Shape {
    const char* name;
    std::string piece;
  };
  const std::vector<Shape> shapes = {
      {"one long field", "the quick brown fox jumps over the lazy dog "},
      {"short fields", "X-D: 4\r\n"},
      {"bare line feeds", "X-D: 4\n"},
      {"lone CRs", "X: a\r\n\r"},
  };
  const auto seconds = [&](size_t index, size_t bytes) {
    std::string header = "Subject: one\r\nX-Long: ";
    while (header.size() < bytes) header += shapes[index].piece;
    header.resize(bytes);
    const std::string mail = header + "\r\n\r\nbody";
    double least = 1e9;
    for (int round = 0; round < 5; round++) {
      // The mail's bytes are in their stream before the clock starts: only the parse counts.
      ParsedMessage parsed(mail);
      parsed.top.BoundHeaderFields(64);
      const double start = ThreadCpuSeconds();
      EXPECT_STREQ(parsed.top.FindHeaderLine(8, "Subject:"), "Subject: one");
      // Mixed line ends may leave some line breaks before the body, never lose it.
      const std::string content = parsed.Content(parsed.top);
      least = std::min(least, ThreadCpuSeconds() - start);
      EXPECT_EQ(content.substr(content.size() >= 4 ? content.size() - 4 : 0), "body");
    }
    return least;
  };
  std::vector<std::string> names;
  for (const Shape& shape : shapes) names.push_back(shape.name);
  ExpectCostsGrowInStep(names, seconds);
}

TEST(MimeEntity, AutomaticMailMarks) {
  ParsedMessage replied("Auto-Submitted: auto-replied\r\n\r\nx");
  EXPECT_TRUE(replied.top.IsAutoGeneratedMail(1));
  EXPECT_FALSE(replied.top.IsAutoGeneratedMail(2 | 4));
  ParsedMessage bulk("Precedence: Bulk\r\nAuto-Submitted: auto-generated\r\n\r\nx");
  EXPECT_TRUE(bulk.top.IsAutoGeneratedMail(2));
  EXPECT_TRUE(bulk.top.IsAutoSubmittedGenerated());
  EXPECT_STREQ(bulk.top.GetPrecedence(), "Precedence: Bulk");
  ParsedMessage suppress("X-Auto-Response-Suppress: OOF\r\n\r\nx");
  EXPECT_TRUE(suppress.top.IsAutoGeneratedMail(4));

  CMimePart part;
  part.MarkAutoReplied();
  EXPECT_STREQ(part.GetAddedHeader("Auto-Submitted:"), "auto-replied");
  EXPECT_STREQ(part.GetAddedHeader("Precedence:"), "bulk");
  EXPECT_STREQ(part.GetAddedHeader("X-Auto-Response-Suppress:"), "DR, NDR, RN, NRN, OOF, AutoReply");
  // The marks look at the received header block only.
  EXPECT_FALSE(part.IsAutoGeneratedMail(7));
}

TEST(MimeEntity, ImageKindsAndBinaryTypes) {
  CMimePart part;
  EXPECT_EQ(part.GetImageKind(), 5);
  part.SetContentType("image/JPEG; name=a.jpg");
  EXPECT_EQ(part.GetImageKind(), 2);
  EXPECT_TRUE(part.IsBinaryAttachmentType());
  part.SetContentType("application/pgp-signature");
  EXPECT_TRUE(part.IsSignaturePart());
}

}  // namespace
