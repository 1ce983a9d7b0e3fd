// CSQLStatement: the execution side: preparing with staged blobs, executing and stepping,
// binding, resetting, finalising and clearing. Column reads are in
// sql_statement_columns.cpp, the collectors in sql_statement_collectors.cpp.
#include "shared/storage/sql/sql_statement.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "shared/storage/sql/sql_database.h"

namespace {

// Runs the text held by the statement through SQLite. Prepare takes a kept engine statement from
// the connection or compiles a new one, binds staged blobs and registers the statement; Execute
// prepares when necessary and makes the first step, and Step fetches further rows. Finalize hands
// the engine statement back to the connection, or destroys it when the text is secret. The stmt
// and database pointers are the shared state: a null stmt means that the next Execute or bind has
// to prepare first.
constexpr char kNoDatabase[] = "No DB";
constexpr char kTableLocked[] = "A table in the database is locked";
constexpr char kEmptyStatement[] = "Empty SQL statement";
constexpr char kSelectPrefix[] = "SELECT ";
constexpr char kBlobParameterPrefix[] = "$BLOB";

}  // namespace

CSQLStatement::CSQLStatement() = default;

CSQLStatement::~CSQLStatement() {
  // Must come before the connection is dropped, since Finalize unregisters and returns the engine
  // statement through it.
  CSQLStatement::Finalize();
  SetConnection(nullptr);
  DeleteStagedBlobs();
}

void CSQLStatement::SetConnection(CSQLDatabase* connection) {
  // Setting the same connection again is a no-op, which prevents a second attach. A prepared
  // statement belongs to its old connection, so callers finalize before switching.
  if (connection == database) return;
  if (database != nullptr) database->DetachStatement(this);
  database = connection;
  if (connection != nullptr) connection->AttachStatement(this);
}

void CSQLStatement::DeleteStagedBlobs() { blobs.DeleteAll(); }

const char* CSQLStatement::TraceText() const { return secret ? kSQLSecretTraceText : GetTextOrEmpty(); }

void CSQLStatement::RecordEngineError(int32_t code) {
  errorCode = code;
  sqlite3* handle = database != nullptr ? database->GetHandle() : nullptr;
  // The message is copied at once because SQLite may overwrite it on the next call for the same
  // handle.
  errorText.AssignCString(handle != nullptr ? sqlite3_errmsg(handle) : kNoDatabase);
}

int32_t CSQLStatement::Prepare(CSQLDatabase* connection, bool /*quiet*/) {
  if (connection == nullptr) return kSQLError;
  Finalize();  // a statement is registered at most once
  SetConnection(connection);
  if (!connection->IsOpen()) {
    errorCode = kSQLError;
    errorText.AssignCString(kNoDatabase);
    return kSQLError;  // staged blobs stay for a later try
  }
  // A secret text skips the lookup and is always compiled anew, matching Finalize, which never
  // hands one back.
  stmt = secret ? nullptr : connection->TakeStatement(GetTextOrEmpty(), GetLength());
  const int32_t code =
      stmt != nullptr
          ? kSQLOk
          : sqlite3_prepare_v2(connection->GetHandle(), GetTextOrEmpty(), GetLength(), &stmt,
                               nullptr);
  // SQLite reports success with a null statement when the text is empty or only a comment, so
  // success alone does not prove that there is something to bind.
  if (code == kSQLOk && stmt != nullptr) BindStagedBlobs();
  // Blobs are consumed by this attempt whether or not it succeeded; a later Prepare needs them
  // staged again.
  DeleteStagedBlobs();
  if (code == kSQLOk) {
    if (stmt != nullptr) connection->RegisterStatement(this);
    return kSQLOk;
  }
  RecordEngineError(code);
  Finalize();
  return code;
}

void CSQLStatement::BindStagedBlobs() {
  char name[32];
  for (int32_t index = 0; index < blobs.count; index++) {
    std::snprintf(name, sizeof name, "%s%ld", kBlobParameterPrefix, static_cast<long>(index));
    const int parameter = sqlite3_bind_parameter_index(stmt, name);
    // Blob 0 belongs to $BLOB0, blob 1 to $BLOB1 and so on. Index 0 means that the text has no
    // such parameter; this is noted in errorText and the remaining blobs are still bound.
    if (parameter == 0) {
      errorText.AssignCString(kSQLMissingBlobParameter);
      continue;
    }
    const CSQLBlob* blob = blobs.items[index];
    if (blob == nullptr) continue;
    const ::CStr* data = blob->GetData();
    if (data != nullptr) {
      // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because Prepare deletes
      // the staged blobs right afterwards.
      if (sqlite3_bind_blob(stmt, parameter, data->GetData(), data->GetLength(),
                            SQLITE_TRANSIENT) != SQLITE_OK) {
        errorText.AssignCString(sqlite3_errmsg(database->GetHandle()));
      }
    } else {
      // A blob without data reserves its size as zero bytes.
      sqlite3_bind_zeroblob(stmt, parameter, blob->GetBindSize());
    }
  }
}

int32_t CSQLStatement::Execute(CSQLDatabase* connection, bool quiet) {
  // The argument counts only while no connection is set; otherwise the statement stays with the
  // one it has.
  if (connection != nullptr && database == nullptr) SetConnection(connection);
  int32_t code = kSQLOk;
  if (stmt == nullptr) code = Prepare(database, quiet);
  if (database == nullptr) {
    if (quiet) errorText.AssignCString(kNoDatabase);
    return code;
  }
  database->Trace(kSQLTraceStep, "Execute", TraceText(), nullptr);
  if (code != kSQLOk) return FailExecute(code, quiet);
  if (stmt == nullptr) {
    // A text without any statement (empty, or only a comment) runs nothing: a builder
    // fault, not a success.
    errorText.AssignCString(kEmptyStatement);
    return FailExecute(kSQLMisuse, quiet);
  }
  code = sqlite3_step(stmt);
  rowIndex = 0;
  switch (code) {
    case SQLITE_ROW:
      database->Trace(kSQLTraceStep, "Execute", "ROWS", nullptr);
      done = 0;
      return kSQLRow;
    case SQLITE_DONE:
      if (database->IsTracing()) {
        // 7 is the length of "SELECT " with its space. The comparison is case-sensitive and
        // affects only the trace word.
        const bool select = std::strncmp(GetTextOrEmpty(), kSelectPrefix, 7) == 0;
        database->Trace(kSQLTraceStep, "Execute", select ? "NOROWS" : "DONE", nullptr);
      }
      done = 1;
      return kSQLDone;
    case SQLITE_LOCKED: {
      const char* message = sqlite3_errmsg(database->GetHandle());
      // The message is copied before Finalize touches the handle. This failure is traced even when
      // quiet is set.
      errorText.AssignCString(message != nullptr && *message != 0 ? message : kTableLocked);
      Finalize();
      database->Trace(kSQLTraceFailure, "Execute", errorText.GetTextOrEmpty(), nullptr);
      return kSQLLocked;
    }
    default:
      errorText.AssignCString(sqlite3_errmsg(database->GetHandle()));
      Finalize();
      return FailExecute(code, quiet);
  }
}

// Passes the code through unchanged; quiet suppresses only the trace.
int32_t CSQLStatement::FailExecute(int32_t code, bool quiet) {
  if (quiet) return code;
  database->Trace(kSQLTraceFailure, "Execute", errorText.GetTextOrEmpty(), nullptr);
  return code;
}

int32_t CSQLStatement::Reset() {
  if (database == nullptr) return kSQLOk;
  // Without an engine statement there is nothing to rewind, so a full Execute takes its place.
  // Otherwise the statement is rewound and stepped at once, and the result is that of the first
  // step, with bindings kept.
  if (stmt == nullptr) return Execute(database, false);
  int32_t code = sqlite3_reset(stmt);
  rowIndex = 0;
  if (IsSQLSuccess(code)) code = sqlite3_step(stmt);
  return code;
}

// Rewinds without stepping, unlike Reset, so the next Step delivers the first row.
int32_t CSQLStatement::RowReset() {
  if (database == nullptr) return kSQLError;
  database->Trace(kSQLTraceStep, "RowReset", nullptr, nullptr);
  rowIndex = 0;
  return stmt != nullptr ? sqlite3_reset(stmt) : kSQLOk;
}

int32_t CSQLStatement::Step(bool forward) {
  if (stmt == nullptr) return kSQLMisuse;
  const int32_t code = sqlite3_step(stmt);
  // Execute leaves rowIndex at 0 on the first row. Stepping forward through three rows gives 0, 1,
  // 2, and the final step, which returns no row, leaves it at 2.
  if (code == SQLITE_ROW) rowIndex += forward ? 1 : -1;
  return code;
}

void CSQLStatement::Finalize() {
  if (stmt == nullptr) return;
  if (database != nullptr) database->UnregisterStatement(this);
  // The engine statement goes back to its connection for the next statement of the same
  // text; a secret text is never kept beyond its owner.
  if (database != nullptr && !secret) {
    database->KeepStatement(stmt);
  } else {
    sqlite3_finalize(stmt);
  }
  stmt = nullptr;
}

void CSQLStatement::ReleaseConnection() {
  Finalize();
  SetConnection(nullptr);
}

// A statement finalised behind its owner's back (a locked table or a failed step) is
// prepared again here, so that the owner's binds are not lost and the next Execute does
// not run with its parameters silently NULL.
bool CSQLStatement::EnsurePrepared() {
  if (stmt == nullptr && database != nullptr && GetLength() > 0) Prepare(database, false);
  return stmt != nullptr;
}

// Turns a bind result into the statement's error state; success leaves an earlier error untouched.
int32_t CSQLStatement::FinishBind(int32_t code) {
  if (code == SQLITE_OK) return kSQLOk;
  RecordEngineError(code);
  return code;
}

int32_t CSQLStatement::BindText(int32_t index, const char* text) {
  if (!EnsurePrepared()) return kSQLError;
  // A null pointer binds SQL NULL, which differs from an empty string. Parameter indexes start at
  // 1 in SQLite.
  if (text == nullptr) return FinishBind(sqlite3_bind_null(stmt, index));
  return FinishBind(sqlite3_bind_text(stmt, index, text, static_cast<int>(std::strlen(text)),
                                      SQLITE_TRANSIENT));
}

int32_t CSQLStatement::BindText(int32_t index, int32_t length, const char* bytes) {
  if (!EnsurePrepared()) return kSQLError;
  if (bytes == nullptr) return FinishBind(sqlite3_bind_null(stmt, index));
  // The length is in bytes, so the text needs no terminator. SQLite copies it, and the caller may
  // release the buffer afterwards.
  return FinishBind(sqlite3_bind_text(stmt, index, bytes, length, SQLITE_TRANSIENT));
}

int32_t CSQLStatement::BindInt(int32_t index, int32_t value) {
  if (!EnsurePrepared()) return kSQLError;
  return FinishBind(sqlite3_bind_int(stmt, index, value));
}

int32_t CSQLStatement::BindInt64(int32_t index, int64_t value) {
  if (!EnsurePrepared()) return kSQLError;
  return FinishBind(sqlite3_bind_int64(stmt, index, value));
}

int32_t CSQLStatement::BindReset() {
  if (database == nullptr) return kSQLError;
  rowIndex = 0;
  // Prefers the code recorded by a failed Prepare over the general kSQLError.
  if (!EnsurePrepared()) return errorCode != kSQLOk ? errorCode : kSQLError;
  database->Trace(kSQLTraceStep, "BindReset", nullptr, nullptr);
  // sqlite3_reset keeps bound values, so they are cleared separately; parameters not bound again
  // then read as NULL.
  int32_t code = sqlite3_clear_bindings(stmt);
  if (IsSQLSuccess(code)) code = sqlite3_reset(stmt);
  return code;
}

int32_t CSQLStatement::GetChanges() { return database != nullptr ? database->GetChanges() : 0; }

// Returns the statement to an empty builder for new text. The connection, the secret flag and
// staged blobs are left as they are, so the next text can run on the same database.
void CSQLStatement::Clear() {
  selectCount = 0;
  Finalize();
  errorCode = 0;
  done = 0;
  Empty();
  firstTable.Empty();
  condition.Empty();
  foreignKeys.Empty();
  insertColumns.Empty();
  insertValues.Empty();
  tables.DeleteAll();
  orderAndLimit.Empty();
  groupAndHaving.Empty();
}
