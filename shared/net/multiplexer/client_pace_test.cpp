// CClientPace: how far a transfer is behind 64 KB per time-out after its grace, in a
// table of transfers (bytes and seconds since its start).
#include "shared/net/multiplexer/client_pace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Checks the arithmetic of CClientPace::Lag with made-up times and byte counts, so nothing waits
// or opens a connection. The table test starts a fresh pace for each row at a non-zero time and
// count, so a Lag that forgot to subtract either would fail. The second test covers the early
// returns, where Lag gives the lowest int64_t instead of a computed number.
TEST(ClientPaceTest, LagIsTheTimeBeyondTheGraceAndWhatTheBytesEarned) {
  constexpr int64_t kPace = CClientPace::kPaceBytes;
  constexpr TimeValue kStart = 1000000;
  constexpr int64_t kBefore = 4096;  // the connection's count when the transfer began
  // Each lag is elapsed - grace - earned, with earned rounded down: 12000 bytes at 8 seconds per
  // 64 KB earn 1 second, so 10 - 2 - 1 = 7.
  const struct {
    const char* name;
    TimeValue elapsed;
    int64_t bytes;
    TimeValue grace;
    int32_t secondsPerPace;
    int64_t lag;
  } rows[] = {
      {"a byte within the first time-out", 59, 1, 60, 60, -1},
      {"a byte a second past it", 61, 1, 60, 60, 1},
      {"64 KB earn a second time-out", 119, kPace, 60, 60, -1},
      {"and no more", 121, kPace, 60, 60, 1},
      {"half of 64 KB earns half of it", 90, kPace / 2, 60, 60, 0},
      {"a short grace, as for making room", 3, 100, 2, 60, 1},
      {"a normal upload stays ahead for ever", 3600, 100 * kPace, 2, 60, -2402},
      {"a short time-out asks a faster pace", 10, kPace, 1, 1, 8},
      {"time going back is never behind", -5, 0, 60, 60, -65},
      {"1,200 B/s is behind the normal pace", 10, 12000, 2, CClientPace::kNormalPaceSeconds, 7},
      {"as 8 KB/s is not", 10, 10 * 8192, 2, CClientPace::kNormalPaceSeconds, -2},
      {"and 1 MB/s far from it", 10, 10 * 1048576, 2, CClientPace::kNormalPaceSeconds, -1272},
  };
  for (const auto& row : rows) {
    CClientPace pace;
    pace.Start(kStart, kBefore);
    EXPECT_TRUE(pace.IsRunning());
    EXPECT_EQ(pace.GetStart(), kStart);
    EXPECT_EQ(pace.Lag(kStart + row.elapsed, kBefore + row.bytes, row.grace, row.secondsPerPace), row.lag)
        << row.name;
  }
}

TEST(ClientPaceTest, AStoppedPaceOrAnEnormousTransferIsNeverBehind) {
  CClientPace pace;
  EXPECT_FALSE(pace.IsRunning());
  EXPECT_LT(pace.Lag(100, 0, 0, 60), 0);
  pace.Start(0, 0);
  pace.Stop();
  EXPECT_LT(pace.Lag(1000000, 0, 0, 60), 0);
  // These bytes make 2^47 - 1 units, far above the limit of 1 that this secondsPerPace leaves, so
  // Lag returns before multiplying.
  pace.Start(0, 0);
  EXPECT_LT(pace.Lag(1000000, std::numeric_limits<int64_t>::max(), 0, std::numeric_limits<int32_t>::max()), 0);
}

}  // namespace
