// CLegacyUserEntry: one user of the legacy user store (legacy_user_store.h) in its text
// form, name=value lines: login `u`, password `p` (clear text or a directory marker),
// display name `d`, primary address `e`, `alias`, `spamalias` and `spamwlist` (comma
// lists), the four spam counters `Nspam`, `Nnewspam`, `Dspam`, `Aspam`, `status`
// ("active" or "deleted"), and any other line as a custom field.
//
// Interface: FromText / ToText / FromRequest; GetField, SetField, GetFieldInt,
// GetFieldLong; the lines (GetFieldCount, GetFieldLine, GetFieldValue); the alias, spam
// alias and white lists; IsActive / SetActive / IsDirectoryUser; the store's key
// (GetKey, keyed by `u`, or by `e` with keyByAddress) and the two record positions.
//
// Text form: lines are written separated by "\n" and read split at CR or LF, empty lines
// dropped; names are matched without case, the first line "name=" wins. ToText writes the
// counters right-aligned in 8 characters, so that a changed count keeps the text length,
// and the aliases as full addresses (a bare name gets the primary address's domain).
//
// Invariant: every stored line is one line: SetField turns CR and LF in a value into
// blanks, so no value can add or replace a field when the text is read again.
//
// Security: the text holds the password as the store keeps it (in clear for local users);
// it serves the migration into the user database, which stores it encrypted.
#ifndef SHARED_USERS_LEGACY_LEGACY_USER_ENTRY_H
#define SHARED_USERS_LEGACY_LEGACY_USER_ENTRY_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CHTTPRequest;

inline constexpr char kActiveDirectoryMarker[] = "$activedir$";
inline constexpr char kLDAPMarker[] = "$ldap$";

class CLegacyUserEntry {
 public:
  // Replaces the lines by those of the text (an empty text keeps them), clears the
  // modified flags, reads the counters and rebuilds the alias list.
  void FromText(const std::string& text);
  // Stores the counters and the alias list into their fields (which may mark the entry
  // modified) and answers the lines joined by "\n".
  std::string ToText();
  // Fills the entry from an admin request's variables (u, p, e, d, a, adminversion,
  // blogcreate).
  void FromRequest(CHTTPRequest& request);

  const char* GetField(const char* name) const;
  void SetField(const char* name, const std::string& value);
  int32_t GetFieldInt(const char* name) const;
  int64_t GetFieldLong(const char* name) const;
  int32_t GetFieldCount() const { return static_cast<int32_t>(lines.size()); }
  // Line index and the length of its name (up to the first "="); null outside the list.
  const char* GetFieldLine(int32_t index, int32_t& nameLength) const;
  // The text after the line's first "=" (empty without one); null outside the list.
  const char* GetFieldValue(int32_t index) const;

  const std::vector<std::string>& GetAliasList();
  int32_t GetAliasCount() { return static_cast<int32_t>(GetAliasList().size()); }
  const char* GetAlias(int32_t index);
  void AddAlias(const std::string& address);
  void ClearAliases();
  std::vector<std::string> GetSpamAliasList(bool withPrimary) const;
  const std::vector<std::string>& GetWhiteList();
  int32_t GetWhiteListCount() { return static_cast<int32_t>(GetWhiteList().size()); }
  const char* GetWhiteListItem(int32_t index);

  bool IsActive() const;
  void SetActive() { SetField("status", "active"); }
  // 1 Active Directory marker, 2 LDAP marker, 0 otherwise (also without a password).
  int32_t IsDirectoryUser() const;

  // The store's key: `u`, or `e` when keyByAddress is set; empty when the field is.
  std::string GetKey() const;
  bool NeedsWrite() const { return modified || aliasesModified; }
  void SetModified() { modified = true; }
  void ClearModified() { modified = aliasesModified = false; }

  int32_t spamCount = 0;     // Nspam
  int32_t spamNew = 0;       // Nnewspam
  int32_t spamDate = 0;      // Dspam
  int32_t spamAlert = 0;     // Aspam
  uint64_t dataPosition = 0; // first data record; 0 = not stored
  uint64_t keyPosition = 0;  // key entry
  bool keyByAddress = false;

 private:
  int32_t FindLine(const char* name) const;
  void ReadCounters();
  void BuildAliasList(const char* text);

  std::vector<std::string> lines;
  bool modified = false;
  bool aliasesModified = false;
  std::optional<std::vector<std::string>> aliases;
  std::optional<std::vector<std::string>> whiteList;
};

#endif  // SHARED_USERS_LEGACY_LEGACY_USER_ENTRY_H
