// Converting the legacy store into the e-mail index in short steps, and rebuilding an
// index from the stored messages of another, which a running service may be adding to
// meanwhile (see email_index.h).
//
// Both read a stored message back as an e-mail through a work file, because the e-mail
// model loads messages from files; the compressed bytes themselves become the new entry,
// so the message is stored exactly as it was.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archiveindex/indexes/email_index.h"
#include "archiveindex/stored_formats.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_queries.h"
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
// A failed rebuild names at most this many positions of messages it did not copy.
constexpr size_t kRebuildNamedPositions = 20;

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

// How far a rebuild got: the position in the source from which it goes on and the
// target's latest row once that was committed, and the same for the commit under way.
struct RebuildProgress {
  std::string source;
  uint64_t done = 1;
  int64_t rows = 0;
  uint64_t pendingDone = 1;
  int64_t pendingRows = 0;
};

// The file holds the source's folder on its first line and "done:rows:pendingDone:
// pendingRows" on its second; a missing or unreadable file is a rebuild from the start.
RebuildProgress ReadRebuildProgress(const std::string& path) {
  RebuildProgress progress;
  std::unique_ptr<CStr> text = ReadFileToStr(path.c_str(), nullptr, nullptr, "rb");
  if (text == nullptr) return progress;
  const std::string whole(text->GetTextOrEmpty(), static_cast<size_t>(text->GetLength()));
  const size_t lineEnd = whole.find('\n');
  unsigned long long done = 0;
  long long rows = 0;
  unsigned long long pendingDone = 0;
  long long pendingRows = 0;
  if (lineEnd == std::string::npos ||
      std::sscanf(whole.c_str() + lineEnd + 1, "%llu:%lld:%llu:%lld", &done, &rows, &pendingDone,
                  &pendingRows) != 4) {
    return progress;
  }
  return RebuildProgress{whole.substr(0, lineEnd), done, rows, pendingDone, pendingRows};
}

bool WriteRebuildProgress(const std::string& path, const RebuildProgress& progress) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%" PRIu64 ":%" PRId64 ":%" PRIu64 ":%" PRId64 "\n",
                progress.done, progress.rows, progress.pendingDone, progress.pendingRows);
  const std::string text = progress.source + "\n" + numbers;
  return WriteFileAtomically(path.c_str(), text.data(), text.size());
}

// The first position of the source that a run into a target of that progress copies: the
// commit under way's when the target holds its latest row (its rows are all committed),
// else the last commit's; the start for another source.
uint64_t ResumePosition(const RebuildProgress& progress, const std::string& source, int64_t lastRow) {
  if (progress.source != source) return 1;
  return progress.pendingRows > progress.rows && lastRow >= progress.pendingRows ? progress.pendingDone
                                                                                 : progress.done;
}

// "17, 40, 88" (the first kRebuildNamedPositions of them, then "...").
std::string ListPositions(const std::vector<uint64_t>& positions) {
  std::string text;
  for (size_t at = 0; at < positions.size() && at < kRebuildNamedPositions; at++) {
    text += (at > 0 ? ", " : "") + std::to_string(positions[at]);
  }
  if (positions.size() > kRebuildNamedPositions) text += ", ...";
  return text;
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
  std::string sourceFolder(sourceDir != nullptr && *sourceDir != 0 ? sourceDir : kRebuildDefaultSource);
  sourceFolder += kRebuildFolder;
  std::string targetFolder(targetDir != nullptr ? targetDir : "");
  targetFolder += kRebuildFolder;
  // Of the source only its store of messages is read: its database and header belong to
  // the service that may be adding to it.
  const std::string storeFolder = sourceFolder + "/" + kContentStoreFolder;
  if (!IsPathReadable(EntryStoreHeaderPath(storeFolder, kEmailStoreName).c_str())) {
    SetLastError("there is no e-mail index in '%s'", sourceFolder.c_str());
    return kIndexResultFailed;
  }
  CEmailIndex target;
  const int32_t opened = target.Open(kRebuildIndexName, targetFolder.c_str(), kRebuildIndexSize);
  if (opened != 0) {
    SetLastError("%s", target.GetLastErrorText());
    return opened;
  }
  // The source may be a snapshot or a backup that nobody may write (mounted read-only):
  // nothing of it is opened for writing, created or truncated.
  CContentStore source;
  source.SetReadOnly(true);
  if (OpenContentStore(source, storeFolder.c_str()) != 0) {
    SetLastError("cannot read the store of '%s'", sourceFolder.c_str());
    return kIndexResultFailed;
  }
  const std::string progressPath = std::string(target.GetFolder()) + kIndexDatabaseFolder + kRebuildProgressFile;
  const int64_t lastRow = target.GetLastEmailUid();
  uint64_t position = ResumePosition(ReadRebuildProgress(progressPath), sourceFolder, lastRow);
  RebuildProgress progress{sourceFolder, position, lastRow, position, lastRow};
  // The progress of a commit is on disk before the commit, as the commit under way; it
  // counts once the target holds the commit's latest row.
  const auto commit = [&] {
    progress.pendingDone = position;
    progress.pendingRows = target.GetLastEmailUid();
    if (!WriteRebuildProgress(progressPath, progress)) {
      SetLastError("cannot write '%s'", progressPath.c_str());
      return false;
    }
    if (!target.Commit()) {
      SetLastError("cannot commit the new index: %s", target.GetLastErrorText());
      return false;
    }
    progress.done = progress.pendingDone;
    progress.rows = progress.pendingRows;
    return true;
  };

  // What the source holds now: the end of its data as its writer last committed it.
  const auto look = [&] {
    if (source.ReloadHeader()) return true;
    SetLastError("cannot read the store of '%s'", sourceFolder.c_str());
    return false;
  };

  // The work file goes beside the new index, never into the source.
  const std::string workPath = targetFolder + "/" + kRebuildWorkFile;
  std::vector<uint64_t> lacking;
  std::string lackingReason;
  int32_t copied = 0;  // the messages walked
  int64_t added = 0;   // of them, those the new index took
  bool sound = look();
  // Each pass copies what the source held when it began; the messages stored meanwhile
  // are the next pass's, and a look that finds nothing new ends the rebuild.
  while (sound && position < source.GetNextPosition()) {
    while (sound && position < source.GetNextPosition()) {
      CContentEntry* entry = source.LoadEntry(position);
      if (entry == nullptr) {
        // A damaged record is named, and the walk goes on at the next whole one.
        lacking.push_back(position);
        lackingReason = "a stored message cannot be read";
        entry = source.NextValidEntry(position);
        if (entry == nullptr) {
          position = source.GetNextPosition();
          break;
        }
      }
      const CCompressedStr* content = entry->GetContent();
      const bool hasMessage = content != nullptr && content->GetLength() > 0;
      if (hasMessage &&
          target.AddStoredMessage(content->GetData(), content->GetLength(), workPath.c_str()) != 0) {
        lacking.push_back(entry->position);
        lackingReason = target.GetLastErrorText();
      } else if (hasMessage) {
        added++;
      }
      position = source.PositionAfter(entry);
      source.ReleaseEntry(entry);
      if (!hasMessage) continue;
      if (++copied % kRebuildCommitEvery == 0) {
        sound = commit();
        if (niceMs > 0) SleepMs(5 * niceMs);
      } else if (niceMs > 0) {
        SleepMs(niceMs);
      }
    }
    sound = sound && commit() && look();
  }
  DeleteFileSafely(workPath.c_str(), 0, false);
  // A rebuild that stops early says how far it got: the messages copied of those the
  // source holds (its header's count, which counts each message once).
  char copiedOf[96];
  std::snprintf(copiedOf, sizeof copiedOf, "copied %ld of %lu stored messages", static_cast<long>(added),
                static_cast<unsigned long>(source.GetEntryCount()));
  if (!sound) {
    const std::string reason = GetLastErrorText();
    SetLastError("%s; %s", reason.c_str(), copiedOf);
    return kIndexResultFailed;
  }
  if (!lacking.empty()) {
    SetLastError("%zu stored messages were not copied (at %s of the source): %s; %s", lacking.size(),
                 ListPositions(lacking).c_str(), lackingReason.c_str(), copiedOf);
    return kEmailIndexNotStored;
  }
  return 0;
}
