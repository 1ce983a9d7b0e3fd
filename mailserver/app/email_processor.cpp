// The e-mail processor's state machine and direct path (see email_processor.h).
#include "mailserver/app/email_processor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "mailserver/app/email_process.h"
#include "shared/base/numbers/pseudo_random.h"
#include "shared/base/match_expr/match_term.h"
#include "shared/application/service_application.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"

namespace {

constexpr char kCopyMark[] = "_copy_";

// Whether the "processed" list names the key as a whole word, in any letter case.
bool ListsProcess(const char* processed, const char* key) {
  if (processed == nullptr || *processed == 0) return false;
  CStr text(processed);
  return text.FindWord(key, false, kMatchWordSeparators) != nullptr;
}

}  // namespace

CEmailProcessor::CEmailProcessor(SecondsSource source) : CFixedStateMachine(source) {
  CState* fixed[] = {new CState(kLoadEmailState, kProcessEmailState, kLoadEmailState, "LOAD EMAIL"),
                     new CState(kStoreEmailState, kLoadEmailState, kLoadEmailState, "STORE EMAIL"),
                     new CState(kProcessEmailState, kStoreEmailState, kLoadEmailState,
                                "PROCESS EMAIL")};
  for (CState* state : fixed) {
    if (AddState(&state) != 0) delete state;
  }
  CFixedStateMachine::Start(kLoadEmailState);
}

CEmailProcessor::~CEmailProcessor() {
  partReader.Wait();
  delete currentEmail;
  // The process slots point at the application's components: the machine must not delete
  // them with its own states.
  for (int32_t id = kFirstProcessState; id < states.count; id++) states.items[id] = nullptr;
}

void CEmailProcessor::AddProcess(CEmailProcess* process) {
  if (process == nullptr) return;
  processes.push_back(process);
  chained = false;
  process->SetProcessor(this);
}

void CEmailProcessor::SetStores(CEmailStore* in, CEmailStore* process, CEmailStore* queue) {
  source = in;
  processing = process;
  destination = queue;
}

void CEmailProcessor::ChainProcesses() {
  if (chained) return;
  // Equal priorities keep the order the processes were added in.
  std::stable_sort(processes.begin(), processes.end(),
                   [](const CEmailProcess* a, const CEmailProcess* b) {
                     return a->GetPriority() < b->GetPriority();
                   });
  chained = true;
  CEmailProcess* previous = nullptr;
  for (size_t index = 0; index < processes.size(); index++) {
    CEmailProcess* process = processes[index];
    const int32_t id = kFirstProcessState + static_cast<int32_t>(index);
    if (GetLog() != nullptr) {
      GetLog()->Printf(kLogKindConfig, kLogLevelDebug, "Process %ld(%ld):%s",
                       static_cast<long>(index), static_cast<long>(process->GetPriority()),
                       process->GetDisplayName());
    }
    process->id = id;
    process->next = kStoreEmailState;
    process->fail = kLoadEmailState;
    if (previous != nullptr) previous->next = id;
    // Placed without AddState, which would delete the record it replaces.
    states.SetAt(id, process);
    previous = process;
  }
}

int32_t CEmailProcessor::ProcessState(CState* state) {
  switch (state->id) {
    case kLoadEmailState:
      return LoadEmail();
    case kStoreEmailState:
      return StoreCurrentEmail();
    case kProcessEmailState:
      return StartProcessing();
    default:
      return RunProcess(state);
  }
}

void CEmailProcessor::LogLine(int32_t kind, int32_t level, const char* format, const char* text) {
  CLogFile* log = GetLog();
  if (log == nullptr) return;
  log->Printf(kind, level, format, text != nullptr ? text : "");
  if (level <= kLogLevelVerbose) log->Flush(false);
}

// --- LOAD EMAIL ------------------------------------------------------------------------

bool CEmailProcessor::AllProcessesReady(CEmail& email) {
  for (CEmailProcess* process : processes) {
    if (process->IsReadyFor(email) == 0) return false;
  }
  return true;
}

std::unique_ptr<CEmail> CEmailProcessor::LoadNextEmail() {
  std::unique_ptr<CEmail> email = source->GetNextEmail();
  if (email == nullptr) return nullptr;
  CStr firstId(email->GetId());
  int32_t notReady = 0;
  while (email != nullptr) {
    email->ClassifyDirection(GetLocalDomains(), false);
    if (AllProcessesReady(*email)) return email;
    // Changes the classification made are written, and the e-mail goes to the end of the
    // In store, by a move out and straight back.
    if (email->IsModified() != 0 && processing != nullptr &&
        source->MoveTo(email.get(), processing, 0) == 0 &&
        processing->MoveTo(email.get(), source, 0) != 0) {
      processing->NoteStranded(email->GetId());
      email.reset();
    }
    // Served again after the others, so that it does not stand before them at every load.
    source->ServeLater(std::move(email));
    notReady++;
    std::this_thread::yield();
    if (notReady >= kMaxNotReadyPerLoad) return nullptr;
    email = source->GetNextEmail();
    if (email != nullptr && std::strcmp(email->GetId(), firstId.GetTextOrEmpty()) == 0) {
      source->ServeLater(std::move(email));
      return nullptr;
    }
  }
  return nullptr;
}

int32_t CEmailProcessor::LoadEmail() {
  if (source == nullptr || processing == nullptr) return kProcessEmailState;
  // This pass has read the folder and found nothing to load (see BeginStepPass).
  if (emptyWalksLeft == 0) return kLoadEmailState;
  std::unique_ptr<CEmail> email = LoadNextEmail();
  if (email == nullptr) {
    if (emptyWalksLeft > 0) emptyWalksLeft--;
    return kLoadEmailState;
  }
  if (GetLog() != nullptr) {
    GetLog()->Printf(kLogKindMessage, kLogLevelVerbose, "Starting to process email %s (%s)",
                     email->GetSubject() != nullptr ? email->GetSubject() : "", email->GetId());
    GetLog()->Flush(false);
  }
  CountEmail(*email);
  ClassifyDirection(*email);
  if (source->MoveTo(email.get(), processing, 0) != 0) {
    // Left in the In store: a later step loads it again.
    CFixedStateMachine::Start(kLoadEmailState);
    return kLoadEmailState;
  }
  email->ClassifyDirection(GetLocalDomains(), false);
  currentEmail = email.release();
  return kProcessEmailState;
}

// --- PROCESS EMAIL and the processes -----------------------------------------------------

int32_t CEmailProcessor::StartProcessing() {
  if (currentEmail == nullptr) {
    CFixedStateMachine::Start(kLoadEmailState);
    return kLoadEmailState;
  }
  // Without a process there is nothing to run: the e-mail is stored at once.
  if (processes.empty()) return kStoreEmailState;
  if (partReader.IsReading() || StartPartRead()) {
    if (!partReader.Finish()) {
      // The state is kept while the thread reads: its clock starts again, so that a read
      // on a busy machine is never taken for a state that hangs.
      CFixedStateMachine::Start(kProcessEmailState);
      return kProcessEmailState;
    }
  }
  return kFirstProcessState;
}

bool CEmailProcessor::StartPartRead() {
  CServiceApplication* application = GetOwner();
  if (application == nullptr || currentEmail->GetMessageSize() < kPartReadAheadBytes) return false;
  return partReader.Start(currentEmail, application->LoopWaker());
}

int32_t CEmailProcessor::RunProcess(CState* state) {
  const size_t index = static_cast<size_t>(state->id - kFirstProcessState);
  if (index >= processes.size()) return kStoreEmailState;
  CEmailProcess* process = processes[index];
  if (!process->IsEnabled()) {
    LogLine(kLogKindMessage, kLogLevelDebug, "Process %s disabled", process->GetDisplayName());
  } else if (currentEmail != nullptr) {
    const char* processed = currentEmail->GetProperty(kProcessedProperty);
    const CStr processedBefore(processed);
    bool skip = false;
    if (processed == nullptr || *processed == 0) {
      currentEmail->SetProperty(kProcessedProperty, process->GetKeyName());
      currentEmail->SetModified(1);
    } else if (ListsProcess(processed, process->GetKeyName())) {
      skip = true;
    } else {
      CStr list(processed);
      list.Append(",");
      list.Append(process->GetKeyName());
      currentEmail->SetProperty(kProcessedProperty, list.GetTextOrEmpty());
      currentEmail->SetModified(1);
    }
    if (!skip) {
      LogLine(kLogKindMessage, kLogLevelDebug, "Executing process %s ", process->GetDisplayName());
      try {
        currentEmail = process->Process(processing, currentEmail);
      } catch (const std::exception& error) {
        CStr reason;
        reason.Format("Process %s failed: %s", process->GetDisplayName(), error.what());
        SetAsideCurrentEmail(reason.GetTextOrEmpty());
      } catch (...) {
        CStr reason;
        reason.Format("Process %s failed", process->GetDisplayName());
        SetAsideCurrentEmail(reason.GetTextOrEmpty());
      }
      LogLine(kLogKindMessage, kLogLevelDebug, "Finished process %s ", process->GetDisplayName());
      if (process->TakeDeferral() && currentEmail != nullptr) {
        LogLine(kLogKindMessage, kLogLevelVerbose, "Process %s defers the email: it goes back to In",
                process->GetDisplayName());
        ReturnToIn(processing, currentEmail, processedBefore.GetTextOrEmpty());
        currentEmail = nullptr;
      }
    }
  }
  if (currentEmail != nullptr) return state->next;
  LogLine(kLogKindMessage, kLogLevelVerbose, "%sTerminated processing.", "");
  return state->fail;
}

void CEmailProcessor::SetAsideCurrentEmail(const char* reason) {
  if (GetLog() != nullptr) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "%s (email %s)", reason,
                     currentEmail != nullptr ? currentEmail->GetId() : "");
  }
  if (currentEmail == nullptr || processing == nullptr) {
    DropCurrentEmail();
    return;
  }
  // The file as it was before the failing process: what the process half changed in
  // memory is not trusted.
  std::unique_ptr<CEmail> stored = processing->FindEmail(currentEmail->GetId());
  CEmail* email = stored != nullptr ? stored.get() : currentEmail;
  if (errorStore != nullptr) {
    email->SetProperty(kErrorProperty, reason);
    email->SetModified(1);
    if (processing->MoveTo(email, errorStore, 0) != 0 && GetLog() != nullptr) {
      GetLog()->Printf(kLogKindError, kLogLevelCritical,
                       "Could not move email %s to the error store", email->GetId());
    }
  }
  DropCurrentEmail();
}

bool CEmailProcessor::ReturnToIn(CEmailStore* store, CEmail* email, const char* processed) {
  std::unique_ptr<CEmail> owned(email);
  email->SetProperty(kProcessedProperty, processed);
  email->SetModified(1);
  if (source != nullptr && store != nullptr && store->MoveTo(email, source, 0) == 0) return true;
  if (GetLog() != nullptr) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "Could not move email %s back to In", email->GetId());
  }
  return false;
}

void CEmailProcessor::DropCurrentEmail() {
  delete currentEmail;
  currentEmail = nullptr;
}

// --- STORE EMAIL --------------------------------------------------------------------------

int32_t CEmailProcessor::StoreCurrentEmail() {
  if (destination == nullptr || processing == nullptr || currentEmail == nullptr) {
    return kLoadEmailState;
  }
  LogLine(kLogKindMessage, kLogLevelDebug, "Post-processing email %s", currentEmail->GetId());
  const CStr id(currentEmail->GetId());
  std::unique_ptr<CEmail> email(currentEmail);
  currentEmail = nullptr;
  // The Queue store takes the object with the file, so the relay reads nothing again; a
  // rewrite the move needs is committed by the writer pool meanwhile.
  const int32_t stored = email->GetRecipientCount() > 0
                             ? processing->HandOver(email, destination, 1)
                             : StoreEmail(processing, email.get(), destination, 0);
  if (stored != 0) {
    // The file stays in the Process store, whose recovery moves it back to In while the
    // program runs, as the next start would.
    processing->NoteStranded(id.GetTextOrEmpty());
    if (GetLog() != nullptr) {
      GetLog()->Printf(kLogKindError, kLogLevelCritical, "Could not move email %s to the Queue store (%ld)",
                       id.GetTextOrEmpty(), static_cast<long>(stored));
    }
    return kStoreEmailState;
  }
  LogLine(kLogKindMessage, kLogLevelVerbose, "Completed processing of email %s", id.GetTextOrEmpty());
  return kLoadEmailState;
}

int32_t CEmailProcessor::StoreEmail(CEmailStore* store, CEmail* email, CEmailStore* target,
                                    int32_t copy) {
  if (email->GetRecipientCount() <= 0) {
    if (copy == 0) store->Delete(email);
    return 0;
  }
  if (copy == 0) return store->MoveTo(email, target, 1);
  email->SetModified(1);
  email->SetStored(1);
  CStr ownId(email->GetId());
  CStr copyId;
  copyId.Format("%s%s%x%x", ownId.GetTextOrEmpty(), kCopyMark,
                static_cast<unsigned>(GetCachedTime()), static_cast<unsigned>(PseudoRandom15()));
  email->SetId(copyId.GetTextOrEmpty());
  const int32_t result = target->AddEmail(email);
  email->SetId(ownId.GetTextOrEmpty());
  email->SetModified(1);
  return result;
}

// --- The direct path and the processes' helpers ------------------------------------------

int32_t CEmailProcessor::ProcessDirect(CEmailStore* store, CEmail*& email, int32_t copy,
                                       int32_t runProcesses) {
  if (directDestination == nullptr || email == nullptr) return 0;
  if (runProcesses != 0) {
    ChainProcesses();
    CStr processed(email->GetProperty(kProcessedProperty));
    // What the In store's pass must not run again should a process defer the e-mail:
    // the processes the direct path leaves out and those it ran.
    CStr done(processed);
    const auto name = [&](CEmailProcess* process) {
      if (done.GetLength() > 0) done.Append(",");
      done.Append(process->GetKeyName());
    };
    for (CEmailProcess* process : processes) {
      if (process->GetDirectPath() != 1) name(process);
    }
    for (CEmailProcess* process : processes) {
      if (process->GetDirectPath() != 1 || !process->IsEnabled() ||
          ListsProcess(processed.GetTextOrEmpty(), process->GetKeyName())) {
        continue;
      }
      email = process->Process(store, email);
      if (email == nullptr) break;
      // A copy's original stays where it is: the copy goes on as it is.
      if (process->TakeDeferral() && copy == 0) {
        const bool returned = ReturnToIn(store, email, done.GetTextOrEmpty());
        email = nullptr;
        return returned ? 1 : 0;
      }
      name(process);
    }
  }
  if (email == nullptr) return 0;
  return StoreEmail(store, email, directDestination, copy) == 0 ? 1 : 0;
}

void CEmailProcessor::RegisterDestinations(CLocalDestinationIndex& index) {
  for (CEmailProcess* process : processes) {
    if (process->IsEnabled()) process->RegisterDestinations(index);
  }
}

uint32_t CEmailProcessor::CombineProcessFlags() const {
  uint32_t flags = 0;
  for (const CEmailProcess* process : processes) flags |= process->GetFlags();
  return flags;
}
