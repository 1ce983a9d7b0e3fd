// CSQLDatabase: opening with the fixed pragma sequence, executing, transactions and
// batches, statement registration, tracing, and the process-wide SQL debug log.
#include "shared/storage/sql/sql_database.h"

#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "shared/base/files/file_queries.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/locked_log_file.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/storage/sql/sql_statement.h"

namespace {

// The shared debug log "db" (logs/db.log): its presence when the first connection of
// the process is made switches SQL tracing on for every connection.
constexpr char kDebugLogName[] = "db";
constexpr int32_t kDebugLogMaxSizeKB = 2024;
constexpr int32_t kDebugLogLevel = 25;
constexpr int32_t kDatabaseLogMaxSizeKB = 1024;
constexpr int32_t kDatabaseLogLevel = 10;
constexpr int32_t kTraceLineLevel = 2;
constexpr int32_t kVersionLineLevel = 1;

constexpr char kCommitTrace[] = "******************** COMMIT *********************";
constexpr char kNoEncryption[] =
    "Database encryption is not supported by the SQLite library in use";
constexpr char kUnsafePragma[] = "Pragma name or value refused";

// The statements kept for reuse per connection, and the longest text worth keeping.
constexpr size_t kMaxKeptStatements = 64;
constexpr size_t kMaxKeptTextLength = 4096;

// Connections are created and destroyed from one thread at a time; the mutex keeps the
// count and the log pointer consistent should that rule ever be broken.
std::mutex sharedStateLock;
// Exists from the construction of the first object until the count falls back to 0; null means
// that no shared tracing takes place.
CLockedLogFile* sharedDebugLog = nullptr;
// Counts living CSQLDatabase objects, whether or not they have a file open.
int32_t connectionCount = 0;

bool IsIdentifierByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An identifier, optionally qualified by a schema name ("main.journal_mode").
bool IsPragmaName(const char* name) {
  // An empty name ends here, so the loop below runs at least once and previous is non-null at the
  // final test.
  if (name == nullptr || *name == 0) return false;
  int32_t dots = 0;
  const char* previous = nullptr;
  for (const char* c = name; *c != 0; previous = c, c++) {
    if (*c == '.') {
      // A dot needs an identifier byte before it and may occur once: ".user_version" fails on the
      // null previous, "a..b" on the doubled dot, "a.b.c" when dots reaches 2.
      if (previous == nullptr || *previous == '.' || ++dots > 1) return false;
      continue;
    }
    if (!IsIdentifierByte(*c)) return false;
  }
  // Catches a trailing dot, which the loop accepts: in "main." the last byte seen is the dot.
  return *previous != '.';
}

// A word or number ("WAL", "ON", "-2000", "1.5"), or a literal in single quotes whose
// inner quotes are doubled.
bool IsPragmaValue(const char* value) {
  // The caller passes a non-null value. In 'it''s' the doubled quote is skipped as a pair and the
  // last quote is followed by the terminator, so the literal is accepted; in 'a'b' the second
  // quote is followed by b, so it is refused.
  if (*value == '\'') {
    const char* c = value + 1;
    while (*c != 0) {
      if (*c == '\'') {
        if (c[1] == '\'') {
          c += 2;
          continue;
        }
        return c[1] == 0;
      }
      c++;
    }
    // The text ended before a closing quote was found, as in 'open.
    return false;
  }
  for (const char* c = value; *c != 0; c++) {
    if (!IsIdentifierByte(*c) && *c != '-' && *c != '+' && *c != '.') return false;
  }
  return true;
}

// Whether a plain file path (not the in-memory or temporary database) is meant.
bool IsFilePath(const char* path) {
  // An empty name means a temporary database to SQLite and "file:" starts a URI, so neither may be
  // handed to the file system as a literal path.
  return path != nullptr && *path != 0 && std::strcmp(path, ":memory:") != 0 &&
         std::strncmp(path, "file:", 5) != 0;
}

// A new database file gets mode 0600 before SQLite opens it: SQLite would create it with
// 0644, and its journal and WAL files copy the database file's mode.
void CreatePrivateFile(const char* path) {
  // Exclusive creation fails when the file exists, so an existing database keeps its content and
  // mode. The error is not passed on: sqlite3_open_v2 runs next and reports whether the path can
  // be opened.
  FsError error = FsError::kNone;
  int descriptor = FsOpenDescriptor(path, kFsOpenReadWrite | kFsOpenCreate | kFsOpenExclusive,
                                    0600, &error);
  if (descriptor >= 0) FsCloseDescriptor(descriptor);
}

}  // namespace

CSQLDatabase::CSQLDatabase() {
  std::lock_guard<std::mutex> guard(sharedStateLock);
  // The switch file is looked for only while no other connection exists. A db.log that appears
  // later takes effect once the count has returned to 0 and a new object is constructed.
  if (sharedDebugLog == nullptr && connectionCount == 0) {
    CStr switchFile;
    BuildLogFilePath(kDebugLogName, false, -1, switchFile);
    if (FileExists(switchFile.GetTextOrEmpty())) {
      sharedDebugLog = new CLockedLogFile(kDebugLogName, false, true);
      sharedDebugLog->maxSizeKB = kDebugLogMaxSizeKB;
      sharedDebugLog->level = kDebugLogLevel;
    }
  }
  connectionCount++;
}

CSQLDatabase::~CSQLDatabase() {
  // Must come first: COMMIT, and in WAL mode the checkpoint, need the handle that is closed
  // further down.
  BatchCommit();
  {
    // Every registered statement is attached too: releasing the attached ones finalises
    // the registered ones and leaves no statement pointing here.
    CSingleLock guard(&lock, 1);
    while (attached.count > 0) {
      CSQLStatement* statement = attached.items[attached.count - 1];
      const int32_t before = attached.count;
      if (statement != nullptr) statement->ReleaseConnection();
      // When the release has already taken the entry out through DetachStatement, the count has
      // dropped and nothing is left to do. Otherwise the entry is removed here, so each pass
      // shortens the list and the loop ends.
      if (attached.count == before) attached.RemoveAt(before - 1);
    }
    statements.RemoveAll();
  }
  // Comes after the releases, because a statement handed to KeepStatement during them would
  // otherwise remain in the store, and before the close, because kept statements belong to this
  // handle.
  FinalizeKept();
  // An incremental-blob handle still open would make sqlite3_close refuse and leak the
  // connection; close_v2 frees it once the last such handle is closed.
  if (handle != nullptr) sqlite3_close_v2(handle);
  handle = nullptr;
  {
    std::lock_guard<std::mutex> guard(sharedStateLock);
    // The last object deletes the shared log; the null pointer and zero count let the next
    // constructor look for the switch file again.
    if (--connectionCount == 0) {
      delete sharedDebugLog;
      sharedDebugLog = nullptr;
    }
  }
  log.reset();
}

int32_t CSQLDatabase::Open(const char* path) {
  // Stands before the check for an open handle, so calling Open again after setting logName
  // creates the log without reopening the database.
  if (logName.IsNotEmpty() && log == nullptr) {
    log = std::make_unique<CLockedLogFile>(logName.GetTextOrEmpty(), false, true);
    log->maxSizeKB = kDatabaseLogMaxSizeKB;
    log->level = kDatabaseLogLevel;
  }
  if (handle != nullptr) return kSQLOk;
  // This SQLite setting is process-wide: it becomes the default for connections opened afterwards,
  // not just for this one.
  if (sharedCache) sqlite3_enable_shared_cache(1);
  effectiveFlags = openFlags;
  if (journalMode.Compare("WAL") == 0) effectiveFlags |= kSQLOpenWal;
  if (sharedCache) effectiveFlags |= kSQLOpenSharedCache;
  if ((openFlags & SQLITE_OPEN_CREATE) != 0 && IsFilePath(path)) CreatePrivateFile(path);
  // A null path is turned into the empty name, which SQLite opens as a private temporary database.
  int32_t code = sqlite3_open_v2(path != nullptr ? path : "", &handle, effectiveFlags, nullptr);
  if (!IsSQLSuccess(code)) {
    // SQLite usually supplies a handle even when opening fails, and it has to be closed. Clearing
    // it afterwards lets a later Open try again.
    if (handle != nullptr) sqlite3_close(handle);
    handle = nullptr;
    return code;
  }
  sqlite3_busy_timeout(handle, busyTimeoutMs);
  if (key.IsNotEmpty()) {
    code = SetKeyPragma(key.GetTextOrEmpty(), false);
    if (IsSQLSuccess(code) && openFlags != kSQLOpenReadWriteCreate) {
      code = sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    }
    if (!IsSQLSuccess(code)) return code;
  }
  // Compares openFlags, not effectiveFlags, so the added WAL and shared-cache bits do not matter.
  // Other flags, such as read-only, leave the engine's defaults in place.
  if (openFlags == kSQLOpenReadWrite || openFlags == kSQLOpenReadWriteCreate) ApplyOpenPragmas();
  return kSQLOk;
}

void CSQLDatabase::ApplyOpenPragmas() {
  // SQLite keeps foreign_keys and recursive_triggers per connection, not in the file, so they have
  // to be sent at each open.
  Pragma("foreign_keys", "ON");
  Pragma("journal_mode", journalMode.GetTextOrEmpty());
  Pragma("recursive_triggers", "ON");
  CXStr version;
  CXStr sourceId;
  int32_t number = 0;
  GetSQLiteVersion(version, sourceId, number);
  if (log != nullptr) {
    CStr line("DB Version: ");
    line.Append(version.GetTextOrEmpty());
    line.Append(" (");
    line.Append(sourceId.GetTextOrEmpty());
    line.Append(") ");
    line.AppendInt(number);
    log->Write(kSQLTraceVersion, kVersionLineLevel, line.GetTextOrEmpty());
  }
}

int32_t CSQLDatabase::OpenOrCreate(const char* path) {
  openFlags = kSQLOpenReadWriteCreate;
  return Open(path);
}

int32_t CSQLDatabase::Close() {
  if (handle == nullptr) return kSQLOk;
  // Kept statements would make sqlite3_close answer SQLITE_BUSY although no caller holds them. If
  // Close still fails because of a caller's statement, the connection stays usable with an empty
  // store.
  FinalizeKept();
  const int32_t code = sqlite3_close(handle);
  if (code == kSQLOk) handle = nullptr;
  return code;
}

bool CSQLDatabase::EngineSupportsEncryption() {
  return sqlite3_compileoption_used("HAS_CODEC") != 0;
}

int32_t CSQLDatabase::SetKey(const char* text) {
  // A refusal leaves key as it was and explains itself through lastError; it needs no open handle.
  if (!EngineSupportsEncryption()) {
    lastError.AssignCString(kNoEncryption);
    return kSQLMisuse;
  }
  key.SetText(text);
  key.Base64Encode(true);
  key.Trim();  // blanks, tabs, CR and LF off both ends
  return kSQLOk;
}

int32_t CSQLDatabase::Rekey(const char* newKey) { return SetKeyPragma(newKey, true); }

int32_t CSQLDatabase::SetKeyPragma(const char* keyText, bool rekey) {
  if (!EngineSupportsEncryption()) {
    lastError.AssignCString(kNoEncryption);
    return kSQLMisuse;
  }
  CXStr text("PRAGMA ");
  text.Append(rekey ? "rekey" : "key");
  text.Append(" = '");
  // Doubling the quotes keeps the key inside its literal: top'secret becomes top''secret. A null
  // key is sent as an empty literal.
  for (const char* c = keyText != nullptr ? keyText : ""; *c != 0; c++) {
    if (*c == '\'') text.AppendChar('\'');
    text.AppendChar(*c);
  }
  text.Append("';");
  return RunPragmaText(text, true);
}

int32_t CSQLDatabase::Pragma(const char* name, const char* value) {
  const bool withValue = value != nullptr && *value != 0;
  // The check comes before the text is built, since name and value are pasted into the SQL
  // unchanged. An empty value counts as no value and gives the querying form.
  if (!IsPragmaName(name) || (withValue && !IsPragmaValue(value))) {
    lastError.AssignCString(kUnsafePragma);
    return kSQLMisuse;
  }
  CXStr text("PRAGMA ");
  text.Append(name);
  if (withValue) {
    text.Append(" = ");
    text.Append(value);
  }
  text.Append(";");
  return RunPragmaText(text, false);
}

int32_t CSQLDatabase::RunPragmaText(const CXStr& text, bool secret) {
  if (handle == nullptr) return kSQLError;
  CSQLStatement statement;
  statement.SetText(text.GetTextOrEmpty());
  statement.SetSecret(secret);
  return statement.Execute(this, false);
}

int32_t CSQLDatabase::Vacuum() {
  if (handle == nullptr) return kSQLError;
  CSQLStatement statement;
  statement.SetText("VACUUM;");
  return statement.Execute(this, false);
}

int32_t CSQLDatabase::SetCacheSize(int32_t pages) {
  // Room for the longest value: -2147483648 takes 11 characters and the terminator. SQLite reads a
  // negative cache size as KiB rather than pages.
  char value[16];
  std::snprintf(value, sizeof value, "%ld", static_cast<long>(pages));
  return Pragma("cache_size", value);
}

int32_t CSQLDatabase::Checkpoint() {
  if (handle == nullptr) return kSQLError;
  return Pragma("wal_checkpoint", nullptr);
}

int32_t CSQLDatabase::Execute(CSQLStatement& statement, int32_t* changes) {
  if (handle == nullptr) return kSQLError;
  const int32_t code = statement.Execute(this, false);
  // Filled whatever the outcome, unlike ExecuteText, which leaves *changes alone on failure.
  if (changes != nullptr) *changes = sqlite3_changes(handle);
  return code;
}

int32_t CSQLDatabase::Prepare(int32_t length, const char* sql, sqlite3_stmt** statement) {
  *statement = nullptr;
  if (handle == nullptr) return kSQLError;
  return sqlite3_prepare_v2(handle, sql, length, statement, nullptr);
}

int32_t CSQLDatabase::ExecuteText(const char* sql, int32_t* changes) {
  return ExecuteText(sql != nullptr ? static_cast<int32_t>(std::strlen(sql)) : 0, sql, changes);
}

int32_t CSQLDatabase::ExecuteText(int32_t length, const char* sql, int32_t* changes,
                                  bool secret) {
  sqlite3_stmt* statement = nullptr;
  int32_t code = Prepare(length, sql, &statement);
  // An empty text or a lone comment compiles to a null statement with code 0; it is not stepped
  // and counts as success. A query is stepped once, so its rows after the first are never read.
  if (code == kSQLOk && statement != nullptr) code = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (IsSQLSuccess(code)) {
    // SQLite keeps the count of the latest INSERT, UPDATE or DELETE, so after a SELECT or CREATE
    // this is still the earlier number.
    if (changes != nullptr) *changes = sqlite3_changes(handle);
    return code;
  }
  lastError.AssignCString(handle != nullptr ? sqlite3_errmsg(handle) : "No DB");
  if (IsTracing()) {
    // The text is copied by length because sql need not be zero-terminated; a secret one is copied
    // with length 0 and so never enters the string.
    CXStr text(secret ? 0 : length, sql);
    Trace(kSQLTraceFailure, "Execute", secret ? kSQLSecretTraceText : text.GetTextOrEmpty(),
          lastError.GetTextOrEmpty());
  }
  return code;
}

bool CSQLDatabase::IsTracing() const { return sharedDebugLog != nullptr || log != nullptr; }

void CSQLDatabase::Trace(int32_t type, const char* name, const char* text, const char* detail) {
  if (!IsTracing()) return;
  // Two hex digits per byte plus the terminator: a 64-bit pointer needs at most 17 of the 18
  // bytes.
  char address[2 + 2 * sizeof(void*)];
  std::snprintf(address, sizeof address, "%" PRIxPTR, reinterpret_cast<uintptr_t>(this));
  CStr line(256);
  line.Append(name);
  line.Append("(");
  line.Append(address);
  if (text != nullptr) {
    line.Append(":");
    line.Append(text);
    // The text DONE marks a finished statement and gets the change count, as in
    // "Execute(7f10:DONE[1])".
    if (std::strcmp(text, "DONE") == 0) {
      line.Append("[");
      line.AppendInt(GetChanges());
      line.Append("]");
    }
  }
  line.Append(")");
  if (detail != nullptr) {
    line.Append(" ");
    line.Append(detail);
  }
  if (sharedDebugLog != nullptr) sharedDebugLog->Write(type, kTraceLineLevel, line.GetTextOrEmpty());
  if (log != nullptr) log->Write(type, kTraceLineLevel, line.GetTextOrEmpty());
}

int32_t CSQLDatabase::Begin(int32_t kind) {
  switch (kind) {
    case kSQLBeginDeferred:
      return ExecuteText("BEGIN DEFERRED TRANSACTION");
    case kSQLBeginImmediate:
      return ExecuteText("BEGIN IMMEDIATE TRANSACTION");
    case kSQLBeginExclusive:
      return ExecuteText("BEGIN EXCLUSIVE TRANSACTION");
    default:
      return ExecuteText("BEGIN TRANSACTION");
  }
}

int32_t CSQLDatabase::Commit() {
  // A plain Commit also ends a batch, so the next BatchBegin starts a new one instead of counting
  // on.
  batchCount = -1;
  Trace(kSQLTraceStep, "Execute", kCommitTrace, nullptr);
  return ExecuteText("COMMIT");
}

int32_t CSQLDatabase::Rollback() {
  batchCount = -1;
  return ExecuteText("ROLLBACK");
}

int32_t CSQLDatabase::BatchBegin() {
  // With the default limit of 1000, call 1 begins the batch with count 0, call 1001 brings it to
  // 1000 and is still within the limit, and call 1002 reaches 1001, commits and begins anew. A
  // call that only counts answers 0; one that begins answers the code of BEGIN.
  if (batchCount >= 0) {
    batchCount++;
    const TimeValue now = GetCachedTime();
    // The age must exceed the limit here: at exactly 300 seconds the batch goes on, while
    // BatchCommitIfDue already commits it.
    if (now - batchStart <= batchMaxSeconds && batchCount <= batchMaxOps) return kSQLOk;
    const int32_t code = BatchCommit();
    if (!IsSQLSuccess(code)) return code;
  }
  const int32_t code = Begin(kSQLBeginExclusive);
  batchCount = 0;
  batchStart = GetCachedTime();
  return code;
}

int32_t CSQLDatabase::BatchCommit() {
  if (batchCount < 0) return kSQLOk;
  int32_t code = Commit();
  if (IsSQLSuccess(code) && (effectiveFlags & kSQLOpenWal) != 0) code = Checkpoint();
  return code;
}

int32_t CSQLDatabase::BatchCommitIfDue() {
  if (batchCount < 0 || GetCachedTime() - batchStart < batchMaxSeconds) return kSQLOk;
  return BatchCommit();
}

int32_t CSQLDatabase::ExpireBatch() {
  // The next BatchBegin raises the 1001 to 1002, which is over the limit of 1000. With no batch
  // open the count stays at -1, so nothing is committed.
  if (batchCount >= 0) batchCount = batchMaxOps + 1;
  return kSQLOk;
}

void CSQLDatabase::RegisterStatement(CSQLStatement* statement) {
  CSingleLock guard(&lock, 1);
  statements.SetAt(-1, statement);
}

void CSQLDatabase::UnregisterStatement(CSQLStatement* statement) {
  CSingleLock guard(&lock, 1);
  // Removes one entry per call, and an unknown statement is ignored.
  for (int32_t index = statements.count - 1; index >= 0; index--) {
    if (statements.items[index] == statement) {
      statements.RemoveAt(index);
      return;
    }
  }
}

void CSQLDatabase::AttachStatement(CSQLStatement* statement) {
  CSingleLock guard(&lock, 1);
  attached.SetAt(-1, statement);
}

void CSQLDatabase::DetachStatement(CSQLStatement* statement) {
  CSingleLock guard(&lock, 1);
  for (int32_t index = attached.count - 1; index >= 0; index--) {
    if (attached.items[index] == statement) {
      attached.RemoveAt(index);
      return;
    }
  }
}

sqlite3_stmt* CSQLDatabase::TakeStatement(const char* sql, int32_t length) {
  if (sql == nullptr || length <= 0) return nullptr;
  CSingleLock guard(&lock, 1);
  if (handle == nullptr || kept.empty()) return nullptr;
  const auto found = kept.find(std::string(sql, static_cast<size_t>(length)));
  if (found == kept.end()) return nullptr;
  sqlite3_stmt* statement = found->second;
  // Taking the entry out hands ownership to the caller, so two users of the same text never share
  // one engine statement. On null the caller has to prepare its own.
  kept.erase(found);
  return statement;
}

void CSQLDatabase::KeepStatement(sqlite3_stmt* statement) {
  if (statement == nullptr) return;
  // Kept under the text the engine compiled, so that a statement is only ever handed to
  // an owner of that same text. A statement whose last step failed is not trusted again;
  // long texts are one-off builds that would only crowd out the ones run again and again.
  const char* sql = sqlite3_sql(statement);
  const size_t length = sql != nullptr ? std::strlen(sql) : 0;
  // The tests run in this order so that a statement with an empty or overlong text is finalised
  // without a reset; sqlite3_reset repeats the error of a failed last step.
  const bool reusable = length > 0 && length <= kMaxKeptTextLength &&
                        sqlite3_reset(statement) == SQLITE_OK;
  CSingleLock guard(&lock, 1);
  // Also refuses a statement of another connection, which must not be handed out for this handle.
  if (!reusable || handle == nullptr || sqlite3_db_handle(statement) != handle) {
    sqlite3_finalize(statement);
    return;
  }
  // A reset keeps the bindings, so without this the next owner would start with the previous
  // owner's values.
  sqlite3_clear_bindings(statement);
  if (kept.size() >= kMaxKeptStatements) {
    // The map is unordered, so the one dropped at 64 entries is an arbitrary one, not the oldest.
    sqlite3_finalize(kept.begin()->second);
    kept.erase(kept.begin());
  }
  // Several statements of the same text may be kept side by side, which happens when they were in
  // use at the same time.
  kept.emplace(std::string(sql, length), statement);
}

void CSQLDatabase::FinalizeKept() {
  CSingleLock guard(&lock, 1);
  for (auto& entry : kept) sqlite3_finalize(entry.second);
  kept.clear();
}

int32_t CSQLDatabase::GetKeptCount() {
  CSingleLock guard(&lock, 1);
  return static_cast<int32_t>(kept.size());
}

int32_t CSQLDatabase::GetRegisteredCount() {
  CSingleLock guard(&lock, 1);
  return statements.count;
}

int32_t CSQLDatabase::GetChanges() const {
  return handle != nullptr ? sqlite3_changes(handle) : 0;
}

bool CSQLDatabase::IsInTransaction() const {
  // SQLite switches autocommit off from BEGIN until COMMIT or ROLLBACK, so 0 means that a
  // transaction is open.
  return handle != nullptr && sqlite3_get_autocommit(handle) == 0;
}

int64_t CSQLDatabase::GetLastInsertRowId() const {
  return handle != nullptr ? sqlite3_last_insert_rowid(handle) : 0;
}

int64_t CSQLDatabase::GetMemoryUsed() const { return sqlite3_memory_used(); }

int32_t GetSQLiteVersion(CXStr& version, CXStr& sourceId, int32_t& number) {
  version.SetText(sqlite3_libversion());
  sourceId.SetText(sqlite3_sourceid());
  number = sqlite3_libversion_number();
  return kSQLDone;
}
