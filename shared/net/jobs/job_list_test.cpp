// The job list's queueing, retry and purge rules, and the job dumps.
#include "shared/net/jobs/job_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/net/jobs/job.h"

namespace {

// Drives jobs through the pending, active and finished lists and reads back their order, status
// and retry counts, then checks the job dumps. Times are passed in as plain numbers, so retry
// delays are tested without waiting; only keeping a finished job reads the system clock. Jobs
// given a deletions counter report their own destruction, which shows whether the list or the
// caller owned them.
class TestOp : public COp {};

class TestJob : public CNetJob<TestJob, TestOp> {
 public:
  // uid belongs to a base class, so it is set in the body and not in the initializer list.
  explicit TestJob(int32_t id, int* deletions = nullptr) : deletions(deletions) { uid = id; }
  ~TestJob() override {
    if (deletions != nullptr) (*deletions)++;
  }
  // May be null. Otherwise the counter must outlive the job, including jobs that the list's
  // destructor deletes.
  int* deletions;
};

std::vector<int32_t> Uids(const CLinkedList<TestJob>& list) {
  std::vector<int32_t> uids;
  for (TestJob* job = list.head; job != nullptr; job = job->next) uids.push_back(job->uid);
  return uids;
}

TEST(JobList, AddPlacesJobsAtHeadAfterHeadOrTail) {
  CJobList<TestJob> list;
  list.Add(new TestJob(1), kJobAfterHead);  // empty list: becomes the head
  list.Add(new TestJob(2), kJobAtTail);
  list.Add(new TestJob(3), kJobAtHead);
  list.Add(new TestJob(4), kJobAfterHead);
  // The order grows as 1, then 1 2, then 3 1 2, and job 4 goes in behind head 3.
  EXPECT_EQ(Uids(list.pending), (std::vector<int32_t>{3, 4, 1, 2}));

  TestJob* stray = new TestJob(5);
  list.Add(stray, 7);  // unknown placement: nothing added
  EXPECT_EQ(list.pending.tail->uid, 2);
  TestJob* owned = stray;
  list.AddTakeOwnership(&owned, 7);
  EXPECT_EQ(owned, stray);  // still the caller's
  list.AddTakeOwnership(&owned, kJobAtTail);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(list.pending.tail->uid, 5);
}

TEST(JobList, RetryCountsOneAttemptPerDelayAndHonoursTheLargerLimit) {
  CJobList<TestJob> list;
  list.maxRetries = 3;
  list.retryDelay = 100;
  list.Add(new TestJob(1), kJobAtTail);
  list.Add(new TestJob(2), kJobAtTail);
  TestJob* job = list.TakeNextRunnable(1000);
  ASSERT_EQ(job->uid, 1);
  job->maxRetries = 9;

  TimeValue now = 1000;
  int attempts = 0;
  // The first Retry at 1000 sets nextRetry to 1100, so at 1001 the job is skipped and at 1101 it
  // is taken again.
  while (list.Retry(job, now) == 0) {
    attempts++;
    EXPECT_EQ(list.pending.head, job);
    EXPECT_EQ(job->status, kJobStatusRetryWait);
    // Not runnable before its time while the list has a limit: job 2 goes first.
    TestJob* other = list.TakeNextRunnable(now + 1);
    ASSERT_EQ(other->uid, 2);
    list.Requeue(other, false);
    // The step is 101 because Retry counts an attempt only when now is strictly past nextRetry;
    // with 100 the job would be runnable, but its next failure would go to the tail uncounted.
    now += 101;
    ASSERT_EQ(list.TakeNextRunnable(now), job);
  }
  EXPECT_EQ(attempts, 9);  // the job's own limit of 9 outlasts the list's 3
  EXPECT_EQ(job->retryCount, 9);
  // Retry answers that the attempts are used up before it unlinks anything, so the caller still
  // has to complete or remove the job.
  EXPECT_EQ(list.active.head, job);  // exhausted: stays where it is

  // A second failure within the delay goes to the tail without counting.
  CJobList<TestJob> second;
  second.maxRetries = 3;
  second.retryDelay = 100;
  second.Add(new TestJob(7), kJobAtTail);
  second.Add(new TestJob(8), kJobAtTail);
  TestJob* failing = second.TakeNextRunnable(0);
  failing->maxRetries = 5;
  EXPECT_EQ(second.Retry(failing, 10), 0);
  // Activate ignores the retry time, which lets the job fail again at 50, before its nextRetry of
  // 110.
  second.Activate(failing);
  EXPECT_EQ(second.Retry(failing, 50), 0);
  EXPECT_EQ(failing->retryCount, 1);
  EXPECT_EQ(Uids(second.pending), (std::vector<int32_t>{8, 7}));
}

TEST(JobList, WithoutAListLimitAWaitingJobIsTakenAtOnce) {
  CJobList<TestJob> list;
  list.retryDelay = 100;
  list.Add(new TestJob(1), kJobAtTail);
  TestJob* job = list.TakeNextRunnable(0);
  job->maxRetries = 1;
  ASSERT_EQ(list.Retry(job, 10), 0);
  // nextRetry is 110, but with a list-wide maxRetries of 0 TakeNextRunnable does not look at it.
  EXPECT_EQ(list.TakeNextRunnable(11), job);
  EXPECT_EQ(job->status, kJobStatusActive);
  // A list limit of 0 counts as used up, so the job's own limit of 1 decides alone.
  EXPECT_EQ(list.Retry(job, 200), kJobRetriesExhausted);
}

TEST(JobList, CompleteRemoveAndPurgeKeepOrDeleteJobs) {
  int deletions = 0;
  {
    CJobList<TestJob> list;
    list.Add(new TestJob(1, &deletions), kJobAtTail);
    TestJob* job = list.TakeNextRunnable(0);
    list.Complete(&job, true);
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(deletions, 1);

    list.keepFinished = 1;
    for (int32_t id = 2; id <= 5; id++) list.Add(new TestJob(id, &deletions), kJobAtTail);
    for (int i = 0; i < 3; i++) {
      TestJob* done = list.TakeNextRunnable(0);
      // keepFinished outranks deleteIt: the job moves to finished and the pointer is not cleared.
      list.Complete(&done, true);
      EXPECT_NE(done, nullptr);  // kept in finished
      EXPECT_EQ(done->status, kJobStatusFinished);
    }
    EXPECT_EQ(Uids(list.finished), (std::vector<int32_t>{2, 3, 4}));
    // Complete stamped these jobs with the system clock, so the times are overwritten to put two
    // of them before the cutoff of 100.
    list.finished.head->modTime = 5000;  // the newest stays, the walk goes on behind it
    list.finished.head->next->modTime = 10;
    list.finished.tail->modTime = 20;
    list.PurgeFinished(100);
    EXPECT_EQ(Uids(list.finished), (std::vector<int32_t>{2}));
    EXPECT_EQ(deletions, 3);

    // Removing a finished job takes it out of the finished list before it is deleted.
    list.keepFinished = 0;
    // With keepFinished still set, Remove would put the job back into finished instead of deleting
    // it.
    TestJob* finishedJob = list.finished.head;
    list.Remove(&finishedJob, true);
    EXPECT_EQ(list.finished.head, nullptr);
    EXPECT_EQ(deletions, 4);

    // Job 5 is the one left over, as the loop took only three of the four added.
    TestJob* pendingJob = list.GetPendingHead();
    list.Remove(&pendingJob, false);  // handed back to the caller
    EXPECT_EQ(list.pending.head, nullptr);
    delete pendingJob;
    EXPECT_EQ(deletions, 5);

    list.Add(new TestJob(6, &deletions), kJobAtTail);
    list.Add(new TestJob(7, &deletions), kJobAtTail);
    TestJob* orphan = new TestJob(8, &deletions);
    list.AddActive(&orphan);
    EXPECT_EQ(orphan, nullptr);
    // AddActive leaves the status at 0, so it is the remembered list, not the status, that makes
    // Delete refuse.
    list.Delete(list.active.head);  // not pending: Delete leaves it
    EXPECT_EQ(Uids(list.active), (std::vector<int32_t>{8}));
  }
  // Five were counted before; jobs 6 and 7 in pending and 8 in active make eight.
  EXPECT_EQ(deletions, 8);  // the list deleted what was left in all lists
}

TEST(JobList, RequeueMovesActiveOrFinishedJobsBackToPending) {
  CJobList<TestJob> list;
  list.keepFinished = 1;
  list.Add(new TestJob(1), kJobAtTail);
  list.Add(new TestJob(2), kJobAtTail);
  TestJob* first = list.TakeNextRunnable(0);
  TestJob* second = list.TakeNextRunnable(0);
  TestJob* done = second;
  list.Complete(&done, true);
  // second is still valid only because keepFinished is set. Requeue finds the list to unlink from
  // by itself: finished for this job, active for first.
  list.Requeue(second, true);
  list.Requeue(first, false);
  EXPECT_EQ(Uids(list.pending), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(list.active.head, nullptr);
  EXPECT_EQ(list.finished.head, nullptr);
  EXPECT_EQ(first->status, kJobStatusNew);
}

TEST(Job, OperationsAndDumps) {
  TestJob job(12);
  EXPECT_EQ(job.GetOp(0), nullptr);
  {
    CStr out;
    job.DumpOpsXml(&out);
    EXPECT_EQ(out.GetLength(), 0);
  }
  TestOp* first = new TestOp();
  TestOp* last = new TestOp();
  // The job owns both operations from here and deletes them in its destructor, so the test must
  // not.
  job.AddOp(first);
  job.AddOp(last);
  EXPECT_EQ(job.GetOp(kLastJobOp), last);
  EXPECT_EQ(job.SetCurrentOp(1), last);
  EXPECT_EQ(job.SetCurrentOp(2), nullptr);
  // The failed call above still stored index 2. Without this reset the error would reach the job
  // but no operation.
  job.SetCurrentOp(1);
  job.SetErrorOnCurrentOp(-4, "Timeout", -1);
  EXPECT_EQ(last->error, -4);
  EXPECT_EQ(first->error, 0);
  EXPECT_EQ(job.status, -1);

  job.endpoint.Set("mail.example.org", 8080, 1);
  job.protocol = 4;
  job.login.Set(0, "fred", "secret", 3, nullptr);
  CStr xml;
  job.DumpXml(&xml, true);
  // The e and et attributes appear only where an error is set, so the first operation has neither.
  EXPECT_STREQ(xml.GetTextOrEmpty(),
               "<job type=\"net\" uid=\"12\" s=\"-1\" p=\"0\" m=\"0\" r=\"0\" rc=\"0\" e=\"-4\" "
               "et=\"Timeout\" host=\"mail.example.org\" port=\"8080\" prot=\"4\" ssl=\"1\" "
               "u=\"fred\" p=\"********\" l=\"3\"><ops count=\"2\">\n<op v=\"0\" s=\"0\" />"
               "<op v=\"0\" s=\"-1\" e=\"-4\" et=\"Timeout\" />\n</ops>\n</job>");
  CStr text;
  job.DumpText(&text, false);
  // The network job's text dump replaces the base one, so uid, status and error are absent here.
  EXPECT_STREQ(text.GetTextOrEmpty(), "h:mail.example.org p:8080 pr:4 ssl:1 u:fred p:******** lgn:3");
  EXPECT_EQ(std::string(xml.GetTextOrEmpty()).find("secret"), std::string::npos);
}

}  // namespace
