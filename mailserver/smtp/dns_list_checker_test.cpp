// Tests of the sender checks of an SMTP connection: how the outcomes of a stage combine
// (on a session whose hooks answer from a script), the set's find, remove and reset, the
// recording on the e-mail, and whole stages whose SPF and DNS-list answers come from
// dnsmasq on loopback, waiting until the answers are there.
#include "mailserver/smtp/dns_list_checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/smtp/dns_list_session.h"
#include "mailserver/smtp/testing/dnsbl_loopback_lookup.h"
#include "shared/base/lists/sz_list.h"
#include "shared/email/message/email.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Keeps the lines written to it.
class RecordingLog : public CLogFile {
 public:
  RecordingLog() : CLogFile("checks", false, false, false) {}
  // The two numbers of the call are dropped, so a test can compare the kept lines as plain text.
  void Write(int32_t, int32_t, const char* text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// A session whose hooks answer from a script per check: the first value when the check
// is started, the next ones each time its answer is collected. A reject fills the reply
// with the kind's name, an allow sets the action "allow".
class ScriptedSession : public CDNSListSession {
 public:
  // The clock stands still at 1000, so no scripted case can depend on elapsed time.
  TimeValue GetCheckTime() override { return 1000; }
  const char* GetCheckSender() override { return "a@example.test"; }
  const char* GetCheckSenderDomain() override { return "example.test"; }
  const char* GetClientIP() override { return "192.0.2.1"; }
  // One object serves both list getters. The hooks below ignore the lists they are handed, so the
  // checker needs a non-null pointer here and nothing more.
  CDNSBLChecker* GetDNSLLists() override { return &lists; }
  CDNSBLChecker* GetRHSLLists() override { return &lists; }
  // The start hooks pass no reply, since a check has no reply text to give before its answer is
  // collected.
  int CheckSPF(CDNSListCheck& check, int) override { return Next(check, nullptr); }
  int PrepareDNSListCheck(CDNSListCheck& check, bool, const char*, const char*, const char*) override {
    return Next(check, nullptr);
  }
  int ApplySPFResult(CDNSListCheck& check, CStr& reply) override { return Next(check, &reply); }
  int ApplyDNSLResult(CDNSListCheck& check, CDNSBLChecker*, const char*, const char*, const char*,
                      CStr& reply) override {
    return Next(check, &reply);
  }
  void LogCheckResult(int, const char*, const char*, const char*) override {}

  // Keyed by the address of the check, so two checks of one kind can follow different scripts. The
  // test fills it before the first Evaluate, and Next uses the values up from the front.
  std::map<const CDNSListCheck*, std::deque<int>> script;

 private:
  CDNSBLChecker lists{180, 1};  // never asked: the script answers for it

  // Serves both the start and the collect hooks. With the script {1, 2}, the start takes 1
  // (waiting), the first collection takes 2 (reject) and writes the kind's name to the reply, and
  // a further call fails the test.
  int Next(CDNSListCheck& check, CStr* reply) {
    std::deque<int>& values = script[&check];
    // An empty script means that the checker asked a finished check again, or ran one that should
    // have been left alone. ADD_FAILURE does not end the test, so a failed result is returned to
    // stop the check from waiting. A check without a script also lands here, as operator[] creates
    // an empty one.
    if (values.empty()) {
      ADD_FAILURE() << DNSListKindName(check.GetKind()) << " asked again after its last answer";
      return kDNSListFailed;
    }
    const int value = values.front();
    values.pop_front();
    if (value == kDNSListReject && reply != nullptr) reply->AssignCString(DNSListKindName(check.GetKind()));
    if (value == kDNSListAllowed) check.action = kDNSListActionAllow;
    return value;
  }
};

// Drives Evaluate through tables of scripted answers. In the first reject case both checks start
// (1), then DNSL rejects while RHSL still waits (1), then RHSL accepts and the reject is reported
// (2). The fourth call gives 2 again although both scripts are used up, which proves that finished
// checks keep their outcome.
TEST(DNSListCheckerTest, OutcomesOfAStageCombine) {
  // One check to build, with the answers it will give. An empty script states that no hook may be
  // called for it.
  struct Check {
    int kind;
    int stageMask;
    std::deque<int> script;
    int enabled;
  };
  const struct {
    const char* name;
    std::vector<Check> checks;
    std::vector<int> outcomes;  // of successive Evaluate calls for stage 1
    // The result field of each check after the last call, in the order of adding. A -1 stands for
    // a check that was never started, and a 1 for one still waiting when an allow ended the visit.
    std::vector<int> finalResults;
    // The text left in the reply after the last call. In the case where an allow lifts a reject it
    // is still "SPF", because the allow does not clear what the earlier reject wrote. Callers must
    // therefore go by the outcome, not by whether the reply is empty.
    const char* reply;
  } cases[] = {
      {"no checks accept", {}, {0}, {}, ""},
      {"a reject waits for the other check, then stands",
       {{kDNSListKindDNSL, 1, {1, 2}, 1}, {kDNSListKindRHSL, 1, {1, 1, 0}, 1}},
       {1, 1, 2, 2},
       {2, 0},
       "DNSL"},
      {"an allow lifts an earlier reject",
       {{kDNSListKindSPF, 1, {1, 2}, 1}, {kDNSListKindDNSL, 1, {1, 5}, 1}},
       {1, 5},
       {2, 5},
       "SPF"},
      {"an allow wins over a check that still waits",
       {{kDNSListKindDNSL, 1, {1, 1, 1}, 1}, {kDNSListKindRHSL, 1, {1, 5}, 1}},
       {1, 5},
       {1, 5},
       ""},
      {"an allow ends the visit: a later check is not asked",
       {{kDNSListKindDNSL, 1, {1, 5}, 1}, {kDNSListKindRHSL, 1, {1}, 1}},
       {1, 5, 5},
       {5, 1},
       ""},
      {"failures and time-outs are no objection",
       {{kDNSListKindSPF, 1, {1, 3}, 1}, {kDNSListKindDNSL, 1, {1, 4}, 1}, {kDNSListKindRHSL, 1, {3}, 1}},
       {1, 0},
       {3, 4, 3},
       ""},
      {"checks of the other stage and disabled checks are not run",
       {{kDNSListKindSPF, 2, {}, 1}, {kDNSListKindDNSL, 3, {1, 0}, 1}, {kDNSListKindRHSL, 1, {}, 0}},
       {1, 0},
       {-1, 0, -1},
       ""},
      {"a check of unknown kind fails",
       {{7, 1, {}, 1}},
       {0},
       {3},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession session;
    CDNSListChecker checker;
    for (const Check& spec : c.checks) {
      // Allocated with new because the checker takes ownership in AddCheck and deletes its checks
      // when it is destroyed at the end of each case.
      auto* check = new CDNSListCheck(spec.kind, spec.stageMask);
      check->enabled = spec.enabled;
      // The script has to be in place before Evaluate, which reaches the hooks with nothing but
      // the check to identify it.
      session.script[check] = spec.script;
      checker.AddCheck(check);
    }
    // One reply is shared by all calls of a case. A reject writes its text in the visit that
    // collects it, and that text must still be there when a later visit reports the reject.
    CStr reply;
    std::vector<int> outcomes;
    // The expected list also sets how many calls are made, so an extra entry after a final outcome
    // tests that repeating the call changes nothing.
    for (size_t call = 0; call < c.outcomes.size(); call++) {
      outcomes.push_back(checker.Evaluate(session, kDNSListStageMailFrom, reply));
    }
    EXPECT_EQ(outcomes, c.outcomes);
    std::vector<int> finalResults;
    for (int32_t i = 0; i < checker.GetCount(); i++) finalResults.push_back(checker.GetAt(i)->result);
    EXPECT_EQ(finalResults, c.finalResults);
    EXPECT_STREQ(reply.GetTextOrEmpty(), c.reply);
  }
}

// Two SPF checks with different masks, and one DNSL check in both stages, separate the two ways a
// stage is matched: FindCheck and RemoveCheck compare the whole mask, while ResetStage and
// HasActiveChecks look for a shared stage.
TEST(DNSListCheckerTest, FindRemoveAndResetByKindAndStage) {
  CDNSListChecker checker;
  auto* spfFirst = new CDNSListCheck(kDNSListKindSPF, kDNSListStageMailFrom);
  auto* spfData = new CDNSListCheck(kDNSListKindSPF, kDNSListStageData);
  auto* dnsl = new CDNSListCheck(kDNSListKindDNSL, kDNSListStageBoth);
  // The order matters, as the searches for any stage below must find spfFirst before spfData.
  for (CDNSListCheck* check : {spfFirst, spfData, dnsl}) checker.AddCheck(check);
  EXPECT_EQ(checker.FindCheck(kDNSListKindSPF, kDNSListAnyStage), spfFirst);
  EXPECT_EQ(checker.FindCheck(kDNSListKindSPF, kDNSListStageData), spfData);
  EXPECT_EQ(checker.FindCheck(kDNSListKindDNSL, kDNSListStageMailFrom), nullptr) << "masks compare whole";
  EXPECT_EQ(checker.FindCheck(kDNSListKindRHSL, kDNSListAnyStage), nullptr);
  ASSERT_NE(spfFirst->GetSenderCheck(), nullptr);
  EXPECT_EQ(dnsl->GetSenderCheck(), nullptr);

  // Every field that a reset has to restore is first given another value, so that the expectations
  // below cannot pass on the defaults of a new check. Disabling all three also makes
  // HasActiveChecks answer false.
  for (CDNSListCheck* check : {spfFirst, spfData, dnsl}) {
    check->result = kDNSListReject;
    check->resultText.AssignCString("listed");
    check->action = kDNSListActionBlock;
    check->enabled = 0;
  }
  spfFirst->GetSenderCheck()->sender.AssignCString("old@example.test");
  spfFirst->GetSenderCheck()->clientIp.AssignCString("192.0.2.1");
  EXPECT_FALSE(checker.HasActiveChecks(kDNSListStageData));

  // Stage 2 reaches the checks with masks 2 and 3 and passes over mask 1, so spfFirst keeps its
  // reject and stays disabled.
  checker.ResetStage(kDNSListStageData, 500);
  EXPECT_EQ(spfFirst->result, kDNSListReject) << "stage 2 leaves a check of mask 1 alone";
  EXPECT_EQ(spfFirst->enabled, 0);
  for (CDNSListCheck* check : {spfData, dnsl}) {
    EXPECT_EQ(check->result, kDNSListNotStarted);
    EXPECT_EQ(check->enabled, 1);
    EXPECT_EQ(check->resultText.GetLength(), 0);
    EXPECT_STREQ(check->action, kDNSListActionNone);
    EXPECT_EQ(check->startTime, 500);
  }
  // spfFirst is still disabled here, so the true answer can come from the DNSL check alone.
  EXPECT_TRUE(checker.HasActiveChecks(kDNSListStageMailFrom)) << "the reset DNSL check is in both stages";

  // Resetting both stages now reaches spfFirst too, with a new time to tell this reset from the
  // one before.
  checker.ResetStage(kDNSListStageBoth, 600);
  EXPECT_EQ(spfFirst->result, kDNSListNotStarted);
  EXPECT_EQ(spfFirst->startTime, 600);
  EXPECT_EQ(spfFirst->GetSenderCheck()->sender.GetLength(), 0) << "the last sender's SPF state is dropped";
  EXPECT_EQ(spfFirst->GetSenderCheck()->clientIp.GetLength(), 0);

  // The removal deletes the check, so spfFirst must not be used from here on. The next search for
  // any stage moves on to spfData.
  checker.RemoveCheck(kDNSListKindSPF, kDNSListAnyStage);
  EXPECT_EQ(checker.GetCount(), 2);
  EXPECT_EQ(checker.FindCheck(kDNSListKindSPF, kDNSListAnyStage), spfData) << "only the first is removed";
  checker.RemoveCheck(kDNSListKindDNSL, kDNSListStageMailFrom);
  EXPECT_EQ(checker.GetCount(), 2) << "no DNSL check has mask 1";
  // Removing a kind that is not in the set must do nothing. The DNSL removal after it succeeds
  // since it names the full mask, which leaves spfData as the one check.
  checker.RemoveCheck(kDNSListKindRHSL, kDNSListAnyStage);
  checker.RemoveCheck(kDNSListKindDNSL, kDNSListStageBoth);
  EXPECT_EQ(checker.GetCount(), 1);

  EXPECT_STREQ(DNSListKindName(kDNSListKindSPF), "SPF");
  EXPECT_STREQ(DNSListKindName(kDNSListKindDNSL), "DNSL");
  EXPECT_STREQ(DNSListKindName(kDNSListKindRHSL), "RHSL");
  EXPECT_STREQ(DNSListKindName(0), "Unknown");

  RecordingLog log;
  // The self-test is expected to write exactly one line, so additional output would fail the
  // comparison as well.
  TestDNSListChecker(&log);
  EXPECT_EQ(log.lines, std::vector<std::string>{"test"});
}

// The state of a check that has already finished, so that recording on an e-mail can be tested
// without a session or Evaluate.
struct Outcome {
  int kind;
  int result;
  const char* text;
  const char* action;
  int enabled;
};

// Writes the outcomes straight into new checks and hands them to the checker in the given order.
// The action is stored as a pointer, so its text must outlive the check; the callers pass
// constants.
void Fill(CDNSListChecker& checker, const std::vector<Outcome>& outcomes) {
  for (const Outcome& o : outcomes) {
    auto* check = new CDNSListCheck(o.kind, kDNSListStageMailFrom);
    check->result = o.result;
    check->resultText.AssignCString(o.text);
    check->action = o.action;
    check->enabled = o.enabled;
    checker.AddCheck(check);
  }
}

// Joins the properties as "name=value;" in their stored order, so one string comparison covers
// names, values, order and the absence of extras.
std::string Properties(const CEmail& email) {
  std::string all;
  for (int32_t i = 0; i < email.GetPropertyCount(); i++) {
    CNameValuePair* pair = email.GetPropertyAt(i);
    all += std::string(pair->name.GetTextOrEmpty()) + "=" + pair->value.GetTextOrEmpty() + ";";
  }
  return all;
}

// The order of the checks is part of the test. The second DNSL hit replaces the values of the
// first but keeps their place in the list, and the allowed one goes under DNSWL, so it does not
// overwrite the block-list entry. The check without an action gets no action property, and its
// unknown kind is recorded under "Unknown".
TEST(DNSListCheckerTest, OutcomesAreRecordedOnTheEmail) {
  CDNSListChecker checker;
  Fill(checker, {{kDNSListKindSPF, 0, "Pass", kDNSListActionNone, 1},
                 {kDNSListKindDNSL, 0, "first.example.test", kDNSListActionMark, 1},
                 {kDNSListKindDNSL, 0, "second.example.test", kDNSListActionWeight, 1},
                 {kDNSListKindRHSL, 0, "rhs.example.test", kDNSListActionBlock, 1},
                 {kDNSListKindDNSL, 5, "allow.example.test", kDNSListActionAllow, 1},
                 {9, 3, "odd", nullptr, 1}});
  CEmail email;
  checker.ApplyToEmail(email);
  EXPECT_EQ(Properties(email),
            "spf=Pass;spfaction=none;DNSL=second.example.test;DNSLaction=weight;RHSL=rhs.example.test;"
            "RHSLaction=block;DNSWL=allow.example.test;DNSWLaction=allow;Unknown=odd;");
  EXPECT_STREQ(email.GetAddedHeader("X-DNSWL:"), "allow.example.test");

  const struct {
    const char* name;
    Outcome outcome;
  } nothing[] = {
      {"an allow without a text", {kDNSListKindDNSL, 5, "", kDNSListActionAllow, 1}},
      {"a time-out", {kDNSListKindDNSL, 4, "slow.example.test", kDNSListActionNone, 1}},
      {"a disabled check", {kDNSListKindRHSL, 0, "rhs.example.test", kDNSListActionBlock, 0}},
      {"an SPF check without outcome", {kDNSListKindSPF, 0, "", kDNSListActionNone, 1}},
  };
  for (const auto& c : nothing) {
    SCOPED_TRACE(c.name);
    CDNSListChecker one;
    Fill(one, {c.outcome});
    CEmail untouched;
    one.ApplyToEmail(untouched);
    EXPECT_EQ(Properties(untouched), "");
    EXPECT_EQ(untouched.GetAddedHeaderCount(), 0);
  }
}

// A session as the SMTP connection runs one, reduced to what the checks need: the SPF
// evaluator and the server's list checkers answer from dnsmasq, the reply texts are the
// connection's, and the clock is the test's.
class LoopbackSession : public CDNSListSession {
 public:
  LoopbackSession(const char* ip, const char* address) : clientIp(ip), sender(address) {
    domain = sender.substr(sender.find('@') + 1);
  }
  TimeValue GetCheckTime() override { return now; }
  const char* GetCheckSender() override { return sender.c_str(); }
  const char* GetCheckSenderDomain() override { return domain.c_str(); }
  const char* GetClientIP() override { return clientIp.c_str(); }
  // The list pointers are borrowed from the fixture and are null until the test sets them, so a
  // test that adds DNSL or RHSL checks sets them first.
  CDNSBLChecker* GetDNSLLists() override { return dnsl; }
  CDNSBLChecker* GetRHSLLists() override { return rhsl; }

  // Hands the evaluator its three inputs and answers 1, so that the checker comes back through
  // ApplySPFResult, where the evaluation runs.
  int CheckSPF(CDNSListCheck& check, int) override {
    CSenderCheck* spf = check.GetSenderCheck();
    spf->clientIp.AssignCString(clientIp.c_str());
    spf->sender.AssignCString(sender.c_str());
    spf->helo.AssignCString("helo.example.test");
    return 1;
  }
  int PrepareDNSListCheck(CDNSListCheck&, bool, const char*, const char*, const char*) override {
    // There is nothing to prepare in this session, and the 1 makes the checker collect the answer
    // through ApplyDNSLResult.
    return 1;
  }
  int ApplySPFResult(CDNSListCheck& check, CStr& reply) override {
    int outcome = 0;
    const int status = check.GetSenderCheck()->Check(&outcome);
    // Returns before the action or text is touched, so a waiting check carries no half-made
    // outcome.
    if (status == kSPFStatusPending) return kDNSListWaiting;
    check.action = kDNSListActionNone;
    // The outcome counts just when the status is 0. With another status no verdict was reached,
    // and the text becomes "Norecord" below whatever the outcome variable holds.
    if (status == 0 && outcome == kSPFFail) {
      reply.AssignCString(("550 5.7.1 SPF SMTP Sender: check failed for IP " + clientIp + "\r\n").c_str());
      check.resultText.AssignCString("Failed, rejected");
      return kDNSListReject;
    }
    check.resultText.AssignCString(status != 0 ? "Norecord" : outcome == kSPFPass ? "Pass" : "Neutral");
    return kDNSListAccept;
  }
  // Serves both list kinds and translates the list checker's answer into a check result. The
  // action level of the best hit then decides: 3 records a block but accepts the mail, 4 rejects,
  // 5 allows.
  int ApplyDNSLResult(CDNSListCheck& check, CDNSBLChecker* lists, const char* name, const char*,
                      const char* key, CStr& reply) override {
    CDNSBLEntry* best = nullptr;
    // The sender-domain question takes no times and so cannot time out. The client-IP question is
    // given the current time and the check's start time, which the time-out test relies on.
    const int32_t found = lists == rhsl ? lists->Check(key, &best, 80, false)
                                        : lists->Query(now, check.startTime, sender.c_str(), key,
                                                       &best, 25, false);
    // All answers other than a hit are dealt with before best is read, because it is null unless a
    // list has set it.
    if (found == kDNSBLPending) return kDNSListWaiting;
    if (found == kDNSBLNotListed) return kDNSListAccept;
    if (found == kDNSBLTimeout) return kDNSListTimedOut;
    if (found != kDNSBLListed) return kDNSListFailed;
    // Query leaves answerText alone, so a client-IP hit falls back to the zone name, which is how
    // "block.example.test" gets into the reply.
    check.resultText.AssignCString(best->answerText ? best->answerText : best->zone.GetTextOrEmpty());
    switch (best->actionLevel) {
      case 3:
        check.action = kDNSListActionBlock;
        return kDNSListAccept;
      case 4:
        // The action stays as the reset left it, which is why the rejected case below expects
        // "DNSLaction=none".
        reply.AssignCString((std::string("554 Service unavailable; ") + name + " [" + key + "] blocked using " +
                             check.resultText.GetTextOrEmpty() + "\r\n")
                                .c_str());
        return kDNSListReject;
      case 5:
        check.action = kDNSListActionAllow;
        return kDNSListAllowed;
      default:
        return kDNSListAccept;
    }
  }
  void LogCheckResult(int result, const char* kindName, const char* name, const char* key) override {
    log.push_back(std::to_string(result) + " " + kindName + " " + name + " " + key);
  }

  // Moves only when a test changes it, so the list time-out is reached by adding seconds instead
  // of waiting.
  TimeValue now = 1000;
  std::string clientIp;
  std::string sender;
  std::string domain;
  CDNSBLChecker* dnsl = nullptr;
  CDNSBLChecker* rhsl = nullptr;
  std::vector<std::string> log;
};

class DNSListCheckerDNSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is a test peer (scripts/install-deps.sh)";
    ASSERT_TRUE(server.Start({"--txt-record=spf.example.test,v=spf1 ip4:192.0.2.0/24 -all",
                              "--host-record=9.2.0.192.block.example.test,127.0.0.2",
                              "--host-record=7.100.51.198.allow.example.test,127.0.0.2",
                              "--txt-record=spammer.test,v=spf1 ?all",
                              "--host-record=spammer.test.rhs.example.test,127.0.0.2"}))
        << server.Failure();
    // The port is known once the server has started, so the lookup and the resolver are pointed at
    // it afterwards.
    dnsblTestPort = server.Port();
    auto servers = std::make_unique<CXSZList>();
    servers->AddCopy("127.0.0.1");
    DNSCreateResolver(nullptr, &servers);
    DNSGetResolver()->SetServerPort(server.Port());
    // Set before the lists are added, because AddList starts the lookup threads.
    dnsl.SetAddressLookup(DNSBLLoopbackLookup);
    // The second argument is the action level that ApplyDNSLResult switches on. The last one says
    // whether the zone is asked about domains instead of client addresses.
    dnsl.AddList("block.example.test", 4, false);
    dnsl.AddList("allow.example.test", 5, false);
    dnsl.AddList("slow.example.test", 3, false);
    rhsl.SetAddressLookup(DNSBLLoopbackLookup);
    rhsl.AddList("rhs.example.test", 3, true);
  }
  void TearDown() override {
    // The flag is a global that outlives the fixture, so a later test would start with it set if
    // it stayed on.
    dnsblHoldSlowNames = false;
    DNSDeleteResolver();
  }

  // Evaluates stage 1 until it stops waiting (at most 10 s); *waits counts the answers 1.
  int Run(CDNSListChecker& checker, LoopbackSession& session, CStr& reply, int* waits) {
    // The deadline is in real time, while session.now stands still, so the lists cannot time out
    // during a run. If the answers never come, the result is still kDNSListWaiting and the
    // caller's comparison fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int outcome;
    while ((outcome = checker.Evaluate(session, kDNSListStageMailFrom, reply)) == kDNSListWaiting &&
           std::chrono::steady_clock::now() < deadline) {
      ++*waits;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return outcome;
  }

  DnsmasqServer server;
  ScopedTestFolder folder;
  // Built from folder.Path(), so it must be declared after folder. Destruction runs in reverse:
  // the list checkers go first and the DNS server last.
  ScopedCurrentFolder current{folder.Path()};
  CDNSBLChecker dnsl{180, 4};
  CDNSBLChecker rhsl{180, 4};
};

TEST_F(DNSListCheckerDNSTest, StagesWaitForTheAnswersThenDecide) {
  const struct {
    const char* ip;
    const char* sender;
    int outcome;
    const char* reply;       // null: either reply may stand, as answers race
    const char* properties;  // for an allow, those that must be among the recorded ones
  } cases[] = {
      {"192.0.2.9", "a@spf.example.test", kDNSListReject,
       "554 Service unavailable; IP [192.0.2.9] blocked using block.example.test\r\n",
       "spf=Pass;spfaction=none;spfsender=a@spf.example.test;DNSL=block.example.test;DNSLaction=none;"},
      // SPF fails, but the allow list lifts the reject whichever answers first.
      {"198.51.100.7", "a@spf.example.test", kDNSListAllowed, nullptr,
       "DNSWL=allow.example.test;DNSWLaction=allow;"},
      {"203.0.113.5", "a@spf.example.test", kDNSListReject, "550 5.7.1 SPF SMTP Sender: check failed for IP 203.0.113.5\r\n",
       "spf=Failed, rejected;spfaction=none;"},
      {"203.0.113.5", "a@spammer.test", kDNSListAccept, "",
       "spf=Neutral;spfaction=none;RHSL=rhs.example.test;RHSLaction=block;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sender) + " from " + c.ip);
    LoopbackSession session(c.ip, c.sender);
    session.dnsl = &dnsl;
    session.rhsl = &rhsl;
    CDNSListChecker checker;
    checker.AddCheck(new CDNSListCheck(kDNSListKindSPF, kDNSListStageMailFrom));
    checker.AddCheck(new CDNSListCheck(kDNSListKindDNSL, kDNSListStageMailFrom));
    checker.AddCheck(new CDNSListCheck(kDNSListKindRHSL, kDNSListStageMailFrom));
    // Stamps the session's time on the checks as their start time, from which the list time-out is
    // measured.
    checker.ResetStage(kDNSListStageBoth, session.now);
    CStr reply;
    int waits = 0;
    EXPECT_EQ(Run(checker, session, reply, &waits), c.outcome);
    EXPECT_GE(waits, 2) << "started, then asked while the lookups were still out";
    if (c.reply != nullptr) {
      EXPECT_STREQ(reply.GetTextOrEmpty(), c.reply);
    }
    // One line for each list check, however many visits were needed, shows that each was started
    // once. The SPF check writes no line.
    EXPECT_EQ(session.log, (std::vector<std::string>{std::string("1 DNSL IP ") + c.ip,
                                                     std::string("1 RHSL sender ") + session.domain}));
    CEmail email;
    checker.ApplyToEmail(email);
    // An allow ends the visit, so SPF may or may not have finished by then. The allow-list entries
    // are therefore searched for within the properties instead of comparing the whole string.
    if (c.outcome == kDNSListAllowed) {
      EXPECT_NE(Properties(email).find(c.properties), std::string::npos) << Properties(email);
      EXPECT_STREQ(email.GetAddedHeader("X-DNSWL:"), "allow.example.test");
    } else {
      EXPECT_EQ(Properties(email), c.properties);
    }
  }
}

// Covers a list that stays silent: the stage waits while the session's clock stands still, gives
// up once the limit has passed, and starts over after a reset.
TEST_F(DNSListCheckerDNSTest, AListThatDoesNotAnswerTimesOutAsNoObjection) {
  dnsblHoldSlowNames = true;
  LoopbackSession session("203.0.113.5", "a@nothing.example.test");
  session.dnsl = &dnsl;
  CDNSListChecker checker;
  checker.AddCheck(new CDNSListCheck(kDNSListKindDNSL, kDNSListStageMailFrom));
  checker.ResetStage(kDNSListStageBoth, session.now);
  CStr reply;
  // About 100 ms of real time in which the other two lists can answer. The stage must go on
  // waiting for the held one.
  for (int call = 0; call < 20; call++) {
    ASSERT_EQ(checker.Evaluate(session, kDNSListStageMailFrom, reply), kDNSListWaiting);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The check started at 1000, and at 1181 the difference of 181 is the first to exceed the limit
  // of 180; at 1180 it would still wait.
  session.now += 181;
  EXPECT_EQ(checker.Evaluate(session, kDNSListStageMailFrom, reply), kDNSListAccept);
  EXPECT_EQ(checker.GetAt(0)->result, kDNSListTimedOut);
  CEmail email;
  checker.ApplyToEmail(email);
  EXPECT_EQ(Properties(email), "");
  // A new sender starts the lists afresh, measured from the new time.
  checker.ResetStage(kDNSListStageBoth, session.now);
  // The start time is now 1181 as well, so the elapsed time is 0 again and the silent list is
  // given its full limit once more.
  EXPECT_EQ(checker.Evaluate(session, kDNSListStageMailFrom, reply), kDNSListWaiting);
  EXPECT_EQ(checker.GetAt(0)->startTime, session.now);
}

}  // namespace
