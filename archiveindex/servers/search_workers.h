// CSearchWorkers: the threads on which the query port runs its e-mail searches, so that a
// slow search holds neither the searches beside it nor the service's main loop (the index
// port, the admin endpoint and the web interface share that loop), and so that no caller
// holds every thread: each caller (a client, or a user of a client) gets a share of them.
//
// Interface: CSearchWorkers(makeState); SetThreadCount(count) (at least 1);
// SetCallerLimit(limit): the most works one caller may have waiting or running (0: no
// limit); Post(caller, work) -> false, and nothing posted, when the caller has its limit
// already; else work(state) runs on a thread once its turn comes, with that thread's own
// state. makeState (may be empty) makes each thread's state on the
// thread as it starts (the search's read connection); the state lives as long as its
// thread. The destructor waits for the work that runs and drops the rest.
//
// Turns: a caller runs at most half of the threads (at least one) at a time, so the other
// half is there for everyone else at once. A free thread takes the oldest waiting work of
// the caller that runs the fewest searches (of those below their share; the caller whose
// turn came longest ago first), so a newcomer goes before a caller with a queue of its own;
// each caller's works run in the order posted.
#ifndef ARCHIVEINDEX_SERVERS_SEARCH_WORKERS_H
#define ARCHIVEINDEX_SERVERS_SEARCH_WORKERS_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What one search thread keeps from one search to the next.
class CSearchThreadState {
 public:
  virtual ~CSearchThreadState() = default;
};

class CSearchWorkers {
 public:
  using StateMaker = std::function<std::unique_ptr<CSearchThreadState>()>;
  using Work = std::function<void(CSearchThreadState*)>;

  explicit CSearchWorkers(StateMaker makeState = nullptr) : makeState(std::move(makeState)) {}
  ~CSearchWorkers();
  CSearchWorkers(const CSearchWorkers&) = delete;
  CSearchWorkers& operator=(const CSearchWorkers&) = delete;

  void SetThreadCount(size_t count);
  void SetCallerLimit(size_t limit);
  bool Post(const std::string& caller, Work work);

 private:
  struct Caller {
    std::deque<Work> waiting;
    size_t running = 0;
    uint64_t lastTurn = 0;  // when it last took a thread (a count of turns)
  };
  void Serve();
  // The caller whose work a free thread takes next; callers.end() when none may run.
  std::map<std::string, Caller>::iterator NextCaller();
  size_t Share() const { return threadLimit / 2 > 0 ? threadLimit / 2 : 1; }

  const StateMaker makeState;
  std::mutex lock;  // guards the members below
  std::condition_variable wake;
  // Only callers with work waiting or running; invariant: waitingCount is the sum of
  // their waiting works.
  std::map<std::string, Caller> callers;
  size_t waitingCount = 0;
  uint64_t turns = 0;
  std::vector<std::thread> threads;
  size_t threadLimit = 1;
  size_t callerLimit = 0;
  size_t idle = 0;
  bool stopping = false;
};

#endif  // ARCHIVEINDEX_SERVERS_SEARCH_WORKERS_H
