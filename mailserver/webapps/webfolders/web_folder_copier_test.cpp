// The copier's turns: each owner's copies wait in a queue of their own, served one copy
// of each owner in turn, and one owner's waiting copies are bounded. The worker is held
// by a first copy whose source is a FIFO (its open waits for a writer), so that every
// other copy is queued before any is made.
#include "mailserver/webapps/webfolders/web_folder_copier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"

namespace {

TEST(WebFolderCopierTest, EachOwnerIsServedInTurnAndBounded) {
  ScopedTestFolder folder;
  ASSERT_EQ(mkfifo(folder.Join("held").c_str(), 0600), 0);
  ASSERT_TRUE(WriteTestFile(folder.Join("a"), "a"));
  ASSERT_TRUE(WriteTestFile(folder.Join("b"), "b"));
  std::mutex lock;
  std::vector<std::pair<std::string, std::shared_ptr<CWebFolderCopy>>> copies;
  std::vector<std::string> order;
  CWebFolderCopier copier;
  // Called once after each copy: the one that has just ended joins the order.
  copier.SetWake([&] {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [name, copy] : copies) {
      if (copy->IsDone() && std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    }
  });
  const auto copy = [&](const std::string& name, const std::string& source, const std::string& owner) {
    std::shared_ptr<CWebFolderCopy> made = copier.Copy(folder.Join(source), folder.Join("to-" + name), owner);
    std::lock_guard<std::mutex> guard(lock);
    if (made != nullptr) copies.emplace_back(name, made);
    return made != nullptr;
  };
  ASSERT_TRUE(copy("held", "held", "carol"));
  for (size_t n = 1; n <= kMostWaitingCopiesPerOwner; ++n) EXPECT_TRUE(copy("a" + std::to_string(n), "a", "alice"));
  EXPECT_FALSE(copy("a-past-the-bound", "a", "alice"));
  EXPECT_TRUE(copy("b1", "b", "bob"));
  EXPECT_TRUE(copy("b2", "b", "bob"));

  // A writer lets the FIFO's open end; a FIFO is no file to copy.
  const int writer = open(folder.Join("held").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const size_t total = kMostWaitingCopiesPerOwner + 3;
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(lock);
    return order.size() == total;
  }));
  close(writer);
  const std::vector<std::string> expected = {"held", "a1", "b1", "a2", "b2", "a3", "a4", "a5", "a6", "a7", "a8"};
  ASSERT_EQ(expected.size(), total);
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(copies.front().second->Succeeded());
  EXPECT_EQ(ReadTestFile(folder.Join("to-b2")), "b");
  EXPECT_EQ(ReadTestFile(folder.Join("to-a8")), "a");
}

}  // namespace
