// CStateMachine<TState>: the engine that steps a table of numbered states; every protocol
// session and the e-mail processor's pipeline run on it.
//
// Interface: AddState (the machine takes the record), Start, Step, CheckTimeout,
// IsRunning; derived machines implement ProcessState (run the current state's handler and
// answer the identifier to go to) and OnTimeout. The fields are public: owners halt a
// machine by clearing running and may jump by setting current.
//
// Step answers 0 when the machine moved (to the identifier the handler answered, or to the
// state's fail identifier when the answer was negative), 2 when the handler answered its
// own identifier and the state is still within timeoutSeconds, 1 when it stayed too long
// and was left through its fail identifier (OnTimeout ran first), and -2 when there is
// nothing to run (not running, or current names no state).
//
// Time: the machine reads the current time through its secondsSource, a plain function
// answering seconds since 1970; it defaults to the system clock. Tests and callers that
// keep their own clock pass another one to the constructor.
//
// Invariants: slot i of states holds the state whose id is i, or null; the machine owns
// every state in the list and deletes it when it is replaced or the machine is destroyed.
// A machine belongs to one session and has no lock.
#ifndef SHARED_BASE_STATE_STATE_MACHINE_H
#define SHARED_BASE_STATE_STATE_MACHINE_H

#include <cstdint>
#include <type_traits>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/state/state.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/time_value.h"

// A source of the current time in seconds since 1970 (ReadSystemClock by default).
using SecondsSource = TimeValue (*)();

template <class TState>
class CStateMachine {
  static_assert(std::is_base_of_v<CState, TState>, "machines step CState records");

 public:
  static constexpr int32_t kDefaultTimeoutSeconds = 60;

  // Step results.
  static constexpr int32_t kStepMoved = 0;
  static constexpr int32_t kStepTimedOut = 1;
  static constexpr int32_t kStepStayed = 2;
  static constexpr int32_t kStepNothingToRun = -2;

  // AddState result when the list cannot take the state.
  static constexpr int32_t kAddStateRefused = -3;

  explicit CStateMachine(SecondsSource source = &ReadSystemClock)
      : secondsSource(source) {
    clock = CurrentSeconds();
  }
  virtual ~CStateMachine() { states.DeleteAll(); }
  CStateMachine(const CStateMachine&) = delete;
  CStateMachine& operator=(const CStateMachine&) = delete;

  virtual int32_t IsRunning() { return running; }
  // Runs the handler of `state`, the current state; answers the identifier to go to, the
  // state's own identifier to stay, or a negative value for failure.
  virtual int32_t ProcessState(TState* state) = 0;
  // Called when the current state timed out, before the machine leaves it.
  virtual void OnTimeout() = 0;

  // Stores *state at the slot equal to its id and takes it (clears *state); a state that
  // held that slot before is deleted. The first state to arrive in an empty list becomes
  // current when it is state 0. Answers 0, or kAddStateRefused when there is no state, its
  // id is negative or the list cannot grow; the caller then keeps it.
  int32_t AddState(TState** state) {
    if (state == nullptr || *state == nullptr || (*state)->id < 0) return kAddStateRefused;
    TState* replaced = StateAt((*state)->id);
    if (states.SetAt((*state)->id, *state) < 0) return kAddStateRefused;
    if (replaced != *state) delete replaced;
    *state = nullptr;
    if (states.count == 1) current = 0;
    return 0;
  }

  int32_t Start(int32_t stateId) {
    awaitingResponse = 0;
    clock = CurrentSeconds();
    lastChange = clock;
    current = stateId;
    running = 1;
    return 0;
  }

  int32_t Step() {
    if (!running) return kStepNothingToRun;
    TState* state = StateAt(current);
    if (state == nullptr) return kStepNothingToRun;
    const TimeValue now = CurrentSeconds();
    const int32_t old = current;
    const int32_t failBefore = state->fail;
    const int32_t answer = ProcessState(state);
    if (answer == old) return CheckTimeout(now);
    if (answer >= 0) {
      current = answer;
    } else {
      // The handler may have replaced its own record (deleting the one it ran on), so the
      // fail identifier is read from the slot as it is now.
      const TState* ran = StateAt(old);
      current = ran != nullptr ? ran->fail : failBefore;
    }
    lastChange = now;
    return kStepMoved;
  }

  // Records `now` (-1: the stored clock) as the clock and leaves the current state when it
  // has lasted longer than timeoutSeconds. Answers kStepStayed or kStepTimedOut.
  int32_t CheckTimeout(TimeValue now) {
    if (now == -1) now = clock;
    clock = now;
    if (now - lastChange <= TimeValue{timeoutSeconds}) return kStepStayed;
    OnTimeout();
    if (current >= 0) {
      const TState* state = StateAt(current);
      if (state != nullptr) current = state->fail;
    } else {
      // Beyond the table, so the next Step has nothing to run.
      current = states.count;
    }
    lastChange = now;
    return kStepTimedOut;
  }

  int32_t callCount = 0;  // GetCoarseTime calls since it last refreshed clock
  int32_t timeoutSeconds = kDefaultTimeoutSeconds;
  TimeValue clock = 0;       // last start, time-out check or coarse-time refresh
  int32_t running = 0;
  TimeValue lastChange = 0;  // when the current state was entered
  int32_t current = -1;
  CExtendibleList<TState> states;  // slot i: the state with id i, or null
  int32_t awaitingResponse = 0;    // kept by client sessions; the engine only clears it
  SecondsSource secondsSource;

 protected:
  TimeValue CurrentSeconds() const {
    return secondsSource != nullptr ? secondsSource() : ReadSystemClock();
  }

  // The state in slot `stateId`, or null for an empty slot or an identifier outside the list.
  TState* StateAt(int32_t stateId) const {
    if (stateId < 0 || stateId >= states.count) return nullptr;
    return states.items[stateId];
  }
};

extern template class CStateMachine<CState>;

#endif  // SHARED_BASE_STATE_STATE_MACHINE_H
