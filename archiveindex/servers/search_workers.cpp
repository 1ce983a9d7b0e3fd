// The query port's search threads and their turns (see search_workers.h).
#include "archiveindex/servers/search_workers.h"

#include <utility>

CSearchWorkers::~CSearchWorkers() {
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
    for (auto& [name, caller] : callers) caller.waiting.clear();
    waitingCount = 0;
  }
  wake.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void CSearchWorkers::SetThreadCount(size_t count) {
  std::lock_guard<std::mutex> guard(lock);
  threadLimit = count > 0 ? count : 1;
}

void CSearchWorkers::SetCallerLimit(size_t limit) {
  std::lock_guard<std::mutex> guard(lock);
  callerLimit = limit;
}

bool CSearchWorkers::Post(const std::string& caller, Work work) {
  {
    std::lock_guard<std::mutex> guard(lock);
    const auto known = callers.find(caller);
    if (callerLimit > 0 && known != callers.end() &&
        known->second.waiting.size() + known->second.running >= callerLimit) {
      return false;
    }
    callers[caller].waiting.push_back(std::move(work));
    waitingCount++;
    if (idle < waitingCount && threads.size() < threadLimit) threads.emplace_back([this] { Serve(); });
  }
  wake.notify_all();
  return true;
}

std::map<std::string, CSearchWorkers::Caller>::iterator CSearchWorkers::NextCaller() {
  auto next = callers.end();
  for (auto at = callers.begin(); at != callers.end(); ++at) {
    const Caller& caller = at->second;
    if (caller.waiting.empty() || caller.running >= Share()) continue;
    if (next == callers.end() || caller.running < next->second.running ||
        (caller.running == next->second.running && caller.lastTurn < next->second.lastTurn)) {
      next = at;
    }
  }
  return next;
}

void CSearchWorkers::Serve() {
  const std::unique_ptr<CSearchThreadState> state = makeState ? makeState() : nullptr;
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    idle++;
    auto next = callers.end();
    wake.wait(guard, [&] {
      if (stopping) return true;
      next = NextCaller();
      return next != callers.end();
    });
    idle--;
    if (stopping) return;
    Caller& caller = next->second;
    Work work = std::move(caller.waiting.front());
    caller.waiting.pop_front();
    waitingCount--;
    caller.running++;
    caller.lastTurn = ++turns;
    guard.unlock();
    work(state.get());
    guard.lock();
    // The map keeps its other entries where they are when one goes.
    if (--next->second.running == 0 && next->second.waiting.empty()) callers.erase(next);
    // A caller that was at its share may take a thread again.
    wake.notify_all();
  }
}
