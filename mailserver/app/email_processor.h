// CEmailProcessor: the one e-mail processor of the mail server. It is a state machine that
// the main loop steps: LOAD EMAIL takes the next e-mail of the In store that every process
// is ready for, counts it, records its routes and moves it into the Process store;
// PROCESS EMAIL starts the chain; each enabled process then runs once, in ascending
// priority, unless the e-mail's "processed" list already names it; STORE EMAIL moves the
// e-mail into the Queue store (an e-mail without recipients is deleted). E-mails made
// inside the system take ProcessDirect, which runs only the processes flagged for it and
// stores straight into the Queue store.
//
// States: 0 "LOAD EMAIL" (next 2), 1 "STORE EMAIL" (next 0), 2 "PROCESS EMAIL" (next 1),
// then one state per process (3 + i in priority order, the last one's next is 1); every
// fail state is 0. Without any process PROCESS EMAIL goes straight to STORE EMAIL.
//
// Interface: AddProcess, SetStores (In, Process, Queue), SetErrorStore,
// SetDirectDestination, ChainProcesses, Step (the machine's), ProcessDirect,
// RegisterDestinations, CombineProcessFlags, GetCurrentEmail, GetProcessCount.
//
// Deferral: an e-mail a process cannot finish now (CEmailProcess::DeferEmail) goes back
// into the In store with its "processed" list as it was before that process, so that
// the process runs on it again once the e-mail is loaded anew (the process holds it back
// meanwhile through IsReadyFor); on the direct path it goes there with every process
// named that the direct path would not run on it or already ran, so only the rest run
// (ProcessDirect answers 1: the e-mail is on its way); a copy is not deferred.
// Should that move fail, the file stays in the Process store (see Failure).
//
// Failure: a process that throws never loses the e-mail. Its file, as it was in the
// Process store before the process ran, moves to the Error store with the property
// "error" naming the process and the reason; without an Error store it stays in the
// Process store, which the next start moves back to In. A failed move out of the Process
// store (to In or Queue) leaves the file there and notes it stranded: the Process store's
// recovery moves it back to In while the program runs (email_store.h).
//
// Ownership: the processes are the application's components: the processor only points
// at them (their state records sit in its state table but are never deleted by it). The
// current e-mail is the processor's until a process answers null or a replacement.
//
// Read-ahead: before PROCESS EMAIL starts the chain on an e-mail of kPartReadAheadBytes or
// more, a thread reads its parts (CEmailPartReader) while the state stays; the main loop
// steps the processor again when PartsReadAhead says the read ended. Only a processor
// that an application owns reads ahead (its loop can be woken); tools that step a
// processor of their own read the parts as the processes walk them.
//
// Concurrency: main-loop thread only; the stores lock themselves. The e-mail whose parts
// are being read is the reader's until the read ended.
#ifndef MAILSERVER_APP_EMAIL_PROCESSOR_H
#define MAILSERVER_APP_EMAIL_PROCESSOR_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/app/email_part_reader.h"
#include "mailserver/app/email_processor_component.h"
#include "shared/base/state/fixed_state_machine.h"

class CEmail;
class CEmailProcess;
class CEmailStore;
class CLocalDestinationIndex;

inline constexpr int32_t kLoadEmailState = 0;
inline constexpr int32_t kStoreEmailState = 1;
inline constexpr int32_t kProcessEmailState = 2;
inline constexpr int32_t kFirstProcessState = 3;
// Not-ready e-mails one load looks at before it gives up for this step.
inline constexpr int32_t kMaxNotReadyPerLoad = 50;
inline constexpr char kProcessedProperty[] = "processed";
inline constexpr char kErrorProperty[] = "error";

class CEmailProcessor : public CFixedStateMachine, public CEmailProcessorComponent {
 public:
  explicit CEmailProcessor(SecondsSource source = &ReadSystemClock);
  ~CEmailProcessor() override;

  void AddProcess(CEmailProcess* process);
  void SetStores(CEmailStore* in, CEmailStore* process, CEmailStore* queue);
  void SetErrorStore(CEmailStore* store) { errorStore = store; }
  CEmailStore* GetErrorStore() const { return errorStore; }
  void SetDirectDestination(CEmailStore* store) { directDestination = store; }
  // Sorts the processes by priority and links their states; nothing when already done.
  void ChainProcesses();
  // Runs the direct-path processes (when runProcesses) and stores what is left into the
  // direct destination, moving it out of `store`, or adding a copy under id +
  // "_copy_<hex><hex>" when copy is 1. email may come back null or replaced. 1 when the
  // e-mail was stored (or, lacking recipients, deleted), 0 otherwise.
  int32_t ProcessDirect(CEmailStore* store, CEmail*& email, int32_t copy, int32_t runProcesses);
  void RegisterDestinations(CLocalDestinationIndex& index);
  uint32_t CombineProcessFlags() const;

  // Called by the main loop before each stepping pass: from then on LOAD EMAIL walks the
  // In store at most twice in the pass while it finds nothing to load. The first empty
  // answer may only be the end of the walk already in hand; the second is a fresh read of
  // the folder. The pass's further steps still stay in LOAD EMAIL (their time-out counts
  // as ever) but read nothing: nothing on this thread adds to the In store between two
  // steps of one pass, so another read of the folder microseconds later would only list
  // the same files again (under load that was most of the server's folder reads). A file
  // that another program or thread adds meanwhile is seen by the next pass. Without a
  // call (tests, tools that step the processor themselves) every step walks.
  void BeginStepPass() { emptyWalksLeft = kEmptyWalksPerPass; }

  int32_t ProcessState(CState* state) override;
  void OnTimeout() override {}

  CEmail* GetCurrentEmail() const { return currentEmail; }
  // The parts of the e-mail in PROCESS EMAIL were read on their thread: a step goes on.
  bool PartsReadAhead() const { return partReader.IsReading() && partReader.HasEnded(); }
  // The Process store: where e-mails made inside the system are created before ProcessDirect.
  CEmailStore* GetProcessStore() const { return processing; }
  int32_t GetProcessCount() const { return static_cast<int32_t>(processes.size()); }

 private:
  int32_t LoadEmail();
  int32_t StartProcessing();
  // Starts the read-ahead of a large e-mail's parts; false when it reads none.
  bool StartPartRead();
  int32_t RunProcess(CState* state);
  int32_t StoreCurrentEmail();
  std::unique_ptr<CEmail> LoadNextEmail();
  bool AllProcessesReady(CEmail& email);
  // 0 when stored (moved, copied, or deleted for lack of recipients).
  int32_t StoreEmail(CEmailStore* store, CEmail* email, CEmailStore* destination, int32_t copy);
  // Moves the e-mail in work to the Error store with the reason; the object goes.
  void SetAsideCurrentEmail(const char* reason);
  // Puts the e-mail from `store` back into the In store with this "processed" list; the
  // object goes. True when it moved.
  bool ReturnToIn(CEmailStore* store, CEmail* email, const char* processed);
  void DropCurrentEmail();
  void LogLine(int32_t kind, int32_t level, const char* format, const char* text);

  std::vector<CEmailProcess*> processes;  // the application's components, not owned
  bool chained = false;
  CEmailStore* source = nullptr;
  CEmailStore* processing = nullptr;
  CEmailStore* destination = nullptr;
  CEmailStore* directDestination = nullptr;
  CEmailStore* errorStore = nullptr;
  CEmail* currentEmail = nullptr;  // owned while set
  CEmailPartReader partReader;     // reads currentEmail's parts while IsReading
  // Walks of the In store that this stepping pass may still make while they find
  // nothing; -1: no limit (BeginStepPass never called).
  static constexpr int32_t kEmptyWalksPerPass = 2;
  int32_t emptyWalksLeft = -1;
};

#endif  // MAILSERVER_APP_EMAIL_PROCESSOR_H
