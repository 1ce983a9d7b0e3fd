// CBlockerProcess: the e-mail process that enforces a site's mail policy ("blocker",
// "Blocker"): which senders may send, to which recipients, with which subject and
// content phrases, from which mail programs and with which attachments. A blocked
// e-mail is taken out of the pipeline (filed in the Blocked store or deleted) or, when
// some of its recipients are on the allowed-recipients list, goes on to those only.
// Blocked mail can raise a notice (a delivery-status report) to the sender, the
// administrators and a forward address, and an alert once the Blocked store holds
// blocker:alertafter e-mails. While attachments are checked, a mail that the MIME
// parser's bounds keep from being read whole is blocked: its file names were not all read.
//
// Interface:
//   Process(store, email) -> the e-mail (maybe changed), or null when it was filed in
//     the Blocked store or deleted (the object is then freed here);
//   Configure(configuration, schema, section): every list and expression is rebuilt;
//     the Blocked store is kept unless its folder changed;
//   RegisterStatistics ("EmailBlockerProcessed", "EmailBlocked"); GetStoreCount /
//     GetStore (the Blocked store, for the admin store verbs); GetNDRSettings;
//   RemoveDisallowedRecipients(email, allowed, disallowed, removed, allowedTexts) and
//     RemoveRecipientsNotIn(email, texts, removed) -> the envelope recipients left.
//
// Security: every text matched here comes from the message; it is matched and quoted
// into logs, properties and the notice, never run. Notices leave with the null sender
// (see CNDRSettings), so they cannot start a loop of reports. The size cut
// (blocker:checkmaxsize) passes larger mail unchecked; its default is set high so that
// padding a message does not walk around the policy.
#ifndef MAILSERVER_APP_PROCESSES_BLOCKER_PROCESS_H
#define MAILSERVER_APP_PROCESSES_BLOCKER_PROCESS_H

#include <cstdint>
#include <memory>

#include "mailserver/app/email_process.h"
#include "mailserver/app/ndr/ndr_settings.h"
#include "shared/base/strings/str.h"

class CEmailAddressList;
class CEmailStoreIndex;
class CMatchExpr;
class CPatternList;
class CStatCounter;
class CSubstringPatternList;

inline constexpr char kBlockerKeyName[] = "blocker";
inline constexpr char kBlockerDisplayName[] = "Blocker";
inline constexpr char kBlockedStoreKeyName[] = "blocked";
inline constexpr char kBlockedStoreDisplayName[] = "Blocked Store";
// blocker:action bits.
inline constexpr int32_t kBlockerNotifySender = 2;
inline constexpr int32_t kBlockerFileInStore = 8;
inline constexpr int32_t kBlockerNotifyAdministrators = 16;
inline constexpr int32_t kBlockerNotifyForward = 32;
// blocker:attachments: remove matching attachments (other non-zero values block).
inline constexpr int32_t kBlockerRemoveAttachments = 2;
// Content is read in windows of this many decoded bytes; consecutive windows overlap so
// that a phrase across a window border is found.
inline constexpr int32_t kBlockerContentWindow = 131072;
inline constexpr int32_t kBlockerMinimumOverlap = 256;

class CBlockerProcess : public CEmailProcess {
 public:
  // storeIndex: the index of the Blocked store (tests); null is the program's.
  explicit CBlockerProcess(CEmailStoreIndex* storeIndex = nullptr);
  ~CBlockerProcess() override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void RegisterStatistics() override;
  int32_t GetStoreCount() override { return blockedStore != nullptr ? 1 : 0; }
  CEmailStore* GetStore(int32_t index) override;
  CNDRSettings* GetNDRSettings() override { return &ndrSettings; }
  int64_t ReportMemory(CStr& items) override;

  static int32_t RemoveDisallowedRecipients(CEmail& email, CPatternList* allowed, CPatternList* disallowed,
                                            CEmailAddressList& removed, CSZList& allowedTexts);
  static int32_t RemoveRecipientsNotIn(CEmail& email, const CSZList& texts, CEmailAddressList& removed);

  int32_t GetContentOverlap() const { return contentOverlap; }

  // What the checks found out about one e-mail (blocker_verdict.h).
  struct Verdict;

 private:
  void ReadLists(CConfig& configuration, CXMLNode* schemaRoot);
  void ReadExpressions(CConfig& configuration, CXMLNode* schemaRoot);
  void ConfigureBlockedStore(CConfig& configuration, CXMLNode* schemaRoot);
  void LogList(const char* format, CPatternList* list);

  // The checks; each sets the verdict's block with its reason and advice.
  void CheckSender(CEmail& email, Verdict& verdict);
  void CheckRecipientsAndMailer(CEmail& email, Verdict& verdict);
  // True when an allowed subject phrase let the e-mail pass.
  bool CheckSubject(CEmail& email, Verdict& verdict);
  void CheckContent(CEmail& email, Verdict& verdict);
  void CheckAttachments(CEmail& email, Verdict& verdict);

  void SendNotice(CEmailStore* store, CEmail& email, Verdict& verdict);
  // Null when the e-mail was moved into the Blocked store (and freed).
  CEmail* FileBlocked(CEmailStore* store, CEmail* email, Verdict& verdict);
  void SendAlertWhenFull(CEmailStore* store);
  void Count(CStatCounter* counter);

  CNDRSettings ndrSettings;
  CEmailStoreIndex* storeIndex = nullptr;  // borrowed; null: the program's
  std::unique_ptr<CEmailStore> blockedStore;
  CStr blockedFolder;

  int32_t action = kBlockerFileInStore;
  int32_t adviseUser = 0;
  CStr blockForward;
  int32_t autoAllowFrom = 0;
  int32_t senderAddressValid = 0;
  int32_t senderDisclosed = 0;
  int32_t validRecipients = 0;
  int32_t undisclosedRecipients = 0;
  int32_t blockMultipleRecipients = 0;
  int32_t multipleRecipients = 0;
  int32_t mailers = 0;
  int32_t attachments = 0;
  int32_t checkMaxSize = 32;   // KB
  int32_t checkMaxUpTo = 32;   // KB
  int32_t alert = 0;
  int32_t alertAfter = 10;
  // Never shrinks while the program runs: a phrase once configured stays findable
  // across a window border.
  int32_t contentOverlap = kBlockerMinimumOverlap;

  std::unique_ptr<CPatternList> allowedFrom;
  std::unique_ptr<CPatternList> disallowedFrom;
  std::unique_ptr<CSubstringPatternList> senderPhrases;
  std::unique_ptr<CPatternList> allowedRecipients;
  std::unique_ptr<CPatternList> disallowedRecipients;
  std::unique_ptr<CSubstringPatternList> allowedMailers;
  std::unique_ptr<CSubstringPatternList> disallowedMailers;
  std::unique_ptr<CPatternList> attachmentMatches;
  std::unique_ptr<CMatchExpr> subjectDisallowed;
  std::unique_ptr<CMatchExpr> subjectRequired;
  std::unique_ptr<CMatchExpr> subjectAllowed;
  std::unique_ptr<CMatchExpr> contentDisallowed;
  std::unique_ptr<CMatchExpr> contentRequired;
  std::unique_ptr<CMatchExpr> contentAllowed;

  CStatCounter* processedCounter = nullptr;  // the statistics set's
  CStatCounter* blockedCounter = nullptr;
};

#endif  // MAILSERVER_APP_PROCESSES_BLOCKER_PROCESS_H
