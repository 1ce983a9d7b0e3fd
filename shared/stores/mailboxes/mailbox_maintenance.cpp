// The mailbox's maintenance: compaction for the maintenance thread, counts, repair,
// export, saving and closing, use and activity. See mailbox.h.
#include <mutex>
#include <string>

#include "shared/base/threads/thread.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/folders/folder_export_names.h"
#include "shared/stores/mailboxes/mailbox.h"

namespace {

constexpr int32_t kPauseBetweenFoldersMs = 100;
constexpr int32_t kPauseAfterMailboxMs = 200;

bool IsFreeSlot(CMailFolder& folder) { return *folder.GetName() == 0; }

bool StopAsked(CThread* thread) { return thread != nullptr && thread->IsStopRequested() != 0; }

}  // namespace

int64_t CMailbox::Compact(CThread* thread, bool force, CLogFile* log) {
  std::unique_lock<std::recursive_mutex> guard(lock);
  // One compaction at a time: two on one folder would share its compaction directory.
  if (compactingFolder != nullptr) return 0;
  LoadFolderList();
  if (!force && !NeedsCompaction()) return 0;
  if (thread != nullptr && log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelDebug, "Compacting %s@%s...", GetLocalPart(), GetDomain());
  }
  int64_t result = 0;
  // Positions, not iterators: folders may be added while the lock is released, and a
  // folder object keeps its place for its life.
  for (size_t position = 0; position < folders.size() && !StopAsked(thread); position++) {
    CMailFolder* folder = folders[position].get();
    if (IsFreeSlot(*folder)) continue;
    compactingFolder = folder;
    guard.unlock();
    result = folder->Compact(thread, force);
    if (result != 0 && thread != nullptr && log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Compacted %s@%s/%s (%ld kbytes)", GetLocalPart(), GetDomain(),
                  folder->GetName(), static_cast<long>(result / 1024));
    }
    if (thread != nullptr) thread->SleepUnlessStopped(kPauseBetweenFoldersMs);
    guard.lock();
  }
  compactingFolder = nullptr;
  guard.unlock();
  if (thread != nullptr) {
    if (log != nullptr) {
      if (StopAsked(thread)) {
        log->Printf(kLogKindMessage, kLogLevelDebug, "Compaction interrupted, will continue next time (%s@%s)",
                    GetLocalPart(), GetDomain());
      } else {
        log->Printf(kLogKindMessage, kLogLevelDebug, "Compacted %s@%s.", GetLocalPart(), GetDomain());
      }
    }
    thread->SleepUnlessStopped(kPauseAfterMailboxMs);
  }
  return result;
}

bool CMailbox::IsCompacting(CMailFolder* folder) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return folder == nullptr ? compactingFolder != nullptr : compactingFolder == folder;
}

void CMailbox::GetCompactingFolderName(CStr& out) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (compactingFolder != nullptr) out.AssignCString(compactingFolder->GetName());
}

int32_t CMailbox::GetTotalCount() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  int32_t total = 0;
  for (auto& folder : folders) {
    if (!IsFreeSlot(*folder)) total += folder->CountUndeleted();
  }
  return total;
}

double CMailbox::GetTotalSizeKB() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  double total = 0;
  for (auto& folder : folders) {
    if (!IsFreeSlot(*folder)) total += static_cast<double>(folder->GetUndeletedSize()) / 1024.0;
  }
  return total;
}

bool CMailbox::NeedsCompaction() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  for (auto& folder : folders) {
    if (!IsFreeSlot(*folder) && folder->NeedsCompaction()) return true;
  }
  return false;
}

void CMailbox::RepairAllFolders() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  for (auto& folder : folders) {
    if (!IsFreeSlot(*folder) && folder.get() != compactingFolder) folder->Repair();
  }
}

int32_t CMailbox::ExportFolders(const char* target, bool subdirectories, bool safeNames, bool asEml) {
  if (target == nullptr || *target == 0) return kMailboxBadArgument;
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  std::string base = target;
  if (base.back() != '/') base += '/';
  int32_t written = 0;
  for (auto& folder : folders) {
    if (IsFreeSlot(*folder)) continue;
    std::string directory = base;
    if (subdirectories) {
      // Either way every level is a safe file name: with safe names the whole name is one
      // level, otherwise each '/' of the name opens a level of its own.
      std::string relative;
      if (safeNames) {
        relative = SafeFileNameComponent(folder->GetName()) + "/";
      } else if (!SafeRelativeFolderPath(folder->GetName(), relative)) {
        continue;
      }
      directory += relative;
    }
    const int32_t exported = folder->ExportMessages(directory.c_str(), !subdirectories, asEml);
    if (exported > 0) written += exported;
  }
  return written;
}

void CMailbox::SaveFolders() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (listLoaded) {
    SaveFolderListUnlocked();
    for (auto& folder : folders) {
      if (!IsFreeSlot(*folder)) folder->SaveAll();
    }
  }
  SaveAddressBook();
  SaveRules();
}

void CMailbox::Close() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  CloseUnlocked();
}

void CMailbox::CloseUnlocked() {
  // A folder under compaction keeps the list, which the compaction walks.
  if (compactingFolder == nullptr && listLoaded) {
    SaveFolderListUnlocked();
    folders.clear();
    sharedSubscriptions.clear();
    listLoaded = false;
  }
  messageIds.reset();
  // The address book is saved by whoever changes it; the rules are saved here.
  addressBook.reset();
  contactIndex.clear();
  SaveRules();
  rules.reset();
  rulesChanged = false;
}

bool CMailbox::IsUnused() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return compactingFolder == nullptr && sessions.empty();
}

bool CMailbox::IsRecentlyActive() {
  TimeValue last = lastActivity.load();
  if (last == 0) return false;
  if (ReadSystemClock() - last < kMailboxActiveSeconds) return true;
  // An activity marked meanwhile stays.
  lastActivity.compare_exchange_strong(last, 0);
  return false;
}

void CMailbox::MarkActive() { lastActivity.store(ReadSystemClock()); }

void CMailbox::SetLastActivity(TimeValue when) { lastActivity.store(when); }
