// Tests of CHTTPProxyTask: the work runs on its own thread while the caller goes on, the
// wake-up comes when it is done, the main-loop step sees its result, a dropped task never
// waits for its thread, and a fetch answers the peer's body or an error.
#include "shared/web/admin/http_proxy_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "shared/app/components/service_result_codes.h"
#include "shared/web/client/testing/python_http_peer.h"

namespace {

bool WaitDone(CHTTPProxyTask& task) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!task.IsDone() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return task.IsDone();
}

TEST(HTTPProxyTask, WorkRunsApartAndTheFinishStepSeesItsResult) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto woken = std::make_shared<std::atomic<int>>(0);
  CHTTPProxyTask task(
      [released](CStr& text) {
        released.wait();
        text.Append("fetched");
        return kServiceResultInternal;
      },
      [](int32_t result, CStr& text) {
        text.Append(" and finished");
        return result == kServiceResultInternal ? kServiceResultSuccess : result;
      },
      [woken] { woken->fetch_add(1); });
  EXPECT_FALSE(task.IsDone());  // not started
  ASSERT_TRUE(task.Start());
  EXPECT_FALSE(task.Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(task.IsDone());
  EXPECT_EQ(woken->load(), 0);
  release.set_value();
  ASSERT_TRUE(WaitDone(task));
  EXPECT_EQ(woken->load(), 1);
  CStr text;
  EXPECT_EQ(task.Finish(text), kServiceResultSuccess);
  EXPECT_STREQ(text.GetTextOrEmpty(), "fetched and finished");
}

TEST(HTTPProxyTask, ATaskDroppedWhileItsWorkRunsDoesNotWait) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto task = std::make_unique<CHTTPProxyTask>(
      [released, ended](CStr& text) {
        released.wait();
        text.Append("late");
        ended->store(true);
        return 0;
      },
      nullptr, nullptr);
  ASSERT_TRUE(task->Start());
  task.reset();
  // A task that waited for its work would not come back before the release below: the
  // work has not ended.
  EXPECT_FALSE(ended->load());
  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(ended->load());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread leaves its state
}

TEST(HTTPProxyTask, FetchAnswersTheBodyOrAnError) {
  PythonHttpPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1", false)) << peer.Failure();
  struct Row {
    const char* path;
    int32_t result;
    const char* text;
  };
  const Row rows[] = {{"/big?n=5", kServiceResultSuccess, "bbbbb"},
                      {"/missing", kServiceResultInternal, "Request failed (404)"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::unique_ptr<CHTTPProxyTask> task = CHTTPProxyTask::ForURL(peer.Url(row.path).c_str(), 10, nullptr);
    ASSERT_TRUE(task->Start());
    ASSERT_TRUE(WaitDone(*task));
    CStr text;
    EXPECT_EQ(task->Finish(text), row.result);
    EXPECT_STREQ(text.GetTextOrEmpty(), row.text);
  }
}

}  // namespace
