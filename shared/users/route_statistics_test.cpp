// Tests of the route statistics: counting pairs, flags and marks, the placeholders, the
// questions the spam filter asks, and pruning by age.
#include <gtest/gtest.h>

#include <string>

#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/stored_formats.h"
#include "shared/users/testing/user_database_fixture.h"

namespace {

using RouteStatisticsTest = UserDatabaseFixture;

// Drives the route statistics through the public calls and checks the stored rows with separate
// SQL. The query here joins each route to its two addresses in insertion order, so a result line
// reads sender, recipient, count, size, flags. The pruning test replaces the clock, because age is
// the only thing that makes a route removable.
constexpr const char kRoutes[] =
    "SELECT f.szEAEmail, t.szEAEmail, nRCount, nRSize, nRFlags FROM tabRouteStats, tabEA f, "
    "tabEA t WHERE f.uidEA=idRFrom AND t.uidEA=idRTo ORDER BY tabRouteStats.rowid;";

TEST_F(RouteStatisticsTest, CountsPairsAndKeepsTheMarksUnlessReplaced) {
  ASSERT_EQ(db->UpdateRoute(false, " Out@Site.example\t(x)", "far@away.example", 100, 257), 0);
  ASSERT_EQ(db->UpdateRoute(false, "out@site.example", "FAR@away.example", 50, 2), 0);
  // Both calls hit one row despite different case and trailing junk: count 2, size 100 + 50, and
  // flags 256 kept from 257 plus the new 2.
  EXPECT_EQ(Shell(kRoutes), "out@site.example|far@away.example|2|150|258\n");
  ASSERT_EQ(db->UpdateRoute(true, "out@site.example", "far@away.example", 1, 2), 0);
  // Replacing drops the mark, so 258 becomes plain 2, while count and size go on adding up.
  EXPECT_EQ(Shell(kRoutes), "out@site.example|far@away.example|3|151|2\n");

  EXPECT_EQ(db->UpdateRoute(false, "no-at-sign", "far@away.example", 1, 1), kUserDatabaseError);
  EXPECT_EQ(db->UpdateRoute(false, "", "", 1, 1), 0);
  EXPECT_EQ(Shell("SELECT count(*) FROM tabRouteStats;"), "1\n");

  ASSERT_EQ(db->UpdateRoute(false, "", "a@b.example", 1, 1), 0);
  // The same empty sender with flags 1 and then 2 must be stored under two different placeholders.
  ASSERT_EQ(db->UpdateRoute(false, "", "a@b.example", 1, 2), 0);
  EXPECT_EQ(Shell("SELECT count(*) FROM tabEA WHERE szEAEmail IN (\"" +
                  std::string(kRouteInternalSender) + "\",\"" + kRouteGeneralPlaceholder + "\");"),
            "2\n");
}

// A quoted local part is the address itself, not junk behind it: its route is its own,
// and the spam filter's question about it finds it.
TEST_F(RouteStatisticsTest, AQuotedLocalPartKeepsItsQuotesAndBlanks) {
  // The two blanks inside the quotes must survive, while the case is lowered and the "(x)" behind
  // the address is cut.
  ASSERT_EQ(db->UpdateRoute(false, "me@site.example", " \"Far  Away\"@away.example (x)", 1, 257), 0);
  ASSERT_EQ(db->UpdateRoute(false, "\"john doe\"@away.example", "me@site.example", 1, 2), 0);
  EXPECT_EQ(Shell(kRoutes),
            "me@site.example|\"far  away\"@away.example|1|1|257\n"
            "\"john doe\"@away.example|me@site.example|1|1|2\n");
  EXPECT_TRUE(db->HasSentTo("\"far  away\"@away.example"));
  // This address has only sent mail here, and HasSentTo looks at recipients alone.
  EXPECT_FALSE(db->HasSentTo("\"john doe\"@away.example"));
}

TEST_F(RouteStatisticsTest, AnswersWhetherMailWentOutAndWhetherAMarkedRouteExists) {
  db->UpdateRoute(false, "me@site.example", "you@far.example", 1, 257);
  db->UpdateRoute(false, "me@site.example", "them@far.example", 1, 1);
  db->UpdateRoute(false, "in@far.example", "me@site.example", 1, 2);
  EXPECT_TRUE(db->HasSentTo("YOU@far.example"));
  EXPECT_FALSE(db->HasSentTo("in@far.example"));
  EXPECT_FALSE(db->HasSentTo(nullptr));
  EXPECT_TRUE(db->HasRoute("me@site.example", "you@far.example"));
  EXPECT_TRUE(db->HasRoute(nullptr, "you@far.example"));
  // The route exists, but its flags are a bare 1 without the mark 256.
  EXPECT_FALSE(db->HasRoute("me@site.example", "them@far.example"));

  CSZList recipients;
  ASSERT_EQ(db->ListRoutes(nullptr, &recipients), 0);
  // Of the three routes only the one with 257 lies between 256 and 259.
  ASSERT_EQ(recipients.GetCount(), 1);
  EXPECT_STREQ(recipients.GetAt(0), "you@far.example");

  // "*" clears the mark on every route to the recipient; an unknown address clears none.
  db->UpdateRoute(false, "other@site.example", "you@far.example", 1, 257);
  ASSERT_EQ(db->ClearRouteFlags("never@used.example", "you@far.example", 256), 0);
  EXPECT_TRUE(db->HasRoute("other@site.example", "you@far.example"));
  ASSERT_EQ(db->ClearRouteFlags("*", "you@far.example", 256), 0);
  EXPECT_FALSE(db->HasRoute(nullptr, "you@far.example"));
  EXPECT_EQ(db->ListRoutes(nullptr, &recipients), kUserNotFound);
}

// A log that keeps what it is asked to write.
class RecordingLog : public CLogFile {
 public:
  RecordingLog() : CLogFile("users", false, false, false) {}
  void PrintfV(int32_t, int32_t, const char* format, va_list) override {
    // Keeps the format text without its arguments, which is enough to see whether anything was
    // logged.
    lines += std::string(format) + "\n";
  }
  std::string lines;
};

TimeValue fakeNow = 0;
// The clock source is a plain function without state of its own, so the time it returns lives in a
// global the test can move.
TimeValue FakeClock() { return fakeNow; }

TEST_F(RouteStatisticsTest, PrunesOldRoutesAndUnreferencedAddressesWithoutFalseAlarms) {
  RecordingLog log;
  db->outboundRetentionDays = 10;
  db->inboundRetentionDays = 5;
  SetCachedClockSource(FakeClock);
  fakeNow = 1'000'000'000;
  // The clock caches its value, so it is read repeatedly until the new fakeNow takes effect; the
  // routes below are stamped with it.
  for (int call = 0; call < 64; call++) GetCachedTime();
  db->UpdateRoute(false, "old-in@far.example", "me@site.example", 1, 2);
  db->UpdateRoute(false, "me@site.example", "old-out@far.example", 1, 1);
  // Six days is past the inbound limit of 5 and within the outbound limit of 10, so only one
  // direction has something to prune.
  fakeNow += 6 * 86400;
  for (int call = 0; call < 64; call++) GetCachedTime();
  db->UpdateRoute(false, "me@site.example", "new-out@far.example", 1, 1);

  ASSERT_EQ(db->PruneRoutes(&log), 0);
  // The two outbound routes remain. The inbound sender goes with its route, as no other route uses
  // that address.
  EXPECT_EQ(Shell("SELECT count(*) FROM tabRouteStats;"), "2\n");
  EXPECT_EQ(Shell("SELECT count(*) FROM tabEA WHERE szEAEmail=\"old-in@far.example\";"), "0\n");
  // Nothing old enough outbound is no failure, and nothing is logged.
  EXPECT_EQ(log.lines, "");

  EXPECT_FALSE(db->Maintain(fakeNow));  // probes, finds too few rows
  // Only 100 seconds later the interval has not passed, so this call returns before probing;
  // lastMaintenance staying at fakeNow shows it.
  EXPECT_FALSE(db->Maintain(fakeNow + 100));
  EXPECT_EQ(db->lastMaintenance, fakeNow);
  // Takes the fake clock out again, so that later tests do not run on a frozen time.
  SetCachedClockSource(nullptr);
}

}  // namespace
