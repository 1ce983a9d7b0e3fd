// CUserQuery: the SQL of the user lookups and result sets, and reading their rows.
#include "shared/users/user_query.h"

#include <cstring>

#include "shared/base/lists/xsz_list.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_text_helpers.h"

namespace {

// Shared by the builders that return whole users. It ends without a comma, so a builder can add
// further columns before the FROM piece. uidU must stay first because GetRowId reads column 0.
constexpr const char kUserColumns[] =
    "SELECT tabUsers.uidU AS uidU, tabUsers.szUName AS szUName, tabUsers.szUPass AS szUPass, "
    "tabUsers.szUDisp AS szUDisp, tabUsers.nUIP AS nUIP, tabUsers.nULastlogin AS nULastlogin, "
    "tabUsers.nUFlags AS nUFlags, tabUsers.idUFields AS idUFields, "
    "tabUsers.nUSpamcount AS nUSpamcount, tabUsers.nUSpamnew AS nUSpamnew, "
    "tabUsers.nUSpamDate AS nUSpamDate, tabUsers.nUSpamAlert AS nUSpamAlert, "
    "tabUsers.nUMBoxQuota AS nUMBoxQuota, tabUsers.nUExtAcc AS nUExtAcc, "
    "tabEA.szEAEmail AS szEmail";
// WHERE is already open here, so later conditions begin with AND. A user whose idUEA matches no
// tabEA row is not returned.
constexpr const char kUsersAndAddress[] = " FROM tabUsers, tabEA WHERE tabEA.uidEA=tabUsers.idUEA";
// tabEA is joined twice, as the primary address and, under the name tabAEA, as the alias address.
// The join gives one row per alias, which kGroupByUser folds into one per user.
constexpr const char kWithAliases[] =
    " FROM tabUsers, tabEA, tabUAlias, tabEA AS tabAEA WHERE tabEA.uidEA=tabUsers.idUEA"
    " AND tabUsers.uidU=tabUAlias.idUAUser AND tabUAlias.idUAEMail=tabAEA.uidEA";
// The alias lookup's join in a fixed order (CROSS JOIN keeps it): from the address,
// found by its index, to its alias rows, their users and the users' primary addresses.
// The exact address comes from the address index, the patterns from the small index of
// wildcard addresses (named, so that no planner guess reads every address instead).
constexpr const char kFromExactAddress[] =
    " FROM tabEA AS tabAEA INDEXED BY indtabEAszEAEmail CROSS JOIN tabUAlias CROSS JOIN"
    " tabUsers CROSS JOIN tabEA WHERE tabEA.uidEA=tabUsers.idUEA AND"
    " tabUsers.uidU=tabUAlias.idUAUser AND tabUAlias.idUAEMail=tabAEA.uidEA";
// SQLite refuses to prepare a statement whose INDEXED BY index it cannot use, so the conditions
// that WhereAliasMatches adds on the address must keep fitting this index.
constexpr const char kFromPatternAddresses[] =
    " FROM tabEA AS tabAEA INDEXED BY indtabEAWildcards CROSS JOIN tabUAlias CROSS JOIN"
    " tabUsers CROSS JOIN tabEA WHERE tabEA.uidEA=tabUsers.idUEA AND"
    " tabUsers.uidU=tabUAlias.idUAUser AND tabUAlias.idUAEMail=tabAEA.uidEA";
// Bit 1 is the one DeactivateUserById clears: flags 1025 pass, 1024 do not.
constexpr const char kActive[] = " AND (tabUsers.nUFlags & 1)<>0";
// The pattern with the most literal characters is the most specific.
constexpr const char kMostSpecificFirst[] =
    " ORDER BY length(replace(replace(tabAEA.szEAEmail,'*',''),'?','')) DESC,"
    " tabUAlias.rowid";
constexpr const char kGroupByUser[] =
    " GROUP BY tabUsers.uidU ORDER BY tabUsers.szUName COLLATE NOCASE";

}  // namespace

// The values go together with the old text, since Run binds them by position and a leftover would
// shift the rest. A builder must therefore queue its values in the order of their question marks.
void CUserQuery::Start(const char* sql) {
  Clear();
  values.clear();
  SetText(sql);
}

void CUserQuery::AddCondition(const char* sql) { Append(sql); }

// The text is copied, so a builder's local string may end before Run. Null becomes an empty text,
// not an SQL NULL.
void CUserQuery::BindLater(const char* text) {
  values.push_back(Value{true, text != nullptr ? text : "", 0});
}

void CUserQuery::BindLater(int64_t value) { values.push_back(Value{false, std::string(), value}); }

int32_t CUserQuery::Run() {
  CSQLDatabase& connection = owner->GetConnection();
  int32_t code = Prepare(&connection, false);
  if (code != kSQLOk) return code;
  for (size_t index = 0; index < values.size() && code == kSQLOk; index++) {
    const Value& value = values[index];
    // SQL parameters count from 1. With a flagMask, WhereAliasMatches queues the mask first and
    // the address second, so they become parameters 1 and 2.
    const int32_t position = static_cast<int32_t>(index) + 1;
    code = value.isText
               ? BindText(position, static_cast<int32_t>(value.text.size()), value.text.data())
               : BindInt64(position, value.number);
  }
  // After a failed bind the statement is not stepped, as it would run with a value missing.
  if (code != kSQLOk) return code;
  return Execute(&connection, false);
}

void CUserQuery::WhereId(int64_t id, bool activeOnly) {
  Start(kUserColumns);
  Append(kUsersAndAddress);
  Append(" AND tabUsers.uidU=?");
  BindLater(id);
  if (activeOnly) Append(kActive);
}

// Compares the primary address only; aliases are searched by WhereAliasMatches. The address is
// lowercased because GetAddressId stores addresses that way.
void CUserQuery::WhereEmail(const char* address, bool activeOnly) {
  Start(kUserColumns);
  Append(kUsersAndAddress);
  Append(" AND tabEA.szEAEmail=?");
  ::CStr lowered(address != nullptr ? address : "");
  LowerAscii(lowered);
  BindLater(lowered.GetTextOrEmpty());
  if (activeOnly) Append(kActive);
}

void CUserQuery::WhereName(const char* name, bool activeOnly) {
  Start(kUserColumns);
  Append(kUsersAndAddress);
  Append(" AND tabUsers.szUName=? COLLATE NOCASE");
  BindLater(name);
  if (activeOnly) Append(kActive);
}

// Without the join to tabEA only uidU can be read from the row, through GetRowId or GetIdText.
void CUserQuery::SelectIdByName(const char* name, bool activeOnly) {
  Start("SELECT tabUsers.uidU AS uidU FROM tabUsers WHERE tabUsers.szUName=? COLLATE NOCASE");
  BindLater(name);
  if (activeOnly) Append(kActive);
}

void CUserQuery::WhereAliasMatches(const char* address, bool activeOnly, bool withSpamAliases,
                                   int32_t flagMask, bool patterns) {
  Start(kUserColumns);
  Append(patterns ? kFromPatternAddresses : kFromExactAddress);
  // The unary plus keeps SQLite from choosing an index on nAFlag. Kind 1 is the primary address, 2
  // a plain alias and 4 a spam alias.
  Append(withSpamAliases ? " AND +tabUAlias.nAFlag IN (1,2,4)" : " AND +tabUAlias.nAFlag IN (1,2)");
  // One common bit is enough: mask 6 accepts flags 3, since 3 & 6 is 2. A mask of 0 sets no
  // condition.
  if (flagMask > 0) {
    Append(" AND (tabUsers.nUFlags & ?)<>0");
    BindLater(static_cast<int64_t>(flagMask));
  }
  if (activeOnly) Append(kActive);
  ::CStr lowered(address != nullptr ? address : "");
  LowerAscii(lowered);
  if (!patterns) {
    Append(" AND tabAEA.szEAEmail=?");
  } else {
    Append(" AND tabAEA.szEAEmail");
    Append(kWildcardAddressGlob);
    Append(" AND IWILD(tabAEA.szEAEmail, ?)");
    // "*@a.org" has six literal characters and comes before "*", which has none; equal counts fall
    // back to the order of the alias rows.
    Append(kMostSpecificFirst);
  }
  BindLater(lowered.GetTextOrEmpty());
}

// Gives a row per matching pair of alias and list entry, so one user can appear several times. The
// stored addresses are the patterns, the arguments the texts tested against them.
void CUserQuery::WhereListMatches(int32_t kind, const char* sender, const char* secondSender,
                                  const char* recipient) {
  Start("SELECT tabUsers.szUName AS szUName, tabEA.szEAEmail AS szEmail, tabWEA.szEAEmail AS ");
  Append(kind == kBlackList ? "szBlack" : "szWhite");
  Append(
      ", tabAEA.szEAEmail AS szAlias FROM tabUsers, tabEA, tabUAlias, tabEA AS tabAEA, "
      "tabUEA, tabEA AS tabWEA WHERE tabEA.uidEA=tabUsers.idUEA"
      " AND tabUsers.uidU=tabUAlias.idUAUser AND tabUAlias.idUAEMail=tabAEA.uidEA"
      " AND +tabUAlias.nAFlag IN (1,2,4)");
  Append(kActive);
  ::CStr text(recipient != nullptr ? recipient : "");
  LowerAscii(text);
  Append(" AND IWILD(tabAEA.szEAEmail, ?)");
  BindLater(text.GetTextOrEmpty());
  Append(
      " AND tabUsers.uidU=tabUEA.idUEAUser AND tabUEA.idUEAEMail=tabWEA.uidEA"
      " AND +tabUEA.nUEAFlag=?");
  BindLater(static_cast<int64_t>(kind));
  const char* senders[] = {sender, secondSender};
  // Two senders give "AND (x OR y)", one gives "AND (x)", and none leaves the senders
  // unrestricted. The parentheses keep the OR from bypassing the earlier conditions.
  const char* joiner = " AND (";
  for (const char* one : senders) {
    if (one == nullptr || *one == 0) continue;
    text.AssignCString(one);
    LowerAscii(text);
    Append(joiner);
    Append("IWILD(tabWEA.szEAEmail, ?)");
    BindLater(text.GetTextOrEmpty());
    joiner = " OR ";
  }
  // The joiner has changed only if a sender was added, which is when a parenthesis is open.
  if (std::strcmp(joiner, " OR ") == 0) Append(")");
}

void CUserQuery::WhereSpamAlertDue(TimeValue before, TimeValue alertBefore) {
  Start(kUserColumns);
  Append(kUsersAndAddress);
  // A date of 0 would pass the "less than" test, so it is excluded separately.
  Append(" AND tabUsers.nUSpamnew>0 AND tabUsers.nUSpamDate<? AND tabUsers.nUSpamDate<>0");
  BindLater(before);
  if (alertBefore != 0) {
    Append(" AND tabUsers.nUSpamAlert<?");
    BindLater(alertBefore);
  }
  // Both bits, 1024 and 1, must be set; flags of 1024 alone fail the comparison.
  Append(" AND (tabUsers.nUFlags & 1025)=1025");
}

// The aliases are not filtered by kind here, so spam aliases are in the joined text too, unlike in
// SelectUsersWithAliases.
void CUserQuery::SelectExternalAccountUsers(TimeValue modifiedAfter) {
  Start(kUserColumns);
  Append(", group_concat(tabAEA.szEAEmail) AS aszAlias");
  Append(kWithAliases);
  Append(" AND tabUsers.nUExtAcc>0");
  Append(kActive);
  Append(" AND tabUsers.nUMod>?");
  BindLater(modifiedAfter);
  Append(kGroupByUser);
}

void CUserQuery::SelectUsersWithAliases(const char* address, bool activeOnly) {
  Start(kUserColumns);
  Append(", group_concat(tabAEA.szEAEmail) AS aszAlias");
  Append(kWithAliases);
  Append(" AND +tabUAlias.nAFlag IN (1,2)");
  // Null, an empty text and "*" all select without an address condition. Otherwise the primary
  // address must match, not an alias.
  if (address != nullptr && *address != 0 && std::strcmp(address, "*") != 0) {
    ::CStr lowered(address);
    LowerAscii(lowered);
    Append(" AND tabEA.szEAEmail=?");
    BindLater(lowered.GetTextOrEmpty());
  }
  if (activeOnly) Append(kActive);
  Append(kGroupByUser);
}

void CUserQuery::Copy(const char* column, ::CStr& out) {
  const char* text = ColumnTextByName(column);
  out.AssignCString(text != nullptr ? text : "");
}

bool CUserQuery::GetCustomFields(::CStr& out, bool asXml) {
  out.Empty();
  CXSZList fields;
  if (owner->LoadCustomFields(GetFieldsId(), fields) != 0) return false;
  for (int32_t index = 0; index < fields.GetCount(); index++) {
    const char* line = fields.GetAt(index);
    if (line == nullptr) continue;
    if (!asXml) {
      if (out.GetLength() > 0) out.AppendChar('\n');
      out.Append(line);
      continue;
    }
    const char* equals = std::strchr(line, '=');
    // A line without an equals sign is left out of the XML but kept in the plain form. The first
    // sign divides: "a=b=c" has the value "b=c".
    if (equals == nullptr) continue;
    ::CStr fieldName(static_cast<int32_t>(equals - line), line);
    // A stored field name comes from imports and requests; only a real XML name may
    // become an element, so that no name can open or close elements of the reply.
    if (!IsXmlElementName(fieldName.GetTextOrEmpty())) continue;
    const char* value = equals + 1;
    out.AppendXMLElement(fieldName.GetLength(), fieldName.GetTextOrEmpty(),
                         static_cast<int32_t>(std::strlen(value)), value);
    if (*value == 0) out.Append("\r\n");
  }
  return true;
}

bool IsXmlElementName(const char* name) {
  if (name == nullptr || *name == 0) return false;
  const unsigned char first = static_cast<unsigned char>(*name);
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) {
    return false;
  }
  // XML reserves names that begin with these letters in any case: "XmlData" is refused, "myxml" is
  // not.
  if (strncasecmp(name, "xml", 3) == 0) return false;
  for (const char* at = name; *at != 0; at++) {
    // Bytes above 127 fall outside the ranges, so only ASCII names pass.
    const unsigned char c = static_cast<unsigned char>(*at);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}
