// CMailRoot: the registry of every per-user mailbox below one root folder
// ("data/mailroot/" by default), the "EmailBoxMaintenance" thread that compacts the
// folders of idle mailboxes, and the folder-access tracking log.
//
// Interface (by area; each group lives in its own source file):
//   registry (mail_root.cpp): Open, CloseAll, FindMailbox, FindMailboxByName,
//     CreateMailbox(For), RemoveMailbox, DeleteMailboxFor, RecreateMailbox(For),
//     RenameMailbox, UnregisterMailbox, GetMailboxPath, GetFirstMailbox, CreateLock,
//     OpenTrackingLog, LogMailboxAccess, the settings;
//   delivery (mail_root_delivery.cpp): DeliverEmail with the memory rule (its address
//     form DeliverEmailFor beside the other address forms in mail_root.cpp);
//   import (mail_root_import.cpp): DeliverToMailbox(root folder, address, source, limit,
//     log) -> messages delivered, or a negative result: every folder of an import source
//     (CMailImportSource: a Maildir, an mbox file) into the mailbox of the address,
//     created when missing, each folder created by name when missing (the source's inbox
//     is the mailbox's inbox), each message seen, or recent when the source marks it
//     new; at most `limit` messages (0: 500,000,000);
//   maintenance (mail_root_maintenance.cpp): CMailboxMaintenanceThread, MaintenancePass,
//     StopMaintenance, CompactMailbox, CloseUnusedMailboxes, CloseIdleMailboxes;
//   reports (mail_root_status.cpp): GetStatusXml, GetOpenMailboxStats,
//     FindSharedFoldersFor, OnMailboxEvent.
//
// Layout: the mailbox of local@domain lives in "<root>/<domain>/<c>/<local>/", c the
// first character of the local part, every level below the root in lower case. Levels
// of the second rank whose name is not one character are ignored by the scan.
//
// Registry: a hash list of 1024 buckets keyed "domain:local" without regard to case; its
// order is descending delivery count (a delivered-to mailbox moves toward the head past
// every mailbox with fewer deliveries), new and found mailboxes join at the tail.
//
// Memory rule: every 50th delivery the memory of all mailboxes is added up; walking from
// the tail (the least delivered-to), mailboxes are saved while the total stays within
// 32 MiB, and unused ones are closed once it does not.
//
// Security: a domain or local part holding '/', '\\', a zero or control byte, or equal to
// "." or "..", is refused with -8, and every mailbox directory is checked to resolve
// below the root (symbolic links followed) before it is created, moved or removed, so
// no address can make the root create or delete anything outside it.
//
// Concurrency: the root lock guards the registry, its order and the mailbox the
// maintenance pass is on. The pass releases it while it compacts one mailbox and between
// mailboxes; meanwhile that mailbox cannot be removed, renamed or re-created (-13), so
// the pass never holds a freed mailbox. Order: root lock, mailbox lock, folder locks.
//
// Results: 0 success; -2 exists; -3 unknown mailbox; -5 root not opened, mailbox
// directory missing or removal failed; -7 root or target directory cannot be made;
// -8 empty or unusable address part; -13 mailbox busy.
#ifndef SHARED_STORES_MAILBOXES_MAIL_ROOT_H
#define SHARED_STORES_MAILBOXES_MAIL_ROOT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shared/base/hash/hash_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/threads/thread.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/stores/mailboxes/mailbox_tracking_log.h"

class CEmail;
class CLogFile;
class CMailImportSource;
class CMailRoot;
class CUser;
class CUserDatabase;

inline constexpr char kDefaultMailRoot[] = "data/mailroot/";
inline constexpr int32_t kMailRootBuckets = 1024;
inline constexpr int64_t kMailRootMemoryLimit = 33554432;
inline constexpr int64_t kMailRootDeliveriesPerMemoryCheck = 50;
inline constexpr int32_t kMaintenanceStartDelayMs = 300000;
inline constexpr int32_t kMaintenanceIntervalMs = 600000;
inline constexpr int32_t kMaintenancePauseMs = 100;

// The registry: mailboxes by key, in delivery order.
class CMailboxList : public CHashList<CMailbox> {
 public:
  CMailboxList() : CHashList<CMailbox>(kMailRootBuckets) {}
  // Moves the mailbox one place toward the head.
  void MoveUp(CMailbox* mailbox);
};

class CMailboxMaintenanceThread : public CThread {
 public:
  CMailboxMaintenanceThread(CMailRoot* root, CLogFile* log);
  ~CMailboxMaintenanceThread() override;
  int32_t RunOnce() override;
  CLogFile* GetLog() const { return log; }

 private:
  CMailRoot* root;  // borrowed; owns this thread
  CLogFile* log;    // borrowed
};

struct CSharedFolderEntry {
  CStr userName;  // the owner's
  CStr address;   // the owner's primary address
  CStr folder;
};

// Holds the root lock from construction to destruction.
class CMailRootLock {
 public:
  explicit CMailRootLock(std::recursive_mutex& lock) : guard(lock) {}

 private:
  std::unique_lock<std::recursive_mutex> guard;
};

// (event, kind, mailbox address local@domain, mailbox, data) -> result.
using MailboxEventSink = std::function<int32_t(int32_t, int32_t, const char*, CMailbox*, const char*)>;

class CMailRoot {
 public:
  CMailRoot();
  ~CMailRoot();
  CMailRoot(const CMailRoot&) = delete;
  CMailRoot& operator=(const CMailRoot&) = delete;

  // --- Settings ---------------------------------------------------------------------------
  void SetCreateOnDelivery(bool on) { createOnDelivery = on; }
  bool IsCreatingOnDelivery() const { return createOnDelivery; }
  void SetMaintenance(bool on) { maintenance = on; }
  void SetLog(CLogFile* maintenanceLog) { log = maintenanceLog; }
  void SetFolderOptions(uint32_t otherOptionWord, uint32_t inboxOptionWord);
  void SetFolderNames(const char* inbox, const char* drafts, const char* sent);
  void SetEventSink(MailboxEventSink sink) { eventSink = std::move(sink); }
  const char* GetRootFolder() const { return rootFolder.GetTextOrEmpty(); }

  // --- Registry (mail_root.cpp) -----------------------------------------------------------
  int32_t Open(const char* folder);
  void CloseAll();
  bool IsOpened();
  bool OpenTrackingLog(bool open);
  CMailbox* FindMailbox(const char* address);
  CMailbox* FindMailboxByName(const char* domain, const char* localPart);
  void LogMailboxAccess(CMailbox* mailbox);
  int32_t CreateMailbox(const char* domain, const char* localPart);
  int32_t CreateMailboxFor(const char* address);
  int32_t RemoveMailbox(const char* domain, const char* localPart, bool force);
  int32_t DeleteMailboxFor(const char* address);
  int32_t RecreateMailbox(const char* domain, const char* localPart);
  int32_t RecreateMailboxFor(const char* address);
  int32_t RenameMailbox(const char* domain, const char* localPart, const char* newLocalPart);
  // The mailbox directory of the parts below the root, lower-cased, with a trailing '/'.
  std::string GetMailboxPath(const char* domain, const char* localPart) const;
  // 0, -3 unknown, -13 while the maintenance pass is on it.
  int32_t UnregisterMailbox(const char* domain, const char* localPart);
  CMailbox* GetFirstMailbox();
  std::unique_ptr<CMailRootLock> CreateLock() { return std::make_unique<CMailRootLock>(rootLock); }

  // --- Delivery (mail_root_delivery.cpp) --------------------------------------------------
  int32_t DeliverEmail(const char* domain, const char* localPart, CEmail& email);
  // DeliverEmail on the address's domain and local part; -8 for an address without both.
  int32_t DeliverEmailFor(const char* address, CEmail& email);
  static int64_t DeliverToMailbox(const char* rootFolder, const char* address, CMailImportSource& source,
                                  int64_t limit, CLogFile* log);

  // --- Maintenance (mail_root_maintenance.cpp) ----------------------------------------------
  int64_t MaintenancePass(CThread* thread, bool force);
  void StopMaintenance();
  // An empty address or "all" compacts every mailbox and answers -1.
  int64_t CompactMailbox(const char* address, bool force);
  void CloseUnusedMailboxes(CSZList* closed);
  bool CloseIdleMailboxes();
  bool IsMaintenanceRunning();

  // --- Reports (mail_root_status.cpp) -----------------------------------------------------
  // The memory held by the root and its mailboxes; appends each mailbox's "box" element.
  int64_t GetStatusXml(CStr* out);
  void GetOpenMailboxStats(int32_t& count, int64_t& bytes);
  std::unique_ptr<std::vector<CSharedFolderEntry>> FindSharedFoldersFor(CUserDatabase& users, CUser& user,
                                                                         CMailbox* skip, char right);
  int32_t OnMailboxEvent(int32_t event, int32_t kind, CMailbox* mailbox, const char* data);

 private:
  // Under the root lock.
  CMailbox* FindUnlocked(const char* domain, const char* localPart);
  CMailbox* MakeMailbox(const char* domain, const char* localPart, const std::string& path);
  bool StaysBelowRoot(const std::string& path) const;
  void ScanRoot();
  void StopMaintenanceThread();
  int32_t RefuseWhileBusy(CMailbox* mailbox);
  void ApplyMemoryRule();
  void MoveTowardHead(CMailbox* mailbox);

  std::recursive_mutex rootLock;
  CStr rootFolder;  // with a trailing '/'
  std::unique_ptr<CMailboxList> registry;
  int64_t deliveries = 0;
  // Read by the relay's filing thread while the main loop may apply new settings.
  std::atomic<bool> createOnDelivery{false};
  bool maintenance = false;
  CLogFile* log = nullptr;  // borrowed
  std::unique_ptr<CMailboxMaintenanceThread> maintenanceThread;
  uint32_t otherOptions = kFolderOptionCompress;
  uint32_t inboxOptions = 0;
  CStr inboxName;
  CStr draftsName;
  CStr sentName;
  CMailboxTrackingLog trackingLog;
  MailboxEventSink eventSink;
  CMailbox* maintenanceMailbox = nullptr;  // the one the pass is on
};

#endif  // SHARED_STORES_MAILBOXES_MAIL_ROOT_H
