// The Web Folders handler's folder list, user folders and access rule (see
// web_folder_dav_server.h); GET and HEAD are in web_folder_browse.cpp.
#include "mailserver/webapps/webfolders/web_folder_dav_server.h"

#include <cstring>
#include <memory>
#include <vector>

#include "mailserver/webapps/webfolders/web_folder_address.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/files/protected_paths.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/auth/web_session.h"

namespace {

// Folders this short are roots or drive names, never a folder meant to be emptied.
constexpr int32_t kShortestClearablePath = 4;

bool EndsWithNoCase(const std::string& name, const char* suffix) {
  const size_t length = std::strlen(suffix);
  return name.size() >= length &&
         AsciiStrEqualNoCaseN(name.c_str() + name.size() - length, suffix, static_cast<int32_t>(length));
}

// The real form of a path (links followed), for comparing where two paths lead.
bool RealPath(const char* path, CXStr& out) {
  CXStr absolute;
  if (path == nullptr || *path == 0) return false;
  if (*path != '/') {
    char current[4096];
    if (GetCurrentDirectoryText(current, sizeof(current)) == nullptr) return false;
    absolute.Append(current);
    absolute.AppendChar('/');
  }
  absolute.Append(path);
  return ResolveExistingPathPart(absolute.GetTextOrEmpty(), out);
}

// The real path of a mapped entry (links followed): through a link at its end too, or,
// without followLast, up to its folder, its last name as it stands.
bool RealEntryPath(const CStr& mapped, bool followLast, CXStr& out) {
  const char* text = mapped.GetTextOrEmpty();
  const char* slash = std::strrchr(text, '/');
  if (followLast || slash == nullptr || slash[1] == 0) return RealPath(text, out);
  const CStr parent(static_cast<int32_t>(slash == text ? 1 : slash - text), text);
  if (!RealPath(parent.GetTextOrEmpty(), out)) return false;
  if (out.LastChar() != '/') out.AppendChar('/');
  out.Append(slash + 1);
  return true;
}

// True when the real path is the real folder or lies below it.
bool LiesInside(const CXStr& path, const CXStr& folder) {
  const int32_t length = folder.GetLength();
  if (std::strcmp(folder.GetTextOrEmpty(), "/") == 0) return true;
  return std::strncmp(path.GetTextOrEmpty(), folder.GetTextOrEmpty(), static_cast<size_t>(length)) == 0 &&
         (path.GetTextOrEmpty()[length] == 0 || path.GetTextOrEmpty()[length] == '/');
}

// True when the folder is the program's own folder (the current one) or holds it.
bool HoldsProgramFolder(const char* folder) {
  CXStr real;
  CXStr program;
  if (!RealPath(folder, real) || !RealPath(".", program)) return true;
  return LiesInside(program, real);
}

}  // namespace

CWebFolderDAVServer::CWebFolderDAVServer(CHTTPServer* webServer) : CWebDAVServer(webServer) {}

// The folders go before the counter and the remover they borrow (the counter goes before
// the remover: the members' order).
CWebFolderDAVServer::~CWebFolderDAVServer() { collections.clear(); }

void CWebFolderDAVServer::SetUserFolderOptions(int32_t enabled, int32_t quotaKB, const char* root,
                                               const char* uri) {
  userFolders = enabled;
  userFolderQuota = quotaKB;
  userFolderPath.AssignCString(root);
  userFolderURI.AssignCString(uri);
}

int32_t CWebFolderDAVServer::LoadAllFolders(int32_t quotaKB, const char* directory) {
  quota = quotaKB;
  folderDirectory.AssignCString(directory);
  // The definitions and their access lists are the administrator's alone.
  if (!IsDirectoryPath(directory)) CreateDirectoryPath(directory, kPrivateFolderMode);
  return LoadFolders();
}

bool CWebFolderDAVServer::BeginsWithUserFolderURI(const char* url) const {
  return userFolderURI.GetLength() > 0 &&
         std::strncmp(url, userFolderURI.GetTextOrEmpty(), static_cast<size_t>(userFolderURI.GetLength())) == 0;
}

void CWebFolderDAVServer::CountInBackground(std::function<void()> wake) {
  if (usageCounter == nullptr) usageCounter = std::make_unique<CWebFolderUsageCounter>(std::move(wake));
}

void CWebFolderDAVServer::WakeAfterCopies(std::function<void()> wake) { copier.SetWake(std::move(wake)); }

const CWebFolder* CWebFolderDAVServer::EnclosingFolder(const char* uri) const {
  const size_t length = std::strlen(uri);
  for (const auto& collection : collections) {
    const auto* folder = dynamic_cast<const CWebFolder*>(collection.get());
    if (folder == nullptr) continue;
    const CStr& outer = folder->GetURI();
    size_t outerLength = static_cast<size_t>(outer.GetLength());
    while (outerLength > 0 && outer.GetTextOrEmpty()[outerLength - 1] == '/') --outerLength;
    if (outerLength < length && uri[outerLength] == '/' &&
        AsciiMemEqualNoCase(uri, outer.GetTextOrEmpty(), static_cast<int32_t>(outerLength))) {
      return folder;
    }
  }
  return nullptr;
}

CWebFolder* CWebFolderDAVServer::AdoptFolder(std::unique_ptr<CWebFolder> folder) {
  folder->SetRemovals(&removals);
  folder->SetCopier(&copier);
  folder->SetHandler(this, log);
  removals.Resume(folder->GetFolderPath().GetTextOrEmpty());
  folder->SetUsageCounter(usageCounter.get());
  // A folder never counted is counted now, off the loop: the first request that needs
  // the figure finds it made, or on its way.
  if (usageCounter != nullptr && folder->count < 0) folder->RefreshUsage();
  return static_cast<CWebFolder*>(AddCollection(std::move(folder)));
}

int32_t CWebFolderDAVServer::LoadFolders() {
  // A reload keeps what the folders it replaces had counted, and their counts under way.
  std::vector<std::unique_ptr<CDAVCollection>> previous = std::move(collections);
  collections.clear();
  const auto previousOf = [&previous](const CWebFolder& folder) -> CWebFolder* {
    for (const auto& collection : previous) {
      auto* old = dynamic_cast<CWebFolder*>(collection.get());
      if (old != nullptr && old->uid.GetLength() > 0 && std::strcmp(old->uid.GetTextOrEmpty(), folder.uid.GetTextOrEmpty()) == 0) {
        return old;
      }
    }
    return nullptr;
  };
  std::vector<FsDirectoryEntry> entries;
  if (FsReadDirectory(folderDirectory.GetTextOrEmpty(), &entries) != FsError::kNone) return 0;
  // Addresses stored in their one spelling first, then those brought to it now: an old
  // spelling never takes the address of a folder clients reach as it is.
  std::vector<std::unique_ptr<CWebFolder>> plain;
  std::vector<std::unique_ptr<CWebFolder>> respelled;
  bool respell = false;
  for (const FsDirectoryEntry& entry : entries) {
    if (entry.isDirectory || !EndsWithNoCase(entry.name, kWebFolderDefinitionExtension)) continue;
    CStr file(folderDirectory);
    if (file.LastChar() != '/') file.AppendChar('/');
    file.Append(entry.name.c_str());
    std::unique_ptr<CStr> text = ReadFileToStr(file.GetTextOrEmpty(), nullptr, nullptr, "rb");
    if (text == nullptr || text->GetLength() == 0) continue;
    CXMLDocument document(1);
    if (document.Parse(text->GetLength(), text->GetTextOrEmpty()) != 0 || document.root == nullptr) {
      if (log != nullptr) log->Printf(kLogKindError, kLogLevelGeneral, "Web folder definition %s is not valid XML", file.GetTextOrEmpty());
      continue;
    }
    CXMLNode* element = document.root.get();
    if (element == nullptr) continue;
    auto folder = std::make_unique<CWebFolder>();
    folder->definitionFile.Assign(file);
    if (folder->ReadDefinition(element) != 0) continue;
    if (folder->quota == 0) {
      folder->quota = BeginsWithUserFolderURI(folder->GetURI().GetTextOrEmpty()) ? userFolderQuota : quota;
      folder->modified = 1;
    }
    switch (BringToPlainSpelling(*folder)) {
      case ESpelling::kMarkedPlain:
        respell = true;
        [[fallthrough]];
      case ESpelling::kPlain:
        plain.push_back(std::move(folder));
        break;
      case ESpelling::kRespelled:
        respell = true;
        respelled.push_back(std::move(folder));
        break;
      case ESpelling::kRefused:
        if (log != nullptr) {
          log->Printf(kLogKindError, kLogLevelGeneral, "Web folder definition %s not loaded: its address holds an escaped NUL",
                      file.GetTextOrEmpty());
        }
        break;
    }
  }
  for (std::vector<std::unique_ptr<CWebFolder>>* group : {&plain, &respelled}) {
    for (std::unique_ptr<CWebFolder>& folder : *group) {
      // The same refusal as WEBFOLDERADD's: no two folders at one address, in any case.
      if (CWebFolder* other = FindFolderAt(folder->GetURI().GetTextOrEmpty(), nullptr)) {
        if (log != nullptr) {
          log->Printf(kLogKindError, kLogLevelGeneral, "Web folder definition %s not loaded: its address %s is the folder %s's",
                      folder->definitionFile.GetTextOrEmpty(), folder->GetURI().GetTextOrEmpty(),
                      other->definitionFile.GetTextOrEmpty());
        }
        continue;
      }
      // An old spelling brought to an address inside another folder's tree would take
      // that folder's sub-folder from its users: it stays dormant until an administrator
      // decides.
      if (group == &respelled) {
        if (const CWebFolder* outer = EnclosingFolder(folder->GetURI().GetTextOrEmpty())) {
          if (log != nullptr) {
            log->Printf(kLogKindError, kLogLevelGeneral,
                        "Web folder definition %s not loaded: its address %s lies inside the folder %s's (%s)",
                        folder->definitionFile.GetTextOrEmpty(), folder->GetURI().GetTextOrEmpty(),
                        outer->definitionFile.GetTextOrEmpty(), outer->GetURI().GetTextOrEmpty());
          }
          continue;
        }
      }
      if (CWebFolder* old = previousOf(*folder)) folder->TakeUsageOf(*old);
      AdoptFolder(std::move(folder));
    }
  }
  // Written in the plain spelling at once: the next load must not decode them again.
  if (respell) SaveChanged();
  LogRemovalReports();
  return 0;
}

CWebFolderDAVServer::ESpelling CWebFolderDAVServer::BringToPlainSpelling(CWebFolder& folder) {
  // A user folder's address was made of its owner's name as a request spells it, never
  // as an administrator wrote it: it is plain already, whatever bytes the name holds.
  const char* owner = folder.owner.GetTextOrEmpty();
  if (folder.uriPlain || (*owner != 0 && std::strcmp(owner, kWebFolderAdministrator) != 0)) return ESpelling::kPlain;
  CStr address;
  if (!SpellWebFolderAddress(folder.GetURI().GetTextOrEmpty(), address)) return ESpelling::kRefused;
  if (std::strcmp(address.GetTextOrEmpty(), folder.GetURI().GetTextOrEmpty()) != 0) {
    folder.SetURI(address.GetTextOrEmpty());
    return ESpelling::kRespelled;
  }
  // Spelled again, a plain address stays as it is, but for an escape it holds as text:
  // that one is saved marked plain, so that no load decodes it once more.
  if (std::strchr(address.GetTextOrEmpty(), '%') == nullptr) return ESpelling::kPlain;
  folder.SetURI(address.GetTextOrEmpty());
  return ESpelling::kMarkedPlain;
}

int32_t CWebFolderDAVServer::CreateFolder(const char* folderName, const char* folder, const char* uri,
                                          CWebFolder** created, bool save) {
  auto made = std::make_unique<CWebFolder>();
  made->SetLocation(folderDirectory.GetTextOrEmpty(), folder, uri, folderName);
  CWebFolder* added = AdoptFolder(std::move(made));
  if (created != nullptr) *created = added;
  return save ? SaveChanged() : 0;
}

int32_t CWebFolderDAVServer::SaveChanged() {
  int32_t result = 0;
  for (const auto& collection : collections) {
    auto* folder = dynamic_cast<CWebFolder*>(collection.get());
    if (folder == nullptr || !folder->modified) continue;
    CStr text;
    folder->WriteDefinition(text);
    // Replaced whole: a crash in the middle leaves the old definition, never half of one.
    if (!WriteFileAtomically(folder->definitionFile.GetTextOrEmpty(), text.GetData(),
                             static_cast<size_t>(text.GetLength()))) {
      if (log != nullptr) {
        log->Printf(kLogKindError, kLogLevelCritical, "Could not write the web folder definition %s",
                    folder->definitionFile.GetTextOrEmpty());
      }
      result = -9;
    }
  }
  return result;
}

int32_t CWebFolderDAVServer::FindFolder(const char* folderUid, CWebFolder** found) {
  if (found != nullptr) *found = nullptr;
  if (folderUid == nullptr) return -2;
  for (const auto& collection : collections) {
    auto* folder = dynamic_cast<CWebFolder*>(collection.get());
    if (folder != nullptr && std::strcmp(folder->uid.GetTextOrEmpty(), folderUid) == 0) {
      if (found != nullptr) *found = folder;
      return 0;
    }
  }
  return -2;
}

CWebFolder* CWebFolderDAVServer::FindFolderAt(const char* uri, const CWebFolder* except) {
  CStr address(uri);
  NormaliseDAVPath(address);
  for (const auto& collection : collections) {
    auto* folder = dynamic_cast<CWebFolder*>(collection.get());
    if (folder != nullptr && folder != except &&
        CompareTextNoCase(folder->GetURI().GetTextOrEmpty(), address.GetTextOrEmpty()) == 0) {
      return folder;
    }
  }
  return nullptr;
}

int32_t CWebFolderDAVServer::DeleteFolder(const char* folderUid) {
  CWebFolder* folder = nullptr;
  if (FindFolder(folderUid, &folder) != 0) return -2;
  const char* file = folder->definitionFile.GetTextOrEmpty();
  if (FileExists(file) && !DeleteFileSafely(file, 0, false)) return -9;
  // The access list goes with its definition: a later folder must not inherit it.
  CStr accessFile(folder->definitionFile);
  accessFile.Append(kWebFolderACLExtension);
  if (FileExists(accessFile.GetTextOrEmpty())) DeleteFileSafely(accessFile.GetTextOrEmpty(), 0, false);
  for (auto it = collections.begin(); it != collections.end(); ++it) {
    if (it->get() == folder) {
      collections.erase(it);
      break;
    }
  }
  return 0;
}

int32_t CWebFolderDAVServer::ClearFolder(const char* folderUid) {
  CWebFolder* folder = nullptr;
  if (FindFolder(folderUid, &folder) != 0) return -2;
  CStr path(folder->GetFolderPath());
  if (path.GetLength() > 1 && path.LastChar() == '/') path.KeepMid(0, path.GetLength() - 1);
  CStr why;
  int32_t result = -9;
  if (path.GetLength() < kShortestClearablePath || IsProtectedSystemPath(path.GetTextOrEmpty())) {
    why.Append("a system folder, or too short a path to empty");
  } else if (HoldsProgramFolder(path.GetTextOrEmpty())) {
    why.Append("it holds the program's own folder");
  } else {
    result = folder->ClearEntries(why);
  }
  if (result != 0 && log != nullptr) {
    log->Printf(kLogKindError, kLogLevelGeneral, "Could not clear the web folder %s (%s): %s", folder->uid.GetTextOrEmpty(),
                path.GetTextOrEmpty(), why.GetTextOrEmpty());
  }
  return result;
}

void CWebFolderDAVServer::LogRemovalReports() {
  std::vector<std::string> lines;
  removals.TakeReports(lines);
  if (log == nullptr) return;
  for (const std::string& line : lines) log->Write(kLogKindError, kLogLevelGeneral, line.c_str());
}

// --- User folders and access ------------------------------------------------------------

bool CWebFolderDAVServer::IsValidUserFolderName(const char* userName) {
  if (userName == nullptr || *userName == 0) return false;
  if (std::strcmp(userName, ".") == 0 || std::strcmp(userName, "..") == 0) return false;
  for (const char* at = userName; *at != 0; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') return false;
  }
  return true;
}

bool CWebFolderDAVServer::IsFolderOwner(const char* url, const char* userName) const {
  if (url == nullptr || userName == nullptr || *userName == 0) return false;
  if (static_cast<int32_t>(std::strlen(url)) < userFolderURI.GetLength()) return false;
  const char* rest = url + userFolderURI.GetLength();
  while (*rest == '/') ++rest;
  const size_t length = std::strlen(userName);
  return std::strncmp(rest, userName, length) == 0 && (rest[length] == '/' || rest[length] == 0);
}

void CWebFolderDAVServer::PrepareRequest(const CStr& path, CWebSession* session) {
  LogRemovalReports();
  const char* userName = SessionUserName(session);
  if (!userFolders || *userName == 0 || FindCollection(path, false, false) != nullptr) return;
  if (!BeginsWithUserFolderURI(path.GetTextOrEmpty()) || !IsFolderOwner(path.GetTextOrEmpty(), userName)) {
    return;
  }
  // A name that is no single file name would make a folder elsewhere, or none at all.
  if (!IsValidUserFolderName(userName)) return;
  CStr root(userFolderPath);
  if (root.GetLength() > 0 && root.LastChar() != '/') root.AppendChar('/');
  if (!IsDirectoryPath(root.GetTextOrEmpty())) CreateDirectoryPath(root.GetTextOrEmpty(), kPrivateFolderMode);
  CStr folderPath(root);
  folderPath.Append(userName);
  if (!IsDirectoryPath(folderPath.GetTextOrEmpty())) {
    CreateDirectoryPath(folderPath.GetTextOrEmpty(), kPrivateFolderMode);
  }
  // A link planted at the user's name must not publish a folder outside the root.
  if (IsDirectoryPath(root.GetTextOrEmpty()) &&
      !ResolvesInsideFolder(folderPath.GetTextOrEmpty(), root.GetTextOrEmpty())) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "User folder of %s leads out of %s", userName,
                  root.GetTextOrEmpty());
    }
    return;
  }
  CStr uri(userFolderURI);
  if (uri.LastChar() != '/') uri.AppendChar('/');
  uri.Append(userName);
  CWebFolder* folder = nullptr;
  CreateFolder(userName, folderPath.GetTextOrEmpty(), uri.GetTextOrEmpty(), &folder, false);
  folder->SetOwner(userName);
  folder->quota = userFolderQuota != 0 ? userFolderQuota : quota;
  folder->enable = 1;
  folder->login = 1;
  folder->browse = 0;
  SaveChanged();
}

CWebFolder* CWebFolderDAVServer::FindFileOwner(CWebFolder& folder, const CStr& path) {
  CStr mapped;
  CXStr file;
  CXStr ownerFolder;
  if (!folder.MapPath(path, mapped) || !RealPath(mapped.GetTextOrEmpty(), file)) return &folder;
  CWebFolder* owner = OwnerOfRealPath(folder, file, ownerFolder);
  return owner != nullptr ? owner : &folder;
}

SDAVLockHome CWebFolderDAVServer::LockHomeOf(CDAVCollection* collection, const CStr& path,
                                             bool throughLastLink) {
  SDAVLockHome home{collection, path};
  auto* folder = dynamic_cast<CWebFolder*>(collection);
  CStr mapped;
  CXStr file;
  CXStr ownerFolder;
  // The folder itself has no name of its own inside it: it is always looked through.
  if (folder == nullptr || !folder->MapPath(path, mapped) ||
      !RealEntryPath(mapped, throughLastLink || folder->IsCollectionRoot(path), file)) {
    return home;
  }
  CWebFolder* owner = OwnerOfRealPath(*folder, file, ownerFolder);
  if (owner == nullptr) return home;
  const bool fileSystemRoot = std::strcmp(ownerFolder.GetTextOrEmpty(), "/") == 0;
  const char* rest = file.GetTextOrEmpty() + (fileSystemRoot ? 0 : ownerFolder.GetLength());
  home.collection = owner;
  home.path.Assign(owner->GetURI());
  if (home.path.LastChar() == '/' && *rest == '/') ++rest;
  home.path.Append(rest);
  NormaliseDAVPath(home.path);
  return home;
}

CWebFolder* CWebFolderDAVServer::OwnerOfRealPath(CWebFolder& folder, const CXStr& file, CXStr& ownerFolder) {
  if (!RealPath(folder.GetFolderPath().GetTextOrEmpty(), ownerFolder) || !LiesInside(file, ownerFolder)) {
    return nullptr;
  }
  CWebFolder* owner = &folder;
  // Disabled collections count too: their access lists still speak for their folders.
  for (const auto& collection : collections) {
    auto* other = dynamic_cast<CWebFolder*>(collection.get());
    CXStr otherFolder;
    if (other == nullptr || other == &folder ||
        !RealPath(other->GetFolderPath().GetTextOrEmpty(), otherFolder) ||
        otherFolder.GetLength() <= ownerFolder.GetLength() || !LiesInside(file, otherFolder)) {
      continue;
    }
    owner = other;
    ownerFolder.Assign(otherFolder);
  }
  return owner;
}

int32_t CWebFolderDAVServer::IsPathAccessAllowed(CDAVCollection* collection, const CStr& path,
                                                 CWebSession* session, char right) {
  if (!IsAccessAllowed(collection, session, right)) return 0;
  auto* folder = dynamic_cast<CWebFolder*>(collection);
  if (folder == nullptr || right == 0) return 1;
  CWebFolder* owner = FindFileOwner(*folder, path);
  return owner == folder ? 1 : IsAccessAllowed(owner, session, right);
}

int32_t CWebFolderDAVServer::IsAccessAllowed(CDAVCollection* collection, CWebSession* session,
                                             char right) {
  if (!CWebDAVServer::IsAccessAllowed(collection, session, right)) return 0;
  if (!userFolders || collection == nullptr || !BeginsWithUserFolderURI(collection->GetURI().GetTextOrEmpty())) {
    return 1;
  }
  return IsFolderOwner(collection->GetURI().GetTextOrEmpty(), SessionUserName(session)) ? 1 : 0;
}
