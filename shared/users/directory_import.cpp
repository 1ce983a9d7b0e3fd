// Directory user imports: reading through the ADSI or LDAP client and the merge into the
// user database.
#include "shared/users/directory_import.h"

#include <cstring>
#include <memory>

#include "shared/users/adsi_client.h"
#include "shared/users/ldap_client.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

// Reads users from a directory and merges them into the user database. The two import functions
// fetch a list of records through their client and hand it to the merge with their marker text,
// which selects both the user flag set here and the prefix of the stored password. For each record
// the merge looks for a known user, then adds, refreshes, deactivates or skips. The counts and the
// names to keep collect in one tally, which is finished once after the last record. A marker other
// than the Active Directory one counts as LDAP.
uint32_t SourceFlag(const char* marker) {
  return std::strcmp(marker, kActiveDirectoryImportMarker) == 0 ? kUserActiveDirectory : kUserLdap;
}

// marker "(" six random letters and digits ")": a password nobody can give.
void SetMarkerPassword(CUser& user, const char* marker) {
  CStr random;
  random.SetRandomText(kMarkerRandomLength, CStr::kRandomLetters | CStr::kRandomDigits, nullptr);
  // For the LDAP marker the result looks like "$ldap$(a1B2c3)": 6 marker characters, then 6 random
  // ones in parentheses, 14 in all.
  CStr password(marker);
  password.AppendFormat("(%s)", random.GetTextOrEmpty());
  user.SetPassword(password.GetTextOrEmpty());
}

// An earlier marker password of this source stays; a local, empty or bare one is replaced.
bool KeepsMarkerPassword(const CUser& user, const char* marker) {
  const char* current = user.GetPassword();
  const size_t length = std::strlen(marker);
  // The index is within the string because a matching prefix means at least that many characters.
  // "$ldap$(a1B2c3)" is kept for the LDAP marker; a bare "$ldap$" ends right there and is
  // replaced, and so is a password that begins with "$activedir$".
  return std::strncmp(current, marker, length) == 0 && current[length] != 0;
}

// Shared by adding and refreshing. Name and address are overwritten even when the record's value
// is empty, and a user matched by address takes over the directory's name. The extra fields come
// last, so one mapped to "description" or "dn" is written after the fixed value. Display name,
// password and aliases are left to the callers.
void ApplyRecord(CUser& user, const CDirectoryUser& record, const CFieldMapHashIndex* fieldMap) {
  user.SetName(record.name.GetTextOrEmpty());
  user.SetEmail(record.email.GetTextOrEmpty());
  user.SetField("description", record.description.GetTextOrEmpty());
  user.SetField("dn", record.distinguishedName.GetTextOrEmpty());
  for (int32_t index = 0; index < record.GetFieldCount(); index++) {
    const CNameValuePair* field = record.GetFieldAt(index);
    if (field != nullptr) SetMappedUserField(&user, fieldMap, field->name.GetTextOrEmpty(),
                                             field->value.GetTextOrEmpty());
  }
}

// The aliases become exactly the record's addresses: the old ones go first, so an address dropped
// in the directory disappears here too. A record with a null address list leaves the user without
// aliases.
void ReplaceAliases(CUser& user, const CDirectoryUser& record) {
  user.DeleteAliases(false);
  const CSZList* addresses = record.GetAddresses();
  for (int32_t index = 0; addresses != nullptr && index < addresses->GetCount(); index++) {
    user.AddAlias(addresses->GetAt(index), false);
  }
}

// Returns the user a record belongs to, or null. The name is tried only when the record has no
// primary address; a record whose address matches nobody does not fall back to its name. With
// deduplicate, the primary address and then each further address is looked up in list order, and
// the first hit wins.
std::unique_ptr<CUser> FindRecordUser(CUserDatabase* database, const CDirectoryUser& record,
                                      bool deduplicate) {
  std::unique_ptr<CUser> user;
  if (record.email.GetLength() > 0) {
    database->FindUserByEmail(record.email.GetTextOrEmpty(), user, false);
  } else {
    user = FindUserByExactName(database, record.name.GetTextOrEmpty());
  }
  if (user != nullptr || !deduplicate) return user;
  if (record.email.GetLength() > 0 &&
      database->FindUser(record.email.GetTextOrEmpty(), user, true) == 0) {
    return user;
  }
  const CSZList* addresses = record.GetAddresses();
  for (int32_t index = 0; addresses != nullptr && index < addresses->GetCount(); index++) {
    if (database->FindUser(addresses->GetAt(index), user, true) == 0) return user;
  }
  // Null is returned outright, so nothing a failed lookup may have left in the pointer reaches the
  // caller, which takes null as "not known yet".
  return nullptr;
}

// Creates the user from the record, adds it to the database, then sets its aliases and saves. The
// callback gets 1 for a new user and runs before the save, so changes it makes to the user are in
// the object being saved. The user is a local object: the callback must not keep the pointer.
void AddDirectoryUser(CUserDatabase* database, const char* marker, const CDirectoryUser& record,
                      const CFieldMapHashIndex* fieldMap, UserImportTally& tally,
                      const UserChangedCallback& onChanged) {
  CUser user(database);
  user.SetFlags(user.GetFlags() | SourceFlag(marker));
  ApplyRecord(user, record, fieldMap);
  user.SetDisplayName(record.displayName.GetTextOrEmpty());
  SetMarkerPassword(user, marker);
  // This is the name ApplyRecord has just given the user, so the tally's list matches the stored
  // user even after a rename.
  tally.kept.Add(record.name.GetTextOrEmpty());
  database->AddUser(user, false);
  ReplaceAliases(user, record);
  user.SetModified(true);
  if (onChanged) onChanged(&user, 1);
  database->SaveUserRecord(&user, false, true);
  tally.added++;
}

// Brings a known user in line with its record. A deactivated user becomes active again. The
// source's flag is added to the existing ones, so a user who came from Active Directory (0x10) and
// is now found by LDAP (0x20) carries both, 0x30. The callback gets 0 here, as opposed to 1 for a
// new user.
void RefreshDirectoryUser(CUserDatabase* database, const char* marker, const CDirectoryUser& record,
                          CUser& user, const CFieldMapHashIndex* fieldMap, UserImportTally& tally,
                          const UserChangedCallback& onChanged) {
  user.SetActive();
  if ((user.GetFlags() & SourceFlag(marker)) == 0) {
    user.SetFlags(user.GetFlags() | SourceFlag(marker));
    user.SetModified(true);
  }
  ApplyRecord(user, record, fieldMap);
  // A local password is lost at this point: a user taken over from the local accounts gets a
  // marker instead.
  if (!KeepsMarkerPassword(user, marker)) SetMarkerPassword(user, marker);
  user.SetDisplayName(record.displayName.GetTextOrEmpty());
  tally.kept.Add(record.name.GetTextOrEmpty());
  database->SaveUserRecord(&user, false, true);
  ReplaceAliases(user, record);
  if (onChanged) onChanged(&user, 0);
  // The second save comes after the aliases and the callback, so what the callback changes in the
  // user is covered too.
  database->SaveUserRecord(&user, false, true);
  tally.updated++;
}

}  // namespace

// Returns 0 in every case; with a null user or attribute nothing is stored. With the map entry
// "telephoneNumber:phone", the attribute telephoneNumber ends up in the field "phone".
int32_t SetMappedUserField(CUser* user, const CFieldMapHashIndex* fieldMap, const char* attribute,
                           const char* value) {
  if (user != nullptr && attribute != nullptr) {
    user->SetField(MappedFieldName(fieldMap, attribute), value);
  }
  return 0;
}

int32_t MergeImportedUsers(CUserDatabase* database, const char* marker,
                           const CDirectoryUserList* records, const UserImportOptions& options,
                           const CFieldMapHashIndex* fieldMap, CStr& text,
                           const UserChangedCallback& onChanged) {
  // Refused before the transaction begins, with the text left as it was.
  if (database == nullptr || records == nullptr || marker == nullptr) return -1;
  UserImportTally tally;
  database->BeginTransaction();
  for (const std::unique_ptr<CDirectoryUser>& record : *records) {
    if (record == nullptr) continue;
    std::unique_ptr<CUser> user = FindRecordUser(database, *record, options.deduplicate);
    const bool noEmail = record->email.GetLength() == 0;
    if (user == nullptr) {
      // A skipped record is not added to the kept names either, as only adding and refreshing do
      // that.
      if (options.skipNoEmail && noEmail) continue;
      AddDirectoryUser(database, marker, *record, fieldMap, tally, onChanged);
    } else if (options.skipNoEmail && noEmail) {
      // The state is read before the call because deactivating changes it. A user who was already
      // inactive is not counted, so repeating the same import reports the deletion once.
      const bool wasActive = user->IsActive();
      if (database->DeactivateUser(user.get(), false) && wasActive) tally.deleted++;
    } else {
      RefreshDirectoryUser(database, marker, *record, *user, fieldMap, tally, onChanged);
    }
  }
  // Must follow the loop: removing additional users is only right once the kept names of all
  // records are known. The summary is appended to the text here.
  tally.Finish(database, options.removeAdditional, text);
  return 0;
}

int32_t ImportUsersFromAD(CUserDatabase* database, const DirectorySource& source,
                          const UserImportOptions& options, const CFieldMapHashIndex* fieldMap,
                          const CSZList* attributes, CStr& text,
                          const UserChangedCallback& onChanged) {
  if (database == nullptr) return -1;
  CADSIClient client;
  // The transport and CA file come from the database's settings and are set before the client
  // loads or connects.
  client.SetTransport(database->GetLDAPTransport(), database->GetLDAPCAFile());
  client.Load();
  // "domain/user" is the same account as "domain\user".
  CStr admin(source.admin != nullptr ? source.admin : "");
  // For example, "EXAMPLE/administrator" becomes "EXAMPLE\administrator".
  admin.ReplaceAll("/", "\\");
  std::unique_ptr<CDirectoryUserList> records;
  CStr detail;
  uint32_t detailCode = 0;
  const int32_t code =
      client.ImportADUsers(source.domain, source.machine, admin.GetTextOrEmpty(), source.password,
                           source.filter, records, detail, detailCode, attributes);
  // Leaving before the merge matters: a failed read would otherwise look like an empty directory,
  // and removeAdditional would deactivate users on that basis.
  if (code != 0) {
    text.Append(ADSIResultText(code));
    text.AppendFormat(" [%x] ", detailCode);
    return kDirectoryReadFailed;
  }
  return MergeImportedUsers(database, kActiveDirectoryImportMarker, records.get(), options,
                            fieldMap, text, onChanged);
}

// Same course as the Active Directory import, but with a base DN and a separate port, and with the
// administrator name passed on unchanged. A failed read returns before the merge, so the user
// database is not modified.
int32_t ImportUsersFromLDAP(CUserDatabase* database, const DirectorySource& source,
                            const UserImportOptions& options, const CFieldMapHashIndex* fieldMap,
                            const CSZList* attributes, CStr& text,
                            const UserChangedCallback& onChanged) {
  if (database == nullptr) return -1;
  CLDAPClient client;
  client.SetTransport(database->GetLDAPTransport(), database->GetLDAPCAFile());
  std::unique_ptr<CDirectoryUserList> records;
  CStr errorText;
  if (client.ImportUsers(source.baseDn, source.machine, source.port, source.admin, source.password,
                         source.filter, records, errorText, attributes) != 0) {
    text.Append(errorText.GetTextOrEmpty());
    return kDirectoryReadFailed;
  }
  // The records are already in memory, so the directory connection need not stay open during the
  // merge.
  client.Close();
  return MergeImportedUsers(database, kLDAPImportMarker, records.get(), options, fieldMap, text,
                            onChanged);
}
