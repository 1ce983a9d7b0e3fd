// A search thread's read connection and its time limit (see email_search_reader.h).
#include "archiveindex/servers/email_search_reader.h"

#include <sqlite3.h>

#include "archiveindex/indexes/email_index.h"
#include "archiveindex/indexes/email_words_tokenizer.h"

namespace {

// Virtual machine steps between two looks at the clock: some tens of microseconds.
constexpr int kStepsPerLook = 1000;

}  // namespace

CSQLDatabase* CEmailSearchReader::Connect(CEmailIndex& index, CStr& reason) {
  // Not under the index lock: the indexer holds it while it stores an e-mail.
  const CEmailIndex::DatabaseFile current = index.GetDatabaseFile();
  if (!current.ready) {
    database.Close();
    reason.AssignCString("the e-mail index has no database");
    return nullptr;
  }
  if (database.IsOpen() && (current.path != path || current.generation != generation)) database.Close();
  if (!database.IsOpen()) {
    database.SetOpenFlags(SQLITE_OPEN_READONLY);
    if (database.Open(current.path.c_str()) != 0 || !RegisterEmailWordsTokenizer(database.GetHandle())) {
      reason.AssignCString(database.GetLastError().GetTextOrEmpty());
      database.Close();
      return nullptr;
    }
    sqlite3_progress_handler(database.GetHandle(), kStepsPerLook, OnProgress, this);
    path = current.path;
    generation = current.generation;
  }
  // A search that ended inside its transaction (its COMMIT stopped by the limit) leaves
  // none behind: the next one reads the last commit, and the indexer is not held.
  if (sqlite3_get_autocommit(database.GetHandle()) == 0) database.ExecuteText("ROLLBACK");
  return &database;
}

void CEmailSearchReader::StartClock(int64_t limitMs) {
  passed = false;
  limited = limitMs > 0;
  deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
}

int CEmailSearchReader::OnProgress(void* reader) {
  auto* self = static_cast<CEmailSearchReader*>(reader);
  if (!self->limited) return 0;
  if (!self->passed && std::chrono::steady_clock::now() < self->deadline) return 0;
  self->passed = true;
  return 1;
}
