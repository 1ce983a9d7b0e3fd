// The mailbox's folder operations: create, delete, rename, subscribe, and the folder
// listings. See mailbox.h.
//
// Security: folder names come from IMAP and webmail clients. A name is cut at its first
// CR or LF before it is stored, because "foldername.dat" keeps one folder per line and a
// line break in a name would write folder lines of the client's choosing. Names never
// reach a path: a folder's directory is its list position.
#include <cstring>
#include <string>

#include "shared/base/files/folder_operations.h"
#include "shared/stores/mailboxes/folder_name_match.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/stores/mailboxes/mailbox_names.h"

namespace {

std::string CutAtLineBreak(const char* name) {
  std::string text = name != nullptr ? name : "";
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::unique_ptr<CSZList> NullWhenEmpty(std::unique_ptr<CSZList> list) {
  if (list->GetCount() == 0) return nullptr;
  return list;
}

// The Other Users namespace followed by the separator.
const std::string& SharedPrefix() {
  static const std::string prefix = std::string(kOtherUsersNamespace) + "/";
  return prefix;
}

}  // namespace

int32_t CMailbox::CreateFolder(const char* name, CMailFolder** out, bool useInboxOptions, bool subscribed) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  if (out != nullptr) *out = nullptr;
  const std::string cut = CutAtLineBreak(name);
  if (cut.empty()) return kMailboxBadArgument;
  if (CMailFolder* existing = FindFolderUnlocked(cut.c_str())) {
    if (out != nullptr) *out = existing;
    return kMailboxExists;
  }
  CMailFolder* created = AddFolderUnlocked(cut.c_str(), useInboxOptions, subscribed);
  if (created == nullptr) return kMailboxNoDirectory;
  if (out != nullptr) *out = created;
  return kMailboxOk;
}

int32_t CMailbox::DeleteFolder(const char* name) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  CMailFolder* folder = FindFolderUnlocked(name);
  if (folder == nullptr) return kMailboxNotFound;
  if (folder == compactingFolder) return kMailboxBusy;
  folder->Close();
  folder->SetName("");
  // The directory stays for the next folder created in this slot.
  DeleteFolderEntriesOlderThan(folder->GetPath(), -1);
  listChanged = true;
  SaveFolderListUnlocked();
  return kMailboxOk;
}

int32_t CMailbox::RenameFolder(const char* oldName, const char* newName) {
  if (oldName == nullptr || *oldName == 0) return kMailboxNotFound;
  const std::string target = CutAtLineBreak(newName);
  if (target.empty()) return kMailboxBadArgument;
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  if (SameFolderName(oldName, target.c_str()) || FindFolderUnlocked(target.c_str()) != nullptr) return kMailboxExists;
  const size_t oldLength = std::strlen(oldName);
  // The folder and every folder below it: only the leading old name is replaced, so that
  // renaming "a" to "b" leaves "a/data" as "b/data".
  std::vector<std::pair<CMailFolder*, std::string>> renames;
  for (auto& folder : folders) {
    const char* name = folder->GetName();
    if (std::strncmp(name, oldName, oldLength) != 0 || (name[oldLength] != 0 && name[oldLength] != '/')) continue;
    renames.emplace_back(folder.get(), target + (name + oldLength));
  }
  for (const auto& [folder, renamed] : renames) {
    CMailFolder* holder = FindFolderUnlocked(renamed.c_str());
    if (holder == nullptr) continue;
    // A child that would land on a folder that stays where it is would make two folders
    // of one name.
    bool movesAway = false;
    for (const auto& entry : renames) movesAway = movesAway || entry.first == holder;
    if (!movesAway) return kMailboxExists;
  }
  for (const auto& [folder, renamed] : renames) folder->SetName(renamed.c_str());
  if (!renames.empty()) listChanged = true;
  SaveFolderListUnlocked();
  return renames.empty() ? kMailboxNotFound : kMailboxOk;
}

int32_t CMailbox::SetFolderSubscribed(const char* name, bool subscribe) {
  if (name == nullptr) return kMailboxNotFound;
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  if (std::strcmp(name, kOtherUsersNamespace) == 0) return kMailboxOk;
  if (std::strncmp(name, SharedPrefix().c_str(), SharedPrefix().size()) == 0) {
    const std::string shared = CutAtLineBreak(name);
    auto found = sharedSubscriptions.begin();
    while (found != sharedSubscriptions.end() && *found != shared) ++found;
    if (subscribe && found == sharedSubscriptions.end()) sharedSubscriptions.push_back(shared);
    if (!subscribe && found != sharedSubscriptions.end()) sharedSubscriptions.erase(found);
    // Written at once: nothing else would save a list whose folders did not change.
    listChanged = true;
    SaveFolderListUnlocked();
    return kMailboxOk;
  }
  CMailFolder* folder = FindFolderUnlocked(name);
  if (folder == nullptr) return subscribe ? kMailboxNotFound : kMailboxOk;
  folder->SetSubscribed(subscribe);
  listChanged = true;
  SaveFolderListUnlocked();
  return kMailboxOk;
}

std::unique_ptr<CSZList> CMailbox::ListFolderNames() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  auto list = std::make_unique<CSZList>();
  for (auto& folder : folders) {
    if (*folder->GetName() != 0) list->Add(folder->GetName());
  }
  return NullWhenEmpty(std::move(list));
}

std::unique_ptr<CSZList> CMailbox::ListChildFolders(const char* parent) {
  const bool all = parent == nullptr || std::strcmp(parent, "/") == 0 || std::strcmp(parent, "\\") == 0 ||
                   std::strcmp(parent, "*") == 0;
  if (all) return ListFolderNames();
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  const size_t length = std::strlen(parent);
  auto list = std::make_unique<CSZList>();
  for (auto& folder : folders) {
    const char* name = folder->GetName();
    if (std::strlen(name) > length + 1 && AsciiMemEqualNoCase(name, parent, static_cast<int32_t>(length)) &&
        IsSeparator(name[length])) {
      list->Add(name);
    }
  }
  return NullWhenEmpty(std::move(list));
}

std::unique_ptr<CSZList> CMailbox::ListMatchingFolders(const char* pattern) {
  if (pattern == nullptr || *pattern == 0) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  auto list = std::make_unique<CSZList>();
  for (auto& folder : folders) {
    const char* name = folder->GetName();
    if (*name != 0 && FolderNameMatches(pattern, name)) list->Add(name);
  }
  return NullWhenEmpty(std::move(list));
}

std::unique_ptr<CSZList> CMailbox::ListSubscribedFolders() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  auto list = std::make_unique<CSZList>();
  for (auto& folder : folders) {
    if (*folder->GetName() != 0 && folder->IsSubscribed()) list->Add(folder->GetName());
  }
  if (list->GetCount() == 0) return nullptr;
  for (const std::string& shared : sharedSubscriptions) list->Add(shared.c_str());
  return list;
}

std::unique_ptr<CSZList> CMailbox::ListFoldersWithRight(const char* user, char right) {
  if (user == nullptr || *user == 0) return nullptr;
  if (right == 0) right = 'l';
  std::lock_guard<std::recursive_mutex> guard(lock);
  LoadFolderList();
  auto list = std::make_unique<CSZList>();
  for (auto& folder : folders) {
    if (*folder->GetName() == 0 || folder->GetACL() == nullptr) continue;
    if (folder->GetACL()->HasRight(user, right) == 1) list->Add(folder->GetName());
  }
  return NullWhenEmpty(std::move(list));
}
