// The e-mail index's test tools of the archive index service's command line
// ("-testindexeml", "-testdeleteeml", "-testexpireeml"; see email_index.h): indexes filled
// from folders of e-mail object files as the mail server's stores write them, with their
// rates in "emailindexer.log".
//
// Security: the folders come from the operator's command line; the walk never follows a
// symbolic link to a folder.
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "archiveindex/indexes/email_index.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/lists/sz_list.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/file_system.h"
#include "shared/storage/objects/folder_object_queue.h"

namespace {

constexpr char kTestToolLog[] = "emailindexer.log";
constexpr char kStorePrefix[] = "In Store";
constexpr char kTestIndexName[] = "emlindexer";
constexpr int64_t kTestIndexSize = 104857600;
constexpr int32_t kIndexRounds = 10;
constexpr int64_t kIndexLimit = 500000;

FsScopedStream OpenToolLog() {
  DeleteFileSafely(kTestToolLog, 0, false);
  FsScopedStream log(FsOpenStream(kTestToolLog, "ab+"));
  if (log) {
    std::fputs("Initializing...\n", log.get());
    std::fflush(log.get());
  }
  return log;
}

const char* Argument(const CSZList& args, int32_t index) {
  return args.GetCount() > index ? args.GetAt(index) : "";
}

std::string FolderOf(const CSZList& args, const char* name) { return std::string(Argument(args, 2)) + name; }

bool IsReadableFolder(const char* folder) {
  std::vector<FsDirectoryEntry> entries;
  return folder != nullptr && *folder != 0 && FsReadDirectory(folder, &entries) == FsError::kNone;
}

// A file that the store marked deleted carries another prefix in place of its own.
bool IsMarkedDeleted(CStoredObject& object) {
  const char* path = object.GetPath();
  if (path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  return strncasecmp(name, kDeletedPrefix, std::strlen(kDeletedPrefix)) == 0;
}

// Every e-mail of the folder (not its sub-folders) while `more` allows; the number added.
template <typename More>
int64_t AddFolderEmails(CEmailIndex& index, const char* folder, More&& more) {
  RegisterEmailObjectType();
  CFolderObjectQueue queue(kStorePrefix, folder, 0);
  int64_t added = 0;
  for (std::unique_ptr<CStoredObject> object = queue.GetFirst(1); object != nullptr && more();
       object = queue.GetNext(1)) {
    auto* email = dynamic_cast<CEmail*>(object.get());
    if (email == nullptr || IsMarkedDeleted(*object)) continue;
    if (index.AddEmail(*email, nullptr, 0, 1) == 0) added++;
  }
  return added;
}

}  // namespace

int64_t CEmailIndex::IndexFolderTree(uint64_t start, int64_t limit, FILE* log, CEmailIndex& index,
                                     const char* folder) {
  const auto started = std::chrono::steady_clock::now();
  const auto withinLimit = [&] {
    return static_cast<int64_t>(index.GetHeader().nextRecordId - start) < limit;
  };
  int64_t added = AddFolderEmails(index, folder, withinLimit);
  std::vector<FsDirectoryEntry> entries;
  FsReadDirectory(folder, &entries);
  for (const FsDirectoryEntry& entry : entries) {
    if (!entry.isDirectory || entry.name == "." || entry.name == ".." || !withinLimit()) continue;
    const std::string sub = std::string(folder) + (std::strlen(folder) > 0 && folder[std::strlen(folder) - 1] == '/' ? "" : "/") + entry.name;
    added += IndexFolderTree(start, limit, log, index, sub.c_str());
  }
  index.Commit();
  if (log != nullptr) {
    const long seconds =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()) + 1;
    std::fprintf(log, "%ld %ld Added %ld emails in %ld seconds: %ld emails/second\n", static_cast<long>(std::time(nullptr)),
                 static_cast<long>(index.GetHeader().nextRecordId), static_cast<long>(added), seconds,
                 static_cast<long>(added / seconds));
    std::fflush(log);
  }
  return added;
}

int64_t CEmailIndex::TestExpireEml(const CSZList& args) {
  FsScopedStream log = OpenToolLog();
  const std::string folder = FolderOf(args, "emailindex");
  CreateDirectoryPath(folder.c_str());
  CEmailIndex index;
  if (index.Open(kTestIndexName, folder.c_str(), kTestIndexSize) != 0) return -1;
  int64_t added = 0;
  if (IsReadableFolder(Argument(args, 3))) added = AddFolderEmails(index, Argument(args, 3), [] { return true; });
  // The e-mail index has no expiry of its own (archived mail is kept), so there is
  // nothing to run between the adds and the commit.
  index.Commit();
  return added;
}

int64_t CEmailIndex::TestDeleteEml(const CSZList& args, int32_t rounds) {
  FsScopedStream log = OpenToolLog();
  const std::string folder = FolderOf(args, "emailindex");
  CreateDirectoryPath(folder.c_str());
  int64_t total = 0;
  const bool readable = IsReadableFolder(Argument(args, 3));
  for (int32_t round = 0; round < rounds; round++) {
    CEmailIndex index;
    if (index.Open(kTestIndexName, folder.c_str(), kTestIndexSize) != 0) return -1;
    const int64_t added = readable ? AddFolderEmails(index, Argument(args, 3), [] { return true; }) : 0;
    if (std::rand() % 100 < 50) index.Commit();
    for (int64_t i = 0; i < added; i++) index.RemoveRecord(0);
    index.Commit();
    total += added;
  }
  return total;
}

int64_t CEmailIndex::TestIndexEml(const CSZList& args) {
  FsScopedStream log = OpenToolLog();
  const std::string folder = FolderOf(args, "emlindex");
  CreateDirectoryPath(folder.c_str());
  if (!IsReadableFolder(Argument(args, 3))) return 0;
  int64_t total = 0;
  for (int32_t round = 0; round < kIndexRounds; round++) {
    CEmailIndex index;
    index.SetDuplicateCheck(false);
    if (index.Open(kTestIndexName, folder.c_str(), kTestIndexSize) != 0) return -1;
    total += IndexFolderTree(index.GetHeader().nextRecordId, kIndexLimit, log.get(), index, Argument(args, 3));
  }
  return total;
}
