// The mailbox maintenance: the "EmailBoxMaintenance" thread and its pass, and the
// compaction and closing calls of the owner. See mail_root.h.
#include <cstring>

#include "shared/stores/mailboxes/mail_root.h"

namespace {
constexpr char kMaintenanceThreadName[] = "EmailBoxMaintenance";
constexpr char kAllMailboxes[] = "all";
}  // namespace

CMailboxMaintenanceThread::CMailboxMaintenanceThread(CMailRoot* owner, CLogFile* maintenanceLog)
    : CThread(kMaintenanceThreadName), root(owner), log(maintenanceLog) {
  SetInterval(kMaintenanceIntervalMs);
}

// Stopped here because by the time the base destructor runs, the RunOnce override and the root
// member it uses are gone.
CMailboxMaintenanceThread::~CMailboxMaintenanceThread() { Stop(); }

int32_t CMailboxMaintenanceThread::RunOnce() {
  root->MaintenancePass(this, false);
  return 1;
}

// rootLock is held only to step along the list, so deliveries go on while a mailbox is compacted
// or the thread pauses. A null thread means no stop check and no pauses.
int64_t CMailRoot::MaintenancePass(CThread* thread, bool force) {
  std::unique_lock<std::recursive_mutex> guard(rootLock);
  if (!maintenance || !registry) return 0;
  int64_t total = 0;
  for (CMailbox* mailbox = registry->GetHead(); mailbox != nullptr;) {
    if (thread != nullptr && thread->IsStopRequested() != 0) break;
    // Remembered while the lock is released: removal refuses this mailbox meanwhile.
    maintenanceMailbox = mailbox;
    guard.unlock();
    if (!mailbox->IsRecentlyActive()) total += mailbox->Compact(thread, force, log);
    if (thread != nullptr) thread->SleepUnlessStopped(kMaintenancePauseMs);
    guard.lock();
    // Read only once the lock is held again: a next saved before the unlock could be a mailbox
    // removed meanwhile.
    mailbox = maintenanceMailbox->next;
  }
  // Reached by the stop too; left set, it would keep the last mailbox visited from being removed.
  maintenanceMailbox = nullptr;
  return total;
}

void CMailRoot::StopMaintenance() {
  if (maintenanceThread) maintenanceThread->RequestStop();
}

bool CMailRoot::IsMaintenanceRunning() { return maintenanceThread != nullptr; }

// Null, "" and "all" compact every mailbox, recently active ones included, and answer -1 instead
// of a sum. A single address is refused while recently active, even with force.
int64_t CMailRoot::CompactMailbox(const char* address, bool force) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  if (!registry) return kMailboxUnavailable;
  if (address == nullptr || *address == 0 || std::strcmp(address, kAllMailboxes) == 0) {
    for (CMailbox* mailbox = registry->GetHead(); mailbox != nullptr; mailbox = mailbox->next) {
      mailbox->Compact(nullptr, force, log);
    }
    return -1;
  }
  CMailbox* mailbox = FindMailbox(address);
  if (mailbox == nullptr) return kMailboxNotFound;
  if (mailbox->IsRecentlyActive()) return kMailboxBusy;
  return mailbox->Compact(nullptr, force, log);
}

// Close leaves the mailbox registered, so its address and its previous link still serve after it.
void CMailRoot::CloseUnusedMailboxes(CSZList* closed) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  if (!registry) return;
  for (CMailbox* mailbox = registry->GetTail(); mailbox != nullptr; mailbox = mailbox->previous) {
    if (!mailbox->IsUnused()) continue;
    mailbox->Close();
    if (closed != nullptr) closed->Add(mailbox->GetAddress().c_str());
  }
}

// Stops at the first mailbox that needs compaction; those after it are not looked at.
bool CMailRoot::CloseIdleMailboxes() {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  if (!maintenance || !registry) return false;
  for (CMailbox* mailbox = registry->GetHead(); mailbox != nullptr; mailbox = mailbox->next) {
    if (mailbox->NeedsCompaction()) return true;
    if (mailbox->IsUnused()) mailbox->Close();
  }
  return false;
}
