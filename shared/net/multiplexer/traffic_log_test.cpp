// Tests of CTrafficLog: the file's name, mode and records, reuse by a pooled connection,
// and credentials kept out of it.
#include "shared/net/multiplexer/traffic_log.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Drives a log through Open, the write calls and WriteClose on real files, then reads the file
// back and compares text and permission bits. The fixture supplies a folder and the connection id
// "1f", which appears both in the file name and in the records. The logs/ folder is only named by
// the fixture: either Open creates it, or a test does so first to plant a file or link. This
// helper returns 0 when the status cannot be read, so a missing file fails a comparison with 0600.
uint32_t FileMode(const std::string& path) {
  FileStatus status;
  if (FsStat(path.c_str(), &status) != FsError::kNone) return 0;
  return status.mode & kPermissionMask;
}

class TrafficLogTest : public ::testing::Test {
 protected:
  std::string Folder() const { return folder.Join("logs/"); }
  std::string PathFor(const char* prefix) const { return Folder() + prefix + ".1f.dat"; }

  ScopedTestFolder folder;
  CStr id{"1f"};
};

TEST_F(TrafficLogTest, WritesTheRecordsOfASession) {
  CTrafficLog log;
  // The folder does not exist yet; it is made, private.
  ASSERT_TRUE(log.Open(Folder().c_str(), "127.0.0.1", id, 1000));
  EXPECT_EQ(FileMode(Folder()) & 077, 0u);
  log.WriteReceived(1001, id, "EHLO x\r\n", 8);
  log.WriteSent(1002, id, "250 ok\r\n", 8, false);
  // With the last argument true the record is shortened: the first 16 of the 19 bytes are written,
  // then the full length in brackets.
  log.WriteSent(1003, id, "0123456789abcdefXYZ", 19, true);
  // Only payload bytes that reached the file count, so the shortened record adds 16 and the
  // headings and time stamps add nothing.
  EXPECT_EQ(log.byteCount, 8 + 8 + 16);
  log.WriteClose(id);
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(ReadTestFile(PathFor("127.0.0.1")),
            "\r\n--\r\nNew connection 1000\r\n--\r\n"
            "1001:1f->EHLO x\r\n"
            "1002:1f<-250 ok\r\n"
            "1003:1f<-0123456789abcdef...[19]...\r\n"
            "\r\n1fClosed\r\n");
  EXPECT_EQ(FileMode(PathFor("127.0.0.1")), 0600u);
}

TEST_F(TrafficLogTest, ASecondSessionAppendsAndNarrowsTheMode) {
  ASSERT_EQ(FsMakeDirectory(Folder().c_str(), 0700), FsError::kNone);
  ASSERT_TRUE(WriteTestFile(PathFor("10.0.0.1"), "left from an earlier run\r\n"));
  // Readable by group and others, so the 0600 expected at the end can only come from Open.
  ASSERT_EQ(FsChangePermissions(PathFor("10.0.0.1").c_str(), 0644), FsError::kNone);

  CTrafficLog log;
  // The first log of an object starts the file afresh.
  ASSERT_TRUE(log.Open(Folder().c_str(), "10.0.0.1", id, 5));
  log.WriteClose(id);
  // The next session of the same object appends, also to a file another run left.
  ASSERT_TRUE(log.Open(Folder().c_str(), "10.0.0.1", id, 6));
  log.WriteClose(id);
  // The text starts with connection 5, so the planted line is gone, and connection 6 follows
  // instead of replacing it.
  EXPECT_EQ(ReadTestFile(PathFor("10.0.0.1")),
            "\r\n--\r\nNew connection 5\r\n--\r\n\r\n1fClosed\r\n"
            "\r\n--\r\nNew connection 6\r\n--\r\n\r\n1fClosed\r\n");
  EXPECT_EQ(FileMode(PathFor("10.0.0.1")), 0600u);
}

TEST_F(TrafficLogTest, KeepsThePrefixInsideTheFolder) {
  CTrafficLog log;
  // The slash becomes an underscore while the dots stay, which gives the name ".._escape" looked
  // up below.
  ASSERT_TRUE(log.Open(Folder().c_str(), "../escape", id, 1));
  log.WriteClose(id);
  EXPECT_EQ(CountTestFolderEntries(folder.Path()), 1);  // only logs/
  EXPECT_FALSE(ReadTestFile(PathFor(".._escape")).empty());
}

TEST_F(TrafficLogTest, MasksCredentialsInBothDirections) {
  CTrafficLog log;
  ASSERT_TRUE(log.Open(Folder().c_str(), "127.0.0.2", id, 1));
  // The base64 value is cut across two writes. The mask is written with this first part, and the
  // second record then holds just the line ending.
  log.WriteReceived(2, id, "AUTH PLAIN AGJvYgBzZWNy", 23);
  log.WriteReceived(3, id, "ZXQ=\r\n", 6);
  // The 235 reply ends the exchange.
  log.WriteSent(4, id, "235 ok\r\n", 8, false);
  // A client's log: what it sends carries the password.
  log.WriteSent(5, id, "PASS hunter2\r\n", 14, false);
  log.WriteClose(id);
  const std::string text = ReadTestFile(PathFor("127.0.0.2"));
  EXPECT_NE(text.find("2:1f->AUTH PLAIN ***"), std::string::npos) << text;
  EXPECT_NE(text.find("3:1f->\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("5:1f<-PASS ***\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("AGJvYgBz"), std::string::npos);
  EXPECT_EQ(text.find("ZXQ="), std::string::npos);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST_F(TrafficLogTest, RefusesASymbolicLinkInPlaceOfTheFile) {
  ASSERT_EQ(FsMakeDirectory(Folder().c_str(), 0700), FsError::kNone);
  const std::string target = folder.Join("target");
  ASSERT_TRUE(WriteTestFile(target, "precious"));
  // The link sits exactly where the log would create its file.
  std::filesystem::create_symlink(target, PathFor("127.0.0.3"));
  CTrafficLog log;
  EXPECT_FALSE(log.Open(Folder().c_str(), "127.0.0.3", id, 1));
  // A first Open starts its file afresh, so following the link would have emptied the target.
  EXPECT_EQ(ReadTestFile(target), "precious");
}

}  // namespace
