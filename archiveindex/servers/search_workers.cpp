// The query port's search threads (see search_workers.h).
#include "archiveindex/servers/search_workers.h"

#include <utility>

CSearchWorkers::~CSearchWorkers() {
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
    waiting.clear();
  }
  wake.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void CSearchWorkers::SetThreadCount(size_t count) {
  std::lock_guard<std::mutex> guard(lock);
  threadLimit = count > 0 ? count : 1;
}

void CSearchWorkers::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(lock);
    waiting.push_back(std::move(work));
    if (idle < waiting.size() && threads.size() < threadLimit) threads.emplace_back([this] { Serve(); });
  }
  wake.notify_one();
}

void CSearchWorkers::Serve() {
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    idle++;
    wake.wait(guard, [this] { return stopping || !waiting.empty(); });
    idle--;
    if (stopping) return;
    std::function<void()> work = std::move(waiting.front());
    waiting.pop_front();
    guard.unlock();
    work();
    guard.lock();
  }
}
