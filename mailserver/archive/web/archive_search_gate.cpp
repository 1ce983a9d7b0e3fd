// CArchiveSearchGate: the archive page's requests to the archive index service held to
// its pool (see archive_search_gate.h).
#include "mailserver/archive/web/archive_search_gate.h"

#include <algorithm>

CArchiveSearchGate::CArchiveSearchGate(int32_t places, int32_t waitingMost)
    : places(std::max(places, 1)), waitingMost(std::max(waitingMost, 0)) {}

void CArchiveSearchGate::SetWaitingMost(int32_t count) {
  std::lock_guard<std::mutex> guard(mutex);
  waitingMost = std::max(count, 0);
}

int32_t CArchiveSearchGate::Running() {
  std::lock_guard<std::mutex> guard(mutex);
  return running;
}

int32_t CArchiveSearchGate::Waiting() {
  std::lock_guard<std::mutex> guard(mutex);
  return static_cast<int32_t>(queue.size());
}

ArchiveGateResult CArchiveSearchGate::Enter(Deadline deadline) {
  std::unique_lock<std::mutex> guard(mutex);
  if (queue.empty() && running < places) {
    running++;
    return kArchiveGateEntered;
  }
  if (static_cast<int32_t>(queue.size()) >= waitingMost) return kArchiveGateFull;
  const uint64_t ticket = nextTicket++;
  queue.push_back(ticket);
  const bool entered =
      turn.wait_until(guard, deadline, [&] { return queue.front() == ticket && running < places; });
  queue.erase(std::find(queue.begin(), queue.end(), ticket));
  if (entered) running++;
  // The next in line may have a place now (this one's, or one it went past waiting).
  turn.notify_all();
  return entered ? kArchiveGateEntered : kArchiveGateTimedOut;
}

void CArchiveSearchGate::Leave() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    running--;
  }
  turn.notify_all();
}

CArchiveSearchGate::Place::Place(CArchiveSearchGate& gate, Deadline deadline)
    : gate(gate), result(gate.Enter(deadline)) {}

CArchiveSearchGate::Place::~Place() {
  if (result == kArchiveGateEntered) gate.Leave();
}
