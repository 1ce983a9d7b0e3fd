// Export of a mail folder's messages: as .eml files (the message text as stored, record
// after record) or as e-mail store files in a folder named after the folder.
//
// Security: display names come from users. Every component of one that becomes part of
// a path is made safe for a file name, and a component "." or ".." is refused, so an
// export never writes outside the directory it was given. Files are private (0600).
#include <string>
#include <vector>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/email/message/email.h"
#include "shared/stores/email_store.h"
#include "shared/stores/folders/folder_export_names.h"
#include "shared/stores/folders/mail_folder.h"

namespace {

constexpr int32_t kCreatedFolderWaitMs = 50;
constexpr char kExportStoreName[] = "folder";
constexpr char kExportEmailName[] = "ex";
constexpr uint32_t kExportFileMode = 0600;

std::string WithSlash(const char* directory) {
  std::string folder = directory != nullptr ? directory : "";
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

bool CMailFolder::WriteEmlFile(const std::string& file, CMailFolderMessage* first) {
  CAtomicFileWriter writer;
  if (!writer.Begin(file.c_str(), kExportFileMode)) return false;
  CStr text;
  bool whole = first->GetText(text) >= 0 && writer.Write(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  CMailFolderMessage* part = nullptr;
  uint64_t distance = first->key;
  while (whole && distance != 0) {
    whole = GetNextPart(first, part) == kFolderOk;
    if (!whole) break;
    distance = part->key;
    whole = part->GetText(text) >= 0 && writer.Write(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  }
  if (part != nullptr) ReleaseMessage(part);
  // A message whose records break off is not written as if it were whole.
  return whole && writer.Commit();
}

int32_t CMailFolder::ExportMessages(const char* directory, bool prefixWithName, bool asEml) {
  const std::string base = WithSlash(directory);
  if (base.empty()) return kFolderBadArgument;
  std::string target = base;
  std::unique_ptr<CEmailStore> emailStore;
  if (asEml) {
    if (!IsDirectoryPath(base.c_str())) {
      if (!CreateDirectoryPath(base.c_str(), kPrivateFolderMode)) return kFolderStoreUnavailable;
      SleepMs(kCreatedFolderWaitMs);
    }
  } else {
    std::string relative;
    if (!SafeRelativeFolderPath(GetName(), relative)) return kFolderBadArgument;
    target = base + relative;
    // An existing target is left as it is.
    if (IsDirectoryPath(target.c_str())) return 0;
    if (!CreateDirectoryPath(target.c_str(), kPrivateFolderMode)) return kFolderStoreUnavailable;
    emailStore = std::make_unique<CEmailStore>(kExportStoreName, 0);
    emailStore->SetNameAndFolder(kExportStoreName, target.c_str(), 0, -1);
    if (emailStore->Open() != 0) return kFolderStoreUnavailable;
  }
  const std::string prefix = prefixWithName ? SafeFileNameComponent(GetName()) + "_" : "";

  int32_t written = 0;
  for (int32_t number = 1; number <= GetCount(); number++) {
    CMailFolderMessage* first = nullptr;
    const uint32_t uid = GetUID(number);
    if (uid == 0 || GetMessageByUID(uid, first) != kFolderOk) continue;
    if (asEml) {
      if (WriteEmlFile(target + prefix + std::to_string(number) + ".eml", first)) written++;
    } else if (LoadEmail(emailStore.get(), kExportEmailName, static_cast<int32_t>(uid), first, nullptr)) {
      written++;
    }
    ReleaseMessage(first);
  }
  return written;
}
