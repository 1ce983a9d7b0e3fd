// CEmailStoreSearch::ExportRows: the index rows as the XML or CSV of the admin pages (see
// email_store_search.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "shared/base/strings/escapes.h"
#include "shared/email/headers/header_words.h"
#include "shared/storage/sql/sql_database.h"
#include "shared/stores/email_store_search.h"
#include "shared/stores/email_store_search_names.h"

namespace {

const char* Column(CSQLStatement& row, const char* name) {
  const char* text = row.ColumnTextByName(name);
  return text != nullptr ? text : "";
}

// A character beyond ASCII is one reference whatever the reader's charset (a byte that
// starts no UTF-8 character is read as Latin-1).
void AppendEscapedText(CStr& out, const char* text) {
  out.AppendEscaped(static_cast<int32_t>(std::strlen(text)), text, kXmlEscapeUtf8);
}

// Header text of a row (the subject, the From display name) as text: rows keep it in
// UTF-8, rows of earlier versions the encoded words' own bytes and the name as written;
// the one header decoder reads both.
std::string HeaderText(const char* stored) { return HeaderTextToUtf8(stored, nullptr); }

void AppendAttribute(CStr& out, const char* name, const char* value) {
  out.AppendChar(' ');
  out.Append(name);
  out.Append("=\"");
  AppendEscapedText(out, value);
  out.AppendChar('"');
}

void AppendElement(CStr& out, const char* name, const char* text) {
  out.AppendChar('<');
  out.Append(name);
  out.AppendChar('>');
  AppendEscapedText(out, text);
  out.Append("</");
  out.Append(name);
  out.AppendChar('>');
}

// <name value="value">text</name>
void AppendValueElement(CStr& out, const char* name, const char* value, const char* text) {
  out.AppendChar('<');
  out.Append(name);
  AppendAttribute(out, "value", value);
  out.AppendChar('>');
  AppendEscapedText(out, text);
  out.Append("</");
  out.Append(name);
  out.AppendChar('>');
}

}  // namespace

void CEmailStoreSearch::AppendXmlRow(CSQLStatement& row, int32_t flags, CStr& out) {
  out.Append("<eml");
  const char* state = Column(row, "nFlags");
  if (std::strcmp(state, "1") == 0) AppendAttribute(out, "del", "1");
  if (std::strcmp(state, "2") == 0) AppendAttribute(out, "del", "0");
  const char* store = Column(row, "szStore");
  if (store[0] != 0) {
    AppendAttribute(out, "store", store);
    CXStr uid(Column(row, "nStore"));
    uid.Append("@#");
    uid.Append(Column(row, "szUID"));
    AppendAttribute(out, "uid", uid.GetTextOrEmpty());
  }
  const char* date = Column(row, "lnDateEmail");
  if (date[0] == 0 || std::strcmp(date, "-1") == 0) date = Column(row, "lnDate");
  AppendAttribute(out, "date", date);
  AppendAttribute(out, "size", Column(row, "nSize"));
  AppendAttribute(out, "rcpt", Column(row, "szRcpt"));
  out.AppendChar('>');
  AppendValueElement(out, "from", Column(row, "szFrom"), HeaderText(Column(row, "szFrm")).c_str());
  AppendValueElement(out, "sndr", Column(row, "szSender"), Column(row, "szSender"));
  const char* subject = Column(row, "szSubj");
  if ((flags & kIndexNormalisedSubject) != 0 && std::strstr(store, "spam") != nullptr) {
    const char* normalised = Column(row, "szSubjNorm");
    if (normalised[0] != 0) subject = normalised;
  }
  AppendElement(out, "subj", HeaderText(subject).c_str());
  AppendElement(out, "remoteuid", Column(row, "szRemoteUID"));
  AppendElement(out, "error", Column(row, "szError"));
  AppendElement(out, "action", Column(row, "szAction"));
  AppendElement(out, "reason", Column(row, "szReason"));
  AppendElement(out, "data", Column(row, "szData"));
  AppendElement(out, "ipcode", Column(row, "szCntry"));
  AppendElement(out, "match", Column(row, "szMatch"));
  AppendElement(out, "ip", Column(row, "szIP"));
  out.Append("</eml>\r\n");
}

void CEmailStoreSearch::AppendCsvRow(CSQLStatement& row, CStr& out) {
  const int32_t columns = row.GetColumnCount();
  for (int32_t i = 0; i < columns; i++) {
    const char* text = row.GetColumnText(i);
    if (text == nullptr) text = "";
    // A comma would split the field; a line break would split the row.
    if (std::strpbrk(text, ",\r\n") != nullptr) {
      CStr quoted;
      quoted.Append(text);
      // QuoteEscape leaves a text without anything to escape as it is: such a text is
      // its own escaped form and only needs the quotes.
      if (quoted.QuoteEscape() == static_cast<int32_t>(std::strlen(text))) {
        out.AppendChar('"');
        out.Append(text);
        out.AppendChar('"');
      } else {
        out.AppendCStr(quoted);
      }
    } else {
      out.Append(text);
    }
    out.AppendChar(',');
  }
  out.AppendChar('\n');
}

int32_t CEmailStoreSearch::ExportRows(int64_t storeUid, int32_t mode, int32_t flags, CStr& out,
                                      int64_t& rowCounter, const CXSZList* addresses,
                                      int32_t firstRow, int32_t rowCount, const char* searchText,
                                      int32_t textFlags, const char* orderSpec) {
  CSingleLock lock(&index.GetIndexLock(), 1);
  CSQLDatabase* database = index.OpenForSearch();
  if (database == nullptr) return kSearchNotOpen;
  if ((flags & kIndexCommitFirst) != 0) index.CommitTransaction();

  CEmailStoreSearchFilter filter;
  filter.storeUid = storeUid;
  filter.stateSelector = flags;
  filter.addresses = addresses;
  filter.searchText = searchText;
  filter.textFlags = textFlags;
  filter.orderSpec = orderSpec;
  filter.joinStores = true;

  // The total is counted by the engine and only the window's rows are fetched: the same
  // output as walking every row, without working out the computed columns of rows that
  // are only counted.
  CXStr countSql("SELECT count(tabEmailHeaders.uid)");
  AppendFromFilter(filter, countSql);
  CSQLStatement count;
  count.SetText(countSql.GetTextOrEmpty());
  if (count.Execute(database, false) != kSQLRow) return kSearchNotOpen;
  const int64_t matching = count.ColumnInt64(0);
  count.Finalize();

  const int64_t windowStart = firstRow < 0 ? 0 : firstRow;
  const int64_t start = std::max<int64_t>(0, windowStart - rowCounter);
  int64_t end = matching;
  if (rowCount >= 0) end = std::min<int64_t>(matching, windowStart + rowCount - rowCounter);
  const int64_t pageRows = std::max<int64_t>(0, end - start);
  // A page of 0 rows still runs, so that CSV gets its header line of column names.
  filter.firstRow = static_cast<int32_t>(std::min<int64_t>(start, INT32_MAX));
  filter.rowCount = static_cast<int32_t>(std::min<int64_t>(pageRows, INT32_MAX));
  CSQLStatement page;
  BuildRowQuery(filter, true, page);
  if (pageRows == 0) page.Append(" LIMIT 0");
  const int32_t code = page.Execute(database, false);
  if (code != kSQLRow && code != kSQLDone) return kSearchNotOpen;

  CStr rows;
  if (mode == kExportCsv) {
    for (int32_t i = 0; i < page.GetColumnCount(); i++) {
      rows.Append(page.GetColumnName(i));
      rows.AppendChar(',');
    }
    rows.AppendChar('\n');
  }
  if (code == kSQLRow) {
    do {
      if (mode == kExportCsv) {
        AppendCsvRow(page, rows);
      } else {
        AppendXmlRow(page, flags, rows);
      }
    } while (page.Step(true) == kSQLRow);
  }
  out.AppendCStr(rows);
  rowCounter += matching;
  return 0;
}
