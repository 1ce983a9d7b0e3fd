// CJobScheduler<J> and CJobList<J>: the queue of a multiplexed client's jobs. Every job
// is in exactly one of three lists: pending (waiting to run, or waiting for a retry),
// active (handed to a connection) and finished (kept only when keepFinished is set).
//
// Interface (the first five are the scheduler's): Add (job, where: 0 head, 1 after the
// head, 2 tail), AddTakeOwnership, TakeNextRunnable (now), Complete, DeleteFinished;
// AddActive, GetPendingHead, Activate, Remove, Retry (now), Requeue, PurgeFinished
// (olderThan), DeletePending, Delete; DumpAllText.
//
// Retry rule: a job that fails while active goes back to the head of pending and may run
// again retryDelay seconds later, until the list-wide limit (maxRetries, 0 = none) and
// the job's own limit are both used up (Retry answers -2 then). A job that fails again
// before its retry time goes to the tail without using up an attempt. TakeNextRunnable
// skips jobs waiting for their retry time only when the list-wide limit is set.
//
// Ownership: the list owns every job in it and deletes all three lists' jobs when it is
// destroyed; a job taken out by Remove or Complete without deleteIt goes back to the
// caller. A job remembers the list it is linked into, so an operation that names the
// wrong list leaves every list intact. Main-loop thread only; nothing is locked.
#ifndef SHARED_NET_JOBS_JOB_LIST_H
#define SHARED_NET_JOBS_JOB_LIST_H

#include <cstdint>

#include "shared/base/lists/linked_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/time_value.h"

// Statuses that the job list sets and reads.
inline constexpr int32_t kJobStatusNew = 0;
inline constexpr int32_t kJobStatusActive = 1;
inline constexpr int32_t kJobStatusPending = 2;
inline constexpr int32_t kJobStatusFinished = 3;
inline constexpr int32_t kJobStatusRetryWait = 4;
inline constexpr int32_t kJobStatusFailed = -1;

// Where Add puts a job in the pending list.
inline constexpr int32_t kJobAtHead = 0;
inline constexpr int32_t kJobAfterHead = 1;
inline constexpr int32_t kJobAtTail = 2;

// What Retry answers when a job has used up its attempts.
inline constexpr int32_t kJobRetriesExhausted = -2;

template <class J>
class CJobScheduler {
 public:
  virtual ~CJobScheduler() = default;
  virtual int32_t Add(J* job, int32_t where) = 0;
  virtual int32_t AddTakeOwnership(J** job, int32_t where) = 0;
  virtual J* TakeNextRunnable(TimeValue now) = 0;
  virtual int32_t Complete(J** job, bool deleteIt) = 0;
  virtual void DeleteFinished() = 0;
};

template <class J>
class CJobList : public CJobScheduler<J> {
 public:
  CJobList() = default;
  ~CJobList() override = default;  // the three lists delete their jobs
  CJobList(const CJobList&) = delete;
  CJobList& operator=(const CJobList&) = delete;

  // 0 always; a null job or an unknown `where` adds nothing.
  int32_t Add(J* job, int32_t where) override {
    if (job == nullptr || !IsPlacement(where)) return 0;
    Detach(job);
    if (where == kJobAtHead) {
      pending.AddHead(job);
    } else if (where == kJobAfterHead) {
      pending.InsertAfterHead(job);
    } else {
      pending.AddTail(job);
    }
    job->memberOf = &pending;
    return 0;
  }
  // As Add; the caller's pointer is cleared once the list holds the job (an unknown
  // `where` leaves it, and the job, with the caller).
  int32_t AddTakeOwnership(J** job, int32_t where) override {
    if (job == nullptr || *job == nullptr || !IsPlacement(where)) return 0;
    Add(*job, where);
    *job = nullptr;
    return 0;
  }
  J* TakeNextRunnable(TimeValue now) override {
    J* job = pending.head;
    if (maxRetries != 0) {
      while (job != nullptr && job->status == kJobStatusRetryWait && now < job->nextRetry) {
        job = job->next;
      }
    }
    if (job != nullptr) Activate(job);
    return job;
  }
  int32_t Complete(J** job, bool deleteIt) override {
    if (job == nullptr || *job == nullptr) return 0;
    Unlink(active, *job);
    KeepOrDelete(job, deleteIt);
    return 0;
  }
  void DeleteFinished() override { DeleteAllOf(finished); }

  void AddActive(J** job) {
    if (job == nullptr || *job == nullptr) return;
    Detach(*job);
    active.AddTail(*job);
    (*job)->memberOf = &active;
    *job = nullptr;
  }
  J* GetPendingHead() const { return pending.head; }
  void Activate(J* job) {
    if (job == nullptr) return;
    Unlink(pending, job);
    job->status = kJobStatusActive;
    active.AddTail(job);
    job->memberOf = &active;
  }
  // Takes the job out of the list its status names (a finished job out of finished),
  // then keeps or deletes it as Complete does.
  int32_t Remove(J** job, bool deleteIt) {
    if (job == nullptr || *job == nullptr) return 0;
    const int32_t status = (*job)->status;
    if (status == kJobStatusNew || status == kJobStatusPending || status == kJobStatusRetryWait) {
      Unlink(pending, *job);
    } else if (status == kJobStatusActive || status == kJobStatusFailed) {
      Unlink(active, *job);
    } else {
      // A job in no list the status names must not stay linked anywhere once it is
      // deleted or re-added.
      Detach(*job);
    }
    KeepOrDelete(job, deleteIt);
    return 0;
  }
  int32_t Retry(J* job, TimeValue now) {
    if (job == nullptr) return 0;
    const bool listLimitUsed = maxRetries == 0 || job->retryCount >= maxRetries;
    if (listLimitUsed && job->retryCount >= job->maxRetries) return kJobRetriesExhausted;
    Unlink(active, job);
    Detach(job);
    job->status = kJobStatusRetryWait;
    if (now > job->nextRetry) {
      job->retryCount++;
      job->nextRetry = now + retryDelay;
      pending.AddHead(job);
    } else {
      pending.AddTail(job);
    }
    job->memberOf = &pending;
    return 0;
  }
  int32_t Requeue(J* job, bool atHead) {
    if (job == nullptr || !job->ClearStatus()) return 0;
    if (job->memberOf == &active) {
      Unlink(active, job);
    } else {
      Unlink(finished, job);
    }
    Detach(job);
    if (atHead) {
      pending.AddHead(job);
    } else {
      pending.AddTail(job);
    }
    job->memberOf = &pending;
    return 0;
  }
  // Deletes the finished jobs last moved there before `olderThan`.
  void PurgeFinished(TimeValue olderThan) {
    J* job = finished.head;
    while (job != nullptr) {
      J* following = job->next;
      if (job->modTime < olderThan) {
        Unlink(finished, job);
        delete job;
      }
      job = following;
    }
  }
  void DeletePending() { DeleteAllOf(pending); }
  void Delete(J* job) {
    if (job == nullptr || job->memberOf != &pending) return;
    Unlink(pending, job);
    delete job;
  }
  void DumpAllText(CStr* out, bool withOps) {
    for (CLinkedList<J>* list : {&pending, &active, &finished}) {
      for (J* job = list->head; job != nullptr; job = job->next) job->DumpText(out, withOps);
    }
  }

  int32_t maxRetries = 0;
  int32_t retryDelay = 0;
  CLinkedList<J> pending;
  CLinkedList<J> active;
  int32_t keepFinished = 0;
  CLinkedList<J> finished;

 private:
  static bool IsPlacement(int32_t where) {
    return where == kJobAtHead || where == kJobAfterHead || where == kJobAtTail;
  }
  // Unlinks the job from `list` only when it is in it.
  static void Unlink(CLinkedList<J>& list, J* job) {
    if (job->memberOf != &list) return;
    list.Remove(job);
    job->memberOf = nullptr;
  }
  // Unlinks the job from whichever of this list's lists holds it.
  void Detach(J* job) {
    if (job->memberOf == &pending || job->memberOf == &active || job->memberOf == &finished) {
      job->memberOf->Remove(job);
    }
    job->memberOf = nullptr;
  }
  // A job leaves every list before it is deleted, kept or handed back, so no list is
  // left pointing at it.
  void KeepOrDelete(J** job, bool deleteIt) {
    Detach(*job);
    if (keepFinished != 0) {
      (*job)->modTime = ReadSystemClock();
      (*job)->status = kJobStatusFinished;
      finished.AddTail(*job);
      (*job)->memberOf = &finished;
    } else if (deleteIt) {
      delete *job;
      *job = nullptr;
    }
  }
  void DeleteAllOf(CLinkedList<J>& list) {
    for (J* job = list.head; job != nullptr; job = job->next) job->memberOf = nullptr;
    list.DeleteAll();
  }
};

#endif  // SHARED_NET_JOBS_JOB_LIST_H
