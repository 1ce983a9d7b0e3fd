// CBackgroundTask, CThreadTask: an admin action whose answer takes a while (a relay test,
// a download, archive work) hands the admin reply a task instead of a text; the reply
// sends the task's result once the task is done, while the main loop goes on serving.
//
// Interface:
//   CBackgroundTask: the reply's deferred body (a CSendSource). Step(argument) -> nonzero
//     once the answer is complete; IsOk() -> 1; CopyResult(out) appends the answer;
//     the progress total (SetProgressTotal / GetProgressTotal). As a source it answers
//     IsReady() with Step(null) and its one Fill with the result, and nothing follows.
//   CThreadTask(threadName): adds a named worker thread that runs RunOnce() once, a
//     lock, a finished flag and a result text. StartTask(delayMs) -> nonzero when the
//     thread started; Step answers IsTaskFinished() (the flag, read under the lock);
//     CopyResult copies the result under the lock. RunOnce (the derived task's work) sets
//     its result with SetResult; the finished flag is set under the lock after it returns.
//   SetReplyTask(reply, task) -> the task: the reply owns it from then on (a task it held
//     before is deleted).
//
// Lifetime: the worker calls the derived RunOnce, so a derived class calls StopWorker()
// in its own destructor (before its members go); the base destructor does as well. Stop
// waits for a running RunOnce to return, which the task's own time-outs bound.
//
// Concurrency: RunOnce uses only the task's own objects, copied in before the start; the
// result and the flag pass to the main-loop thread under the task's lock.
#ifndef SHARED_WEB_ADMIN_BACKGROUND_TASK_H
#define SHARED_WEB_ADMIN_BACKGROUND_TASK_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/threads/thread.h"
#include "shared/net/multiplexer/send_buffer.h"

class CServiceReply;

class CBackgroundTask : public CSendSource {
 public:
  ~CBackgroundTask() override = default;
  virtual int32_t Step(void* argument) = 0;
  virtual int32_t IsOk() { return 1; }
  virtual void CopyResult(CStr& out) = 0;

  int32_t IsReady() override { return Step(nullptr) != 0 ? 1 : 0; }
  int32_t Fill(CSendBuffer& buffer) override;

  void SetProgressTotal(int64_t total) { progressTotal = total; }
  int64_t GetProgressTotal() const { return progressTotal; }

 private:
  int64_t progressTotal = 0;
};

class CThreadTask : public CBackgroundTask {
 public:
  explicit CThreadTask(const char* threadName);
  ~CThreadTask() override;
  CThreadTask(const CThreadTask&) = delete;
  CThreadTask& operator=(const CThreadTask&) = delete;

  int32_t StartTask(int32_t delayMs);
  int32_t Step(void* argument) override;
  virtual int32_t IsTaskFinished();
  void CopyResult(CStr& out) override;
  // The task's work, on the worker thread; answers 0 (it runs once).
  virtual int32_t RunOnce() = 0;

 protected:
  void SetResult(const CStr& text);
  void StopWorker();

 private:
  class Worker : public CThread {
   public:
    Worker(const char* name, CThreadTask& task) : CThread(name), task(task) {}
    ~Worker() override { Stop(); }
    int32_t RunOnce() override;

   private:
    CThreadTask& task;
  };

  CCriticalSection taskLock;  // guards finished and result
  bool finished = false;
  CStr result;
  std::unique_ptr<Worker> worker;
};

CBackgroundTask* SetReplyTask(CServiceReply& reply, std::unique_ptr<CBackgroundTask> task);

#endif  // SHARED_WEB_ADMIN_BACKGROUND_TASK_H
