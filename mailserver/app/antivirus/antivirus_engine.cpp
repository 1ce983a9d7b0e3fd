// The embedded antivirus engine on ClamAV's library (libclamav).
#include "mailserver/app/antivirus/antivirus_engine.h"

#include <clamav.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mailserver/app/antivirus/antivirus_update_thread.h"
#include "shared/base/archive/zip_archive.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/client/web_client.h"

namespace {

constexpr char kEngineName[] = "ClamAV";
// Update empties this folder when it starts and removes it when it is done, so nothing else may be
// kept in it.
constexpr char kScratchFolder[] = "antivirus/clamav/update/";
// Scan limits: a file that takes longer is reported as not scanned, never as clean.
constexpr long long kMaxScanTimeMs = 60000;
constexpr int32_t kFetchTimeoutSeconds = 120;
// 536,870,912 bytes, set as the limit for one fetched body in Fetch.
constexpr int64_t kMaxSignatureFileBytes = 512LL * 1024 * 1024;
// Below this count the engine is taken to have no real signature set yet.
constexpr uint32_t kInitialSignatureCount = 999;

// The static is set on the first call and kept for the life of the process, also with several
// threads calling. A failed start is remembered too, so each later LoadEngine gives -4.
bool LibraryStarted() {
  static const bool started = cl_init(CL_INIT_DEFAULT) == CL_SUCCESS;
  return started;
}

// The newest modification time of the files in folder; 0 when none.
TimeValue NewestFileTime(const char* folder) {
  TimeValue newest = 0;
  int32_t count = 0;
  int64_t size = 0;
  GetFolderStats(folder, false, &newest, &count, &size);
  return newest;
}

// Reads both files whole into memory. A file that cannot be read makes the answer false, so a
// signature file that is not yet installed counts as new. The lengths are compared first, which
// keeps memcmp within the shorter text.
bool SameContent(const char* first, const char* second) {
  const std::unique_ptr<CStr> a = ReadFileToStr(first, nullptr, nullptr, "rb");
  const std::unique_ptr<CStr> b = ReadFileToStr(second, nullptr, nullptr, "rb");
  return a != nullptr && b != nullptr && a->GetLength() == b->GetLength() &&
         memcmp(a->GetTextOrEmpty(), b->GetTextOrEmpty(), static_cast<size_t>(a->GetLength())) == 0;
}

// The last path element of a URL, checked to be a plain file name.
bool UrlFileName(const std::string& url, std::string& name) {
  // Takes what follows the last slash and cuts it at a query or fragment: "db/main.cvd?x=1" gives
  // "main.cvd". A URL that ends in a slash gives an empty name and is refused.
  const size_t slash = url.find_last_of('/');
  name = slash == std::string::npos ? url : url.substr(slash + 1);
  const size_t query = name.find_first_of("?#");
  if (query != std::string::npos) name.resize(query);
  // Refusing a leading dot rules out "." and "..", and the letters allowed below include no slash
  // or backslash. The name can therefore be added to a folder path without leaving that folder.
  if (name.empty() || name[0] == '.') return false;
  return name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
         std::string::npos;
}

}  // namespace

CAntivirusEngineBase::CAntivirusEngineBase() = default;

// Defined here because destroying updateThread needs the full thread type, whose header is
// included above.
CAntivirusEngineBase::~CAntivirusEngineBase() = default;

// Works on a running thread only. Before Initialise has made one the call has no effect, and the
// values of SetUpdateThreadTiming apply.
void CAntivirusEngineBase::SetUpdateInterval(int32_t seconds) {
  if (updateThread != nullptr) updateThread->SetInterval(seconds, log);
}

void CAntivirusEngineBase::SetProxy(int32_t type, const char* host, int32_t port, const char* user,
                                    const char* password) {
  // Types 0 and -1 leave the earlier proxy settings as they are; they do not clear them.
  if (type == 0 || type == -1) return;
  proxyType = type;
  proxyHost.AssignCString(host);
  proxyPort = port;
  proxyUser.AssignCString(user);
  proxyPassword.AssignCString(password);
}

CAntivirusEngine::CAntivirusEngine() = default;

CAntivirusEngine::~CAntivirusEngine() {
  // The thread calls back into this object: it ends first.
  if (updateThread != nullptr) updateThread->Stop();
  updateThread.reset();
  ReleaseCore();
}

// The two parts are joined without a separator, so baseFolder must end in a slash.
void CAntivirusEngine::Path(const char* relative, CStr& out) const {
  out.Format("%s%s", baseFolder.GetTextOrEmpty(), relative);
}

void CAntivirusEngine::LogLine(int32_t kind, int32_t level, const char* format, ...) {
  // The log is set by Initialise; lines written before that are dropped.
  if (log == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  log->PrintfV(kind, level, format, arguments);
  va_end(arguments);
}

// Unpacks the package into the folder from which Initialise loads the signatures, and logs to the
// log it is given rather than the engine's own. It returns 0, or -1 when a step fails.
int32_t CAntivirusEngine::Install(CLogFile* installLog) {
  CStr package;
  CStr installed;
  Path(kAntivirusPackage, package);
  Path(kAntivirusInstalledFolder, installed);
  // The helper passes two texts each time, which is why messages that need only one end in an
  // extra "%s" filled with an empty text.
  const auto write = [installLog](int32_t level, const char* format, const char* a, const char* b) {
    if (installLog != nullptr) installLog->Printf(5, level, format, a, b);
  };
  write(2, "Installing %s...%s", kEngineName, "");
  if (!FileExists(package.GetTextOrEmpty())) {
    write(1, "Cannot find '%s' to install%s", package.GetTextOrEmpty(), "");
    return -1;
  }
  CZipArchive archive;
  if (archive.Open(package.GetTextOrEmpty(), 0) != 0) {
    write(1, "Cannot open '%s' %s", package.GetTextOrEmpty(), "");
    return -1;
  }
  CreateDirectoryPath(installed.GetTextOrEmpty());
  if (archive.ExtractAll(installed.GetTextOrEmpty()) != 0) {
    write(1, "Cannot extract files from '%s' to '%s'", package.GetTextOrEmpty(), installed.GetTextOrEmpty());
    return -1;
  }
  write(2, "Installed %s%s", kEngineName, "");
  // The archive is closed before the package is deleted, since Windows does not normally delete an
  // open file. The package goes only after a full extraction, so a failed installation can be
  // tried again.
  archive.Close();
  DeleteFileIfExists(package.GetTextOrEmpty());
  return 0;
}

// Removes the files alone. An engine already loaded stays in memory and goes on scanning until
// ReleaseCore.
int32_t CAntivirusEngine::Uninstall() {
  CStr installed;
  Path(kAntivirusInstalledFolder, installed);
  return RemoveFolderTree(installed.GetTextOrEmpty()) ? 0 : -1;
}

// The time is written in both cases; -7 says that it is 0 because no update time is known.
int32_t CAntivirusEngine::GetLastUpdateTime(TimeValue* time) {
  CSingleLock hold(GetLock(), true);
  *time = lastUpdate;
  return lastUpdate != 0 ? 0 : -7;
}

// Builds a new engine and touches no member except the log, so Update can try out a file while the
// current engine goes on scanning. The path may name a folder or a single file. The caller owns
// the engine and must free it with cl_engine_free. On failure it returns null with count 0 and
// result -4 (library not started) or -6.
cl_engine* CAntivirusEngine::LoadEngine(const char* folder, uint32_t* count, int32_t* result,
                                        bool logFailures) {
  *count = 0;
  if (!LibraryStarted()) {
    *result = -4;
    return nullptr;
  }
  cl_engine* fresh = cl_engine_new();
  if (fresh == nullptr) {
    if (logFailures) LogLine(4, 1, "Failed to initialize instance %s Scanner", kEngineName);
    *result = -6;
    return nullptr;
  }
  cl_engine_set_num(fresh, CL_ENGINE_MAX_SCANTIME, kMaxScanTimeMs);
  // Must start at 0, because cl_load adds to the number it is given.
  unsigned int signatures = 0;
  cl_error_t loaded = cl_load(folder, fresh, &signatures, CL_DB_STDOPT);
  if (loaded != CL_SUCCESS) {
    if (logFailures) LogLine(4, 1, "Failed to load plugins: %s", cl_strerror(loaded));
    cl_engine_free(fresh);
    *result = -6;
    return nullptr;
  }
  // The library needs this step after the last load and before the first scan.
  loaded = cl_engine_compile(fresh);
  if (loaded != CL_SUCCESS) {
    if (logFailures) LogLine(4, 1, "Failed to initialize core %s Scanner: %s", kEngineName, cl_strerror(loaded));
    cl_engine_free(fresh);
    *result = -6;
    return nullptr;
  }
  *count = signatures;
  *result = 0;
  return fresh;
}

// Safe to repeat: it returns 0 at once while an engine is loaded. It gives -5 when the signature
// folder is missing, or LoadEngine's code. After a failure initialised stays 0, so Scan answers -3
// and the call can be made again.
int32_t CAntivirusEngine::Initialise(CLogFile* engineLog) {
  CSingleLock hold(GetLock(), true);
  if (initialised) return 0;
  log = engineLog;
  CStr installed;
  Path(kAntivirusInstalledFolder, installed);
  if (!IsDirectoryPath(installed.GetTextOrEmpty())) return -5;
  int32_t result = 0;
  engine = LoadEngine(installed.GetTextOrEmpty(), &signatureCount, &result, true);
  if (engine == nullptr) return result;
  // The later time wins, so the clock time set by Update is not replaced by an older file time
  // when the engine is loaded again.
  lastUpdate = std::max(lastUpdate, NewestFileTime(installed.GetTextOrEmpty()));
  initialised = 1;
  // The thread is kept when the engine is loaded again. Update ends by calling Initialise, and on
  // the update thread a new object here would destroy the very thread that is running.
  if (updateThread == nullptr) {
    updateThread = std::make_unique<CAntiVirusUpdateThread>(this, threadStartDelayMs, threadIntervalMs);
  }
  return 0;
}

// Scan holds the same lock for its whole run, so this waits for a scan in progress and never frees
// an engine in use.
void CAntivirusEngine::ReleaseCore() {
  CSingleLock hold(GetLock(), true);
  initialised = 0;
  if (engine != nullptr) cl_engine_free(engine);
  engine = nullptr;
}

// The return value says whether there is a verdict, and code says what it is: 0 with code 0 is no
// virus, 0 with code 1 is a find. Without an engine it returns -3. Scans run one at a time under
// the lock.
int32_t CAntivirusEngine::Scan(const char* path, CStr& objectName, int32_t& code, CStr& threatName) {
  CSingleLock hold(GetLock(), true);
  objectName.AssignCString("");
  threatName.AssignCString("");
  code = 0;
  if (!initialised || engine == nullptr) return -3;
  cl_scan_options options{};
  options.parse = ~0u;  // archives, documents, mail, executables
  const char* virusName = nullptr;
  unsigned long scanned = 0;
  const cl_error_t verdict = cl_scanfile(path, &virusName, &scanned, engine, &options);
  if (verdict == CL_VIRUS) {
    objectName.AssignCString(path);
    threatName.AssignCString(virusName != nullptr ? virusName : "");
    code = 1;
    return 0;
  }
  // Every verdict besides virus and clean, such as an unreadable file, becomes -1, which the
  // caller logs as not scanned.
  return verdict == CL_CLEAN ? 0 : -1;
}

void CAntivirusEngine::GetInfoXml(const char*, CStr& reply) {
  CSingleLock hold(GetLock(), true);
  reply.Append("<antivirusinfo>");
  if (initialised && engine != nullptr) {
    int error = 0;
    const TimeValue databaseTime = static_cast<TimeValue>(cl_engine_get_num(engine, CL_ENGINE_DB_TIME, &error));
    CStr date;
    // Shows the later of the signature set's own build time and the last update.
    date.AppendDate(std::max(databaseTime, lastUpdate), true);
    reply.AppendFormat(" <vpsinfo engine=\"%s\" status=\"Running\" version=\"%s\" date=\"%s\" />\r\n", kEngineName,
                       cl_retver(), date.GetTextOrEmpty());
    // A count of 999 still shows the waiting text; 1000 is the first one shown as a number.
    if (signatureCount > kInitialSignatureCount) {
      reply.AppendFormat("<viruslist count=\"%u\" />\r\n", signatureCount);
    } else {
      reply.Append("<viruslist count=\"Awaiting initial update...\" />\r\n");
    }
  } else {
    reply.AppendFormat("<vpsinfo engine=\"%s\" version=\"Unknown\" date=\"Unknown\" status=\"Initialization Error\" />\r\n",
                       kEngineName);
    reply.Append("<viruslist count=\"0\"/>\r\n");
  }
  reply.Append("</antivirusinfo>");
}

// Replaces the whole list. Commas become blanks and runs of blanks count as one separator, so "a,
// b" gives "a" and "b". A null or blank text leaves the list empty, and Update then fails at once.
void CAntivirusEngine::SetUpdateUrls(const char* urls) {
  updateUrls.clear();
  std::string text = urls != nullptr ? urls : "";
  std::replace(text.begin(), text.end(), ',', ' ');
  size_t position = 0;
  while (position < text.size()) {
    const size_t start = text.find_first_not_of(" \t\r\n", position);
    if (start == std::string::npos) break;
    const size_t end = text.find_first_of(" \t\r\n", start);
    updateUrls.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    position = end == std::string::npos ? text.size() : end;
  }
}

// The values are used when Initialise makes the thread, so they must be set before its first
// successful call.
void CAntivirusEngine::SetUpdateThreadTiming(int32_t startDelayMs, int32_t intervalMs) {
  threadStartDelayMs = startDelayMs;
  threadIntervalMs = intervalMs;
}

int32_t CAntivirusEngine::Fetch(const char* url, const char* target) {
  CWebClient client(true, "brindlowtarlen");
  client.SetURL(url);
  client.SetProxy(proxyType < 0 ? 0 : proxyType, proxyHost.GetTextOrEmpty(), proxyPort,
                  proxyUser.GetTextOrEmpty(), proxyPassword.GetTextOrEmpty());
  client.SetMaxBodyBytes(kMaxSignatureFileBytes);
  std::unique_ptr<CStr> head;
  std::unique_ptr<CStr> body;
  const int32_t status = client.ExecuteWinInet(&head, &body, kFetchTimeoutSeconds, kFetchTimeoutSeconds);
  // Returns 0 on success, -3 for a 200 answer without a body, the client's own status for other
  // failures, and -5 when fewer bytes were written than fetched.
  if (status != 200 || body == nullptr) return status == 200 ? -3 : status;
  // Version 1.0: the file holds the fetched bytes alone, without a version line.
  const int64_t written = WriteFileData(target, body->GetLength(), body->GetTextOrEmpty(), "wb", 1, 0);
  return written == body->GetLength() ? 0 : -5;
}

// Fetches the files to a scratch folder, drops the unchanged ones, tries to load each of the rest,
// moves them in and loads the engine anew. It returns 0 when the signatures are current or the new
// engine loaded. The lock is not held during the fetches and trial loads, so scans go on
// meanwhile.
int32_t CAntivirusEngine::Update(CThread* thread) {
  (void)thread;
  if (updateUrls.empty()) {
    LogLine(2, 1, "Antivirus update failed: no update source configured");
    if (log != nullptr) log->Flush(true);
    return -1;
  }
  LogLine(3, 2, "Checking for antivirus updates...");
  if (log != nullptr) log->Flush(true);
  CStr installed;
  CStr scratch;
  Path(kAntivirusInstalledFolder, installed);
  Path(kScratchFolder, scratch);
  // Clears what an interrupted run may have left, which could otherwise be mistaken for freshly
  // fetched files.
  RemoveFolderTree(scratch.GetTextOrEmpty());
  CreateDirectoryPath(scratch.GetTextOrEmpty());
  CreateDirectoryPath(installed.GetTextOrEmpty());
  // Each file is fetched into a scratch folder beside the installed signatures.
  std::vector<std::string> names;
  int32_t changed = 0;
  int32_t failed = 0;
  for (const std::string& url : updateUrls) {
    std::string name;
    // The search from position 0 accepts the scheme only at the very start. A refused or failed
    // source is counted and the others are still tried.
    if (url.rfind("https://", 0) != 0 || !UrlFileName(url, name)) {
      LogLine(2, 1, "Antivirus update failed. (%d) %s", -2104, url.c_str());
      failed++;
      continue;
    }
    CStr target;
    target.Format("%s%s", scratch.GetTextOrEmpty(), name.c_str());
    const int32_t status = Fetch(url.c_str(), target.GetTextOrEmpty());
    if (status != 0) {
      LogLine(2, 1, "Antivirus update failed. (%d) %s", status, url.c_str());
      failed++;
      continue;
    }
    CStr current;
    current.Format("%s%s", installed.GetTextOrEmpty(), name.c_str());
    // An unchanged file is dropped here, so a run that brings nothing new does not reload the
    // engine.
    if (SameContent(current.GetTextOrEmpty(), target.GetTextOrEmpty())) {
      DeleteFileIfExists(target.GetTextOrEmpty());
      continue;
    }
    names.push_back(name);
  }
  if (names.empty()) {
    RemoveFolderTree(scratch.GetTextOrEmpty());
    // A source that could not be read is no proof that the signatures are current.
    if (failed > 0) return -1;
    LogLine(3, 3, "Antivirus is up to date.");
    return 0;
  }
  // Every new file must load on its own before any replaces the installed ones.
  for (auto name = names.begin(); name != names.end();) {
    CStr one;
    one.Format("%s%s", scratch.GetTextOrEmpty(), name->c_str());
    uint32_t count = 0;
    int32_t result = 0;
    // Loads this file alone and without the loader's own log lines, since the failure is logged
    // below with the file's name.
    cl_engine* trial = LoadEngine(one.GetTextOrEmpty(), &count, &result, false);
    if (trial == nullptr) {
      LogLine(2, 1, "Antivirus update failed. (%d) %s does not load", result, name->c_str());
      DeleteFileIfExists(one.GetTextOrEmpty());
      name = names.erase(name);
      continue;
    }
    cl_engine_free(trial);
    ++name;
  }
  for (const std::string& name : names) {
    CStr from, to;
    from.Format("%s%s", scratch.GetTextOrEmpty(), name.c_str());
    to.Format("%s%s", installed.GetTextOrEmpty(), name.c_str());
    // A file that cannot be moved leaves the installed one in use and is not counted.
    if (MoveFileReplacing(from.GetTextOrEmpty(), to.GetTextOrEmpty())) changed++;
  }
  RemoveFolderTree(scratch.GetTextOrEmpty());
  // Reached when no new file would load or none could be moved. The installed set is then
  // unchanged and the running engine stays.
  if (changed == 0) {
    LogLine(2, 1, "Antivirus update failed. (%d)", -2005);
    return -1;
  }
  // The old engine has to go first, or Initialise would return at once without reading the new
  // files. Until the new one is loaded, Scan answers -3.
  ReleaseCore();
  {
    CSingleLock hold(GetLock(), true);
    lastUpdate = ReadSystemClock();
  }
  LogLine(3, 3, "Antivirus updated.");
  // An engine that does not load with the new set makes the update return Initialise's error code,
  // although the files are already in place.
  return Initialise(log);
}
