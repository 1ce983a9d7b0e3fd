// CArchiveHandOver: the archiver's hand-over thread "ArchiveHandOver". It moves archived
// e-mails from the Input store to the Queue store in the archiver's batches and sends
// their paths to kovra with "add" requests on an HTTP client of its own, so that neither
// the moves nor a kovra that is slow, stopped, restarting or still starting ever holds
// the main loop. kovra's replies go to the main loop, which applies them where the reply
// fields live (CArchiveClient::ApplyReplyState).
//
// Interface:
//   CArchiveHandOver(archiver); Start / Stop as any CThread (Stop also ends a request
//     under way; its files stay in the Queue folder);
//   SetEndpoint(endpoint): where kovra listens, copied for the thread;
//   SetClientKey(key): the archive client key each "add" request carries, by which kovra
//     tells the mail server's hand-over from any other client of its index port and
//     keeps it a place (archive_client_key.h; empty: none sent);
//   SetServiceSettings(settings): the settings the configuration could not push to a
//     local kovra that was still starting; the thread pushes them (once) after the first
//     reply of a ready kovra, and the main loop then records them as taken;
//   NoteArchived(ticket, id, subject): an e-mail copy was begun into the Input store; the
//     thread waits for its commit, logs a copy that failed, then moves it on;
//   RequestFlush(): move what the Input store holds; RequestRescan(): list the Queue
//     folder and send every file in it again (the requeue of each configuration);
//   Hand(paths) -> how many paths were taken: Queue-folder files to send;
//   Wake(): ends the thread's wait (after RequestStop);
//   IsIdle(), IsWaitingForKovra(), HeldPaths(), SetPauses(first, longest): for tests.
//
// Back-pressure: at most kArchiveHandOverPathLimit paths wait in memory (beside the batch
// under way, which a failed request puts back in front of them). The thread
// moves more from the Input store only while that leaves room; paths handed beyond the
// bound (an importer's flush while kovra is away) are dropped from memory, and once
// there is room again the thread lists the Queue folder and takes them up (a local
// service: a remote one keeps files it accepted in that folder, so they wait for the
// next configuration's requeue). Copies under way are noted up to
// kArchiveHandOverNoticeLimit; beyond that walks of the Input store find them on disk
// (each quiet second for kArchiveHandOverLookAgainSeconds after the last one left out).
//
// kovra away: a batch whose request failed, that kovra answered with "Initializing", with
// another status than 200 or without a "<response", or of which a ready kovra took
// nothing, is kept and sent again after a pause that doubles from the first to the
// longest. A request that waits for its answer longer than kArchiveHandOverQuietSeconds
// (a stopped kovra) keeps waiting, up to the client's time-out. The archiver's log says
// once per outage that archiving waits for kovra, with the reason, and once that it
// resumes, when kovra takes files again. A reply saying
// "error" refused the files: they stay in the Queue folder and are sent again at the next
// configuration only.
//
// Durability: a file leaves the Queue folder only when kovra takes it (moves it away);
// nothing the thread holds in memory is the only record of anything.
//
// Concurrency: lock guards the lists and requests; the thread alone sends and keeps the
// outage state. The Input store is walked under the archiver's store lock (its walk
// belongs to one thread at a time); the main loop never takes that lock for archiving.
#ifndef MAILSERVER_ARCHIVE_ARCHIVE_HAND_OVER_H
#define MAILSERVER_ARCHIVE_ARCHIVE_HAND_OVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "mailserver/app/archive_client/archive_client.h"
#include "mailserver/app/archive_client/archive_store_endpoint.h"
#include "shared/base/threads/thread.h"
#include "shared/storage/objects/store_writer_pool.h"

class CArchiver;
class CHTTPClient;
class CSZList;

inline constexpr char kArchiveHandOverThreadName[] = "ArchiveHandOver";
inline constexpr char kArchiveHandOverClientName[] = "KovraHandOver";
inline constexpr size_t kArchiveHandOverPathLimit = 2048;
inline constexpr size_t kArchiveHandOverNoticeLimit = 4096;
inline constexpr int32_t kArchiveHandOverFirstPauseMs = 500;
inline constexpr int32_t kArchiveHandOverLongestPauseMs = 8000;
// The longest wait for work without a request; each pass of a request waits this long.
inline constexpr int32_t kArchiveHandOverIdleMs = 1000;
inline constexpr int32_t kArchiveHandOverPollMs = 100;
// How long the Input store is looked at each quiet second after notices were dropped.
inline constexpr int32_t kArchiveHandOverLookAgainSeconds = 10;
// A request without an answer for this long counts as kovra away (it goes on waiting).
inline constexpr int32_t kArchiveHandOverQuietSeconds = 10;

class CArchiveHandOver : public CThread {
 public:
  explicit CArchiveHandOver(CArchiver& owner);
  ~CArchiveHandOver() override;

  void SetEndpoint(const CArchiveStoreEndpoint& newEndpoint);
  void SetClientKey(const std::string& key);
  void SetServiceSettings(const ArchiveServiceSettings& settings);
  void NoteArchived(std::shared_ptr<CStoreCommitTicket> ticket, const char* id, const char* subject);
  void RequestFlush();
  void RequestRescan();
  size_t Hand(const CSZList& paths);
  void Wake();
  bool IsIdle();
  bool IsWaitingForKovra() const { return waitingForKovra.load(); }
  // How many paths the thread holds in memory (waiting, and the batch under way).
  size_t HeldPaths();
  void SetPauses(int32_t firstMs, int32_t longestMs);

  int32_t RunOnce() override;

 private:
  struct Notice {
    std::shared_ptr<CStoreCommitTicket> ticket;
    std::string id;
    std::string subject;
  };
  // What one request's end left: its reply (when it completed) and its files not taken.
  struct Outcome;
  class Exchange;

  // Waits until there is something to do, a stop is asked, or the pause is over.
  void WaitForWork();
  // Waits for the copies noted so far and logs those that failed.
  void FinishNotices();
  // Takes paths into memory while there is room: the Queue folder when asked (or when
  // paths were dropped), then the Input store.
  void Refill();
  void RescanQueueFolder(bool requeue);
  std::vector<std::string> TakeBatch();
  // Puts paths back at the front, in their order, skipping those held already.
  void PutBack(const std::vector<std::string>& paths);
  // Sends the batch and acts on the outcome.
  void Send(const std::vector<std::string>& batch);
  // After a ready reply: the settings a configuration left pending go to kovra.
  void PushPendingSettings(const CArchiveStoreEndpoint& target);
  // Sends again after a pause, and says once that archiving waits.
  void KovraAway(const char* reason);
  void LogWaiting(const char* reason);
  void KovraBack();

  CArchiver& archiver;
  // The thread's own client and what its requests' ends are told to; the exchange is
  // declared first so that it outlives any job the client still holds.
  std::unique_ptr<Exchange> exchange;
  std::unique_ptr<CHTTPClient> client;

  std::mutex lock;  // guards everything below up to the outage state
  std::condition_variable workArrived;
  CArchiveStoreEndpoint endpoint;
  std::string clientKey;                      // never logged
  ArchiveServiceSettings pendingSettings;     // tried once per configuration
  std::deque<Notice> notices;
  std::deque<std::string> waiting;            // Queue-folder paths to send, in order
  std::unordered_set<std::string> held;       // the paths of waiting and of the batch sent
  std::unordered_set<std::string> refused;    // refused by kovra: not taken up again
  bool flushWanted = false;
  bool rescanWanted = false;
  bool droppedToDisk = false;                 // paths dropped for want of room
  bool busy = false;                          // a step is at work
  // Until then each quiet second brings a walk of the Input store (notices were dropped).
  std::chrono::steady_clock::time_point lookAgainUntil{};
  int32_t firstPauseMs = kArchiveHandOverFirstPauseMs;
  int32_t longestPauseMs = kArchiveHandOverLongestPauseMs;

  // The outage state: the thread's own (waitingForKovra is read by tests).
  std::atomic<bool> waitingForKovra{false};
  int32_t pauseMs = 0;
  std::chrono::steady_clock::time_point nextTry{};
};

#endif  // MAILSERVER_ARCHIVE_ARCHIVE_HAND_OVER_H
