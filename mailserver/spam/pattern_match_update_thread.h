// CPatternMatchUpdateThread: the spam blocker's worker thread
// ("CEmailPatternMatchRetrainUpdateThread"). It keeps two slow jobs off the main loop:
// it retrains the custom non-spam agent "nonspamcustom" on the outbound mail that the
// server collects in its retrain store, and it fetches newer agent files of the pattern
// matcher from the configured update server.
//
// Interface:
//   CPatternMatchUpdateThread(blocker) (the owner; Start(blocker, delayMs) starts it);
//   SetInterval(seconds) / GetInterval() (seconds between update checks, 14400 at
//     first), SetProxy(type, host, port, user, password) (types 0 and -1 leave the
//     proxy as it was), SetUpdateSource(host, port) (empty host: no downloads),
//     SetRetraining(junk, nonJunk) (the two retraining switches);
//   RunOnce -> 1: retraining when due, then the update check when due;
//   Retrain(), CheckForUpdates() -> files installed: the two jobs;
//   IsCheckDue(now), GetLastCheck(), IsRetrainingAllowed(), SetRecordPauseMs(ms).
//
// Retraining runs when the retrain store holds more than 500 e-mails and either
// nonjunk retraining is on or junk retraining is on and still allowed. The store's
// records are counted into the agent with the plain agent's tokens (no heuristic test
// runs on this thread) and deleted one by one, and the agent file is saved under the
// blocker's lock. The blocker reloads its live agent from that file on the processor's
// thread and swaps it in under the lock, so the spam check never sees an agent half
// replaced. An agent of 50000
// documents or more is full: the store is emptied and junk retraining stays off until
// the program restarts.
//
// Downloads: "https://<host>:<port>/antispamupdates/<agent file>" for every agent file
// of the tree, NonSpam and nonspamcustom, through the file-cache entry (verified
// HTTPS, If-Modified-Since, the CRC trailer). A body must then begin with the
// "ENCRYPTED" marker and load as an agent file before it replaces the local file in one
// step; the blocker reloads that agent the same way. The first check comes one interval
// after the thread was made.
//
// Security: nothing is fetched without a configured host, only over https with the
// server's certificate checked; what arrives is data that must parse before use, and
// only the fixed local agent files can be replaced (no name comes from the server). The
// XOR container of agent files only obscures them. The proxy password is not logged.
//
// Concurrency: the settings are written on the main thread and read here under the
// thread object's lock. Stop() ends a retraining after the record being counted (what
// was counted is saved, so no deleted record is lost) and a download round after the
// file being fetched.
#ifndef MAILSERVER_SPAM_PATTERN_MATCH_UPDATE_THREAD_H
#define MAILSERVER_SPAM_PATTERN_MATCH_UPDATE_THREAD_H

#include <atomic>
#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/threads/thread.h"
#include "shared/base/time/time_value.h"
#include "shared/web/client/http_file_cache_entry.h"

class CSpamBlocker;

inline constexpr char kPatternMatchUpdateThreadName[] = "CEmailPatternMatchRetrainUpdateThread";
inline constexpr int32_t kPatternMatchUpdateStartDelayMs = 200000;
inline constexpr int32_t kPatternMatchUpdateLoopMs = 100000;
// The delay the blocker's configuration starts the thread with.
inline constexpr int32_t kPatternMatchUpdateConfiguredDelayMs = 3600;
inline constexpr int32_t kPatternMatchDefaultIntervalSeconds = 14400;
// Retraining starts above this many e-mails in the retrain store.
inline constexpr int32_t kRetrainMinimumEmails = 500;
// A custom agent of this many documents takes no more.
inline constexpr int32_t kRetrainFullDocuments = 50000;
inline constexpr int32_t kRetrainRecordPauseMs = 50;
inline constexpr char kAgentUpdatePath[] = "/antispamupdates/";
// Downloads wait in this folder (below it, the agent file's own path) until checked.
inline constexpr char kAgentDownloadFolder[] = "./data/cache/";

class CPatternMatchUpdateThread : public CThread {
 public:
  explicit CPatternMatchUpdateThread(CSpamBlocker* blocker);
  ~CPatternMatchUpdateThread() override;

  int32_t RunOnce() override;

  void SetInterval(int32_t seconds);
  int32_t GetInterval();
  void SetProxy(int32_t type, const char* host, int32_t port, const char* user, const char* password);
  void SetUpdateSource(const char* host, int32_t port);
  void SetRetraining(int32_t junk, int32_t nonJunk);

  // Retrains when due; true when the custom agent file was written.
  bool Retrain();
  // The update check: the number of agent files replaced.
  int32_t CheckForUpdates();

  bool IsCheckDue(TimeValue now);
  TimeValue GetLastCheck();
  int32_t IsRetrainingAllowed() const { return retrainingAllowed.load(); }
  void SetRecordPauseMs(int32_t milliseconds) { recordPauseMs.store(milliseconds); }

 private:
  bool IsRetrainingDue();
  // One agent file from the update server: 1 installed, 0 not changed, -1 refused.
  int32_t FetchAgentFile(const char* file, const CStr& host, int32_t port, const CFileCacheProxySettings& proxy);

  CSpamBlocker* blocker;  // the owner
  // Guarded by the object lock.
  TimeValue lastCheck;
  int32_t intervalSeconds = kPatternMatchDefaultIntervalSeconds;
  CFileCacheProxySettings proxy;
  CStr updateHost;
  int32_t updatePort = 443;
  int32_t retrainJunk = 0;
  int32_t retrainNonJunk = 0;

  std::atomic<int32_t> retrainingAllowed{1};  // only ever goes from 1 to 0
  std::atomic<int32_t> recordPauseMs{kRetrainRecordPauseMs};
};

#endif  // MAILSERVER_SPAM_PATTERN_MATCH_UPDATE_THREAD_H
