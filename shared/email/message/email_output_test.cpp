// Tests of the e-mail's output: the rebuilt header block (Received line, Message-ID,
// edited fields in place of their lines or appended), the two ways of pulling the
// output, the Message-ID makers and the small serialisations built on the output.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <string>

#include "shared/base/checksum/crc.h"
#include "shared/email/message/email.h"
#include "shared/email/message/message_id.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// The length comes from the CStr and not from a terminator, so a zero byte inside a value would
// take part in the comparison.
std::string Text(const CStr& text) { return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength())); }

// The whole output appended to one string (the stores' way).
std::string AppendedOutput(CEmail& email) {
  // Without the rewind, output that an earlier call had left half pulled would go on from its
  // cursor and the result would lack its start.
  email.RewindOutput();
  CStr all;
  // Each call appends its piece to the string and returns a positive value while there was
  // something to write, so the loop needs no body.
  while (email.WriteHeaders(&all) > 0) {
  }
  return Text(all);
}

// Expected dates come from CStr's own formatting, so the tests below pin where a date stands in
// the output, not how it is spelled.
std::string DateText(int64_t time) {
  CStr text;
  text.SetDateTime(time, true, true);
  return Text(text);
}

// The instant is 22:13:20 UTC, the same as in the Date line of the digest test, which computes its
// expected id from this constant.
constexpr int64_t kDate = 1700000000;  // 14 Nov 2023

// The message has its own Message-ID because one without it gets a made id in the output, and no
// fixed text could then be compared.
const std::string kMultipart =
    "From: Ann <ann@example.org>\r\nTo: bob@example.net\r\nSubject: parts\r\n"
    "Message-ID: <m1@example.org>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n"
    "--b1\r\nContent-Type: text/plain\r\n\r\none\r\n"
    "--b1\r\nContent-Type: text/html\r\n\r\n<p>two</p>\r\n--b1--\r\n";

TEST(EmailOutput, AnUneditedMessageLeavesAsItCame) {
  for (const std::string& message :
       {kMultipart, std::string("From: a@example.org\r\nMessage-ID: <x@y>\r\n\r\nbody\r\n")}) {
    auto email = EmailOverBytes(message);
    EXPECT_EQ(ChunkOutput(*email), message);
    EXPECT_EQ(AppendedOutput(*email), message);
    // The cursor starts again after the end.
    EXPECT_EQ(ChunkOutput(*email), message);
  }
  // A null target writes nothing and returns 0, the value that also ends the loop in
  // AppendedOutput.
  CStr* none = nullptr;
  EXPECT_EQ(EmailOverBytes(kMultipart)->WriteHeaders(none), 0);
}

TEST(EmailOutput, BodyEditsAndMimeHeadersFollowTheRebuiltHeader) {
  auto email = EmailOverBytes(kMultipart);
  email->SetSubject("new");
  // The footer brings its own line break because the text of the first part ends at "one"; the
  // break after that belongs to the boundary line. The output is therefore "one", break, "footer",
  // break, boundary.
  CStr footer("\r\nfooter");
  email->GetFirstSubPart(kWalkMessages)->AppendTextToBody(footer, false);
  email->SetHeader("X-Scanned:", "yes");
  const std::string expected =
      "From: Ann <ann@example.org>\r\nTo: bob@example.net\r\nSubject: new\r\n"
      "Message-ID: <m1@example.org>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\nX-Scanned: yes\r\n\r\npreamble\r\n"
      "--b1\r\nContent-Type: text/plain\r\n\r\none\r\nfooter\r\n"
      "--b1\r\nContent-Type: text/html\r\n\r\n<p>two</p>\r\n--b1--\r\n";
  EXPECT_EQ(ChunkOutput(*email), expected);
  EXPECT_EQ(AppendedOutput(*email), expected);
}

TEST(EmailOutput, AMessageWithoutMessageIdGetsOneAfterTheReceivedLine) {
  // The message names no Message-ID, so the output has to make one. From is at example.org and the
  // sender set below at example.net, which shows that the made id takes the domain of the envelope
  // sender.
  const std::string message = "From: a@example.org\r\nSubject: s\r\n\r\nbody\r\n";
  auto email = EmailOverBytes(message);
  email->SetSender("sender@example.net");
  email->SetClientIp("192.0.2.7");
  email->SetHeloAndTime("helo.example.net", kDate);
  // Building comes after the client address, HELO name and receive time are set, because the line
  // is put together from them.
  email->BuildReceivedHeader("mx.example.org", "qzv 1.0");
  const std::string received = "Received: from helo.example.net (192.0.2.7) by mx.example.org (qzv 1.0);\r\n"
                               "          " + DateText(kDate) + "\r\n";
  // The expected Received line becomes a pattern: each plus sign, parenthesis and dot gets a
  // backslash, so "1.0" turns into "1\.0" and the "+" of a time zone is taken literally. The
  // hexadecimal part of the id differs on each run, which is why a pattern is needed at all.
  const std::regex shape(std::regex_replace(received, std::regex("[+().]"), "\\$&") + "Message-ID: <([0-9a-f]+@example\\.net)>\r\n" +
                         "From: a@example.org\r\nSubject: s\r\n\r\nbody\r\n");
  std::smatch match;

  // Appending writes a made Message-ID but keeps none.
  const std::string appended = AppendedOutput(*email);
  ASSERT_TRUE(std::regex_match(appended, match, shape)) << appended;
  // This check has to come before the chunks are pulled, since pulling stores an id in the e-mail
  // and the difference between the two ways could no longer be seen.
  EXPECT_EQ(email->GetMessageId(), nullptr);

  // Pulling chunks keeps it, and the next output writes the same one.
  const std::string pulled = ChunkOutput(*email);
  ASSERT_TRUE(std::regex_match(pulled, match, shape)) << pulled;
  // The assertion stops the test on null, because the next line compares a std::string with this
  // pointer and must not do so with null.
  ASSERT_NE(email->GetMessageId(), nullptr);
  // The match now refers to the pulled text. Its first group is the id without angle brackets, the
  // form in which GetMessageId returns it.
  EXPECT_EQ(match[1].str(), email->GetMessageId());
  EXPECT_TRUE(email->IsMessageIdSet());
  // Two generated ids differ even for one domain and time, so equal output means that the stored
  // id was written again.
  EXPECT_EQ(ChunkOutput(*email), pulled);
}

TEST(EmailOutput, AProgramMessageIdReplacesTheMessagesOwnLine) {
  auto email = EmailOverBytes("Message-ID: <old@example.org>\r\nFrom: a@example.org\r\n\r\nx");
  // The record id has to be set first, as the next call takes the Message-ID from it. The output
  // adds the angle brackets, and the id is accepted without an "@" part.
  email->SetId("record-7");
  email->SetMessageIdFromId();
  EXPECT_EQ(ChunkOutput(*email), "Message-ID: <record-7>\r\nFrom: a@example.org\r\n\r\nx");
}

TEST(EmailOutput, EditedFieldsReplaceEveryLineOfTheirName) {
  // The header has two To lines, the first spelled in lower case, to show that names are compared
  // without regard to case and that an edit reaches repeated lines too.
  auto email = EmailOverBytes(
      "Return-Path: <old@example.org>\r\nReceived: from x by y; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
      "From: Old <old@example.org>\r\nReply-To: old@example.org\r\nto: first@example.org\r\n"
      "Cc: c1@example.org\r\nX-Keep: 1\r\nTo: second@example.org\r\nSubject: old\r\n"
      "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <k@example.org>\r\n\r\nbody");
  email->SetReturnPath("bounce@example.org");
  email->SetFrom("New Name <new@example.org>");
  // The comma stands inside the quoted name and must not split the value into two addresses.
  email->SetReplyTo("\"Desk, Help\" <help@example.org>");
  email->AddToText("added@example.org");
  email->AddCcText("c2@example.org");
  email->SetSubject("new");
  email->SetDate(kDate);
  const std::string to = "To: <first@example.org>,\r\n\t<added@example.org>\r\n";
  EXPECT_EQ(ChunkOutput(*email),
            "Return-Path: <bounce@example.org>\r\nReceived: from x by y; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
            "From: \"New Name\" <new@example.org>\r\nReply-To: \"Desk, Help\" <help@example.org>\r\n" + to +
                "Cc: <c1@example.org>,\r\n\t<c2@example.org>\r\nX-Keep: 1\r\n" + to +
                "Subject: new\r\nDate: " + DateText(kDate) + "\r\nMessage-ID: <k@example.org>\r\n\r\nbody");
}

TEST(EmailOutput, EditedFieldsWithoutALineFollowTheMimeHeaders) {
  auto email = EmailOverBytes("X-First: 1\r\nContent-Type: text/plain\r\n\r\nbody");
  // The setters are called in the reverse of the order expected below, so the places of the fields
  // do not follow the order of the calls. The Message-ID goes before the message's own lines, the
  // other fields behind its Content-Type.
  email->SetTransferEncoding("8bit");
  email->SetHeader("X-Added:", "yes");
  email->SetDate(kDate);
  // The path is given in angle brackets here and without them in the test above; the output has
  // one pair in both cases.
  email->SetReturnPath("<bounce@example.org>");
  email->AddToText("to@example.org");
  email->AddCcText("Carol <cc@example.org>");
  email->SetFrom("from@example.org");
  email->SetSubject("appended");
  email->SetReplyTo("reply@example.org");
  email->SetMessageId("id@example.org");
  EXPECT_EQ(ChunkOutput(*email),
            "Message-ID: <id@example.org>\r\nX-First: 1\r\nContent-Type: text/plain\r\n"
            "Content-Transfer-Encoding: 8bit\r\nReply-To: <reply@example.org>\r\nSubject: appended\r\n"
            "From: <from@example.org>\r\nCc: \"Carol\" <cc@example.org>\r\nTo: <to@example.org>\r\n"
            "Return-Path: <bounce@example.org>\r\nDate: " + DateText(kDate) +
                "\r\nX-Added: yes\r\n\r\nbody");
}

TEST(EmailOutput, AnEditedFromWithoutAddressFallsBackToTheEnvelopeSender) {
  const std::string message = "From: a@example.org\r\nMessage-ID: <i@x>\r\n\r\nb";
  auto withSender = EmailOverBytes(message);
  // The sender goes into From whole, with its "prvs=" prefix, whereas the summary and envelope
  // lines leave that prefix out.
  withSender->SetSender("prvs=1234abcd=env@example.org");
  withSender->SetFrom("");
  EXPECT_EQ(ChunkOutput(*withSender), "From: <prvs=1234abcd=env@example.org>\r\nMessage-ID: <i@x>\r\n\r\nb");
  auto withoutSender = EmailOverBytes(message);
  // With neither an address nor a sender the From line disappears, since an edited field replaces
  // its old line even when it has nothing to write.
  withoutSender->SetFrom("");
  EXPECT_EQ(ChunkOutput(*withoutSender), "Message-ID: <i@x>\r\n\r\nb");
}

TEST(EmailOutput, AnEditedEmptyToListWritesAnEmptyField) {
  auto email = EmailOverBytes("Message-ID: <i@x>\r\n\r\nb");
  // Adding an empty text still counts as an edit of the list. Unlike From, the To field is then
  // written with an empty value, and the blank after the colon stays.
  email->AddToText("");
  EXPECT_EQ(ChunkOutput(*email), "Message-ID: <i@x>\r\nTo: \r\n\r\nb");
}

// Values set by processes and settings must not add header fields of their own or end
// the header block.
TEST(EmailOutput, LineBreaksInValuesStayInsideTheirField) {
  auto email = EmailOverBytes("Subject: s\r\nMessage-ID: <i@x>\r\n\r\nbody");
  // The value mixes CRLF, a lone LF, an empty line and breaks at its end. Each run of breaks
  // inside becomes one CRLF and a tab, which makes the rest a continuation of Subject, and the
  // breaks at the end are dropped.
  email->SetSubject("hi\r\nBcc: victim@example.org\n\r\nX-Spam: no\r\n\r\n");
  email->SetSender("sender@example.org");
  email->SetFrom("\"Evil\r\nBcc: victim@example.org\" <evil@example.org>");
  email->SetHeloAndTime("helo\r\nX-Injected: 1", kDate);
  email->SetClientIp("192.0.2.1");
  // Null host and program names are written as empty texts, hence the two blanks after "by" and
  // the empty parentheses expected below.
  email->BuildReceivedHeader(nullptr, nullptr);
  const std::string out = ChunkOutput(*email);
  // The search text runs on into the Message-ID line, so it also proves that nothing is left
  // between the subject and the next field.
  EXPECT_NE(out.find("Subject: hi\r\n\tBcc: victim@example.org\r\n\tX-Spam: no\r\nMessage-ID"), std::string::npos)
      << out;
  EXPECT_NE(out.find("From: \"Evil\r\n\tBcc: victim@example.org\" <evil@example.org>\r\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Received: from helo\r\n\tX-Injected: 1 (192.0.2.1) by  ();\r\n          "),
            std::string::npos)
      << out;
  // The first empty line must be the one before the body: its four bytes and the four of "body"
  // make the 8 counted from the end. An earlier one would mean that a value had ended the header
  // block.
  EXPECT_EQ(out.find("\r\n\r\n"), out.size() - 8) << out;
}

// A line of the header block that is no field starts the body for every reader; it and
// everything after it must leave as they came instead of being dropped with the fields.
TEST(EmailOutput, HeaderLinesThatAreNoFieldsAreKept) {
  // In each case the output puts an empty line before the first line that is no field. Header
  // lines leave with CRLF, while the text behind keeps its own line ends; a To line there is body
  // text, and the continuation "folded" goes with the old Subject.
  const struct {
    const char* message;
    const char* output;
  } kCases[] = {
      {"Message-ID: <i@x>\r\nSubject: s\r\nno blank line before this\r\nTo: t@x\r\n",
       "Message-ID: <i@x>\r\nSubject: new\r\n\r\nno blank line before this\r\nTo: t@x\r\n"},
      {"Message-ID: <i@x>\nSubject: s\n\tfolded\nstray\n\tline\nX: 1\n\nbody\n",
       "Message-ID: <i@x>\r\nSubject: new\r\n\r\nstray\n\tline\nX: 1\n\nbody\n"},
      {"Digest of the list\n\tmembers\n\nbody\n",
       "Subject: new\r\n\r\nDigest of the list\n\tmembers\n\nbody\n"},
  };
  for (const auto& c : kCases) {
    auto email = EmailOverBytes(c.message);
    email->SetSubject("new");
    std::string out = ChunkOutput(*email);
    // The last case has no Message-ID of its own.
    const size_t made = out.find("Subject: new");
    // The made Message-ID differs on each run, so for the case whose expected text starts with
    // Subject all before that field is cut off. The other cases are compared whole.
    if (std::strncmp(c.output, "Subject", 7) == 0 && made != std::string::npos) out.erase(0, made);
    EXPECT_EQ(out, c.output) << c.message;
  }
}

TEST(EmailOutput, AddressValueForms) {
  // A plain name gets quotes and a quoted one keeps its escapes. An encoded word stays unquoted,
  // because mail readers do not decode one inside quotes.
  const struct {
    const char* input;
    const char* value;
  } kCases[] = {
      {"Ann Smith <ann@example.org>", "\"Ann Smith\" <ann@example.org>"},
      {"\"Ann \\\"The Boss\\\" Smith\" <ann@example.org>", "\"Ann \\\"The Boss\\\" Smith\" <ann@example.org>"},
      {"=?utf-8?q?J=C3=B6rg?= <j@example.org>", "=?utf-8?q?J=C3=B6rg?= <j@example.org>"},
      {"<ann@example.org>", "<ann@example.org>"},
      {"ann@example.org", "<ann@example.org>"},
  };
  // The list collects the same inputs that are checked singly, so its value must be those single
  // values joined by a comma and a folded line break.
  CEmailAddressList list;
  CStr expectedList;
  for (const auto& c : kCases) {
    CEmailAddress address(c.input, nullptr);
    CStr value;
    CEmail::AppendAddressValue(value, &address);
    EXPECT_EQ(Text(value), c.value) << c.input;
    list.AddText(c.input);
    if (expectedList.GetLength() > 0) expectedList.Append(",\r\n\t");
    expectedList.Append(c.value);
  }
  CStr value;
  CEmail::AppendAddressListValue(value, &list);
  EXPECT_EQ(Text(value), Text(expectedList));
}

TEST(EmailOutput, TheReceivedLineNeedsAClientIp) {
  auto email = EmailOverBytes("Message-ID: <i@x>\r\n\r\nb");
  // A HELO name and a time are not enough: without the client address the received text stays
  // empty, though not null, and the output has no such line.
  email->SetHeloAndTime("helo.example.net", kDate);
  email->BuildReceivedHeader("mx", "d");
  EXPECT_STREQ(email->GetReceivedText(), "");
  EXPECT_EQ(ChunkOutput(*email), "Message-ID: <i@x>\r\n\r\nb");

  CEmail bare;
  // No HELO name is set, so the client address stands in for it and appears twice in the line.
  bare.SetClientIp("198.51.100.4");
  bare.BuildReceivedHeader(nullptr, nullptr);
  const std::string text = bare.GetReceivedText();
  // Searching backwards from position 0 can match at the very start alone, so this tests for a
  // prefix and leaves the date behind it open.
  ASSERT_EQ(text.rfind("from 198.51.100.4 (198.51.100.4) by  ();\r\n          ", 0), 0u) << text;
  // No receive date: the time of building.
  CStr today;
  today.AppendDate(static_cast<int64_t>(std::time(nullptr)), true);
  EXPECT_NE(text.find(Text(today)), std::string::npos) << text;
}

TEST(EmailOutput, GeneratedMessageIds) {
  const std::string withDomain = Text(GenerateMessageId("example.org", 0x65000000));
  EXPECT_TRUE(std::regex_match(withDomain, std::regex("65000000[0-9a-f]+@example\\.org"))) << withDomain;
  // Without a domain the part behind the "@" is made of hexadecimal digits too, so the id still
  // has both halves.
  const std::string without = Text(GenerateMessageId(nullptr, 0x65000000));
  EXPECT_TRUE(std::regex_match(without, std::regex("65000000[0-9a-f]+@[0-9a-f]+"))) << without;
  const std::string now = Text(GenerateMessageId("example.org", 0));
  EXPECT_EQ(now.rfind("0@", 0), std::string::npos) << now;
  // The same domain and time give another id, so uniqueness does not rest on the clock.
  EXPECT_NE(Text(GenerateMessageId("example.org", 0x65000000)), withDomain);
}

std::string Hex(const char* text) {
  CStr hex;
  // The expectation uses the same checksum function as the digest, so the test checks how the id
  // is put together and not the checksum values.
  hex.AppendHex(Crc16(static_cast<int32_t>(std::strlen(text)), text));
  return Text(hex);
}

TEST(EmailOutput, DigestMessageIds) {
  CStr out("left over");
  // Empty and null texts add no digits. What remains is a dot, the time 5F5E100, the size 42 as 2A
  // and the "@" without a domain; the text that was in the output before is gone.
  BuildDigestMessageId("", "", nullptr, 0x5F5E100, 42, out, false);
  EXPECT_EQ(Text(out), ".5F5E1002A@");
  // The checksum covers the whole From text with its name, while the domain is taken from the
  // address inside it. Time 0x10 gives "10", size 0 adds nothing, and the last argument asks for
  // angle brackets.
  BuildDigestMessageId("Ann <ann@example.org>", "bob@example.net", "hello", 0x10, 0, out, true);
  EXPECT_EQ(Text(out), "<" + Hex("Ann <ann@example.org>") + Hex("bob@example.net") + Hex("hello") +
                           ".10@example.org>");
  // If the helper gave empty texts, the comparison above would also hold for an id that lacks its
  // checksums.
  EXPECT_NE(Hex("hello"), "");
}

TEST(EmailOutput, EnsureMessageIdGivesTheSameDigestForTheSameMessage) {
  const std::string message = "From: Ann <ann@example.org>\r\nTo: bob@example.net, c@example.net\r\n"
                              "Subject: hello\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nbody\r\n";
  auto first = EmailOverBytes(message);
  auto second = EmailOverBytes(message);
  first->EnsureMessageId();
  second->EnsureMessageId();
  CStr expected;
  // The digest takes the bare From address, the first of the two To addresses, the subject, the
  // time of the Date line and the size of the whole message. Nothing in it is random, so both
  // copies must get this id.
  BuildDigestMessageId("ann@example.org", "bob@example.net", "hello", kDate,
                       static_cast<int64_t>(message.size()), expected, false);
  EXPECT_STREQ(first->GetMessageId(), expected.GetTextOrEmpty());
  EXPECT_STREQ(second->GetMessageId(), expected.GetTextOrEmpty());
  EXPECT_EQ(ChunkOutput(*first).rfind("Message-ID: <" + Text(expected) + ">\r\nFrom: Ann", 0), 0u);

  auto withId = EmailOverBytes("Message-ID: <own@example.org>\r\n\r\nb");
  withId->EnsureMessageId();
  EXPECT_STREQ(withId->GetMessageId(), "own@example.org");
  // An id read from the message does not count as set, unlike one that was made and kept while
  // pulling chunks.
  EXPECT_FALSE(withId->IsMessageIdSet());
}

TEST(EmailOutput, SaveAsEmlFileWritesTheOutput) {
  ScopedTestFolder folder;
  auto email = EmailOverBytes(kMultipart);
  email->SetSubject("saved");
  EXPECT_TRUE(email->SaveAsEmlFile(folder.Join("saved.eml").c_str()));
  // The output is pulled again after saving and must be complete, so saving does not use it up.
  EXPECT_EQ(ReadTestFile(folder.Join("saved.eml")), ChunkOutput(*email));
  EXPECT_FALSE(email->SaveAsEmlFile(""));
  EXPECT_FALSE(email->SaveAsEmlFile(nullptr));
  EXPECT_FALSE(email->SaveAsEmlFile(folder.Join("missing/saved.eml").c_str()));
}

TEST(EmailOutput, AnAttachedEmailIsAMessagePart) {
  auto inner = EmailOverBytes(kMultipart);
  // The edit makes the inner output differ from its raw bytes, so the comparison below shows which
  // of the two was attached.
  inner->SetSubject("inner edited");
  CEmail outer;
  outer.SetSimpleBody(kContentTextPlain, kEncoding7Bit, "See the attached message.");
  outer.SetMessageId("outer@example.org");
  // The result is 0 for a real e-mail and for null alike, so the part count below is the proof:
  // the simple body and one attachment make 2.
  EXPECT_EQ(outer.AttachEmailAsPart(inner.get()), 0);
  EXPECT_EQ(outer.AttachEmailAsPart(nullptr), 0);
  ASSERT_EQ(outer.GetSubPartCount(), 2);
  CMimePart* attached = outer.GetSubPartAt(1);
  EXPECT_TRUE(attached->IsMessageRfc822());
  CStr content;
  attached->DecodeContentTo(content);
  EXPECT_EQ(Text(content), ChunkOutput(*inner));

  // Read back from its own output, the outer message has the same two parts.
  auto reread = EmailOverBytes(ChunkOutput(outer));
  ASSERT_NE(reread->GetFirstSubPart(0), nullptr);
  EXPECT_TRUE(reread->GetNextSubPart(reread->GetFirstSubPart(0), 0)->IsMessageRfc822());
  EXPECT_STREQ(reread->GetMessageId(), "outer@example.org");
}

TEST(EmailOutput, SummaryAndEnvelopeLines) {
  // The header has neither From nor To, so the summary has to take both from the envelope. The
  // encoded byte E9 comes out as the two UTF-8 bytes C3 A9.
  auto email = EmailOverBytes("Subject: =?iso-8859-1?q?caf=E9?=\r\n\r\nb");
  email->SetSender("prvs=1234abcd=ann@example.org");
  email->AddRecipient("bob@example.net");
  email->AddRecipient("carol@example.net");
  EXPECT_EQ(Text(email->BuildSummaryText()),
            "Subject: caf\xC3\xA9\r\nFrom: ann@example.org\r\nTo: bob@example.net, carol@example.net\r\n\r\n");
  EXPECT_EQ(Text(email->BuildEnvelopeLines()),
            "X-Sender: ann@example.org\r\nX-RcptTo: bob@example.net, carol@example.net\r\n");
  // Without a sender or recipients both lines are still written, with empty values.
  CEmail empty;
  EXPECT_EQ(Text(empty.BuildEnvelopeLines()), "X-Sender: \r\nX-RcptTo: \r\n");
}

}  // namespace
