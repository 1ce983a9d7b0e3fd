// CEmailSearchReader: a search thread's own read connection to the e-mail index's database,
// kept open from one search to the next together with the statements it prepared, and the
// time limit of the search that runs on it.
//
// Interface:
//   Connect(index, reason) -> the connection, open read-only on the index's database as
//     the index has it now; a connection to a database the index has opened again since
//     (deleted, moved or rebuilt) is opened anew. Null, with the reason, when the index has
//     no database or it cannot be opened.
//   StartClock(limitMs): from now on every statement on the connection stops with
//     SQLITE_INTERRUPT once limitMs milliseconds have passed (0: no limit); StopClock().
//   PassedLimit(): whether a statement was stopped so since StartClock.
//
// Why this works for every search: SQLite calls the progress handler every few thousand
// virtual machine steps, and the full-text table reads its segments through statements of
// its own on the same connection, so a search of many prefixes is stopped within
// milliseconds of its limit too.
//
// Concurrency: used by its search thread alone.
#ifndef ARCHIVEINDEX_SERVERS_EMAIL_SEARCH_READER_H
#define ARCHIVEINDEX_SERVERS_EMAIL_SEARCH_READER_H

#include <chrono>
#include <cstdint>
#include <string>

#include "archiveindex/servers/search_workers.h"
#include "shared/base/strings/str.h"
#include "shared/storage/sql/sql_database.h"

class CEmailIndex;

class CEmailSearchReader : public CSearchThreadState {
 public:
  CSQLDatabase* Connect(CEmailIndex& index, CStr& reason);
  void StartClock(int64_t limitMs);
  void StopClock() { limited = false; }
  bool PassedLimit() const { return passed; }

 private:
  static int OnProgress(void* reader);

  CSQLDatabase database;
  std::string path;
  uint64_t generation = 0;
  bool limited = false;
  bool passed = false;
  std::chrono::steady_clock::time_point deadline;
};

#endif  // ARCHIVEINDEX_SERVERS_EMAIL_SEARCH_READER_H
