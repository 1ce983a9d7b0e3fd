// The read-ahead of the e-mail index (see email_read_ahead.h).
#include "archiveindex/indexes/email_read_ahead.h"

#include <algorithm>

#include "shared/base/threads/thread.h"

CEmailReadAhead::~CEmailReadAhead() {
  {
    std::lock_guard<std::mutex> held(lock);
    stopping = true;
  }
  changed.notify_all();
  if (started) thread.Join();
}

bool CEmailReadAhead::Start() {
  if (!started) started = thread.Start(kReadAheadThreadName, kThreadStackSize, &Entry, this);
  return started;
}

void CEmailReadAhead::Request(const char* path) {
  if (!started || path == nullptr || *path == 0) return;
  {
    std::lock_guard<std::mutex> held(lock);
    for (const Slot& slot : slots) {
      if (slot.path == path) return;
    }
    // A slot in work that is dropped here is freed by the worker when it finishes.
    while (slots.size() >= kReadAheadDepth) slots.pop_front();
    Slot& slot = slots.emplace_back();
    slot.serial = nextSerial++;
    slot.path = path;
  }
  changed.notify_all();
}

std::unique_ptr<CPreparedEmail> CEmailReadAhead::Take(const char* path) {
  if (!started || path == nullptr) return nullptr;
  std::lock_guard<std::mutex> held(lock);
  const auto found = std::find_if(slots.begin(), slots.end(),
                                  [&](const Slot& slot) { return slot.path == path; });
  if (found == slots.end()) return nullptr;
  // The caller never waits: a file not finished yet it prepares itself. On a busy
  // machine the worker may wait long for a processor; the caller must not wait with it.
  // A slot still in work is freed by the worker when it finishes.
  std::unique_ptr<CPreparedEmail> prepared = std::move(found->prepared);
  slots.erase(slots.begin(), found + 1);
  return prepared;
}

bool CEmailReadAhead::IsPrepared(const char* path) {
  std::lock_guard<std::mutex> held(lock);
  return std::any_of(slots.begin(), slots.end(), [&](const Slot& slot) {
    return slot.prepared != nullptr && slot.path == path;
  });
}

void CEmailReadAhead::Entry(void* self) { static_cast<CEmailReadAhead*>(self)->Work(); }

void CEmailReadAhead::Work() {
  std::unique_lock<std::mutex> held(lock);
  while (!stopping) {
    const auto next = std::find_if(slots.begin(), slots.end(), [](const Slot& slot) {
      return !slot.working && slot.prepared == nullptr;
    });
    if (next == slots.end()) {
      changed.wait(held);
      continue;
    }
    next->working = true;
    const uint64_t serial = next->serial;
    const std::string path = next->path;
    held.unlock();
    std::unique_ptr<CPreparedEmail> prepared = PrepareEmailFile(path.c_str());
    if (prepared->result == 0) DescribeEmail(*prepared);
    held.lock();
    const auto slot = std::find_if(slots.begin(), slots.end(),
                                   [&](const Slot& waiting) { return waiting.serial == serial; });
    if (slot != slots.end()) {
      slot->prepared = std::move(prepared);
    } else {
      // Dropped meanwhile: freed outside the lock, as the work was done outside it.
      held.unlock();
      prepared.reset();
      held.lock();
    }
  }
}
