// Tests of the socket owners of the process table: a made-up /proc tree (shared sockets,
// deleted executables, command names, links that are no sockets) and the live table for
// a socket of this process.
#include "shared/platform/process_sockets.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Checks the socket snapshot against folder trees built by hand and against the real /proc. The
// made-up trees work because the scan reads only the text of the links: their targets, such as
// "socket:[555]", need not exist. Each tree lives in its own scoped folder, which is passed to
// Take as the root. The live test compares the result with what the kernel reports for a socket
// opened here.
void AddLink(const ScopedTestFolder& root, const std::string& path, const std::string& target) {
  fs::create_directories(fs::path(root.Join(path)).parent_path());
  fs::create_symlink(target, root.Join(path));
}

TEST(ProcessSockets, MadeUpProcessTable) {
  ScopedTestFolder root;
  ASSERT_TRUE(root.IsValid());
  AddLink(root, "100/fd/3", "socket:[555]");
  AddLink(root, "100/fd/4", "/dev/null");
  AddLink(root, "100/exe", "/usr/sbin/mailer (deleted)");
  AddLink(root, "200/fd/7", "socket:[555]");  // shared with its parent 100
  AddLink(root, "200/fd/8", "socket:[556]");
  AddLink(root, "200/exe", "/usr/sbin/mailer-child");
  fs::create_directories(root.Join("300/fd"));  // owns no socket
  ASSERT_TRUE(WriteTestFile(root.Join("300/comm"), "idle\n"));
  AddLink(root, "400/fd/5", "socket:[66]");  // no exe link: the command name
  ASSERT_TRUE(WriteTestFile(root.Join("400/comm"), "worker\n"));
  // None of process 500's links parses as a socket, each for another reason, so it must end up
  // with neither an owned inode nor a name.
  AddLink(root, "500/fd/1", "socket:[]");
  AddLink(root, "500/fd/2", "socket:[12a]");
  // At 49 characters this link still fits the read buffer, so it is the limit on digits that
  // refuses it.
  AddLink(root, "500/fd/3", "socket:[" + std::string(40, '1') + "]");
  AddLink(root, "500/fd/4", "pipe:[77]");
  AddLink(root, "abc/fd/1", "socket:[900]");  // not a process folder
  AddLink(root, "0/fd/1", "socket:[901]");

  ProcessSocketSnapshot snapshot;
  ASSERT_TRUE(snapshot.Take(root.Path().c_str()));
  EXPECT_TRUE(snapshot.HasOwnerInformation());
  EXPECT_EQ(snapshot.OwnerOf(555), 100u);
  EXPECT_EQ(snapshot.OwnerOf(556), 200u);
  EXPECT_EQ(snapshot.OwnerOf(66), 400u);
  EXPECT_EQ(snapshot.OwnerOf(77), 0u);
  EXPECT_EQ(snapshot.OwnerOf(900), 0u);
  EXPECT_EQ(snapshot.OwnerOf(901), 0u);
  std::string name;
  ASSERT_TRUE(snapshot.NameOf(100, &name));
  EXPECT_EQ(name, "mailer");
  ASSERT_TRUE(snapshot.NameOf(200, &name));
  EXPECT_EQ(name, "mailer-child");
  ASSERT_TRUE(snapshot.NameOf(400, &name));
  EXPECT_EQ(name, "worker");
  // Process 300 has a readable comm file, but names are recorded for socket owners only.
  EXPECT_FALSE(snapshot.NameOf(300, &name));
  EXPECT_FALSE(snapshot.NameOf(500, &name));
}

TEST(ProcessSockets, WithoutReadableProcessesThereIsNoOwnerInformation) {
  ScopedTestFolder root;
  ASSERT_TRUE(root.IsValid());
  fs::create_directories(root.Join("net"));
  fs::create_directories(root.Join("42"));  // a process folder without descriptors
  ProcessSocketSnapshot snapshot;
  // Take succeeds because the root can be listed, even though no process in it yields descriptors.
  ASSERT_TRUE(snapshot.Take(root.Path().c_str()));
  EXPECT_FALSE(snapshot.HasOwnerInformation());
  EXPECT_FALSE(snapshot.Take(root.Join("missing").c_str()));
}

TEST(ProcessSockets, FindsTheOwnerOfThisProcessesSocket) {
  const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(handle, 0);
  struct stat status {};
  ASSERT_EQ(fstat(handle, &status), 0);

  ProcessSocketSnapshot snapshot;
  ASSERT_TRUE(snapshot.Take("/proc"));
  EXPECT_TRUE(snapshot.HasOwnerInformation());
  // The inode fstat gives for a socket is the number shown in its descriptor link, which ties the
  // handle to the snapshot.
  EXPECT_EQ(snapshot.OwnerOf(status.st_ino), static_cast<uint32_t>(getpid()));
  std::string name;
  ASSERT_TRUE(snapshot.NameOf(static_cast<uint32_t>(getpid()), &name));
  EXPECT_EQ(name, fs::read_symlink("/proc/self/exe").filename().string());
  close(handle);
}

}  // namespace
