// A folder queue survives a kill: a child process adds objects in a loop and is killed
// with SIGKILL at random moments (several rounds, a fixed seed); a reader beside it and
// the queue opened afterwards meet only whole objects, and the count is the files'.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/folder_object_queue.h"
#include "shared/storage/objects/object_file_writer.h"
#include "shared/storage/objects/testing/test_email_object.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 8;
constexpr unsigned kSeed = 20240611;
constexpr int kReadsPerRound = 10;

// Whatever ends the round, a failed assertion too, the writer does not outlive it.
struct KillAtScopeEnd {
  pid_t child;
  ~KillAtScopeEnd() {
    if (child <= 0) return;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
};

int CountWholeObjects(const std::string& folder) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!IsObjectTempFileName(entry.path().filename().string().c_str())) ++count;
  }
  return count;
}

// The child: adds objects of up to 600 KB (several buffered pieces each, so that kills
// land in the middle of writes) until it is killed. Never returns.
[[noreturn]] void WriteUntilKilled(const std::string& folder, int round) {
  CFolderObjectQueue queue("in", folder.c_str(), 1);
  queue.SetLimit(kQueueUnlimited);
  std::mt19937 random(kSeed + static_cast<unsigned>(round));
  for (int i = 0;; ++i) {
    std::string payload(1 + random() % 600000, static_cast<char>('a' + i % 26));
    payload[payload.size() / 2] = static_cast<char>(random());
    CTestEmail email("r" + std::to_string(round) + "-" + std::to_string(i), payload);
    if (queue.Add(&email) != kQueueOk) _exit(3);
  }
}

TEST(FolderObjectQueueCrash, KilledWriterLeavesOnlyWholeObjects) {
  ScopedTestEmailType emailType;
  ScopedTestFolder root;
  const std::string folder = root.Join("queue/");
  std::mt19937 random(kSeed);
  for (int round = 0; round < kRounds; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) WriteUntilKilled(folder, round);
    KillAtScopeEnd guard{child};
    // On a loaded machine the writer may not finish one object in the random pause, and
    // a run without a single whole object proves nothing: each round lets it add one more.
    const int before = CountWholeObjects(folder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CountWholeObjects(folder) <= before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
    // A reader at work beside the writer meets only whole objects (a cut one would be a
    // bad file and moved aside, which the end of the test would see).
    CFolderObjectQueue reader("in", folder.c_str(), 1);
    int checked = 0;
    for (auto object = reader.GetFirst(1); object != nullptr && checked < kReadsPerRound;
         object = reader.GetNext(1), ++checked) {
      ASSERT_NE(AsTestEmail(object), nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    guard.child = -1;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
  }

  int objectFiles = 0;
  int cutWrites = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (IsObjectTempFileName(name.c_str())) {  // a write the kill cut short
      ++cutWrites;
      continue;
    }
    EXPECT_EQ(entry.path().extension(), ".qzml") << name;
    ++objectFiles;
  }
  ASSERT_GT(objectFiles, 0);
  RecordProperty("cut_writes", cutWrites);
  RecordProperty("objects", objectFiles);
  EXPECT_GT(cutWrites, 0) << "no kill landed in a write; the test proved nothing";

  CFolderObjectQueue reopened("in", folder.c_str(), 1);
  EXPECT_EQ(reopened.GetCount(), objectFiles);
  int handedOut = 0;
  for (std::unique_ptr<CStoredObject> object = reopened.GetFirst(1); object != nullptr;
       object = reopened.GetNext(1)) {
    // LoadFrom checked the length field and the checksum.
    ASSERT_NE(AsTestEmail(object), nullptr);
    EXPECT_FALSE(IsObjectTempFileName(object->GetPath()));
    ++handedOut;
  }
  EXPECT_EQ(handedOut, objectFiles);
  EXPECT_FALSE(fs::exists(root.Join("bad/")));  // nothing had to be set aside
  EXPECT_EQ(reopened.GetCount(), objectFiles);
}

}  // namespace
