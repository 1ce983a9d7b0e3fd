// CBackgroundTask and CThreadTask (see background_task.h).
#include "shared/web/admin/background_task.h"

#include <utility>

#include "shared/base/threads/single_lock.h"
#include "shared/web/admin/service_reply.h"

// Runs a task's work once on a worker thread and passes its text to the reply under one lock. The
// worker calls the derived RunOnce, which stores the text with SetResult, and sets finished only
// afterwards, so a reader that sees the flag finds the text complete. Fill doesn't look at the
// flag, so Step must have answered nonzero first.
int32_t CBackgroundTask::Fill(CSendBuffer& buffer) {
  CopyResult(buffer);
  return 0;
}

CThreadTask::CThreadTask(const char* threadName)
    : worker(std::make_unique<Worker>(threadName, *this)) {}

CThreadTask::~CThreadTask() { StopWorker(); }

void CThreadTask::StopWorker() {
  if (worker != nullptr) worker->Stop();
}

int32_t CThreadTask::StartTask(int32_t delayMs) { return worker->Start(nullptr, delayMs); }

int32_t CThreadTask::Step(void* /*argument*/) { return IsTaskFinished(); }

int32_t CThreadTask::IsTaskFinished() {
  CSingleLock guard(&taskLock, 1);
  return finished ? 1 : 0;
}

void CThreadTask::CopyResult(CStr& out) {
  CSingleLock guard(&taskLock, 1);
  out.AppendCStr(result);
}

void CThreadTask::SetResult(const CStr& text) {
  CSingleLock guard(&taskLock, 1);
  result = text;
}

int32_t CThreadTask::Worker::RunOnce() {
  task.RunOnce();
  CSingleLock guard(&task.taskLock, 1);
  task.finished = true;
  return 0;
}

CBackgroundTask* SetReplyTask(CServiceReply& reply, std::unique_ptr<CBackgroundTask> task) {
  // Read before the move, which leaves task empty.
  CBackgroundTask* held = task.get();
  reply.SetSource(std::move(task));
  return held;
}
