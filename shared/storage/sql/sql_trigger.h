// CSQLTrigger: the in-memory description of one trigger of a CSQLTable: event, timing,
// optional column (UPDATE OF), WHEN condition, and the body, which is the trigger's own
// text (it is a CXStr).
//
// Interface: Set (fields, empty body, adds the trigger to the table); the body builders
// AppendTriggerUpdateCount[If], AppendTriggerUpdateFrom[If], AppendTriggerDelete,
// AppendTriggerDeleteRow, AppendTriggerInsert, each appending one statement; the public
// fields event, timing, column, when.
//
// Row references: the builders take an old/new flag (true writes "old.", false "new.");
// the forms ending in If write "new." whatever the flag says when the trigger's event is
// INSERT, where no old row exists.
//
// The trigger is created as "trg" + del/upd/ins + table [+ column] with IF NOT EXISTS, so a
// trigger whose body changes needs a new name (CSQLStatement::BeginTrigger).
//
// Security: every text is SQL from the program (schema descriptors and constants).
#ifndef SHARED_STORAGE_SQL_SQL_TRIGGER_H
#define SHARED_STORAGE_SQL_SQL_TRIGGER_H

#include <cstdint>

#include "shared/base/strings/xstr.h"

class CSQLTable;
class CXSZList;

// Events and timings of a trigger.
inline constexpr int32_t kSQLTriggerDelete = 0;
inline constexpr int32_t kSQLTriggerUpdate = 1;
inline constexpr int32_t kSQLTriggerInsert = 2;
inline constexpr int32_t kSQLTriggerBefore = 0;
inline constexpr int32_t kSQLTriggerAfter = 1;
inline constexpr int32_t kSQLTriggerInsteadOf = 2;

class CSQLTrigger : public CXStr {
 public:
  CSQLTrigger() = default;
  ~CSQLTrigger() override = default;
  CSQLTrigger(const CSQLTrigger&) = delete;
  CSQLTrigger& operator=(const CSQLTrigger&) = delete;

  // Sets the fields, empties the body and adds the trigger to the table. A null or empty
  // WHEN text means none.
  void Set(CSQLTable& table, int32_t triggerEvent, int32_t triggerTiming,
           const CXStr* triggerColumn, const char* whenText);

  // UPDATE t SET c=c(+|-)delta WHERE t.<target or rowid>=(old|new).<key>;
  void AppendTriggerUpdateCount(const CXStr& table, const CXStr& countColumn, int32_t delta,
                                const CXStr& keyColumn, bool useOld, const CXStr* target);
  void AppendTriggerUpdateCountIf(const CXStr& table, const CXStr& countColumn, int32_t delta,
                                  const CXStr& keyColumn, bool useOld, const CXStr* target);
  // UPDATE t SET c=t.<source> WHERE t.<target or rowid>=(old|new).<key>;
  void AppendTriggerUpdateFrom(const CXStr& table, const CXStr& targetColumn,
                               const CXStr& keyColumn, bool useOld, const CXStr* target,
                               const CXStr& source);
  void AppendTriggerUpdateFromIf(const CXStr& table, const CXStr& targetColumn,
                                 const CXStr& keyColumn, bool useOld, const CXStr* target,
                                 const CXStr& source);
  // DELETE  FROM t WHERE t.c=old.<key>;
  void AppendTriggerDelete(const CXStr& table, const CXStr& matchColumn, const CXStr& keyColumn);
  // DELETE  FROM t WHERE t.rowid=old.rowid;
  void AppendTriggerDeleteRow(const CXStr& table);
  // INSERT INTO t (a,b) VALUES (new.x,new.y);
  void AppendTriggerInsert(const CXStr& table, const CXSZList& columns,
                           const CXSZList& valueColumns);

  int32_t event = kSQLTriggerUpdate;  // kSQLTriggerDelete, Update or Insert
  int32_t timing = kSQLTriggerAfter;  // kSQLTriggerBefore, After or InsteadOf
  const CXStr* column = nullptr;      // UPDATE OF column, also part of the name; may be null
  CXStr when;                         // WHEN condition; empty for none

 private:
  bool UsesOld(bool useOld) const { return useOld && event != kSQLTriggerInsert; }
  // " WHERE t" then "." target or ".rowid", "=old." or "=new.", the key and ";".
  void AppendRowMatch(const CXStr& table, const CXStr& keyColumn, bool useOld, const CXStr* target);
};

#endif  // SHARED_STORAGE_SQL_SQL_TRIGGER_H
