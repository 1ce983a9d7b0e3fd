// CSQLStatement: one SQL statement over a CSQLDatabase. Its own text (it is a CXStr) is the
// SQL; the builder members (sql_statement_builders.inc) fill the text and the part
// strings, the rest of the class prepares, binds, steps and reads.
//
// Interface:
//   building parts (public fields the builders fill): tables, insertColumns, insertValues,
//     foreignKeys, tableOptions, firstTable, condition, orderAndLimit, groupAndHaving,
//     selectCount, blobs ("$BLOB<n>" parameters bound at the next Prepare);
//   Prepare, Execute (prepares when needed, steps once), Step, Reset, RowReset, BindReset,
//     BindText / BindInt / BindInt64 (1-based placeholders such as "$_PRM1"), Finalize,
//     Clear;
//   column reads by index, by name and by column descriptor (CSQLColumn: its position,
//     else its name): texts (null for SQL NULL or a missing column) and numbers parsed
//     from the text (0 for NULL);
//   collectors that walk the rest of the result into a CSZList or 64-bit arrays;
//   SetSecret: the statement is traced without its text;
//   ParseIntList (free function): "3,,7" into 3, 0, 7.
//
// Life cycle: Building (no engine statement) -> Prepared (registered with its connection)
// -> Stepping (after Execute; IsDone tells whether a row is current) -> back to Prepared
// by RowReset or BindReset -> Finalized by Finalize, Clear, the destructor, a locked
// table or a failed step. A prepared statement is re-run by Execute without preparing it
// again. A statement is attached to the connection it points at; the connection's
// destructor finalises it and makes it forget the connection, so a statement that
// outlives its connection answers 1 instead of reaching freed memory.
//
// Security: values given to the Bind operations never appear in a trace (the trace shows
// the SQL text with its placeholders). Values the builders write into the text are
// quoted (sql_value_quoting.h) and are traced with it: a statement whose text carries a
// secret is marked with SetSecret so that no trace line shows the text.
//
// Concurrency: a statement is used by one thread at a time under its owner's lock; only
// its registration touches shared state, under the connection's lock.
#ifndef SHARED_STORAGE_SQL_SQL_STATEMENT_H
#define SHARED_STORAGE_SQL_SQL_STATEMENT_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/lists/fixed_array.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/storage/sql/sql_blob.h"
#include "shared/storage/sql/sql_condition.h"
#include "shared/storage/sql/sql_result_codes.h"

struct sqlite3_stmt;
class CSQLColumn;
class CSQLDatabase;
class CSQLTable;

// What a trace line shows in place of a secret statement's text.
inline constexpr char kSQLSecretTraceText[] = "<secret statement>";
// The text Prepare leaves in errorText when a blob's "$BLOB<n>" parameter is missing.
inline constexpr char kSQLMissingBlobParameter[] = "Blob bind parameter does not exist";

class CSQLStatement : public CXStr {
 public:
  CSQLStatement();
  // Finalize; blobs never bound are deleted.
  ~CSQLStatement() override;
  CSQLStatement(const CSQLStatement&) = delete;
  CSQLStatement& operator=(const CSQLStatement&) = delete;

  // --- Virtual operations --------------------------------------------------------------
  // Prepares when not prepared (a prepared statement is reused), steps once: 100 with a
  // row, 101 without (IsDone), else the failure code (the statement is then finalised).
  // quiet: failures are not traced. 1 without any connection.
  virtual int32_t Execute(CSQLDatabase* connection, bool quiet);
  // 0 without a connection; else sqlite3_reset and, on success, one step (re-runs the
  // statement from the start) whose code is answered; a finalised statement is executed
  // afresh.
  virtual int32_t Reset();
  virtual int32_t GetColumnCount();
  virtual const char* GetColumnName(int32_t index);
  // The first result column whose name equals `name` exactly; -1 when none.
  virtual int32_t FindColumn(const char* name);
  // sqlite3_reset and row index 0 (bindings stay); needs a connection (1 without).
  virtual int32_t RowReset();
  // One step; on a row the row index moves forward (or back).
  virtual int32_t Step(bool forward);
  // The column at the descriptor's position, or by its name when the position is -1.
  virtual const char* FieldText(const CSQLColumn* column);
  // sqlite3_column_text; null for SQL NULL or an index outside the result.
  virtual const char* GetColumnText(int32_t index);
  virtual const char* ColumnTextByName(const char* name);
  virtual const char* FieldTextByName(const CSQLColumn* column);
  // Numbers are parsed from the column text (leading digits, as atoi): "12abc" is 12;
  // NULL is 0. Values outside 32 bits are clamped to the 32-bit range.
  virtual int32_t GetColumnInt(int32_t index);
  virtual int32_t ColumnIntByName(const char* name);
  virtual int32_t FieldInt(const CSQLColumn* column);
  virtual int64_t ColumnInt64(int32_t index);
  virtual int64_t ColumnInt64ByName(const char* name);
  virtual int64_t FieldInt64(const CSQLColumn* column);
  // Appends every column's text of the row, each followed by ","; answers 0.
  virtual int32_t GetRowText(CXStr& out);
  // Entry i of the list becomes a copy of column i's text (empty for NULL).
  virtual CXSZList& GetRowList(CXSZList& list);
  // When prepared: unregisters from the connection and finalises.
  virtual void Finalize();

  // A new list with one entry per column of the row.
  std::unique_ptr<CXSZList> GetRowList();
  // Called by the connection as it goes: finalises and forgets the connection, so that
  // the statement never reaches a destroyed connection.
  void ReleaseConnection();

  // --- Preparing and binding -----------------------------------------------------------
  // Prepares the text on the connection and binds the staged blobs; registers the
  // statement on success. 1 without a connection.
  int32_t Prepare(CSQLDatabase* connection, bool quiet);
  // Binds are 1-based; each answers 0 on success, else the engine's code (also kept in
  // errorCode, the message in errorText), and 1 when the statement cannot be prepared. A
  // statement that has a connection but was finalised (a locked table, a failed step) is
  // prepared again first, so that the binds reach the statement the next Execute runs.
  // A null text binds NULL.
  int32_t BindText(int32_t index, const char* text);
  int32_t BindText(int32_t index, int32_t length, const char* bytes);
  int32_t BindInt(int32_t index, int32_t value);
  int32_t BindInt64(int32_t index, int64_t value);
  // Clears the bindings and resets (row index 0), preparing again when finalised; 1
  // without a connection.
  int32_t BindReset();

  // --- Reading --------------------------------------------------------------------------
  // GetChanges of the connection (0 without one).
  int32_t GetChanges();
  int64_t GetInt64ByName(const char* name) { return ColumnInt64ByName(name); }
  // sqlite3_column_int64 of column 0 (the one read not parsed from text).
  int64_t GetFirstColumnInt64();
  // The column's text cut at "," outside double quotes (quotes kept, empty pieces
  // dropped); null for an empty or NULL text.
  std::unique_ptr<CXSZList> SplitColumn(int32_t index);
  // ParseIntList of the column's text; answers the array's count.
  int32_t ColumnIntList(int32_t index, CInt64FixedArray& array);
  int32_t ColumnIntListByName(const char* name, CInt64FixedArray& array);

  // --- Collectors: from the current row to the end of the result ----------------------------
  // With byName and a name, that column of each row, else every column of each row, added
  // to the list (AddUnique with exact comparison when unique). Answers the list's count.
  int32_t CollectColumnByName(bool byName, const char* name, CSZList& list, bool unique);
  int32_t CollectColumn(const CSQLColumn* column, CSZList& list, bool unique);
  // Appends the named column's 64-bit value of every row; answers the array's count.
  int32_t CollectInt64ByName(const char* name, CInt64FixedArray& array);
  int32_t CollectFieldInt64(const CSQLColumn* column, CInt64FixedArray& array);
  // Appends A's value to arrayA and B's to arrayB for every row; answers arrayA's count.
  int32_t CollectRowIdPairs(const CSQLColumn* columnA, CInt64FixedArray& arrayA,
                            const CSQLColumn* columnB, CInt64FixedArray& arrayB);

  // --- Builders: the members that write the SQL text from parts ----------------------
#include "shared/storage/sql/sql_statement_builders.inc"

  // Empties the statement for reuse: finalised, text and parts emptied, errorCode 0.
  // errorText, tableOptions, blobs and the condition's connector flag stay.
  void Clear();

  // --- State ------------------------------------------------------------------------------
  // Traces show "<secret statement>" in place of the text.
  void SetSecret(bool on) { secret = on; }
  bool IsSecret() const { return secret; }
  bool IsPrepared() const { return stmt != nullptr; }
  // Whether the first step found no row.
  bool IsDone() const { return done != 0; }
  int32_t GetRowIndex() const { return rowIndex; }
  int32_t GetErrorCode() const { return errorCode; }
  const ::CStr& GetErrorText() const { return errorText; }
  CSQLDatabase* GetDatabase() const { return database; }
  sqlite3_stmt* GetHandle() const { return stmt; }

  // --- Building parts (filled by the builders) ----------------------------------------
  CXSZList tables;        // tables referred to, each once, optionally " AS " alias
  CXStr insertColumns;    // column names of an INSERT, each followed by ","
  CXStr insertValues;     // values of an INSERT, each followed by ","
  CXStr foreignKeys;      // FOREIGN KEY clauses of a CREATE TABLE
  CXStr tableOptions;     // put before the closing ");" of a CREATE (VIRTUAL) TABLE
  CXStr firstTable;       // first table of a join select
  CSQLCondition condition;  // the WHERE text
  CXStr orderAndLimit;    // ORDER BY part, then LIMIT part
  CXStr groupAndHaving;   // GROUP BY part and HAVING part
  int32_t selectCount = 0;  // select-list items added so far
  // Blobs bound to "$BLOB0", "$BLOB1" ... at the next Prepare; owned until then.
  CExtendibleList<CSQLBlob> blobs;

 private:
  // Binds the staged blobs to their "$BLOB<n>" parameters.
  void BindStagedBlobs();
  // Records errorCode and the engine's message of the connection.
  void RecordEngineError(int32_t code);
  // A failure of Execute: traced unless quiet; answers the code.
  int32_t FailExecute(int32_t code, bool quiet);
  // The text a trace line shows: the SQL, or the secret marker.
  const char* TraceText() const;
  // A bind's result handling.
  int32_t FinishBind(int32_t code);
  // Points the statement at another connection (or none), attached to it.
  void SetConnection(CSQLDatabase* connection);
  // Prepares a statement that has a connection and a text but no engine statement.
  bool EnsurePrepared();
  // Whether a result row is current.
  bool HasRow() const;
  void DeleteStagedBlobs();

  int32_t rowIndex = 0;
  sqlite3_stmt* stmt = nullptr;
  CSQLDatabase* database = nullptr;  // not owned
  uint8_t done = 0;
  int32_t errorCode = 0;
  ::CStr errorText;
  bool secret = false;
};

// Cuts the text at every "," and appends each piece's number (an empty piece between
// commas or before the first one gives 0; an empty last piece is not appended; a null or
// empty text appends nothing). Answers the array's count.
int32_t ParseIntList(const char* text, CInt64FixedArray& array);

#endif  // SHARED_STORAGE_SQL_SQL_STATEMENT_H
