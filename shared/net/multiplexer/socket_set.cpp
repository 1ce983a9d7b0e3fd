// CSocketSet: handle bookkeeping and the wait.
#include "shared/net/multiplexer/socket_set.h"

#include <cstdlib>

namespace {

// Keeps the watched handles in one array that goes straight to the poll call, with a map from
// handle to array slot so that lookups need no search. Adding merges memberships into a handle's
// entry, a wait fills in what happened, and the queries answer from both. Results last until the
// next wait or Clear.
constexpr uint16_t kReadWanted = kPollReadable;
constexpr uint16_t kWriteWanted = kPollWritable;

}  // namespace

CSocketSet::CSocketSet() {
  entries = static_cast<PollHandle*>(malloc(sizeof(PollHandle) * kInitialCapacity));
  capacity = entries != nullptr ? kInitialCapacity : 0;
}

CSocketSet::~CSocketSet() { free(entries); }

void CSocketSet::Clear() {
  // Slots are reset while count still covers the entries; the array and the map keep their size
  // for reuse.
  for (int32_t i = 0; i < count; ++i) slotOfHandle[static_cast<size_t>(entries[i].handle)] = -1;
  count = 0;
  highestHandlePlusOne = 0;
}

int32_t CSocketSet::Add(int handle, int readOnly) {
  uint16_t memberships = kReadWanted | kInExceptionSet;
  if (!readOnly) memberships |= kWriteWanted;
  return AddMembership(handle, memberships);
}

int32_t CSocketSet::AddWrite(int handle) {
  return AddMembership(handle, kWriteWanted | kInExceptionSet);
}

bool CSocketSet::MakeRoom() {
  // Growth starts with one slot still free: at 255 of 256 the array doubles to 512. If that fails,
  // the old block stays valid and its last slot can still be used.
  if (capacity - count >= 2) return true;
  const int32_t grown = capacity > 0 ? capacity * 2 : kInitialCapacity;
  void* block = realloc(entries, sizeof(PollHandle) * static_cast<size_t>(grown));
  if (block == nullptr) return capacity > count;
  entries = static_cast<PollHandle*>(block);
  capacity = grown;
  return true;
}

int32_t CSocketSet::AddMembership(int handle, uint16_t memberships) {
  if (handle < 0) return -1;
  const size_t index = static_cast<size_t>(handle);
  if (index < slotOfHandle.size() && slotOfHandle[index] >= 0) {
    // Memberships add up: Add(h, 1) followed by AddWrite(h) leaves one entry watched for read,
    // write and exception. This works in a full set too, as the limit is checked afterwards.
    entries[slotOfHandle[index]].wanted |= memberships;
    return highestHandlePlusOne;
  }
  if (count >= kMaxHandles || !MakeRoom()) return highestHandlePlusOne;
  if (index >= slotOfHandle.size()) slotOfHandle.resize(index + 1, -1);
  slotOfHandle[index] = count;
  entries[count].handle = handle;
  entries[count].wanted = memberships;
  entries[count].happened = 0;
  ++count;
  if (handle + 1 > highestHandlePlusOne) highestHandlePlusOne = handle + 1;
  return highestHandlePlusOne;
}

int32_t CSocketSet::SelectRaw(int32_t ms) {
  // 2500 ms is recorded as 2 s and 500000 us, no limit as -1 and 0.
  timeoutSeconds = ms >= 0 ? ms / 1000 : -1;
  timeoutMicroseconds = ms >= 0 ? (ms % 1000) * 1000 : 0;
  const int32_t ready = PollHandles(entries, count, ms);
  if (ready <= 0) return ready;
  int32_t memberships = 0;
  // PollHandles' result serves only as a sign that something happened; memberships are counted
  // here, so a handle both readable and writable adds 2.
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].happened == 0) continue;
    memberships += IsReadable(entries[i].handle) + IsWritable(entries[i].handle) +
                   HasException(entries[i].handle);
  }
  return memberships;
}

int32_t CSocketSet::Select(int32_t ms) {
  if (count == 0) return 0;
  // A failed wait reads as nothing ready; the error stays in SocketLastError.
  if (SelectRaw(ms) <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    const int handle = entries[i].handle;
    // A hang-up alone makes a handle ready, so one that also has an error must be ruled out here.
    // Later handles can still answer 1.
    if (IsReady(handle) && !HasException(handle)) return 1;
  }
  return 0;
}

const PollHandle* CSocketSet::Find(int handle) const {
  if (handle < 0 || static_cast<size_t>(handle) >= slotOfHandle.size()) return nullptr;
  const int32_t slot = slotOfHandle[static_cast<size_t>(handle)];
  // The pointer holds only until the array next grows, as realloc may move it.
  return slot >= 0 ? &entries[slot] : nullptr;
}

int CSocketSet::IsReadable(int handle) const {
  const PollHandle* entry = Find(handle);
  // Poll reports hang-ups and errors unasked, so the wanted bit decides whether they count as
  // readable.
  if (entry == nullptr || (entry->wanted & kReadWanted) == 0) return 0;
  return (entry->happened & (kPollReadable | kPollHangUp)) != 0;
}

int CSocketSet::IsWritable(int handle) const {
  const PollHandle* entry = Find(handle);
  if (entry == nullptr || (entry->wanted & kWriteWanted) == 0) return 0;
  return (entry->happened & (kPollWritable | kPollHangUp)) != 0;
}

int CSocketSet::HasException(int handle) const {
  const PollHandle* entry = Find(handle);
  if (entry == nullptr || (entry->wanted & kInExceptionSet) == 0) return 0;
  return (entry->happened & (kPollError | kPollInvalid)) != 0;
}
