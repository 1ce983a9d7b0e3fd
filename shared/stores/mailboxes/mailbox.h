// CMailbox: one user's set of mail folders in a directory of its own below the mail
// root ("<root>/<domain>/<c>/<local part>/"), and CMailboxSession, a client's hold on
// one mailbox.
//
// Interface (by area; each group lives in its own source file):
//   folder list (mailbox.cpp): SetOwner, LoadFolderList, SaveFolderList, GetFolder,
//     GetInbox, GetDraftsFolder, GetSentFolder, CreateDefaultFolders, FindOpenFolder,
//     GetFolderNameAt, the tracking log, memory use;
//   folder operations (mailbox_folders.cpp): CreateFolder, DeleteFolder, RenameFolder,
//     SetFolderSubscribed and the listings (ListFolderNames, ListChildFolders,
//     ListMatchingFolders, ListSubscribedFolders, ListFoldersWithRight);
//   delivery (mailbox_delivery.cpp): DeliverToInbox, HasDeliveredCopy, IsDuplicateMessageId;
//   maintenance (mailbox_maintenance.cpp): Compact, IsCompacting, counts, repair,
//     ExportFolders, SaveFolders, Close, IsUnused, IsRecentlyActive, MarkActive;
//   sessions (mailbox_session.cpp): CMailboxSession, DetachSession, ListClientNames;
//   address book (mailbox_address_book.cpp) and rules (mailbox_rules.cpp).
//
// Files in the mailbox directory: "foldername.dat" (the folder list, CR LF lines: the
// version line "Ver1.00", then one line per folder, line k+1 for the folder in
// "folder<k>/": "<kind>folder<k>:<name>" or "<kind>subscribed<k>:<name>" with the kind
// "default" (INBOX), "sent", "drafts" or nothing); "foldername.dat.backup" (the list
// before its last rewrite); "publicshare.dat" (the subscribed folders of other users
// below "Other Users/", one per "\n"-separated line). A deleted folder keeps its line
// with an empty name, and a line without ':' is a free slot; either is reused by the next
// folder created. Both list files are replaced in one step, never left half written.
//
// Invariants: folder k of the list lives in "<directory>folder<k>/"; list positions never
// move (a deleted folder leaves a free slot), so a folder's directory is fixed for its
// life. The folder being compacted is set only inside Compact, and while it is set the
// folder is neither deleted nor discarded by Close.
//
// "ab.xml" (the address book: a root element, "addresses" when the mailbox made it, with
// one "addr" element per contact: attributes "email", "name", "firstname", "lastname",
// "midname", "jobtitle", "company", "phone", "phonehome", "phonemobile", "fax") and
// "rules.dat" (a "rules" element with the attribute "process" holding one "rule" element
// per rule) are read on first use, changed in memory and written back whole, in one step.
// Values are kept unescaped in memory; the XML writer escapes them once. Address-book
// changes are reported to the mail root with kind 1 and the address: 1 added, 2 changed,
// 3 deleted.
//
// Activity: every folder access (GetFolder, GetInbox, GetDraftsFolder, GetSentFolder)
// and every session attach marks the mailbox active; a mailbox active in the last 240 s
// is skipped by maintenance and refused by removal without force.
//
// Concurrency: the mailbox lock guards the folder list, the folder being compacted, the
// session list and the counters. Compact releases it while a folder is compacted, so
// the main loop keeps using the mailbox. Order: mail-root lock, mailbox lock, folder
// locks.
//
// Results: 0 success; -2 exists or same name; -3 not found; -8 bad argument (empty name);
// -12 no INBOX; -13 busy (folder being compacted).
#ifndef SHARED_STORES_MAILBOXES_MAILBOX_H
#define SHARED_STORES_MAILBOXES_MAILBOX_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shared/base/lists/linked_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/rules/email_rule.h"

class CContact;
class CEmail;
class CEmailRule;
class CEmailRuleList;
class CXMLNode;
class CLogFile;
class CMailRoot;
class CMailboxSession;
class CMailboxTrackingLog;
class CThread;

inline constexpr char kFolderListFileName[] = "foldername.dat";
inline constexpr char kFolderListBackupFileName[] = "foldername.dat.backup";
inline constexpr char kPublicShareFileName[] = "publicshare.dat";
inline constexpr char kFolderListVersionLine[] = "Ver1.00";
inline constexpr char kFolderDirectoryPrefix[] = "folder";
inline constexpr char kAddressBookFileName[] = "ab.xml";
inline constexpr char kRulesFileName[] = "rules.dat";
inline constexpr int32_t kAddressBookEventKind = 1;
inline constexpr int32_t kContactAdded = 1;
inline constexpr int32_t kContactChanged = 2;
inline constexpr int32_t kContactDeleted = 3;
// Subscribed folders of other users are named below this namespace.
inline constexpr char kOtherUsersNamespace[] = "Other Users";

inline constexpr int32_t kMailboxOk = 0;
inline constexpr int32_t kMailboxExists = -2;
inline constexpr int32_t kMailboxNotFound = -3;
inline constexpr int32_t kMailboxUnavailable = -5;
inline constexpr int32_t kMailboxNoDirectory = -7;
inline constexpr int32_t kMailboxBadArgument = -8;
inline constexpr int32_t kMailboxNoInbox = -12;
inline constexpr int32_t kMailboxBusy = -13;

// Seconds after the last activity during which a mailbox counts as in use.
inline constexpr TimeValue kMailboxActiveSeconds = 240;

class CMailbox : public CLinked<CMailbox> {
 public:
  explicit CMailbox(CMailRoot* root);
  ~CMailbox() override;

  // The registry's key (domain ':' local part; malloc'ed, lower-cased by the registry).
  char* key = nullptr;

  // --- Owner and folder list (mailbox.cpp) ----------------------------------------------
  void SetOwner(const char* domain, const char* localPart, const char* directory,
                uint32_t otherOptions, uint32_t inboxOptions);
  void SetFolderNames(const char* inbox, const char* drafts, const char* sent);
  const char* GetDomain() const { return domain.GetTextOrEmpty(); }
  const char* GetLocalPart() const { return localPart.GetTextOrEmpty(); }
  const char* GetDirectory() const { return directory.GetTextOrEmpty(); }
  // local part '@' domain.
  std::string GetAddress() const;
  void LoadFolderList();
  void SaveFolderList();
  CMailFolder* GetFolder(const char* name);
  CMailFolder* GetInbox();
  CMailFolder* GetDraftsFolder();
  CMailFolder* GetSentFolder();
  void CreateDefaultFolders();
  CMailFolder* FindOpenFolder(const char* name);
  // Null outside the list.
  const char* GetFolderNameAt(int32_t position);
  int32_t GetFolderCount();
  void SetTrackingLog(CMailboxTrackingLog* log) { trackingLog = log; }
  void LogFolderAccess(CMailFolder* folder);
  // Passes an event to the mail root's event sink; 0 without one.
  int32_t NotifyRoot(int32_t event, int32_t kind, const char* data);
  int64_t GetMemoryUsage();

  // --- Folder operations (mailbox_folders.cpp) ------------------------------------------
  int32_t CreateFolder(const char* name, CMailFolder** folder, bool inboxOptions, bool subscribed);
  int32_t DeleteFolder(const char* name);
  int32_t RenameFolder(const char* oldName, const char* newName);
  int32_t SetFolderSubscribed(const char* name, bool subscribe);
  // New lists; null when nothing is listed.
  std::unique_ptr<CSZList> ListFolderNames();
  std::unique_ptr<CSZList> ListChildFolders(const char* parent);
  // IMAP LIST wildcards: '*' matches anything, '%' anything but the separator '/'.
  std::unique_ptr<CSZList> ListMatchingFolders(const char* pattern);
  std::unique_ptr<CSZList> ListSubscribedFolders();
  std::unique_ptr<CSZList> ListFoldersWithRight(const char* user, char right = 'l');

  // --- Delivery (mailbox_delivery.cpp) --------------------------------------------------
  int32_t DeliverToInbox(CEmail& email);
  // Whether the INBOX holds, from the UID on (every UID under another UID validity), a
  // message whose size and text are what DeliverToInbox files for the e-mail: a delivery
  // made but not recorded by its sender. Like DeliverToInbox it marks the e-mail
  // "Delivered-To" this mailbox.
  bool HasDeliveredCopy(CEmail& email, uint32_t uidValidity, uint32_t fromUID);
  // 1 when the e-mail's Message-ID was seen in the INBOX or by an earlier call, else 0.
  int32_t IsDuplicateMessageId(CEmail& email);
  int64_t GetDeliveryCount() const { return deliveries; }

  // --- Maintenance (mailbox_maintenance.cpp) --------------------------------------------
  // The result of the last folder compacted (bytes copied), 0 when nothing was done.
  int64_t Compact(CThread* thread, bool force, CLogFile* log);
  bool IsCompacting(CMailFolder* folder);
  // The name of the folder being compacted into out; out unchanged when none.
  void GetCompactingFolderName(CStr& out);
  int32_t GetTotalCount();
  double GetTotalSizeKB();
  bool NeedsCompaction();
  void RepairAllFolders();
  // One subdirectory per folder when asked; each component of a folder name becomes a
  // safe file name. The messages written.
  int32_t ExportFolders(const char* target, bool subdirectories, bool safeNames, bool asEml);
  void SaveFolders();
  void Close();
  bool IsUnused();
  bool IsRecentlyActive();
  void MarkActive();
  void SetLastActivity(TimeValue when);

  // --- Sessions (mailbox_session.cpp) ---------------------------------------------------
  std::unique_ptr<CSZList> ListClientNames();
  void DetachSession(CMailboxSession* session);
  // Releases every session (forced); used when the mailbox goes away.
  void ReleaseAllSessions();

  // --- Address book (mailbox_address_book.cpp) -------------------------------------------
  void LoadAddressBook();
  // The root element; null when there is no book.
  CXMLNode* GetAddressBook();
  int32_t SaveAddressBook();
  // The "addr" element of the address; null when absent.
  CXMLNode* FindContact(const char* address);
  // n from 1; -1 when there is no such entry.
  int32_t GetContactByIndex(int32_t n, std::unique_ptr<CContact>& contact);
  int32_t GetContactByAddress(const char* address, std::unique_ptr<CContact>& contact);
  static int32_t ContactToRecord(const CXMLNode& entry, CContact& contact);
  int32_t AddContactFromRecord(const CContact& contact, bool notify);
  // Stores an "addr" element, replacing the entry of its address.
  int32_t PutContact(std::unique_ptr<CXMLNode> entry, bool notify);
  int32_t SetContactName(const char* name, const char* address);
  int32_t DeleteContact(const char* address, bool notify);
  int32_t DeleteAllContacts(bool notify);
  int32_t CountContacts();

  // --- Rules (mailbox_rules.cpp) --------------------------------------------------------
  void LoadRules();
  CEmailRuleList* GetRules();
  void SaveRules();
  // -8 for an empty name or one holding '='.
  int32_t AddRule(const char* name, const char* folder, CEmailRule** rule);
  int32_t UpdateRule(const char* id, const char* newName);
  int32_t DeleteRule(const char* id);
  CEmailRule* FindRule(const char* id);
  // The "process" switch of the rule file (on when there is none).
  bool GetProcessRules() {
    LoadRules();
    return processRules;
  }

 private:
  friend class CMailboxSession;

  // Under the mailbox lock.
  CMailFolder* FindFolderUnlocked(const char* name);
  // Adds "Delivered-To:" this mailbox's address unless the e-mail names it already.
  void MarkDeliveredTo(CEmail& email);
  CMailFolder* GetSpecialFolderUnlocked(const CStr& name, bool inboxOptions);
  CMailFolder* AddFolderUnlocked(const char* name, bool inboxOptions, bool subscribed);
  std::string FolderDirectory(size_t position) const;
  void LoadSharedSubscriptions();
  void SaveFolderListUnlocked();
  void CloseUnlocked();
  void IndexContact(CXMLNode* entry);
  CEmailRuleList* EnsureRuleList();
  int32_t FindRuleIndex(const char* id);

  CMailRoot* root;  // borrowed; owns this mailbox
  std::recursive_mutex lock;
  CStr domain;
  CStr localPart;
  CStr directory;  // with a trailing '/'
  uint32_t otherOptions = kFolderOptionCompress;
  uint32_t inboxOptions = 0;
  CStr inboxName;
  CStr draftsName;
  CStr sentName;
  // Position k is the folder in "folder<k>/"; a free slot has an empty name.
  std::vector<std::unique_ptr<CMailFolder>> folders;
  bool listLoaded = false;
  bool listChanged = false;
  std::vector<std::string> sharedSubscriptions;
  CMailFolder* compactingFolder = nullptr;
  std::atomic<TimeValue> lastActivity{0};
  int64_t deliveries = 0;
  CMailboxTrackingLog* trackingLog = nullptr;  // the root's
  std::unique_ptr<std::unordered_set<std::string>> messageIds;  // lower-cased
  std::vector<CMailboxSession*> sessions;  // borrowed: each belongs to its client
  // The address book's root and its index by e-mail address (lower-cased); each indexed
  // element is a child of the root.
  std::unique_ptr<CXMLNode> addressBook;
  std::unordered_map<std::string, CXMLNode*> contactIndex;
  std::unique_ptr<CEmailRuleList> rules;
  bool processRules = true;
  bool rulesChanged = false;
};

class CMailboxSession {
 public:
  CMailboxSession() = default;
  ~CMailboxSession();
  CMailboxSession(const CMailboxSession&) = delete;
  CMailboxSession& operator=(const CMailboxSession&) = delete;

  // No mailbox: only the use count rises; the same mailbox: the use count rises; another
  // one: detaches from the current one and holds the new one once. Then sets the name.
  void Attach(const char* name, CMailbox* mailbox);
  // Without a mailbox 0; with two or more uses and no force one use less, 0; else
  // detaches (the mailbox saves and closes when no session is left) and answers 1.
  int32_t Release(bool force);
  CMailbox* GetMailbox() const { return mailbox; }
  const char* GetName() const { return name.GetTextOrEmpty(); }
  int32_t GetUseCount() const { return useCount; }

 private:
  friend class CMailbox;
  CStr name;
  CMailbox* mailbox = nullptr;  // borrowed
  int32_t useCount = 0;
};

#endif  // SHARED_STORES_MAILBOXES_MAILBOX_H
