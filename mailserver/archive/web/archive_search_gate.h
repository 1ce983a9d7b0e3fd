// CArchiveSearchGate: holds the archive page's requests to the archive index service's
// query port (searches and e-mail fetches, each on a worker thread of its own) to as many
// at once as the service's pool takes from the mail server; the rest wait their turn here,
// in the order they came, and only so many of them. Past the service's pool the service
// would close the connections it has no place for: a search waiting here is answered, one
// closed there is lost.
//
// Interface:
//   CArchiveSearchGate(places, waitingMost);
//   SetWaitingMost(count)  how many may wait at once (the web UI's connections: each
//     waiting page holds one);
//   CArchiveSearchGate::Place place(gate, deadline)  a place, waited for (in turn) until
//     the deadline; place.Result() is kArchiveGateEntered, kArchiveGateFull (waitingMost
//     already wait: answered at once) or kArchiveGateTimedOut (no place came in time);
//     an entered place is given back when the Place goes, to the one that waited longest;
//   Running(), Waiting().
//
// Concurrency: every call from any thread; the gate is shared (std::shared_ptr) by the
// area and the work it hands to threads, which may outlive the area.
#ifndef MAILSERVER_ARCHIVE_WEB_ARCHIVE_SEARCH_GATE_H
#define MAILSERVER_ARCHIVE_WEB_ARCHIVE_SEARCH_GATE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

// The archive index service's query port takes four connections per search thread, 32 as
// shipped; the mail server's own take at most half of them, so the page never fills the
// port that the service's other clients need too.
inline constexpr int32_t kArchiveSearchPlaces = 16;
// Waiting searches at least (the web UI's connections when more).
inline constexpr int32_t kArchiveSearchesWaitingLeast = 64;

enum ArchiveGateResult { kArchiveGateEntered, kArchiveGateFull, kArchiveGateTimedOut };

class CArchiveSearchGate {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  CArchiveSearchGate(int32_t places, int32_t waitingMost);
  CArchiveSearchGate(const CArchiveSearchGate&) = delete;
  CArchiveSearchGate& operator=(const CArchiveSearchGate&) = delete;

  void SetWaitingMost(int32_t count);
  int32_t Running();
  int32_t Waiting();

  class Place {
   public:
    Place(CArchiveSearchGate& gate, Deadline deadline);
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ArchiveGateResult Result() const { return result; }

   private:
    CArchiveSearchGate& gate;
    ArchiveGateResult result;
  };

 private:
  ArchiveGateResult Enter(Deadline deadline);
  void Leave();

  std::mutex mutex;
  std::condition_variable turn;
  const int32_t places;
  int32_t waitingMost;
  int32_t running = 0;
  uint64_t nextTicket = 0;
  std::deque<uint64_t> queue;  // the tickets waiting, the longest waiting first
};

#endif  // MAILSERVER_ARCHIVE_WEB_ARCHIVE_SEARCH_GATE_H
