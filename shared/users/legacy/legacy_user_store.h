// CLegacyUserStore: the user store of older installations, kept in the record engine: a
// key index (legacy_user_file.h) and a data store of the users' texts
// (legacy_user_entry.h). The user database reads it once, when its file is created, to
// migrate every active user; the store can also be written (add, rewrite, mark deleted,
// compact) and checks the passwords of directory users.
//
// Interface: Open(folder, name, create) -> 0 or -7 (-7 also when the key index's header
// "<name>idata.bih" is missing and create is false); Close; First / Next (active entries
// in key-entry order; the caller owns them); GetEntry(key, activeOnly); ReadEntry(key,
// entry, activeOnly) -> 0, -3 no such (active) entry, -2 data record unreadable;
// AddEntry(entry) (takes the entry); WriteEntry(entry); MarkDeleted(entry); Count;
// Flush; Compact(byAddress) -> 0 or -7; CheckADPassword / CheckLDAPPassword -> 0
// accepted, else a login result (-4 wrong or no password, -5 directory admin logon
// failed, -6 other Active Directory failure, -1 LDAP bind failed).
//
// Files in the folder: "<name>idx.bih", "<name>inodeidx%04x.bix" (B-tree),
// "<name>idata.bih", "<name>ientrydata%04x.bid" (key entries), "<name>ddata.bih",
// "<name>dentrydata%04x.bid" (data records, marker 0xFEFEFAFA).
//
// Data records (CLegacyUserRecord): a user's text is a chain of records, each with its
// data bytes and, in its `value` field, the position of the next record (0 = last). A new
// text is one record of max(text length + 1, 1024) bytes: the text, then zero bytes; the
// text ends at the first zero byte of the chain. A rewrite that does not fit the first
// record fills it and continues in a new record at the end of the store. Continuation
// records lie behind the record that links to them; a chain that does not is damaged.
//
// Damage: a user whose data record cannot be read is skipped by First and Next (the
// users after it are still found) and answers -2 from ReadEntry.
//
// Security: directory users (password "$activedir$..." or "$ldap$...") are checked by the
// directory on every call; an empty password and a password that is a directory marker
// are refused without asking it, and a directory password is never stored.
#ifndef SHARED_USERS_LEGACY_LEGACY_USER_STORE_H
#define SHARED_USERS_LEGACY_LEGACY_USER_STORE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/storage/records/record_stores.h"
#include "shared/users/legacy/legacy_user_entry.h"
#include "shared/users/legacy/legacy_user_file.h"

inline constexpr int32_t kLegacyStoreUnusable = -7;
inline constexpr int32_t kLegacyEntryNotFound = -3;
inline constexpr int32_t kLegacyEntryUnreadable = -2;

// The directories that check the passwords of the store's directory users.
struct CLegacyDirectorySettings {
  std::string adServer;  // primary server ("" = the domain's)
  int32_t adPort = 0;
  std::string adDomain;
  std::string adAdmin;
  std::string adPassword;
  std::string ldapHost;
  int32_t ldapPort = 389;
  std::string ldapBase;
  std::string ldapAdmin;
  std::string ldapPassword;
  int32_t transport = 0;  // CLDAPClient's kLDAPPlain, kLDAPStartTLS or kLDAPS
  std::string caFile;
};

class CLegacyUserStore {
 public:
  CLegacyUserStore() = default;
  ~CLegacyUserStore() { Close(); }
  CLegacyUserStore(const CLegacyUserStore&) = delete;
  CLegacyUserStore& operator=(const CLegacyUserStore&) = delete;

  int32_t Open(const char* folder, const char* name, bool create);
  void Close();
  std::unique_ptr<CLegacyUserEntry> First();
  std::unique_ptr<CLegacyUserEntry> Next(const CLegacyUserEntry& entry);
  std::unique_ptr<CLegacyUserEntry> GetEntry(const std::string& key, bool activeOnly);
  int32_t ReadEntry(const std::string& key, CLegacyUserEntry& entry, bool activeOnly);
  bool AddEntry(std::unique_ptr<CLegacyUserEntry> entry);
  bool WriteEntry(CLegacyUserEntry& entry);
  bool MarkDeleted(CLegacyUserEntry& entry);
  int32_t Count();
  bool Flush();
  int32_t Compact(bool byAddress);

  int32_t CheckADPassword(CLegacyUserEntry& entry, const char* password, CStr& errorText,
                          CStr& detail);
  int32_t CheckLDAPPassword(CLegacyUserEntry& entry, const char* password, CStr& errorText);

  CLegacyDirectorySettings directory;

 private:
  // The user's text from its chain of data records; false when a record is missing.
  bool ReadText(uint64_t dataPosition, std::string& text);
  // Reads the user of a key entry into the entry; -2 when its text cannot be read.
  int32_t ReadKeyEntry(const CLegacyUserKey& key, CLegacyUserEntry& entry);
  // The first active, readable user from this key entry on.
  std::unique_ptr<CLegacyUserEntry> ActiveFrom(std::optional<CLegacyUserKey> key);
  // Stores bytes as one new record at the end of the data store; its position or 0.
  uint64_t StoreRecord(const char* bytes, size_t length);
  // After a directory accepted a bare marker, gives it its random suffix.
  void CompleteMarker(CLegacyUserEntry& entry, const char* marker);

  int32_t count = -1;  // active entries; -1 = not yet counted
  // The server the Active Directory checks use: 0 the configured one, 1 "127.0.0.1", 2
  // "localhost"; the next one after the directory refused a path.
  int32_t adServerChoice = 0;
  std::unique_ptr<CLegacyUserFile> keys;
  std::unique_ptr<CLegacyUserDataStore> data;
  std::string folder;
  std::string name;
};

#endif  // SHARED_USERS_LEGACY_LEGACY_USER_STORE_H
