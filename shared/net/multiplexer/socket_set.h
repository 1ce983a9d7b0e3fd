// CSocketSet: the set of socket handles that one wait of the main loop, a listener or a
// blocking client watches, with select()'s three memberships (read, write, exception).
//
// Interface: Clear, Add(handle, readOnly), AddWrite(handle), SelectRaw(ms), Select(ms),
// IsReadable, IsWritable, HasException, IsReady; GetHandleCount. The fields timeout
// seconds and microseconds record the last wait's time-out.
//
// The wait runs on poll() (shared/platform/socket_poll.h), so handles of any value can
// be watched; a set still takes at most kMaxHandles distinct handles, and adding to a
// full set is silently dropped, as adding a handle twice changes nothing.
//
// After a wait: readable means data, end of stream or a hang-up can be read; writable
// means a send can go out (a hang-up counts, so that the send finds the failure);
// exception means the socket has a pending error (a failed non-blocking connect, a
// reset) or the handle is not open. Out-of-band data is not watched.
//
// Invariants: slotOfHandle[h] is the index of h in entries, or -1, for every h below
// the map's size; entries[0 .. count-1] hold distinct handles, each with its wanted
// memberships; highestHandlePlusOne is one above the largest added handle (0 when
// empty). Clear touches only the handles added since the last Clear.
#ifndef SHARED_NET_MULTIPLEXER_SOCKET_SET_H
#define SHARED_NET_MULTIPLEXER_SOCKET_SET_H

#include <cstdint>
#include <vector>

#include "shared/platform/socket_poll.h"

class CSocketSet {
 public:
  static constexpr int32_t kMaxHandles = 8192;
  static constexpr int32_t kInitialCapacity = 256;

  CSocketSet();
  virtual ~CSocketSet();
  CSocketSet(const CSocketSet&) = delete;
  CSocketSet& operator=(const CSocketSet&) = delete;

  void Clear();
  // Read and exception, and write unless readOnly. Answers the highest handle + 1 after
  // the call, or -1 for handle -1 (nothing added).
  int32_t Add(int handle, int readOnly);
  // Write and exception; -1 for handle -1.
  int32_t AddWrite(int handle);

  // One wait of at most ms milliseconds (negative: no limit) over the added handles.
  // Answers the number of ready memberships (a handle both readable and writable counts
  // twice, as select counts), 0 on time-out, -1 on failure.
  int32_t SelectRaw(int32_t ms);
  // 0 at once when nothing was added. Otherwise SelectRaw; 1 when at least one added
  // handle is readable or writable without an exception, else 0 (also on failure).
  int32_t Select(int32_t ms);

  int IsReadable(int handle) const;
  int IsWritable(int handle) const;
  int HasException(int handle) const;
  int IsReady(int handle) const { return IsReadable(handle) || IsWritable(handle); }

  int32_t GetHandleCount() const { return count; }

  int32_t timeoutSeconds = 0;
  int32_t timeoutMicroseconds = 0;
  int32_t highestHandlePlusOne = 0;

 private:
  // Memberships kept in PollHandle::wanted beside the events handed to the wait.
  static constexpr uint16_t kInExceptionSet = 0x8000;

  int32_t AddMembership(int handle, uint16_t memberships);
  // The entry of handle, or null when it was not added.
  const PollHandle* Find(int handle) const;
  bool MakeRoom();

  PollHandle* entries = nullptr;  // malloc'ed; grown with realloc
  int32_t count = 0;
  int32_t capacity = 0;
  std::vector<int32_t> slotOfHandle;
};

#endif  // SHARED_NET_MULTIPLEXER_SOCKET_SET_H
