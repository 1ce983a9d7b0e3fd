// CUserDatabase: the one-time migration of the legacy user store into a new user
// database file.
//
// The new file is built under a temporary name beside the final one ("<name>.db.new")
// and renamed into place only when the schema and every user are in it, so that a file
// under the final name always holds the whole store: an interrupted migration runs again
// from the start at the next open, and a finished one never runs twice. The legacy files
// are only read.
#include <strings.h>

#include <cstring>
#include <string>

#include "shared/platform/file_system.h"
#include "shared/platform/host_address_lookup.h"
#include "shared/users/legacy/legacy_user_store.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_statement.h"
#include "shared/users/user_text_helpers.h"

namespace {

constexpr char kBuildingSuffix[] = ".new";
constexpr char kJournalSuffix[] = "-journal";

bool IsRowWritten(int32_t code) { return code == kSQLDone; }

// nUIP: the stored form of an IPv4 address, -1 when the field is missing or no address.
int64_t StoredIP(const char* dotted) {
  uint32_t value = 0;
  if (dotted == nullptr || *dotted == 0 || !ParseInetAddress(dotted, &value)) return -1;
  return static_cast<int32_t>(value);
}

uint32_t MigratedFlags(const CLegacyUserEntry& entry) {
  uint32_t flags = entry.IsActive() ? kUserActive : 0;
  if (ReadsAsTrue(entry.GetField("fwd"))) flags |= kUserForward;
  if (ReadsAsTrue(entry.GetField("fwddeliver"))) flags |= kUserForwardDeliver;
  const char* review = entry.GetField("spamreview");
  if (review != nullptr && strcasecmp(review, "User") == 0) flags |= kUserSpamReviewByUser;
  // A directory user logs in through its directory, as it did before.
  if (entry.IsDirectoryUser() == 1) flags |= kUserActiveDirectory;
  if (entry.IsDirectoryUser() == 2) flags |= kUserLdap;
  return flags;
}

}  // namespace

bool CUserDatabase::BuildCustomBlob(const CLegacyUserEntry& entry, CStr& blob) {
  blob.Empty();
  for (int32_t index = 0; index < entry.GetFieldCount(); index++) {
    int32_t nameLength = 0;
    const char* line = entry.GetFieldLine(index, nameLength);
    if (nameLength == 0 || line[nameLength] != '=' || IsUserTextKey(line)) continue;
    const std::string name(line, static_cast<size_t>(nameLength));
    const char* value = line + nameLength + 1;
    if (name == kUserDownloadPasswordField && *value != 0) {
      // The download account's password is kept like the user's own.
      CStr stored;
      if (!EncryptPassword(value, stored)) return false;
      blob.Append(name.c_str());
      blob.AppendChar('=');
      blob.Append(stored.GetTextOrEmpty());
    } else {
      blob.Append(line);
    }
    blob.AppendChar('\n');
  }
  return true;
}

bool CUserDatabase::MigrateEntry(CLegacyUserEntry& entry, bool commit) {
  connection.BatchBegin();
  const bool migrated = MigrateUser(entry);
  if (commit) connection.BatchCommit();
  return migrated;
}

bool CUserDatabase::MigrateUser(CLegacyUserEntry& entry) {
  int64_t addressId = 0;
  if (!GetAddressId(entry.GetField("e"), addressId)) return false;
  CStr blob;
  CStr password;
  // Without the key pair the password would be stored in clear: the user is not written.
  if (!BuildCustomBlob(entry, blob) || !EncryptPassword(entry.GetField("p"), password)) {
    return false;
  }
  CUserStatement fields(connection, "INSERT INTO tabFields (acBlob) VALUES (?);");
  fields.Text(blob.GetTextOrEmpty());
  if (!IsRowWritten(fields.Run())) return false;
  const int64_t fieldsId = connection.GetLastInsertRowId();

  CUserStatement user(connection,
                      "INSERT INTO tabUsers (szUName, idUEA, szUPass, szUDisp, nUIP, nUFlags, "
                      "idUFields, nULastlogin, nUMod, nUSpamcount, nUSpamnew, nUSpamDate, "
                      "nUSpamAlert, nUMBoxQuota, nUExtAcc) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
  user.SetSecret(true);
  user.Text(entry.GetField("u"))
      .Int64(addressId)
      .Text(password.GetTextOrEmpty())
      .Text(entry.GetField("d"))
      .Int64(StoredIP(entry.GetField("ip")))
      .Int64(MigratedFlags(entry))
      .Int64(fieldsId)
      .Int64(entry.GetFieldLong("logintime"))
      .Int64(ReadNow())
      .Int64(entry.spamCount)
      .Int64(entry.spamNew)
      .Int64(entry.spamDate)
      .Int64(entry.spamAlert)
      .Int64(entry.GetFieldInt("mboxquota"))
      .Int64(ReadsAsTrue(entry.GetField("p3denable")) ? 1 : 0);
  if (!IsRowWritten(user.Run())) return false;
  const int64_t userId = connection.GetLastInsertRowId();
  Touched();

  CUserStatement alias(connection,
                       "INSERT INTO tabUAlias (idUAUser, idUAEMail, nAFlag) VALUES (?, ?, ?);");
  const auto addAlias = [&](const char* address, int32_t kind) {
    int64_t id = 0;
    if (kind != kAliasPrimary && !GetAddressId(address, id)) return;
    alias.Again().Int64(userId).Int64(kind == kAliasPrimary ? addressId : id).Int64(kind).Run();
  };
  addAlias(nullptr, kAliasPrimary);
  const char* primary = entry.GetField("e");
  for (const std::string& address : entry.GetAliasList()) {
    // The alias list ends with the primary address, which is no alias of its own.
    if (primary != nullptr && strcasecmp(address.c_str(), primary) == 0) continue;
    addAlias(address.c_str(), kAliasPlain);
  }
  for (const std::string& address : entry.GetSpamAliasList(false)) {
    addAlias(address.c_str(), kAliasSpam);
  }
  CUserStatement white(connection,
                       "INSERT OR IGNORE INTO tabUEA (idUEAUser, idUEAEMail, nUEAFlag, "
                       "nUEALastUsed) VALUES (?, ?, ?, ?);");
  const TimeValue now = ReadNow();
  for (const std::string& address : entry.GetWhiteList()) {
    int64_t id = 0;
    if (GetAddressId(address.c_str(), id)) {
      white.Again().Int64(userId).Int64(id).Int64(kWhiteList).Int64(now).Run();
    }
  }
  return true;
}

int32_t CUserDatabase::CreateFile(const char* folder, const char* name) {
  const std::string final = path.GetTextOrEmpty();
  const std::string building = final + kBuildingSuffix;
  const std::string journal = building + kJournalSuffix;
  // What an interrupted run left goes first.
  FsRemoveFile(building.c_str());
  FsRemoveFile(journal.c_str());
  bool built = IsSQLSuccess(connection.OpenOrCreate(building.c_str())) &&
               IsSQLSuccess(CreateSchema());
  if (built) {
    CLegacyUserStore legacy;
    if (legacy.Open(folder, name, false) == 0) {
      connection.BatchBegin();
      for (auto entry = legacy.First(); entry != nullptr && built; entry = legacy.Next(*entry)) {
        built = MigrateUser(*entry);
      }
      built = IsSQLSuccess(connection.BatchCommit()) && built;
    }
  }
  built = IsSQLSuccess(connection.Close()) && built;
  FsRemoveFile(journal.c_str());
  // The final name may hold an empty file, which counts as missing.
  if (built) built = FsRename(building.c_str(), final.c_str(), FsRenameMode::kReplace) == FsError::kNone;
  if (!built) FsRemoveFile(building.c_str());
  return built ? 0 : kUserFileUnusable;
}
