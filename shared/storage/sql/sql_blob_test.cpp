// Tests of CSQLBlob and the connection's BlobGet and BlobRead: argument checks, failures,
// binary content, empty blobs, and reads and writes cut at the blob's end.
#include "shared/storage/sql/sql_blob.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/testing/sql_test_folder.h"

namespace {

// Checks CSQLBlob against a real SQLite database, through handles that BlobGet opens and through
// the text BlobRead fills. SetUp stores two rows that the tests depend on: row 1 holds the five
// bytes 00 01 02 03 FF, starting with a zero byte, and row 2 an empty blob. The write test reads
// its result back with hex(content), so it sees what reached the table and not only what the
// handle answered.
class SqlBlobTest : public SqlTestFolder {
 protected:
  void SetUp() override {
    SqlTestFolder::SetUp();
    ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
    ASSERT_EQ(database.ExecuteText("CREATE TABLE files (id INTEGER PRIMARY KEY, content BLOB);"),
              kSQLDone);
    ASSERT_EQ(database.ExecuteText("INSERT INTO files VALUES (1, x'00010203FF'), (2, x'');"),
              kSQLDone);
  }
  CSQLDatabase database;
};

TEST_F(SqlBlobTest, BlobGetRefusesMissingArgumentsAndReportsEngineFailures) {
  CSQLBlob blob;
  EXPECT_EQ(database.BlobGet(nullptr, "content", 1, true, blob), kSQLError);
  EXPECT_EQ(database.BlobGet("files", "", 1, true, blob), kSQLError);
  EXPECT_EQ(database.BlobGet("files", "content", 0, true, blob), kSQLError);
  EXPECT_EQ(database.BlobGet("files", "nosuch", 1, true, blob), kSQLError);
  EXPECT_NE(std::string(database.GetLastError().GetTextOrEmpty()).find("nosuch"),
            std::string::npos);
  EXPECT_FALSE(blob.IsOpen());
  CSQLDatabase closed;
  EXPECT_EQ(closed.BlobGet("files", "content", 1, true, blob), kSQLError);
}

TEST_F(SqlBlobTest, BlobReadReturnsBinaryContentAndLeavesTextForAnEmptyBlob) {
  CXStr text("unchanged");
  EXPECT_EQ(database.BlobRead("files", "content", 2, text), kSQLOk);
  EXPECT_STREQ(text.GetTextOrEmpty(), "unchanged");
  EXPECT_EQ(database.BlobRead("files", "content", 1, text), kSQLOk);
  // Must stop the test on a mismatch, because the next line reads five bytes from the text.
  ASSERT_EQ(text.GetLength(), 5);
  // The explicit length keeps the comparison from ending at the leading zero byte.
  EXPECT_EQ(std::string(text.GetTextOrEmpty(), 5), std::string("\x00\x01\x02\x03\xFF", 5));
  EXPECT_EQ(database.BlobRead("files", "content", 99, text), kSQLError);  // no such row
  EXPECT_EQ(text.GetLength(), 5);
}

TEST_F(SqlBlobTest, ReadsAndWritesStopAtTheEndOfTheBlob) {
  CSQLBlob blob;
  ASSERT_EQ(database.BlobGet("files", "content", 1, false, blob), kSQLOk);
  char buffer[16] = {};
  int32_t length = 16;
  EXPECT_EQ(blob.Read(3, buffer, &length), kSQLOk);  // size read on demand
  EXPECT_EQ(length, 2);
  EXPECT_EQ(static_cast<unsigned char>(buffer[1]), 0xFF);
  length = 1;
  // Offset 5 equals the size, so it already lies one past the last byte, 4.
  EXPECT_EQ(blob.Read(5, buffer, &length), kSQLError);
  EXPECT_EQ(blob.Read(-1, buffer, &length), kSQLError);

  length = 4;
  EXPECT_EQ(blob.Write(3, "abcd", &length), kSQLError);  // only "ab" fits
  EXPECT_EQ(length, 2);
  length = 1;
  EXPECT_EQ(blob.Write(0, "Z", &length), kSQLOk);
  EXPECT_EQ(blob.GetSize(), 5);
  blob.Close();
  EXPECT_FALSE(blob.IsOpen());
  EXPECT_EQ(blob.GetSize(), -1);

  CSQLStatement select;
  select.SetText("SELECT hex(content) FROM files WHERE id = 1;");
  ASSERT_EQ(select.Execute(&database, false), kSQLRow);
  // Writing at 3 replaced 03 FF with "ab" (61 62), and "Z" (5A) replaced the first byte; 01 02
  // stay.
  EXPECT_STREQ(select.GetColumnText(0), "5A01026162");
}

TEST_F(SqlBlobTest, ReadOnlyBlobRefusesWritesAndBlobGetReplacesAnOpenHandle) {
  CSQLBlob blob;
  ASSERT_EQ(database.BlobGet("files", "content", 1, true, blob), kSQLOk);
  int32_t length = 1;
  // The engine's own code comes back here, not kSQLError: the offset and length are valid and only
  // the handle's mode forbids the write.
  EXPECT_EQ(blob.Write(0, "x", &length), SQLITE_READONLY);
  ASSERT_EQ(database.BlobGet("files", "content", 2, true, blob), kSQLOk);
  // Row 2's size and not row 1's 5, so the size belongs to the new handle.
  EXPECT_EQ(blob.GetSize(), 0);
}

}  // namespace
