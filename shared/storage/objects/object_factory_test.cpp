// Tests of the object factory.
#include "shared/storage/objects/object_factory.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/streams/memory_stream.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/qzml_buffer_object.h"
#include "shared/storage/objects/testing/test_email_object.h"

namespace {

// Each test writes bytes to a real file in a scoped folder, opens it through StreamOver and hands
// the stream to LoadQZVMLObject, then checks the answer, the object made and who holds the stream.
// A table covers the choice by type and header; the other tests follow loading now against loading
// later for e-mails and texts. Tests that expect e-mails keep a ScopedTestEmailType alive for
// their whole body, while the last one goes without it.
class ObjectFactoryTest : public ::testing::Test {
 protected:
  // An opened stream over a new file with these bytes.
  std::unique_ptr<CFileStream> StreamOver(const std::string& bytes) {
    // The counter gives each call its own name, f0 and then f1, so a later stream in the same test
    // never overwrites an earlier file.
    std::string path = root.Join("f" + std::to_string(files++));
    WriteTestFile(path, bytes);
    auto stream = std::make_unique<CFileStream>();
    EXPECT_EQ(stream->OpenPath(path.c_str(), 0), kStreamOk);
    return stream;
  }

  ScopedTestFolder root;
  int files = 0;
};

enum class Made { kNothing, kEmail, kText };

// The answer and the object made are separate columns because 0 can come back without an object,
// as the unknown type shows.
struct FactoryCase {
  const char* name;
  std::string bytes;
  const char* type;
  int32_t loadNow;
  int32_t answer;
  Made made;
};

TEST_F(ObjectFactoryTest, ChoosesTheObjectByTypeAndHeader) {
  ScopedTestEmailType emailType;
  const std::string good = TestEmailFileBytes("m1", "payload");
  // Two bytes short at the end: the first 16 are whole, so the type word still passes and only
  // reading the rest can fail. That is why loadNow 1 gives kQzmlLoadFailed while loadNow 0 still
  // gives an e-mail.
  std::string truncated = good.substr(0, good.size() - 2);
  std::string foreign = good;
  // Eight bytes replace eight, at offsets 8 to 15, so nothing but the type word differs from the
  // good file.
  foreign.replace(8, 8, "NOTE    ");
  const FactoryCase cases[] = {
      {"object file, loaded now", good, "qzml", 1, 0, Made::kEmail},
      {"object file, read later", good, "qzml", 0, 0, Made::kEmail},
      {"no type means an object file", good, nullptr, 1, 0, Made::kEmail},
      {"type compared ignoring case", good, "QZML", 1, 0, Made::kEmail},
      {"other type word", foreign, "qzml", 1, kQzmlNotAnObject, Made::kNothing},
      {"lower-case type word", "QZVML100email     ", "qzml", 1, kQzmlNotAnObject, Made::kNothing},
      {"shorter than 16 bytes", "QZVML100EMAIL", "qzml", 1, kQzmlNotAnObject, Made::kNothing},
      {"e-mail that cannot load", truncated, "qzml", 1, kQzmlLoadFailed, Made::kNothing},
      {"cut e-mail read later", truncated, "qzml", 0, 0, Made::kEmail},
      {"raw message", "Subject: x\r\n\r\nbody", "eml", 0, 0, Made::kEmail},
      {"raw message, capitals", "Subject: x\r\n\r\nbody", "EML", 1, 0, Made::kEmail},
      {"raw message that cannot import", "FAIL-IMPORT", "eml", 1, kQzmlLoadFailed,
       Made::kNothing},
      {"text file", "plain text", "txt", 1, 0, Made::kText},
      {"text, capitals", "plain text", "TXT", 0, 0, Made::kText},
      {"unknown type", good, "dat", 1, 0, Made::kNothing},
  };
  for (const FactoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CFileStream> stream = StreamOver(c.bytes);
    std::unique_ptr<CStoredObject> result;
    EXPECT_EQ(LoadQZVMLObject(stream, result, c.type, c.loadNow), c.answer);
    EXPECT_EQ(stream, nullptr);  // consumed whatever happened
    switch (c.made) {
      case Made::kNothing:
        EXPECT_EQ(result, nullptr);
        break;
      case Made::kEmail:
        ASSERT_NE(AsTestEmail(result), nullptr);
        // For "eml" rows the factory sets neither rawContent nor modified, so these two checks
        // rest on what the test type's hooks leave behind.
        EXPECT_EQ(result->GetRawContent(), 0);
        EXPECT_EQ(result->IsModified(), 0);
        break;
      case Made::kText:
        ASSERT_NE(dynamic_cast<CQzmlBufferObject*>(result.get()), nullptr);
        EXPECT_EQ(result->GetRawContent(), 1);
        EXPECT_EQ(result->IsModified(), 0);
        break;
    }
  }
}

TEST_F(ObjectFactoryTest, EmailLoadsBehindTheHeaderOrKeepsTheStream) {
  ScopedTestEmailType emailType;
  const std::string bytes = TestEmailFileBytes("id-7", "the message");
  std::unique_ptr<CFileStream> stream = StreamOver(bytes);
  std::unique_ptr<CStoredObject> result;
  ASSERT_EQ(LoadQZVMLObject(stream, result, "qzml", 1), 0);
  EXPECT_EQ(AsTestEmail(result)->id, "id-7");
  EXPECT_EQ(AsTestEmail(result)->payload, "the message");
  EXPECT_EQ(result->GetReader(), nullptr);

  // The first e-mail is still in result; with a type registered, the factory makes a new one that
  // replaces it.
  stream = StreamOver(bytes);
  ASSERT_EQ(LoadQZVMLObject(stream, result, "qzml", 0), 0);
  ASSERT_NE(result->GetReader(), nullptr);
  std::unique_ptr<CFileStream> later = result->TakeReader();
  ASSERT_EQ(result->LoadFrom(later), 1);  // it goes on behind the 16 bytes
  EXPECT_EQ(AsTestEmail(result)->payload, "the message");

  stream = StreamOver("Subject: raw\r\n\r\ntext");
  ASSERT_EQ(LoadQZVMLObject(stream, result, "eml", 0), 0);
  // The payload begins with the message's own first line, since the raw path reads no 16-byte
  // prefix before the import.
  EXPECT_EQ(AsTestEmail(result)->payload, "Subject: raw\r\n\r\ntext");
  EXPECT_EQ(result->IsStored(), 1);
}

TEST_F(ObjectFactoryTest, TextObjectHoldsTheWholeFileOrNothingYet) {
  std::string bytes(200000, 'x');  // more than one read piece
  bytes += "end";
  std::unique_ptr<CFileStream> stream = StreamOver(bytes);
  std::unique_ptr<CStoredObject> result;
  ASSERT_EQ(LoadQZVMLObject(stream, result, "txt", 1), 0);
  auto* text = dynamic_cast<CQzmlBufferObject*>(result.get());
  ASSERT_NE(text, nullptr);
  // With loadNow the whole file is in memory: 200000 + 3 = 200003 bytes.
  EXPECT_EQ(text->GetSize(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(std::string(text->GetPayload()->GetTextOrEmpty(),
                        static_cast<size_t>(text->GetPayload()->GetLength())),
            bytes);
  EXPECT_EQ(text->GetId(), nullptr);
  CMemoryStream copy;
  EXPECT_EQ(text->WriteTo(copy, -1), 1);  // the bytes alone, no object header
  EXPECT_EQ(copy.GetLength(), static_cast<int64_t>(bytes.size()));
  // The path may be set from itself.
  text->SetPath("/q/letter.txt");
  EXPECT_STREQ(text->SetPath(text->GetPath()), "/q/letter.txt");

  stream = StreamOver(bytes);
  ASSERT_EQ(LoadQZVMLObject(stream, result, "txt", 0), 0);
  // With loadNow 0 the new object holds only its reader, so the size is 0 although the file has
  // 200003 bytes.
  EXPECT_EQ(result->GetSize(), 0);
  EXPECT_NE(result->GetReader(), nullptr);
  result->ReleaseFile();
  EXPECT_EQ(result->GetReader(), nullptr);
}

TEST_F(ObjectFactoryTest, WithoutAnEmailModelEmailFilesArePassedOver) {
  // No ScopedTestEmailType here: the test needs the registered pointer to be null, so a type left
  // over from an earlier test would break it.
  std::unique_ptr<CFileStream> stream = StreamOver(TestEmailFileBytes("m", "p"));
  std::unique_ptr<CStoredObject> result;
  EXPECT_EQ(LoadQZVMLObject(stream, result, "qzml", 1), 0);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(stream, nullptr);
  stream = StreamOver("raw");
  EXPECT_EQ(LoadQZVMLObject(stream, result, "eml", 1), 0);
  EXPECT_EQ(result, nullptr);
  // A caller's own object reads the file then.
  result = std::make_unique<CTestEmail>();
  stream = StreamOver(TestEmailFileBytes("mine", "p"));
  // With no type registered the factory keeps the caller's object and lets it read on behind the
  // header, which gives it the id "mine".
  EXPECT_EQ(LoadQZVMLObject(stream, result, "qzml", 1), 0);
  EXPECT_EQ(AsTestEmail(result)->id, "mine");
  // A null stream does nothing.
  std::unique_ptr<CFileStream> none;
  // A null stream returns before type or result is looked at, so the e-mail from the call before
  // survives.
  EXPECT_EQ(LoadQZVMLObject(none, result, "qzml", 1), 0);
  EXPECT_EQ(AsTestEmail(result)->id, "mine");
}

}  // namespace
