// CEmlJob: the work a mail protocol connection (POP3 or IMAP) does for one mail account:
// where and as whom to connect (CNetJob), the list of ops it walks, the message entries
// it works on and the manager it reports to.
//
// Interface: CEmlJob(manager, accountUid, jobUid); the job operations of CJob (AddOp,
// GetCurrentOp, Advance, SetCurrentOp, SetErrorOnCurrentOp, ClearStatus); LoadUidList,
// AddUid, ReconcileUidList, AdvanceUidEntry, DeliverMessage, MarkUidSeen, ForgetUid,
// CollectErrors, Complete, GetTimeLimit, GetFolderName, IsIdling, GetOpResult; the
// manager wrappers CheckTransfer, AskIdle, TellIdleStarted; text and XML dumps.
//
// Walking: on success a connection advances by the op's success step, on failure it
// records the error on the op and the job (reported to the manager at once) and
// advances by the failure step; past the last op the job is done.
//
// Results: AdvanceUidEntry 0, -22 (list exhausted) or -23 (time limit reached);
// DeliverMessage the manager's answer, -5 without a manager.
//
// Security: the job carries the account's login; dumps show the password masked
// (CNetJob). allowPlainLogin is the account's explicit consent to send its password
// over a connection without TLS; without it a connection that cannot secure itself
// refuses to log in.
#ifndef MAILSERVER_RETRIEVAL_EML_JOB_H
#define MAILSERVER_RETRIEVAL_EML_JOB_H

#include <cstdint>
#include <memory>

#include "mailserver/retrieval/eml_op.h"
#include "mailserver/retrieval/eml_uid_list.h"
#include "shared/base/lists/extendible_list.h"
#include "shared/net/jobs/job.h"

class CByteStream;
class CEmailProtClientManager;
class CSZList;

// Results of the e-mail jobs.
inline constexpr int32_t kEmlRetriesExhausted = -2;
inline constexpr int32_t kEmlMissingArgument = -4;
inline constexpr int32_t kEmlNoManager = -5;
inline constexpr int32_t kEmlUidListExhausted = -22;
inline constexpr int32_t kEmlTimeLimitReached = -23;
inline constexpr int32_t kEmlNoLocalRecipient = -24;
// A fetched message whose record could not be completed.
inline constexpr int32_t kEmlStoreFailed = -9;

class CEmlJob : public CNetJob<CEmlJob, CEmlOp> {
 public:
  CEmlJob(CEmailProtClientManager* jobManager, const char* account, const char* job);
  ~CEmlJob() override = default;

  // --- Overrides of the job template ------------------------------------------------
  CEmlOp* SetCurrentOp(int32_t index) override;
  void SetErrorOnCurrentOp(int32_t newError, const char* text, int32_t newStatus) override;
  void DumpText(CStr* out, bool withOps) override;
  void DumpXml(CStr* out, bool withOps) override;
  void DumpXmlAttrs(CStr* out) override;
  using COp::DumpText;

  // --- E-mail job operations -------------------------------------------------------
  // Stores a fetched message in a local folder instead of delivering it.
  virtual int32_t SaveMessageToFolder(CEmlOp* op, CEmlUIDMsg* entry, std::unique_ptr<CByteStream>& stream,
                                      const char* flags, const char* date) = 0;
  // Replaces the UID list by the server's lines (taken; the pointer is cleared).
  virtual int32_t LoadUidList(std::unique_ptr<CSZList>& serverList);
  // Fills entry from a server line; true keeps it.
  virtual bool AddUid(const char* line, CEmlUIDMsg* entry);
  virtual int32_t DeliverMessage(const char* folder, CEmlUIDMsg* entry, const char* recordName,
                                 std::unique_ptr<CByteStream>& stream, const char* flags,
                                 const char* date);
  // One CProtError per failed op, in op order; null when none failed.
  virtual std::unique_ptr<CProtErrorList> CollectErrors();
  virtual void Complete(bool failed);
  virtual int32_t GetTimeLimit();
  virtual const char* GetFolderName() { return nullptr; }
  virtual bool IsIdling() { return false; }

  CEmlOp* Advance(int32_t steps);
  int32_t AdvanceUidEntry();
  int32_t ReconcileUidList(TimeValue now, std::unique_ptr<CSZList>& serverList, CEmlUIDList* outList);
  void MarkUidSeen(TimeValue now, const char* uid);
  void ForgetUid(const char* uid);
  // The result text of the last op of that verb that succeeded, or null.
  const char* GetOpResult(int32_t opVerb) const;

  // Manager wrappers (true/defaults without a manager).
  bool CheckTransfer(int64_t total, int64_t chunk);
  bool AskIdle();
  void TellIdleStarted();

  const char* AccountUid() const { return accountUid.GetLength() > 0 ? accountUid.GetTextOrEmpty() : nullptr; }
  const char* JobUid() const { return jobUid.GetLength() > 0 ? jobUid.GetTextOrEmpty() : nullptr; }
  CEmailProtClientManager* GetManager() const { return manager; }

  CEmlUIDList uidList;
  CStr accountUid;
  CStr jobUid;
  TimeValue lastActivity = 0;
  int32_t allowPlainLogin = 0;
  // Non-zero: the connection keeps a traffic log of this job's session.
  int32_t trafficLog = 0;
  // The connection sent an IDLE the server has not refused and no DONE has ended yet:
  // only then is a DONE sent.
  bool idleStarted = false;

 protected:
  // The INBOX cache key of the given UID, or of the current entry's when null.
  bool MakeCacheKey(const char* uid, CStr& key);

  CEmailProtClientManager* manager = nullptr;  // not owned
};

#endif  // MAILSERVER_RETRIEVAL_EML_JOB_H
