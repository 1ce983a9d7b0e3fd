// CEmailStoreIndexResult: the cursor of an index row query (see email_store_search.h).
#include <cstring>

#include "shared/stores/email_store_search.h"

// Presents the rows of a statement as a forward-only cursor that owns both the statement and the
// lock it was given. Next moves from row to row, and the getters read the row it stopped on, by
// position or by column name. Once Next sets atEnd the getters yield empty text, and nothing here
// rewinds the cursor.
CEmailStoreIndexResult::CEmailStoreIndexResult(std::unique_ptr<CSingleLock> lock,
                                               std::unique_ptr<CSQLStatement> statement)
    : lock(std::move(lock)), statement(std::move(statement)) {}

// The statement is finalized and freed before the lock goes, so it is never alive without the
// lock.
CEmailStoreIndexResult::~CEmailStoreIndexResult() {
  if (statement) statement->Finalize();
  statement.reset();
  lock.reset();
}

int32_t CEmailStoreIndexResult::Next() {
  if (!statement || atEnd) return -1;
  // The statement arrives already stepped onto its first row, so the first call only reports that
  // row; stepping here would skip it. With two rows the calls return 0, 0, -1, and only the last
  // two step.
  if (firstRowPending) {
    firstRowPending = false;
    if (statement->IsPrepared() && !statement->IsDone()) return 0;
    atEnd = true;
    return -1;
  }
  if (statement->Step(true) == kSQLRow) return 0;
  // An error ends the rows just as the last row does.
  atEnd = true;
  return -1;
}

int32_t CEmailStoreIndexResult::GetColumnText(int32_t column, CXStr& out) {
  out.Empty();
  if (!statement || atEnd || column < 0 || column >= statement->GetColumnCount()) return -1;
  out.SetText(statement->GetColumnText(column));
  return 0;
}

const char* CEmailStoreIndexResult::TextOf(const char* name) {
  if (!statement || atEnd) return "";
  const char* text = statement->ColumnTextByName(name);
  return text != nullptr ? text : "";
}

const char* CEmailStoreIndexResult::GetSender() { return TextOf("szSender"); }
const char* CEmailStoreIndexResult::GetFrom() { return TextOf("szFrom"); }
const char* CEmailStoreIndexResult::GetRcpt() { return TextOf("szRcpt"); }

void CEmailStoreIndexResult::ResolveColumns() {
  if (resolved || !statement) return;
  // Set before the lookups, so a column the query lacks is not searched for again.
  resolved = true;
  uidColumn = statement->FindColumn("uid");
  flagsColumn = statement->FindColumn("nFlags");
  idColumn = statement->FindColumn("szUID");
  subjectColumn = statement->FindColumn("szSubj");
  countryColumn = statement->FindColumn("szCntry");
  senderColumn = statement->FindColumn("szSender");
  rcptColumn = statement->FindColumn("szRcpt");
  dateEmailColumn = statement->FindColumn("lnDateEmail");
  dateColumn = statement->FindColumn("lnDate");
  matchColumn = statement->FindColumn("szMatch");
  reasonColumn = statement->FindColumn("szReason");
  shortcodeColumn = statement->FindColumn("szShortcode");
}

const char* CEmailStoreIndexResult::Resolve() {
  ResolveColumns();
  if (!statement || atEnd || idColumn < 0) return "";
  const char* text = statement->GetColumnText(idColumn);
  return text != nullptr ? text : "";
}
