// CIMAPJob: the e-mail job of the IMAP client. It keeps the folder state of its
// connection (the selected folder, the listed folders, the server's capabilities, the
// FETCH data collected) and offers the op builders with which a manager assembles a job:
// select, list, fetch the UID list, fetch, flag, copy, expunge, append, search, idle,
// log out.
//
// Interface: CIMAPJob(manager, accountUid, jobUid); the builders below (each appends
// ops; those that need a UID set or folder answer -4 and add nothing without one);
// AddOpsBeforeIdle, ReplaceIdleOps, ClearOps, LastOp, CurrentOpText, IsStoreOp,
// NextFolder(&name, pattern), SetMessageResult; the CEmlJob overrides AddUid (a "* n
// FETCH (UID .. FLAGS (..))" line; a message flagged \Deleted is left out),
// SaveMessageToFolder, GetFolderName, IsIdling and the dumps.
//
// Folder names in ops are in their wire form (as LIST gave them); the connection
// quotes them, it does not re-encode them.
#ifndef MAILSERVER_RETRIEVAL_IMAP_JOB_H
#define MAILSERVER_RETRIEVAL_IMAP_JOB_H

#include <cstdint>
#include <functional>
#include <memory>

#include "mailserver/retrieval/email_folder_list.h"
#include "mailserver/retrieval/eml_job.h"
#include "mailserver/retrieval/imap_verbs.h"

class CSZList;

// Texts that the connection replaces when it sends an op.
inline constexpr char kUidListGet[] = "<UIDLISTGET>";
inline constexpr char kUidListEntry[] = "<UIDLISTENTRY>";
inline constexpr char kFolderListEntry[] = "<FOLDERLISTENTRY>";
// LIST arguments for every folder: an empty reference and "*".
inline constexpr char kAllFoldersArguments[] = "\"\" \"*\"";

class CIMAPJob : public CEmlJob {
 public:
  CIMAPJob(CEmailProtClientManager* jobManager, const char* account, const char* job);
  ~CIMAPJob() override;

  // --- Op builders ------------------------------------------------------------------
  void AddSelectOp(const char* folder, int32_t kind, int32_t success, int32_t failure,
                   int32_t parameter, int32_t action);
  void AddListOps(bool withLsub, const char* word, const char* arguments, int32_t kind);
  void AddFolderListOps(const char* folder);
  void AddFolderFetchOps(const char* pattern, const char* localFolder, int32_t action,
                         bool withFlags, bool withDate);
  void AddFetchOp(const char* folder, const char* items, const char* uidSet, int32_t kind);
  void AddFetchMessageOp(const char* folder, const char* uid, bool withFlags, bool withDate);
  int32_t AddStoreOp(const char* uidSet, const char* item, const char* values, bool silent,
                     bool add, bool remove, int32_t kind);
  int32_t AddCopyOp(const char* uidSet, const char* folder);
  int32_t AddUidExpungeOps(const char* folder, const char* uidSet);
  void AddExpungeOps(const char* folder);
  void AddCreateOp(const char* name);
  void AddDeleteOp(const char* name);
  void AddRenameOp(const char* from, const char* to);
  void AddSubscribeOp(const char* name, bool subscribe);
  // The stream is not owned by the op: it must outlive the job's upload.
  int32_t AddAppendOp(const char* folder, const char* flags, const char* date, int64_t size,
                      CByteStream* stream, int32_t kind);
  void AddIdleOps(const char* folder, int32_t kind);
  // For a job that is running: build adds ops, which then go ahead of the trailing ops
  // of AddIdleOps, so that the job takes them before it idles. False, and build does not
  // run, once the job has reached those ops (or has none).
  bool AddOpsBeforeIdle(const std::function<void()>& build);
  // Called by the connection each time it has sent the uploads its window allows: a job
  // may add the uploads to come (AddOpsBeforeIdle), so that they are built while the
  // server works on those in flight. True when it added any.
  virtual bool AddUploadsAhead() { return false; }
  // Whether the upload of this APPEND op may go in one command with others (MULTIAPPEND,
  // which the server stores all or none): false for one refused that way before, so
  // that it goes alone and a message the server refuses holds up no other.
  virtual bool MayShareAppend(const CEmlOp* op) const {
    (void)op;
    return true;
  }
  // UID SEARCH in a folder; the UIDs found become the op's result text (none when the
  // server refuses the search). A manager that refuses to leave it (kNotifyAskLeave)
  // skips the `skipOnRefusal` - 1 ops after it.
  void AddSearchOp(const char* folder, const char* criteria, int32_t skipOnRefusal, int32_t kind);
  void AddWaitOp();
  void AddClosingOp();

  // --- Job state ----------------------------------------------------------------------
  // Drops the finished ops before `limit` (never the current op, one a later op jumps
  // back to, or one KeepHeldOps keeps); the current op and idleOpsAt move with the list.
  // Only for a job with dropsFinishedOps, whose list would otherwise grow as long as it
  // runs. The number of ops dropped.
  int32_t DropFinishedOps(int32_t limit);
  void ReplaceIdleOps();
  void ClearOps();
  CEmlOp* LastOp() const { return GetOp(kLastJobOp); }
  const char* CurrentOpText() const;
  bool IsStoreOp() const;
  // The next folder of the list from the folder index on (all, or those matching the
  // pattern); 1 and the name, or 0 when there is none.
  int32_t NextFolder(CStr& name, const char* pattern);
  void SetMessageResult(CEmlOp* op, const char* result);
  void FreeHeaderLists() { headerLists.reset(); }

  // --- CEmlJob ------------------------------------------------------------------------
  bool AddUid(const char* line, CEmlUIDMsg* entry) override;
  int32_t SaveMessageToFolder(CEmlOp* op, CEmlUIDMsg* entry, std::unique_ptr<CByteStream>& stream,
                              const char* flags, const char* date) override;
  const char* GetFolderName() override;
  bool IsIdling() override;
  void DumpText(CStr* out, bool withOps) override;
  void DumpXml(CStr* out, bool withOps) override;
  void DumpOpsXml(CStr* out) override;
  using COp::DumpText;

  CStr selectedFolder;
  std::unique_ptr<CEmailFolderList> folders;
  int32_t folderIndex = 0;
  CSZList* capabilities = nullptr;  // the connection's list; not owned
  // The most uploads the connection keeps unanswered for this job: consecutive APPEND ops
  // go out back to back on a server with non-synchronising literals (LITERAL+). 1: each
  // waits for the reply to the one before.
  int32_t appendWindow = 1;
  // The first of the trailing ops that AddIdleOps added; -1 when there are none.
  int32_t idleOpsAt = -1;
  bool dropsFinishedOps = false;
  // Lists of FETCH data items, one list per untagged FETCH line.
  struct CHeaderLists : public CExtendibleList<CSZList> {
    ~CHeaderLists() override;
  };
  std::unique_ptr<CHeaderLists> headerLists;

 protected:
  // The lowest index below `limit` whose op another part of the job still points at.
  virtual int32_t KeepHeldOps(int32_t limit) { return limit; }
  // The first `count` ops are about to be deleted.
  virtual void ForgetOps(int32_t count) { (void)count; }

 private:
  CEmlOp* NewOp(int32_t opVerb, int32_t success, int32_t failure, int32_t parameter,
                int32_t action, const char* text, const char* text2, const char* text3,
                int32_t kind);
};

#endif  // MAILSERVER_RETRIEVAL_IMAP_JOB_H
