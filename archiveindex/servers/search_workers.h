// CSearchWorkers: the threads on which the query port runs its e-mail searches, so that a
// slow search holds neither the searches beside it nor the service's main loop (the index
// port, the admin endpoint and the web interface share that loop), and so that no caller
// holds every thread: each client gets a share of them, and each user of a client a
// share of the client's.
//
// Interface: CSearchWorkers(makeState); SetThreadCount(count) (at least 1);
// SetCallerLimit(limit): the most works one limited client may have waiting or running (0:
// no limit), of which one user of that client may have three quarters (at least one), so
// that its other users still get in; Post(client, user, work, limited) -> 0, and nothing
// posted, when a limited client or its user has its limit already; else a ticket (not 0),
// and work(state) runs on a thread once its turn comes, with that thread's own state. An
// unlimited client (one whose searches the caller knows to be the mail server's) is never
// refused: its works wait their turn, however many there are. Withdraw(client, user,
// ticket) -> true when the work was still waiting: it is dropped and never runs.
// SetReserve(threads, limitedWorks): the limited clients together run at most all but
// `threads` of the threads (those are the unlimited client's), and have at most
// `limitedWorks` works waiting or running (0: no limit); a work past that is refused.
// makeState (may be empty) makes each thread's state on the thread as it starts (the
// search's read connection); the state lives as long as its thread. The destructor waits
// for the work that runs and drops the rest.
//
// Turns: a client runs at most half of the threads (at least one) at a time, so the other
// half is there for every other client at once, whatever users the client names; a user
// runs at most half of its client's share (at least one), so another user of the same
// client has a thread too. A free thread takes, of the clients below their share, the one
// that runs the fewest searches (the one whose turn came longest ago first), and of its
// users below their share the one that runs the fewest in the same way, and that user's
// oldest waiting work: a newcomer goes before a queue, and each user's works run in the
// order posted.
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
#include <utility>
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
  void SetReserve(size_t threads, size_t limitedWorks);
  uint64_t Post(const std::string& client, const std::string& user, Work work, bool limited = true);
  bool Withdraw(const std::string& client, const std::string& user, uint64_t ticket);

 private:
  // What a client, and a user within it, runs and when it last took a thread.
  struct Turns {
    size_t waiting = 0;
    size_t running = 0;
    uint64_t lastTurn = 0;  // a count of turns
  };
  struct User : Turns {
    std::deque<std::pair<uint64_t, Work>> works;  // ticket, work
  };
  struct Client : Turns {
    std::map<std::string, User> users;
    bool limited = true;
  };
  void Serve();
  // The client and user whose work a free thread takes next; false when none may run.
  bool NextWork(std::map<std::string, Client>::iterator& client, std::map<std::string, User>::iterator& user);
  size_t ClientShare() const { return threadLimit / 2 > 0 ? threadLimit / 2 : 1; }
  size_t UserShare() const { return ClientShare() / 2 > 0 ? ClientShare() / 2 : 1; }
  size_t UserLimit() const { return callerLimit * 3 / 4 > 0 ? callerLimit * 3 / 4 : 1; }

  const StateMaker makeState;
  std::mutex lock;  // guards the members below
  std::condition_variable wake;
  // Only clients and users with work waiting or running; invariant: each Turns' waiting
  // counts the works below it, and waitingCount those of all clients.
  std::map<std::string, Client> clients;
  size_t waitingCount = 0;
  uint64_t turns = 0;
  uint64_t lastTicket = 0;
  std::vector<std::thread> threads;
  size_t threadLimit = 1;
  size_t callerLimit = 0;
  size_t reservedThreads = 0;
  size_t limitedWorkLimit = 0;
  // The works of limited clients, waiting and running.
  size_t limitedWaiting = 0;
  size_t limitedRunning = 0;
  size_t idle = 0;
  bool stopping = false;
};

#endif  // ARCHIVEINDEX_SERVERS_SEARCH_WORKERS_H
