// The mailbox's owner, its folder list files and the folder lookups. See mailbox.h.
#include "shared/stores/mailboxes/mailbox.h"

#include <cstring>
#include <string>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/file_copy.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/files/whole_files.h"
#include "shared/stores/mailboxes/mail_root.h"
#include "shared/stores/mailboxes/mailbox_names.h"
#include "shared/stores/mailboxes/mailbox_tracking_log.h"

namespace {

// Keeps a mailbox's folder list in memory as a vector whose index is the folder's directory
// number, and writes it back when it has changed. SetOwner comes first, because every path is
// built from the directory it stores. GetFolder, the special-folder getters and the position
// lookups load the list on first use, then search it; a missing INBOX, drafts or sent folder is
// created on demand, and that saves the list at once. The public methods take the recursive lock
// and may call one another, while the Unlocked helpers rely on the caller holding it.
constexpr char kDefaultInboxName[] = "INBOX";
constexpr char kDefaultDraftsName[] = "Drafts";
constexpr char kDefaultSentName[] = "Sent Items";

// Line kinds of "foldername.dat", tested in this order at the line start.
constexpr char kInboxKind[] = "default";
constexpr char kSentKind[] = "sent";
constexpr char kDraftsKind[] = "drafts";
constexpr char kSubscribedWord[] = "subscribed";

// The position must not lie beyond the end of the text, or compare throws. LoadFolderList keeps to
// this by passing 0 or the length of a prefix it has just matched.
bool StartsWith(const std::string& text, size_t at, const char* word) {
  return text.compare(at, std::strlen(word), word) == 0;
}

// The pieces between CR LF pairs; inner empty pieces kept, a trailing empty one dropped.
std::vector<std::string> SplitCrlfLines(const std::string& text) {
  // Inner empty pieces matter because a line's index decides its folder's directory:
  // "a\r\n\r\nb\r\n" gives "a", "" and "b", so "b" keeps index 2.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A null result from the read and an empty text both become an empty string, so the loaders treat
// them alike, as a list without entries.
std::string ReadWholeFile(const std::string& path) {
  std::unique_ptr<CStr> text = ReadFileToStr(path.c_str(), nullptr, nullptr, "rb");
  if (!text || text->GetLength() == 0) return std::string();
  return std::string(text->GetTextOrEmpty(), static_cast<size_t>(text->GetLength()));
}

}  // namespace

// The default names hold until SetFolderNames replaces them or LoadFolderList finds a line of the
// matching kind.
CMailbox::CMailbox(CMailRoot* owner) : root(owner) {
  inboxName.AssignCString(kDefaultInboxName);
  draftsName.AssignCString(kDefaultDraftsName);
  sentName.AssignCString(kDefaultSentName);
}

CMailbox::~CMailbox() {
  // Sessions are let go while the folders still exist, since releasing the last one saves and
  // closes the mailbox.
  ReleaseAllSessions();
  Close();
  // A folder under compaction keeps its objects through Close; they go now, after the
  // owner has made sure no compaction runs (the root refuses to remove such a mailbox).
  folders.clear();
  // The key comes from strdup, so it goes back through free, not delete.
  free(key);
}

// Call this before the first load: a list already loaded is not read again for the new directory,
// and the option words reach only folders opened afterwards.
void CMailbox::SetOwner(const char* domainPart, const char* local, const char* folder,
                        uint32_t otherOptionWord, uint32_t inboxOptionWord) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  directory.AssignCString(folder);
  // Paths are made by plain concatenation, so the separator has to be there: "/m/d/u" becomes
  // "/m/d/u/", and folder 3 then lives in "/m/d/u/folder3/".
  if (directory.LastChar() != '/') directory.AppendChar('/');
  domain.AssignCString(domainPart);
  localPart.AssignCString(local);
  free(key);
  const std::string keyText = std::string(GetDomain()) + ":" + GetLocalPart();
  key = strdup(keyText.c_str());
  otherOptions = otherOptionWord;
  inboxOptions = inboxOptionWord;
}

// An empty name switches that special folder off: GetSpecialFolderUnlocked answers null for it and
// CreateDefaultFolders skips it.
void CMailbox::SetFolderNames(const char* inbox, const char* drafts, const char* sent) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  inboxName.AssignCString(inbox);
  draftsName.AssignCString(drafts);
  sentName.AssignCString(sent);
}

std::string CMailbox::GetAddress() const { return std::string(GetLocalPart()) + "@" + GetDomain(); }

std::string CMailbox::FolderDirectory(size_t position) const {
  return std::string(GetDirectory()) + kFolderDirectoryPrefix + std::to_string(position) + "/";
}

// Replaces the subscriptions held in memory. It takes no lock itself; LoadFolderList calls it with
// the lock held.
void CMailbox::LoadSharedSubscriptions() {
  sharedSubscriptions.clear();
  CStr text;
  text.AssignCString(ReadWholeFile(std::string(GetDirectory()) + kPublicShareFileName).c_str());
  if (text.GetLength() == 0) return;
  CSZList pieces;
  text.TokenizeInto(pieces, "\n", "\"", true, true, false);
  for (int32_t i = 0; i < pieces.GetCount(); i++) {
    if (pieces.GetAt(i) != nullptr) sharedSubscriptions.emplace_back(pieces.GetAt(i));
  }
}

void CMailbox::LoadFolderList() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Makes repeated calls cheap, so each lookup can simply call this first.
  if (listLoaded) return;
  LoadSharedSubscriptions();
  folders.clear();
  listLoaded = true;
  listChanged = false;
  const std::vector<std::string> lines = SplitCrlfLines(ReadWholeFile(std::string(GetDirectory()) + kFolderListFileName));
  for (size_t line = 1; line < lines.size(); line++) {
    const std::string& text = lines[line];
    const size_t position = folders.size();
    uint32_t options = otherOptions;
    CStr* specialName = nullptr;
    size_t at = 0;
    // The kind picks the options and the special name to update. For "sentsubscribed2:Sent Items"
    // the kind "sent" matches, at becomes 4, "subscribed" is found there and the name is "Sent
    // Items". The number 2 is not read; the directory follows from the line's place in the file.
    if (StartsWith(text, 0, kInboxKind)) {
      options = inboxOptions;
      specialName = &inboxName;
      at = std::strlen(kInboxKind);
    } else if (StartsWith(text, 0, kSentKind)) {
      specialName = &sentName;
      at = std::strlen(kSentKind);
    } else if (StartsWith(text, 0, kDraftsKind)) {
      options = inboxOptions;
      specialName = &draftsName;
      at = std::strlen(kDraftsKind);
    }
    const bool subscribed = StartsWith(text, at, kSubscribedWord);
    auto folder = std::make_unique<CMailFolder>();
    // The first colon ends the prefix, so a name may hold more of them: "folder4:a:b" names the
    // folder "a:b".
    const size_t colon = text.find(':');
    // A line without ':' names no folder: its slot stays free, without a directory.
    if (colon != std::string::npos) {
      const std::string name = text.substr(colon + 1);
      if (specialName != nullptr) specialName->AssignCString(name.c_str());
      folder->Open(FolderDirectory(position).c_str(), name.c_str(), subscribed, true, options);
    }
    // The slot is added whether or not a folder was opened in it; leaving one out would shift all
    // later folders to the wrong directories.
    folders.push_back(std::move(folder));
  }
}

void CMailbox::SaveFolderList() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  SaveFolderListUnlocked();
}

void CMailbox::SaveFolderListUnlocked() {
  if (!listLoaded) return;
  // With an unchanged list only the folders' access lists are saved, and the list files are left
  // alone. Code that alters the list must therefore set listChanged before saving.
  if (!listChanged) {
    for (auto& folder : folders) {
      if (folder->GetACL() != nullptr) folder->GetACL()->Save();
    }
    return;
  }
  std::string shares;
  for (size_t i = 0; i < sharedSubscriptions.size(); i++) {
    if (i > 0) shares += "\n";
    shares += sharedSubscriptions[i];
  }
  const std::string sharePath = std::string(GetDirectory()) + kPublicShareFileName;
  WriteFileAtomically(sharePath.c_str(), shares.data(), shares.size());

  const std::string listPath = std::string(GetDirectory()) + kFolderListFileName;
  const std::string backupPath = std::string(GetDirectory()) + kFolderListBackupFileName;
  // The copy is made before the rewrite below, so the backup holds the previous list. A read-only
  // backup is made writable first so that it can be overwritten.
  if (FileExists(listPath.c_str())) {
    if (IsFileReadOnly(backupPath.c_str())) SetFileReadOnly(backupPath.c_str(), false);
    CopyFileContents(listPath.c_str(), backupPath.c_str(), true);
  }
  std::string text = std::string(kFolderListVersionLine) + "\r\n";
  for (size_t k = 0; k < folders.size(); k++) {
    CMailFolder& folder = *folders[k];
    if (folder.GetACL() != nullptr) folder.GetACL()->Save();
    const char* name = folder.GetName();
    const char* kind = "";
    // An exact comparison in the order inbox, sent, drafts; if two special names are equal, the
    // earlier kind wins.
    if (std::strcmp(name, inboxName.GetTextOrEmpty()) == 0) {
      kind = kInboxKind;
    } else if (std::strcmp(name, sentName.GetTextOrEmpty()) == 0) {
      kind = kSentKind;
    } else if (std::strcmp(name, draftsName.GetTextOrEmpty()) == 0) {
      kind = kDraftsKind;
    }
    // A subscribed INBOX at position 0 becomes "defaultsubscribed0:INBOX". A free slot at position
    // 2 is written as "folder2:", which keeps the later positions in place on the next load.
    text += std::string(kind) + (folder.IsSubscribed() ? kSubscribedWord : kFolderDirectoryPrefix) +
            std::to_string(k) + ":" + name + "\r\n";
  }
  // A failed write leaves the list marked changed, so the next save tries again.
  if (WriteFileAtomically(listPath.c_str(), text.data(), text.size())) listChanged = false;
}

CMailFolder* CMailbox::FindFolderUnlocked(const char* name) {
  // Free slots have empty names, so an empty search name must be turned away here or it could
  // match one of them.
  if (name == nullptr || *name == 0) return nullptr;
  for (auto& folder : folders) {
    if (SameFolderName(folder->GetName(), name)) return folder.get();
  }
  return nullptr;
}

// Searches only what is in memory: it neither loads the list nor marks the mailbox active, so
// before the first load it answers null.
CMailFolder* CMailbox::FindOpenFolder(const char* name) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return FindFolderUnlocked(name);
}

// Takes the first free slot, else appends: with the names "INBOX", "" and "Work" the new folder
// gets position 1; without the gap it would go to the end. The list must be loaded already, and
// the caller must have checked that the name is absent, since no duplicate test is made here.
CMailFolder* CMailbox::AddFolderUnlocked(const char* name, bool useInboxOptions, bool subscribed) {
  size_t position = folders.size();
  for (size_t k = 0; k < folders.size(); k++) {
    if (*folders[k]->GetName() == 0) {
      position = k;
      break;
    }
  }
  // A reused slot starts on a fresh directory, so the new folder gets a new UID validity
  // and no client takes its messages for those of the folder deleted there.
  const std::string path = FolderDirectory(position);
  if (position < folders.size() && IsDirectoryPath(path.c_str())) RemoveFolderTree(path.c_str());
  auto folder = std::make_unique<CMailFolder>();
  // The slot is replaced only after a successful open, so a failure leaves the vector and
  // listChanged as they were.
  if (folder->Open(path.c_str(), name, subscribed, true, useInboxOptions ? inboxOptions : otherOptions) != kFolderOk) {
    return nullptr;
  }
  // Taken before ownership moves into the vector. The pointer survives later growth of the vector,
  // which moves the owning pointers and not the folders.
  CMailFolder* added = folder.get();
  if (position < folders.size()) {
    folders[position] = std::move(folder);
  } else {
    folders.push_back(std::move(folder));
  }
  // Must precede the save, which would otherwise write only the access lists. The folder is
  // returned even when the file write fails; the flag then stays set.
  listChanged = true;
  SaveFolderListUnlocked();
  return added;
}

// The name refers to one of the mailbox's own name fields, which LoadFolderList may replace, so
// the search after loading uses the name from the file. A folder created here is not subscribed,
// unlike those from CreateDefaultFolders.
CMailFolder* CMailbox::GetSpecialFolderUnlocked(const CStr& name, bool useInboxOptions) {
  if (name.GetLength() == 0) return nullptr;
  LoadFolderList();
  CMailFolder* folder = FindFolderUnlocked(name.GetTextOrEmpty());
  if (folder == nullptr) folder = AddFolderUnlocked(name.GetTextOrEmpty(), useInboxOptions, false);
  LogFolderAccess(folder);
  return folder;
}

CMailFolder* CMailbox::GetFolder(const char* name) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  CMailFolder* folder = FindFolderUnlocked(name);
  // Only the three special names are created on demand; another unknown name gives null. These
  // branches return directly because GetSpecialFolderUnlocked has already logged the access.
  if (folder == nullptr && name != nullptr) {
    if (SameFolderName(name, inboxName.GetTextOrEmpty())) return GetSpecialFolderUnlocked(inboxName, true);
    if (SameFolderName(name, draftsName.GetTextOrEmpty())) return GetSpecialFolderUnlocked(draftsName, true);
    if (SameFolderName(name, sentName.GetTextOrEmpty())) return GetSpecialFolderUnlocked(sentName, false);
  }
  LogFolderAccess(folder);
  return folder;
}

CMailFolder* CMailbox::GetInbox() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return GetSpecialFolderUnlocked(inboxName, true);
}

CMailFolder* CMailbox::GetDraftsFolder() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return GetSpecialFolderUnlocked(draftsName, true);
}

CMailFolder* CMailbox::GetSentFolder() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  return GetSpecialFolderUnlocked(sentName, false);
}

void CMailbox::CreateDefaultFolders() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Loading comes before the table is used because it may change the special names. Folders
  // already present are left as they are, so a repeated call adds only what is missing.
  LoadFolderList();
  const struct {
    const CStr& name;
    // Selects the option word, not the folder's role: drafts share the inbox options, while sent
    // uses the other ones.
    bool inbox;
  } defaults[] = {{inboxName, true}, {draftsName, true}, {sentName, false}};
  for (const auto& entry : defaults) {
    if (entry.name.GetLength() > 0 && FindFolderUnlocked(entry.name.GetTextOrEmpty()) == nullptr) {
      AddFolderUnlocked(entry.name.GetTextOrEmpty(), entry.inbox, true);
    }
  }
}

// A free slot gives an empty string, so callers can tell it from a position outside the list,
// which gives null.
const char* CMailbox::GetFolderNameAt(int32_t position) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  if (position < 0 || static_cast<size_t>(position) >= folders.size()) return nullptr;
  return folders[static_cast<size_t>(position)]->GetName();
}

CMailFolder* CMailbox::GetFolderAt(int32_t position) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  if (position < 0 || static_cast<size_t>(position) >= folders.size()) return nullptr;
  CMailFolder* folder = folders[static_cast<size_t>(position)].get();
  if (*folder->GetName() == 0) return nullptr;
  LogFolderAccess(folder);
  return folder;
}

// Counts free slots too, so this is the upper bound for walking positions and can exceed the
// number of named folders.
int32_t CMailbox::GetFolderCount() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  return static_cast<int32_t>(folders.size());
}

// Accepts null so that the lookups can pass on their result unchecked; a failed lookup does not
// mark the mailbox active.
void CMailbox::LogFolderAccess(CMailFolder* folder) {
  if (folder == nullptr) return;
  MarkActive();
  if (trackingLog != nullptr) trackingLog->Write(folder->GetPath());
}

int32_t CMailbox::NotifyRoot(int32_t event, int32_t kind, const char* data) {
  return root != nullptr ? root->OnMailboxEvent(event, kind, this, data) : 0;
}

// An estimate: text lengths for the name fields, reserved capacity for the subscriptions, and each
// folder's own figure.
int64_t CMailbox::GetMemoryUsage() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  int64_t usage = static_cast<int64_t>(sizeof(CMailbox)) + domain.GetLength() + localPart.GetLength() +
                  directory.GetLength() + inboxName.GetLength() + draftsName.GetLength() + sentName.GetLength();
  for (const std::string& name : sharedSubscriptions) usage += static_cast<int64_t>(sizeof(name) + name.capacity());
  for (auto& folder : folders) usage += folder->GetMemoryUsage();
  if (messageIds) {
    // The bucket array, and per id its node (next pointer, string, cached hash) and the
    // text when it is too long for the string's own buffer.
    usage += static_cast<int64_t>(messageIds->bucket_count() * sizeof(void*));
    // An empty string's capacity is the size of its built-in buffer. With 32-byte strings and
    // 8-byte pointers, an id costs 48 bytes for its node, and one with capacity 40 that exceeds
    // the buffer adds 41 more.
    const size_t inPlace = std::string().capacity();
    for (const std::string& id : *messageIds) {
      usage += static_cast<int64_t>(sizeof(std::string) + 2 * sizeof(void*));
      if (id.capacity() > inPlace) usage += static_cast<int64_t>(id.capacity() + 1);
    }
  }
  return usage;
}
