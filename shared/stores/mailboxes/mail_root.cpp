// The mail root's registry: opening and scanning the root, finding, creating, removing,
// renaming and re-creating mailboxes. See mail_root.h.
#include "shared/stores/mailboxes/mail_root.h"

#include <cstring>

#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/email/addresses/email_address.h"
#include "shared/stores/mailboxes/mailbox_names.h"

namespace {

// Milliseconds that Open waits after making a missing root folder, before it scans it.
constexpr int32_t kCreatedFolderWaitMs = 50;

// Separators '/', one leading "./" removed, a trailing '/'.
std::string NormaliseFolder(const char* folder) {
  // A null folder counts as an empty one, and an empty text gets no slash, so Open can still tell
  // it apart and refuse it. Backslashes are turned first so that a leading ".\" is dropped as
  // well: ".\data\mail" becomes "./data/mail", then "data/mail", then "data/mail/".
  std::string text = folder != nullptr ? folder : "";
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.compare(0, 2, "./") == 0) text.erase(0, 2);
  if (!text.empty() && text.back() != '/') text += '/';
  return text;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  return text;
}

// Stops at one character, so the path "/" stays as it is instead of becoming empty.
std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The names of the folders in a folder, in listing order.
std::vector<std::string> ListFolders(const std::string& folder) {
  std::vector<std::string> names;
  CDirectoryScan scan(folder.c_str());
  scan.SetFlags(kScanFolders);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    const char* path = entry->GetPath();
    std::string name = WithoutSlash(path != nullptr ? path : "");
    // The slash had to go first, or the last part would be empty: "data/mailroot/example.org/"
    // gives "example.org". A path without any '/' is kept whole, because npos + 1 wraps to 0.
    name = name.substr(name.find_last_of('/') + 1);
    if (!name.empty()) names.push_back(name);
    scan.RecycleEntry(&entry);
  }
  return names;
}

// Local part and domain of an address text; false when either is empty, and for a quoted
// local part: a mailbox is named by a bare local part, and one that needs its quotes
// ("john doe") or hides a name behind them ("..") names none.
bool SplitAddress(const char* address, std::string& domain, std::string& localPart) {
  if (address == nullptr || *address == 0) return false;
  CEmailAddress parsed(address, nullptr);
  const char* local = parsed.GetLocalPart();
  // Both parts are copied into the caller's strings because `parsed` ends with this function.
  localPart = local != nullptr ? local : "";
  const char* domainText = parsed.GetDomain();
  domain = domainText != nullptr ? domainText : "";
  return !domain.empty() && !localPart.empty() && localPart.front() != '"';
}

}  // namespace

CMailRoot::CMailRoot() {
  rootFolder.AssignCString(kDefaultMailRoot);
  inboxName.AssignCString("INBOX");
}

CMailRoot::~CMailRoot() {
  // The sink is dropped first, so nothing that happens while the mailboxes close can reach it
  // through this member. The tracking log closes last, since LogMailboxAccess has handed its
  // address to mailboxes.
  eventSink = nullptr;
  CloseAll();
  trackingLog.Close();
}

// The words reach a mailbox in MakeMailbox; mailboxes already in the registry are not visited, so
// set them before Open if the scanned ones are to have them.
void CMailRoot::SetFolderOptions(uint32_t otherOptionWord, uint32_t inboxOptionWord) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  otherOptions = otherOptionWord;
  inboxOptions = inboxOptionWord;
}

// CreateMailbox hands these names to a new mailbox for its default folders. Scanned and renamed
// mailboxes are not given them here.
void CMailRoot::SetFolderNames(const char* inbox, const char* drafts, const char* sent) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  inboxName.AssignCString(inbox);
  draftsName.AssignCString(drafts);
  sentName.AssignCString(sent);
}

// May be called again at any time: for the same root it keeps the registry without a new scan and
// only brings the maintenance thread in line with the current setting; for another root it closes
// everything first.
int32_t CMailRoot::Open(const char* folder) {
  const std::string wanted = NormaliseFolder(folder);
  if (wanted.empty()) return kMailboxBadArgument;
  // Done before the root lock is taken, because CloseAll waits for the maintenance thread, whose
  // pass needs that lock. Both sides are normalised, so "data\mailroot" and "data/mailroot/" are
  // the same root.
  if (IsOpened() && wanted != GetRootFolder()) CloseAll();
  int32_t result = kMailboxOk;
  {
    std::lock_guard<std::recursive_mutex> guard(rootLock);
    // The registry doubles as the mark of an open root. When the folder cannot be made it stays
    // null, and IsOpened goes on answering false.
    if (!registry) {
      rootFolder.AssignCString(wanted.c_str());
      if (!IsDirectoryPath(wanted.c_str())) {
        if (CreateDirectoryPath(wanted.c_str(), kPrivateFolderMode)) {
          SleepMs(kCreatedFolderWaitMs);
        } else {
          result = kMailboxNoDirectory;
        }
      }
      if (result == kMailboxOk) ScanRoot();
    }
  }
  // The lock is released by now, as stopping the thread requires. A running thread is kept, so a
  // repeated Open does not restart its delay of 300,000 ms (5 minutes).
  if (result != kMailboxOk || !maintenance) {
    StopMaintenanceThread();
  } else if (!maintenanceThread) {
    maintenanceThread = std::make_unique<CMailboxMaintenanceThread>(this, log);
    maintenanceThread->Start(nullptr, kMaintenanceStartDelayMs);
  }
  return result;
}

void CMailRoot::ScanRoot() {
  // Made before the folders are listed, so a root without mailboxes still counts as open.
  registry = std::make_unique<CMailboxList>();
  const std::string root = GetRootFolder();
  for (const std::string& domain : ListFolders(root)) {
    for (const std::string& initial : ListFolders(root + domain + "/")) {
      if (initial.size() != 1) continue;
      for (const std::string& local : ListFolders(root + domain + "/" + initial + "/")) {
        registry->AddItemAtTail(MakeMailbox(domain.c_str(), local.c_str(), root + domain + "/" + initial + "/" + local + "/"),
                                1, 1);
      }
    }
  }
}

// The caller must hand the result to the registry, or delete it. Nothing is written to the
// registry here, so a mailbox can be prepared before others can find it.
CMailbox* CMailRoot::MakeMailbox(const char* domain, const char* localPart, const std::string& path) {
  auto* mailbox = new CMailbox(this);
  mailbox->SetOwner(domain, localPart, path.c_str(), otherOptions, inboxOptions);
  return mailbox;
}

void CMailRoot::StopMaintenanceThread() {
  // Outside the root lock: the pass that Stop waits for takes it.
  if (maintenanceThread) maintenanceThread->Stop();
  maintenanceThread.reset();
}

void CMailRoot::CloseAll() {
  StopMaintenanceThread();
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  registry.reset();
  // A mark left behind could make RefuseWhileBusy refuse a later mailbox that happens to get the
  // same address in memory.
  maintenanceMailbox = nullptr;
}

bool CMailRoot::IsOpened() {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  return registry != nullptr;
}

bool CMailRoot::OpenTrackingLog(bool open) {
  if (!open) {
    trackingLog.Close();
    return true;
  }
  return trackingLog.Open(kMailboxTrackingLogPath);
}

// Accepts null so that a failed lookup can be passed on unchecked. A mailbox registered before the
// log was opened gets it at its next lookup.
void CMailRoot::LogMailboxAccess(CMailbox* mailbox) {
  if (mailbox == nullptr || !trackingLog.IsOpen()) return;
  trackingLog.RestartIfBeyond(kMailboxTrackingLogLimit);
  mailbox->SetTrackingLog(&trackingLog);
}

// The key is the one described for the registry, such as "example.org:bob". Null means an unknown
// mailbox or a root that is not open; callers that report these differently test `registry` first.
CMailbox* CMailRoot::FindUnlocked(const char* domain, const char* localPart) {
  if (!registry || domain == nullptr || localPart == nullptr) return nullptr;
  const std::string key = std::string(domain) + ":" + localPart;
  return registry->Find(key.c_str());
}

// The lock ends with this call, so another thread may remove the mailbox afterwards. To keep the
// pointer valid, hold CreateLock across the lookup and the use; the mutex is recursive, so the
// lookup does not block on it.
CMailbox* CMailRoot::FindMailboxByName(const char* domain, const char* localPart) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  CMailbox* mailbox = FindUnlocked(domain, localPart);
  LogMailboxAccess(mailbox);
  return mailbox;
}

CMailbox* CMailRoot::FindMailbox(const char* address) {
  std::string domain;
  std::string localPart;
  if (!SplitAddress(address, domain, localPart)) return nullptr;
  return FindMailboxByName(domain.c_str(), localPart.c_str());
}

// "Example.org" and "Bob" give "data/mailroot/example.org/b/bob/" under the default root; the
// root's own case is kept. An empty or null local part gives an empty path, while the domain must
// not be null.
std::string CMailRoot::GetMailboxPath(const char* domain, const char* localPart) const {
  const std::string local = localPart != nullptr ? localPart : "";
  if (local.empty()) return std::string();
  return std::string(GetRootFolder()) + LowerCase(std::string(domain) + "/" + local.substr(0, 1) + "/" + local) + "/";
}

// The path must begin with the root folder, as that many characters are cut off without
// comparison. The rest is checked as text, then the whole path as it resolves on disk, because a
// plain name can still be a symbolic link leading elsewhere.
bool CMailRoot::StaysBelowRoot(const std::string& path) const {
  return IsPlainRelativePath(path.substr(std::strlen(GetRootFolder())).c_str()) &&
         ResolvesInsideFolder(path.c_str(), GetRootFolder());
}

int32_t CMailRoot::CreateMailbox(const char* domain, const char* localPart) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  if (!registry) return kMailboxUnavailable;
  // Comes before the path is built: the parts go into it as they are, and StaysBelowRoot relies on
  // a path that was really made.
  if (!IsSafeMailboxPart(domain) || !IsSafeMailboxPart(localPart)) return kMailboxBadArgument;
  if (FindUnlocked(domain, localPart) != nullptr) return kMailboxExists;
  const std::string path = GetMailboxPath(domain, localPart);
  if (!StaysBelowRoot(path)) return kMailboxBadArgument;
  // A directory that exists without a registered mailbox, as UnregisterMailbox leaves it, is taken
  // over with its content.
  if (!IsDirectoryPath(path.c_str()) && !CreateDirectoryPath(path.c_str(), kPrivateFolderMode)) {
    return kMailboxNoDirectory;
  }
  CMailbox* mailbox = MakeMailbox(domain, localPart, path);
  // The names have to be set before the default folders are made from them, and the mailbox joins
  // the registry only once it is complete.
  mailbox->SetFolderNames(inboxName.GetTextOrEmpty(), draftsName.GetTextOrEmpty(), sentName.GetTextOrEmpty());
  mailbox->CreateDefaultFolders();
  registry->AddItemAtTail(mailbox, 1, 1);
  return kMailboxOk;
}

int32_t CMailRoot::CreateMailboxFor(const char* address) {
  std::string domain;
  std::string localPart;
  if (!SplitAddress(address, domain, localPart)) return kMailboxBadArgument;
  return CreateMailbox(domain.c_str(), localPart.c_str());
}

int32_t CMailRoot::DeliverEmailFor(const char* address, CEmail& email) {
  std::string domain;
  std::string localPart;
  if (!SplitAddress(address, domain, localPart)) return kMailboxBadArgument;
  return DeliverEmail(domain.c_str(), localPart.c_str(), email);
}

int32_t CMailRoot::RefuseWhileBusy(CMailbox* mailbox) {
  // The pass holds the mailbox while the root lock is released, and a compaction walks
  // its folders: freeing it then would pull both out from under them.
  if (mailbox == maintenanceMailbox || mailbox->IsCompacting(nullptr)) return kMailboxBusy;
  return kMailboxOk;
}

// `force` skips only the test for recent activity; a mailbox under maintenance or compaction is
// refused either way.
int32_t CMailRoot::RemoveMailbox(const char* domain, const char* localPart, bool force) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  if (!registry) return kMailboxUnavailable;
  CMailbox* mailbox = FindUnlocked(domain, localPart);
  if (mailbox == nullptr) return kMailboxNotFound;
  if (RefuseWhileBusy(mailbox) != kMailboxOk) return kMailboxBusy;
  if (!force && mailbox->IsRecentlyActive()) return kMailboxBusy;
  mailbox->ReleaseAllSessions();
  // Copied, because the mailbox that holds the text is deleted before its folder tree is removed.
  const std::string path = mailbox->GetDirectory();
  if (!IsDirectoryPath(path.c_str()) || !StaysBelowRoot(path)) return kMailboxUnavailable;
  // Remove only unlinks the mailbox, so the delete is needed. From here on it is unregistered even
  // when removing the files fails and the answer is -5.
  registry->Remove(mailbox->key);
  delete mailbox;
  return RemoveFolderTree(path.c_str()) ? kMailboxOk : kMailboxUnavailable;
}

int32_t CMailRoot::DeleteMailboxFor(const char* address) {
  std::string domain;
  std::string localPart;
  if (!SplitAddress(address, domain, localPart)) return kMailboxBadArgument;
  return RemoveMailbox(domain.c_str(), localPart.c_str(), false);
}

// The lock is held over both steps, so no other thread can create the mailbox in between; the
// inner calls take it again. The mailbox must exist: an unknown one is answered with -5 here, not
// -3.
int32_t CMailRoot::RecreateMailbox(const char* domain, const char* localPart) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  const int32_t removed = RemoveMailbox(domain, localPart, true);
  if (removed == kMailboxBusy) return kMailboxBusy;
  if (removed != kMailboxOk) return kMailboxUnavailable;
  return CreateMailbox(domain, localPart);
}

int32_t CMailRoot::RecreateMailboxFor(const char* address) {
  std::string domain;
  std::string localPart;
  if (!SplitAddress(address, domain, localPart)) return kMailboxBadArgument;
  return RecreateMailbox(domain.c_str(), localPart.c_str());
}

int32_t CMailRoot::RenameMailbox(const char* domain, const char* localPart, const char* newLocalPart) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  if (!registry) return kMailboxUnavailable;
  CMailbox* mailbox = FindUnlocked(domain, localPart);
  if (mailbox == nullptr) return kMailboxNotFound;
  if (!IsSafeMailboxPart(newLocalPart)) return kMailboxBadArgument;
  // The lookup ignores case, so renaming "bob" to "Bob" finds the mailbox itself and is refused as
  // existing.
  if (FindUnlocked(domain, newLocalPart) != nullptr) return kMailboxExists;
  if (RefuseWhileBusy(mailbox) != kMailboxOk) return kMailboxBusy;
  const std::string oldPath = mailbox->GetDirectory();
  const std::string newPath = GetMailboxPath(mailbox->GetDomain(), newLocalPart);
  if (!StaysBelowRoot(oldPath) || !StaysBelowRoot(newPath)) return kMailboxBadArgument;

  // All refusals lie above this point. The mailbox is now closed and unlinked before its directory
  // moves, and each way out below has to register a mailbox again.
  mailbox->ReleaseAllSessions();
  mailbox->Close();
  registry->Remove(mailbox->key);
  // One rename moves the whole directory at once; a target left over from an earlier
  // attempt gets the content moved into it entry by entry.
  bool moved = false;
  if (!IsDirectoryPath(newPath.c_str())) {
    // For "data/mailroot/example.org/r/rob/" the parent is "data/mailroot/example.org/r/". It may
    // be missing when the first letter changes, and a rename does not create it.
    const std::string parent = newPath.substr(0, WithoutSlash(newPath).find_last_of('/') + 1);
    moved = CreateDirectoryPath(parent.c_str(), kPrivateFolderMode) &&
            RenameWithRetry(WithoutSlash(oldPath).c_str(), WithoutSlash(newPath).c_str());
  } else {
    CDirectoryScan scan(oldPath.c_str());
    moved = scan.MoveTo(newPath.c_str(), true, false, true, kPrivateFolderMode);
    if (moved) {
      RemoveFolderTree(oldPath.c_str());
    } else {
      // What had already arrived in the target is moved back, so that the old directory is whole
      // again as far as possible.
      CDirectoryScan back(newPath.c_str());
      back.MoveTo(oldPath.c_str(), true, false, true, kPrivateFolderMode);
    }
  }
  if (!moved) {
    // The old mailbox stays usable under its old name.
    registry->AddItemAtTail(mailbox, 1, 1);
    return kMailboxNoDirectory;
  }
  // Copied before the delete, since the new mailbox is made from it. Pointers to the old object
  // are dead after a rename, and the new one starts at the tail of the delivery order.
  const std::string domainText = mailbox->GetDomain();
  delete mailbox;
  registry->AddItemAtTail(MakeMailbox(domainText.c_str(), newLocalPart, newPath), 1, 1);
  return kMailboxOk;
}

// Leaves the directory on disk, so a later scan of the root finds the mailbox again. Recent
// activity is not tested.
int32_t CMailRoot::UnregisterMailbox(const char* domain, const char* localPart) {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  CMailbox* mailbox = FindUnlocked(domain, localPart);
  if (mailbox == nullptr) return kMailboxNotFound;
  if (RefuseWhileBusy(mailbox) != kMailboxOk) return kMailboxBusy;
  registry->Remove(mailbox->key);
  delete mailbox;
  return kMailboxOk;
}

// Gives the head of the delivery order, or null when the root is closed or empty. Hold CreateLock
// while walking on from it.
CMailbox* CMailRoot::GetFirstMailbox() {
  std::lock_guard<std::recursive_mutex> guard(rootLock);
  return registry ? registry->GetHead() : nullptr;
}

// Changes the order only; the key and its hash bucket stay. With A, B, C, moving C up gives A, C,
// B. Null and the head itself are left alone.
void CMailboxList::MoveUp(CMailbox* mailbox) {
  CMailbox* before = mailbox != nullptr ? mailbox->previous : nullptr;
  if (before == nullptr) return;
  // Take the mailbox out and link it in again in front of the one before it.
  ordered.Remove(mailbox);
  // `before` keeps its own place, so its `previous` is still the right neighbour. The links of
  // `before` are read first and overwritten last; the tail needs no step, as `before` always
  // follows the mailbox.
  mailbox->next = before;
  mailbox->previous = before->previous;
  if (before->previous != nullptr) {
    before->previous->next = mailbox;
  } else {
    ordered.head = mailbox;
  }
  before->previous = mailbox;
}
