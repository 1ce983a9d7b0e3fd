// Tests of PollHandles: readiness, time-outs, handles above select's limit, and the
// events reported whether wanted or not.
#include "shared/platform/socket_poll.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace {

// Each test builds connected local socket pairs, brings them into a known state (a byte waiting,
// nothing waiting, one end closed) and compares the count and flags that PollHandles answers. The
// pair owns its two descriptors and closes those that are not negative, so a test that closes one
// itself has to set that slot to -1 first.
struct SocketPair {
  int handles[2] = {-1, -1};
  SocketPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, handles); }
  ~SocketPair() {
    for (int handle : handles) {
      if (handle >= 0) close(handle);
    }
  }
};

// Uses the steady clock, so a change of the system time during a wait cannot distort the result.
// The cast drops fractions: 119.9 ms counts as 119.
int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - start)
      .count();
}

TEST(SocketPollTest, ReportsReadableAndWritableAsWanted) {
  SocketPair pair;
  ASSERT_GE(pair.handles[0], 0);
  ASSERT_EQ(write(pair.handles[1], "x", 1), 1);
  PollHandle entries[2];
  entries[0] = {pair.handles[0], kPollReadable, 0};
  entries[1] = {pair.handles[1], kPollReadable, 0};  // nothing to read on this side
  EXPECT_EQ(PollHandles(entries, 2, 1000), 1);
  EXPECT_EQ(entries[0].happened, kPollReadable);
  EXPECT_EQ(entries[1].happened, 0);

  // The byte is never read, so entry 0 is still ready; with entry 1 now asking for writability the
  // count becomes 2. A wait of 0 ms only looks at the present state.
  entries[1].wanted = kPollWritable;
  EXPECT_EQ(PollHandles(entries, 2, 0), 2);
  EXPECT_EQ(entries[1].happened, kPollWritable);
}

TEST(SocketPollTest, WaitsForTheTimeOutWhenNothingIsReady) {
  SocketPair pair;
  PollHandle entry = {pair.handles[0], kPollReadable, 0};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PollHandles(&entry, 1, 120), 0);
  // The bound lies 10 ms below the requested 120 ms, which leaves room for rounding and timer
  // granularity.
  EXPECT_GE(ElapsedMs(start), 110);
  EXPECT_EQ(entry.happened, 0);
}

TEST(SocketPollTest, ReportsHangUpAndInvalidHandlesUnasked) {
  SocketPair pair;
  close(pair.handles[1]);
  // Keeps the destructor from closing this number a second time, when it might already belong to
  // another descriptor.
  pair.handles[1] = -1;
  // Duplicating and closing yields a number that was valid a moment ago and is now unused. Nothing
  // may open a descriptor between here and the PollHandles call, or the number could be taken
  // again.
  const int closed = dup(pair.handles[0]);
  ASSERT_GE(closed, 0);
  close(closed);
  PollHandle entries[3];
  entries[0] = {pair.handles[0], 0, 0};
  entries[1] = {closed, kPollReadable, 0};
  entries[2] = {-1, kPollReadable, 0};  // ignored
  EXPECT_EQ(PollHandles(entries, 3, 0), 2);
  // Tests just the one bit, because other events may be reported along with a hang-up.
  EXPECT_NE(entries[0].happened & kPollHangUp, 0);
  EXPECT_EQ(entries[1].happened, kPollInvalid);
  EXPECT_EQ(entries[2].happened, 0);
}

TEST(SocketPollTest, WatchesHandlesAboveSelectsLimit) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2100) {
    GTEST_SKIP() << "the hard descriptor limit (" << limit.rlim_max
                 << ") is below the 2100 this test needs";
  }
  const rlim_t saved = limit.rlim_cur;
  // The descriptor limit bounds the numbers themselves, so asking for 2000 or above needs a soft
  // limit beyond that. Raising it up to the hard limit needs no privilege.
  if (limit.rlim_cur < 2100) {
    limit.rlim_cur = 2100;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  SocketPair pair;
  // Answers the lowest free number from 2000 up. The duplicate refers to the same socket, so a
  // byte written to the other end is readable through it.
  const int high = fcntl(pair.handles[0], F_DUPFD_CLOEXEC, 2000);
  ASSERT_GE(high, 2000);
  ASSERT_EQ(write(pair.handles[1], "x", 1), 1);
  PollHandle entry = {high, kPollReadable, 0};
  EXPECT_EQ(PollHandles(&entry, 1, 1000), 1);
  EXPECT_EQ(entry.happened, kPollReadable);
  close(high);
  limit.rlim_cur = saved;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
