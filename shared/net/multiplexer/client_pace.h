// CClientPace: the pace of one transfer from a client to a server (an HTTP request, an
// SMTP command line or message), held against the least a server asks of a client that
// sends: kPaceBytes (64 KB) per time-out, after a first grace period.
//
// Interface:
//   Start(now, receivedSoFar)   the transfer begins; receivedSoFar is the connection's
//                               count of received bytes at that moment (of sent bytes,
//                               for the pace at which a client reads what it is sent);
//   Stop(), IsRunning(), GetStart(), MoveStartBack(seconds);
//   Lag(now, receivedNow, grace, secondsPerPace) -> seconds the transfer is behind its
//       allowance: (now - start) - grace - (bytes since start) x secondsPerPace / 64 KB;
//       above 0 the client is slower than the pace, 0 or less it keeps it (a stopped
//       pace is never behind);
//   Bytes(countNow) -> the bytes since the start (0 when stopped): how much of its own
//       transfer a client has moved.
//
// With the time-out as both grace and seconds per 64 KB, a transfer of n bytes is given
// (1 + n / 64 KB) time-outs in all: a client that trickles bytes to keep its connection
// from falling silent holds it for one time-out, while a large upload or message at any
// rate a real link gives is never cut. Servers also ask the pace with a short grace when
// a client waits for a connection, so that a slow one makes room (multiplexed_server.h).
//
// The normal pace (kNormalPaceSeconds per 64 KB, 8 KB a second) is what a client that
// sends at all keeps on the slowest line in use (64 kbit/s): a server whose pool is full
// while a client waits holds a session's transfer to it, and an idle session its whole
// time in its connection, from a Start at the accept with none received. The time-out's pace, a
// little above 1 KB a second, only says that a client is sending; a client just above it
// sends eight times slower than any link would make it.
//
// Invariants: bytes and time only ever grow while running; the lag of a transfer that
// keeps sending at the pace stays at or below 0 however long it lasts.
#ifndef SHARED_NET_MULTIPLEXER_CLIENT_PACE_H
#define SHARED_NET_MULTIPLEXER_CLIENT_PACE_H

#include <cstdint>

#include "shared/base/time/time_value.h"

class CClientPace {
 public:
  static constexpr int64_t kPaceBytes = 65536;
  // Seconds per kPaceBytes of the normal pace (above).
  static constexpr int32_t kNormalPaceSeconds = 8;

  void Start(TimeValue now, int64_t receivedSoFar);
  void Stop() { running = false; }
  // The transfer counts as begun that much earlier (bytes that waited for the server,
  // credited at a pace).
  void MoveStartBack(TimeValue seconds) { start -= seconds; }
  bool IsRunning() const { return running; }
  TimeValue GetStart() const { return start; }
  int64_t Lag(TimeValue now, int64_t receivedNow, TimeValue grace, int32_t secondsPerPace) const;
  int64_t Bytes(int64_t countNow) const;

 private:
  bool running = false;
  TimeValue start = 0;
  int64_t startBytes = 0;  // the connection's received count when the transfer began
};

#endif  // SHARED_NET_MULTIPLEXER_CLIENT_PACE_H
