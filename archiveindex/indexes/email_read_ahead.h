// CEmailReadAhead: a worker thread that prepares the message files the e-mail index is
// about to add (PrepareEmailFile and DescribeEmail: loading, the stored form, the text),
// so that this runs beside the database work of the e-mail before it. It reads the files
// only: a prepared e-mail that is never taken costs its memory and nothing else.
//
// Interface:
//   Start() -> false when the thread could not be made (then nothing is prepared);
//   Request(path): the file will be added soon; prepared in the order asked;
//   Take(path) -> the prepared e-mail of that file when it is finished, else null (not
//     asked for, or not finished: the caller then prepares it itself, never waiting).
//     The file's slot and every older one are dropped, so a file that the indexer passed
//     over is never handed out later;
//   IsPrepared(path): the file was read ahead and waits to be taken (for tests).
// At most kReadAheadDepth files are held or waiting; a new request beyond it drops the
// oldest.
//
// Lifetime: the destructor stops the thread after the file in work and frees every
// prepared e-mail not taken.
//
// Concurrency: Request and Take are called by the thread that adds e-mails; a prepared
// e-mail belongs to the worker until it is finished, then to the queue, then to the
// caller of Take. The worker is woken by requests only, and the adding thread never
// waits for it.
#ifndef ARCHIVEINDEX_INDEXES_EMAIL_READ_AHEAD_H
#define ARCHIVEINDEX_INDEXES_EMAIL_READ_AHEAD_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "archiveindex/indexes/prepared_email.h"
#include "shared/platform/native_thread.h"

// The e-mail being added, the four the indexer names ahead of it, and one it passed over.
inline constexpr size_t kReadAheadDepth = 6;
inline constexpr char kReadAheadThreadName[] = "EmlReadAhead";

class CEmailReadAhead {
 public:
  CEmailReadAhead() = default;
  ~CEmailReadAhead();
  CEmailReadAhead(const CEmailReadAhead&) = delete;
  CEmailReadAhead& operator=(const CEmailReadAhead&) = delete;

  bool Start();
  void Request(const char* path);
  std::unique_ptr<CPreparedEmail> Take(const char* path);
  bool IsPrepared(const char* path);

 private:
  // One requested file: waiting, in work (prepared null), or finished.
  struct Slot {
    uint64_t serial = 0;  // names the slot across the worker's unlocked work
    std::string path;
    bool working = false;
    std::unique_ptr<CPreparedEmail> prepared;
  };

  static void Entry(void* self);
  void Work();

  std::mutex lock;
  std::condition_variable changed;
  std::deque<Slot> slots;  // oldest first; guarded by lock
  uint64_t nextSerial = 0; // guarded by lock
  bool stopping = false;   // guarded by lock
  NativeThread thread;
  bool started = false;
};

#endif  // ARCHIVEINDEX_INDEXES_EMAIL_READ_AHEAD_H
