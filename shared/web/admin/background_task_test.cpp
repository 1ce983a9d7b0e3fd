// A thread task as the admin reply's deferred body: the reply is not ready while the
// worker runs, then its one fill is the result and nothing follows; a reply given a
// second task deletes the first, and a task deleted while its worker runs waits for it.
#include "shared/web/admin/background_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "shared/web/admin/service_reply.h"

namespace {

class GatedTask : public CThreadTask {
 public:
  explicit GatedTask(std::atomic<bool>& gate, std::atomic<int>* deleted = nullptr)
      : CThreadTask("GatedTask"), gate(gate), deleted(deleted) {}
  // A worker stopped before it began never runs the task, so a test of the wait must
  // first see it running.
  void WaitUntilRunning() {
    while (!running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~GatedTask() override {
    StopWorker();
    if (deleted != nullptr) (*deleted)++;
  }
  int32_t RunOnce() override {
    running = true;
    while (!gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SetResult(CStr("the answer\n"));
    return 0;
  }

 private:
  std::atomic<bool>& gate;
  std::atomic<int>* deleted;
  std::atomic<bool> running{false};
};

TEST(BackgroundTaskTest, ReplyWaitsForTheWorkerThenSendsTheResultOnce) {
  std::atomic<bool> gate{false};
  CServiceReply reply;
  auto* task = SetReplyTask(reply, std::make_unique<GatedTask>(gate));
  ASSERT_EQ(static_cast<GatedTask*>(task)->StartTask(0), 1);
  CSendBuffer buffer(64);
  buffer.SetSource(reply.TakeSource());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(buffer.IsReady(), 0);
  gate = true;
  for (int waited = 0; buffer.IsReady() == 0 && waited < 5000; waited++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(buffer.IsReady(), 1);
  EXPECT_EQ(buffer.Fill(), 0);
  EXPECT_STREQ(buffer.GetTextOrEmpty(), "the answer\n");
}

TEST(BackgroundTaskTest, SecondTaskReplacesTheFirstAndDeletionWaitsForTheWorker) {
  std::atomic<bool> gate{false};
  std::atomic<int> deleted{0};
  CServiceReply reply;
  auto* first = static_cast<GatedTask*>(SetReplyTask(reply, std::make_unique<GatedTask>(gate, &deleted)));
  ASSERT_EQ(first->StartTask(0), 1);
  first->WaitUntilRunning();
  std::thread opener([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate = true;
  });
  SetReplyTask(reply, std::make_unique<GatedTask>(gate, &deleted));
  // The first task went only once its worker had ended.
  EXPECT_TRUE(gate.load());
  EXPECT_EQ(deleted.load(), 1);
  opener.join();
  reply.TakeSource().reset();
  EXPECT_EQ(deleted.load(), 2);
}

}  // namespace
