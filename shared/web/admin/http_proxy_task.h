// CHTTPProxyTask: an admin reply that a background thread ("HTTPProxy") completes: it
// fetches a URL (and answers with what it fetched), or runs any other blocking work that
// gives a result code and a reply text, while the main loop, which runs the admin
// endpoint, goes on. A second step may run on the main loop once the work is done, for
// what must happen there (handing e-mails to the pipeline).
//
// Interface:
//   CHTTPProxyTask(work, finish, wake): work(text) -> result code runs on the thread;
//     finish(result, text) -> result code (may be empty) runs on the main loop in
//     Finish; wake() is called on the thread when the work is done (it cuts the loop's
//     wait short; may be empty);
//   CHTTPProxyTask::ForURL(url, timeoutSeconds, wake): the task that fetches url: status
//     200 answers its body (result 0), anything else result 20 with a short error text;
//   Start() -> false when no thread could be made (nothing runs then);
//   IsDone(), Finish(text): the CDeferredServiceReply the admin endpoint polls.
//
// Lifetime: the thread keeps what it works on (the work, its result and text) in a
// state it shares with the task, so a task dropped before its work ends (the admin
// client went away) never waits for the thread and the thread never touches a freed
// task. The work and the wake must therefore capture only values or objects that
// outlive them: the thread may end after the application stopped (a service that answers
// late), so a wake of its loop holds the loop's wake-up (CServiceApplication::LoopWaker),
// never the application.
#ifndef SHARED_WEB_ADMIN_HTTP_PROXY_TASK_H
#define SHARED_WEB_ADMIN_HTTP_PROXY_TASK_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/web/admin/service_reply.h"

inline constexpr char kHTTPProxyThreadName[] = "HTTPProxy";

class CHTTPProxyTask : public CDeferredServiceReply {
 public:
  using Work = std::function<int32_t(CStr& text)>;
  using FinishStep = std::function<int32_t(int32_t result, CStr& text)>;
  using Wake = std::function<void()>;

  CHTTPProxyTask(Work work, FinishStep finish, Wake wake);
  ~CHTTPProxyTask() override;

  static std::unique_ptr<CHTTPProxyTask> ForURL(const char* url, int32_t timeoutSeconds, Wake wake);

  bool Start();
  bool IsDone() override;
  int32_t Finish(CStr& text) override;

 private:
  struct SharedState {
    Work work;
    Wake wake;
    int32_t result = 0;
    CStr text;
    std::atomic<bool> done{false};
  };
  static void Run(void* parameter);

  std::shared_ptr<SharedState> state;
  FinishStep finish;
  bool started = false;
};

#endif  // SHARED_WEB_ADMIN_HTTP_PROXY_TASK_H
