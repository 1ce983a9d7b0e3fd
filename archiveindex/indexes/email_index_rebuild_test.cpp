// The e-mail index's legacy conversion (a legacy store met by a new database is converted
// up to and including its last key, and resumes from its progress file) and the rebuild
// of an index from another's stored messages, which is how an index made with the former
// words gets the current ones.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "archiveindex/indexes/email_index.h"
#include "archiveindex/indexes/email_words_tokenizer.h"
#include "archiveindex/testing/email_search.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/sql/sql_statement.h"

namespace {

constexpr int64_t kTestIndexSize = 0x800000;

std::string Message(int number) {
  const std::string id = std::to_string(number);
  return "Message-ID: <legacy" + id +
         "@example.org>\r\nFrom: a@example.org\r\n"
         "To: b@example.org\r\nSubject: old mail " +
         id + "\r\n\r\nbody " + id + "\r\n";
}

int64_t EmailRows(CEmailIndex& index) {
  CSQLStatement statement;
  statement.SetText("SELECT count(*) FROM tabEmail e JOIN tabEmailFT f ON f.rowid=e.uid");
  return statement.Execute(&index.GetDatabase(), false) == kSQLRow ? statement.GetFirstColumnInt64()
                                                                   : -1;
}

// Every stored message of the index, decompressed.
std::multiset<std::string> StoredMessages(CEmailIndex& index) {
  std::multiset<std::string> messages;
  for (CContentEntry* entry = index.FirstContent(); entry != nullptr;) {
    CCompressedStr copy;
    copy.SetBytes(entry->GetContent()->GetLength(), entry->GetContent()->GetData());
    if (copy.Decompress() == 0) messages.insert(std::string(copy.GetData(), copy.GetLength()));
    CContentEntry* next = index.NextContent(entry);
    index.ReleaseContent(entry);
    entry = next;
  }
  return messages;
}

class EmailIndexRebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    ASSERT_TRUE(current.IsChanged());
  }
  // An index in old/emlindex holding Message(1) to Message(count), committed; the messages.
  std::multiset<std::string> MakeSource(int count) {
    std::multiset<std::string> originals;
    CEmailIndex source;
    EXPECT_EQ(source.Open("emlindexer", folder.Join("old/emlindex").c_str(), kTestIndexSize), 0);
    for (int number = 1; number <= count; number++) {
      const std::string path = folder.Join("m" + std::to_string(number) + ".eml");
      EXPECT_TRUE(WriteTestFile(path, Message(number)));
      EXPECT_EQ(source.AddFile(path.c_str(), nullptr, nullptr), 0) << source.GetLastErrorText();
      originals.insert(Message(number));
    }
    return originals;
  }

  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
};

TEST_F(EmailIndexRebuildTest, ALegacyStoreIsConvertedUpToItsLastKeyAndResumesFromItsProgress) {
  const std::string indexFolder = folder.Join("emlindex/");
  {
    // Keys 1 to 3; key 2 has no content.
    std::filesystem::create_directories(folder.Join("emlindex/data"));
    CLegacyDocumentStore legacy;
    ASSERT_EQ(legacy.Open(folder.Join("emlindex/data/").c_str(), kEmailStoreName, 2048, 160000000,
                          0, 2048, 16777216, 2097152),
              0);
    for (uint32_t key = 1; key <= 3; key++) {
      CDocumentEntry* entry = legacy.NewEntry();
      if (key != 2) {
        CCompressedStr content;
        const std::string message = Message(static_cast<int>(key));
        content.SetBytes(static_cast<int32_t>(message.size()), message.data());
        ASSERT_EQ(content.Compress(kCompressPlain), 0);
        entry->content.assign(content.GetData(), static_cast<size_t>(content.GetLength()));
      }
      ASSERT_NE(legacy.StoreWithKey(entry, key), 0u);
    }
    ASSERT_TRUE(legacy.Flush());
  }
  {
    CEmailIndex index;
    ASSERT_EQ(index.Open("emlindexer", indexFolder.c_str(), kTestIndexSize), 0);
    EXPECT_EQ(index.GetLegacyNextKey(), 1u);
    EXPECT_EQ(index.GetLegacyTotal(), 3u);
    EXPECT_EQ(index.ConvertLegacyStep(nullptr), 1);
    EXPECT_EQ(index.ConvertLegacyStep(nullptr), 0);
    EXPECT_EQ(EmailRows(index), 2);
    EXPECT_EQ(StoredMessages(index), (std::multiset<std::string>{Message(1), Message(3)}));
    EXPECT_EQ(ReadTestFile(folder.Join("emlindex/indexdb/legacyuid.dat")), "3:4\n");
    EXPECT_FALSE(std::filesystem::exists(folder.Join("temp/reindex/cur.eml")));
  }
  // A progress file of 3:2 resumes at key 2 and converts key 3 again, which the Message-ID
  // check keeps single.
  ASSERT_TRUE(WriteTestFile(folder.Join("emlindex/indexdb/legacyuid.dat"), "3:2\n"));
  CEmailIndex reopened;
  ASSERT_EQ(reopened.Open("emlindexer", indexFolder.c_str(), kTestIndexSize), 0);
  EXPECT_EQ(reopened.GetLegacyNextKey(), 2u);
  EXPECT_EQ(reopened.ConvertLegacyStep(nullptr), 1);
  EXPECT_EQ(EmailRows(reopened), 2);
  EXPECT_EQ(reopened.GetLegacyNextKey(), 4u);
}

TEST_F(EmailIndexRebuildTest, ARebuildAddsEveryStoredMessageToANewIndex) {
  const std::multiset<std::string> originals = MakeSource(3);
  CEmailIndex source;
  EXPECT_EQ(source.RebuildFrom(folder.Join("new").c_str(), folder.Join("old").c_str(), 0), 0)
      << source.GetLastErrorText();
  EXPECT_FALSE(std::filesystem::exists(folder.Join("old/emlindex/reindex.eml")));
  CEmailIndex target;
  ASSERT_EQ(target.Open("emlindexer", folder.Join("new/emlindex").c_str(), kTestIndexSize), 0);
  EXPECT_EQ(EmailRows(target), 3);
  EXPECT_EQ(StoredMessages(target), originals);
  // The source is only read.
  CEmailIndex reread;
  ASSERT_EQ(reread.Open("emlindexer", folder.Join("old/emlindex").c_str(), kTestIndexSize), 0);
  EXPECT_EQ(StoredMessages(reread), originals);
}

// A stored message that cannot be read is named by its position, the others are copied,
// and the rebuild answers that it lacks one and how many of how many it copied.
TEST_F(EmailIndexRebuildTest, ARebuildNamesTheStoredMessageItCouldNotCopy) {
  ASSERT_EQ(MakeSource(3).size(), 3u);
  // The second message's record marker, at its first block (each message has one block
  // of 2048 bytes).
  const std::string data = EntryStoreDataFilePath(folder.Join("old/emlindex/store"), kEmailStoreName, 0);
  std::FILE* file = std::fopen(data.c_str(), "rb+");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fseek(file, 2048, SEEK_SET), 0);
  ASSERT_EQ(std::fwrite("XXXX", 1, 4, file), 4u);
  std::fclose(file);

  CEmailIndex source;
  EXPECT_EQ(source.RebuildFrom(folder.Join("new").c_str(), folder.Join("old").c_str(), 0), kEmailIndexNotStored);
  EXPECT_NE(std::string(source.GetLastErrorText())
                .find("1 stored messages were not copied (at 2 of the source): a stored message cannot be "
                      "read; copied 2 of 3 stored messages"),
            std::string::npos)
      << source.GetLastErrorText();
  CEmailIndex target;
  ASSERT_EQ(target.Open("emlindexer", folder.Join("new/emlindex").c_str(), kTestIndexSize), 0);
  EXPECT_EQ(StoredMessages(target), (std::multiset<std::string>{Message(1), Message(3)}));
}

// The total a search of the index's body text finds ("" when none).
std::string TotalOf(CEmailIndex& index, const std::string& words) {
  CStr encoded(words.c_str());
  encoded.UrlEncode();
  const std::string reply = RunEmailSearch(index, std::string("content=") + encoded.GetTextOrEmpty());
  const size_t at = reply.find("total=\"");
  return at == std::string::npos ? "" : reply.substr(at + 7, reply.find('"', at + 7) - at - 7);
}

// An index whose full-text table was made with the former words (whole runs of letters)
// keeps them and is searched as before; its rebuild finds a word inside Chinese text.
TEST_F(EmailIndexRebuildTest, ARebuildGivesAnIndexOfTheFormerWordsTheCurrentOnes) {
  const std::string database = folder.Join("old/emlindex/indexdb/email.db");
  {
    CEmailIndex made;
    ASSERT_EQ(made.Open("emlindexer", folder.Join("old/emlindex").c_str(), kTestIndexSize), 0);
  }
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &handle), SQLITE_OK);
  ASSERT_TRUE(RegisterEmailWordsTokenizer(handle));
  EXPECT_EQ(sqlite3_exec(handle,
                         "DROP TABLE tabEmailFT;CREATE VIRTUAL TABLE tabEmailFT USING fts3(szSubj "
                         "VARCHAR(45),szCont VARCHAR(45), tokenize=unicode61 \"remove_diacritics=0\")",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);
  const std::string sentence = "我们在北京开会";
  {
    CEmailIndex former;
    ASSERT_EQ(former.Open("emlindexer", folder.Join("old/emlindex").c_str(), kTestIndexSize), 0);
    const std::string path = folder.Join("chinese.eml");
    ASSERT_TRUE(WriteTestFile(path, "Message-ID: <zh@example.org>\r\nFrom: a@example.org\r\nSubject: zh\r\n"
                                    "Content-Type: text/plain; charset=UTF-8\r\n\r\n" + sentence + "\r\n"));
    ASSERT_EQ(former.AddFile(path.c_str(), nullptr, nullptr), 0) << former.GetLastErrorText();
    former.Commit();
    EXPECT_EQ(TotalOf(former, sentence), "1");
    EXPECT_EQ(TotalOf(former, "北京"), "");
  }
  CEmailIndex source;
  ASSERT_EQ(source.RebuildFrom(folder.Join("new").c_str(), folder.Join("old").c_str(), 0), 0)
      << source.GetLastErrorText();
  CEmailIndex rebuilt;
  ASSERT_EQ(rebuilt.Open("emlindexer", folder.Join("new/emlindex").c_str(), kTestIndexSize), 0);
  EXPECT_EQ(TotalOf(rebuilt, "北京"), "1");
  EXPECT_EQ(TotalOf(rebuilt, sentence), "1");
}

}  // namespace
