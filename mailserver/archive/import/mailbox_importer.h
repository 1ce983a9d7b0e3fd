// CMailboxImporter: the base of the mail importers, worker threads that archive mail
// already lying in a mail store. An importer lists its mailboxes, visits them one after
// the other, writes every e-mail newer than what it took before as an item of its own
// import store, gives it an envelope from the message headers and moves the finished
// file into the archiver's Input store, from where it goes to the archive index service.
//
// Interface (virtual, after CThread's): OnInit runs SetUp on the thread; SetUp() fills
//   the mailbox list (FindMailboxes:
//   0 found, -8 none, other failures); SetStartTime(time); FindMailboxes();
//   ImportMailbox(since, until, state) -> 1 finished, 0 not yet (taken again next), other
//   failed; CheckFolder(folder) -> 1 import / 0 skip (the archiver's folder restriction);
//   NormaliseFolderName(folder): the name under which a folder is restricted and timed.
// Non-virtual: SetOwner, SetSchedule(continuous, interval minutes, nice percent),
//   ConfigureStore(data name, store name, option), IterateMailboxesOnce(&visited),
//   GetStartTime, Reset (forget every mailbox's progress), LoadMailboxState, AddMailbox,
//   CreateImportItem(state, time, counter, &name, &writer) -> 0 or -6 (store full or no
//   item), FinishImportedEmail(name, &writer, source, sender, recipients) -> 0 handed
//   over, kept for a retry or deliberately dropped; -6 when the item could not be
//   written (the message is not archived and must be taken again).
//
// The pass: before each mailbox the archiver's Input store is flushed and its readiness
// asked (30 s pause while it is behind); a mailbox whose state was written within the
// pass interval, or whose last import reached the start time, is passed over; after each
// mailbox the Input store is flushed until empty and the state saved. Continuous
// importers start again after a tenth of the interval; others end after one pass.
//
// Item names: the mailbox name with the bytes of kItemNameUnsafeBytes made '_', cut to
// kItemNameMailboxLength bytes so that deep folder paths still give a valid file name,
// then "_<time><random><counter>" in hex; ".@':;," made '_', then strictly sanitised.
//
// Items: an item lives in the import store while it is written and finished, and when
// its hand-over failed; at most itemLimit at once. A finished one left behind (by a
// crash or a failed hand-over) goes over at the first configuration or the next pass
// step.
//
// Concurrency: the thread's object lock guards the schedule, the start time, the mailbox
// list (copied at each step), the data folder, the import store's item creation and
// removal and the state loads; the archiver's configuration takes it to reconfigure.
// Every pause ends early on a stop request.
#ifndef MAILSERVER_ARCHIVE_IMPORT_MAILBOX_IMPORTER_H
#define MAILSERVER_ARCHIVE_IMPORT_MAILBOX_IMPORTER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/archive/import/mailbox_state.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/threads/thread.h"
#include "shared/base/time/time_value.h"

class CEmailStore;
class CFileStream;
class CImportTarget;
class CLogFile;

inline constexpr int32_t kImportItemLimit = 1024;
inline constexpr int32_t kImportBatch = 512;
inline constexpr int32_t kImportBufferSize = 1048576;
inline constexpr int32_t kImportMailboxPauseMs = 200;
inline constexpr int32_t kImportFolderPauseMs = 100;
inline constexpr int32_t kImportEmailPauseMs = 10;
inline constexpr int32_t kImportPassIntervalMs = 900000;
inline constexpr int32_t kImportNotReadyPauseMs = 30000;
inline constexpr int32_t kImporterStartDelayMs = 30000;
inline constexpr int32_t kImportMailboxesNone = -8;
inline constexpr int32_t kImportStoreFull = -6;
inline constexpr int32_t kImportItemNameMailboxLength = 120;
inline constexpr char kImportSourceHeader[] = "X-BrindlowArchiverSrc:";

class CMailboxImporter : public CThread {
 public:
  explicit CMailboxImporter(const char* objectName);
  ~CMailboxImporter() override;

  // SetUp, on the importer's own thread: finding the mailboxes may walk large folder
  // trees, which the main loop must not wait for.
  int32_t OnInit() override;
  int32_t RunOnce() override;
  virtual void SetUp();
  virtual void SetStartTime(TimeValue time);
  virtual int32_t FindMailboxes() { return 0; }
  virtual int32_t ImportMailbox(TimeValue since, TimeValue until, CMailboxState& state) = 0;
  virtual int32_t CheckFolder(const char* folder);
  virtual void NormaliseFolderName(CStr& folder) { (void)folder; }

  void SetOwner(CImportTarget* target) { owner = target; }
  int32_t SetSchedule(int32_t continuous, int32_t intervalMinutes, int32_t nicePercent);
  int32_t ConfigureStore(const char* dataName, const char* storeName, int32_t option);
  int32_t IterateMailboxesOnce(int32_t& visited);
  TimeValue GetStartTime();
  void Reset();
  int32_t LoadMailboxState(const char* mailbox, CMailboxState& state);
  void AddMailbox(const char* path);
  int32_t CreateImportItem(CMailboxState& state, TimeValue time, int32_t counter, CStr& name,
                           std::unique_ptr<CFileStream>& writer);
  int32_t FinishImportedEmail(const char* name, std::unique_ptr<CFileStream>& writer, const char* source,
                              const char* sender, const char* recipients);

  const char* GetObjectName() const { return objectName.GetTextOrEmpty(); }
  const char* GetDataFolder() const { return dataFolder.GetTextOrEmpty(); }
  CEmailStore* GetImportStore() const { return importStore.get(); }
  int32_t GetMailboxCount();
  int32_t GetCurrentIndex() const { return currentIndex; }

  int32_t restrict = 1;
  int32_t itemLimit = kImportItemLimit;

 protected:
  void Log(int32_t kind, int32_t level, const char* format, ...) QZV_PRINTF_FORMAT(4, 5);
  // The owner's Input store flushed until it is empty (or a stop is requested).
  void FlushUntilEmpty(int32_t pauseMs);
  // One flush while the batch count passed its limit; the count restarts.
  void FlushBatch(int32_t& batchCount);
  int32_t ContinuousFlag();
  int32_t MailboxPause();
  int32_t FolderPause();
  int32_t EmailPause();
  int32_t PassInterval();
  // Removes the item from the import store (file and all).
  void DiscardItem(const char* name);
  void HandOverLeftItems();
  // At the start of each pass step: items whose hand-over failed earlier go over now.
  void RetryLeftItems();

  CStr objectName;
  int32_t continuous = 0;
  CStr dataFolder;
  CImportTarget* owner = nullptr;  // borrowed: the archiver outlives its importers
  std::unique_ptr<CEmailStore> importStore;
  // Set again by a configuration while the importer's thread reads and sets it.
  std::atomic<int32_t> skipLogged{0};
  int32_t mailboxPauseMs = kImportMailboxPauseMs;
  int32_t folderPauseMs = kImportFolderPauseMs;
  int32_t emailPauseMs = kImportEmailPauseMs;
  int32_t passIntervalMs = kImportPassIntervalMs;
  TimeValue startTime = 0;
  int32_t sourceOption = 0;
  CSZList mailboxes;
  int32_t currentIndex = 0;
  int32_t heldItems = 0;  // items of the import store not yet handed over
  bool storeConfigured = false;  // the import store was configured once
  std::vector<char> readBuffer;
  CMailboxState state;
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_MAILBOX_IMPORTER_H
