// Tests of the DNS block-list checker against dnsmasq serving list zones on loopback:
// listed and unlisted addresses, result masks, backscatter lists, the winning action
// level, domain lists and the SURBL sub-list bits, a lookup that stays pending until it
// times out; and the common-domain suffix list.
#include "mailserver/smtp/dnsbl_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "mailserver/smtp/domain_suffix_list.h"
#include "mailserver/smtp/testing/dnsbl_loopback_lookup.h"
#include "shared/base/lists/sz_list.h"
#include "shared/net/dns/testing/dnsmasq_server.h"

namespace {

// Asks again while the answer is pending, for at most 10 s.
int32_t Poll(const std::function<int32_t()>& ask) {
  // The question is put at least once, and a lookup that never completes comes back as
  // kDNSBLPending after the deadline, so the caller's expectation fails and the test run does not
  // hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int32_t result;
  while ((result = ask()) == kDNSBLPending && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result;
}

// One dnsmasq process serves the whole suite, while every test builds its own checkers, so lists,
// levels and lookup slots never carry over from one test to the next.
class DNSBLCheckerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new DnsmasqServer();
    ready = server->Start({"--host-record=2.0.0.127.bl.example.test,127.0.0.2",
                           "--host-record=2.0.0.127.masked.example.test,127.0.0.2",
                           "--host-record=4.0.0.127.masked.example.test,127.0.0.4",
                           "--host-record=2.0.0.127.allow.example.test,127.0.0.1",
                           "--host-record=2.0.0.127.bounces.backscatter.example.test,127.0.0.2",
                           "--host-record=9.2.0.192.other.example.test,192.0.2.1",
                           "--host-record=spammer.test.uri.example.test,127.0.0.2",
                           "--host-record=spammer.test.low.example.test,127.0.0.1",
                           "--host-record=spammer.test.multi.surbl.org,127.0.0.4",
                           "--host-record=phisher.test.multi.surbl.org,127.0.0.6",
                           "--txt-record=2.0.0.127.bl.example.test,listed for the test"});
    dnsblTestPort = server->Port();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // The result of Start is only kept in `ready` and asserted here, because a fatal failure in
  // SetUp keeps the test body from running and is reported for each test. The Dig line then proves
  // that the server really answers before a checker depends on it.
  void SetUp() override {
    ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is needed (scripts/install-deps.sh)";
    ASSERT_TRUE(ready) << server->Failure();
    ASSERT_EQ(server->Dig("2.0.0.127.bl.example.test", "TXT"), "\"listed for the test\"\n");
  }
  std::unique_ptr<CDNSBLChecker> MakeChecker() {
    // 180 is the time-out that the pending test counts with. The lookup function must be set
    // before the first question, or the checker would not ask the loopback server.
    auto checker = std::make_unique<CDNSBLChecker>(180, 4);
    checker->SetAddressLookup(DNSBLLoopbackLookup);
    return checker;
  }

  static inline DnsmasqServer* server = nullptr;
  static inline bool ready = false;
};

TEST_F(DNSBLCheckerTest, IPListsWithMasksBackscatterAndTheWinningLevel) {
  auto checker = MakeChecker();
  checker->AddList("OFF(bl.example.test)", 3, false);
  EXPECT_EQ(checker->GetIPLists().count, 0) << "a switched-off list adds nothing";
  checker->AddList("masked.example.test:4", 1, false);
  checker->AddList("bounces.backscatter.example.test", 2, false);
  checker->AddList("bl.example.test", 3, false);
  ASSERT_EQ(checker->GetIPLists().count, 3);
  EXPECT_EQ(checker->GetIPLists().items[0]->mask, 4);
  EXPECT_TRUE(checker->GetIPLists().items[1]->backscatter);

  CDNSBLEntry* best = nullptr;
  const auto query = [&](const char* sender, const char* address) {
    // Cleared for each address, so that an entry found for the previous one cannot pass for the
    // result of this one.
    best = nullptr;
    return Poll([&] { return checker->Query(0, 0, sender, address, &best, 25, false); });
  };
  // Of the three lists only the last can list here: the mask rejects the first, the second is
  // skipped for an ordinary sender, and bl.example.test gives 2 & 255 = 2.
  EXPECT_EQ(query("a@x.test", "127.0.0.2"), kDNSBLListed);
  EXPECT_STREQ(best->zone.GetTextOrEmpty(), "bl.example.test")
      << "mask 4 does not take 127.0.0.2; the highest level returns at once";
  EXPECT_EQ(query("a@x.test", "127.0.0.4"), kDNSBLListed);
  EXPECT_STREQ(best->zone.GetTextOrEmpty(), "masked.example.test") << "4 & 4";
  EXPECT_EQ(query("a@x.test", "127.0.0.9"), kDNSBLNotListed);
  EXPECT_EQ(query("a@x.test", "0.0.0.0"), kDNSBLFailed);
  EXPECT_EQ(query("a@x.test", ""), kDNSBLInvalid);

  auto backscatter = MakeChecker();
  backscatter->AddList("bounces.backscatter.example.test", 2, false);
  // The empty sender stands for a bounce; the mixed-case one shows that the postmaster name is
  // compared without regard to case.
  for (const char* sender : {"", "PostMaster@x.test"}) {
    best = nullptr;
    EXPECT_EQ(Poll([&] { return backscatter->Query(0, 0, sender, "127.0.0.2", &best, 25, false); }),
              kDNSBLListed) << sender;
  }
  // Asked without Poll: the only list is skipped for this sender, so no lookup is started and the
  // first answer must already be final.
  EXPECT_EQ(backscatter->Query(0, 0, "a@x.test", "127.0.0.2", &best, 25, false), kDNSBLNotListed)
      << "a backscatter list is only for bounces and postmaster";

  auto levels = MakeChecker();
  levels->AddList("allow.example.test", 5, false);
  levels->AddList("bl.example.test", 1, false);
  levels->AddList("other.example.test", 3, false);
  // The answers arrive one by one, and "listed" may come before the allow list has
  // answered: asked again until every list has, the highest level wins.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int32_t result = kDNSBLPending;
  while ((result = Poll([&] { return levels->Query(0, 0, nullptr, "127.0.0.2", &best, 25, false); })) ==
             kDNSBLListed &&
         best->actionLevel != 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result, kDNSBLListed);
  EXPECT_EQ(best->actionLevel, 5);
  EXPECT_EQ(Poll([&] { return levels->Query(0, 0, nullptr, "192.0.2.9", &best, 25, true); }),
            kDNSBLNotListed) << "an answer outside 127/8 does not list (blocking lookup)";
}

// Waits until every domain list of the checker has its answer for the name cached: a check
// answers "listed" as soon as one list lists the name, so which entry is best depends on
// which answers are in unless all of them are.
void AnswerEveryDomainList(CDNSBLChecker& checker, const char* name) {
  // Poll's result is dropped on purpose: a list that is still pending after 10 s shows up in the
  // expectations of the calling test.
  const CDNSBLEntryList& lists = checker.GetDomainLists();
  for (int32_t index = 0; index < lists.count; index++) {
    const char* zone = lists.items[index]->zone.GetTextOrEmpty();
    Poll([&] {
      int32_t bits = 0;
      const char* answer = nullptr;
      return checker.QueryDomainList(zone, static_cast<int32_t>(strlen(name)), name, &bits, &answer);
    });
  }
}

TEST_F(DNSBLCheckerTest, DomainListsAndSURBLSubLists) {
  auto checker = MakeChecker();
  // The levels are chosen so that the highest one, 4, belongs to a list that does not list the
  // name. The winner must then be the level-3 zone and not simply the list with the top level.
  checker->AddList("uri.example.test", 2, true);
  checker->AddList("low.example.test", 4, true);
  // Passed as an IP list (false), yet expected among the domain lists because of its text.
  checker->AddList("multi.surbl.org", 3, false);
  ASSERT_EQ(checker->GetDomainLists().count, 3) << "\"surbl\" makes a domain list";

  CDNSBLEntry* best = nullptr;
  AnswerEveryDomainList(*checker, "spammer.test");
  // The host is cut to spammer.test, the very name whose answers were fetched above, so this check
  // finds all of them ready.
  EXPECT_EQ(Poll([&] { return checker->Check("www.spammer.test", &best, 25, false); }),
            kDNSBLListed);
  EXPECT_STREQ(best->zone.GetTextOrEmpty(), "multi.surbl.org")
      << "the level-3 combined zone wins; low.example.test answers 127.0.0.1, not a listing";
  EXPECT_STREQ(best->answerText, "ws.surbl.org (multi.surbl.org)") << "127.0.0.4: bit 4";

  // An answer of 6 has bits 2 and 4 set, so two sub-lists name the domain; the text reports the
  // lower bit, while 4 alone gave ws.surbl.org above.
  best = nullptr;
  AnswerEveryDomainList(*checker, "phisher.test");
  EXPECT_EQ(Poll([&] { return checker->Check("phisher.test", &best, 25, false); }), kDNSBLListed);
  EXPECT_STREQ(best->answerText, "sc.surbl.org (multi.surbl.org)") << "127.0.0.6: bit 2 first";
  EXPECT_EQ(Poll([&] { return checker->Check("clean.test", &best, 25, false); }), kDNSBLNotListed);
  EXPECT_EQ(checker->CheckBlocking("mail.spammer.test"), kDNSBLListed);

  auto first = MakeChecker();
  first->AddList("uri.example.test", 2, true);
  first->AddList("none.example.test", 2, true);
  first->AddList("low.example.test", 2, true);
  best = nullptr;
  AnswerEveryDomainList(*first, "spammer.test");
  EXPECT_EQ(Poll([&] { return first->Check("spammer.test", &best, 25, false); }), kDNSBLListed);
  EXPECT_STREQ(best->zone.GetTextOrEmpty(), "uri.example.test");
  EXPECT_STREQ(best->answerText, "uri.example.test");

  // The combined list has level 3, so sc and ws, SURBL zones of that level, are folded into it.
  // uri.example.test has the same level but is no SURBL zone, and ob.surbl.org has level 2, so
  // both stay: 5 - 2 = 3 lists, in their old order.
  auto fold = MakeChecker();
  fold->AddList("sc.surbl.org", 3, true);
  fold->AddList("ws.surbl.org", 3, true);
  fold->AddList("uri.example.test", 3, true);
  fold->AddList("multi.surbl.org", 3, true);
  fold->AddList("ob.surbl.org", 2, true);
  fold->SetupSURBLMulti();
  ASSERT_EQ(fold->GetDomainLists().count, 3);
  EXPECT_STREQ(fold->GetDomainLists().items[0]->zone.GetTextOrEmpty(), "uri.example.test");
  EXPECT_STREQ(fold->GetDomainLists().items[1]->zone.GetTextOrEmpty(), "ob.surbl.org");
  EXPECT_STREQ(fold->GetDomainLists().items[2]->zone.GetTextOrEmpty(), "multi.surbl.org");
}

TEST_F(DNSBLCheckerTest, PendingLookupTimesOut) {
  auto checker = MakeChecker();
  checker->AddList("slow.example.test", 3, false);
  // Set before the first question, since an answer that arrived early would end the pending state
  // this test needs.
  dnsblHoldSlowNames = true;
  CDNSBLEntry* best = nullptr;
  EXPECT_EQ(checker->Query(1000, 1000, nullptr, "127.0.0.2", &best, 25, false), kDNSBLPending);
  // The limit itself still counts as pending: 1180 - 1000 = 180 is not more than 180, while 1181 -
  // 1000 = 181 is.
  EXPECT_EQ(checker->Query(1180, 1000, nullptr, "127.0.0.2", &best, 25, false), kDNSBLPending);
  EXPECT_EQ(checker->Query(1181, 1000, nullptr, "127.0.0.2", &best, 25, false), kDNSBLTimeout);
  ASSERT_NE(best, nullptr);
  EXPECT_STREQ(best->zone.GetTextOrEmpty(), "slow.example.test");
  // Once released, the same checker gets its real answer, so a time-out does not spoil later
  // questions. With now and start both 0 no time passes, and the time-out cannot interfere.
  dnsblHoldSlowNames = false;
  EXPECT_EQ(Poll([&] { return checker->Query(0, 0, nullptr, "127.0.0.2", &best, 25, false); }),
            kDNSBLNotListed);
}

TEST(DomainSuffixListTest, MatchesWholeLabelsOnly) {
  CDomainSuffixList list;
  EXPECT_GT(list.GetCount(), 100);
  // The false cases each break one rule: "notgmail.com" and "xac.uk" end in a listed domain but
  // not after a dot, "ac.uk.example" has it at the front, and "example.test" is not built in.
  const struct {
    const char* name;
    bool match;
  } cases[] = {{"ac.uk", true},          {"cs.ox.ac.uk", true},  {"mail.GMAIL.com", true},
               {"gmail.com", true},      {"notgmail.com", false}, {"ac.uk.example", false},
               {"xac.uk", false},        {"example.test", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(list.MatchSuffix(static_cast<int32_t>(strlen(c.name)), c.name), c.match) << c.name;
  }
  // The same name failed in the table above, so the match now can only come from this Add. In the
  // 16-character name the 12-character domain starts at offset 4, right after the dot.
  list.Add(12, "example.test");
  EXPECT_TRUE(list.MatchSuffix(16, "www.example.test"));
}

}  // namespace
