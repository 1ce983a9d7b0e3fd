// Tests of the user lookups: login texts, primary addresses, aliases with wildcard
// patterns, the result sets, and that the alias lookup reads indexes, not every row.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/users/testing/user_database_fixture.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_query.h"

namespace {

using UserLookupsTest = UserDatabaseFixture;

// Creates users, finds them again through each kind of lookup and compares names, result sets and
// the query plan behind the alias search. FoundName and AliasOwner fold the outcome into one
// string, the user's name or the result code in angle brackets such as "<-3>", so that a table of
// cases can expect either. The result set test walks rows the way callers do, and the last test
// reopens the database so that the lists must come from storage.
std::string FoundName(CUserDatabase& db, const char* login) {
  std::unique_ptr<CUser> user;
  const int32_t result = db.FindUser(login, user, true);
  return result == 0 ? user->GetName() : "<" + std::to_string(result) + ">";
}

// Looks among active users and leaves spam aliases out; tests that want those call FindUserByAlias
// directly.
std::string AliasOwner(CUserDatabase& db, const char* address) {
  std::unique_ptr<CUser> user;
  const int32_t result = db.FindUserByAlias(address, user, true, false, 0);
  return result == 0 ? user->GetName() : "<" + std::to_string(result) + ">";
}

TEST_F(UserLookupsTest, FindsUsersByTheirLoginTexts) {
  MakeUser("joe@corp.example", "joe.smith@corp.example", "pw");
  MakeUser("mary", "mary@corp.example", "pw");
  // The name of this user is the address of the next one, which sets up the case where both
  // lookups succeed and the address must win.
  MakeUser("boss@corp.example", "other@corp.example", "pw");
  MakeUser("primary", "boss@corp.example", "pw");
  auto gone = MakeUser("gone", "gone@corp.example", "pw");
  db->DeactivateUser(gone.get(), false);

  const struct {
    const char* login;
    const char* expected;
  } cases[] = {
      {"JOE@Corp.Example", "joe@corp.example"},   // name without case
      {"CORP.EXAMPLE\\Joe", "joe@corp.example"},  // domain logon
      {"\\\\corp.example\\joe", "joe@corp.example"},
      {"corp.example/joe", "joe@corp.example"},
      {"mary@corp.example", "mary"},     // primary address
      {"boss@corp.example", "primary"},  // the address wins over a name
      {"mary@nowhere.example", "mary"},  // the local part as a name
      {"gone", "<-3>"},
      {"", "<-1>"},
  };
  for (const auto& c : cases) EXPECT_EQ(FoundName(*db, c.login), c.expected) << c.login;

  std::unique_ptr<CUser> user;
  // The same login gave -3 above; with activeOnly false the deactivated user is found.
  EXPECT_EQ(db->FindUser("gone", user, false), 0);
  EXPECT_EQ(db->FindUserByEmail("MARY@corp.example", user, true), 0);
  EXPECT_STREQ(user->GetName(), "mary");
  EXPECT_EQ(db->FindUserByEmail("nobody@corp.example", user, true), kUserNotFound);
  // The pointer still held mary before the failed call, so this shows that a miss clears it.
  EXPECT_EQ(user, nullptr);
  int64_t id = 0;
  EXPECT_EQ(db->GetUserIdByName("MARY", id), 0);
  EXPECT_GT(id, 0);
}

TEST_F(UserLookupsTest, AnExactAliasWinsOverPatternsAndNarrowPatternsOverBroadOnes) {
  auto catchAll = MakeUser("catchall", "catchall@corp.example", "");
  catchAll->AddAlias("*@corp.example", false);
  auto sales = MakeUser("sales", "sales@corp.example", "");
  sales->AddAlias("sales-*@corp.example", false);
  auto ceo = MakeUser("ceo", "ceo@corp.example", "");
  ceo->AddAlias("Chief@corp.example", false);
  auto spam = MakeUser("quarantine", "q@corp.example", "");
  // The second argument marks a spam alias, which lookups skip unless they ask for it.
  spam->AddAlias("trap@corp.example", true);

  EXPECT_EQ(AliasOwner(*db, "chief@CORP.example"), "ceo");
  // No such alias was added and "*@corp.example" matches as well, so this also shows that a
  // primary address counts as an exact alias.
  EXPECT_EQ(AliasOwner(*db, "ceo@corp.example"), "ceo");  // the primary address
  EXPECT_EQ(AliasOwner(*db, "sales-east@corp.example"), "sales");
  EXPECT_EQ(AliasOwner(*db, "Anyone@Corp.Example"), "catchall");
  EXPECT_EQ(AliasOwner(*db, "anyone@elsewhere.example"), "<-3>");
  // With spam aliases left out, nothing equals the address, and the catch-all pattern takes it.
  // The call below includes them and gets the exact owner instead.
  EXPECT_EQ(AliasOwner(*db, "trap@corp.example"), "catchall");
  std::unique_ptr<CUser> user;
  ASSERT_EQ(db->FindUserByAlias("trap@corp.example", user, true, true, 0), 0);
  EXPECT_STREQ(user->GetName(), "quarantine");

  CStr matched;
  // Zero accepts aliases of any kind; the call then writes the kind it found.
  int32_t kind = 0;
  ASSERT_EQ(db->FindAliasOwner("sales-west@corp.example", matched, kind), 0);
  EXPECT_STREQ(matched.GetTextOrEmpty(), "sales-*@corp.example");
  EXPECT_EQ(kind, kAliasPlain);
}

TEST_F(UserLookupsTest, TheAliasLookupReadsIndexesOnly) {
  CUserQuery exact(db.get());
  // Runs once for the exact search and once for the pattern search, the two steps of
  // FindUserByAlias.
  for (bool patterns : {false, true}) {
    exact.WhereAliasMatches("x@y.example", true, false, 0, patterns);
    CSQLStatement plan;
    // SQLite then returns the steps of its plan as rows instead of running the search, so the test
    // needs no users.
    std::string text = "EXPLAIN QUERY PLAN " + std::string(exact.GetTextOrEmpty());
    plan.SetText(text.c_str());
    ASSERT_EQ(plan.Prepare(&db->GetConnection(), false), kSQLOk)
        << plan.GetErrorText().GetTextOrEmpty() << text;
    for (int position = 1; position <= 2; position++) plan.BindText(position, "x@y.example");
    std::string steps;
    for (int32_t code = plan.Execute(&db->GetConnection(), false); code == kSQLRow;
         code = plan.Step(true)) {
      // Column 3 of a plan row is the readable description of the step.
      steps += std::string(plan.GetColumnText(3)) + "\n";
    }
    // The only walk allowed is over the index of wildcard patterns, which holds nothing
    // else.
    const std::string allowed = "SCAN tabAEA USING COVERING INDEX indtabEAWildcards\n";
    const size_t walk = steps.find("SCAN");
    // SCAN means walking a whole table or index, SEARCH means seeking in it. The exact search may
    // not scan at all; the pattern search may do so once, and that step must be exactly the
    // allowed one. The text is SQLite's own wording, so a change of its plan output shows up here.
    EXPECT_TRUE(walk == std::string::npos ||
                (patterns && steps.compare(walk, allowed.size(), allowed) == 0 &&
                 steps.find("SCAN", walk + 1) == std::string::npos))
        << steps;
    // An index on the flag would select by alias kind and not by address, which could touch a
    // large share of the rows.
    EXPECT_EQ(steps.find("nAFlag"), std::string::npos) << steps;
    // Having no scan is not enough: the plan must also name the index meant for this search.
    EXPECT_NE(steps.find(patterns ? "indtabEAWildcards" : "indtabEAszEAEmail"), std::string::npos)
        << steps;
  }
}

TEST_F(UserLookupsTest, ResultSetsWalkTheirRows) {
  auto zed = MakeUser("zed", "zed@x.example", "");
  zed->AddAlias("z2@x.example", false);
  auto amy = MakeUser("Amy", "amy@x.example", "");
  auto bob = MakeUser("bob", "bob@x.example", "");
  // The query below asks for active users, so bob must be missing from the rows.
  db->DeactivateUser(bob.get(), false);

  std::unique_ptr<CUserQuery> query;
  ASSERT_EQ(db->QueryUsers(query, "*", true), 0);
  std::string rows;
  // Starts with kSQLRow because QueryUsers already stands on the first row; stepping first would
  // lose Amy.
  for (int32_t code = kSQLRow; code == kSQLRow; code = query->Step(true)) {
    CStr name;
    CStr aliases;
    query->GetName(name);
    query->GetAliases(aliases);
    rows += std::string(name.GetTextOrEmpty()) + "=" + aliases.GetTextOrEmpty() + ";";
  }
  db->CloseQuery(query);
  // Rows come by name, not in order of creation, since zed was made first. The aliases are joined
  // by commas, with the primary address in front.
  EXPECT_EQ(rows, "Amy=amy@x.example;zed=zed@x.example,z2@x.example;");

  // White-list matches: a wildcard entry covers the sender.
  auto list = std::make_unique<CSZList>();
  list->Add("*@friends.example");
  // The list is handed over to the user, and no save follows, so the query below finds it only
  // because the replacement itself reaches the database.
  ASSERT_TRUE(amy->ReplaceAddressList(kWhiteList, std::move(list)));
  // With both senders empty the call is refused before a query is made, even though a recipient is
  // given.
  EXPECT_EQ(db->QueryUsersByList(query, kWhiteList, "", nullptr, "amy@x.example"),
            kUserBadArgument);
  ASSERT_EQ(
      db->QueryUsersByList(query, kWhiteList, "Pal@Friends.example", nullptr, "amy@x.example"), 0);
  // The column holds the stored pattern, not the sender that matched it; the match ignored the
  // case of "Friends".
  EXPECT_STREQ(query->ColumnTextByName("szWhite"), "*@friends.example");
  db->CloseQuery(query);
  EXPECT_EQ(db->QueryUsersByList(query, kWhiteList, "foe@x.example", nullptr, "amy@x.example"),
            kUserNotFound);
}

// The allowed and blocked senders, written by field name, come back on their own lists
// whichever lookup found the user.
TEST_F(UserLookupsTest, EveryLookupReadsTheStoredSenderLists) {
  {
    // The inner block destroys the record before Reopen, so it does not outlive the database it
    // was made for.
    auto carol = MakeUser("carol", "carol@example.test", "pw");
    ASSERT_TRUE(carol->SetField("spamwlist", "friend@example.test"));
    ASSERT_TRUE(carol->SetField("spamblist", "foe@example.test,*@junk.example"));
    // Committed, because the lists have to survive the reopening.
    ASSERT_TRUE(db->SaveUserRecord(carol.get(), true, true));
  }
  Reopen();
  using Lookup = int32_t (*)(CUserDatabase&, std::unique_ptr<CUser>&);
  const struct {
    const char* name;
    Lookup find;
  } lookups[] = {
      {"login", [](CUserDatabase& users, std::unique_ptr<CUser>& user) {
         return users.FindUser("carol@example.test", user, true);
       }},
      {"address", [](CUserDatabase& users, std::unique_ptr<CUser>& user) {
         return users.FindUserByEmail("carol@example.test", user, true);
       }},
      {"alias", [](CUserDatabase& users, std::unique_ptr<CUser>& user) {
         return users.FindUserByAlias("Carol@example.test", user, true, false, 0);
       }},
  };
  for (const auto& lookup : lookups) {
    std::unique_ptr<CUser> user;
    ASSERT_EQ(lookup.find(*db, user), 0) << lookup.name;
    EXPECT_STREQ(user->GetField("spamwlist"), "friend@example.test") << lookup.name;
    EXPECT_STREQ(user->GetField("spamblist"), "foe@example.test,*@junk.example") << lookup.name;
    // The field text and the parsed list are checked separately, so a lookup that filled only one
    // of them would fail.
    const CSZList* allowed = user->GetAddressList(kWhiteList);
    ASSERT_TRUE(allowed != nullptr && allowed->GetCount() == 1) << lookup.name;
    EXPECT_STREQ(allowed->GetAt(0), "friend@example.test") << lookup.name;
  }
}

}  // namespace
