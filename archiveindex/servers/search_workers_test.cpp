// CSearchWorkers' turns: a client runs at most half of the threads whatever users it
// names, and one of its users half of that, so another client's work, and another user's
// of the same client, starts at once; a client or user with its limit of works waiting or
// running is refused, unless the client is the mail server's, whose works wait their turn
// and can be withdrawn while they wait; a free thread goes to the client that runs the
// fewest works; each thread has its own state.
#include "archiveindex/servers/search_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shared/platform/testing/wait_for.h"

namespace {

// Works that hold their thread until they are released, and what ran.
class CHeldWorks {
 public:
  CSearchWorkers::Work Held(const std::string& name) {
    return [this, name](CSearchThreadState* state) {
      std::unique_lock<std::mutex> guard(lock);
      started.push_back(name);
      states.insert(state);
      const size_t ofCaller = ++runningOf[name[0]];
      highestOf[name[0]] = std::max(highestOf[name[0]], ofCaller);
      released.wait(guard, [&] { return all || freed.count(name) > 0; });
      runningOf[name[0]]--;
      finished++;
    };
  }
  void Release(const std::string& name = "") {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (name.empty()) all = true;
      freed.insert(name);
    }
    released.notify_all();
  }
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> guard(lock);
    return started;
  }
  size_t Finished() {
    std::lock_guard<std::mutex> guard(lock);
    return finished;
  }

  std::mutex lock;
  std::condition_variable released;
  bool all = false;
  std::set<std::string> freed;
  std::vector<std::string> started;
  std::set<CSearchThreadState*> states;
  std::map<char, size_t> runningOf;  // by the caller's letter
  std::map<char, size_t> highestOf;  // the most works of a caller that ran at once
  size_t finished = 0;
};

TEST(SearchWorkersTest, AUserRunsAQuarterOfTheThreadsAndAnotherClientStartsAtOnce) {
  CHeldWorks works;
  std::atomic<int> made{0};
  {
    CSearchWorkers workers([&made] {
      made++;
      return std::make_unique<CSearchThreadState>();
    });
    workers.SetThreadCount(8);
    workers.SetCallerLimit(8);
    for (int work = 0; work < 6; work++) {
      ASSERT_TRUE(workers.Post("a", "", works.Held("a" + std::to_string(work))));
    }
    // A seventh is refused while six, the user's three quarters of its client's limit,
    // wait or run.
    EXPECT_FALSE(workers.Post("a", "", works.Held("a-refused")));
    ASSERT_TRUE(WaitFor([&] { return works.Started().size() == 2; }));
    // The other half of the threads is there for another client at once.
    ASSERT_TRUE(workers.Post("b", "", works.Held("b0")));
    ASSERT_TRUE(WaitFor([&] { return works.Started().size() == 3; }));
    EXPECT_EQ(works.Started().back(), "b0");
    works.Release();
    ASSERT_TRUE(WaitFor([&] { return works.Finished() == 7; }));
    EXPECT_EQ(works.highestOf['a'], 2u);
    // Once the first ones are done, the user may post again.
    EXPECT_TRUE(workers.Post("a", "", works.Held("a6")));
    ASSERT_TRUE(WaitFor([&] { return works.Finished() == 8; }));
  }
  // Each thread made its state once, and every work ran with one of them.
  EXPECT_LE(made.load(), 8);
  EXPECT_LE(works.states.size(), static_cast<size_t>(made.load()));
  EXPECT_EQ(works.states.count(nullptr), 0u);
}

TEST(SearchWorkersTest, AFreeThreadGoesToTheClientThatRunsTheFewest) {
  CHeldWorks works;
  CSearchWorkers workers;
  workers.SetThreadCount(2);  // a share of one thread each
  ASSERT_TRUE(workers.Post("a", "", works.Held("a0")));
  ASSERT_TRUE(WaitFor([&] { return works.Started().size() == 1; }));
  ASSERT_TRUE(workers.Post("a", "", works.Held("a1")));
  ASSERT_TRUE(workers.Post("b", "", works.Held("b0")));
  ASSERT_TRUE(workers.Post("b", "", works.Held("b1")));
  ASSERT_TRUE(workers.Post("c", "", works.Held("c0")));
  ASSERT_TRUE(WaitFor([&] { return works.Started().size() == 2; }));
  EXPECT_EQ(works.Started()[1], "b0");
  // b's thread is free: a is at its share, and c, which runs nothing, goes before b's
  // queue.
  works.Release("b0");
  ASSERT_TRUE(WaitFor([&] { return works.Started().size() == 3; }));
  EXPECT_EQ(works.Started()[2], "c0");
  works.Release();
  ASSERT_TRUE(WaitFor([&] { return works.Finished() == 5; }));
  EXPECT_EQ(works.Started().size(), 5u);
}

// A client that names a user of its own for each work still runs only its half of the
// threads, and is refused past its limit whatever user it names; beside it another
// client, and a second user of a client whose first user has its share, start at once.
TEST(SearchWorkersTest, AClientRunsHalfTheThreadsWhateverUsersItNames) {
  CHeldWorks works;
  CSearchWorkers workers;
  workers.SetThreadCount(8);
  workers.SetCallerLimit(10);
  for (int work = 0; work < 10; work++) {
    ASSERT_TRUE(workers.Post("a", "user" + std::to_string(work), works.Held("a" + std::to_string(work))));
  }
  EXPECT_FALSE(workers.Post("a", "one more user", works.Held("a-refused")));
  ASSERT_TRUE(WaitFor([&] { return works.Started().size() == 4; }));
  for (int work = 0; work < 3; work++) {
    ASSERT_TRUE(workers.Post("b", "x", works.Held("b" + std::to_string(work))));
  }
  ASSERT_TRUE(workers.Post("b", "y", works.Held("y0")));
  // b's user x runs two, its user y the third, though x posted first.
  ASSERT_TRUE(WaitFor([&] { return works.Started().size() == 7; }));
  const std::vector<std::string> started = works.Started();
  EXPECT_EQ(std::multiset<std::string>(started.begin() + 4, started.end()),
            (std::multiset<std::string>{"b0", "b1", "y0"}));
  EXPECT_EQ(works.highestOf['a'], 4u);
  works.Release();
  ASSERT_TRUE(WaitFor([&] { return works.Finished() == 14; }));
}

// The mail server's client is never refused, however many works its users post: they
// wait their turn, and while they wait one can be withdrawn, which then never runs. Beside
// it a limited client (a neighbour at the same address) keeps its own share and limit.
TEST(SearchWorkersTest, AnUnlimitedClientsWorksWaitTheirTurnAndAWaitingOneCanBeWithdrawn) {
  CHeldWorks works;
  CSearchWorkers workers;
  workers.SetThreadCount(4);
  workers.SetCallerLimit(4);
  for (int work = 0; work < 4; work++) {
    ASSERT_NE(workers.Post("n", "user" + std::to_string(work), works.Held("n" + std::to_string(work))), 0u);
  }
  EXPECT_EQ(workers.Post("n", "one more user", works.Held("n-refused")), 0u);
  std::vector<uint64_t> tickets;
  for (int work = 0; work < 12; work++) {
    tickets.push_back(workers.Post("s", "user" + std::to_string(work % 6), works.Held("s" + std::to_string(work)), false));
    ASSERT_NE(tickets.back(), 0u) << work;
  }
  // Each client runs its half of the threads.
  ASSERT_TRUE(WaitFor([&] { return works.Started().size() == 4; }));
  const std::vector<std::string> started = works.Started();
  EXPECT_EQ(std::count_if(started.begin(), started.end(), [](const std::string& name) { return name[0] == 's'; }), 2);
  EXPECT_FALSE(workers.Withdraw("s", "user0", tickets[0])) << "s0 runs already";
  EXPECT_TRUE(workers.Withdraw("s", "user5", tickets[11]));
  EXPECT_FALSE(workers.Withdraw("s", "user5", tickets[11]));
  works.Release();
  ASSERT_TRUE(WaitFor([&] { return works.Finished() == 4 + 11; }));
  const std::vector<std::string> all = works.Started();
  EXPECT_EQ(std::count(all.begin(), all.end(), "s11"), 0);
  EXPECT_EQ(works.highestOf['s'], 2u);
}

// The threads and works kept for the mail server's client: clients of as many addresses
// as there are threads, each within its own share, run all but the kept threads and post
// at most their works together, and the mail server's work then starts at once; with
// nothing kept (the control) the same clients take every thread and post every work.
TEST(SearchWorkersTest, LimitedClientsOfManyAddressesLeaveTheKeptThreadsAndWorks) {
  const struct {
    size_t keptThreads;
    size_t limitedWorks;
    size_t limitedPosted;   // of ten clients, one work each
    size_t limitedStarted;  // before the mail server's work
  } cases[] = {{2, 7, 7, 6}, {0, 0, 10, 8}};
  for (const auto& kept : cases) {
    CHeldWorks works;
    CSearchWorkers workers;
    workers.SetThreadCount(8);
    workers.SetCallerLimit(8);
    workers.SetReserve(kept.keptThreads, kept.limitedWorks);
    size_t posted = 0;
    for (char client = 'a'; client < 'a' + 10; client++) {
      posted += workers.Post(std::string(1, client), "", works.Held(std::string(1, client))) != 0 ? 1 : 0;
    }
    EXPECT_EQ(posted, kept.limitedPosted) << kept.keptThreads;
    ASSERT_TRUE(WaitFor([&] { return works.Started().size() == kept.limitedStarted; })) << kept.keptThreads;
    ASSERT_NE(workers.Post("<mail server>", "", works.Held("M"), false), 0u);
    if (kept.keptThreads > 0) {
      ASSERT_TRUE(WaitFor([&] { return works.Started().size() == kept.limitedStarted + 1; }));
      EXPECT_EQ(works.Started().back(), "M");
    } else {
      EXPECT_EQ(works.Started().size(), kept.limitedStarted) << "every thread is a limited client's";
    }
    works.Release();
    ASSERT_TRUE(WaitFor([&] { return works.Finished() == posted + 1; }));
  }
}

}  // namespace
