// Converting the legacy store into the e-mail index in short steps, and rebuilding an
// index from the stored messages of another (see email_index.h).
//
// Both read a stored message back as an e-mail through a work file, because the e-mail
// model loads messages from files; the compressed bytes themselves become the new entry,
// so the message is stored exactly as it was.
#include <memory>

#include "archiveindex/indexes/email_index.h"
#include "archiveindex/stored_formats.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/threads/thread.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/storage/objects/object_factory.h"

namespace {

// A conversion step gives the indexer back after this long.
constexpr TimeValue kLegacyStepSeconds = 44;
// Relative to the program folder.
constexpr char kLegacyWorkFolder[] = "temp/reindex/";
constexpr char kLegacyWorkFile[] = "temp/reindex/cur.eml";
// In the source index's folder.
constexpr char kRebuildWorkFile[] = "reindex.eml";
constexpr char kRebuildFolder[] = "/emlindex";
constexpr char kRebuildDefaultSource[] = "archive";
constexpr char kRebuildIndexName[] = "emlindexer";
constexpr int64_t kRebuildIndexSize = 134217728;
// A rebuild commits after this many e-mails and rests five pauses.
constexpr int32_t kRebuildCommitEvery = 250;

// The message of stored compressed bytes as an e-mail, or null with the reason set.
std::unique_ptr<CStoredObject> LoadStoredMessage(const char* bytes, int32_t length,
                                                 const char* workPath, const char** failure) {
  CCompressedStr message;
  message.SetBytes(length, bytes);
  if ((message.IsCompressed() && message.Decompress() != 0) ||
      WriteFileData(workPath, message.GetLength(), message.GetData(), "wb", 1, 0) !=
          message.GetLength()) {
    *failure = "Couldn't open file";
    return nullptr;
  }
  auto stream = std::make_unique<CFileStream>();
  if (stream->OpenPath(workPath, 0) != 0) {
    *failure = "Couldn't open file";
    return nullptr;
  }
  std::unique_ptr<CStoredObject> object;
  LoadQZVMLObject(stream, object, "eml", 1);
  if (dynamic_cast<CEmail*>(object.get()) == nullptr) {
    *failure = "Couldn't create object";
    return nullptr;
  }
  return object;
}

}  // namespace

int32_t CEmailIndex::AddStoredMessage(const char* bytes, int32_t length, const char* workPath) {
  const char* failure = nullptr;
  std::unique_ptr<CStoredObject> object = LoadStoredMessage(bytes, length, workPath, &failure);
  if (object == nullptr) {
    SetLastError("%s", failure);
    return kEmailIndexFileFailed;
  }
  auto content = std::make_unique<CCompressedStr>();
  content->SetBytes(length, bytes);
  return AddEmail(*dynamic_cast<CEmail*>(object.get()), &content, 0, 1);
}

int32_t CEmailIndex::ConvertLegacyStep(CThread* thread) {
  CSingleLock lock(&GetIndexLock(), 1);
  // The last legacy key is the total itself: keys run from 1 to total.
  if (legacyStore == nullptr || legacyNextKey == 0 || legacyNextKey > legacyTotal) return 0;
  const TimeValue start = ReadSystemClock();
  CreateDirectoryPath(kLegacyWorkFolder, kPrivateFolderMode);
  bool withContent = false;
  bool progress = false;
  while ((thread == nullptr || thread->IsStopRequested() == 0) && legacyNextKey != 0 &&
         legacyNextKey <= legacyTotal && !NeedsCommit() &&
         ReadSystemClock() - start <= kLegacyStepSeconds) {
    const CDocumentEntry* entry = GetLegacyEntry(static_cast<uint32_t>(legacyNextKey));
    if (entry != nullptr && !entry->content.empty()) {
      withContent = true;
      if (AddStoredMessage(entry->content.data(), static_cast<int32_t>(entry->content.size()),
                           kLegacyWorkFile) == 0) {
        progress = true;
      }
    }
    legacyNextKey++;
  }
  if (withContent) DeleteFileSafely(kLegacyWorkFile, 0, false);
  // The converted e-mails are committed before the progress that skips them is saved, so
  // a crash in between converts them again (the Message-ID check keeps them single)
  // rather than losing them.
  if (progress) {
    Commit();
    WriteProgressFile();
  }
  return withContent ? 1 : 0;
}

int32_t CEmailIndex::RebuildFrom(const char* targetDir, const char* sourceDir, int32_t niceMs) {
  CXStr sourceFolder(sourceDir != nullptr && *sourceDir != 0 ? sourceDir : kRebuildDefaultSource);
  sourceFolder.Append(kRebuildFolder);
  CXStr targetFolder(targetDir != nullptr ? targetDir : "");
  targetFolder.Append(kRebuildFolder);
  CEmailIndex target;
  int32_t result = target.Open(kRebuildIndexName, targetFolder.GetTextOrEmpty(), kRebuildIndexSize);
  if (result != 0) return result;
  result = Open(kRebuildIndexName, sourceFolder.GetTextOrEmpty(), kRebuildIndexSize);
  if (result != 0) return result;
  SetReadOnly(true);
  CXStr workPath(GetFolder());
  workPath.Append(kRebuildWorkFile);
  int32_t added = 0;
  result = 0;
  for (CContentEntry* entry = FirstContent(); entry != nullptr;) {
    const CCompressedStr* content = entry->GetContent();
    if (content != nullptr && content->GetLength() > 0) {
      result = target.AddStoredMessage(content->GetData(), content->GetLength(),
                                       workPath.GetTextOrEmpty());
      // One message that does not load leaves its reason and the rebuild goes on.
      if (result != 0) SetLastError("%s", target.GetLastErrorText());
      if (++added % kRebuildCommitEvery == 0) {
        target.Commit();
        if (niceMs > 0) SleepMs(5 * niceMs);
      } else if (niceMs > 0) {
        SleepMs(niceMs);
      }
    }
    CContentEntry* next = NextContent(entry);
    ReleaseContent(entry);
    entry = next;
  }
  target.Commit();
  DeleteFileSafely(workPath.GetTextOrEmpty(), 0, false);
  return result;
}
