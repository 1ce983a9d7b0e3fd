// Directory user imports: the users of an Active Directory domain or an LDAP directory
// merged into the user database as directory users, whose logins the directory decides.
//
// Interface:
//   MergeImportedUsers(database, marker, records, options, fieldMap, text, onChanged) -> 0,
//     or -1 without database or records; appends "Added %ld, Updated %ld, Deleted %ld".
//   ImportUsersFromAD(database, source, options, fieldMap, attributes, text, onChanged)
//     and ImportUsersFromLDAP(...) -> -6 with the directory's error text when reading
//     fails, else the merge's result.
//   SetMappedUserField(user, fieldMap, attribute, value) -> 0: the attribute stored under
//     the field the map names for it, else under its own name.
//
// The merge: a record is matched to a user by its primary address (else its name); with
// deduplicate an unmatched record also finds the active user of its addresses. A new
// user gets the source's flag (0x10 Active Directory, 0x20 LDAP), the record's name,
// addresses, display name, "description", "dn" and extra fields, and a marker password
// ("$activedir$(xxxxxx)" or "$ldap$(xxxxxx)"); a known user is refreshed and keeps an
// earlier marker password. With skipNoEmail a record without address adds no user and
// deactivates the user it matches. removeAdditional deactivates every user the import
// did not name, local users included.
//
// Security: the marker is no password (logins of flagged users always ask the directory)
// and no directory password is ever stored; the directory is reached with the user
// database's transport (StartTLS unless plain LDAP is configured).
#ifndef SHARED_USERS_DIRECTORY_IMPORT_H
#define SHARED_USERS_DIRECTORY_IMPORT_H

#include <cstdint>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/users/directory_user.h"
#include "shared/users/field_map.h"
#include "shared/users/user_files.h"

inline constexpr char kActiveDirectoryImportMarker[] = "$activedir$";
inline constexpr char kLDAPImportMarker[] = "$ldap$";
inline constexpr int32_t kMarkerRandomLength = 6;
inline constexpr int32_t kDirectoryReadFailed = -6;

// Where a directory import reads: for Active Directory domain, machine, filter and the
// administrator; for LDAP also the base DN and the port.
struct DirectorySource {
  const char* baseDn = nullptr;
  const char* domain = nullptr;
  const char* machine = nullptr;
  int32_t port = 0;
  const char* filter = nullptr;
  const char* admin = nullptr;
  const char* password = nullptr;
};

int32_t MergeImportedUsers(CUserDatabase* database, const char* marker,
                           const CDirectoryUserList* records, const UserImportOptions& options,
                           const CFieldMapHashIndex* fieldMap, CStr& text,
                           const UserChangedCallback& onChanged);
int32_t ImportUsersFromAD(CUserDatabase* database, const DirectorySource& source,
                          const UserImportOptions& options, const CFieldMapHashIndex* fieldMap,
                          const CSZList* attributes, CStr& text,
                          const UserChangedCallback& onChanged);
int32_t ImportUsersFromLDAP(CUserDatabase* database, const DirectorySource& source,
                            const UserImportOptions& options, const CFieldMapHashIndex* fieldMap,
                            const CSZList* attributes, CStr& text,
                            const UserChangedCallback& onChanged);
int32_t SetMappedUserField(CUser* user, const CFieldMapHashIndex* fieldMap, const char* attribute,
                           const char* value);

#endif  // SHARED_USERS_DIRECTORY_IMPORT_H
