// CSQLTrigger (see sql_trigger.h).
#include "shared/storage/sql/sql_trigger.h"

#include "shared/base/lists/xsz_list.h"
#include "shared/storage/sql/sql_table.h"
#include "shared/storage/sql/sql_value_quoting.h"

// Builds the body of a trigger as SQL in the object's own text. Set comes first, because it
// empties that text, and the event it stores decides whether the If forms may refer to the old
// row. Each public builder then appends one complete statement ending in ";", so several calls
// form a body that runs in call order. The update builders share AppendRowMatch for their WHERE
// clause.
void CSQLTrigger::Set(CSQLTable& table, int32_t triggerEvent, int32_t triggerTiming,
                      const CXStr* triggerColumn, const char* whenText) {
  event = triggerEvent;
  timing = triggerTiming;
  // Only the pointer is kept, so the column must outlive its use by this trigger.
  column = triggerColumn;
  when.SetText(whenText);
  Empty();
  table.AddTrigger(this);
}

void CSQLTrigger::AppendRowMatch(const CXStr& table, const CXStr& keyColumn, bool useOld,
                                 const CXStr* target) {
  Append(" WHERE ");
  AppendStr(table);
  AppendChar('.');
  if (target != nullptr) {
    AppendStr(*target);
  } else {
    // Without a target the key column must hold a rowid of the table: table t, key k and useOld
    // give " WHERE t.rowid=old.k;".
    Append("rowid");
  }
  Append(useOld ? "=old." : "=new.");
  AppendStr(keyColumn);
  AppendChar(';');
}

void CSQLTrigger::AppendTriggerUpdateCount(const CXStr& table, const CXStr& countColumn,
                                           int32_t delta, const CXStr& keyColumn, bool useOld,
                                           const CXStr* target) {
  Append("UPDATE ");
  AppendStr(table);
  Append(" SET ");
  AppendStr(countColumn);
  AppendChar('=');
  AppendStr(countColumn);
  // A delta of 0 still needs its operator: "c=c0" would name another column.
  if (delta >= 0) AppendChar('+');
  // A negative delta brings its own sign: -1 gives "c=c-1" and 2 gives "c=c+2".
  AppendSQLNumber(*this, delta);
  AppendRowMatch(table, keyColumn, useOld, target);
}

void CSQLTrigger::AppendTriggerUpdateCountIf(const CXStr& table, const CXStr& countColumn,
                                             int32_t delta, const CXStr& keyColumn, bool useOld,
                                             const CXStr* target) {
  // On an INSERT trigger UsesOld turns a true flag into false, since SQLite rejects a reference to
  // old there. For other events the flag passes through unchanged.
  AppendTriggerUpdateCount(table, countColumn, delta, keyColumn, UsesOld(useOld), target);
}

void CSQLTrigger::AppendTriggerUpdateFrom(const CXStr& table, const CXStr& targetColumn,
                                          const CXStr& keyColumn, bool useOld, const CXStr* target,
                                          const CXStr& source) {
  Append("UPDATE ");
  AppendStr(table);
  Append(" SET ");
  AppendStr(targetColumn);
  AppendChar('=');
  AppendStr(table);
  AppendChar('.');
  // The source is qualified with the updated table, so its value comes from the row being changed;
  // old or new only helps to find that row.
  AppendStr(source);
  AppendRowMatch(table, keyColumn, useOld, target);
}

void CSQLTrigger::AppendTriggerUpdateFromIf(const CXStr& table, const CXStr& targetColumn,
                                            const CXStr& keyColumn, bool useOld,
                                            const CXStr* target, const CXStr& source) {
  AppendTriggerUpdateFrom(table, targetColumn, keyColumn, UsesOld(useOld), target, source);
}

// The key is read from old whatever the event, so this suits DELETE and UPDATE triggers only.
// Every row whose match column equals the key goes, not just one.
void CSQLTrigger::AppendTriggerDelete(const CXStr& table, const CXStr& matchColumn,
                                      const CXStr& keyColumn) {
  Append("DELETE  FROM ");
  AppendStr(table);
  Append(" WHERE ");
  AppendStr(table);
  AppendChar('.');
  AppendStr(matchColumn);
  Append("=old.");
  AppendStr(keyColumn);
  AppendChar(';');
}

void CSQLTrigger::AppendTriggerDeleteRow(const CXStr& table) {
  Append("DELETE  FROM ");
  AppendStr(table);
  Append(" WHERE ");
  AppendStr(table);
  // Fits a table whose rows share their rowid with the rows of the trigger's table.
  Append(".rowid=old.rowid;");
}

void CSQLTrigger::AppendTriggerInsert(const CXStr& table, const CXSZList& columns,
                                      const CXSZList& valueColumns) {
  Append("INSERT INTO ");
  AppendStr(table);
  Append(" (");
  for (int32_t index = 0; index < columns.GetCount(); index++) {
    if (index > 0) AppendChar(',');
    Append(columns.GetAt(index));
  }
  Append(") VALUES (");
  // Values pair with columns by position and each loop runs to its own count, so both lists need
  // the same length; SQLite rejects an INSERT whose counts differ.
  for (int32_t index = 0; index < valueColumns.GetCount(); index++) {
    if (index > 0) AppendChar(',');
    Append("new.");
    Append(valueColumns.GetAt(index));
  }
  Append(");");
}
