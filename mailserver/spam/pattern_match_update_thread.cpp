// The spam blocker's retraining and agent-update thread (see pattern_match_update_thread.h).
#include "mailserver/spam/pattern_match_update_thread.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "mailserver/spam/pattern_agent.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/stored_formats.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/url_encode.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/stores/email_store.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Downloaded agent files are enciphered; anything else is not an agent file.
constexpr char kAgentFileMarker[] = "ENCRYPTED";
// The length of the marker without its terminating zero: "ENCRYPTED" has nine letters. It serves
// both as the shortest acceptable body and as the number of bytes compared, so it must change
// together with the marker.
constexpr int32_t kAgentFileMarkerBytes = 9;
constexpr char kCheckSuffix[] = ".check";

// One agent file kept current from the update server. Beyond the entry's own checks
// (the CRC trailer), a body must carry the marker and load as an agent file.
class CAgentFileEntry : public CHTTPFileCacheEntry {
 public:
  // Returns 0 to accept a body and -1 to refuse it. The refused flag goes up first and comes down
  // only after the last check, so each early return leaves it set for FetchAgentFile to read.
  int32_t CheckData(CStr& body) override {
    refused = true;
    if (CHTTPFileCacheEntry::CheckData(body) != 0) return -1;
    // The length is tested first, so the comparison has nine bytes to look at; a body of eight
    // bytes is refused here. Letter case does not matter.
    if (body.GetLength() < kAgentFileMarkerBytes ||
        strncasecmp(body.GetTextOrEmpty(), kAgentFileMarker, kAgentFileMarkerBytes) != 0) {
      return -1;
    }
    if (!LoadsAsAgent(body)) return -1;
    refused = false;
    return 0;
  }

  void SetCheckPath(const CStr& path) { checkPath = path; }
  bool WasRefused() const { return refused; }

 private:
  // The agent reader itself judges the body, from a scratch file beside the download.
  bool LoadsAsAgent(const CStr& body) {
    const char* path = checkPath.GetTextOrEmpty();
    // A short write counts as a refusal, since the reader would otherwise judge only part of the
    // body.
    if (WriteFileData(path, body.GetLength(), body.GetData(), "wb", 1, 0) != body.GetLength()) return false;
    CPatternAgent probe(path);
    // LoadFile gives 1 only when it took in a weights or wordcounts section. A body that parses as
    // XML but has neither is therefore refused too.
    const bool loads = probe.LoadFile(true, true) == 1;
    DeleteFileIfExists(path);
    return loads;
  }

  CStr checkPath;
  // Starts false so that a fetch in which no body was checked is not reported as bad data.
  bool refused = false;
};

// The request path of an agent file: dot segments removed, each segment percent-encoded
// (category files have spaces in their names).
CStr AgentRequestPath(const char* file) {
  // The file name is joined to the update path before the dot segments are collapsed, so a leading
  // "./" in it disappears inside the joined path.
  CXStr name(kAgentUpdatePath);
  name.Append(file);
  name.CollapseDotSegments();
  CStr path;
  const char* segment = name.GetTextOrEmpty();
  // Slashes are copied as they are and only the text between them is encoded. "/a/b c" gives
  // segments of 0, 1 and 3 characters, so a leading slash survives as an empty segment followed by
  // its slash.
  while (*segment != 0) {
    const char* end = std::strchr(segment, '/');
    const int32_t length = end != nullptr ? static_cast<int32_t>(end - segment) : static_cast<int32_t>(std::strlen(segment));
    // The encoder's buffer is released with free, not delete, hence the explicit deleter.
    std::unique_ptr<char, decltype(&free)> encoded(UrlEncodeAlloc(length, segment), &free);
    if (encoded != nullptr) path.Append(encoded.get());
    if (end == nullptr) break;
    path.AppendChar('/');
    segment = end + 1;
  }
  return path;
}

// The local path without a leading "./", for the download folder's mirror of it.
const char* WithoutDotSlash(const char* path) {
  while (path[0] == '.' && path[1] == '/') path += 2;
  // The loop takes off repeated prefixes as well: "././a" becomes "a". The result points into the
  // argument and lives no longer than it.
  return path;
}

}  // namespace

CPatternMatchUpdateThread::CPatternMatchUpdateThread(CSpamBlocker* owner)
    : CThread(kPatternMatchUpdateThreadName), blocker(owner), lastCheck(ReadSystemClock()) {
  startDelayMs = kPatternMatchUpdateStartDelayMs;
  // The qualified call sets the pause between runs of the loop. This class's own SetInterval sets
  // something else, the seconds between update checks.
  CThread::SetInterval(kPatternMatchUpdateLoopMs);
}

// Stops the thread here, while the members that RunOnce uses still exist; by the time the base
// destructor runs they are gone.
CPatternMatchUpdateThread::~CPatternMatchUpdateThread() { Stop(); }

void CPatternMatchUpdateThread::SetInterval(int32_t seconds) {
  CSingleLock hold(&objectLock, 1);
  intervalSeconds = seconds;
}

int32_t CPatternMatchUpdateThread::GetInterval() {
  CSingleLock hold(&objectLock, 1);
  return intervalSeconds;
}

void CPatternMatchUpdateThread::SetProxy(int32_t type, const char* host, int32_t port, const char* user,
                                         const char* password) {
  if (type == kWebProxyDirect || type == kWebProxyNone) return;
  CSingleLock hold(&objectLock, 1);
  proxy.Set(type, host, port, user, password);
}

void CPatternMatchUpdateThread::SetUpdateSource(const char* host, int32_t port) {
  CSingleLock hold(&objectLock, 1);
  updateHost.AssignCString(host);
  updatePort = port;
}

void CPatternMatchUpdateThread::SetRetraining(int32_t junk, int32_t nonJunk) {
  CSingleLock hold(&objectLock, 1);
  retrainJunk = junk;
  retrainNonJunk = nonJunk;
}

TimeValue CPatternMatchUpdateThread::GetLastCheck() {
  CSingleLock hold(&objectLock, 1);
  return lastCheck;
}

bool CPatternMatchUpdateThread::IsCheckDue(TimeValue now) {
  CSingleLock hold(&objectLock, 1);
  // The comparison is strict: with a last check at 1000 and an interval of 600, 1600 is not yet
  // due and 1601 is. As the constructor sets lastCheck to the current time, the first check also
  // waits a full interval.
  return lastCheck + intervalSeconds < now;
}

int32_t CPatternMatchUpdateThread::RunOnce() {
  if (blocker->IsPatternMatcherReady() == 0) return 1;
  Retrain();
  // When a stop skips the check, lastCheck stays as it was and the check remains due.
  if (IsStopRequested() == 0 && IsCheckDue(ReadSystemClock())) CheckForUpdates();
  return 1;
}

bool CPatternMatchUpdateThread::IsRetrainingDue() {
  {
    // The lock covers only the switches and is released before the blocker is asked for its store.
    CSingleLock hold(&objectLock, 1);
    if (!((retrainingAllowed.load() != 0 && retrainJunk != 0) || retrainNonJunk != 0)) return false;
  }
  CEmailStore* store = blocker->GetRetrainStore();
  return store != nullptr && store->GetQueue().GetCount() > kRetrainMinimumEmails;
}

bool CPatternMatchUpdateThread::Retrain() {
  if (!IsRetrainingDue()) return false;
  CLogFile* log = blocker->GetLog();
  if (log != nullptr) {
    log->Write(kLogKindMessage, kLogLevelFull, "Retraining nonspam pattern matcher on new outbound email...");
    log->Flush(true);
  }
  CEmailStore* store = blocker->GetRetrainStore();
  CFolderObjectQueue& queue = store->GetQueue();
  // A plain agent: its tokens are the words of the mail alone, so no heuristic test runs
  // here beside the spam check.
  CPatternAgent agent(kNonSpamCustomAgentFile, "nonspamcustom", "nonspamcustom", kNonSpamCustomTrainingFolder);
  {
    // The blocker's member lock is held for reading the file and again for writing it, but not
    // during the counting between, which may pause after each record.
    CSingleLock hold(&blocker->GetMemberLock(), 1);
    agent.LoadFile(true, true);
  }
  bool saved = false;
  // An agent with enough documents learns nothing more: the waiting mail is dropped uncounted, and
  // saved stays false, so no reload is queued.
  if (agent.GetDocuments() >= kRetrainFullDocuments) {
    retrainingAllowed.store(0);
    store->Empty(-1);
  } else {
    agent.EnsureWordCounts(-1, -1);
    if (queue.GetCount() > kRetrainMinimumEmails) {
      // Each record is deleted once counted; what was counted is saved even when a stop
      // cut the pass short, so no record is lost.
      agent.AddFolder(queue.GetFolder(), recordPauseMs.load(), this);
      {
        CSingleLock hold(&blocker->GetMemberLock(), 1);
        // AddFolder has marked the agent modified, so the file is written even without force. It
        // has also dropped the weights, so the file carries word counts alone.
        saved = agent.SaveFile(false);
      }
      if (!saved && log != nullptr) {
        log->Printf(kLogKindError, kLogLevelCritical, "Failed to write patternmatcher %s", agent.GetFilePath());
      }
      // AddFolder deleted the records through a queue object of its own, so this queue must be
      // told that its view of the folder is out of date.
      CSingleLock hold(queue.GetLock(), 1);
      queue.Invalidate();
    }
  }
  if (saved) blocker->QueueAgentReload(kNonSpamCustomAgentFile);
  if (log != nullptr) {
    log->Write(kLogKindMessage, kLogLevelFull, "Retraining Complete.");
    log->Flush(true);
  }
  return saved;
}

int32_t CPatternMatchUpdateThread::CheckForUpdates() {
  CLogFile* log = blocker->GetLog();
  CStr host;
  int32_t port;
  CFileCacheProxySettings proxySettings;
  {
    CSingleLock hold(&objectLock, 1);
    // The time is taken before anything is fetched, so a check that fails or finds no server also
    // waits a full interval before the next one.
    lastCheck = ReadSystemClock();
    host = updateHost;
    port = updatePort;
    proxySettings = proxy;
  }
  // No configured server: nothing is fetched.
  if (host.GetLength() == 0) return 0;
  if (log != nullptr) log->Write(kLogKindMessage, kLogLevelGeneral, "Checking for spam blocker updates...");
  CXSZList files;
  blocker->CollectAgentFiles(files);
  int32_t installed = 0;
  // A stop takes effect between files; those already installed keep their queued reloads.
  for (int32_t i = 0; i < files.GetCount() && IsStopRequested() == 0; i++) {
    const char* file = files.GetAt(i);
    const int32_t fetched = FetchAgentFile(file, host, port, proxySettings);
    if (fetched > 0) {
      installed++;
      blocker->QueueAgentReload(file);
      if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelDebug, "Pattern Matcher %s Updated", file);
    } else if (fetched < 0 && log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Bad data received for pattern matcher %s", file);
    }
  }
  if (log != nullptr) {
    if (installed > 0) log->Write(kLogKindMessage, kLogLevelGeneral, "spam blocker updated");
    else log->Write(kLogKindMessage, kLogLevelVerbose, "spam blocker is up to date");
    log->Flush(true);
  }
  return installed;
}

// Returns 1 when new data was installed, -1 when a body was received but refused, and 0 otherwise,
// including when the entry could not be set up.
int32_t CPatternMatchUpdateThread::FetchAgentFile(const char* file, const CStr& host, int32_t port,
                                                  const CFileCacheProxySettings& proxySettings) {
  CStr download(kAgentDownloadFolder);
  download.Append(WithoutDotSlash(file));
  CStr check(download);
  check.Append(kCheckSuffix);
  CStr url;
  url.Format("https://%s:%ld%s", host.GetTextOrEmpty(), static_cast<long>(port),
             AgentRequestPath(file).GetTextOrEmpty());
  CAgentFileEntry entry;
  entry.SetCheckPath(check);
  if (entry.SetupFromURL(nullptr, file, download.GetTextOrEmpty(), url.GetTextOrEmpty(), 0, 0, 1) != 0) return 0;
  if (proxySettings.IsSet()) {
    entry.SetProxy(proxySettings.type, proxySettings.host.GetTextOrEmpty(), proxySettings.port,
                   proxySettings.user.GetTextOrEmpty(), proxySettings.password.GetTextOrEmpty());
  }
  entry.Update();
  if (entry.TakeNewData() != 0) return 1;
  return entry.WasRefused() ? -1 : 0;
}
