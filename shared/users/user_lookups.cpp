// CUserDatabase: finding users by login text, address, alias and id, and the result sets
// that callers walk row by row.
//
// Alias matching: a stored alias may be a wildcard pattern ("*@example.com"). The exact
// address is looked up first through its index; only when no alias equals the address
// are the stored patterns tried, the most specific (most literal characters) first, so
// that a broad pattern never takes mail that an exact alias or a narrower pattern owns.
#include <cstring>
#include <string>

#include "shared/email/addresses/email_address.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_query.h"
#include "shared/users/user_statement.h"
#include "shared/users/user_text_helpers.h"

// Turns login texts, addresses, aliases and ids into user records or open result sets; 0 means
// success. Single lookups build a CUserQuery and pass it to FetchUser, which loads the first row
// and tells "no row" from a database error. The Query functions go through OpenQuery and leave the
// query standing on its first row, for the caller to step and then release with CloseQuery.
// FindUser first rewrites a domain logon such as "corp\joe" to "joe@corp", so that it can be
// searched like any other name.
void DomainLogonToEmail(const char* login, CStr& out) {
  out.AssignCString(login);
  if (login == nullptr) return;
  const char* rest = login;
  if (rest[0] == '\\' && rest[1] == '\\') rest += 2;
  const char* separator = std::strchr(rest, '\\');
  // A slash counts only when there is no backslash, so "a/b\c" splits at the backslash into
  // "c@a/b".
  if (separator == nullptr) separator = std::strchr(rest, '/');
  // Without a separator the result stays the plain copy made at the top.
  if (separator == nullptr) return;
  out.AssignCString(separator + 1);
  out.AppendChar('@');
  out.AppendBytes(static_cast<int32_t>(separator - rest), rest);
}

// A record passed in is reused, and reset first so that nothing of the previous user remains. On a
// miss or an error it is left as it was, so callers that must not return an old record clear it
// themselves.
int32_t CUserDatabase::FetchUser(CUserQuery& query, std::unique_ptr<CUser>& user) {
  const int32_t code = query.Run();
  if (code == kSQLDone) return kUserNotFound;
  if (code != kSQLRow) return kUserDatabaseError;
  if (user != nullptr) {
    user->Reset();
  } else {
    user = std::make_unique<CUser>(this);
  }
  user->LoadFromRow(query);
  return 0;
}

int32_t CUserDatabase::FindUserById(int64_t id, std::unique_ptr<CUser>& user, bool activeOnly) {
  CUserQuery query(this);
  query.WhereId(id, activeOnly);
  return FetchUser(query, user);
}

int32_t CUserDatabase::FindUserByEmail(const char* address, std::unique_ptr<CUser>& user,
                                       bool activeOnly) {
  CUserQuery query(this);
  query.WhereEmail(address, activeOnly);
  // Fetching into a fresh pointer means that a miss hands null to the caller, whatever record was
  // passed in.
  std::unique_ptr<CUser> found;
  const int32_t result = FetchUser(query, found);
  user = std::move(found);
  return result;
}

int32_t CUserDatabase::FindUserByAlias(const char* address, std::unique_ptr<CUser>& user,
                                       bool activeOnly, bool withSpamAliases, int32_t flagMask) {
  if (address == nullptr || *address == 0) return kUserBadArgument;
  CUserQuery exact(this);
  exact.WhereAliasMatches(address, activeOnly, withSpamAliases, flagMask, false);
  const int32_t result = FetchUser(exact, user);
  // Only "not found" leads on to the patterns. A database error is returned as it is, since a
  // broad pattern could otherwise answer for an exact alias that was never read.
  if (result != kUserNotFound) return result;
  CUserQuery patterns(this);
  patterns.WhereAliasMatches(address, activeOnly, withSpamAliases, flagMask, true);
  return FetchUser(patterns, user);
}

int32_t CUserDatabase::GetUserIdByName(const char* name, int64_t& id) {
  // Cleared first, so the id is 0 on each failure.
  id = 0;
  if (name == nullptr || *name == 0) return kUserBadArgument;
  CUserQuery query(this);
  query.SelectIdByName(name, true);
  const int32_t code = query.Run();
  if (code == kSQLDone) return kUserNotFound;
  if (code != kSQLRow) return kUserDatabaseError;
  id = query.GetRowId();
  return 0;
}

// The kind works both ways: on entry it filters the aliases, 0 meaning any of the flags 1 to 3,
// and on success it receives the flag of the alias found. A caller that reuses the variable has to
// set it again, or the next search is filtered by the last result. On a miss, matched and kind
// keep their values.
int32_t CUserDatabase::FindAliasOwner(const char* address, CStr& matched, int32_t& kind) {
  if (address == nullptr || *address == 0) return kUserNotFound;
  CStr lowered(address);
  LowerAscii(lowered);
  // Plain aliases need an equality test, because a mask of 2 would also accept flag 3. The unary
  // plus keeps SQLite from using an index on nAFlag, so the search is driven by the address.
  const char* kindCondition = kind == kAliasPlain ? " AND +tabUAlias.nAFlag=2"
                              : kind != 0         ? " AND (tabUAlias.nAFlag & ?)<>0"
                                                  : " AND +tabUAlias.nAFlag IN (2,1,3)";
  for (int32_t pass = 0; pass < 2; pass++) {
    std::string sql =
        "SELECT tabEA.szEAEmail, tabUAlias.nAFlag FROM tabUAlias, tabEA WHERE "
        "tabUAlias.idUAEMail=tabEA.uidEA";
    sql += kindCondition;
    if (pass == 0) {
      sql += " AND tabEA.szEAEmail=? ORDER BY tabUAlias.rowid LIMIT 1;";
    } else {
      // Literal characters are counted by removing the wildcards: "sales-*@corp.example" leaves 19
      // and "*@corp.example" leaves 13, so the first one wins. Equal lengths fall back to the
      // lower rowid.
      sql += std::string(" AND tabEA.szEAEmail") + kWildcardAddressGlob +
             " AND IWILD(tabEA.szEAEmail, ?) ORDER BY "
             "length(replace(replace(tabEA.szEAEmail,'*',''),'?','')) DESC, tabUAlias.rowid "
             "LIMIT 1;";
    }
    CUserStatement select(connection, sql.c_str());
    // The condition must match the choice of kindCondition: only the mask form has a placeholder,
    // and it stands before the address, so it is bound first.
    if (kind != 0 && kind != kAliasPlain) select.Int64(kind);
    select.Text(lowered.GetTextOrEmpty());
    if (select.Run() == kSQLRow) {
      const char* text = select.GetColumnText(0);
      matched.AssignCString(text != nullptr ? text : "");
      kind = select.GetColumnInt(1);
      return 0;
    }
  }
  return kUserNotFound;
}

// Tries the login as a name, then as an address, and last its local part as a name.
int32_t CUserDatabase::FindUser(const char* login, std::unique_ptr<CUser>& user, bool activeOnly) {
  if (login == nullptr || *login == 0) return kUserBadArgument;
  CStr converted;
  DomainLogonToEmail(login, converted);
  CUserQuery byName(this);
  byName.WhereName(converted.GetTextOrEmpty(), activeOnly);
  int32_t result = FetchUser(byName, user);
  // The login is checked as it was typed, not in its converted form. An active user with this
  // address replaces a name match, and the separate pointer keeps that match when there is none.
  if (IsValidAddressText(login, false)) {
    std::unique_ptr<CUser> byAddress;
    if (FindUserByEmail(login, byAddress, true) == 0) {
      user = std::move(byAddress);
      result = 0;
    }
  }
  if (result != 0) {
    const char* at = std::strchr(converted.GetTextOrEmpty(), '@');
    if (at != nullptr) {
      CStr local(static_cast<int32_t>(at - converted.GetTextOrEmpty()), converted.GetTextOrEmpty());
      CUserQuery byLocalPart(this);
      byLocalPart.WhereName(local.GetTextOrEmpty(), activeOnly);
      result = FetchUser(byLocalPart, user);
    }
  }
  // FetchUser leaves an old record in place on a miss, so it is dropped here; otherwise the caller
  // could take it for the result.
  if (result != 0) user.reset();
  return result;
}

namespace {

// Result 0 means the first row is already current, so callers read it before they step.
int32_t OpenQuery(std::unique_ptr<CUserQuery>& query) {
  const int32_t code = query->Run();
  if (code == kSQLRow) return 0;
  if (code == kSQLDone) return kUserNotFound;
  return kUserBadArgument;
}

}  // namespace

int32_t CUserDatabase::QueryExternalAccountUsers(std::unique_ptr<CUserQuery>& query,
                                                 TimeValue modifiedAfter) {
  query = std::make_unique<CUserQuery>(this);
  query->SelectExternalAccountUsers(modifiedAfter);
  return OpenQuery(query);
}

int32_t CUserDatabase::QueryUsersByList(std::unique_ptr<CUserQuery>& query, int32_t kind,
                                        const char* sender, const char* secondSender,
                                        const char* recipient) {
  // Released before the arguments are checked, so that a refused call does not leave an earlier
  // result set open.
  query.reset();
  if ((sender == nullptr || *sender == 0) && (secondSender == nullptr || *secondSender == 0)) {
    return kUserBadArgument;
  }
  query = std::make_unique<CUserQuery>(this);
  query->WhereListMatches(kind, sender, secondSender, recipient);
  return OpenQuery(query);
}

int32_t CUserDatabase::QuerySpamAlertDue(std::unique_ptr<CUserQuery>& query, TimeValue before,
                                         TimeValue alertBefore) {
  query = std::make_unique<CUserQuery>(this);
  query->WhereSpamAlertDue(before, alertBefore);
  return OpenQuery(query);
}

int32_t CUserDatabase::QueryUsers(std::unique_ptr<CUserQuery>& query, const char* address,
                                  bool activeOnly) {
  query = std::make_unique<CUserQuery>(this);
  query->SelectUsersWithAliases(address, activeOnly);
  return OpenQuery(query);
}

// Closing a query that is already empty does nothing.
void CUserDatabase::CloseQuery(std::unique_ptr<CUserQuery>& query) { query.reset(); }
