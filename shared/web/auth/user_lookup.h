// What HTTP logins need of the user accounts: a user record a web session can own, and
// the directory that finds users and checks their passwords. The user database fills
// these in (its record and database classes implement them, or an adapter in the
// program does); until then tests use testing/fake_user_lookup.h.
//
// Interface:
//   CUserAccount  GetName, GetPassword (the stored password, which Digest logins compute
//                 with; it may be a directory marker, see IsDirectoryPassword),
//                 SetIPText(dotted address), SetLastLogin(time); GetEmail,
//                 GetDisplayName; the fields by name: GetField (null for an unknown
//                 field; valid until the next by-name call), GetFieldBool, GetFieldInt,
//                 SetField -> changed?; SetPassword -> changed?; SetModified(mark);
//                 RefreshField(name): the next GetField of that field reads what is
//                 stored now, not what the record loaded earlier;
//   CUserLookup   FindUser(login, flag) -> a new record the caller owns, or null;
//                 Authenticate(user, password, errorText, detail) -> 0 when the password
//                 is accepted, else a result code;
//                 SaveUserRecord(user, commit, stamp) -> true when the record was
//                 written (only a new or changed record is); CommitTransaction() ->
//                 0 when the writes waiting in the directory's batch are committed;
//                 FormatLoginError(code, detail, errorText, out) appends the text of
//                 an Authenticate result (its detail and errorText as it gave them);
//   IsDirectoryPassword(text)  true for a stored password that only names the directory
//                 that checks it ("$activedir$...", "$ldap$...").
//
// Security: a directory user's stored password is a marker, not a secret; it must never
// be compared with what a client sends (see IsDirectoryPassword).
#ifndef SHARED_WEB_AUTH_USER_LOOKUP_H
#define SHARED_WEB_AUTH_USER_LOOKUP_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CUserAccount {
 public:
  CUserAccount() = default;
  virtual ~CUserAccount() = default;
  CUserAccount(const CUserAccount&) = delete;
  CUserAccount& operator=(const CUserAccount&) = delete;

  virtual const char* GetName() const = 0;
  virtual const char* GetPassword() const = 0;
  // The last IP address the user came from; an empty text clears it.
  virtual void SetIPText(const char* dotted) = 0;
  virtual void SetLastLogin(TimeValue time) = 0;
  virtual const char* GetEmail() const = 0;
  virtual const char* GetDisplayName() const = 0;

  virtual const char* GetField(const char* fieldName) = 0;
  virtual bool GetFieldBool(const char* fieldName) = 0;
  virtual int32_t GetFieldInt(const char* fieldName) = 0;
  virtual bool SetField(const char* fieldName, const char* value) = 0;
  virtual bool SetPassword(const char* text) = 0;
  // Marks the record as changed (or not), so that the next save writes it.
  virtual void SetModified(bool on) = 0;
  // A record that a web session keeps for hours may hold a field it loaded before an
  // administrator changed it; a change built on that field reads it afresh first. A
  // record that loads nothing on first use has nothing to forget.
  virtual void RefreshField(const char* /*fieldName*/) {}
};

class CUserLookup {
 public:
  CUserLookup() = default;
  virtual ~CUserLookup() = default;
  CUserLookup(const CUserLookup&) = delete;
  CUserLookup& operator=(const CUserLookup&) = delete;

  // "domain\user" is looked up as "user@domain", an e-mail address as a primary address.
  virtual std::unique_ptr<CUserAccount> FindUser(const char* login, int32_t flag) = 0;
  virtual int32_t Authenticate(CUserAccount& user, const char* password, CStr& errorText,
                               int32_t& detail) = 0;
  // commit: the write is committed at once; stamp: the record's modification time
  // becomes now.
  virtual bool SaveUserRecord(CUserAccount* user, bool commit, bool stamp) = 0;
  virtual int32_t CommitTransaction() = 0;
  virtual void FormatLoginError(int32_t code, int32_t detail, const char* errorText,
                                CStr& out) const = 0;
};

bool IsDirectoryPassword(const char* storedPassword);

#endif  // SHARED_WEB_AUTH_USER_LOOKUP_H
