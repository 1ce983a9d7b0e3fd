// Tests of sessions and their table: the id text, expiry with and without the
// keep-logged-in flag, pending sessions that lookups do not touch, the pending cap,
// variables and the browser clock offset.
#include "shared/web/auth/web_session_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/web/auth/testing/fake_user_lookup.h"

namespace {

// Exercises CWebSessionTable and CWebSession with fixed times passed in as arguments, so expiry is
// tested without waiting. The fixture creates sessions through the table and counts what the
// observer hears. Its directory of users is separate from the accounts put into sessions: a test
// that looks up a logged-in session with &users must add the name there first, or the lookup
// deletes the session. Tests that need an id after its session may be gone copy the text
// beforehand.
constexpr TimeValue kStart = 1700000000;

class RecordingObserver : public CWebSessionObserver {
 public:
  void OnSessionAdded(CWebSession*) override { ++added; }
  void OnSessionDeleted(CWebSession*) override { ++deleted; }
  int added = 0;
  int deleted = 0;
};

class WebSessionTableTest : public ::testing::Test {
 protected:
  // A null user makes a pending session, any other a logged-in one. Each starts with lastAccess at
  // kStart, the base for the expiry sums below.
  CWebSession* NewSession(const char* user) {
    std::unique_ptr<CUserAccount> account;
    if (user != nullptr) account = std::make_unique<CFakeUserAccount>(user, "pw");
    return table.CreateSession(std::move(account), "127.0.0.1", kStart);
  }
  // Returns a copy, which stays valid after the table has deleted the session.
  static std::string Id(const CWebSession* session) { return session->GetIdText().GetTextOrEmpty(); }

  // Declared before the table and so destroyed after it: the table's destructor still reports its
  // remaining sessions to this observer.
  RecordingObserver observer;
  CWebSessionTable table{&observer};
  CFakeUserLookup users;
};

TEST_F(WebSessionTableTest, IdTextIsBase64OfRandomKeyAndTime) {
  CWebSession* a = NewSession(nullptr);
  CWebSession* b = NewSession(nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  CStr decoded(a->GetIdText().GetTextOrEmpty());
  decoded.FromBase64();
  EXPECT_EQ(std::string(decoded.GetTextOrEmpty()),
            std::string(a->GetKey()) + "," + std::to_string(kStart));
  // 16 random bytes written as two hex digits each.
  EXPECT_EQ(strlen(a->GetKey()), 32u);
  // Both sessions were made with the same time, so only the random key can tell their ids apart.
  EXPECT_STRNE(a->GetKey(), b->GetKey());
  EXPECT_EQ(Id(a).find_first_of("\r\n "), std::string::npos);
  EXPECT_EQ(observer.added, 2);
}

TEST_F(WebSessionTableTest, LookupRejectsIdsWithoutCommaOrKey) {
  CWebSession* session = NewSession("alice");
  users.Add("alice", "pw");
  EXPECT_EQ(table.FindSession(Id(session).c_str(), true, &users, kStart), session);
  // A real key, encoded without the comma and time, must be refused even though a session with
  // that key exists.
  CStr noComma(session->GetKey());
  noComma.ToBase64(false);
  EXPECT_EQ(table.FindSession(noComma.GetTextOrEmpty(), true, &users, kStart), nullptr);
  EXPECT_EQ(table.FindSession("", true, &users, kStart), nullptr);
  EXPECT_EQ(table.FindSession(nullptr, true, &users, kStart), nullptr);
}

TEST_F(WebSessionTableTest, ExpiryKeepsFlaggedSessionsAndTouchesOnlyUserSessions) {
  users.Add("alice", "pw");
  users.Add("bob", "pw");
  CWebSession* kept = NewSession("alice");
  kept->keepLoggedIn = 1;
  CWebSession* used = NewSession("bob");
  CWebSession* pending = NewSession(nullptr);
  const std::string keptId = Id(kept), usedId = Id(used), pendingId = Id(pending);
  // 890 seconds after the start, 10 before the limit.
  const TimeValue later = kStart + CWebSessionTable::kDefaultExpirySeconds - 10;
  // Used shortly before expiry: bob's session is touched, the pending one is not.
  EXPECT_EQ(table.FindSession(usedId.c_str(), true, &users, later), used);
  EXPECT_EQ(table.FindSession(pendingId.c_str(), true, &users, later), pending);
  // 901 seconds after the start. The pending session still counts from kStart and is over 900,
  // while bob's was touched at 890 and has been idle for only 11.
  const TimeValue expired = kStart + CWebSessionTable::kDefaultExpirySeconds + 1;
  EXPECT_EQ(table.FindSession(pendingId.c_str(), true, &users, expired), nullptr);
  EXPECT_EQ(table.FindSession(usedId.c_str(), true, &users, expired), used);
  // An insertion purges; the flagged session survives any age.
  const TimeValue muchLater = expired + 100000;
  // This insertion purges bob's session, last touched 100000 seconds earlier. The call uses no
  // directory, as the new session has no user.
  ASSERT_NE(table.CreateSession(nullptr, "", muchLater), nullptr);
  EXPECT_EQ(table.FindSession(keptId.c_str(), true, &users, muchLater), kept);
  EXPECT_EQ(table.FindSession(usedId.c_str(), true, &users, muchLater), nullptr);
  // Left are alice's flagged session and the new pending one. The two deletions are the pending
  // session dropped by its lookup and bob's dropped by the purge.
  EXPECT_EQ(table.GetCount(), 2);
  EXPECT_EQ(observer.deleted, 2);
}

TEST_F(WebSessionTableTest, PendingSessionsAreCappedWithoutDroppingLogins) {
  table.SetMaxPending(3);
  CWebSession* login = NewSession("alice");
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    // Increasing times give each pending session its own age, so it is certain which one is the
    // oldest. The fourth insertion drops ids[0] and the fifth ids[1].
    CWebSession* pending = table.CreateSession(nullptr, "", kStart + i);
    ids.push_back(Id(pending));
  }
  EXPECT_EQ(table.GetPendingCount(), 3);
  // Three pending sessions plus the login, which does not count towards the cap.
  EXPECT_EQ(table.GetCount(), 4);
  // The oldest two went; the newest and the login stay.
  EXPECT_EQ(table.FindSession(ids[0].c_str(), false, nullptr, kStart + 5), nullptr);
  EXPECT_NE(table.FindSession(ids[4].c_str(), false, nullptr, kStart + 5), nullptr);
  // alice was never added to users here; passing null for the directory skips that check, which
  // would otherwise delete her session.
  EXPECT_EQ(table.FindSession(Id(login).c_str(), false, nullptr, kStart + 5), login);
}

TEST_F(WebSessionTableTest, PendingSessionsThatKeepTheirLoginDoNotBlockTheCap) {
  table.SetMaxPending(2);
  // The flag is set after each insertion, so both sessions are exempt from dropping by the time
  // the third arrives.
  for (int i = 0; i < 2; ++i) table.CreateSession(nullptr, "", kStart)->keepLoggedIn = 1;
  // Nothing may be dropped: the new session still goes in, and the insertion returns.
  EXPECT_NE(table.CreateSession(nullptr, "", kStart + 1), nullptr);
  // One above the cap of 2, as neither flagged session could make way.
  EXPECT_EQ(table.GetPendingCount(), 3);
}

TEST_F(WebSessionTableTest, DeleteClearsThePointerAndTellsTheObserver) {
  CWebSession* session = NewSession(nullptr);
  table.DeleteSession(&session);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(table.GetCount(), 0);
  EXPECT_EQ(observer.deleted, 1);
  table.DeleteSession(&session);  // nothing for a null pointer
  EXPECT_EQ(observer.deleted, 1);
}

TEST(WebSessionTest, VariablesAndClockOffset) {
  CWebSession session;
  EXPECT_EQ(session.GetVar("x"), nullptr);
  EXPECT_EQ(session.GetVarInt("x"), 0);
  session.SetVar("Name", "one");
  // Names are matched without regard to case, so this replaces the value of "Name" instead of
  // adding a second variable.
  session.SetVar("name", "two");
  EXPECT_STREQ(session.GetVar("NAME"), "two");
  session.SetVarInt("count", -42);
  EXPECT_EQ(session.GetVarInt("count"), -42);

  session.SetClientTimeOffset("20240301T130000Z", "20240301T120000Z");
  // 13:00 in the browser less 12:00 on the server is one hour.
  EXPECT_EQ(session.browserTimeOffset, 3600);
  session.SetClientTimeOffset("", "20240301T120000Z");  // nothing changes
  // A text that Parse refuses leaves the earlier 3600 in place, just as an empty one does.
  session.SetClientTimeOffset("garbage", "20240301T120000Z");
  EXPECT_EQ(session.browserTimeOffset, 3600);
}

TEST(WebSessionTest, NonceCountsMustGrow) {
  CWebSession session;
  EXPECT_TRUE(session.AcceptNonceCount("00000001"));
  EXPECT_FALSE(session.AcceptNonceCount("00000001"));
  // Hex a is 10, so the count may jump from 1 to 10, after which 9 comes too late.
  EXPECT_TRUE(session.AcceptNonceCount("0000000a"));
  EXPECT_FALSE(session.AcceptNonceCount("00000009"));
  // The right length but g is no hex digit; the next text has a valid digit but not the required
  // eight.
  EXPECT_FALSE(session.AcceptNonceCount("0000000g"));
  EXPECT_FALSE(session.AcceptNonceCount("1"));
  EXPECT_FALSE(session.AcceptNonceCount(nullptr));
}

}  // namespace
