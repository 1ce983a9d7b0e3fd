// Tests of CStoreWriterPool and RunStoreCommit: a commit's ticket is done only after the
// folder sync that follows its rename, commits synced meanwhile share one folder sync,
// a commit that follows another is renamed only after it, failures leave the target as
// it was and no temporary file behind, and the pool ends every commit it was given.
#include "shared/storage/objects/store_writer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// A written temporary file and the commit that gives it the name.
CStoreCommit WrittenFile(const ScopedTestFolder& root, const std::string& name,
                         const std::string& content, const std::string& targetFolder = "") {
  CStoreCommit commit;
  commit.from = root.Join("tmp-" + name);
  commit.to = root.Join(targetFolder + name);
  EXPECT_TRUE(WriteTestFile(commit.from, content));
  commit.descriptor = FsOpenDescriptor(commit.from.c_str(), kFsOpenRead, 0, nullptr);
  EXPECT_GE(commit.descriptor, 0);
  return commit;
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

TEST(RunStoreCommit, RenamesOverAnOlderFileOrFailsWithoutATrace) {
  ScopedTestFolder root;
  ASSERT_TRUE(WriteTestFile(root.Join("a.qzml"), "old"));
  CStoreCommit replacing = WrittenFile(root, "a.qzml", "new");
  bool replaced = false;
  ASSERT_TRUE(RunStoreCommit(replacing, true, &replaced));
  EXPECT_TRUE(replaced);
  EXPECT_EQ(ReadTestFile(root.Join("a.qzml")), "new");
  EXPECT_FALSE(fs::exists(replacing.from));
  EXPECT_EQ(replacing.descriptor, -1);

  // Into a folder that is not there: the temporary file goes and nothing gets the name,
  // and the file it was to supersede stays.
  ASSERT_TRUE(WriteTestFile(root.Join("left.qzml"), "before"));
  CStoreCommit lost = WrittenFile(root, "b.qzml", "text", "missing/");
  lost.supersedes = root.Join("left.qzml");
  EXPECT_FALSE(RunStoreCommit(lost, true, &replaced));
  EXPECT_FALSE(fs::exists(lost.from));
  EXPECT_FALSE(fs::exists(lost.to));
  EXPECT_EQ(ReadTestFile(root.Join("left.qzml")), "before");

  // Once the new file has its name, the file it supersedes goes.
  CStoreCommit moving = WrittenFile(root, "c.qzml", "after");
  moving.supersedes = root.Join("left.qzml");
  ASSERT_TRUE(RunStoreCommit(moving, true, &replaced));
  EXPECT_EQ(ReadTestFile(root.Join("c.qzml")), "after");
  EXPECT_FALSE(fs::exists(root.Join("left.qzml")));
}

TEST(StoreWriterPool, NoTicketIsDoneBeforeItsFolderSyncAndWaitingCommitsShareOne) {
  ScopedTestFolder root;
  std::atomic<int> wakeups{0};
  CStoreWriterPool pool;
  ASSERT_GT(pool.GetThreadCount(), 1);
  pool.SetWakeup([&] { ++wakeups; });
  pool.HoldFolderSyncs(true);

  std::shared_ptr<CStoreCommitTicket> first = pool.Submit(WrittenFile(root, "first.qzml", "1"));
  // Renamed, but the folder sync is held: the commit is not done and nobody is woken.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(root.Join("first.qzml")); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(first->IsFinished());
  EXPECT_EQ(wakeups, 0);

  // Commits that come while the folder sync runs wait for the next one, together.
  std::vector<std::shared_ptr<CStoreCommitTicket>> later;
  for (int number = 0; number < 3; ++number) {
    later.push_back(pool.Submit(WrittenFile(root, "later" + std::to_string(number) + ".qzml", "2")));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int number = 0; number < 3; ++number) {
    EXPECT_FALSE(later[number]->IsFinished());
    EXPECT_FALSE(fs::exists(root.Join("later" + std::to_string(number) + ".qzml")));
  }
  pool.HoldFolderSyncs(false);

  first->Wait();
  for (const auto& ticket : later) ticket->Wait();
  EXPECT_TRUE(first->Succeeded());
  for (int number = 0; number < 3; ++number) {
    EXPECT_TRUE(later[number]->Succeeded());
    EXPECT_EQ(ReadTestFile(root.Join("later" + std::to_string(number) + ".qzml")), "2");
  }
  // One group for the first commit, and fewer groups than commits for the rest. A
  // group's wakeup follows the finish of its tickets: count once every group is through.
  pool.Drain();
  EXPECT_GE(wakeups, 2);
  EXPECT_LT(wakeups, 4);
}

// A commit given another to follow waits for it, whoever finishes that one and however
// it ends, while other commits go by; pairs in the pool itself (a copy and the move that
// must follow it) are never finished out of order.
TEST(StoreWriterPool, ACommitThatFollowsAnotherIsRenamedOnlyOnceThatOneIsFinished) {
  ScopedTestFolder root;
  CStoreWriterPool pool;
  auto elsewhere = std::make_shared<CStoreCommitTicket>();
  CStoreCommit following = WrittenFile(root, "following.qzml", "f");
  following.after = elsewhere;
  std::shared_ptr<CStoreCommitTicket> followingTicket = pool.Submit(std::move(following));
  std::shared_ptr<CStoreCommitTicket> other = pool.Submit(WrittenFile(root, "other.qzml", "o"));
  other->Wait();
  EXPECT_TRUE(other->Succeeded());
  EXPECT_FALSE(followingTicket->IsFinished());
  EXPECT_FALSE(fs::exists(root.Join("following.qzml")));
  elsewhere->Finish(false);
  followingTicket->Wait();
  EXPECT_TRUE(followingTicket->Succeeded());
  EXPECT_EQ(ReadTestFile(root.Join("following.qzml")), "f");

  std::vector<std::pair<std::shared_ptr<CStoreCommitTicket>, std::shared_ptr<CStoreCommitTicket>>> pairs;
  for (int number = 0; number < 40; ++number) {
    std::shared_ptr<CStoreCommitTicket> copy =
        pool.Submit(WrittenFile(root, "copy" + std::to_string(number) + ".qzml", "c"));
    CStoreCommit move = WrittenFile(root, "move" + std::to_string(number) + ".qzml", "m");
    move.after = copy;
    pairs.emplace_back(copy, pool.Submit(std::move(move)));
  }
  std::atomic<int> outOfOrder{0};
  for (auto& [copy, move] : pairs) {
    move->Wait();
    if (!copy->IsFinished()) ++outOfOrder;
    EXPECT_TRUE(move->Succeeded());
  }
  EXPECT_EQ(outOfOrder, 0);
}

TEST(StoreWriterPool, FailedCommitsLeaveNothingAndTheDestructorEndsEveryCommit) {
  ScopedTestFolder root;
  std::vector<std::shared_ptr<CStoreCommitTicket>> tickets;
  std::shared_ptr<CStoreCommitTicket> failed;
  std::string failedFrom;
  {
    CStoreWriterPool pool;
    CStoreCommit lost = WrittenFile(root, "lost.qzml", "x", "missing/");
    failedFrom = lost.from;
    failed = pool.Submit(std::move(lost));
    // Many writers submit at once; every commit they were told of is done at the end.
    std::vector<std::thread> submitters;
    std::mutex guard;
    for (int thread = 0; thread < 4; ++thread) {
      submitters.emplace_back([&, thread] {
        for (int number = 0; number < 25; ++number) {
          auto ticket = pool.Submit(WrittenFile(
              root, "m" + std::to_string(thread) + "-" + std::to_string(number) + ".qzml", "y"));
          std::lock_guard<std::mutex> lock(guard);
          tickets.push_back(ticket);
        }
      });
    }
    for (std::thread& submitter : submitters) submitter.join();
  }
  EXPECT_EQ(failed->GetState(), CStoreCommitTicket::kFailed);
  EXPECT_FALSE(fs::exists(failedFrom));
  ASSERT_EQ(tickets.size(), 100u);
  for (const auto& ticket : tickets) EXPECT_TRUE(ticket->Succeeded());
  int files = 0;
  for (const auto& entry : fs::directory_iterator(root.Path())) {
    EXPECT_EQ(entry.path().extension(), ".qzml") << entry.path();
    files++;
  }
  EXPECT_EQ(files, 100);
}

}  // namespace
