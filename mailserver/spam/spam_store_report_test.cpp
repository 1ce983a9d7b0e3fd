// Tests of the spam store's upkeep for the quarantine pages and of the blocker's memory
// report, on a real spam store: the rows a user empties (only theirs, only matching, only
// older than the page), the totals line against what the store holds, the report's items
// in their order with the lists' sizes, and the counters of the bees training adds.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "mailserver/app/processes/testing/process_fixture.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/testing/logged_blocker.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/stores/email_store_index_schema.h"
#include "shared/stores/email_store_search.h"

namespace {

using spam_testing::LoggedBlocker;

// Each test calls Configure before it touches the blocker, which is null until then.
class SpamStoreReportTest : public ProcessTestBase {
 protected:
  // May be called again within a test: it replaces the blocker and gives it a store under a new
  // name.
  void Configure(const std::string& settings) {
    blocker = std::make_unique<LoggedBlocker>();
    blocker->ResetLog();
    ProcessTestBase::Configure(*blocker,
                               "[Directories]\njunkmail=\n[SpamBlocker]\npatternmatchenable=no\n" + settings + "\n");
    // The counter is raised before use, so the stores are named Spam1, Spam2 and so on, and rows
    // of an earlier case do not show up in the counts of a later one.
    blocker->SetSpamStore(OpenStore("spam", ("Spam" + std::to_string(++stores)).c_str(), 1));
  }

  // Stores a quarantined e-mail for the recipient with the subject.
  void Quarantine(const std::string& id, const char* recipient, const std::string& subject,
                  const char* clientIp = "203.0.113.9") {
    CEmail email;
    email.SetId(id.c_str());
    email.SetSender("eve@outside.example");
    email.AddRecipient(recipient);
    email.SetClientIp(clientIp);
    // The subject and sender that searches and fingerprints work on come from this text, while the
    // recipient is also set on the envelope above. The id serves as the Message-ID too.
    AttachTestMessage(email, "From: Eve <eve@outside.example>\r\nTo: " + std::string(recipient) +
                                 "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
                                 "@outside.example>\r\n\r\n" + Body());
    // A failed ASSERT leaves only this helper; the test that called it runs on.
    ASSERT_EQ(blocker->GetSpamStore()->AddEmail(&email), 0);
  }

  // A body long enough (over 1 KB) for a content fingerprint.
  static std::string Body() {
    std::string body;
    for (int line = 0; line < 40; line++) body += "Buy watches now, best prices on line " + std::to_string(line) + ".\r\n";
    return body;
  }

  // Counts the rows in the given state, for one recipient or, without an address, for the whole
  // store.
  int64_t Rows(int32_t state, const char* address = nullptr) {
    CXSZList addresses;
    if (address != nullptr) addresses.AddCopy(address);
    // Starts at -1 so that a count that was never filled in does not pass for an empty store.
    int64_t count = -1;
    EXPECT_EQ(blocker->GetSpamStore()->CountByState(state, address != nullptr ? &addresses : nullptr, count), 0);
    return count;
  }

  // Declared before the blocker: members are destroyed in reverse order, so the blocker goes while
  // the test folder is still the current one.
  ScopedCurrentFolder current{root.Path()};
  std::unique_ptr<LoggedBlocker> blocker;
  int stores = 0;
};

TEST_F(SpamStoreReportTest, UpdateQuarantineRowsDeletesOnlyTheUsersMatchingOlderRows) {
  // An hour ahead of the clock, so that the rows stored during the test all count as older.
  const TimeValue later = GetCachedTime() + 3600;
  struct Row {
    const char* name;
    const char* filter;
    std::vector<const char*> addresses;
    TimeValue olderThan;
    int64_t bobActive;  // of 3: two "Cheap watches", one "Lunch"
    int64_t carolActive;  // of 1: "Cheap watches"
  };
  // The second case has neither a filter nor a time limit and clears the rows of both users. In
  // the third, two of bob's three subjects match and "Lunch" stays, while carol's matching row
  // stays because her address is not given.
  const Row rows[] = {
      {"all of bob's", "*", {"bob@site.example"}, later, 0, 1},
      {"bob's and carol's", nullptr, {"bob@site.example", "carol@site.example"}, -1, 0, 0},
      {"bob's matching the filter", "*watches*", {"bob@site.example"}, later, 1, 1},
      {"none stored before the page", "*", {"bob@site.example"}, 1000, 3, 1},
      // Without addresses nothing changes (never the whole store).
      {"no addresses", "*", {}, later, 3, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh store for each case, since the rows marked by one case would spoil the counts of the
    // next.
    Configure("");
    Quarantine("w1", "bob@site.example", "Cheap watches");
    Quarantine("w2", "bob@site.example", "Cheap watches again");
    Quarantine("l1", "bob@site.example", "Lunch");
    Quarantine("c1", "carol@site.example", "Cheap watches");
    CXSZList addresses;
    for (const char* address : row.addresses) addresses.AddCopy(address);
    // The body is not among these fields. That matters for "*watches*": the body of the "Lunch"
    // e-mail holds the word too, yet its row must stay.
    EXPECT_EQ(blocker->UpdateQuarantineRows(row.filter, kSearchRecipients | kSearchSender | kSearchSubject |
                                                            kSearchIP | kSearchCountry,
                                            row.olderThan, &addresses),
              1);
    EXPECT_EQ(Rows(kEmailRowActive, "bob@site.example"), row.bobActive);
    EXPECT_EQ(Rows(kEmailRowActive, "carol@site.example"), row.carolActive);
    // Rows are marked and not removed, so active and deleted ones together stay 4: the third case
    // expects 4 - 1 - 1 = 2.
    EXPECT_EQ(Rows(kEmailRowDeleted), 4 - row.bobActive - row.carolActive);
  }
}

TEST_F(SpamStoreReportTest, TotalsLineCountsWhatTheStoreHolds) {
  Configure("");
  // Set before the totals are logged, because they are written at debug level.
  blocker->captured->level = kLogLevelDebug;
  Quarantine("a", "bob@site.example", "One");
  Quarantine("b", "bob@site.example", "Two");
  Quarantine("c", "bob@site.example", "Three");
  CSZList gone;
  gone.Add("b");
  // Reporting "b" as spam is what turns its row into the one deleted of the three.
  blocker->ReportSpamList(&gone);
  blocker->LogSpamStoreTotals();
  EXPECT_NE(blocker->captured->Joined().find("Store Total: 3 (2 active, 1 deleted, 0 to purge)"), std::string::npos)
      << blocker->captured->Joined();

  // The totals are debug lines: a log below that level gets none.
  blocker->captured->lines.clear();
  blocker->captured->level = kLogLevelFull;
  blocker->LogSpamStoreTotals();
  EXPECT_EQ(blocker->captured->Joined(), "");
}

TEST_F(SpamStoreReportTest, MemoryReportListsItsPartsInOrder) {
  // The honeypot setting brings the two hive items and the subject expression the only matcher
  // item expected below.
  Configure("honeypot=yes\nsbjexpblk=casino\n");
  auto allowed = std::make_unique<CPatternList>(4, false);
  allowed->Add("friend@partner.example");
  allowed->Add("*@trusted.example");
  blocker->SetAllowedSenders(std::move(allowed));

  CStr items;
  const int64_t total = blocker->ReportMemory(items);
  const std::string text = items.GetTextOrEmpty();
  std::vector<std::string> names;
  int64_t itemBytes = 0;
  const std::regex item("<item name=\"([^\"]+)\" bytes=\"([0-9]+)\"/>");
  // The iterator walks the text from front to back, so the names are collected in report order.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
    itemBytes += std::stoll((*it)[2]);
    if (names.back() == "AllowedSenders") {
      // The lengths of the two patterns added above plus 8 bytes for the slot of each, 55 in all.
      EXPECT_EQ(std::stoll((*it)[2]), 22 + 17 + 2 * 8);
    }
  }
  const std::vector<std::string> expected = {
      "AllowedSenders", "SubjectMatcher", "NameStopList", "IPCounter", "Spamlistlog",
      "cachedfileContentExpressions", "cachedfileSubjectExpressions", "cachedfileSenderExpressions",
      "cachedfileURLExpressions", "cachedfilePtrContentExpressions", "cachedfilePtrSubjectExpressions",
      "cachedfilePtrSenderExpressions", "cachedfilePtrURLExpressions", "HoneyChecker", "HoneyCheckerGlobal",
      "SPAMResult"};
  // The whole sequence is compared, so a new, missing or moved item in ReportMemory fails here.
  EXPECT_EQ(names, expected) << text;
  // The expression files are still the blocker's own: each counts once in the total.
  EXPECT_GT(total, itemBytes / 2);
  // The report counts the object itself, and the list of allowed senders alone already lifts the
  // total above that.
  EXPECT_GT(total, static_cast<int64_t>(sizeof(CSpamBlocker)));

  // Without the honeypot its hives are gone from the report.
  Configure("honeypot=no\n");
  // ReportMemory appends, so the items of the first report must go or the search below would find
  // them.
  items.Empty();
  blocker->ReportMemory(items);
  // The search text is also the start of "HoneyCheckerGlobal", so one test covers both hives.
  EXPECT_EQ(std::string(items.GetTextOrEmpty()).find("HoneyChecker"), std::string::npos);
}

TEST_F(SpamStoreReportTest, BeeCountersCountTheBeesTrainingAdds) {
  CStatisticsSet stats;
  ASSERT_EQ(stats.Open(root.Join("stats/").c_str(), "email"), 0);
  Configure("honeypot=yes\nhoneypotdelete=yes\n");
  blocker->SetStatisticsSet(&stats);
  // Comes after the set is handed over, since the counters looked up below are registered in it.
  blocker->RegisterStatistics();
  // Gives -1 for a counter that does not exist, which keeps it apart from one that stands at 0.
  auto value = [&](const char* name) {
    CStatCounter* counter = stats.FindCounter(name);
    return counter != nullptr ? counter->Get() : -1;
  };
  Quarantine("s1", "bob@site.example", "Amazing watches for you today");
  Quarantine("s2", "bob@site.example", "Amazing watches for you today");
  // Differs from the first two in subject and client address, but not in body.
  Quarantine("s3", "bob@site.example", "Completely different offer here", "198.51.100.20");
  CSZList first;
  first.Add("s1");
  blocker->ReportSpamList(&first);
  EXPECT_EQ(value("HoneyIPBees"), 1);
  EXPECT_EQ(value("HoneySbjBees"), 1);
  EXPECT_EQ(value("HoneyCntBees"), 1);
  // The test messages are plain text without an image, so this one stays at 0.
  EXPECT_EQ(value("HoneyImgBees"), 0);
  EXPECT_EQ(value("HoneyEmail"), 1);

  // The same fingerprints again add no bees; new ones do.
  CSZList more;
  more.Add("s2");
  more.Add("s3");
  blocker->ReportSpamList(&more);
  // "s2" repeats the address of "s1" and "s3" brings a new one, so 1 + 0 + 1 = 2; the subjects go
  // the same way.
  EXPECT_EQ(value("HoneyIPBees"), 2);
  EXPECT_EQ(value("HoneySbjBees"), 2);
  // Still 1, because the three e-mails share one body.
  EXPECT_EQ(value("HoneyCntBees"), 1);
  // Counts e-mails and not fingerprints: one from the first report and two from the second.
  EXPECT_EQ(value("HoneyEmail"), 3);
}

}  // namespace
