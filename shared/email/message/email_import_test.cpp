// Tests of the raw import: the envelope rebuilt from a plain message's header lines, and
// the factory's ".eml" files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/files/whole_files.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/object_factory.h"

namespace {

// Parses the text from a memory stream that the e-mail takes over. The rewind comes first because
// writing leaves the position behind the last byte. The check is an EXPECT, since an ASSERT needs
// a function returning void; a failed import is reported and the e-mail still returned.
std::unique_ptr<CEmail> Imported(const std::string& message) {
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(static_cast<int32_t>(message.size()), message.data());
  stream->Rewind();
  auto email = std::make_unique<CEmail>();
  EXPECT_TRUE(email->ImportRawMessage(0, 0, std::move(stream)));
  return email;
}

bool IsFileNameSafe(const char* id) {
  for (const char* c = id; *c != 0; ++c) {
    // The cast matters where char is signed: byte 0xff would be -1 there and pass a plain
    // comparison with 127.
    if (std::strchr("/\\.:*?\"<>| +=\r\n", *c) != nullptr || static_cast<unsigned char>(*c) >= 127) {
      return false;
    }
  }
  // An empty identifier names no file, so it fails too.
  return *id != 0;
}

// Delivered-To wins over To, and so does the address after "for" in a Received line. In the last
// case the word after "for" is no address, so the import falls back to To.
TEST(EmailImport, RecipientsComeFromTheirBestSource) {
  const struct {
    const char* header;
    std::vector<std::string> recipients;
  } kCases[] = {
      {"To: Ann <ann@example.org>, bob@example.org\r\nCc: carol@example.org\r\n",
       {"ann@example.org", "bob@example.org", "carol@example.org"}},
      {"Delivered-To: dave@example.org\r\nTo: ann@example.org\r\n", {"dave@example.org"}},
      {"Received: from x by y for erin@example.org; Mon, 1 Jan 2024\r\nTo: a@example.org\r\n",
       {"erin@example.org"}},
      {"Received: from x by y for not-an-address; Mon\r\nTo: a@example.org\r\n",
       {"a@example.org"}},
  };
  for (const auto& c : kCases) {
    auto email = Imported(std::string("From: Zed <zed@example.net>\r\n") + c.header +
                          "Subject: hi\r\n\r\nbody\r\n");
    // A wrong count ends the test here, before the loop asks for a recipient that may not exist.
    ASSERT_EQ(email->GetRecipientCount(), static_cast<int32_t>(c.recipients.size())) << c.header;
    for (size_t i = 0; i < c.recipients.size(); ++i) {
      EXPECT_STREQ(email->GetRecipient(static_cast<int32_t>(i)), c.recipients[i].c_str());
    }
    EXPECT_STREQ(email->GetSenderAddress(), "zed@example.net");
    EXPECT_STREQ(email->GetProperty("trust"), "untrusted");
    EXPECT_EQ(email->GetRawContent(), 1);
    EXPECT_NE(email->GetReceiveDate(), 0);
  }
}

TEST(EmailImport, IdentifiersAreUniqueAndSafeFileNames) {
  // The value mixes path separators, dots, a blank, nested angle brackets and a byte above 127. It
  // is imported twice to show that the identifier does not depend on the message text alone.
  const std::string hostile =
      "Message-ID: <../../etc/passwd\xff <qzvml>x@y>\r\nFrom: a@example.org\r\n\r\nx\r\n";
  auto first = Imported(hostile);
  auto second = Imported(hostile);
  EXPECT_TRUE(IsFileNameSafe(first->GetId())) << first->GetId();
  EXPECT_STRNE(first->GetId(), second->GetId());
  // Without a Message-ID an identifier is still made, and X-Sender is preferred to From as the
  // sender.
  auto withoutId = Imported("From: a@example.org\r\nX-Sender: s@example.org\r\n\r\nx\r\n");
  EXPECT_TRUE(IsFileNameSafe(withoutId->GetId())) << withoutId->GetId();
  EXPECT_STREQ(withoutId->GetSenderAddress(), "s@example.org");
}

// A file's time and size vary the identifier: it begins with the base64 form of their
// hexadecimal digits and the Message-ID (made file-name safe).
TEST(EmailImport, FromAFileTheIdentifierCarriesItsTimeAndSize) {
  ScopedTestFolder root;
  const std::string path = root.Join("dropped.eml");
  const std::string message = "Message-ID: <abc@example.org>\r\nFrom: a@example.org\r\n\r\nhello\r\n";
  ASSERT_TRUE(WriteTestFile(path, message));
  // The time is a multiple of 65535 plus 0x1234, so its remainder by 65535 is 0x1234; its low 16
  // bits would be 0xc414 instead.
  ASSERT_EQ(SetFileTimes(path.c_str(), 65535 * 20000 + 0x1234), 0);
  auto stream = std::make_unique<CFileStream>();
  ASSERT_EQ(stream->OpenPath(path.c_str(), 0), kStreamOk);
  CEmail email;
  ASSERT_EQ(email.ImportFromFile(std::move(stream)), 1);
  CStr expected("1234");
  // The message has 61 bytes, which adds "3d".
  expected.AppendFormat("%x", static_cast<unsigned>(message.size()));
  expected.Append(" _abc_e");  // "<" and "@" are replaced at this stage
  // The text so far is "12343d _abc_e", 13 characters. Its first 9, "12343d _a", fill three groups
  // and give 12 base64 characters that do not change with what follows them.
  expected.SetBytes(9, expected.GetData());  // whole base64 groups only
  expected.Base64Encode(false);
  std::string prefix = expected.GetTextOrEmpty();
  for (char& c : prefix) {
    if (c == '+' || c == '/') c = '_';
  }
  EXPECT_EQ(std::string(email.GetId()).substr(0, prefix.size()), prefix) << email.GetId();
  // The raw message and its payload read back.
  EXPECT_EQ(email.GetRawLength(), static_cast<int64_t>(message.size()));
  // Offsets count from the start of the body, so 1 and 3 select "ell" from "hello", and 100 lies
  // past the end.
  std::unique_ptr<CStr> payload = email.GetPayloadRange(1, 3);
  ASSERT_NE(payload, nullptr);
  EXPECT_STREQ(payload->GetTextOrEmpty(), "ell");
  EXPECT_EQ(email.GetPayloadRange(100, 3), nullptr);

  CEmail none;
  EXPECT_EQ(none.ImportFromFile(nullptr), 0);
  EXPECT_EQ(none.GetRawLength(), 0);
}

TEST(EmailImport, TheFactoryImportsEmlFiles) {
  ScopedTestFolder root;
  RegisterEmailObjectType();
  const std::string path = root.Join("in.eml");
  ASSERT_TRUE(WriteTestFile(path, "From: a@example.org\r\nTo: b@example.org\r\n\r\nhello\r\n"));
  const std::string empty = root.Join("empty.eml");
  ASSERT_TRUE(WriteTestFile(empty, ""));
  for (const std::string& file : {path, empty}) {
    auto stream = std::make_unique<CFileStream>();
    ASSERT_EQ(stream->OpenPath(file.c_str(), 0), kStreamOk);
    std::unique_ptr<CStoredObject> object;
    int32_t result = LoadQZVMLObject(stream, object, "eml", 1);
    // The empty file opens without error; it is the load that refuses it.
    if (file == empty) {
      EXPECT_EQ(result, kQzmlLoadFailed);
      continue;
    }
    ASSERT_EQ(result, 0);
    auto* email = dynamic_cast<CQueuedEmail*>(object.get());
    ASSERT_NE(email, nullptr);
    EXPECT_STREQ(email->GetRecipient(0), "b@example.org");
    // 21 bytes of From line, 19 of To line, 2 of blank line and 7 of body.
    EXPECT_EQ(email->GetMessageSize(), 49);
    EXPECT_EQ(email->IsStored(), 1);
  }
  RegisterQueuedEmailType(nullptr);
}

}  // namespace
