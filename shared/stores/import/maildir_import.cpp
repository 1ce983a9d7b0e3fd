// CMaildirImport: a Maildir's folders and messages as an import source (see
// maildir_import.h).
#include "shared/stores/import/maildir_import.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"
#include "shared/platform/file_system.h"
#include "shared/stores/import/maildir_layout.h"

namespace {

// Walks a Maildir tree and hands out its mail folder by folder. Open lists the tree once through
// ListFolders and keeps only names and paths; NextFolder then lists the files of one folder, and
// NextMessage loads one file per e-mail. Open must come first, and NextFolder before NextMessage,
// because the message list is empty until a folder is chosen. nextFolder and nextMessage hold the
// position between calls, and a file that cannot be read or imported is passed over without ending
// the import.
constexpr char kInboxName[] = "Inbox";
constexpr char kFolderMarker[] = "maildirfolder";

// The last element of a listed path (without its trailing '/').
std::string LastElement(const char* path) {
  // Trailing slashes are dropped first, so "a/cur/" gives "cur" and not an empty name.
  std::string text(path != nullptr ? path : "");
  while (!text.empty() && text.back() == '/') text.pop_back();
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace

CMaildirImport::~CMaildirImport() = default;

int32_t CMaildirImport::Open(const char* path) {
  // Everything from an earlier Open is dropped before the path is checked, so after a failure no
  // old folders are left to read.
  folders.clear();
  messages.clear();
  nextFolder = 0;
  nextMessage = 0;
  if (path == nullptr || !IsDirectoryPath(path)) return -9;
  ListFolders(WithSlash(path), "");
  // The inbox first, the others by name.
  std::stable_sort(folders.begin(), folders.end(), [](const CFolder& a, const CFolder& b) {
    const bool aInbox = a.name == kInboxName;
    const bool bInbox = b.name == kInboxName;
    if (aInbox != bInbox) return aInbox;
    return a.name < b.name;
  });
  return folders.empty() ? kMaildirNoRoots : 0;
}

// Message folders directly below one folder are gathered into a single CFolder; other subfolders
// are searched by recursion, with relative growing by one element per level. An empty relative
// marks the root.
void CMaildirImport::ListFolders(const std::string& folder, const std::string& relative) {
  CDirectoryScan scan(folder.c_str());
  scan.SetFlags(kScanFolders);
  std::vector<std::string> subFolders;
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    subFolders.push_back(LastElement(entry->GetPath()));
    scan.RecycleEntry(&entry);
  }
  // The names are copied out and the scan is closed before the recursion, so nested levels do not
  // keep scans open at the same time.
  scan.Close();
  std::sort(subFolders.begin(), subFolders.end());
  CFolder found;
  for (const std::string& sub : subFolders) {
    const std::string subRelative = relative + sub + "/";
    if (IsMaildirMessageFolder(subRelative.c_str(), kMaildirImportNew) == 1) {
      // The first message folder in sorted order gives the name for all of its siblings.
      if (found.name.empty()) {
        CStr name(subRelative.c_str());
        MaildirFolderDisplayName(name);
        found.name = name.GetTextOrEmpty();
      }
      found.messageFolders.push_back(folder + sub + "/");
    } else if (sub != "tmp") {
      ListFolders(folder + sub + "/", subRelative);
    }
  }
  // A Maildir++ folder without mail yet has only its marker file; it is a folder all
  // the same.
  if (found.messageFolders.empty() && !relative.empty() && FileExists((folder + kFolderMarker).c_str())) {
    // The root is not added by its marker file, since relative is empty there.
    CStr name(relative.c_str());
    MaildirFolderDisplayName(name);
    found.name = name.GetTextOrEmpty();
    folders.push_back(std::move(found));
  } else if (!found.messageFolders.empty()) {
    // "cur" before "new": what was seen comes first.
    std::sort(found.messageFolders.begin(), found.messageFolders.end());
    folders.push_back(std::move(found));
  }
}

bool CMaildirImport::NextFolder(CStr& name) {
  // Messages of the previous folder that were not fetched are dropped here, also when no folder is
  // left.
  messages.clear();
  nextMessage = 0;
  if (nextFolder >= folders.size()) return false;
  const CFolder& folder = folders[nextFolder++];
  name.AssignCString(folder.name.c_str());
  for (const std::string& messageFolder : folder.messageFolders) {
    // Whether a message is new is decided by its directory alone, not by its file name.
    const bool isNew = LastElement(messageFolder.c_str()) == "new";
    std::vector<std::string> files;
    CDirectoryScan scan(messageFolder.c_str());
    scan.SetFlags(kScanFiles);
    for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
      // Files whose names begin with a dot are not taken as messages.
      if (LastElement(entry->GetPath()).rfind('.', 0) != 0) files.push_back(entry->GetPath());
      scan.RecycleFileEntry(&entry);
    }
    scan.Close();
    // Sorted within one directory only, which keeps the files of "cur" ahead of those of "new".
    std::sort(files.begin(), files.end());
    for (std::string& file : files) messages.push_back(CMessageFile{std::move(file), isNew});
  }
  return true;
}

std::unique_ptr<CEmail> CMaildirImport::NextMessage(int32_t& flags) {
  flags = 0;
  while (nextMessage < messages.size()) {
    // The position moves on before the file is tried, so a skipped file is not tried again.
    const CMessageFile& file = messages[nextMessage++];
    FileStatus status;
    if (StatPath(file.path.c_str(), &status) != 0) continue;  // moved away meanwhile
    // Made afresh for each file, since the import below takes the stream over.
    auto stream = std::make_unique<CMemoryStream>();
    CStr sender;
    CStr recipients;
    if (CopyMaildirMessage(file.path.c_str(), stream.get(), buffer, sender, recipients) != 0) continue;
    // The length is read while the stream is still held here; the rewind lets the import read from
    // the first byte.
    const int64_t size = stream->GetLength();
    stream->Rewind();
    auto email = std::make_unique<CEmail>();
    if (!email->ImportRawMessage(status.modifiedTime, size, std::move(stream))) continue;
    // Set only once the import has succeeded, so flags stays 0 when null is returned.
    flags = file.isNew ? kMaildirMessageNew : 0;
    return email;
  }
  return nullptr;
}
