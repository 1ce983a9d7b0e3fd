// Tests of CObjectFileWriter: an object file appears whole under its name or not at all.
#include "shared/storage/objects/object_file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/base/strings/str_search.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/folder_object_queue.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> FileNameList(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class ObjectFileWriterTest : public ::testing::Test {
 protected:
  ScopedTestFolder root;
  std::string finalPath = root.Join("in_a.qzml");
};

TEST_F(ObjectFileWriterTest, NameAppearsOnlyWhenClosed) {
  CObjectFileWriter writer;
  ASSERT_EQ(writer.Begin(finalPath.c_str()), kStreamOk);
  ASSERT_EQ(writer.WriteText("QZVML100EMAIL   LLLLLLLLLLbody"), kStreamOk);
  ASSERT_EQ(writer.Flush(true), kStreamOk);

  // While it is written the file lies under a temporary name that the queue's scan
  // pattern never matches.
  EXPECT_FALSE(fs::exists(finalPath));
  std::vector<std::string> names = FileNameList(root.Path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IsObjectTempFileName(names[0].c_str())) << names[0];
  EXPECT_FALSE(WildcardMatchAll(kFolderQueuePattern, names[0].c_str(), false));
  EXPECT_EQ(root.Join(names[0]), writer.GetTempPath());
  EXPECT_EQ(fs::status(root.Join(names[0])).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_EQ(writer.WriteLengthField(16, writer.GetLength() - 26), kStreamOk);
  ASSERT_EQ(writer.Close(), kStreamOk);
  EXPECT_FALSE(writer.ReplacedExisting());
  EXPECT_EQ(ReadTestFile(finalPath), "QZVML100EMAIL            4body");
  EXPECT_EQ(FileNameList(root.Path()), std::vector<std::string>{"in_a.qzml"});
  EXPECT_EQ(writer.Close(), kStreamOk);  // a second close changes nothing
}

TEST_F(ObjectFileWriterTest, ReplacesAnOlderFileInOneStep) {
  ASSERT_TRUE(WriteTestFile(finalPath, "old"));
  {
    CObjectFileWriter writer;
    ASSERT_EQ(writer.Begin(finalPath.c_str()), kStreamOk);
    ASSERT_EQ(writer.WriteText("new"), kStreamOk);
    EXPECT_EQ(ReadTestFile(finalPath), "old");
    ASSERT_EQ(writer.Close(), kStreamOk);
    EXPECT_TRUE(writer.ReplacedExisting());
  }
  EXPECT_EQ(ReadTestFile(finalPath), "new");
}

TEST_F(ObjectFileWriterTest, DeleteAndFailuresLeaveTheFinalNameUntouched) {
  ASSERT_TRUE(WriteTestFile(finalPath, "old"));
  {
    CObjectFileWriter abandoned;
    ASSERT_EQ(abandoned.Begin(finalPath.c_str()), kStreamOk);
    ASSERT_EQ(abandoned.WriteText("half"), kStreamOk);
    EXPECT_EQ(abandoned.Delete(), kStreamOk);
  }
  {
    CObjectFileWriter failing;
    ASSERT_EQ(failing.Begin(finalPath.c_str()), kStreamOk);
    ASSERT_EQ(failing.WriteText("0123456789"), kStreamOk);
    // A patch outside the written bytes fails; the file must not be completed.
    EXPECT_NE(failing.WriteLengthField(100, 5), kStreamOk);
    EXPECT_EQ(failing.Close(), kStreamWriteFailed);
  }
  EXPECT_EQ(ReadTestFile(finalPath), "old");
  EXPECT_EQ(FileNameList(root.Path()), std::vector<std::string>{"in_a.qzml"});
}

TEST_F(ObjectFileWriterTest, UnfinishedObjectsAreNeverPublished) {
  ASSERT_TRUE(WriteTestFile(finalPath, "old"));
  {
    // Dropped without Close: an error path left early.
    CObjectFileWriter dropped;
    ASSERT_EQ(dropped.Begin(finalPath.c_str()), kStreamOk);
    ASSERT_EQ(dropped.WriteText("QZVML100EMAIL            4body"), kStreamOk);
  }
  {
    // Closed while the length field still waits for its value.
    CObjectFileWriter unfilled;
    ASSERT_EQ(unfilled.Begin(finalPath.c_str()), kStreamOk);
    ASSERT_EQ(unfilled.WriteText("QZVML100EMAIL   LLLLLLLLLLbody"), kStreamOk);
    EXPECT_EQ(unfilled.Close(), kStreamWriteFailed);
  }
  EXPECT_EQ(ReadTestFile(finalPath), "old");
  EXPECT_EQ(FileNameList(root.Path()), std::vector<std::string>{"in_a.qzml"});
}

// Sealed, the file keeps its temporary name until its commit runs (here on this thread,
// as a store without a writer pool does), and the stream reads on through the rename.
TEST_F(ObjectFileWriterTest, ASealedFileIsReadOnWhileItsCommitGivesItItsName) {
  fs::create_directory(root.Join("in"));
  CObjectFileWriter writer;
  ASSERT_EQ(writer.Begin(finalPath.c_str()), kStreamOk);
  ASSERT_EQ(writer.WriteText("QZVML100EMAIL            4body"), kStreamOk);
  CStoreCommit commit;
  ASSERT_EQ(writer.Seal(&commit), kStreamOk);
  EXPECT_FALSE(writer.IsWriting());
  EXPECT_EQ(commit.from, writer.GetTempPath());
  EXPECT_EQ(commit.to, finalPath);
  EXPECT_FALSE(fs::exists(finalPath));
  // The caller may give it a name in another folder of the file system.
  commit.to = root.Join("in/in_a.qzml");
  ASSERT_TRUE(RunStoreCommit(commit, true, nullptr));
  EXPECT_EQ(ReadTestFile(root.Join("in/in_a.qzml")), "QZVML100EMAIL            4body");
  ASSERT_EQ(writer.Seek(26), kStreamOk);
  CStr* window = nullptr;
  ASSERT_EQ(writer.Read(4, &window), kStreamOk);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(std::string(window->GetTextOrEmpty()), "body");
  EXPECT_EQ(writer.Close(), kStreamOk);  // only the reading stream closes
  EXPECT_TRUE(FileNameList(root.Path()) == std::vector<std::string>{"in"});

  // A file whose length was never filled in is not sealed, and its temporary file goes.
  CObjectFileWriter unfilled;
  ASSERT_EQ(unfilled.Begin(finalPath.c_str()), kStreamOk);
  ASSERT_EQ(unfilled.WriteText("QZVML100EMAIL   LLLLLLLLLLbody"), kStreamOk);
  CStoreCommit none;
  EXPECT_EQ(unfilled.Seal(&none), kStreamWriteFailed);
  EXPECT_EQ(none.descriptor, -1);
  EXPECT_TRUE(FileNameList(root.Path()) == std::vector<std::string>{"in"});
}

TEST_F(ObjectFileWriterTest, BeginFailsWithoutAFolderOrName) {
  CObjectFileWriter writer;
  EXPECT_EQ(writer.Begin(root.Join("missing/in_a.qzml").c_str()), kStreamOpenFailed);
  EXPECT_EQ(writer.Begin(root.Path().c_str()), kStreamOpenFailed);
  EXPECT_EQ(writer.Begin(nullptr), kStreamOpenFailed);
  EXPECT_NE(writer.WriteText("x"), kStreamOk);
  EXPECT_TRUE(FileNameList(root.Path()).empty());
}

TEST(ObjectTempFileName, RecognisesOnlyItsOwnNames) {
  EXPECT_TRUE(IsObjectTempFileName("/q/qzpart0123456789abcdef"));
  EXPECT_TRUE(IsObjectTempFileName("qzpartffffffffffffffff"));
  EXPECT_FALSE(IsObjectTempFileName("/q/qzpart0123456789abcde"));
  EXPECT_FALSE(IsObjectTempFileName("/q/qzpart0123456789ABCDEF"));
  EXPECT_FALSE(IsObjectTempFileName("/q/qzpart0123456789abcdef.qzml"));
  EXPECT_FALSE(IsObjectTempFileName("/qzpart0123456789abcdef/in_a.qzml"));
  EXPECT_FALSE(IsObjectTempFileName(nullptr));
}

}  // namespace
