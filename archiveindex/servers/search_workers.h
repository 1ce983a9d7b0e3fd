// CSearchWorkers: the threads on which the query port runs its e-mail searches, so that a
// slow search holds neither the searches beside it nor the service's main loop (the index
// port, the admin endpoint and the web interface share that loop).
//
// Interface: CSearchWorkers(); SetThreadCount(count) (at least 1; the port's connection
// count, so that every connection can have its search running); Post(work): the work runs on
// an idle thread, on a new one while fewer than the count run, else once a thread is free,
// in the order posted. The destructor waits for the work that runs and drops the rest.
#ifndef ARCHIVEINDEX_SERVERS_SEARCH_WORKERS_H
#define ARCHIVEINDEX_SERVERS_SEARCH_WORKERS_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CSearchWorkers {
 public:
  CSearchWorkers() = default;
  ~CSearchWorkers();
  CSearchWorkers(const CSearchWorkers&) = delete;
  CSearchWorkers& operator=(const CSearchWorkers&) = delete;

  void SetThreadCount(size_t count);
  void Post(std::function<void()> work);

 private:
  void Serve();

  std::mutex lock;  // guards the members below
  std::condition_variable wake;
  std::deque<std::function<void()>> waiting;
  std::vector<std::thread> threads;
  size_t threadLimit = 1;
  size_t idle = 0;
  bool stopping = false;
};

#endif  // ARCHIVEINDEX_SERVERS_SEARCH_WORKERS_H
