// Tests of the state-machine engine: adding states, Step's four results, failure states
// and time-outs, all driven by an injected clock.
#include "shared/base/state/state_machine.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/base/testing/realloc_failure.h"

namespace {

// Exercises the engine through a machine whose handler answers are scripted per state id and whose
// time comes from this settable global. The fixture fixes the time before its machine is built and
// offers a small table with a gap in it for the empty-slot cases. A typical test fills the table,
// scripts an answer, calls Start, moves the time and calls Step or CheckTimeout, then compares the
// result with the machine's public fields and the recorded handler runs. Two parameterised tables
// cover single steps and machines with nothing to run.
int64_t stateMachineNow = 0;
int64_t StateMachineSeconds() { return stateMachineNow; }

// A state that counts its deletions.
class CountedState : public CState {
 public:
  // The counter is borrowed and is written in the destructor, so it must outlive the machine that
  // owns the state.
  CountedState(int32_t stateId, int32_t failId, int* deathCounter)
      : CState(stateId, stateId + 1, failId, "COUNTED"), deaths(deathCounter) {}
  // The machine deletes through a CState pointer; the virtual base destructor is what brings the
  // call here.
  ~CountedState() override { ++*deaths; }
  int* deaths;
};

// Answers from a script per state id (the state's next when none is scripted) and records
// what it ran.
class ScriptedMachine : public CStateMachine<CState> {
 public:
  ScriptedMachine() : CStateMachine<CState>(&StateMachineSeconds) {}

  int32_t ProcessState(CState* state) override {
    // Both values are copied before the hook runs, because the hook may replace this record
    // through AddState, which deletes it. Nothing below may read state again.
    const int32_t id = state->id;
    const int32_t next = state->next;
    processed.push_back(id);
    if (onProcess) onProcess(*this, state);  // may delete `state`
    const auto scripted = answers.find(id);
    return scripted != answers.end() ? scripted->second : next;
  }
  void OnTimeout() override {
    timeouts++;
    // Step switches to the fail state after this call, so the value kept here is the state that
    // timed out.
    currentAtTimeout = current;
  }

  int32_t Add(int32_t id, int32_t next, int32_t fail) {
    CState* state = new CState(id, next, fail, "S");
    // Success clears the pointer, which turns the delete below into a no-op; a refusal leaves it
    // set, and the record is freed there.
    const int32_t result = AddState(&state);
    delete state;  // still ours only when refused
    return result;
  }
  // There is no range check as in StateAt, so index must lie from 0 to states.count - 1.
  const CState* Slot(int32_t index) const { return states.items[index]; }

  std::map<int32_t, int32_t> answers;
  std::vector<int32_t> processed;
  // A plain function pointer, so a lambda assigned here cannot capture; it reaches the machine
  // through its first argument.
  void (*onProcess)(ScriptedMachine&, CState*) = nullptr;
  int timeouts = 0;
  // The start value matches no state id used here, so a check against the timed-out state fails if
  // OnTimeout never ran.
  int32_t currentAtTimeout = -100;
};

class StateMachineTest : public ::testing::Test {
 protected:
  // The clock is set before the machine reads it in its constructor.
  struct ClockAt {
    // Members are built in declaration order, so clockAt must stay above machine; otherwise the
    // machine would read the time left behind by an earlier test.
    explicit ClockAt(int64_t seconds) { stateMachineNow = seconds; }
  } clockAt{50};
  ScriptedMachine machine;

  // States 0 -> 1 -> 2 -> 0 failing to 9; slots 3 to 8 are empty.
  void AddStandardTable() {
    ASSERT_EQ(machine.Add(0, 1, 9), 0);
    ASSERT_EQ(machine.Add(1, 2, 9), 0);
    ASSERT_EQ(machine.Add(2, 0, 9), 0);
    // Id 9 stretches the list to 10 slots, so 10 is the first identifier past the table.
    ASSERT_EQ(machine.Add(9, 0, 0), 0);
  }
};

TEST_F(StateMachineTest, NewMachineIsIdleWithDefaults) {
  EXPECT_EQ(machine.callCount, 0);
  EXPECT_EQ(machine.timeoutSeconds, 60);
  EXPECT_EQ(machine.clock, 50);
  EXPECT_EQ(machine.running, 0);
  EXPECT_EQ(machine.IsRunning(), 0);
  // Construction stamps clock but not lastChange, which stays 0 until Start.
  EXPECT_EQ(machine.lastChange, 0);
  EXPECT_EQ(machine.current, -1);
  EXPECT_EQ(machine.awaitingResponse, 0);
  EXPECT_EQ(machine.states.count, 0);
  EXPECT_EQ(machine.states.capacity, 2);
}

TEST_F(StateMachineTest, DefaultClockIsTheSystemClock) {
  // The construction is bracketed by two readings, so the test holds even when the second changes
  // in between.
  const int64_t before = time(nullptr);
  struct SystemMachine : CStateMachine<CState> {
    int32_t ProcessState(CState*) override { return 0; }
    void OnTimeout() override {}
  } systemMachine;
  const int64_t after = time(nullptr);
  EXPECT_GE(systemMachine.clock, before);
  EXPECT_LE(systemMachine.clock, after);
}

TEST_F(StateMachineTest, StateZeroBecomesCurrentOnlyWhenItArrivesFirst) {
  // Storing id 2 first makes the count 3, so the count == 1 test in AddState never holds here, and
  // filling slot 0 afterwards leaves current at -1.
  ASSERT_EQ(machine.Add(2, 0, 0), 0);
  ASSERT_EQ(machine.Add(0, 1, 0), 0);
  ASSERT_EQ(machine.Add(1, 2, 0), 0);
  EXPECT_EQ(machine.current, -1);

  ScriptedMachine zeroFirst;
  ASSERT_EQ(zeroFirst.Add(0, 1, 0), 0);
  EXPECT_EQ(zeroFirst.current, 0);
  ASSERT_EQ(zeroFirst.Add(1, 2, 0), 0);
  EXPECT_EQ(zeroFirst.current, 0);
}

TEST_F(StateMachineTest, StatesSitAtTheirIdentifierWithNullGaps) {
  ASSERT_EQ(machine.Add(7, 0, 0), 0);
  ASSERT_EQ(machine.states.count, 8);
  for (int32_t slot = 0; slot < 7; slot++) EXPECT_EQ(machine.Slot(slot), nullptr) << slot;
  EXPECT_EQ(machine.Slot(7)->id, 7);
  // The count went from 0 straight to 8, so no state was made current.
  EXPECT_EQ(machine.current, -1);
}

TEST_F(StateMachineTest, AddStateTakesOwnershipAndReplacesByIdentifier) {
  int deaths = 0;
  {
    // The inner block ends the machine's life before the last check, so the deletions of its
    // destructor are counted.
    ScriptedMachine owner;
    CState* first = new CountedState(4, 0, &deaths);
    ASSERT_EQ(owner.AddState(&first), 0);
    EXPECT_EQ(first, nullptr);
    CState* second = new CountedState(4, 1, &deaths);
    // AddState clears second, so its address is kept for the comparison below.
    CState* secondAddress = second;
    ASSERT_EQ(owner.AddState(&second), 0);
    EXPECT_EQ(deaths, 1);  // the replaced record is not leaked
    EXPECT_EQ(owner.Slot(4), secondAddress);
    // Slot 1 is a null gap, so this add deletes nothing: one death so far, and the two records
    // still held bring the total to 3.
    CState* other = new CountedState(1, 0, &deaths);
    ASSERT_EQ(owner.AddState(&other), 0);
  }
  EXPECT_EQ(deaths, 3);  // the destructor deletes the rest
}

TEST_F(StateMachineTest, RefusedStatesStayWithTheCaller) {
  CState* noState = nullptr;
  EXPECT_EQ(machine.AddState(&noState), -3);
  EXPECT_EQ(machine.AddState(nullptr), -3);

  // A negative id would be appended at the wrong slot; the machine refuses it.
  CState unnumbered;
  // This record lives on the stack, so the refusal matters: a machine that took it would later
  // call delete on it.
  CState* unnumberedPointer = &unnumbered;
  EXPECT_EQ(machine.AddState(&unnumberedPointer), -3);
  EXPECT_EQ(unnumberedPointer, &unnumbered);
  // Slot INT32_MAX would need a list of 2147483648 entries, so the list refuses and the caller
  // must free the record.
  CState* unreachable = new CState(INT32_MAX, 0, 0, nullptr);
  EXPECT_EQ(machine.AddState(&unreachable), -3);
  ASSERT_NE(unreachable, nullptr);
  delete unreachable;

  CState* tooFar = new CState(40, 0, 0, nullptr);
  {
    // Id 40 needs the list to grow, which fails while this object is in scope. The refused add
    // must leave both the count and the caller's pointer as they were.
    ScopedReallocFailure failure;
    EXPECT_EQ(machine.AddState(&tooFar), -3);
  }
  ASSERT_NE(tooFar, nullptr);
  EXPECT_EQ(tooFar->id, 40);
  EXPECT_EQ(machine.states.count, 0);
  EXPECT_EQ(machine.AddState(&tooFar), 0);  // growth works again afterwards
  EXPECT_EQ(tooFar, nullptr);
}

TEST_F(StateMachineTest, StartResetsTheSession) {
  AddStandardTable();
  machine.awaitingResponse = 1;
  // The time differs from the 50 read at construction, so the checks below show that Start read
  // the source again.
  stateMachineNow = 700;
  EXPECT_EQ(machine.Start(2), 0);
  EXPECT_EQ(machine.awaitingResponse, 0);
  EXPECT_EQ(machine.clock, 700);
  EXPECT_EQ(machine.lastChange, 700);
  EXPECT_EQ(machine.current, 2);
  EXPECT_EQ(machine.running, 1);
  EXPECT_EQ(machine.IsRunning(), 1);
}

// One Step from a started machine: the state it starts in, what the handler answers, how
// many seconds later the step runs, the time allowed, and what must follow.
struct StepCase {
  const char* what;
  int32_t start;
  int32_t answer;
  // Seconds between Start and Step; negative when the clock goes back.
  int64_t elapsed;
  int32_t timeoutSeconds;
  int32_t result;
  int32_t current;
  // True whenever the state is left, by a move or by a time-out; false when it stays.
  bool lastChangeMoves;
  int timeouts;
};

// Start stamps 100, so an elapsed time of 61 steps at 161. With a limit of 60, 161 - 100 = 61 is
// too long and state 1 goes to its fail id 9, while 60 still stays. Step does not check the
// answered id: 40 is stored as it is, and a further Step would have nothing to run.
const StepCase kStepCases[] = {
    {"moves to the answered state", 0, 1, 5, 60, 0, 1, true, 0},
    {"may jump anywhere", 0, 2, 0, 60, 0, 2, true, 0},
    {"moves past the end of the table", 0, 40, 0, 60, 0, 40, true, 0},
    {"moves into an empty slot", 0, 5, 0, 60, 0, 5, true, 0},
    {"answer -1 takes the fail state", 1, -1, 3, 60, 0, 9, true, 0},
    {"any negative answer takes the fail state", 1, -7, 3, 60, 0, 9, true, 0},
    {"moving ignores how long the state lasted", 1, 2, 500, 60, 0, 2, true, 0},
    {"staying at once has time left", 1, 1, 0, 60, 2, 1, false, 0},
    {"staying exactly timeoutSeconds has time left", 1, 1, 60, 60, 2, 1, false, 0},
    {"staying one second longer times out", 1, 1, 61, 60, 1, 9, true, 1},
    {"a shorter time-out is honoured", 2, 2, 6, 5, 1, 9, true, 1},
    {"time-out 0 allows the same second", 2, 2, 0, 0, 2, 2, false, 0},
    {"time-out 0 ends a second later", 2, 2, 1, 0, 1, 9, true, 1},
    {"a clock that went back counts as in time", 0, 0, -30, 60, 2, 0, false, 0},
    {"the fail state's own time-out leads to its fail", 9, 9, 61, 60, 1, 0, true, 1},
};

class StateMachineStepTest : public StateMachineTest,
                      public ::testing::WithParamInterface<StepCase> {};

TEST_P(StateMachineStepTest, OneStep) {
  const StepCase& step = GetParam();
  SCOPED_TRACE(step.what);
  AddStandardTable();
  machine.timeoutSeconds = step.timeoutSeconds;
  machine.answers[step.start] = step.answer;
  // Start must see 100 before the time moves on, because the elapsed time is measured from the
  // lastChange it stamps.
  stateMachineNow = 100;
  machine.Start(step.start);
  stateMachineNow = 100 + step.elapsed;

  EXPECT_EQ(machine.Step(), step.result);
  EXPECT_EQ(machine.current, step.current);
  EXPECT_EQ(machine.lastChange, step.lastChangeMoves ? stateMachineNow : 100);
  EXPECT_EQ(machine.timeouts, step.timeouts);
  if (step.timeouts > 0) {
    EXPECT_EQ(machine.currentAtTimeout, step.start);  // OnTimeout runs before the switch
  }
  // Staying records the step's time as the clock; moving leaves the clock alone.
  EXPECT_EQ(machine.clock, step.answer == step.start ? stateMachineNow : 100);
  EXPECT_EQ(machine.processed, std::vector<int32_t>{step.start});
  // Neither a failure nor a time-out clears running; that is left to the owner.
  EXPECT_EQ(machine.running, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, StateMachineStepTest, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           // Test names allow no spaces, so the index names the case and the trace
                           // carries the description.
                           return "Case" + std::to_string(info.index);
                         });

// Machines on which Step has nothing to run: it answers -2, runs no handler and changes
// nothing.
struct IdleCase {
  const char* what;
  bool withTable;
  bool start;
  // This and running are written after the table is filled and Start has run, so they override
  // what those set.
  int32_t current;
  int32_t running;
};

// The cases reach -2 by both routes in Step: running is 0, or StateAt finds no record because
// current is negative, is 10 or more, or names one of the empty slots 3 to 8.
const IdleCase kIdleCases[] = {
    {"never started", true, false, 0, 0},
    {"empty machine", false, true, 0, 1},
    {"running cleared by the owner", true, true, 0, 0},
    {"current negative", true, true, -1, 1},
    {"current past the table", true, true, 10, 1},
    {"current far past the table", true, true, INT32_MAX, 1},
    {"current on an empty slot", true, true, 5, 1},
};

class StateMachineIdleTest : public StateMachineTest,
                      public ::testing::WithParamInterface<IdleCase> {};

TEST_P(StateMachineIdleTest, NothingToRun) {
  const IdleCase& idle = GetParam();
  SCOPED_TRACE(idle.what);
  if (idle.withTable) AddStandardTable();
  if (idle.start) machine.Start(0);
  machine.current = idle.current;
  machine.running = idle.running;
  const int64_t clockBefore = machine.clock;
  const int64_t lastChangeBefore = machine.lastChange;
  // Well past the 60 second limit, so a Step that wrongly reached the time-out check would change
  // the clock, lastChange and the time-out count.
  stateMachineNow += 1000;

  EXPECT_EQ(machine.Step(), -2);
  EXPECT_TRUE(machine.processed.empty());
  EXPECT_EQ(machine.current, idle.current);
  EXPECT_EQ(machine.clock, clockBefore);
  EXPECT_EQ(machine.lastChange, lastChangeBefore);
  EXPECT_EQ(machine.timeouts, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StateMachineIdleTest, ::testing::ValuesIn(kIdleCases),
                         [](const ::testing::TestParamInfo<IdleCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

TEST_F(StateMachineTest, TimedOutStateIsFollowedByItsFailState) {
  AddStandardTable();
  machine.answers[0] = 0;  // waits for input that never comes
  stateMachineNow = 100;
  machine.Start(0);
  // Steps at 100, 120, 140 and 160 all stay. Staying updates clock but not lastChange, so repeated
  // steps do not extend the time allowed.
  for (stateMachineNow = 100; stateMachineNow <= 160; stateMachineNow += 20) EXPECT_EQ(machine.Step(), 2) << stateMachineNow;
  // The loop leaves the time at 180, so it is set back to the first second beyond the limit: 161 -
  // 100 = 61.
  stateMachineNow = 161;
  EXPECT_EQ(machine.Step(), 1);
  EXPECT_EQ(machine.timeouts, 1);
  EXPECT_EQ(machine.current, 9);
  stateMachineNow = 162;
  EXPECT_EQ(machine.Step(), 0);  // the fail state runs and moves on to its next, 0
  // State 0 ran four times in the loop and once at 161, before its time-out was found; then state
  // 9 ran.
  EXPECT_EQ(machine.processed, (std::vector<int32_t>{0, 0, 0, 0, 0, 9}));
  EXPECT_EQ(machine.current, 0);
  EXPECT_EQ(machine.timeouts, 1);
  // State 0 was entered anew at 162, so its time starts again.
  stateMachineNow = 222;
  // 222 - 162 is exactly 60, so the state may still stay.
  EXPECT_EQ(machine.Step(), 2);
}

TEST_F(StateMachineTest, WalksTheTableThroughNextIdentifiers) {
  AddStandardTable();
  machine.Start(0);
  std::vector<int32_t> visited;
  // With no scripted answers the handler returns next, so six steps go round the three states
  // twice and never reach state 9.
  for (int step = 0; step < 6; step++) {
    ASSERT_EQ(machine.Step(), 0);
    visited.push_back(machine.current);
  }
  EXPECT_EQ(visited, (std::vector<int32_t>{1, 2, 0, 1, 2, 0}));
}

TEST_F(StateMachineTest, FailIntoAnUnknownStateEndsTheRun) {
  ASSERT_EQ(machine.Add(0, 1, -1), 0);
  machine.answers[0] = -1;
  machine.Start(0);
  // Taking a fail id of -1 still counts as a move; the step after it is the first to report that
  // nothing can run.
  EXPECT_EQ(machine.Step(), 0);
  EXPECT_EQ(machine.current, -1);
  EXPECT_EQ(machine.Step(), -2);
  EXPECT_EQ(machine.processed.size(), 1u);
}

TEST_F(StateMachineTest, TimeOutWithNegativeCurrentMovesPastTheTable) {
  AddStandardTable();
  machine.Start(0);
  // Start left lastChange at 50, so the check below runs at 111 and finds 61 seconds. With no
  // state to take a fail id from, current becomes the count, 10.
  machine.current = -1;
  EXPECT_EQ(machine.CheckTimeout(machine.lastChange + 61), 1);
  EXPECT_EQ(machine.timeouts, 1);
  EXPECT_EQ(machine.current, machine.states.count);
  EXPECT_EQ(machine.lastChange, stateMachineNow + 61);
  EXPECT_EQ(machine.Step(), -2);
}

TEST_F(StateMachineTest, TimeOutOnAnEmptySlotKeepsCurrent) {
  AddStandardTable();
  machine.Start(5);
  EXPECT_EQ(machine.CheckTimeout(stateMachineNow + 61), 1);
  EXPECT_EQ(machine.timeouts, 1);
  // An empty slot has no fail id to follow, so current stays, yet OnTimeout has run and lastChange
  // is restamped.
  EXPECT_EQ(machine.current, 5);
  EXPECT_EQ(machine.lastChange, stateMachineNow + 61);
}

TEST_F(StateMachineTest, CheckTimeoutMinusOneUsesTheStoredClock) {
  AddStandardTable();
  stateMachineNow = 1000;
  machine.Start(1);
  stateMachineNow = 5000;  // the machine must not read the clock source here
  // Reading the source would give 4000 seconds and a time-out; the stored clock equals lastChange,
  // so the state stays.
  EXPECT_EQ(machine.CheckTimeout(-1), 2);
  EXPECT_EQ(machine.clock, 1000);

  EXPECT_EQ(machine.CheckTimeout(1030), 2);  // a given time is recorded as the clock
  EXPECT_EQ(machine.clock, 1030);
  EXPECT_EQ(machine.CheckTimeout(-1), 2);
  EXPECT_EQ(machine.clock, 1030);
  EXPECT_EQ(machine.current, 1);

  // lastChange is still 1000 after the three checks above, so 1061 is the first second that times
  // out.
  machine.clock = 1061;  // the owner's own bookkeeping moved the clock on
  EXPECT_EQ(machine.CheckTimeout(-1), 1);
  EXPECT_EQ(machine.current, 9);
  EXPECT_EQ(machine.lastChange, 1061);
  EXPECT_EQ(machine.clock, 1061);
}

TEST_F(StateMachineTest, FailureAfterTheHandlerReplacedItsOwnStateUsesTheNewRecord) {
  AddStandardTable();
  machine.answers[1] = -1;
  // The old record fails to 9 and the new one to 0, so ending in state 0 proves that Step read the
  // fail id from the slot after the handler returned.
  machine.onProcess = [](ScriptedMachine& self, CState* state) {
    if (state->id != 1) return;
    CState* replacement = new CState(1, 2, 0, "REPLACED");
    ASSERT_EQ(self.AddState(&replacement), 0);  // deletes the record being run
  };
  machine.Start(1);
  EXPECT_EQ(machine.Step(), 0);
  EXPECT_EQ(machine.current, 0);
  EXPECT_STREQ(machine.Slot(1)->name.get(), "REPLACED");
}

// The engine is a template over the state record; the command table is one user.
class CommandTableMachine : public CStateMachine<CSMTPCommandState> {
 public:
  // The explicit instantiation covers CState records only, so this use instantiates the engine for
  // another record type here.
  CommandTableMachine() : CStateMachine<CSMTPCommandState>(&StateMachineSeconds) {}
  int32_t ProcessState(CSMTPCommandState* state) override {
    replies.push_back(state->replyFormat.GetTextOrEmpty());
    return state->next;
  }
  void OnTimeout() override {}
  std::vector<std::string> replies;
};

TEST_F(StateMachineTest, StepsARecordTypeDerivedFromCState) {
  CommandTableMachine commands;
  CSMTPCommandState* helo =
      new CSMTPCommandState(0, 1, 1, CStr("HELO"), CStr("250 %s\r\n"), CStr(""));
  // Its next id of -1 is a negative answer, so the second Step takes the fail id, also -1. That
  // still answers 0, and the third Step finds nothing to run.
  CSMTPCommandState* quit =
      new CSMTPCommandState(1, -1, -1, CStr("QUIT"), CStr("221 %s\r\n"), CStr(""));
  ASSERT_EQ(commands.AddState(&helo), 0);
  ASSERT_EQ(commands.AddState(&quit), 0);
  commands.Start(0);
  EXPECT_EQ(commands.Step(), 0);
  EXPECT_EQ(commands.Step(), 0);
  EXPECT_EQ(commands.current, -1);
  EXPECT_EQ(commands.Step(), -2);
  EXPECT_EQ(commands.replies, (std::vector<std::string>{"250 %s\r\n", "221 %s\r\n"}));
}

}  // namespace
