// Building multipart messages: conversion, kinds, text parts and attachments.
#include <gtest/gtest.h>

#include <string>

#include "shared/email/mime/mime_tree_report.h"
#include "shared/email/mime/parsed_message_test_support.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

TEST(MimeBuild, ConvertingPlainTextKeepsItAsTheFirstPart) {
  ParsedMessage message("Subject: s\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhello\r\n");
  // The returned part takes over the old content and its content headers, while headers such as
  // Subject stay at the top.
  CMimePart* first = message.top.ConvertToMultipart("multipart/mixed");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(message.top.IsMultipartMixed());
  const std::string boundary = message.top.GetBoundary();
  // The number after the dot tells the boundaries of one message apart. The second conversion
  // below must get ".1", as nested containers with equal boundaries could not be separated.
  EXPECT_NE(boundary.find(".0"), std::string::npos);
  std::string out = message.Output();
  EXPECT_EQ(out, "Subject: s\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" + boundary +
                     "\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                     "This is a multi-part message in MIME format.\r\n--" + boundary +
                     "\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhello\r\n\r\n--" +
                     boundary + "--\r\n");
  // Read back, the output is the same tree.
  ParsedMessage again(out);
  CMimePart* part = again.top.GetFirstSubPart(kWalkMessages);
  ASSERT_NE(part, nullptr);
  // The text had one CR LF, and the writer adds another before the close delimiter. When read
  // back, that break counts as content.
  EXPECT_EQ(again.Content(*part), "hello\r\n\r\n");

  message.top.ConvertToMultipart("multipart/mixed");
  EXPECT_NE(std::string(message.top.GetBoundary()).find(".1"), std::string::npos);
}

TEST(MimeBuild, ConvertingKeepsContentOfAnyType) {
  ParsedMessage message("Content-Type: application/octet-stream\r\n\r\n\x01\x02 binary");
  CMimePart* first = message.top.ConvertToMultipart("multipart/mixed");
  ASSERT_NE(first, nullptr);
  // Control bytes must pass through unchanged, since converting moves the content and does not
  // treat it as text.
  EXPECT_EQ(message.Content(*first), "\x01\x02 binary");
}

TEST(MimeBuild, RelatedKindOfAnAlternativeKeepsItsBoundary) {
  ParsedMessage message("Content-Type: multipart/alternative; boundary=alt\r\n\r\n--alt\r\n\r\nx\r\n--alt--\r\n");
  message.top.EnsureMultipartType(kMultipartRelated);
  // The former type becomes the type parameter. The boundary is absent from this value because it
  // is held apart, and is checked through GetBoundary.
  EXPECT_STREQ(message.top.GetContentType(), "multipart/related;\r\n\ttype=\"multipart/alternative\";");
  EXPECT_STREQ(message.top.GetBoundary(), "alt");
  EXPECT_TRUE(message.top.IsMultipartRelated());
}

TEST(MimeBuild, AttachmentsWithAndWithoutContentId) {
  CMimePart top;
  top.SetContentKind(kContentTextPlain);
  top.SetBody(-1, "text");
  auto* image = new CStr("R0lGOD");
  CMimePart* part = nullptr;
  // The data is passed by the address of its pointer: the call takes ownership and clears the
  // pointer, so the caller must not delete it.
  top.AddAttachment("image/gif", "base64", "a.gif", &image, "img1", &part);
  EXPECT_EQ(image, nullptr);
  ASSERT_NE(part, nullptr);
  // An attachment with a content id is meant to be referred to from the body, so the text message
  // becomes multipart/related, and the part gets no disposition.
  EXPECT_TRUE(top.IsMultipartRelated());
  EXPECT_STREQ(part->GetAddedHeader("Content-ID:"), "<img1>");
  EXPECT_EQ(part->GetContentDisposition(), nullptr);

  auto* data = new CStr("abc");
  top.AddAttachment(nullptr, "7bit", "n.txt", &data, nullptr, &part);
  // Without a type only the name parameter is written; no default type is filled in.
  EXPECT_STREQ(part->GetContentType(), "name=\"n.txt\"");
  EXPECT_STREQ(part->GetContentDisposition(), "attachment;\r\n\tfilename=\"n.txt\"");

  auto* empty = new CStr;
  CMimePart* none = nullptr;
  top.AddAttachment("text/plain", "7bit", "e.txt", &empty, nullptr, &none);
  // The empty string is taken over and released all the same, but no part results. A caller must
  // therefore be ready for a null part.
  EXPECT_EQ(empty, nullptr);
  EXPECT_EQ(none, nullptr);
  // The three are the original text and the two attachments that had data.
  EXPECT_EQ(top.GetSubPartCount(), 3);
}

TEST(MimeBuild, FileAttachmentsAreBase64Encoded) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("report.pdf");
  WriteTestFile(path, "%PDF-1.4 data");
  CMimePart top;
  CMimePart* part = nullptr;
  // A file that cannot be found gives -4, and the part pointer is filled in by the successful call
  // after it.
  EXPECT_EQ(top.AddFileAttachment(folder.Join("missing.pdf").c_str(), nullptr, nullptr, nullptr, &part), -4);
  EXPECT_EQ(top.AddFileAttachment(path.c_str(), nullptr, nullptr, nullptr, &part), 0);
  ASSERT_NE(part, nullptr);
  // With no type passed in, it follows from the file extension, and the name from the last
  // component of the path.
  EXPECT_STREQ(part->GetContentType(), "application/pdf;\r\n\tname=\"report.pdf\"");
  CStr decoded;
  DecodedPayload(*part, decoded);
  EXPECT_STREQ(decoded.GetTextOrEmpty(), "%PDF-1.4 data");

  CStr out;
  top.WriteAll(out);
  // The written message is parsed afresh, so this also covers the headers and delimiters around
  // the encoded data and not just the part in memory.
  ParsedMessage again(std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength())));
  CMimePart* parsed = again.top.GetFirstSubPart(kWalkMessages);
  ASSERT_NE(parsed, nullptr);
  DecodedPayload(*parsed, decoded);
  EXPECT_STREQ(decoded.GetTextOrEmpty(), "%PDF-1.4 data");
}

TEST(MimeBuild, DeliveryReportAndTextParts) {
  CMimePart top;
  top.MakeDeliveryReport();
  EXPECT_TRUE(top.IsDeliveryStatusReport());
  // A built report draws its boundary from the same numbering as a converted message.
  EXPECT_NE(std::string(top.GetBoundary()).find(".0"), std::string::npos);
  CMimePart* part = nullptr;
  top.AddPartFromText(kContentTextUtf8, kEncoding8Bit, "Delivery failed", &part, kMultipartMixed);
  EXPECT_EQ(top.GetSubPartCount(), 1);
  EXPECT_STREQ(part->GetCharset(), "UTF-8");
  // The built report ends with its close delimiter: without it a reader takes the last
  // part to run to the end of the message.
  CStr out;
  top.WriteAll(out);
  const std::string text(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
  const std::string close = std::string("--") + top.GetBoundary() + "--\r\n";
  ASSERT_GE(text.size(), close.size());
  EXPECT_EQ(text.substr(text.size() - close.size()), close) << text;
}

}  // namespace
