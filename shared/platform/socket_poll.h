// Waiting for many socket handles at once, in place of Winsock's select(): poll() has no
// limit on handle values (select cannot watch a descriptor above 1023), so the network
// layer's socket sets wait through this call.
//
// Interface:
//   PollHandle            one handle, the events wanted and, after the call, the events
//                         that happened;
//   kPoll... flags        readable, writable; error, hang-up and invalid handle are always
//                         reported, wanted or not;
//   PollHandles(entries, count, ms)  waits until at least one entry is ready or ms have
//                         passed (ms < 0: no limit); answers the number of entries with
//                         events, 0 on time-out, -1 on failure with the Winsock code in
//                         SocketLastError. A wait cut short by a signal goes on for the
//                         time that is left. Entries with a negative handle are ignored.
//
// Urgent (out-of-band) data is deliberately not a wanted event: a peer that sends it
// would keep the handle ready for ever and spin a loop that waits here.
#ifndef SHARED_PLATFORM_SOCKET_POLL_H
#define SHARED_PLATFORM_SOCKET_POLL_H

#include <cstdint>

inline constexpr uint16_t kPollReadable = 0x01;
inline constexpr uint16_t kPollWritable = 0x02;
inline constexpr uint16_t kPollError = 0x04;    // the socket has a pending error
inline constexpr uint16_t kPollHangUp = 0x08;   // both directions are shut
inline constexpr uint16_t kPollInvalid = 0x10;  // the handle is not open

struct PollHandle {
  int32_t handle = -1;
  uint16_t wanted = 0;
  uint16_t happened = 0;
};

int32_t PollHandles(PollHandle* entries, int32_t count, int32_t milliseconds);

#endif  // SHARED_PLATFORM_SOCKET_POLL_H
