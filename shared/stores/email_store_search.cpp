// CEmailStoreSearch: the clause builders and the queries of the index's read side (see
// email_store_search.h); the listing is in email_store_search_listing.cpp.
#include "shared/stores/email_store_search.h"

#include <cctype>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_edit.h"
#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_value_quoting.h"
#include "shared/stores/email_store_search_names.h"

namespace {

// A column a free-text pattern is matched against and the flag bit that enables it.
struct TextField {
  // One flag may appear in several entries of a table of these: kSearchSubject is listed for both
  // kColSubj and kColSubjNorm, so that a single bit searches two columns.
  int32_t flag;
  const CXStr* column;
};

// A prefix form: the prefix (compared without regard to case), its flag bit, its column.
struct PrefixForm {
  const char* prefix;
  int32_t flag;
  const CXStr* column;  // null: the From address (through uidFrom)
};

// The "=" belongs to the prefix, so a text such as "ipod" is not taken for the "ip=" form.
// AddTextCondition walks this table from the top and uses the first entry whose flag is set and
// whose prefix matches.
const PrefixForm kPrefixForms[] = {
    {"action=", kSearchAction, &kColAction},
    {"subject=", kSearchSubject, &kColSubj},
    {"from=", kSearchFromAddress, nullptr},
    {"country=", kSearchCountry, &kColCntry},
    {"ip=", kSearchIP, &kColIP},
};

bool StartsWithNoCase(const char* text, const char* prefix) {
  return AsciiStrEqualNoCaseN(text, prefix, static_cast<int32_t>(std::strlen(prefix)));
}

// Reads a decimal number whose "," separators are ignored; stops at anything else. Large
// numbers stop growing instead of overflowing.
int64_t ReadGroupedNumber(const char*& p) {
  // "1,250" gives 1250. Once the value reaches 100000000000000 further digits are read but
  // dropped, so the result has at most 15 digits while p still moves past the whole number.
  // Without a digit at p the result is 0, which AddTextCondition takes as "no first number".
  int64_t value = 0;
  while (*p != 0 && (std::isdigit(static_cast<unsigned char>(*p)) || *p == ',')) {
    if (*p != ',' && value < 100000000000000LL) value = value * 10 + (*p - '0');
    p++;
  }
  return value;
}

// Adds the ascending or descending term of one order key to `out`; false for an unknown
// key.
bool AppendOneOrderKey(const char* key, size_t length, CXStr& out, bool qualified) {
  bool descending = false;
  if (length > 0 && key[0] == '-') {
    descending = true;
    key++;
    length--;
  }
  // The first table entry that is a prefix of the key wins, so a table key that begins with
  // another table key has to stand before it. Characters after the matched part are ignored.
  for (const OrderKey& entry : kOrderKeys) {
    const size_t keyLength = std::strlen(entry.key);
    // The length test comes first because a key taken from the left of a comma has no terminator
    // of its own; without it the comparison could run on into the next key.
    if (length < keyLength || std::strncmp(key, entry.key, keyLength) != 0) continue;
    // The separator depends on the text already in `out`, so a first key that is unknown leaves no
    // stray comma before the second one.
    if (out.GetLength() > 0) out.AppendChar(',');
    out.Append(qualified ? entry.expression : entry.column);
    if (entry.nocase) out.Append(" COLLATE NOCASE");
    if (descending) out.Append(" DESC");
    return true;
  }
  return false;
}

// The sub-select of the address rows matching the list's entries: an entry with "*" or
// "?" is a GLOB pattern, any other entry an equality; both quoted, lower-cased.
void AppendAddressSubselect(const CXSZList& addresses, CXStr& out) {
  CSQLCondition terms;
  for (int32_t i = 0; i < addresses.GetCount(); i++) {
    const char* entry = addresses.GetAt(i);
    if (entry == nullptr) continue;
    // A copy is lowered, which leaves the caller's list as it was. Lower case is needed for both
    // forms, since the stored addresses are lower-case and equality and GLOB both compare with
    // regard to case.
    CXStr lower(entry);
    MemToLower(lower.GetLength(), lower.Data());
    if (std::strpbrk(entry, "*?") != nullptr) {
      terms.AppendSQLColumnTerm(&kTabAddress, &kColAddress, false, false, false, nullptr);
      terms.Append(" GLOB ");
      AppendSQLValue(terms, lower.GetTextOrEmpty());
    } else {
      terms.AppendSQLEqualsText(&kTabAddress, &kColAddress, lower.GetTextOrEmpty(), false, false);
    }
  }
  out.Append("SELECT DISTINCT tabEmailAddress.uid FROM tabEmailAddress WHERE ");
  out.Append(terms.GetTextOrEmpty());
}

// Whether a state selector asks for the write transaction to be committed first.
bool CommitsFirst(int32_t stateSelector) {
  // The sign is tested first because -1, the selector for no state condition, has its high bits
  // set and would otherwise look like a request to commit.
  return stateSelector >= 0 && (stateSelector & kIndexCommitFirst) != 0;
}

bool HasEntries(const CXSZList* list) { return list != nullptr && list->GetCount() > 0; }

// Appends " LIMIT <first>,<count>" when either is above 0 (count <= 0: no end).
void AppendLimit(int32_t firstRow, int32_t rowCount, CXStr& sql) {
  if (firstRow <= 0 && rowCount <= 0) return;
  sql.Append(" LIMIT ");
  // Both numbers are written even if one was not given: firstRow 20 with rowCount 0 becomes "
  // LIMIT 20,-1", and firstRow 0 with rowCount 50 becomes " LIMIT 0,50". A negative count means no
  // upper bound to the database.
  sql.AppendInt64(firstRow > 0 ? firstRow : 0);
  sql.AppendChar(',');
  sql.AppendInt64(rowCount > 0 ? rowCount : -1);
}

}  // namespace

// --- Clause builders ------------------------------------------------------------------

void CEmailStoreSearch::AddStateCondition(int32_t stateSelector, CSQLCondition& condition) {
  if (stateSelector < 0) return;
  // The mask strips the request bits before the state is compared: 0x103 leaves 3, active or
  // deleted, and 0x100 leaves 0, which is a state of its own and not "no condition".
  const int32_t state = stateSelector & 0xFF;
  if (state <= kEmailRowActive) {
    condition.AppendSQLEqualsNumber(&kTabHeaders, &kColFlags, true, state, true);
  } else if (state == kIndexActiveOrDeleted) {
    // The two alternatives need the parentheses: AND binds tighter than OR, so without them the
    // other terms of the filter would apply to just one of the two states.
    condition.Open(true, false);
    condition.AppendSQLEqualsNumber(&kTabHeaders, &kColFlags, true, kEmailRowActive, false);
    condition.AppendSQLEqualsNumber(&kTabHeaders, &kColFlags, true, kEmailRowDeleted, false);
    condition.Close();
  }
}

void CEmailStoreSearch::BuildAddressListClause(int32_t mode, CXStr& tables,
                                               CSQLCondition& condition,
                                               const CXSZList* addresses) {
  if (!HasEntries(addresses)) return;
  CXStr subselect;
  AppendAddressSubselect(*addresses, subselect);
  if (mode == 0) {
    // A list that holds "*@*" adds no recipient condition at all, so its other entries have no
    // effect, and rows without a recipient row stay in the result as well.
    if (addresses->Find("*@*", CompareTextExact) >= 0) return;
    // Each row once, however many of its recipients match: a join would repeat the row
    // per matching recipient and inflate counts and listings.
    CXStr select("SELECT tabRcptAddr.uidEmail FROM tabRcptAddr WHERE tabRcptAddr.uidAddr IN (");
    select.Append(subselect.GetTextOrEmpty());
    select.AppendChar(')');
    condition.AppendSQLInSelect(&kTabHeaders, &kColUid, select.GetTextOrEmpty(), true);
    return;
  }
  // The table text begins with a comma because callers place it straight after a table name in
  // their FROM clause. This mode ties tabRcptAddr to the header row but not to tabEmailAddress; a
  // caller that wants to read the address adds that table and its join, as FindIdForRecipients
  // does.
  tables.Append(",tabRcptAddr");
  condition.AppendSQLJoinTerm(&kTabHeaders, &kColUid, true, &kTabRcpt, &kColUidEmail, true);
  condition.AppendSQLInSelect(&kTabRcpt, &kColUidAddr, subselect.GetTextOrEmpty(), true);
}

void CEmailStoreSearch::BuildValueListClause(const CXStr& table, const CXStr& column,
                                             const char* values, bool lowerCase,
                                             CSQLCondition& condition) {
  CXStr text(values);
  if (lowerCase) MemToLower(text.GetLength(), text.Data());
  CXSZList pieces;
  text.TokenizeInto(&pieces, "+, ", nullptr, false, false, false);
  // Leaving before the group is opened keeps an empty pair of parentheses out of the SQL.
  // AddTextCondition relies on this when it checks whether its address terms have any length.
  if (pieces.GetCount() == 0) return;
  condition.Open(true, false);
  for (int32_t i = 0; i < pieces.GetCount(); i++) {
    // The values are alternatives compared for equality, not patterns: "country=US+CA" selects
    // rows whose country is 'US' or 'CA'. A value that contains a blank is split too, so
    // "subject=new order" looks for the subject 'new' or the subject 'order'.
    condition.AppendSQLEqualsText(&table, &column, pieces.GetAt(i), false, false);
  }
  condition.Close();
}

void CEmailStoreSearch::AddTextCondition(const char* searchText, int32_t textFlags,
                                         CSQLCondition& condition) {
  if (searchText == nullptr || searchText[0] == 0 || textFlags == 0) return;
  // Two versions of the text are kept. `text` loses its outer stars and blanks so that
  // "*subject=hello*" is still recognised as a prefix form, while `blankTrimmed` keeps the stars,
  // which decide how the pattern search further down is anchored.
  CXStr blankTrimmed(searchText);
  blankTrimmed.Trim();
  CXStr text(blankTrimmed);
  text.TrimLeftChars(" *");
  while (text.GetLength() > 0 && (text.LastChar() == '*' || text.LastChar() == ' ')) {
    text.KeepMid(0, text.GetLength() - 1);
  }
  // A text made of stars and blanks alone, such as "*", matches everything and therefore adds no
  // condition.
  if (text.GetLength() == 0) return;
  // This points into `text`, so `text` must not be changed from here on; the prefix and score
  // forms below read their values through it.
  const char* value = text.GetTextOrEmpty();

  for (const PrefixForm& form : kPrefixForms) {
    // A prefix whose field is not enabled is not special: "ip=10" without kSearchIP goes on to the
    // pattern search and is looked for as ordinary text.
    if ((textFlags & form.flag) == 0 || !StartsWithNoCase(value, form.prefix)) continue;
    const char* values = value + std::strlen(form.prefix);
    if (form.column != nullptr) {
      BuildValueListClause(kTabHeaders, *form.column, values, false, condition);
      return;
    }
    // From address: the address table holds lower-case texts.
    CSQLCondition addressTerms;
    // The address terms are collected in a condition of their own because they belong inside the
    // sub-select on tabEmailAddress, not among the terms on tabEmailHeaders.
    BuildValueListClause(kTabAddress, kColAddress, values, true, addressTerms);
    if (addressTerms.GetLength() == 0) return;
    CXStr select("SELECT DISTINCT tabEmailAddress.uid FROM tabEmailAddress WHERE ");
    select.Append(addressTerms.GetTextOrEmpty());
    condition.AppendSQLInSelect(&kTabHeaders, &kColUidFrom, select.GetTextOrEmpty(), true);
    return;
  }

  if (StartsWithNoCase(value, "match") || StartsWithNoCase(value, "score")) {
    // Both words have five letters, so one offset serves for either. From here the form is an
    // optional number, an operator and a second number, as in "match50-80" or "score>=90".
    const char* p = value + 5;
    if (!std::isdigit(static_cast<unsigned char>(*p)) && std::strchr("<=>", *p) == nullptr) return;
    const int64_t first = ReadGroupedNumber(p);
    const char op = *p;
    if (op != 0) p++;
    // Only these comparisons may reach the SQL; any other character adds no condition.
    const char* opText = nullptr;
    // For "score>=90" no digit precedes the operator, so `first` is 0, op is '>' and the '=' after
    // it makes opText ">="; the loop below then skips leftover operator characters and 90 is read
    // as `second`.
    if (op == '<' || op == '>') {
      if (*p == '=') {
        opText = op == '<' ? "<=" : ">=";
        p++;
      } else {
        opText = op == '<' ? "<" : ">";
      }
    }
    while (*p != 0 && std::strchr("<>=-", *p) != nullptr) p++;
    const int64_t second = ReadGroupedNumber(p);
    // This drops reversed ranges such as "match80-50" and also a lone number: "match50" reads 50
    // as first and 0 as second, so it adds no condition.
    if (first >= second) return;
    // A first number above 0 makes the form a range, whichever operator stands between the
    // numbers. "match50-80" becomes a match above 50 and below 80, with both ends left out.
    if (first != 0) {
      condition.AppendSQLColumnTerm(&kTabHeaders, &kColMatch, true, false, false, nullptr);
      condition.AppendChar('>');
      AppendSQLNumber(condition, first);
      condition.AppendSQLColumnTerm(&kTabHeaders, &kColMatch, true, false, false, nullptr);
      condition.AppendChar('<');
      AppendSQLNumber(condition, second);
    } else if (op == '=') {
      // The score is stored as the number followed by "%".
      CXStr score;
      score.AppendInt64(second);
      score.AppendChar('%');
      condition.AppendSQLEqualsText(&kTabHeaders, &kColMatch, score.GetTextOrEmpty(), true, false);
    } else if (opText != nullptr) {
      condition.AppendSQLColumnTerm(&kTabHeaders, &kColMatch, true, false, false, nullptr);
      condition.Append(opText);
      AppendSQLNumber(condition, second);
    }
    return;
  }

  // A pattern in file-name wildcards; a text without any is searched as a substring.
  CXStr pattern;
  // The wildcards decide the anchoring: "inv" becomes "*inv*" and is found anywhere in a field,
  // "inv*" must stand at the beginning and "*inv" at the end.
  if (std::strpbrk(blankTrimmed.GetTextOrEmpty(), "?*") != nullptr) {
    pattern.Assign(blankTrimmed);
  } else {
    pattern.AppendChar('*');
    pattern.Append(blankTrimmed.GetTextOrEmpty());
    pattern.AppendChar('*');
  }
  CXStr like;
  // `like` holds the complete operand, quotes and ESCAPE clause included, so the terms below
  // append it directly after LIKE and must not quote it again.
  AppendSQLLikePattern(like, pattern.GetTextOrEmpty(), true);

  // The fields are alternatives, so they are gathered in a separate group that joins the filter as
  // a single AND term; added directly, their ORs would let rows past the store and state terms.
  CSQLCondition group;
  group.Open(true, false);
  // The length is taken after Open because the opening itself writes text. Comparing with it later
  // shows whether a field added a term.
  const size_t emptyGroup = static_cast<size_t>(group.GetLength());
  // The header row stores the sender and From addresses as uids of tabEmailAddress, so these two
  // fields are matched through a sub-select and not by a LIKE on the row itself.
  const TextField addressTerms[] = {{kSearchSender, &kColUidSndr},
                                    {kSearchFromAddress, &kColUidFrom}};
  for (const TextField& term : addressTerms) {
    if ((textFlags & term.flag) == 0) continue;
    CXStr select(
        "SELECT DISTINCT tabEmailAddress.uid FROM tabEmailAddress WHERE "
        "tabEmailAddress.szAddress LIKE ");
    select.Append(like.GetTextOrEmpty());
    group.AppendSQLInSelect(&kTabHeaders, term.column, select.GetTextOrEmpty(), false);
  }
  // An e-mail can have several recipients, held in the link table tabRcptAddr. Selecting the
  // e-mail uids in a sub-select keeps the outer query at one row per e-mail, so counts and pages
  // stay right.
  if ((textFlags & kSearchRecipients) != 0) {
    CXStr select(
        "SELECT DISTINCT tabRcptAddr.uidEmail FROM tabRcptAddr,tabEmailAddress WHERE "
        "tabRcptAddr.uidAddr=tabEmailAddress.uid AND tabEmailAddress.szAddress LIKE ");
    select.Append(like.GetTextOrEmpty());
    group.AppendSQLInSelect(&kTabHeaders, &kColUid, select.GetTextOrEmpty(), false);
  }
  const TextField columnTerms[] = {
      {kSearchSubject, &kColSubj},  {kSearchSubject, &kColSubjNorm}, {kSearchFromName, &kColFrm},
      {kSearchAction, &kColAction}, {kSearchReason, &kColReason},    {kSearchData, &kColData},
      {kSearchError, &kColError},   {kSearchId, &kColUID},           {kSearchCountry, &kColCntry},
      {kSearchIP, &kColIP},
  };
  for (const TextField& term : columnTerms) {
    if ((textFlags & term.flag) == 0) continue;
    group.AppendSQLColumnTerm(&kTabHeaders, term.column, false, false, false, nullptr);
    group.Append(" LIKE ");
    group.Append(like.GetTextOrEmpty());
  }
  // When no bit of textFlags belongs to a field handled above, the group holds just its opening
  // and is dropped, as closing it would leave empty parentheses in the SQL.
  if (static_cast<size_t>(group.GetLength()) == emptyGroup) return;
  group.Close();
  condition.AddRawTerm(group.GetTextOrEmpty(), true);
  condition.connectorAllowed = 1;
}

void CEmailStoreSearch::BuildFilterClause(const CEmailStoreSearchFilter& filter,
                                          CSQLCondition& condition, CXStr& tables) {
  if (filter.storeUid > 0) {
    condition.AppendSQLEqualsNumber(&kTabHeaders, &kColUidStore, true, filter.storeUid, true);
  }
  AddStateCondition(filter.stateSelector, condition);
  BuildAddressListClause(0, tables, condition, filter.addresses);
  AddTextCondition(filter.searchText, filter.textFlags, condition);
  // The bound is exclusive, and 0 is a real bound; a negative value switches the term off.
  if (filter.beforeTime >= 0) {
    condition.AppendSQLColumnTerm(&kTabHeaders, &kColDate, true, false, false, nullptr);
    condition.AppendChar('<');
    AppendSQLNumber(condition, filter.beforeTime);
  }
  if (filter.emailId != nullptr) {
    condition.AppendSQLEqualsText(&kTabHeaders, &kColUID, filter.emailId, true, false);
  }
  if (filter.ids != nullptr) {
    condition.AppendSQLInTextList(&kTabHeaders, &kColUID, true, *filter.ids, true);
  }
  if (filter.shortCode != nullptr) {
    condition.AppendSQLEqualsText(&kTabHeaders, &kColShortcode, filter.shortCode, true, false);
  }
  // This is an inner join: besides making the tabStore columns available it leaves out rows whose
  // uidStore has no tabStore row.
  if (filter.joinStores) {
    tables.Append(",tabStore");
    condition.AppendSQLJoinTerm(&kTabStore, &kColUid, true, &kTabHeaders, &kColUidStore, true);
  }
}

void CEmailStoreSearch::AppendOrderKey(const char* orderSpec, CXStr& out, bool qualified) {
  if (orderSpec == nullptr || orderSpec[0] == 0) return;
  const char* comma = std::strchr(orderSpec, ',');
  // `out` may already hold text, so the start is remembered; the checks below look at what this
  // call added.
  const size_t start = static_cast<size_t>(out.GetLength());
  if (comma == nullptr) {
    AppendOneOrderKey(orderSpec, std::strlen(orderSpec), out, qualified);
    // Newest first among equals.
    const char* dateColumn = qualified ? kDateOrderExpression : "lnDateEmail";
    // The date is added as a tie-breaker unless the key is the date itself, which a repeated term
    // would not refine. If the key was unknown nothing was added, and no date order is forced on
    // the query. A spec with two keys gets no tie-breaker.
    if (static_cast<size_t>(out.GetLength()) > start &&
        std::strncmp(out.GetTextOrEmpty() + start, dateColumn, std::strlen(dateColumn)) != 0) {
      out.AppendChar(',');
      out.Append(dateColumn);
      out.Append(" DESC");
    }
    return;
  }
  AppendOneOrderKey(orderSpec, static_cast<size_t>(comma - orderSpec), out, qualified);
  // The rest after the first comma is passed as one key, and since keys match by prefix, a third
  // key in the spec has no effect.
  AppendOneOrderKey(comma + 1, std::strlen(comma + 1), out, qualified);
}

void CEmailStoreSearch::AddSenderColumn(CXStr& select) {
  select.Append(kSenderExpression);
  select.Append(" AS szSender,");
}

void CEmailStoreSearch::AddFromColumn(CXStr& select) {
  select.Append(kFromExpression);
  select.Append(" AS szFrom,");
}

void CEmailStoreSearch::AddRcptColumn(CXStr& select) {
  select.Append(kRcptExpression);
  select.Append(" AS szRcpt,");
}

// --- Row queries -------------------------------------------------------------------------

void CEmailStoreSearch::AppendFromFilter(const CEmailStoreSearchFilter& filter, CXStr& sql) {
  CSQLCondition where;
  CXStr tables;
  BuildFilterClause(filter, where, tables);
  sql.Append(" FROM tabEmailHeaders");
  sql.Append(tables.GetTextOrEmpty());
  if (where.GetLength() > 0) {
    sql.Append(" WHERE ");
    sql.Append(where.GetTextOrEmpty());
  }
}

void CEmailStoreSearch::BuildRowQuery(const CEmailStoreSearchFilter& filter, bool withStoreColumns,
                                      CXStr& sql) {
  // The filter is copied because the join flag may have to be raised for the store columns while
  // the caller's filter is const.
  CEmailStoreSearchFilter rows = filter;
  rows.joinStores = filter.joinStores || withStoreColumns;
  sql.SetText("SELECT tabEmailHeaders.*,");
  AddSenderColumn(sql);
  AddFromColumn(sql);
  AddRcptColumn(sql);
  if (withStoreColumns) sql.Append("tabStore.szName AS szStore,tabStore.uid AS nStore,");
  // Each of the select items above ends with a comma; this removes the last one before FROM
  // follows.
  sql.KeepMid(0, sql.GetLength() - 1);

  if (filter.firstRow > 0 || filter.rowCount > 0) {
    // A page is chosen over the bare rows first, so that the computed columns are
    // worked out for the rows of the page only, not for every row the sort looks at.
    CXStr inner("SELECT tabEmailHeaders.uid");
    // The page is chosen with the store join already in place. If the join were made in the outer
    // query alone, a row without a store would use up a place in the page and then disappear,
    // leaving the page short.
    AppendFromFilter(rows, inner);
    CXStr innerOrder;
    // The qualified form is needed because the computed columns such as szSender do not exist in
    // this inner select.
    AppendOrderKey(filter.orderSpec, innerOrder, true);
    if (innerOrder.GetLength() > 0) {
      inner.Append(" ORDER BY ");
      inner.Append(innerOrder.GetTextOrEmpty());
    }
    AppendLimit(filter.firstRow, filter.rowCount, inner);
    CSQLCondition outer;
    sql.Append(" FROM tabEmailHeaders");
    if (rows.joinStores) {
      sql.Append(",tabStore");
      outer.AppendSQLJoinTerm(&kTabStore, &kColUid, true, &kTabHeaders, &kColUidStore, true);
    }
    outer.AppendSQLInSelect(&kTabHeaders, &kColUid, inner.GetTextOrEmpty(), true);
    sql.Append(" WHERE ");
    sql.Append(outer.GetTextOrEmpty());
  } else {
    AppendFromFilter(rows, sql);
  }
  CXStr order;
  // The order is given again outside, now by column name: IN tests membership and passes on no
  // order, so without this the rows of a page could come in any sequence.
  AppendOrderKey(filter.orderSpec, order, false);
  if (order.GetLength() > 0) {
    sql.Append(" ORDER BY ");
    sql.Append(order.GetTextOrEmpty());
  }
}

int32_t CEmailStoreSearch::RunRowQuery(const CEmailStoreSearchFilter& filter, bool withStoreColumns,
                                       bool commitFirst,
                                       std::unique_ptr<CEmailStoreIndexResult>& cursor) {
  // A cursor left from an earlier query is destroyed first, which finalises its statement and
  // gives up its hold on the index lock before a new one is taken.
  cursor.reset();
  // The lock lives on the heap so that it can move into the cursor. It is also created before the
  // statement, so on an early return the statement is destroyed first, while the lock is still
  // held.
  auto lock = std::make_unique<CSingleLock>(&index.GetIndexLock(), 1);
  CSQLDatabase* database = index.OpenForSearch();
  if (database == nullptr) return kSearchNotOpen;
  if (commitFirst) index.CommitTransaction();
  auto statement = std::make_unique<CSQLStatement>();
  BuildRowQuery(filter, withStoreColumns, *statement);
  const int32_t code = statement->Execute(database, false);
  // No matching row is a success with an empty cursor, so callers test the cursor as well as the
  // result. The lock is released here, because nothing took it over.
  if (code == kSQLDone) return 0;
  if (code != kSQLRow) return kSearchFailed;
  cursor = std::make_unique<CEmailStoreIndexResult>(std::move(lock), std::move(statement));
  return 0;
}

int32_t CEmailStoreSearch::QueryStore(int64_t storeUid,
                                      std::unique_ptr<CEmailStoreIndexResult>& cursor,
                                      const char* id, const char* shortCode) {
  CEmailStoreSearchFilter filter;
  filter.storeUid = storeUid;
  filter.joinStores = true;
  filter.emailId = id;
  // Null for the id or the short code leaves that term out; if both are given, a row has to match
  // both.
  filter.shortCode = shortCode;
  return RunRowQuery(filter, false, false, cursor);
}

int32_t CEmailStoreSearch::QueryByUIDs(int64_t storeUid, const CXSZList& ids,
                                       std::unique_ptr<CEmailStoreIndexResult>& cursor) {
  CEmailStoreSearchFilter filter;
  filter.storeUid = storeUid;
  filter.joinStores = true;
  filter.ids = &ids;
  return RunRowQuery(filter, false, false, cursor);
}

int32_t CEmailStoreSearch::Search(int64_t storeUid, int32_t stateSelector,
                                  std::unique_ptr<CEmailStoreIndexResult>& cursor,
                                  const CXSZList* addresses, int32_t rowCount, int32_t firstRow,
                                  const char* searchText, int32_t textFlags,
                                  const char* orderSpec) {
  CEmailStoreSearchFilter filter;
  filter.storeUid = storeUid;
  filter.stateSelector = stateSelector;
  filter.addresses = addresses;
  filter.rowCount = rowCount;
  filter.firstRow = firstRow;
  filter.searchText = searchText;
  filter.textFlags = textFlags;
  filter.orderSpec = orderSpec;
  filter.joinStores = true;
  // The commit request travels in the same selector as the state; AddStateCondition masks it off
  // when the filter is built, so it does not disturb the choice of rows.
  return RunRowQuery(filter, false, CommitsFirst(stateSelector), cursor);
}

// This bypasses the shared filter and reads two columns without computed ones, order or limit. The
// store term is added for whatever uid is passed, 0 included. As in RunRowQuery, the cursor keeps
// the index lock until it is destroyed.
int32_t CEmailStoreSearch::SelectPurgeBatch(int64_t storeUid, int32_t stateSelector,
                                            std::unique_ptr<CEmailStoreIndexResult>& cursor) {
  cursor.reset();
  auto lock = std::make_unique<CSingleLock>(&index.GetIndexLock(), 1);
  CSQLDatabase* database = index.OpenForSearch();
  if (database == nullptr) return kSearchNotOpen;
  CSQLCondition where;
  AddStateCondition(stateSelector, where);
  where.AppendSQLEqualsNumber(&kTabHeaders, &kColUidStore, true, storeUid, true);
  auto statement = std::make_unique<CSQLStatement>();
  statement->SetText(
      "SELECT tabEmailHeaders.uid, tabEmailHeaders.szUID FROM tabEmailHeaders WHERE ");
  statement->Append(where.GetTextOrEmpty());
  const int32_t code = statement->Execute(database, false);
  if (code == kSQLDone) return 0;
  if (code != kSQLRow) return kSearchFailed;
  cursor = std::make_unique<CEmailStoreIndexResult>(std::move(lock), std::move(statement));
  return 0;
}

// --- Counts and lookups ----------------------------------------------------------------

int32_t CEmailStoreSearch::RunFirstRow(CSQLDatabase& database, const CXStr& sql,
                                       CSQLStatement& statement) {
  // Execute also steps to the first row, so on kSQLRow callers can read the columns at once. The
  // statement belongs to the caller and must be destroyed before the caller's lock, which its
  // declaration after the lock ensures.
  statement.SetText(sql.GetTextOrEmpty());
  return statement.Execute(&database, false);
}

int32_t CEmailStoreSearch::CountByState(int64_t storeUid, int32_t stateSelector,
                                        const CXSZList* addresses, int64_t& count) {
  count = 0;
  CSingleLock lock(&index.GetIndexLock(), 1);
  CSQLDatabase* database = index.OpenForSearch();
  if (database == nullptr) return kSearchNotOpen;
  if (CommitsFirst(stateSelector)) index.CommitTransaction();
  CEmailStoreSearchFilter filter;
  filter.storeUid = storeUid;
  filter.stateSelector = stateSelector;
  filter.addresses = addresses;
  CXStr sql("SELECT count(tabEmailHeaders.uid)");
  AppendFromFilter(filter, sql);
  CSQLStatement statement;
  // A count yields a row even when nothing matches, so a result other than kSQLRow is an error and
  // not a count of 0; `count` then stays at the 0 set at the start.
  if (RunFirstRow(*database, sql, statement) != kSQLRow) return kSearchFailed;
  count = statement.ColumnInt64(0);
  return 0;
}

int32_t CEmailStoreSearch::LookupStoreOfId(const char* id, CXStr& keyName) {
  keyName.Empty();
  CSingleLock lock(&index.GetIndexLock(), 1);
  CSQLDatabase* database = index.OpenForSearch();
  if (database == nullptr) return kSearchNotOpen;
  CSQLCondition where;
  where.AppendSQLJoinTerm(&kTabStore, &kColUid, true, &kTabHeaders, &kColUidStore, true);
  where.AppendSQLEqualsText(&kTabHeaders, &kColUID, id != nullptr ? id : "", true, false);
  CXStr sql("SELECT tabStore.szName FROM tabStore,tabEmailHeaders WHERE ");
  sql.Append(where.GetTextOrEmpty());
  CSQLStatement statement;
  // An id that is not in the index and a failed query give the same result here, with keyName left
  // empty.
  if (RunFirstRow(*database, sql, statement) != kSQLRow) return kSearchNotOpen;
  keyName.SetText(statement.GetColumnText(0));
  return 0;
}

int32_t CEmailStoreSearch::FindByShortcode(const char* code, CXStr& id) {
  id.Empty();
  CSingleLock lock(&index.GetIndexLock(), 1);
  CSQLDatabase* database = index.OpenForSearch();
  if (database == nullptr) return kSearchNotOpen;
  CSQLCondition where;
  where.AppendSQLEqualsText(&kTabHeaders, &kColShortcode, code != nullptr ? code : "", true, false);
  CXStr sql("SELECT tabEmailHeaders.szUID FROM tabEmailHeaders WHERE ");
  sql.Append(where.GetTextOrEmpty());
  CSQLStatement statement;
  const int32_t result = RunFirstRow(*database, sql, statement);
  if (result == kSQLRow) id.SetText(statement.GetColumnText(0));
  // Unlike LookupStoreOfId, a code without a row is a success, so the caller has to look at `id`
  // to tell whether something was found.
  return IsSQLSuccess(result) ? 0 : kSearchNotOpen;
}

int32_t CEmailStoreSearch::FindIdForRecipients(int64_t indexUid, CXStr& id,
                                               const CXSZList* addresses, CXStr& address) {
  id.Empty();
  address.Empty();
  CSingleLock lock(&index.GetIndexLock(), 1);
  CSQLDatabase* database = index.OpenForSearch();
  if (database == nullptr) return kSearchNotOpen;
  CSQLCondition where;
  CXStr tables;
  where.AppendSQLJoinTerm(&kTabAddress, &kColUid, true, &kTabRcpt, &kColUidAddr, true);
  where.AppendSQLEqualsNumber(&kTabHeaders, &kColUid, true, indexUid, true);
  BuildAddressListClause(1, tables, where, addresses);
  // An empty `tables` shows that the builder added no join, which happens for a missing or empty
  // list. Without the join below, tabRcptAddr would be named in the WHERE terms but not in FROM.
  if (tables.GetLength() == 0) {
    // No list: the row's recipients are still read through the join.
    tables.Append(",tabRcptAddr");
    where.AppendSQLJoinTerm(&kTabHeaders, &kColUid, true, &kTabRcpt, &kColUidEmail, true);
  }
  CXStr sql(
      "SELECT tabEmailHeaders.szUID, tabEmailAddress.szAddress FROM tabEmailHeaders,"
      "tabEmailAddress");
  sql.Append(tables.GetTextOrEmpty());
  sql.Append(" WHERE ");
  sql.Append(where.GetTextOrEmpty());
  // The join gives one row per matching recipient; grouping brings them down to one row for the
  // e-mail.
  sql.Append(" GROUP BY tabEmailHeaders.uid");
  CSQLStatement statement;
  if (RunFirstRow(*database, sql, statement) != kSQLRow) return kSearchNotOpen;
  id.SetText(statement.GetColumnText(0));
  address.SetText(statement.GetColumnText(1));
  return 0;
}

int32_t CEmailStoreSearch::FilterIdsByRecipients(CXSZList& ids, const CXSZList* addresses) {
  CSingleLock lock(&index.GetIndexLock(), 1);
  CSQLDatabase* database = index.OpenForSearch();
  if (database == nullptr) return kSearchNotOpen;
  CSQLCondition where;
  CXStr tables;
  where.AppendSQLInTextList(&kTabHeaders, &kColUid, true, ids, true);
  BuildAddressListClause(0, tables, where, addresses);
  CXStr sql("SELECT tabEmailHeaders.szUID FROM tabEmailHeaders");
  sql.Append(tables.GetTextOrEmpty());
  sql.Append(" WHERE ");
  sql.Append(where.GetTextOrEmpty());
  sql.Append(" GROUP BY tabEmailHeaders.uid");
  // The list is both input and output. It may be cleared only now, after its uids were written
  // into the WHERE text, and it stays empty if no row matches. When the database cannot be opened
  // the list keeps its uids.
  ids.Reset();
  CSQLStatement statement;
  if (RunFirstRow(*database, sql, statement) != kSQLRow) return kSearchNotOpen;
  // The first row is already current after RunFirstRow, so it is read before the first Step; a
  // plain while loop on Step would lose it.
  do {
    const char* text = statement.GetColumnText(0);
    ids.AddCopy(text != nullptr ? text : "");
  } while (statement.Step(true) == kSQLRow);
  return 0;
}

// --- Update ---------------------------------------------------------------------------

int32_t CEmailStoreSearch::MarkMatchingDeleted(int64_t storeUid, const char* searchText,
                                               int32_t textFlags, int64_t beforeTime,
                                               const CXSZList* addresses, int64_t targetStoreUid) {
  CSingleLock lock(&index.GetIndexLock(), 1);
  CSQLDatabase* database = index.OpenForSearch();
  if (database == nullptr) return kSearchNotOpen;
  // The transaction is left open on return, so the change is committed later together with other
  // writes of the index.
  index.BeginTransaction();
  CEmailStoreSearchFilter filter;
  filter.storeUid = storeUid;
  filter.stateSelector = kEmailRowActive;
  filter.addresses = addresses;
  filter.searchText = searchText;
  filter.textFlags = textFlags;
  filter.beforeTime = beforeTime;
  CXStr sql("UPDATE tabEmailHeaders SET nFlags=1");
  if (targetStoreUid > 0) {
    sql.Append(",uidStore=");
    AppendSQLNumber(sql, targetStoreUid);
  }
  // The filter's terms name tabEmailHeaders columns and may need further tables, so they run in a
  // sub-select that yields uids, and the UPDATE itself tests just the uid.
  sql.Append(" WHERE uid IN (SELECT tabEmailHeaders.uid");
  AppendFromFilter(filter, sql);
  sql.AppendChar(')');
  CSQLStatement statement;
  // An update that finds no matching row is also a success, so 0 does not tell whether rows were
  // changed.
  return IsSQLSuccess(RunFirstRow(*database, sql, statement)) ? 0 : kSearchNotOpen;
}
