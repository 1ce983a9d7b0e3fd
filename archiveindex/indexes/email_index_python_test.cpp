// The e-mail index against Python's email package: each message of Python's test_email
// set (libpython3.11-testsuite) is indexed on its own, and what the database keeps of it
// (Message-ID, From address, recipients with their To/Cc flags, subject, attachments with
// name and type, threading references) must match what Python reads from the same bytes;
// the stored message decompresses to the file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archiveindex/indexes/content_entry.h"
#include "archiveindex/indexes/email_index.h"
#include "archiveindex/testing/email_index_python_oracle.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/mime/mime_entity.h"

namespace {

// Where the archive's attachment rules and Python's disposition-based view part ways:
// what the index lists instead, and why.
struct AttachmentDifference {
  const char* file;
  const char* indexed;
  const char* reason;
};
constexpr AttachmentDifference kAttachmentDifferences[] = {
    {"msg_02.txt", "", "digest entries without a Content-Type of their own are body parts"},
    {"msg_30.txt", "", "digest entries without a Content-Type of their own are body parts"},
    {"msg_34.txt", "", "digest entries without a Content-Type of their own are body parts"},
    {"msg_26.txt", "clock.bmp,69c|application/riscos", "the Content-Type name comes first"},
    {"msg_44.txt", "msg.txt|text/plain/msg.txt|text/plain", "a named part is an attachment"},
    {"msg_45.txt", "", "a signature is not an attachment"},
};

TEST(EmailIndexPython, WhatTheIndexKeepsOfEachMessageMatchesPythonsEmailPackage) {
  ScopedTestFolder folder;
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kPythonEmailTestData, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("msg_", 0) == 0 && entry.path().extension() == ".txt") {
      files.push_back(entry.path().string());
    }
  }
  const std::map<std::string, Described> python = PythonDescriptions(folder, files);
  ASSERT_GE(python.size(), 40u) << "python3 or libpython3.11-testsuite is missing";
  RegisterEmailObjectType();
  CMimeEntity::SetArchiveAttachmentRules(true);  // as kovra indexes
  for (const auto& [path, expected] : python) {
    const std::string name = std::filesystem::path(path).filename().string();
    SCOPED_TRACE(name);
    const std::string original = ReadTestFile(path);
    const std::string copy = folder.Join(name + ".eml");
    ASSERT_TRUE(WriteTestFile(copy, original));
    CEmailIndex index;
    ASSERT_EQ(index.Open("emlindexer", folder.Join("index-" + name).c_str(), 0x800000), 0);
    int32_t count = 0;
    ASSERT_EQ(index.AddFile(copy.c_str(), nullptr, &count), 0) << index.GetLastErrorText();
    index.Commit();

    const Described indexed = IndexedDescription(index, LastEmailUid(index));
    // A message without a Message-ID gets one made from its sender, recipient and date.
    if (!expected.messageId.empty()) {
      EXPECT_EQ(indexed.messageId, expected.messageId);
    }
    if (!expected.from.empty()) {
      EXPECT_EQ(indexed.from, expected.from);
    }
    EXPECT_EQ(indexed.recipients, expected.recipients);
    if (expected.subject != "?") {
      EXPECT_EQ(indexed.subject, expected.subject);
    }
    const auto* difference =
        std::find_if(std::begin(kAttachmentDifferences), std::end(kAttachmentDifferences),
                     [&](const AttachmentDifference& known) { return name == known.file; });
    if (difference != std::end(kAttachmentDifferences)) {
      EXPECT_EQ(indexed.attachments, difference->indexed) << difference->reason;
    } else {
      EXPECT_EQ(indexed.attachments, expected.attachments);
    }
    EXPECT_EQ(indexed.references, expected.references);

    CContentEntry* entry = index.GetContent(index.GetHeader().nextRecordId);
    ASSERT_NE(entry, nullptr);
    CCompressedStr stored;
    stored.SetBytes(entry->GetContent()->GetLength(), entry->GetContent()->GetData());
    index.ReleaseContent(entry);
    ASSERT_EQ(stored.Decompress(), 0);
    EXPECT_TRUE(std::string(stored.GetData(), stored.GetLength()) == original);
  }
  CMimeEntity::SetArchiveAttachmentRules(false);
}

}  // namespace
