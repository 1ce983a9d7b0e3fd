// Tests of the e-mail processor over real store folders: e-mails go from the In store
// through a chain of test processes in priority order into the Queue store, the
// "processed" list grows and makes processes skip, a process may drop or replace the
// e-mail, a throwing process sends it to the Error store with the reason, not-ready
// e-mails stay, a deferred e-mail goes back to In, and the direct path moves or copies
// into the Queue store.
#include "mailserver/app/email_processor.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "mailserver/app/email_process.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

enum class Action { kPass, kDrop, kReplace, kThrow, kDeferOnce };

// A process that notes each call as "key:<processed list at the call>".
class TestProcess : public CEmailProcess {
 public:
  TestProcess(const char* key, int32_t priority, std::vector<std::string>& calls,
              Action action = Action::kPass)
      : CEmailProcess(key, key), calls(calls), action(action) {
    SetPriority(priority);
  }
  void SetDirectPathForTest() { directPath = 1; }
  int32_t IsReadyFor(CEmail&) override { return ready; }
  CEmail* Process(CEmailStore* store, CEmail* email) override {
    const char* processed = email->GetProperty(kProcessedProperty);
    calls.push_back(std::string(GetKeyName()) + ":" + (processed != nullptr ? processed : ""));
    switch (action) {
      case Action::kPass:
        return email;
      case Action::kDrop:
        store->Delete(email);
        delete email;
        return nullptr;
      case Action::kReplace: {
        auto replacement = MakeTestEmail(std::string(email->GetId()) + "-new", "s@example.org",
                                         {"r@example.net"});
        replacement->SetProperty(kProcessedProperty, processed);
        store->Delete(email);
        delete email;
        store->AddEmail(replacement.get());
        return replacement.release();
      }
      case Action::kThrow:
        email->SetProperty("half", "changed");
        throw std::runtime_error("disk on fire");
      case Action::kDeferOnce:
        if (deferred.insert(email->GetId()).second) DeferEmail();
        return email;
    }
    return email;
  }
  int64_t ReportMemory(CStr&) override { return 0; }

  std::vector<std::string>& calls;
  Action action;
  int32_t ready = 1;
  std::set<std::string> deferred;  // the e-mails deferred once already
};

class EmailProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    index.SetPath(root.Join("data/emailstore.db").c_str());
    in = Open("In Store", 0, "");
    process = Open("Process Store", 0, "");
    queue = Open("Queue Store", 0, "");
    error = Open("Error Store", 1, "error");
    processor.SetStores(in.get(), process.get(), queue.get());
    processor.SetErrorStore(error.get());
    processor.SetDirectDestination(queue.get());
  }
  void TearDown() override { RegisterQueuedEmailType(nullptr); }

  std::unique_ptr<CEmailStore> Open(const char* name, int32_t indexed, const char* key) {
    auto store = std::make_unique<CEmailStore>(key, indexed, &index);
    store->SetNameAndFolder(name, root.Join(name).c_str(), indexed, -1);
    return store;
  }
  void Drop(const std::string& id, const std::string& processed = "") {
    auto email = MakeTestEmail(id, "ann@example.org", {"bob@example.net"});
    if (!processed.empty()) email->SetProperty(kProcessedProperty, processed.c_str());
    ASSERT_EQ(in->AddEmail(email.get()), 0);
  }
  // Steps until the In store is worked off and the machine waits at LOAD EMAIL.
  void RunAll() {
    processor.ChainProcesses();
    for (int step = 0; step < 500; step++) {
      processor.Step();
      if (processor.current == kLoadEmailState && processor.GetCurrentEmail() == nullptr &&
          StoreFolderFiles(root.Join("In Store")).empty()) {
        return;
      }
    }
    ADD_FAILURE() << "the processor did not finish";
  }
  // Adds "first" (priority 1), `middle` doing `action` (2) and `after` (3); the middle one.
  TestProcess& AddChain(const char* middle, Action action, const char* after) {
    chain.push_back(std::make_unique<TestProcess>("first", 1, calls));
    chain.push_back(std::make_unique<TestProcess>(middle, 2, calls, action));
    chain.push_back(std::make_unique<TestProcess>(after, 3, calls));
    for (const auto& process : chain) processor.AddProcess(process.get());
    return *chain[1];
  }
  std::set<std::string> Ids(CEmailStore& store) {
    std::set<std::string> ids;
    for (auto email = store.GetFirstEmail(); email != nullptr; email = store.GetNextEmail()) {
      ids.insert(email->GetId());
    }
    return ids;
  }
  std::string Property(CEmailStore& store, const char* id, const char* name) {
    auto email = store.FindEmail(id);
    const char* value = email != nullptr ? email->GetProperty(name) : nullptr;
    return value != nullptr ? value : "<none>";
  }

  ScopedTestFolder root;
  CEmailStoreIndex index;
  std::unique_ptr<CEmailStore> in, process, queue, error;
  CEmailProcessor processor;
  std::vector<std::string> calls;
  std::vector<std::unique_ptr<TestProcess>> chain;
};

TEST_F(EmailProcessorTest, ChainsByPriorityAndRunsEveryEmailThroughToTheQueue) {
  TestProcess late("late", 10, calls), early("early", 5, calls), middle("middle", 7, calls);
  for (TestProcess* p : {&late, &early, &middle}) processor.AddProcess(p);
  processor.ChainProcesses();
  EXPECT_EQ(processor.states.items[3], &early);
  EXPECT_EQ(processor.states.items[4], &middle);
  EXPECT_EQ(processor.states.items[5], &late);
  EXPECT_EQ(early.next, 4);
  EXPECT_EQ(late.next, kStoreEmailState);

  Drop("one");
  Drop("two");
  RunAll();
  EXPECT_EQ(Ids(*queue), (std::set<std::string>{"one", "two"}));
  EXPECT_TRUE(Ids(*process).empty());
  EXPECT_EQ(Property(*queue, "one", kProcessedProperty), "early,middle,late");
  // The list is extended before each call, so a process sees itself listed.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], "early:early");
  EXPECT_EQ(calls[1], "middle:early,middle");
  EXPECT_EQ(calls[2], "late:early,middle,late");
}

TEST_F(EmailProcessorTest, ProcessesListedAsWholeWordsInAnyCaseAreSkipped) {
  TestProcess router("router", 1, calls), responder("responder", 2, calls),
      respond("respond", 3, calls);
  for (TestProcess* p : {&router, &responder, &respond}) processor.AddProcess(p);
  Drop("seen", "Router,responder");
  RunAll();
  EXPECT_EQ(calls, std::vector<std::string>{"respond:Router,responder,respond"});
  EXPECT_EQ(Property(*queue, "seen", kProcessedProperty), "Router,responder,respond");
}

TEST_F(EmailProcessorTest, DroppingEndsTheChainAndAReplacementIsWhatGetsStored) {
  TestProcess dropper("dropper", 1, calls, Action::kDrop), after("after", 2, calls);
  processor.AddProcess(&dropper);
  processor.AddProcess(&after);
  Drop("gone");
  RunAll();
  EXPECT_TRUE(Ids(*queue).empty());
  EXPECT_EQ(calls, std::vector<std::string>{"dropper:dropper"});
  EXPECT_EQ(processor.current, kLoadEmailState);

  dropper.action = Action::kReplace;
  calls.clear();
  Drop("old");
  RunAll();
  EXPECT_EQ(Ids(*queue), std::set<std::string>{"old-new"});
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(EmailProcessorTest, AThrowingProcessSendsTheEmailToTheErrorStoreWithTheReason) {
  TestProcess& thrower = AddChain("thrower", Action::kThrow, "never");
  Drop("bad");
  RunAll();
  EXPECT_TRUE(Ids(*queue).empty());
  EXPECT_TRUE(Ids(*process).empty());
  EXPECT_EQ(Ids(*error), std::set<std::string>{"bad"});
  EXPECT_NE(Property(*error, "bad", kErrorProperty).find("thrower failed: disk on fire"),
            std::string::npos);
  // What the process half did in memory is not kept.
  EXPECT_EQ(Property(*error, "bad", "half"), "<none>");
  EXPECT_EQ(calls.size(), 2u);

  // The next e-mail goes on as usual.
  thrower.action = Action::kPass;
  Drop("good");
  RunAll();
  EXPECT_EQ(Ids(*queue), std::set<std::string>{"good"});
}

TEST_F(EmailProcessorTest, WithoutProcessesEmailsGoStraightToTheQueueAndThoseWithoutRecipientsGo) {
  Drop("plain");
  auto nobody = MakeTestEmail("nobody", "ann@example.org", {});
  ASSERT_EQ(in->AddEmail(nobody.get()), 0);
  RunAll();
  EXPECT_EQ(Ids(*queue), std::set<std::string>{"plain"});
  EXPECT_TRUE(StoreFolderFiles(root.Join("Process Store")).empty());
}

TEST_F(EmailProcessorTest, NotReadyEmailsStayAndOneLoadLooksAtNoMoreThanFifty) {
  TestProcess waiting("waiting", 1, calls);
  waiting.ready = 0;
  processor.AddProcess(&waiting);
  processor.ChainProcesses();
  for (int n = 0; n < 60; n++) Drop("wait" + std::to_string(n));
  EXPECT_EQ(processor.Step(), CEmailProcessor::kStepStayed);
  EXPECT_EQ(processor.current, kLoadEmailState);
  EXPECT_EQ(StoreFolderFiles(root.Join("In Store")).size(), 60u);
  waiting.ready = 1;
  RunAll();
  EXPECT_EQ(Ids(*queue).size(), 60u);
}

// A deferred e-mail goes back into In with its list as before the deferring process, and
// on its next load that process and the later ones run, the earlier ones do not; on the
// direct path the list names what that path leaves out and what it ran.
TEST_F(EmailProcessorTest, ADeferredEmailGoesBackToInAndTheRestOfTheChainRunsOnItLater) {
  AddChain("defer", Action::kDeferOnce, "last");
  Drop("one");
  RunAll();
  EXPECT_EQ(calls, (std::vector<std::string>{"first:first", "defer:first,defer", "defer:first,defer",
                                             "last:first,defer,last"}));
  EXPECT_EQ(Ids(*queue), std::set<std::string>{"one"});
  EXPECT_TRUE(Ids(*process).empty());

  calls.clear();
  TestProcess direct("direct", 4, calls), directDeferring("directdefer", 5, calls, Action::kDeferOnce),
      directLast("directlast", 6, calls);
  for (TestProcess* p : {&direct, &directDeferring, &directLast}) {
    p->SetDirectPathForTest();
    processor.AddProcess(p);
  }
  auto made = MakeTestEmail("made", "ann@example.org", {"bob@example.net"});
  ASSERT_EQ(process->AddEmail(made.get()), 0);
  CEmail* email = made.release();
  EXPECT_EQ(processor.ProcessDirect(process.get(), email, 0, 1), 1);
  EXPECT_EQ(email, nullptr);
  EXPECT_EQ(Ids(*in), std::set<std::string>{"made"});
  EXPECT_EQ(Property(*in, "made", kProcessedProperty), "first,defer,last,direct");
  RunAll();
  EXPECT_EQ(calls, (std::vector<std::string>{"direct:", "directdefer:",
                                             "directdefer:first,defer,last,direct,directdefer",
                                             "directlast:first,defer,last,direct,directdefer,directlast"}));
  EXPECT_EQ(Ids(*queue), (std::set<std::string>{"one", "made"}));
}

TEST_F(EmailProcessorTest, DirectPathMovesOrCopiesIntoTheQueue) {
  TestProcess direct("direct", 1, calls), regular("regular", 2, calls);
  direct.SetDirectPathForTest();
  processor.AddProcess(&direct);
  processor.AddProcess(&regular);
  auto made = MakeTestEmail("made", "ann@example.org", {"bob@example.net"});
  ASSERT_EQ(process->AddEmail(made.get()), 0);
  CEmail* email = made.get();
  EXPECT_EQ(processor.ProcessDirect(process.get(), email, 1, 1), 1);
  EXPECT_EQ(calls, std::vector<std::string>{"direct:"});
  EXPECT_STREQ(email->GetId(), "made");
  EXPECT_EQ(Ids(*process), std::set<std::string>{"made"});
  const std::set<std::string> copied = Ids(*queue);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied.begin()->rfind("made_copy_", 0), 0u) << *copied.begin();

  EXPECT_EQ(processor.ProcessDirect(process.get(), email, 0, 0), 1);
  EXPECT_TRUE(Ids(*process).empty());
  EXPECT_EQ(Ids(*queue).size(), 2u);
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace

// A stepping pass reads an empty In store at most twice (the end of the walk in hand, then
// one fresh read); its further steps stay in LOAD EMAIL without reading, and the next pass
// reads again and loads what arrived meanwhile.
TEST_F(EmailProcessorTest, AStepPassStopsRereadingAnEmptyInStore) {
  processor.ChainProcesses();
  processor.BeginStepPass();
  for (int step = 0; step < 2; step++) EXPECT_EQ(processor.Step(), CEmailProcessor::kStepStayed);
  Drop("late");
  // Within the same pass the folder is not read again, so the new file waits.
  for (int step = 0; step < 10; step++) EXPECT_EQ(processor.Step(), CEmailProcessor::kStepStayed);
  EXPECT_EQ(processor.GetCurrentEmail(), nullptr);
  processor.BeginStepPass();
  // The first walk of the new pass may end the old listing; the fresh read finds the file.
  int32_t result = processor.Step();
  if (result == CEmailProcessor::kStepStayed) result = processor.Step();
  EXPECT_EQ(result, CEmailProcessor::kStepMoved);
  ASSERT_NE(processor.GetCurrentEmail(), nullptr);
  EXPECT_STREQ(processor.GetCurrentEmail()->GetId(), "late");
}
