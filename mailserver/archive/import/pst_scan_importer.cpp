// CPSTScanImporter: the scan of the PST folder, the extractor and the import of its
// output tree (see pst_scan_importer.h).
#include "mailserver/archive/import/pst_scan_importer.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_handles.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/os/processes.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/strings/str.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "mailserver/archive/import/import_target.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"

namespace {

constexpr char kPSTExtension[] = ".pst";
constexpr char kOutputSuffix[] = "folders";
constexpr char kJournalMarker[] = "debugjournal";
constexpr int32_t kSettleTries = 300;
constexpr int32_t kSettleFirstPauseMs = 1000;
constexpr int32_t kSettleStepMs = 500;
constexpr int32_t kSettleLongestPauseMs = 30000;
constexpr int32_t kFolderImportedPauseMs = 200;
constexpr int32_t kAfterImportFlushPauseMs = 2000;
constexpr int32_t kFlushPauseMs = 100;
constexpr int32_t kExtractionPollMs = 50;

void LogWindow(CMailboxImporter& importer, CLogFile* log, TimeValue since, TimeValue until) {
  if (log == nullptr) return;
  const char* name = importer.GetObjectName();
  if (since != 0 && until != 0) {
    log->Printf(kLogKindMessage, kLogLevelDebug, "%s: Importing email between dates %ld and %ld", name,
                static_cast<long>(since), static_cast<long>(until));
  } else if (until != 0) {
    log->Printf(kLogKindMessage, kLogLevelDebug, "%s: Importing email before date %ld", name, static_cast<long>(until));
  } else if (since != 0) {
    log->Printf(kLogKindMessage, kLogLevelDebug, "%s: Importing email after date %ld", name, static_cast<long>(since));
  }
}

}  // namespace

CStr PSTOutputFolder(const char* pstPath) {
  // x.pst gives xfolders beside it; a name in another case (x.PST) too.
  CStr folder(pstPath != nullptr ? pstPath : "");
  const int32_t length = folder.GetLength();
  const int32_t extension = static_cast<int32_t>(sizeof kPSTExtension - 1);
  if (length >= extension && strcasecmp(folder.GetTextOrEmpty() + length - extension, kPSTExtension) == 0) {
    CStr cut;
    cut.SetBytes(length - extension, folder.GetTextOrEmpty());
    folder.AssignCString(cut.GetTextOrEmpty());
  }
  folder.Append(kOutputSuffix);
  return folder;
}

CStr PSTDoneFile(const char* pstPath) {
  CStr done(pstPath != nullptr ? pstPath : "");
  done.Append(kPSTDoneSuffix);
  return done;
}

bool IsPSTExtractionComplete(const char* doneFile) {
  std::unique_ptr<CStr> text = ReadFileToStr(doneFile, nullptr, nullptr, "rb");
  return text != nullptr && text->GetLength() >= static_cast<int32_t>(sizeof kPSTDoneCompleted - 1) &&
         strncasecmp(text->GetTextOrEmpty(), kPSTDoneCompleted, sizeof kPSTDoneCompleted - 1) == 0;
}

CPSTScanImporter::CPSTScanImporter(const char* name) : CMailboxImporter(name), extractor(kPSTExtractorProgram) {}

CPSTScanImporter::~CPSTScanImporter() { Stop(); }

int32_t CPSTScanImporter::ImportMailbox(TimeValue, TimeValue, CMailboxState&) { return -1; }

int32_t CPSTScanImporter::ConfigureScan(const char* dataName, const char* storeName, const char* configFileName,
                                        const char* folder, int32_t deleteFile, int32_t restrictFlag,
                                        int32_t intervalMinutes) {
  SetInterval(intervalMinutes * 60000);
  restrict = restrictFlag;
  // The delay of the first start only: once started, the thread reads it.
  if (started.load() == 0) startDelayMs = kImporterStartDelayMs * 2;
  CSingleLock guard(&objectLock, 1);
  scanDataFolder.Format("./data/%s", dataName != nullptr ? dataName : "");
  if (!IsDirectoryPath(scanDataFolder.GetTextOrEmpty())) {
    CreateDirectoryPath(scanDataFolder.GetTextOrEmpty(), kPrivateFolderMode);
    SleepUnlessStopped(50);
  }
  CStr storeFolder;
  storeFolder.Format("./archive/%s", storeName != nullptr ? storeName : "");
  importStore->SetNameAndFolder(kPSTScanImportName, storeFolder.GetTextOrEmpty(), 0, -1);
  importStore->Open();
  scanFolder.AssignCString(folder != nullptr ? folder : "");
  deleteFlag = deleteFile;
  configFile.AssignCString(configFileName != nullptr ? configFileName : "");
  return 0;
}

// --- The scan -------------------------------------------------------------------------------

int32_t CPSTScanImporter::RunOnce() {
  CStr dataFolderCopy;
  CStr folder;
  int32_t deleteFile = 0;
  {
    CSingleLock guard(&objectLock, 1);
    dataFolderCopy.AssignCString(scanDataFolder.GetTextOrEmpty());
    folder.AssignCString(scanFolder.GetTextOrEmpty());
    deleteFile = deleteFlag;
  }
  // E-mails whose hand-over failed in an earlier scan go over first.
  RetryLeftItems();
  bool imported = false;
  CDirectoryScan scan(folder.GetTextOrEmpty());
  scan.SetFlags(kScanFiles);
  scan.SetPattern("*.pst");
  CSZList files;
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    files.Add(entry->GetPath());
    scan.RecycleFileEntry(&entry);
  }
  scan.Close();
  for (int32_t index = 0; index < files.GetCount() && IsStopRequested() == 0; index++) {
    ScanFile(files.GetAt(index), dataFolderCopy.GetTextOrEmpty(), deleteFile, imported);
    FlushUntilEmpty(kFlushPauseMs);
  }
  if (imported) FlushUntilEmpty(kAfterImportFlushPauseMs);
  return 1;
}

void CPSTScanImporter::ScanFile(const char* pstPath, const char* dataFolderCopy, int32_t deleteFile, bool& imported) {
  CMailboxState fileState;
  {
    CSingleLock guard(&objectLock, 1);
    fileState.Load(dataFolderCopy, pstPath);
  }
  if (fileState.lastImportTime != 0) return;
  Log(kLogKindMessage, kLogLevelVerbose, "PST Scan: Importing PST file '%s'", pstPath);
  const CStr doneFile = PSTDoneFile(pstPath);
  const CStr outputFolder = PSTOutputFolder(pstPath);
  if (!FileExists(doneFile.GetTextOrEmpty()) && WaitUntilSettled(pstPath)) {
    Log(kLogKindMessage, kLogLevelDebug, "PST Scan: Extracting PST file '%s'", pstPath);
    ExtractPST(pstPath, outputFolder.GetTextOrEmpty(), doneFile.GetTextOrEmpty(),
               std::strstr(pstPath, kJournalMarker) != nullptr);
  }
  if (IsStopRequested() != 0) return;
  if (!IsPSTExtractionComplete(doneFile.GetTextOrEmpty())) {
    Log(kLogKindError, kLogLevelVerbose, "PST Scan: Extraction for PST file '%s' failed to complete", pstPath);
    fileState.lastImportTime = ReadSystemClock();
    fileState.Save();
    return;
  }
  // The PST file stays whole until every message of its tree was taken: it is the only
  // copy of the messages not yet archived.
  Log(kLogKindMessage, kLogLevelDebug, "PST Scan: Indexing PST file '%s'", pstPath);
  const int32_t treeResult = ImportExtractedTree(outputFolder.GetTextOrEmpty(), 0, 0, fileState);
  if (treeResult != 1) {
    // Stopped, or messages not taken: the done file and what is left of the tree stay,
    // and the next scan takes the rest.
    if (treeResult != 0) {
      Log(kLogKindWarning, kLogLevelVerbose, "PST Scan: Import of PST file '%s' incomplete, the rest is taken later",
          pstPath);
    }
    fileState.Save();
    return;
  }
  imported = true;
  DeleteFileIfExists(doneFile.GetTextOrEmpty());
  RemoveFolderTree(outputFolder.GetTextOrEmpty());
  if (deleteFile != 0) {
    fileState.lastImportTime = 0;
    Log(kLogKindMessage, kLogLevelVerbose, "PST Scan: Deleting PST file '%s'", pstPath);
    DeleteFileIfExists(pstPath);
  } else {
    fileState.lastImportTime = ReadSystemClock();
  }
  fileState.Save();
}

bool CPSTScanImporter::WaitUntilSettled(const char* pstPath) {
  int32_t pauseMs = kSettleFirstPauseMs;
  for (int32_t attempt = 0; attempt < kSettleTries && IsStopRequested() == 0; attempt++) {
    const TimeValue modified = GetFileModifiedTime(pstPath);
    if (modified == 0) return false;
    if (ReadSystemClock() - modified >= kPSTSettledSeconds) return true;
    SleepUnlessStopped(pauseMs);
    if (pauseMs < kSettleLongestPauseMs) pauseMs += kSettleStepMs;
  }
  return false;
}

namespace {

// One run of the extractor. It runs on a thread of its own, which records the outcome in
// the done file when the extractor ends, so that an importer asked to stop need not wait
// for it: the next scan finds the done file.
struct Extraction {
  std::string program;
  std::vector<std::string> arguments;
  std::string doneFile;
  int32_t timeoutMs = kPSTExtractTimeoutMs;
  std::atomic<bool> ended{false};
  std::atomic<bool> succeeded{false};

  void Run() {
    CSZList list;
    for (const std::string& argument : arguments) list.Add(argument.c_str());
    int32_t exitCode = -1;
    CStr output;
    CStr errors;
    const int32_t ran =
        RunProcessCaptureOutput(program.c_str(), &list, &exitCode, false, &output, timeoutMs, &errors);
    CStr outcome;
    if (ran == 0 && exitCode == 0) {
      outcome.AssignCString(kPSTDoneCompleted);
    } else if (ran == kProcessTimedOut) {
      outcome.Format("PST extractor %s did not finish within %ld s and was ended", program.c_str(),
                     static_cast<long>(timeoutMs / 1000));
    } else if (ran != 0) {
      outcome.Format("Failed to run PST extractor %s (%ld)", program.c_str(), static_cast<long>(ran));
    } else {
      outcome.Format("PST extractor failed (exit %ld): ", static_cast<long>(exitCode));
      errors.TrimAny(" \t\r\n");
      outcome.AppendCStr(errors);
    }
    WriteFileData(doneFile.c_str(), outcome.GetLength(), outcome.GetData(), "wb", 1, 0);
    succeeded = ran == 0 && exitCode == 0;
    ended = true;
  }
};

}  // namespace

int32_t CPSTScanImporter::ExtractPST(const char* pstPath, const char* outputFolder, const char* doneFile,
                                     bool journal) {
  (void)journal;  // readpst extracts a journal mailbox like any other
  CreateDirectoryPath(outputFolder, kPrivateFolderMode);
  auto extraction = std::make_shared<Extraction>();
  extraction->program = extractor.GetTextOrEmpty();
  // -e: one .eml file per message in a folder tree that mirrors the PST's folders. -j 0:
  // by default readpst hands folders to child processes and may exit before they have
  // written every file, so that a tree taken at its exit lacks messages.
  extraction->arguments = {"-j", "0", "-e", "-q", "-o", outputFolder, pstPath};
  extraction->doneFile = doneFile;
  extraction->timeoutMs = extractTimeoutMs;
  std::thread([extraction] { extraction->Run(); }).detach();
  while (!extraction->ended && IsStopRequested() == 0) SleepUnlessStopped(kExtractionPollMs);
  return extraction->ended && extraction->succeeded ? 1 : 0;
}

// --- The extracted tree -----------------------------------------------------------------

int32_t CPSTScanImporter::ImportExtractedTree(const char* outputFolder, TimeValue since, TimeValue until,
                                              CMailboxState& treeState) {
  int32_t counter = 0;
  return ImportTreeFolder(outputFolder, outputFolder, since, until, treeState, counter);
}

int32_t CPSTScanImporter::ImportTreeFolder(const char* outputFolder, const char* folderPath, TimeValue since,
                                           TimeValue until, CMailboxState& treeState, int32_t& counter) {
  int32_t result = 1;
  CDirectoryScan scan(folderPath);
  scan.SetFlags(kScanFolders);
  CSZList subFolders;
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    subFolders.Add(entry->GetPath());
    scan.RecycleEntry(&entry);
  }
  scan.Close();
  CStr top(outputFolder);
  if (top.LastChar() != '/') top.AppendChar('/');
  for (int32_t index = 0; index < subFolders.GetCount() && IsStopRequested() == 0; index++) {
    const char* sub = subFolders.GetAt(index);
    FlushUntilEmpty(kFlushPauseMs);
    CStr name(sub);
    if (strncasecmp(name.GetTextOrEmpty(), top.GetTextOrEmpty(), static_cast<size_t>(top.GetLength())) == 0) {
      name.AssignCString(name.GetTextOrEmpty() + top.GetLength());
    }
    name.ReplaceAll("\\", "/");
    name.TrimAny("/");
    if (CheckFolder(name.GetTextOrEmpty()) == 1) {
      Log(kLogKindMessage, kLogLevelDebug, "%s: Importing '%s'", GetObjectName(), name.GetTextOrEmpty());
      const int32_t taken = ImportEmlFiles(sub, since, until, treeState, counter);
      // A folder not taken whole ends the walk: the import store is full or cannot take
      // items, and the next scan goes on from the files left.
      if (taken != 1) return taken;
      SleepUnlessStopped(kFolderImportedPauseMs);
      treeState.SetFolderTime(name.GetTextOrEmpty(), ReadSystemClock());
    }
    const int32_t below = ImportTreeFolder(outputFolder, sub, since, until, treeState, counter);
    if (below != 1) return below;
  }
  if (IsStopRequested() != 0) result = 0;
  return result;
}

// Each .eml file is removed once its message was taken (handed on, kept in the import
// store for a retry, or refused by the restrictions), so that an import cut short takes
// only the rest later. An e-mail that could not be made into an item ends the folder
// with kImportStoreFull and keeps its file.
int32_t CPSTScanImporter::ImportEmlFiles(const char* folderPath, TimeValue since, TimeValue until,
                                         CMailboxState& treeState, int32_t& counter) {
  CDirectoryScan scan(folderPath);
  scan.SetFlags(kScanFiles);
  scan.SetPattern("*.eml");
  CSZList files;
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    files.Add(entry->GetPath());
    scan.RecycleFileEntry(&entry);
  }
  scan.Close();
  LogWindow(*this, owner != nullptr ? owner->GetImportLog() : nullptr, since, until);
  addressMap.Load();
  int32_t batch = 0;
  for (int32_t index = 0; index < files.GetCount() && IsStopRequested() == 0; index++) {
    const char* path = files.GetAt(index);
    std::unique_ptr<CStr> text = ReadFileToStr(path, nullptr, nullptr, "rb");
    if (text == nullptr) return kImportStoreFull;
    if (text->GetLength() == 0) continue;
    addressMap.Apply(*text);
    // readpst ends lines with a bare LF; stored messages end theirs with CR LF.
    int32_t size = 0;
    char* converted = nullptr;
    const int32_t length = LfToCrlfAlloc(text->GetLength(), text->GetData(), &size, &converted);
    const std::unique_ptr<char, decltype(&std::free)> message(converted, &std::free);
    if (message == nullptr) return kImportStoreFull;
    CStr name;
    std::unique_ptr<CFileStream> writer;
    if (CreateImportItem(treeState, ReadSystemClock(), counter++, name, writer) != 0) return kImportStoreFull;
    writer->Write(length, message.get());
    if (FinishImportedEmail(name.GetTextOrEmpty(), writer, treeState.GetMailboxName(), "", "") != 0) {
      return kImportStoreFull;
    }
    DeleteFileIfExists(path);
    batch++;
    SleepUnlessStopped(EmailPause());
    FlushBatch(batch);
  }
  return IsStopRequested() != 0 ? 0 : 1;
}
