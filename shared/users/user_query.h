// CUserQuery: a select statement over the user tables bound to a CUserDatabase; its
// current row is read field by field or copied into a CUser.
//
// Interface: the builders (WhereId, WhereEmail, WhereName, SelectIdByName,
// WhereAliasMatches, WhereListMatches, WhereSpamAlertDue, SelectExternalAccountUsers,
// SelectUsersWithAliases), Run (prepare, bind, first step), the row readers (GetName,
// GetPassword, GetDisplayName, GetEmail, GetAliases, GetIdText, GetRowId, GetFieldsId,
// GetFlags, GetIP, GetLastLogin, GetSpam*, GetMailboxQuota, GetExternalAccount) and
// GetCustomFields.
//
// The standard user columns are uidU, szUName, szUPass, szUDisp, nUIP, nULastlogin,
// nUFlags, idUFields, nUSpamcount, nUSpamnew, nUSpamDate, nUSpamAlert, nUMBoxQuota,
// nUExtAcc and the primary address as szEmail; columns are read by name.
//
// Security: every value a builder takes (names, addresses, times) is bound to a numbered
// parameter; the SQL text is made of program constants only. GetPassword answers the
// stored (encrypted) form.
#ifndef SHARED_USERS_USER_QUERY_H
#define SHARED_USERS_USER_QUERY_H

#include <cstdint>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/sql/sql_statement.h"

class CUserDatabase;

class CUserQuery : public CSQLStatement {
 public:
  explicit CUserQuery(CUserDatabase* owner) : owner(owner) {}
  ~CUserQuery() override = default;

  // --- Builders (each starts a new statement) -----------------------------------------
  void WhereId(int64_t id, bool activeOnly);
  void WhereEmail(const char* address, bool activeOnly);
  void WhereName(const char* name, bool activeOnly);
  void SelectIdByName(const char* name, bool activeOnly);
  // patterns: false reads the rows whose stored address equals the address, true the
  // stored wildcard patterns that match it, the most specific first.
  void WhereAliasMatches(const char* address, bool activeOnly, bool withSpamAliases,
                         int32_t flagMask, bool patterns);
  void WhereListMatches(int32_t kind, const char* sender, const char* secondSender,
                        const char* recipient);
  void WhereSpamAlertDue(TimeValue before, TimeValue alertBefore);
  void SelectExternalAccountUsers(TimeValue modifiedAfter);
  void SelectUsersWithAliases(const char* address, bool activeOnly);

  // Prepares, binds the builder's values and steps once: 100 with a row, 101 without,
  // else the engine's code.
  int32_t Run();

  // --- The current row ----------------------------------------------------------------
  void GetName(::CStr& out) { Copy("szUName", out); }
  void GetPassword(::CStr& out) { Copy("szUPass", out); }
  void GetDisplayName(::CStr& out) { Copy("szUDisp", out); }
  void GetEmail(::CStr& out) { Copy("szEmail", out); }
  void GetAliases(::CStr& out) { Copy("aszAlias", out); }
  void GetIdText(::CStr& out) { Copy("uidU", out); }
  int64_t GetRowId() { return ColumnInt64(0); }
  int64_t GetFieldsId() { return ColumnInt64ByName("idUFields"); }
  uint32_t GetFlags() { return static_cast<uint32_t>(ColumnInt64ByName("nUFlags")); }
  uint32_t GetIP() { return static_cast<uint32_t>(ColumnInt64ByName("nUIP")); }
  int32_t GetLastLogin() { return ColumnIntByName("nULastlogin"); }
  int32_t GetSpamNew() { return ColumnIntByName("nUSpamnew"); }
  int32_t GetSpamCount() { return ColumnIntByName("nUSpamcount"); }
  int32_t GetSpamDate() { return ColumnIntByName("nUSpamDate"); }
  int32_t GetSpamAlert() { return ColumnIntByName("nUSpamAlert"); }
  int32_t GetMailboxQuota() { return ColumnIntByName("nUMBoxQuota"); }
  int32_t GetExternalAccount() { return ColumnIntByName("nUExtAcc"); }
  // The row's custom fields: name=value lines joined with a line feed, or as XML one
  // element per field (fields whose name is no XML name are left out).
  bool GetCustomFields(::CStr& out, bool asXml);

  CUserDatabase* GetOwner() const { return owner; }

 private:
  void Start(const char* sql);
  void AddCondition(const char* sql);
  void BindLater(const char* text);
  void BindLater(int64_t value);
  void Copy(const char* column, ::CStr& out);

  struct Value {
    bool isText;
    std::string text;
    int64_t number;
  };
  CUserDatabase* owner;
  std::vector<Value> values;
};

// Whether a text is usable as an XML element name (letters, digits, '_', '-', '.', not
// beginning with a digit, '-' or '.', nor with "xml" in any case).
bool IsXmlElementName(const char* name);

#endif  // SHARED_USERS_USER_QUERY_H
