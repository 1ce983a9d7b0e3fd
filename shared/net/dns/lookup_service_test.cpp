// Tests of the lookup service with a scripted Resolve: polling, expiry, negative caching,
// retries of "ask again" and their pace, the spread of keys over the workers, the
// workers' threads, and idle workers woken by queued work and by stops.
#include "shared/net/dns/lookup_service.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/threads/thread.h"

namespace {

std::atomic<TimeValue> lookupNow{1000000};
TimeValue LookupClock() { return lookupNow.load(); }

struct Script {
  int result = 0;
  std::string text;
  int32_t timeToLive = 60;
};

class ScriptedService : public CLookupService {
 public:
  ScriptedService() : CLookupService(20, 0) { SetClock(LookupClock); }
  ~ScriptedService() override { StopWorkers(); }

  void Set(const std::string& key, Script script) {
    std::lock_guard<std::mutex> guard(lock);
    scripts[key] = std::move(script);
  }
  int Calls(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock);
    return calls[key];
  }

  int Resolve(CDNSLookupWorker*, int, const char* key, CStr& out, int32_t* timeToLive) override {
    EXPECT_EQ(*timeToLive, kLookupPresetTimeToLive);
    RecordThread();
    std::lock_guard<std::mutex> guard(lock);
    calls[key]++;
    const Script& script = scripts[key];
    out.AssignCString(script.text.c_str());
    *timeToLive = script.timeToLive;
    return script.result;
  }

  std::string threadName;
  size_t stackSize = 0;

 private:
  void RecordThread() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    std::lock_guard<std::mutex> guard(lock);
    threadName = name;
    stackSize = size;
  }

  std::mutex lock;
  std::map<std::string, Script> scripts;
  std::map<std::string, int> calls;
};

// Polls as a caller on its own thread does, until the answer is no longer "pending".
int PollUntilSettled(CLookupService& service, int kind, const char* key, CStr& out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int result = kServiceLookupPending;
  while ((result = service.Lookup(kind, key, out)) == kServiceLookupPending &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result;
}

TEST(LookupService, PendingThenFoundThenLookedUpAgainAfterExpiry) {
  ScriptedService service;
  service.Set("host", {0, "192.0.2.1", 30});
  CStr out;
  EXPECT_EQ(service.Lookup(4, "host", out), kServiceLookupPending);
  EXPECT_EQ(PollUntilSettled(service, 4, "host", out), kServiceLookupFound);
  EXPECT_STREQ(out.GetTextOrEmpty(), "192.0.2.1");
  EXPECT_EQ(service.Lookup(4, "HOST", out), kServiceLookupFound) << "keys ignore case";
  EXPECT_EQ(service.Calls("host"), 1);

  lookupNow += 31;
  service.Set("host", {0, "192.0.2.2", 30});
  EXPECT_EQ(service.Lookup(4, "host", out), kServiceLookupPending) << "expired: queued again";
  EXPECT_EQ(PollUntilSettled(service, 4, "host", out), kServiceLookupFound);
  EXPECT_STREQ(out.GetTextOrEmpty(), "192.0.2.2");
  EXPECT_EQ(service.Calls("host"), 2);
  EXPECT_EQ(service.threadName, kLookupThreadName);
  // The small stack, not the 2 MB of other threads (ThreadSanitizer adds room of its own).
  EXPECT_GE(service.stackSize, kLookupThreadStackSize);
  EXPECT_LT(service.stackSize, kThreadStackSize);
}

TEST(LookupService, AnAnswerWithoutTimeToLiveReachesTheCallerOnceBeforeItIsAskedAgain) {
  ScriptedService service;
  service.Set("zero", {0, "192.0.2.7", 0});
  CStr out;
  EXPECT_EQ(service.Lookup(1, "zero", out), kServiceLookupPending);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (service.GetWorker("zero")->GetPendingCount() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  lookupNow += 2;  // the caller comes back after the answer's time to live ran out
  EXPECT_EQ(service.Lookup(1, "zero", out), kServiceLookupFound);
  EXPECT_STREQ(out.GetTextOrEmpty(), "192.0.2.7");
  EXPECT_EQ(service.Lookup(1, "zero", out), kServiceLookupPending) << "read once, then expired";
  EXPECT_EQ(service.Calls("zero"), 1);
}

TEST(LookupService, FailuresAreCachedUntilTheyExpire) {
  ScriptedService service;
  service.Set("dead", {kServiceLookupFailed, "", 300});
  CStr out;
  service.Lookup(1, "dead", out);
  EXPECT_EQ(PollUntilSettled(service, 1, "dead", out), kServiceLookupFailed);
  for (int pass = 0; pass < 5; pass++) EXPECT_EQ(service.Lookup(1, "dead", out), kServiceLookupFailed);
  lookupNow += 299;
  EXPECT_EQ(service.Lookup(1, "dead", out), kServiceLookupFailed);
  EXPECT_EQ(service.Calls("dead"), 1);
  lookupNow += 2;
  EXPECT_EQ(service.Lookup(1, "dead", out), kServiceLookupPending);
  EXPECT_EQ(PollUntilSettled(service, 1, "dead", out), kServiceLookupFailed);
  EXPECT_EQ(service.Calls("dead"), 2);
  EXPECT_EQ(service.Lookup(1, "", out), kServiceLookupFailed) << "empty key";
}

TEST(LookupService, AskAgainIsRetriedSixteenTimesThenStoredAsFailure) {
  ScriptedService service;
  service.Set("flaky", {kServiceLookupPending, "", 300});
  CStr out;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(PollUntilSettled(service, 1, "flaky", out), kServiceLookupFailed);
  EXPECT_EQ(service.Calls("flaky"), 1 + kLookupMaxRetries);
  // A busy worker keeps its pace: 1 ms after each lookup and the thread's 10 ms between
  // passes, so the tries cannot come faster than that.
  EXPECT_GE(std::chrono::steady_clock::now() - begun,
            std::chrono::milliseconds(kLookupMaxRetries * 11));
}

// Waits (bounded) until the worker's thread waits idle for work.
bool WaitUntilIdle(CDNSLookupWorker& worker) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!worker.IsWaitingForWork()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// An idle worker waits for work rather than looking for it now and then: a new key and
// an expired entry asked again each end its wait at once, and so does deleting the
// service. The bounds are half the idle wait's safety time-out, which is what a missing
// wake-up would cost; the wake-up count shows that the signal, not the time-out, ended
// the wait.
TEST(LookupService, QueuedWorkAndStopsEndTheIdleWaitAtOnce) {
  auto service = std::make_unique<ScriptedService>();
  service->Set("wake", {0, "192.0.2.7", 30});
  CDNSLookupWorker* worker = service->GetWorker("wake");
  ASSERT_NE(worker, nullptr);
  const auto bound = std::chrono::milliseconds(kLookupIdleWaitMs / 2);
  for (const char* round : {"new key", "expired entry"}) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(WaitUntilIdle(*worker));
    const int64_t wakeUps = worker->GetWakeUpCount();
    const auto begun = std::chrono::steady_clock::now();
    CStr out;
    EXPECT_EQ(service->Lookup(4, "wake", out), kServiceLookupPending);
    EXPECT_EQ(PollUntilSettled(*service, 4, "wake", out), kServiceLookupFound);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, bound);
    EXPECT_EQ(worker->GetWakeUpCount(), wakeUps + 1);
    lookupNow += 31;
  }
  EXPECT_EQ(service->Calls("wake"), 2);

  ASSERT_TRUE(WaitUntilIdle(*worker));
  const auto begun = std::chrono::steady_clock::now();
  service.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, bound);
}

// Callers on several threads ask new keys one after another, so that lookups keep
// arriving while workers go idle: none may be left for the idle wait's time-out.
TEST(LookupService, NoQueuedLookupWaitsForTheIdleTimeOut) {
  ScriptedService service;
  constexpr int kCallers = 4;
  constexpr int kRounds = 25;
  std::atomic<int64_t> slowestMs{0};
  std::atomic<int> found{0};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < kCallers; caller++) {
    callers.emplace_back([&, caller] {
      CStr out;
      for (int round = 0; round < kRounds; round++) {
        const std::string key = "c" + std::to_string(caller) + "-" + std::to_string(round);
        service.Set(key, {0, key, 60});
        const auto begun = std::chrono::steady_clock::now();
        found += PollUntilSettled(service, 4, key.c_str(), out) == kServiceLookupFound;
        const int64_t tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - begun)
                                   .count();
        int64_t slowest = slowestMs.load();
        while (tookMs > slowest && !slowestMs.compare_exchange_weak(slowest, tookMs)) {
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(found.load(), kCallers * kRounds);
  EXPECT_LT(slowestMs.load(), int64_t{kLookupIdleWaitMs / 2});
}

TEST(LookupService, AnEntryOfAnotherKindAnswersFailure) {
  ScriptedService service;
  service.Set("shared", {0, "text", 60});
  CStr out;
  EXPECT_EQ(PollUntilSettled(service, 4, "shared", out), kServiceLookupFound);
  EXPECT_EQ(service.Lookup(1, "shared", out), kServiceLookupFailed);
}

TEST(LookupService, KeysSpreadOverTheWorkersAndStayWithTheirWorker) {
  ScriptedService service;
  std::set<CDNSLookupWorker*> used;
  for (int index = 0; index < 100; index++) {
    const std::string key = "host" + std::to_string(index) + ".example.com";
    CDNSLookupWorker* worker = service.GetWorker(key.c_str());
    ASSERT_NE(worker, nullptr);
    used.insert(worker);
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(service.GetWorker(key.c_str()), worker);
    EXPECT_EQ(service.GetWorker(upper.c_str()), worker);
  }
  EXPECT_GE(used.size(), 15u) << "100 keys should reach most of the 20 workers";

  // 100 lookups at once all settle.
  CStr out;
  for (int index = 0; index < 100; index++) {
    const std::string key = "k" + std::to_string(index);
    service.Set(key, {0, "v" + std::to_string(index), 60});
    service.Lookup(4, key.c_str(), out);
  }
  for (int index = 0; index < 100; index++) {
    const std::string key = "k" + std::to_string(index);
    ASSERT_EQ(PollUntilSettled(service, 4, key.c_str(), out), kServiceLookupFound) << key;
    EXPECT_EQ(std::string(out.GetTextOrEmpty()), "v" + std::to_string(index));
  }
}

TEST(LookupService, MemoryEstimate) {
  ScriptedService service;
  EXPECT_EQ(service.GetMemoryUsage(), 44 + 4 * 20);
  service.Set("abc", {0, "xyz", 60});
  CStr out;
  PollUntilSettled(service, 4, "abc", out);
  EXPECT_EQ(service.GetMemoryUsage(), 44 + 4 * 20 + 20 * 32 + 28 + 46 + 3 + 3);
}

}  // namespace
