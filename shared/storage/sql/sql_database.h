// CSQLDatabase: the system's one handle on an SQLite database file (the user database, the
// SQL index of the e-mail stores and the archive index each own one).
//
// Interface:
//   settings (public fields, assigned between construction and Open): openFlags,
//     busyTimeoutMs, journalMode, sharedCache, logName;
//   Open / OpenOrCreate / Close; the pragmas (Pragma, Vacuum, SetCacheSize, Checkpoint)
//     and the key operations (SetKey, Rekey, SetKeyPragma);
//   Execute (a CSQLStatement), Prepare, ExecuteText (a plain SQL text);
//   Begin / Commit / Rollback, and the long-running batch (BatchBegin, BatchCommit,
//     BatchCommitIfDue, ExpireBatch) that commits every batchMaxOps operations or batchMaxSeconds seconds;
//   RegisterStatement / UnregisterStatement: the statements prepared on this connection,
//     finalised by the destructor;
//   Trace: one line to the shared debug log and the per-database log;
//   GetChanges, IsInTransaction, GetLastInsertRowId, GetMemoryUsed, BlobGet, BlobRead;
//   GetSQLiteVersion (free function).
// CreateTable and GetOrCreateId are members too; they live with the schema descriptors
// and the builders (sql_create_table.cpp, sql_get_or_create_id.cpp).
//
// Results are SQLite's codes, passed up unchanged (sql_result_codes.h); 0, 100 and 101
// all count as success. A closed connection answers 1.
//
// Tracing: when the file "db.log" exists in the log folder (logs/ by default) as the first
// connection of the process is made, every connection traces each statement and outcome
// to that file; a connection whose logName is set also traces to its own log. Trace lines
// carry SQL text, never bound values; a statement marked secret is traced without its
// text.
//
// Security: the SQLite build of the platform has no encryption. The key operations refuse
// (kSQLMisuse) rather than pretend, so no owner can believe a database is encrypted while
// it lies on disk in clear; a key never reaches SQL text or a trace on such a build. A
// database file this connection creates gets mode 0600 (its journals follow it).
// Pragma accepts only an identifier as name and a word, number or correctly quoted
// literal as value, because pragma values cannot be bound.
//
// Concurrency: the statement lists are guarded by the connection's lock; everything else
// is used by one thread at a time under the owner's own lock.
#ifndef SHARED_STORAGE_SQL_SQL_DATABASE_H
#define SHARED_STORAGE_SQL_SQL_DATABASE_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/sql/sql_result_codes.h"

struct sqlite3;
struct sqlite3_stmt;
class CLockedLogFile;
class CSQLBlob;
class CSQLColumn;
class CSQLStatement;
class CSQLTable;

// openFlags values: SQLITE_OPEN_READWRITE, and that plus SQLITE_OPEN_CREATE.
inline constexpr int32_t kSQLOpenReadWrite = 0x2;
inline constexpr int32_t kSQLOpenReadWriteCreate = 0x6;
// Added to the flags by Open: journal mode "WAL", shared cache.
inline constexpr int32_t kSQLOpenWal = 0x80000;
inline constexpr int32_t kSQLOpenSharedCache = 0x20000;

// Kinds of Begin.
inline constexpr int32_t kSQLBeginPlain = 0;
inline constexpr int32_t kSQLBeginDeferred = 1;
inline constexpr int32_t kSQLBeginImmediate = 2;
inline constexpr int32_t kSQLBeginExclusive = 3;

// Types of trace lines (log kinds: error, message, service).
inline constexpr int32_t kSQLTraceFailure = 1;
inline constexpr int32_t kSQLTraceStep = 3;
inline constexpr int32_t kSQLTraceVersion = 5;

class CSQLDatabase {
 public:
  CSQLDatabase();
  // Commits an open batch, finalises the registered statements, closes, releases logs.
  virtual ~CSQLDatabase();
  CSQLDatabase(const CSQLDatabase&) = delete;
  CSQLDatabase& operator=(const CSQLDatabase&) = delete;

  // --- Opening and closing ---------------------------------------------------------------
  void SetOpenFlags(int32_t flags) { openFlags = flags; }
  // Opens the file with the settings and the open pragmas; 0 when already open.
  int32_t Open(const char* path);
  // openFlags := kSQLOpenReadWriteCreate, then Open.
  int32_t OpenOrCreate(const char* path);
  // sqlite3_close; the handle is cleared only when that answers 0 (which needs every
  // statement finalised). 0 when already closed.
  int32_t Close();
  bool IsOpen() const { return handle != nullptr; }

  // --- Keys (refused on an engine without encryption, see the head comment) ------------
  // The key becomes the base-64 form of the text (lines of 68, CR LF) and is sent by the
  // next Open. kSQLMisuse (key unchanged) when the engine cannot encrypt.
  int32_t SetKey(const char* text);
  int32_t Rekey(const char* newKey);
  // PRAGMA key = '<key, quotes doubled>'; (rekey with the flag); never traced in clear.
  int32_t SetKeyPragma(const char* key, bool rekey);
  // Whether the linked SQLite build implements the key pragmas.
  static bool EngineSupportsEncryption();

  // --- Pragmas ----------------------------------------------------------------------------
  // "PRAGMA <name> = <value>;" or, without a value, "PRAGMA <name>;". kSQLMisuse for a
  // name that is not an identifier or a value that is not a word, a number or a quoted
  // literal.
  int32_t Pragma(const char* name, const char* value);
  // Executes VACUUM (the engine has no vacuum pragma; sending one would do nothing and
  // answer success).
  int32_t Vacuum();
  int32_t SetCacheSize(int32_t pages);
  // wal_checkpoint; 1 when closed.
  int32_t Checkpoint();

  // --- Executing ------------------------------------------------------------------------
  // The statement's Execute on this connection (not quiet); *changes := sqlite3_changes.
  // 1 when closed.
  int32_t Execute(CSQLStatement& statement, int32_t* changes = nullptr);
  // sqlite3_prepare_v2 of `length` bytes (the unparsed tail is dropped).
  int32_t Prepare(int32_t length, const char* sql, sqlite3_stmt** statement);
  // Prepare, one step, finalise; on failure lastError holds the engine's message and a
  // failure line is traced, without the text when `secret` (a text that carries values
  // such as passwords). *changes (when given) := sqlite3_changes on success.
  int32_t ExecuteText(int32_t length, const char* sql, int32_t* changes = nullptr,
                      bool secret = false);
  // ExecuteText of a zero-terminated text.
  int32_t ExecuteText(const char* sql, int32_t* changes = nullptr);

  // --- Tracing ----------------------------------------------------------------------------
  // "<name>(<address>[:<text>[[<changes>]]])[ <detail>]" with type `type` and level 2 to
  // the shared debug log and the per-database log, each when present.
  void Trace(int32_t type, const char* name, const char* text, const char* detail);
  // Whether a trace line would go anywhere (callers skip building trace texts otherwise).
  bool IsTracing() const;

  // --- Transactions -----------------------------------------------------------------------
  // kind: kSQLBeginPlain (and any other value), Deferred, Immediate, Exclusive.
  int32_t Begin(int32_t kind);
  // Both end a batch too.
  int32_t Commit();
  int32_t Rollback();
  // Counts one operation of the running batch; begins (exclusive), commits and begins
  // again as the limits say.
  int32_t BatchBegin();
  // Commits an open batch (then checkpoints in WAL mode); 0 when none is open.
  int32_t BatchCommit();
  // The timed commit: BatchCommit when the open batch began batchMaxSeconds or more ago,
  // else 0. Owners call it from an idle timer, so that a batch is committed in time even
  // when no further write comes to pass the limit in BatchBegin.
  int32_t BatchCommitIfDue();
  // Makes the next BatchBegin commit. Answers 0.
  int32_t ExpireBatch();
  // -1 when no batch is open, else the operations counted since it began.
  int32_t GetBatchCount() const { return batchCount; }

  // --- Statements -------------------------------------------------------------------------
  void RegisterStatement(CSQLStatement* statement);
  void UnregisterStatement(CSQLStatement* statement);
  int32_t GetRegisteredCount();
  // Statements that point at this connection, prepared or not; the destructor makes each
  // forget it, so that none is left pointing at a destroyed connection. Called by
  // CSQLStatement as it takes up or drops a connection.
  void AttachStatement(CSQLStatement* statement);
  void DetachStatement(CSQLStatement* statement);
  // The engine statements kept for reuse: the same SQL text is run per message and per
  // recipient, and preparing it each time costs more than the lookup it serves.
  // TakeStatement hands out a kept statement of exactly this text (reset, no bindings) or
  // null; KeepStatement takes one back (resetting it, finalising it when it failed or the
  // store is full). Kept statements are finalised before the connection closes.
  sqlite3_stmt* TakeStatement(const char* sql, int32_t length);
  void KeepStatement(sqlite3_stmt* statement);
  int32_t GetKeptCount();

  // --- Results and engine state ---------------------------------------------------------
  // sqlite3_changes; 0 when closed.
  int32_t GetChanges() const;
  // Whether a transaction is open on the connection (the engine ends one by itself when a
  // write fails on a full disk).
  bool IsInTransaction() const;
  int64_t GetLastInsertRowId() const;
  // sqlite3_memory_used: the engine's memory in the whole process.
  int64_t GetMemoryUsed() const;
  // The engine's message of the last failed ExecuteText or BlobGet (or this layer's
  // refusal).
  const CStr& GetLastError() const { return lastError; }
  // The flags the last Open passed to sqlite3_open_v2.
  int32_t GetEffectiveFlags() const { return effectiveFlags; }
  sqlite3* GetHandle() const { return handle; }

  // The system's own SQL functions on this connection (sql_functions.h): IWILD, MD5,
  // EMAILADDR/EMAILDISP/EMAILDOM and EMAILSUBJ. SQLite result codes; 2 on a closed
  // connection for the e-mail functions.
  int32_t RegisterWildcardFunction();
  int32_t RegisterMD5Function();
  int32_t RegisterEmailFunctions();
  int32_t RegisterSubjectFunction();

  // --- Blobs (sql_blob.cpp) -------------------------------------------------------------
  // Opens an incremental-blob handle on main.<table>.<column> of the row into `blob`
  // (closed first). 1 for a missing table or column, row id 0, or a closed connection.
  int32_t BlobGet(const char* table, const char* column, int64_t rowId, bool readOnly,
                  CSQLBlob& blob);
  // The whole blob into `text` (replacing it); an empty blob leaves text unchanged.
  int32_t BlobRead(const char* table, const char* column, int64_t rowId, CXStr& text);

  // --- Schema and dictionary tables (sql_create_table.cpp, sql_get_or_create_id.cpp) ---
  // Creates or upgrades one table from its descriptor.
  int32_t CreateTable(CSQLTable& table);
  // Looks the value up in the column (an empty value as "_NA_"), inserting it when absent;
  // id := its row id. With a count column the count is raised by `increment`.
  int32_t GetOrCreateId(const CSQLTable& table, const CSQLColumn& column, const char* value,
                        int64_t& id, const CSQLColumn* countColumn, int32_t increment);

  // --- Settings ---------------------------------------------------------------------------
  int32_t openFlags = kSQLOpenReadWrite;
  int32_t busyTimeoutMs = 60000;  // 0 or less: no busy wait
  CXStr journalMode{"PERSIST"};
  uint8_t sharedCache = 0;
  CXStr logName;  // empty: no per-database log
  // Limits of a batch; fixed by the design, settable for tests.
  int32_t batchMaxOps = 1000;
  int32_t batchMaxSeconds = 300;

 private:
  // The three open pragmas and the version line.
  void ApplyOpenPragmas();
  // A Pragma whose statement is traced without its text.
  int32_t RunPragmaText(const CXStr& text, bool secret);

  CCriticalSection lock;                    // guards statements and attached
  CExtendibleList<CSQLStatement> statements;  // registered (prepared); not owned
  CExtendibleList<CSQLStatement> attached;    // every statement pointing here; not owned
  // Finalises every kept statement; called before the handle is closed.
  void FinalizeKept();
  std::unordered_multimap<std::string, sqlite3_stmt*> kept;  // guarded by lock; owned
  CXStr key;                                // base-64 key, only on an encrypting engine
  sqlite3* handle = nullptr;                // null while closed
  std::unique_ptr<CLockedLogFile> log;      // the per-database log
  CStr lastError;
  int32_t batchCount = -1;                  // -1: no batch open
  TimeValue batchStart = 0;
  int32_t effectiveFlags = 0;
};

// Fills the engine's version text, source id and version number; answers 101.
int32_t GetSQLiteVersion(CXStr& version, CXStr& sourceId, int32_t& number);

#endif  // SHARED_STORAGE_SQL_SQL_DATABASE_H
