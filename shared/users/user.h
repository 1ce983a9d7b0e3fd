// CUser: one user account as the rest of the system sees it: login name, password, display
// name, primary address, flags, last login, spam counters, mailbox quota, custom fields and
// four address lists (aliases, spam aliases, white list, black list). A record belongs to
// one CUserDatabase (its owner), which fills it from a query row and writes it back with
// SaveUser; lists and custom fields are loaded from the owner on first use.
//
// Interface: Reset, LoadFromRow; setters that answer whether the value changed (and mark
// the record modified); by-name access GetField / SetField / SetCustomBool /
// SetCustomInt; the lists (GetAliasList, AddAlias, DeleteAliases, GetAddressList,
// ReplaceAddressList, DeleteAddressList) and their write-back (SaveAliases,
// SaveSpamAliases, SaveAddressList); the text form ToText / FromText / ChangeFromText /
// FromRequest and
// IsUserTextKey. CUserAccount (the web logins' view) is implemented here.
//
// Invariant: rowId 0 means "not stored"; while unstored, list operations stay local.
// The marks (modified, customModified, aliasReplaced, spamAliasReplaced,
// listModified[1..2]) say what SaveUser still has to write.
//
// Security: the password, and the custom field kUserDownloadPasswordField, are held in
// clear only in memory. A record loaded from the
// database keeps the stored cipher text and decrypts it on the first GetPassword, so that
// lookups never touch the private key; the owner encrypts it again at save. FromRequest
// reads only the account's own variables and custom-field names that are plain names, so
// the transport variables of an admin request (its password among them) never become
// custom fields.
#ifndef SHARED_USERS_USER_H
#define SHARED_USERS_USER_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/web/auth/user_lookup.h"

class CHTTPRequest;
class CUserDatabase;
class CUserQuery;

// User flag bits.
inline constexpr uint32_t kUserActive = 0x1;
inline constexpr uint32_t kUserActiveDirectory = 0x10;
inline constexpr uint32_t kUserLdap = 0x20;
inline constexpr uint32_t kUserForward = 0x100;
inline constexpr uint32_t kUserForwardDeliver = 0x200;
inline constexpr uint32_t kUserSpamReviewByUser = 0x400;

// The custom field of the download account's password, stored protected (see Security).
inline constexpr char kUserDownloadPasswordField[] = "p3dpassword";

// Address list indexes (tabUEA kinds).
inline constexpr int32_t kWhiteList = 1;
inline constexpr int32_t kBlackList = 2;

class CUser : public CUserAccount {
 public:
  explicit CUser(CUserDatabase* owner);
  ~CUser() override;

  // Destroys the record a pointer holds and clears the pointer.
  static void Delete(CUser** user);

  void Reset();
  // Copies the current row of the query; clears the modified mark only.
  void LoadFromRow(CUserQuery& query);

  // --- CUserAccount ------------------------------------------------------------------
  const char* GetName() const override { return name.GetTextOrEmpty(); }
  // The clear password (decrypted on first use for a loaded record); "" when the stored
  // form cannot be decrypted.
  const char* GetPassword() const override;
  void SetIPText(const char* dotted) override;
  void SetLastLogin(TimeValue time) override;

  // --- Plain fields -------------------------------------------------------------------
  bool SetName(const char* text);
  bool SetPassword(const char* text) override;
  bool SetDisplayName(const char* text);
  bool SetEmail(const char* text);
  bool SetMailboxQuota(int32_t quota);
  void SetModified(bool on) override { modified = on; }
  bool IsModified() const { return modified; }
  // "spamwlist" and "spamblist": the loaded list is dropped unless it holds a change not
  // yet saved, so the next read takes the stored list.
  void RefreshField(const char* fieldName) override;
  void SetSpamReviewByUser();
  // Sets the active flag (and the modified mark) of a user that lacks it.
  void SetActive();
  void GetIPText(CStr& out) const;

  const char* GetDisplayName() const override { return displayName.GetTextOrEmpty(); }
  const char* GetEmail() const override { return email.GetTextOrEmpty(); }
  int64_t GetRowId() const { return rowId; }
  int64_t GetFieldsId() const { return fieldsId; }
  uint32_t GetFlags() const { return flags; }
  void SetFlags(uint32_t value) { flags = value; }
  bool IsActive() const { return (flags & kUserActive) != 0; }
  uint32_t GetIP() const { return ip; }
  TimeValue GetLastLogin() const { return lastLogin; }
  int32_t GetMailboxQuota() const { return mailboxQuota; }
  int32_t GetExternalAccount() const { return externalAccount; }
  int32_t spamCount = 0;
  int32_t spamNew = 0;
  int32_t spamDate = 0;
  int32_t spamAlert = 0;

  // --- By-name access -----------------------------------------------------------------
  // The text stays valid until the next by-name call on this record; null for an unknown
  // custom field.
  const char* GetField(const char* fieldName) override;
  bool GetFieldBool(const char* fieldName) override;
  int32_t GetFieldInt(const char* fieldName) override;
  bool SetField(const char* fieldName, const char* value) override;
  bool SetCustomBool(const char* fieldName, bool value);
  bool SetCustomInt(const char* fieldName, int32_t value);
  bool LoadCustomFields(bool create);
  CXSZList* GetCustomFields() { return customFields.get(); }
  bool IsCustomModified() const { return customModified; }

  // --- Address lists ------------------------------------------------------------------
  // kind 0 aliases, 1 spam aliases.
  CSZList* GetAliasList(int32_t kind);
  bool AddAlias(const char* address, bool spam);
  bool DeleteAliases(bool spam);
  CSZList* GetAddressList(int32_t index);
  bool ReplaceAddressList(int32_t index, std::unique_ptr<CSZList> list);
  bool DeleteAddressList(int32_t index);
  void SetListModified(int32_t index, bool on);
  bool IsListModified(int32_t index) const;
  void DropAddressList(int32_t index);

  // Write-back, called by CUserDatabase::SaveUser after the row is written.
  void SaveAliases();
  void SaveSpamAliases();
  void SaveAddressList(int32_t index);

  // --- Text form ----------------------------------------------------------------------
  void ToText(CStr& out);
  // The whole record from the text: what the text lacks is emptied (a new record, a
  // .user file).
  void FromText(const char* text);
  // Only what the text holds: every other field, flag and list keeps its value (a change
  // of a stored record).
  void ChangeFromText(const char* text);
  void FromRequest(CHTTPRequest* request);

 private:
  friend class CUserDatabase;
  using ValueSource = const char* (*)(void* context, const char* key);
  enum class TextMode { kWholeRecord, kRequest, kGivenOnly };
  // The own keys from `source`, custom fields by the caller.
  void ApplyOwnKeys(ValueSource source, void* context, TextMode mode);
  void ApplyText(const char* text, TextMode mode);
  bool SetCustomText(const char* fieldName, const char* value);
  int32_t FindCustom(const char* fieldName) const;
  bool SetText(CStr& field, const char* text);
  void SetFlag(uint32_t bit, bool on);

  CUserDatabase* owner;
  int64_t rowId = 0;
  CStr name;
  mutable CStr password;  // clear text; valid when passwordKnown
  mutable bool passwordKnown = true;
  CStr storedPassword;  // the column's text as loaded (cipher text)
  CStr displayName;
  CStr email;
  uint32_t ip = 0;
  TimeValue lastLogin = 0;
  uint32_t flags = 0;
  int64_t fieldsId = 0;
  int32_t mailboxQuota = 0;
  int32_t externalAccount = 0;
  bool modified = false;
  std::unique_ptr<CXSZList> customFields;
  bool customLoaded = false;
  bool customModified = false;
  std::unique_ptr<CSZList> aliases;
  bool aliasReplaced = false;
  std::unique_ptr<CSZList> spamAliases;
  bool spamAliasReplaced = false;
  std::unique_ptr<CSZList> lists[3];  // [1] white, [2] black
  bool listModified[3] = {false, false, false};
  CStr lastName;
  CStr lastValue;
};

// Whether a text line begins with one of the account's own keys ("u=", "alias=", ...).
bool IsUserTextKey(const char* line);

#endif  // SHARED_USERS_USER_H
