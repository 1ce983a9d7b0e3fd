// CHTTPProxyTask: admin replies completed on a background thread (see http_proxy_task.h).
#include "shared/web/admin/http_proxy_task.h"

#include <string>
#include <utility>

#include "shared/app/components/service_result_codes.h"
#include "shared/base/threads/thread.h"
#include "shared/platform/native_thread.h"
#include "shared/web/client/web_client.h"

// Runs blocking work on a detached thread and lets the main loop collect the outcome later. Task
// and thread each hold a shared_ptr to one state, so either may end first. The thread writes
// result and text, then sets done with release order; IsDone reads it with acquire order. Finish
// reads both fields without a lock, so it may be called only after IsDone has answered true.
CHTTPProxyTask::CHTTPProxyTask(Work work, FinishStep finishStep, Wake wake)
    : state(std::make_shared<SharedState>()), finish(std::move(finishStep)) {
  state->work = std::move(work);
  state->wake = std::move(wake);
}

CHTTPProxyTask::~CHTTPProxyTask() = default;

std::unique_ptr<CHTTPProxyTask> CHTTPProxyTask::ForURL(const char* url, int32_t timeoutSeconds, Wake wake) {
  // The lambda keeps its own copy, since the caller's pointer may be gone by the time the thread
  // runs.
  const std::string target = url != nullptr ? url : "";
  Work fetch = [target, timeoutSeconds](CStr& text) {
    CWebClient client(false, nullptr);
    client.SetURL(target.c_str());
    std::unique_ptr<CStr> body;
    const int32_t status = client.ExecuteWinInet(nullptr, &body, timeoutSeconds, timeoutSeconds);
    if (status == 200) {
      if (body != nullptr) text.AppendCStr(*body);
      return kServiceResultSuccess;
    }
    text.AppendFormat("Request failed (%ld)", static_cast<long>(status));
    return kServiceResultInternal;
  };
  return std::make_unique<CHTTPProxyTask>(std::move(fetch), FinishStep(), std::move(wake));
}

// The thread's own reference to the shared state, handed over through the parameter.
void CHTTPProxyTask::Run(void* parameter) {
  // The heap-allocated shared_ptr now belongs to this thread; deleting it on return drops the
  // reference and frees the state if the task has gone already.
  std::unique_ptr<std::shared_ptr<SharedState>> held(static_cast<std::shared_ptr<SharedState>*>(parameter));
  SharedState& shared = **held;
  shared.result = shared.work ? shared.work(shared.text) : kServiceResultSuccess;
  // Destroys what the work captured before the task can be seen as done.
  shared.work = nullptr;
  Wake wake = shared.wake;
  shared.done.store(true, std::memory_order_release);
  if (wake) wake();
}

bool CHTTPProxyTask::Start() {
  if (started) return false;
  NativeThread thread;
  auto* parameter = new std::shared_ptr<SharedState>(state);
  if (!thread.Start(kHTTPProxyThreadName, kThreadStackSize, &CHTTPProxyTask::Run, parameter)) {
    // No thread took the parameter over, so it is still owned here; started stays false and Start
    // may be called again.
    delete parameter;
    return false;
  }
  thread.Detach();
  started = true;
  return true;
}

bool CHTTPProxyTask::IsDone() { return started && state->done.load(std::memory_order_acquire); }

int32_t CHTTPProxyTask::Finish(CStr& text) {
  int32_t result = state->result;
  text.TakeBuffer(state->text);
  if (finish) result = finish(result, text);
  return result;
}
