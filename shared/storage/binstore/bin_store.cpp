// CBinStore: adding with the content check, lookups by key, removal, clearing, the state
// file, statistics and the folder walks behind ForEachFile and Search.
#include "shared/storage/binstore/bin_store.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_copy.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/file_system.h"
#include "shared/storage/binstore/bin_store_query.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

constexpr char kMetaSuffix[] = ".meta";
constexpr int64_t kSecondsPerDay = 86400;

// The size test comes first because the subtraction is unsigned: for a name shorter than the
// suffix it would wrap to a huge position and compare would throw. The match is case-sensitive.
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t length = strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// "<stat name="..." value="..."/>" LF
void AppendStatElement(CStr& out, const char* name, int64_t value) {
  out.Append("<stat");
  out.AppendXMLAttribute("name", name);
  out.AppendIntAttribute("value", value);
  out.Append("/>\n");
}

// The folder's entries without "." and "..", in listing order.
std::vector<FsDirectoryEntry> ListFolder(const char* folder) {
  std::vector<FsDirectoryEntry> entries;
  // A failed listing drops whatever was gathered, so callers see an unreadable folder as an empty
  // one and their walks simply go on.
  if (FsReadDirectory(folder, &entries) != FsError::kNone) entries.clear();
  std::vector<FsDirectoryEntry> kept;
  for (FsDirectoryEntry& entry : entries) {
    if (entry.name != "." && entry.name != "..") kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace

CBinStore::CBinStore() = default;

// Writes the counters a last time. On a store that was never initialised the state path is empty
// and SaveState returns without writing.
CBinStore::~CBinStore() { SaveState(); }

// Locking can only be switched on here: a false flag changes nothing, and a lock already set is
// kept. Until then GetLock() may be null, and the methods pass it on as it is.
void CBinStore::EnableLocking(bool flag) {
  if (flag && GetLock() == nullptr) SetLock(nullptr);
}

// Sets up both folders and the state path, then reads the counters. The order matters: LoadState
// works on statePath, which is built from dataFolder after its trailing separator has been
// ensured.
int32_t CBinStore::Init(const char* dataFolderPath, const char* tempFolderPath) {
  {
    CSingleLock scope(GetLock(), 1);
    dataFolder.SetText(dataFolderPath);
    dataFolder.EnsureTrailingBackslash();
    // A data folder that cannot be read is created and starts with zeroed counters and the present
    // time as its start. With no state file in it, LoadState leaves these values alone; for an
    // existing folder the saved numbers replace the members.
    if (!IsPathReadable(dataFolder.GetTextOrEmpty())) {
      CreateDirectoryPath(dataFolder.GetTextOrEmpty());
      start = ReadSystemClock();
      files = 0;
      live = 0;
      sizeKB = 0;
    }
    tempFolder.SetText(tempFolderPath);
    tempFolder.EnsureTrailingBackslash();
    if (!IsPathReadable(tempFolder.GetTextOrEmpty())) {
      CreateDirectoryPath(tempFolder.GetTextOrEmpty());
    }
    statePath.Assign(dataFolder);
    statePath.Append(kBinStoreStateFileName);
  }
  LoadState();
  return kBinStoreOk;
}

// Stores a source file under a name derived from its checksum, or adds an instance when the same
// content is already there. It walks a sequence of candidate names until one is free or holds
// equal bytes. The result is kBinStoreOk for new content and kBinStoreAlreadyStored for a repeat;
// both are successes, and anything else leaves the counters and fileOut untouched.
int32_t CBinStore::Add(const char* itemName, const char* sourcePath, const char* contentType,
                       const char* xml, CStr* key, CXStr* nameOut, int64_t* sizeOut,
                       bool compress, bool consume, std::unique_ptr<CBinStoreFile>* fileOut) {
  auto file = std::make_unique<CBinStoreFile>();
  // Deciding where the content goes and putting it there is one step under the lock:
  // two adds of one content must not both find the name free.
  CSingleLock scope(GetLock(), 1);
  int32_t result = file->Prepare(dataFolder.GetTextOrEmpty(), itemName, contentType, sourcePath);
  if (result != kBinStoreOk) return result;
  // The probe arithmetic runs on the unsigned form, where passing 32 bits wraps around; signed
  // overflow would be undefined. Each step starts from this first checksum, not from the previous
  // probe's.
  const uint32_t ownCrc = static_cast<uint32_t>(file->crc);
  // This is the answer if the loop ends with every probed name taken by other content.
  result = kBinStoreWriteFailed;
  for (uint32_t probe = 0; probe < kBinStoreMaxProbes; ++probe) {
    if (probe > 0) {
      // Similar contents have neighbouring checksums; a large odd step keeps their probe
      // sequences apart, so only contents with the very same checksum share one.
      file->UseNamingCrc(dataFolder.GetTextOrEmpty(),
                         static_cast<int32_t>(ownCrc + probe * kBinStoreProbeStep));
    }
    if (!FileExists(file->metaPath.GetTextOrEmpty())) {
      // Moving takes the source file along, so it serves only when the caller gives the source up
      // and the bytes are stored unchanged. A compressed add has to write new data, so it copies
      // and deletes the source afterwards, and only on success: a failed add leaves the source in
      // place.
      if (consume && !compress) {
        result = file->StoreMove(xml, key, nameOut, sizeOut, GetLock());
      } else {
        result = file->StoreCopy(xml, key, nameOut, sizeOut, compress, GetLock());
        if (result == kBinStoreOk && consume) DeleteFileSafely(sourcePath, 0, false);
      }
      break;
    }
    // Equal size and checksum prove nothing: the bytes decide whether this is the same
    // content or another one that only shares its name.
    CBinStoreFile stored;
    int32_t count = -1;
    const int32_t loaded = stored.LoadMetaAndPaths(dataFolder.GetTextOrEmpty(),
                                                   file->metaPath.GetTextOrEmpty(), count, nullptr);
    // A damaged ".meta" file ends the add with its own error instead of moving on to the next
    // name, since it cannot be told whether the content behind it is the same. Other load failures
    // just lead to the next probe.
    if (loaded == kBinStoreBrokenMeta) {
      result = loaded;
      break;
    }
    // The stored record gets the new source's path so that HasSameContent has both sides to
    // compare: the data already in the store and the file being added.
    stored.sourcePath.Assign(file->sourcePath);
    if (loaded == kBinStoreOk && stored.HasSameContent()) {
      result = file->AddInstance(xml, key, nameOut, sizeOut, GetLock());
      if (result == kBinStoreOk) {
        // The source is deleted only once its instance is recorded; if AddInstance fails, the
        // caller still has the file.
        if (consume) DeleteFileSafely(sourcePath, 0, false);
        result = kBinStoreAlreadyStored;
      }
      break;
    }
  }
  if (result != kBinStoreOk && result != kBinStoreAlreadyStored) return result;

  const TimeValue now = ReadSystemClock();
  if (start == 0) start = now;
  // Repeats count here like new content, as both raise files and live. The size is added in whole
  // kilobytes: an item of 2500 bytes adds 2, one of 1000 bytes adds 0.
  ++files;
  ++live;
  sizeKB += file->status.size / 1024;
  lastAdd = now;
  // SaveState takes the store's lock again while this method holds it, so the lock must allow the
  // same thread to enter twice. Saving after each add keeps the counters on disk in step with
  // memory.
  SaveState();
  // Ownership passes to the caller here, so file must not be used below this line; the size has
  // been read before.
  if (fileOut != nullptr) *fileOut = std::move(file);
  return result;
}

int32_t CBinStore::AddFile(const char* itemName, const char* sourcePath, const char* contentType,
                           const char* xml, CStr* key, CXStr* nameOut, int64_t* sizeOut,
                           bool compress, std::unique_ptr<CBinStoreFile>* fileOut) {
  return Add(itemName, sourcePath, contentType, xml, key, nameOut, sizeOut, compress, true,
             fileOut);
}

int32_t CBinStore::AddFileCopy(const char* itemName, const char* sourcePath,
                               const char* contentType, const char* xml, CStr* key,
                               CXStr* nameOut, int64_t* sizeOut, bool compress) {
  return Add(itemName, sourcePath, contentType, xml, key, nameOut, sizeOut, compress, false,
             nullptr);
}

// Turns a key into a loaded file and the number of its instance. The index goes in as the reading
// limit and comes back as the key's own instance, which the caller then uses for the per-instance
// getters.
int32_t CBinStore::Resolve(const char* key, CBinStoreFile& file, int32_t& index) {
  index = 0;  // instances up to the key's own are read
  const int32_t result = file.ParseKey(dataFolder.GetTextOrEmpty(), key, index, GetLock());
  if (result != kBinStoreOk) return result;
  // A removed instance (or content) no longer resolves, though its number stays taken.
  return file.IsInstanceLive(index) ? kBinStoreOk : kBinStoreNothing;
}

// Each output pointer may be null and is then skipped, which lets GetItemPath and GetDataPath be
// thin calls of this method. On failure no output is written, so callers must check the result
// first.
int32_t CBinStore::GetItem(const char* key, CXStr* nameOut, CStr* ctypeOut, int64_t* sizeOut,
                           TimeValue* timeOut, CXStr* extOut, CStr* xmlOut, CXStr* dataPathOut) {
  CBinStoreFile file;
  int32_t index = 0;
  const int32_t result = Resolve(key, file, index);
  if (result != kBinStoreOk) return result;
  if (nameOut != nullptr) nameOut->SetText(file.GetInstanceName(index));
  if (ctypeOut != nullptr) {
    // Zipped content is reported with the type of its container, because that is what the data
    // path holds; the type given at the add is answered only for unzipped files.
    ctypeOut->AssignCString((file.flags & kBinStoreFileZipped) ? kBinStoreZippedContentType
                                                               : file.GetInstanceType(index));
  }
  if (sizeOut != nullptr) *sizeOut = file.status.size;
  if (timeOut != nullptr) *timeOut = file.GetInstanceModTime(index);
  if (extOut != nullptr) extOut->Assign(file.ext);
  if (xmlOut != nullptr) xmlOut->AssignCString(file.GetInstanceXml(index));
  if (dataPathOut != nullptr) dataPathOut->Assign(file.dataPath);
  return kBinStoreOk;
}

int32_t CBinStore::GetItemPath(const char* key, CXStr* nameOut, CStr* ctypeOut,
                               CXStr* dataPathOut) {
  return GetItem(key, nameOut, ctypeOut, nullptr, nullptr, nullptr, nullptr, dataPathOut);
}

int32_t CBinStore::GetDataPath(const char* key, CXStr* dataPathOut) {
  return GetItem(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, dataPathOut);
}

// Removes one instance, after exporting its content if a folder is given. The lock covers the
// whole sequence, so the count of live instances that decides between copy and move still holds
// when the instance is removed.
int32_t CBinStore::RemoveItem(const char* key, const char* exportFolder, bool deleteFiles) {
  CSingleLock scope(GetLock(), 1);
  CBinStoreFile file;
  int32_t index = -1;  // every instance is read: the ".meta" file is rewritten
  const int32_t result = file.ParseKey(dataFolder.GetTextOrEmpty(), key, index, GetLock());
  if (result != kBinStoreOk) return result;
  if (!file.IsInstanceLive(index)) return kBinStoreNothing;
  if (exportFolder != nullptr && *exportFolder != 0) {
    CXStr leaf;
    // The exported file carries the leaf name of the stored data file, not the item's own name.
    GetPathLeafName(file.dataPath.GetTextOrEmpty(), leaf);
    CXStr target(exportFolder);
    target.EnsureTrailingBackslash();
    target.AppendStr(leaf);
    // While other instances live the content stays for them: it is copied out, not moved.
    const bool exported =
        file.CountLiveInstances() > 1
            ? CopyFileContents(file.dataPath.GetTextOrEmpty(), target.GetTextOrEmpty(), true) ==
                  CopyOutcome::kCopied
            : MoveFileReplacing(file.dataPath.GetTextOrEmpty(), target.GetTextOrEmpty());
    // A failed export returns before RemoveInstance, so the item stays in the store and the
    // removal can be tried again.
    if (!exported) return kBinStoreWriteFailed;
  }
  return file.RemoveInstance(index, deleteFiles);
}

// The counters are reset under the lock before anything is deleted. A non-empty subPath deletes
// nothing and returns its own code.
int32_t CBinStore::Clear(const char* subPath) {
  CSingleLock scope(GetLock(), 1);
  files = 0;
  live = 0;
  sizeKB = 0;
  lastAdd = 0;
  start = ReadSystemClock();
  if (subPath != nullptr && *subPath != 0) return kBinStoreSubPathGiven;
  return DeleteFolderEntriesOlderThan(dataFolder.GetTextOrEmpty(), -1) ? kBinStoreOk
                                                                       : kBinStoreWriteFailed;
}

int32_t CBinStore::PurgeOlderThan(int64_t ageSeconds, bool subPathGiven) {
  if (subPathGiven) return kBinStoreSubPathGiven;
  return DeleteFolderEntriesOlderThan(dataFolder.GetTextOrEmpty(), ageSeconds)
             ? kBinStoreOk
             : kBinStoreWriteFailed;
}

// Goes through the tree depth first and hands each readable ".meta" file to the visitor; those
// that fail to load are passed over. The folder must end with a separator, since entry names are
// appended directly. Each folder is listed in full before its first entry is visited.
void CBinStore::WalkMetaFiles(const char* folder,
                              const std::function<void(CBinStoreFile&)>& visitor) {
  for (const FsDirectoryEntry& entry : ListFolder(folder)) {
    // Links are not followed, so the walk cannot leave the data folder through one or run in a
    // circle.
    if (entry.isSymlink) continue;
    const std::string path = std::string(folder) + entry.name;
    if (entry.isDirectory) {
      WalkMetaFiles((path + "/").c_str(), visitor);
    } else if (EndsWith(entry.name, kMetaSuffix)) {
      CBinStoreFile file;
      int32_t count = 0;
      if (file.LoadMetaAndPaths(dataFolder.GetTextOrEmpty(), path.c_str(), count, nullptr) ==
          kBinStoreOk) {
        visitor(file);
      }
    }
  }
}

int32_t CBinStore::ForEachFile(const std::function<void(CBinStoreFile&)>& visitor) {
  WalkMetaFiles(dataFolder.GetTextOrEmpty(), visitor);
  return kBinStoreOk;
}

// Appends the counters and a forecast of how long the disk lasts at the average rate so far. With
// 200 files, 1000 KB and 10 days, a file averages 5 KB and a day 20 files, so 100 KB a day; 36500
// KB free then gives 7300 files, 365 days, 12 months and 1 year.
void CBinStore::WriteStatistics(CStr& out) {
  int64_t days = 1;
  double perFile = 0;
  double perDay = 0;
  {
    CSingleLock scope(GetLock(), 1);
    AppendStatElement(out, "files", files);
    AppendStatElement(out, "size", sizeKB);
    AppendStatElement(out, "livefiles", live);
    AppendStatElement(out, "diskdata", sizeKB);
    // Whole days between start and the last add, at least 1: adds within the first day give 0, and
    // after Clear lastAdd is 0 and the difference negative. The lower bound also keeps the
    // division for perDay from dividing by zero.
    days = (lastAdd - start) / kSecondsPerDay;
    if (days < 1) days = 1;
    perFile = files > 0 ? static_cast<double>(sizeKB) / static_cast<double>(files)
                        : static_cast<double>(sizeKB);
    perDay = static_cast<double>(files) / static_cast<double>(days);
  }
  // Free space in 64 bits: disks beyond 2 TB are common.
  int64_t totalKB = 0;
  int64_t usedKB = 0;
  int64_t freeKB = 0;
  // The disk is asked after the lock is released, so a slow volume does not hold up other users of
  // the store; the averages were taken under the lock as one consistent set.
  GetDiskSpaceKB(dataFolder.GetTextOrEmpty(), &totalKB, &usedKB, &freeKB);
  const double daily = perDay * perFile;
  // For an empty store both averages are 0; the free kilobytes then stand in for the days, and
  // below for the files, instead of a division by zero.
  const int64_t daysLeft = daily != 0 ? static_cast<int64_t>(static_cast<double>(freeKB) / daily)
                                      : freeKB;
  const int64_t filesLeft =
      perFile != 0 ? static_cast<int64_t>(static_cast<double>(freeKB) / perFile) : freeKB;
  AppendStatElement(out, "diskspace", freeKB);
  AppendStatElement(out, "diskfilesleft", filesLeft);
  AppendStatElement(out, "diskdaysleft", daysLeft);
  AppendStatElement(out, "days", days);
  // Multiplying first keeps the precision of integer division: 100 days give 1200 / 365 = 3
  // months, while 100 / 365 would already be 0.
  AppendStatElement(out, "diskmonthsleft", daysLeft * 12 / 365);
  AppendStatElement(out, "diskyearsleft", daysLeft / 365);
}

// Returns false, with the members unchanged, when there is no state path or the document does not
// load; Init relies on this for a new folder.
bool CBinStore::LoadState() {
  CSingleLock scope(GetLock(), 1);
  CXMLDocument document;
  if (statePath.GetLength() == 0 || document.Load(statePath.GetTextOrEmpty()) != 0 ||
      document.root == nullptr) {
    return false;
  }
  const CXMLNode* root = document.root.get();
  version = static_cast<int32_t>(ReadNumberAttribute(root, "ver"));
  start = ReadNumberAttribute(root, "start");
  files = ReadNumberAttribute(root, "files");
  live = ReadNumberAttribute(root, "live");
  sizeKB = ReadNumberAttribute(root, "size");
  return true;
}

bool CBinStore::SaveState() {
  CSingleLock scope(GetLock(), 1);
  if (statePath.GetLength() == 0) return false;
  CStr out("<meta");
  out.AppendIntAttribute("ver", version);
  out.AppendIntAttribute("start", start);
  out.AppendIntAttribute("files", files);
  out.AppendIntAttribute("live", live);
  out.AppendIntAttribute("size", sizeKB);
  // The attribute names must match those LoadState reads, or a counter would be lost at the next
  // start.
  out.Append("/>");
  // Only a complete write counts as success: the number of bytes written must equal the length of
  // the text.
  return WriteFileData(statePath.GetTextOrEmpty(), out.GetLength(), out.GetData(), "wb", 1, 0) ==
         out.GetLength();
}

// Searches one folder and those below it, adding matching files to the query. False means that
// enough matches were found and stops the callers up the recursion as well; true means go on.
bool CBinStore::SearchFolder(const char* folder, CBinStoreQuery* query) {
  const bool top = strcmp(folder, dataFolder.GetTextOrEmpty()) == 0;
  for (const FsDirectoryEntry& entry : ListFolder(folder)) {
    // Matches before start count too, as they have to be passed over: with start 20 and count 10
    // the walk ends once matched reaches 30.
    if (query->matched >= query->start + query->count) return false;
    if (entry.isSymlink) continue;
    const std::string path = std::string(folder) + entry.name;
    if (entry.isDirectory) {
      if (!SearchFolder((path + "/").c_str(), query)) return false;
      continue;
    }
    // The data folder itself holds only the size folders (and "binstore.dat").
    if (top || !EndsWith(entry.name, kMetaSuffix)) continue;
    // The pattern is tested against the full path before the ".meta" file is opened, which spares
    // loading files that cannot match.
    if (query->metaPattern.IsNotEmpty() &&
        !WildcardMatchAll(query->metaPattern.GetData(), path.c_str(), false)) {
      continue;
    }
    auto file = std::make_unique<CBinStoreSearchFile>();
    int32_t count = -1;
    if (file->LoadMetaAndPaths(dataFolder.GetTextOrEmpty(), path.c_str(), count, GetLock()) !=
        kBinStoreOk) {
      continue;
    }
    const int64_t size = file->status.size;
    // A limit or flag mask of 0 means no condition, and both size limits are inclusive. One shared
    // bit satisfies requiredFlags: a mask of 6 accepts flags of 2. One shared bit with
    // excludedFlags rejects the file.
    if ((query->minSize != 0 && size < query->minSize) ||
        (query->maxSize != 0 && size > query->maxSize) ||
        (query->requiredFlags != 0 && (file->flags & query->requiredFlags) == 0) ||
        (query->excludedFlags != 0 && (file->flags & query->excludedFlags) != 0) ||
        file->GetInstanceCount() == 0) {
      continue;
    }
    for (int32_t i = 0; i < file->GetInstanceCount(); ++i) {
      const int32_t flg = file->GetInstanceFlags(i);
      const TimeValue modified = file->GetInstanceModTime(i);
      // The same masks are applied again to the instance's own flags, so with requiredFlags set
      // both the file and the instance need a bit of it. The time limits are inclusive, and 0
      // leaves that side open.
      if ((query->requiredFlags != 0 && (flg & query->requiredFlags) == 0) ||
          (query->excludedFlags != 0 && (flg & query->excludedFlags) != 0) ||
          (query->fromTime != 0 && modified < query->fromTime) ||
          (query->toTime != 0 && modified > query->toTime) ||
          (query->namePattern.IsNotEmpty() &&
           !WildcardMatchAllMb(query->namePattern.GetData(), file->GetInstanceName(i), false)) ||
          (query->xmlPattern.IsNotEmpty() &&
           !WildcardMatchAll(query->xmlPattern.GetData(), file->GetInstanceXml(i), false))) {
        continue;
      }
      file->selected.SetAtGrow(-1, i);
    }
    // A file becomes one result however many of its instances match; selected holds their numbers.
    // Ownership goes to the query.
    if (file->selected.count > 0) query->AddResult(std::move(file));
  }
  return query->matched < query->start + query->count;
}

// Answers -1 without a query, without criteria or when the data folder is not a directory.
// Otherwise it answers 0, even with no match or a walk that stopped early: the outcome is in the
// query.
int32_t CBinStore::Search(CBinStoreQuery* query) {
  if (query == nullptr || !query->HasCriteria()) return -1;
  if (!IsDirectoryPath(dataFolder.GetTextOrEmpty())) return -1;
  SearchFolder(dataFolder.GetTextOrEmpty(), query);
  return 0;
}
