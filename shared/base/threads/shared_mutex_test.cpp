// Tests of named and unnamed mutexes: sharing one name inside the process, initial
// ownership, exclusion of another process (a forked child) until release, the lock
// file's mode and a link planted at its name, and IsMutexPresent.
#include "shared/base/threads/shared_mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shared/base/testing/other_thread_lock.h"
#include "shared/platform/named_lock_path.h"
#include "shared/platform/testing/named_lock_folder_fixture.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Names stay open in the process after IsMutexPresent, so every test takes fresh ones.
std::string UniqueName(const char* what) {
  static std::atomic<int> counter{0};
  return std::string("qzv-test-") + what + "-" + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

class SharedMutexTest : public NamedLockFolderFixture {};

TEST_F(SharedMutexTest, ObjectsOfOneNameShareTheLock) {
  const std::string name = UniqueName("share");
  CSharedMutex first(0, name.c_str());
  CSharedMutex second(0, name.c_str());
  ASSERT_TRUE(first.HasHandle());
  ASSERT_EQ(first.Lock(), 1);
  EXPECT_EQ(LockFromOtherThread(second), 0);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(LockFromOtherThread(second, 30), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(29));
  // The holder may take it again through any object of the name.
  EXPECT_EQ(second.Lock(0), 1);
  EXPECT_EQ(second.Unlock(), 1);
  EXPECT_EQ(LockFromOtherThread(first), 0);
  EXPECT_EQ(first.Unlock(), 1);
  EXPECT_EQ(first.Unlock(), 0);
  EXPECT_EQ(LockFromOtherThread(second), 1);
}

TEST_F(SharedMutexTest, InitialOwnershipGoesToTheCreatorOnly) {
  const std::string name = UniqueName("owner");
  CSharedMutex creator(1, name.c_str());
  EXPECT_EQ(LockFromOtherThread(creator), 0);
  CSharedMutex opener(1, name.c_str());  // the name exists: no further level
  EXPECT_EQ(creator.Unlock(), 1);
  EXPECT_EQ(LockFromOtherThread(opener), 1);
}

TEST_F(SharedMutexTest, UnnamedMutexIsPrivateAndReentrant) {
  CMutex first;
  CMutex second;  // another unnamed mutex: independent
  ASSERT_EQ(first.Lock(), 1);
  ASSERT_EQ(first.Lock(5), 1);
  EXPECT_EQ(LockFromOtherThread(first, 20), 0);
  EXPECT_EQ(LockFromOtherThread(second), 1);
  EXPECT_EQ(first.Unlock(), 1);
  EXPECT_EQ(first.Unlock(), 1);
  EXPECT_EQ(LockFromOtherThread(first), 1);
}

TEST_F(SharedMutexTest, LockFileIsOwnerOnlyAndLinksAreRefused) {
  const std::string name = UniqueName("file");
  std::string path;
  {
    CSharedMutex mutex(0, name.c_str());
    ASSERT_TRUE(mutex.HasHandle());
    ASSERT_TRUE(NamedLockFilePath(name.c_str(), &path));
    struct stat status;
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
  // Another account's trick: a link where the lock file should be.
  const std::string planted = UniqueName("planted");
  ASSERT_TRUE(NamedLockFilePath(planted.c_str(), &path));
  const std::string target = folder.Join("target");
  ASSERT_TRUE(WriteTestFile(target, "keep"));
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  CSharedMutex refused(1, planted.c_str());
  EXPECT_FALSE(refused.HasHandle());
  EXPECT_EQ(refused.Lock(0), 0);
  EXPECT_EQ(refused.Unlock(), 0);
  EXPECT_EQ(IsMutexPresent(planted.c_str()), 0);
  EXPECT_EQ(ReadTestFile(target), "keep");
}

TEST_F(SharedMutexTest, IsMutexPresentKeepsTheNameOpen) {
  const std::string name = UniqueName("present");
  EXPECT_EQ(IsMutexPresent(name.c_str()), 0);
  EXPECT_EQ(IsMutexPresent(name.c_str()), 1);
  // The test released its ownership: the name is free to lock.
  CSharedMutex mutex(0, name.c_str());
  EXPECT_EQ(LockFromOtherThread(mutex), 1);

  const std::string held = UniqueName("held");
  CSharedMutex holder(1, held.c_str());
  EXPECT_EQ(IsMutexPresent(held.c_str()), 1);
  EXPECT_EQ(IsMutexPresent(nullptr), 0);
}

// The child reports single bytes through a pipe; '1' means its check held.
char ReadByte(int descriptor) {
  char byte = 0;
  while (read(descriptor, &byte, 1) < 0) {
  }
  return byte;
}

void WriteByte(int descriptor, char byte) {
  while (write(descriptor, &byte, 1) < 0) {
  }
}

[[noreturn]] void RunChild(const std::string& name, int fromParent, int toParent) {
  ReadByte(fromParent);  // the parent holds the name now
  WriteByte(toParent, IsMutexPresent(name.c_str()) == 1 ? '1' : '0');
  CSharedMutex mutex(0, name.c_str());
  WriteByte(toParent, mutex.HasHandle() ? '1' : '0');
  WriteByte(toParent, mutex.Lock(20) == 0 ? '1' : '0');
  ReadByte(fromParent);  // the parent released it
  WriteByte(toParent, mutex.Lock(10000) == 1 ? '1' : '0');
  // Ends holding the lock: the kernel must release it.
  _exit(0);
}

TEST_F(SharedMutexTest, ExcludesAnotherProcessUntilReleased) {
  const std::string name = UniqueName("process");
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
  // Forked before the parent opens the name, so the child has its own view of it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) RunChild(name, toChild[0], fromChild[1]);
  close(toChild[0]);
  close(fromChild[1]);

  CSharedMutex mutex(1, name.c_str());
  ASSERT_TRUE(mutex.HasHandle());
  EXPECT_EQ(LockFromOtherThread(mutex), 0);
  WriteByte(toChild[1], 'H');
  EXPECT_EQ(ReadByte(fromChild[0]), '1') << "the name is present for the child";
  EXPECT_EQ(ReadByte(fromChild[0]), '1') << "the child opened the name";
  EXPECT_EQ(ReadByte(fromChild[0]), '1') << "the child was kept out";
  EXPECT_EQ(mutex.Unlock(), 1);
  WriteByte(toChild[1], 'R');
  EXPECT_EQ(ReadByte(fromChild[0]), '1') << "the child took it after the release";

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(mutex.Lock(1000), 1) << "the child's end released the lock";
  EXPECT_EQ(mutex.Unlock(), 1);
  close(toChild[1]);
  close(fromChild[0]);
}

}  // namespace
