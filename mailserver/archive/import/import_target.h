// CImportTarget: what a mail importer needs of the archiver that owns it: its log, the
// back-pressure test, the flush of its Input store towards the archive index service,
// the restriction tests and the hand-over of a finished item into its Input store.
// CArchiver implements it; every operation may be called from an importer's thread.
#ifndef MAILSERVER_ARCHIVE_IMPORT_IMPORT_TARGET_H
#define MAILSERVER_ARCHIVE_IMPORT_IMPORT_TARGET_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/sz_list.h"

class CEmail;
class CLogFile;
class CThread;

// The restriction lists as their lines (null for an empty list) and the size window.
struct CImportRestrictionLists {
  std::unique_ptr<CSZList> folderInclude;
  std::unique_ptr<CSZList> folderExclude;
  std::unique_ptr<CSZList> subjectInclude;
  std::unique_ptr<CSZList> subjectExclude;
  int64_t sizeMinimumKB = 0;
  int64_t sizeMaximumKB = 0;
};

class CImportTarget {
 public:
  virtual ~CImportTarget() = default;
  virtual CLogFile* GetImportLog() = 0;
  // Nonzero when the archiver can take more e-mails now.
  virtual int32_t IsReadyForImport() = 0;
  // 1 when a batch (at most 512) went towards the service, 0 when there was nothing;
  // stops early when the thread is asked to stop.
  virtual int32_t FlushInputStore(CThread* thread) = 0;
  virtual bool IsMailboxIncluded(const char* mailbox) = 0;
  virtual bool IsFolderIncluded(const char* folder) = 0;
  virtual bool IsEmailIncluded(CEmail& email) = 0;
  // Nonzero when the file was moved (copy 0) or copied into the Input store's folder.
  virtual int32_t MoveToInputStore(const char* path, int32_t copy) = 0;
  // A target without restrictions leaves the lists empty.
  virtual void CopyRestrictionLists(CImportRestrictionLists& out) { (void)out; }
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_IMPORT_TARGET_H
