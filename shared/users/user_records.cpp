// CUserDatabase: writing user records and their addresses, custom fields, aliases and
// white and black lists, and reading the satellite rows back; the password's stored form.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/base/ciphers/rsa_pair_cipher.h"
#include "shared/base/ciphers/rsa_text_form.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/xstr.h"
#include "shared/email/addresses/email_address.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_statement.h"
#include "shared/users/user_text_helpers.h"

namespace {

// Stored in place of a missing address, so that idUEA still refers to a tabEA row. The lookups
// join the two tables and would otherwise drop such a user.
constexpr const char kNoAddress[] = "<none>";
// How many addresses one DELETE of ReplaceAddressList names. Each takes a bound value, and the
// user and the kind take two more, so a statement has at most 102.
constexpr int32_t kDeleteGroupSize = 100;
// The name lists of DeactivateUsers: nList 1 holds the names to deactivate, 2 those to keep.
constexpr const char kDeactivateNamesTable[] =
    "CREATE TEMP TABLE IF NOT EXISTS tabDeactivateNames (nList INTEGER, szName TEXT);";

// Says that the statement ran to its end, not that it changed a row: an UPDATE that matches
// nothing also ends with kSQLDone. Where that matters, Changes() has to be asked.
bool IsRowWritten(int32_t code) { return code == kSQLDone; }

// What replacing oldList by newList changes: the entries of oldList that newList lacks
// (removed) and those of newList that oldList lacks (added), in their lists' order; an
// entry on both lists (exact bytes, each occurrence matched once) stays as it is. Linear
// in the two lists, so that a list of many thousand addresses is replaced at once.
void SplitListChanges(const CSZList* oldList, const CSZList* newList, std::vector<const char*>& removed,
                      std::vector<const char*>& added) {
  // Per text of newList: how many of its occurrences no entry of oldList matched yet.
  std::unordered_map<std::string_view, int32_t> unmatched;
  // A null list counts as empty, so the whole other list is then added or removed.
  const int32_t newCount = newList != nullptr ? newList->GetCount() : 0;
  const int32_t oldCount = oldList != nullptr ? oldList->GetCount() : 0;
  // The keys and the results point into the lists' own texts, so both lists must stay unchanged
  // while the results are used. Example: old a, b, b and new b, c count b and c once each; a and
  // the second b are removed, and c is added.
  for (int32_t index = 0; index < newCount; index++) unmatched[newList->GetAt(index)]++;
  for (int32_t index = 0; index < oldCount; index++) {
    const auto found = unmatched.find(oldList->GetAt(index));
    if (found != unmatched.end() && found->second > 0) {
      found->second--;
    } else {
      removed.push_back(oldList->GetAt(index));
    }
  }
  // Equal texts are interchangeable: the first unmatched occurrences are the ones added.
  for (int32_t index = 0; index < newCount; index++) {
    // Taken by reference so that the count falls with each copy added: with one a in the old list
    // and two in the new, one is left and only one is added.
    int32_t& left = unmatched[newList->GetAt(index)];
    if (left > 0) {
      left--;
      added.push_back(newList->GetAt(index));
    }
  }
}

}  // namespace

// --- The password's stored form ---------------------------------------------------------

bool CUserDatabase::EncryptPassword(const char* clear, CStr& stored) {
  stored.Empty();
  // An empty password is stored as an empty text and counts as success; false means only that the
  // encryption failed.
  if (clear == nullptr || *clear == 0) return true;
  // A directory marker names who checks the password; it is no secret.
  if (IsDirectoryPassword(clear)) {
    stored.AssignCString(clear);
    return true;
  }
  if (!ProtectWithInstallationKey(static_cast<int32_t>(std::strlen(clear)), clear, stored)) {
    return false;
  }
  // One line: the pieces' line feeds become commas (the text form has none of its own).
  stored.ReplaceAll("\n", ",");
  return true;
}

bool CUserDatabase::DecryptPassword(const char* stored, CStr& clear) {
  clear.Empty();
  if (stored == nullptr) return true;
  // The prefix alone tells the cipher text from the texts EncryptPassword stores unchanged, so
  // those come back as they are.
  if (std::strncmp(stored, kRsaTextPrefix, kRsaTextPrefixLength) != 0) {
    // Not the cipher text: a directory marker or an empty password.
    clear.AssignCString(stored);
    return true;
  }
  CStr lines(stored);
  // Undoes the replacement made by EncryptPassword, so that the cipher gets its pieces on separate
  // lines again.
  lines.ReplaceAll(",", "\n");
  return UnprotectWithInstallationKey(lines.GetLength(), lines.GetData(), clear);
}

// --- Addresses and domains --------------------------------------------------------------

bool CUserDatabase::GetAddressId(const char* address, int64_t& id) {
  // Finds the address row or creates it. The UPDATE comes first because it does two jobs: it
  // refreshes the time of last use and shows whether the row exists. Callers may use id only when
  // the result is true.
  id = 0;
  CStr lowered(address != nullptr && *address != 0 ? address : kNoAddress);
  LowerAscii(lowered);
  const TimeValue now = ReadNow();
  CUserStatement touch(connection, "UPDATE tabEA SET nEALastUsed=? WHERE szEAEmail=?;");
  touch.Int64(now).Text(lowered.GetTextOrEmpty());
  // An UPDATE without a match also ends well, so the number of changed rows decides whether the
  // address is known.
  if (IsRowWritten(touch.Run()) && touch.Changes() > 0) {
    CUserStatement select(connection, "SELECT uidEA FROM tabEA WHERE szEAEmail=? LIMIT 1;");
    select.Text(lowered.GetTextOrEmpty());
    if (select.Run() == kSQLRow) {
      id = select.GetFirstColumnInt64();
      return id > 0;
    }
  }
  CEmailAddress parsed(lowered.GetTextOrEmpty(), nullptr);
  int64_t domainId = 0;
  const char* domain = parsed.GetDomain();
  // If the domain gets no row, domainId stays 0 and nullif stores it as NULL; the address itself
  // is written all the same.
  if (domain != nullptr && *domain != 0) GetDomainId(domain, domainId);
  CUserStatement insert(connection,
                        "INSERT INTO tabEA (szEAEmail, nEARefs, idDom, nEALastUsed) "
                        "VALUES (?, 0, nullif(?, 0), ?);");
  insert.Text(lowered.GetTextOrEmpty()).Int64(domainId).Int64(now);
  if (!IsRowWritten(insert.Run())) return false;
  // Must follow the address insert directly. GetDomainId may insert a row of its own, which is why
  // it runs before and not between the two.
  id = connection.GetLastInsertRowId();
  return id > 0;
}

// The same find-or-create for domains. The name comes from an address already lowercased by
// GetAddressId, so spellings that differ in ASCII case share one row.
bool CUserDatabase::GetDomainId(const char* domain, int64_t& id) {
  id = 0;
  CUserStatement select(connection, "SELECT uidDom FROM tabDom WHERE szDom=? LIMIT 1;");
  select.Text(domain);
  if (select.Run() == kSQLRow) {
    id = select.GetFirstColumnInt64();
    return true;
  }
  CUserStatement insert(connection, "INSERT INTO tabDom (szDom) VALUES (?);");
  insert.Text(domain);
  if (!IsRowWritten(insert.Run())) return false;
  id = connection.GetLastInsertRowId();
  return true;
}

// --- Custom fields ----------------------------------------------------------------------

int32_t CUserDatabase::LoadCustomFields(int64_t fieldsId, CXSZList& list) {
  if (fieldsId <= 0) return kUserDatabaseError;
  CUserStatement select(connection, "SELECT acBlob FROM tabFields WHERE uidF=?;");
  select.Int64(fieldsId);
  // A missing row is an error, while a row with an empty blob is a success that adds nothing to
  // the list.
  if (select.Run() != kSQLRow) return kUserDatabaseError;
  const char* blob = select.GetColumnText(0);
  if (blob != nullptr && *blob != 0) {
    CXStr text(blob);
    text.TokenizeInto(&list, "\n", "\"", false, true, false);
  }
  return 0;
}

// --- Saving -----------------------------------------------------------------------------

bool CUserDatabase::SaveUser(int64_t rowId, CUser& user, bool commit, bool stamp) {
  // Writes in the order of the references: the tabFields row, the tabUsers row that holds its id,
  // then the aliases and lists that hold the user's id. With commit false the batch stays open, so
  // a caller can put several users into one.
  connection.BatchBegin();
  if (user.customFields != nullptr) {
    // nUExtAcc repeats the p3denable field as a column that SQL can filter on. It is compared only
    // when the custom fields are loaded; otherwise the value already in the record stands.
    const int32_t external = ReadsAsTrue(user.GetField("p3denable")) ? 1 : 0;
    if (external != user.externalAccount) {
      user.externalAccount = external;
      user.modified = true;
    }
  }
  // A record without a blob gets one, also when it is saved onto an existing row: the
  // user row must refer to a tabFields row that exists.
  if (rowId == 0 || user.customModified || user.fieldsId <= 0) {
    CStr blob;
    if (user.customFields != nullptr) {
      for (int32_t index = 0; index < user.customFields->GetCount(); index++) {
        // Line feeds stand only between the fields, the separator at which LoadCustomFields splits
        // the blob.
        if (index > 0) blob.AppendChar('\n');
        blob.Append(user.customFields->GetAt(index));
      }
    }
    bool written = false;
    if (user.fieldsId > 0) {
      CUserStatement update(connection, "UPDATE tabFields SET acBlob=? WHERE uidF=?;");
      update.Text(blob.GetTextOrEmpty()).Int64(user.fieldsId);
      written = IsRowWritten(update.Run());
    } else {
      CUserStatement insert(connection, "INSERT INTO tabFields (acBlob) VALUES (?);");
      insert.Text(blob.GetTextOrEmpty());
      written = IsRowWritten(insert.Run());
      if (written) {
        user.fieldsId = connection.GetLastInsertRowId();
        // The new id has to reach idUFields, so the user row must be written too, even if nothing
        // else in it changed.
        user.modified = true;
      }
    }
    // After a failed write the mark stays, so that the next save tries the fields again.
    if (written) user.customModified = false;
  }

  bool saved = false;
  // A stamp forces the write even for an unchanged record, because nUMod has to move.
  if (user.modified || stamp) {
    int64_t addressId = 0;
    CStr stored;
    bool ready = GetAddressId(user.email.GetTextOrEmpty(), addressId);
    // A stored form at hand is written back as it is, as is the one of a password not known in
    // clear. Only a known password without a stored form is encrypted, and the result is kept for
    // the next save.
    if (!user.passwordKnown || user.storedPassword.GetLength() > 0) {
      stored.Assign(user.storedPassword);
    } else if (EncryptPassword(user.password.GetTextOrEmpty(), stored)) {
      user.storedPassword.Assign(stored);
    } else {
      // Without the key pair the password would be stored in clear: the row is not
      // written.
      ready = false;
    }
    if (ready) {
      const char* sql =
          rowId != 0
              ? "UPDATE tabUsers SET szUName=?, szUPass=?, szUDisp=?, idUEA=?, idUFields=?, "
                "nUIP=?, nULastlogin=?, nUFlags=?, nUSpamcount=?, nUSpamnew=?, nUSpamDate=?, "
                "nUSpamAlert=?, nUMBoxQuota=?, nUExtAcc=?, nUMod=coalesce(?, nUMod) "
                "WHERE uidU=?;"
              : "INSERT INTO tabUsers (szUName, szUPass, szUDisp, idUEA, idUFields, nUIP, "
                "nULastlogin, nUFlags, nUSpamcount, nUSpamnew, nUSpamDate, nUSpamAlert, "
                "nUMBoxQuota, nUExtAcc, nUMod) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, coalesce(?, 0));";
      // Both statements take their first fifteen parameters in the same order, so one chain of
      // binds serves them. A column added to one must be added to the other at the same place.
      CUserStatement write(connection, sql);
      write.SetSecret(true);
      write.Text(user.name.GetTextOrEmpty())
          .Text(stored.GetTextOrEmpty())
          .Text(user.displayName.GetTextOrEmpty())
          .Int64(addressId)
          .Int64(user.fieldsId)
          .Int64(static_cast<int32_t>(user.ip))
          .Int64(user.lastLogin)
          .Int64(user.flags)
          .Int64(user.spamCount)
          .Int64(user.spamNew)
          .Int64(user.spamDate)
          .Int64(user.spamAlert)
          .Int64(user.mailboxQuota)
          .Int64(user.externalAccount);
      // With NULL, coalesce falls back to the old time in an UPDATE and to 0 in an INSERT.
      if (stamp) {
        write.Int64(ReadNow());
      } else {
        write.Null();  // keeps the stored time
      }
      // Only the UPDATE has a sixteenth parameter, the row to change.
      if (rowId != 0) write.Int64(rowId);
      if (IsRowWritten(write.Run())) {
        if (rowId != 0) {
          user.rowId = rowId;
          // Replaced as delete and insert: the reference counts are kept by the insert
          // and delete triggers, and tabUAlias has none for an update.
          CUserStatement stale(connection,
                               "DELETE FROM tabUAlias WHERE idUAUser=? AND +nAFlag=1 AND "
                               "idUAEMail<>?;");
          // If the address changes from id 7 to 9, this removes the primary row for 7 and the next
          // statement finds none and inserts 9. If it is still 7, neither statement changes a row,
          // so the reference counts stay put.
          stale.Int64(rowId).Int64(addressId).Run();
          CUserStatement primary(connection,
                                 "INSERT INTO tabUAlias (idUAUser, idUAEMail, nAFlag) SELECT ?, ?, "
                                 "1 WHERE NOT EXISTS (SELECT 1 FROM tabUAlias WHERE idUAUser=? "
                                 "AND +nAFlag=1);");
          primary.Int64(rowId).Int64(addressId).Int64(rowId).Run();
        } else {
          // Must be read before the alias insert below, which sets a new last row id.
          user.rowId = connection.GetLastInsertRowId();
          CUserStatement primary(connection,
                                 "INSERT INTO tabUAlias (idUAUser, idUAEMail, nAFlag) "
                                 "VALUES (?, ?, 1);");
          primary.Int64(user.rowId).Int64(addressId).Run();
        }
        user.modified = false;
        saved = true;
        Touched();
      }
    }
  }
  // These come after the user row because a new user gets its rowId only there. They also run when
  // that row was not written, and their outcome does not enter the result.
  user.SaveAliases();
  user.SaveSpamAliases();
  user.SaveAddressList(kWhiteList);
  user.SaveAddressList(kBlackList);
  if (commit) connection.BatchCommit();
  // False does not have to mean an error: a record that was neither modified nor stamped is not
  // written and gives false as well.
  return saved;
}

bool CUserDatabase::SaveUserRecord(CUser* user, bool commit, bool stamp) {
  if (user == nullptr) return false;
  return SaveUser(user->rowId, *user, commit, stamp);
}

bool CUserDatabase::AddUser(CUser& user, bool commit) {
  user.SetFlag(kUserActive, true);
  // A record that is already stored is saved on its own row, never copied to a new one.
  int64_t rowId = user.rowId;
  // A new record whose name is already stored takes over that row, so adding a user again
  // overwrites and reactivates the old one instead of making a second.
  if (rowId == 0) {
    int64_t existing = 0;
    if (GetUserIdByName(user.name.GetTextOrEmpty(), existing) == 0) rowId = existing;
  }
  return SaveUser(rowId, user, commit, true);
}

bool CUserDatabase::AddUserAndRelease(CUser** user, bool commit) {
  if (user == nullptr || *user == nullptr) return false;
  const bool result = AddUser(**user, commit);
  // The record is deleted whether or not it was saved, so the caller must not use it after this
  // call.
  CUser::Delete(user);
  return result;
}

// --- Deactivating -----------------------------------------------------------------------

bool CUserDatabase::DeactivateUserById(int64_t rowId, bool commit) {
  // Clears only bit 1, so flags 1025 become 1024; the user row, its aliases and its lists remain.
  // An id without a row also gives true, since the statement still runs to its end.
  connection.BatchBegin();
  CUserStatement update(connection, "UPDATE tabUsers SET nUFlags=(nUFlags & ~1) WHERE uidU=?;");
  const bool done = IsRowWritten(update.Int64(rowId).Run());
  if (done) Touched();
  if (commit) connection.BatchCommit();
  return done;
}

bool CUserDatabase::DeactivateUser(CUser* user, bool commit) {
  if (user == nullptr) return false;
  return DeactivateUserById(user->rowId, commit);
}

bool CUserDatabase::DeactivateUserByName(const char* name, bool commit) {
  if (name == nullptr || *name == 0) return false;
  connection.BatchBegin();
  CUserStatement update(connection, "UPDATE tabUsers SET nUFlags=(nUFlags & ~1) WHERE szUName=?;");
  const bool done = IsRowWritten(update.Text(name).Run());
  if (done) Touched();
  if (commit) connection.BatchCommit();
  return done;
}

// With both lists a user must be in names and not in otherNames: names a, b and otherNames b, c
// deactivate only a. With otherNames alone, the active users missing from it are deactivated.
bool CUserDatabase::DeactivateUsers(const CSZList* names, const CSZList* otherNames, int32_t& count,
                                    bool commit) {
  count = 0;
  // Without either list the statement would deactivate every user; no caller means that.
  if (names == nullptr && otherNames == nullptr) return false;
  connection.BatchBegin();
  // The names go into a temporary table, not one bound value each: a statement takes at
  // most 32,766 values, and a directory import keeps every user it saw.
  if (!IsSQLSuccess(connection.ExecuteText(kDeactivateNamesTable)) ||
      !IsSQLSuccess(connection.ExecuteText("DELETE FROM temp.tabDeactivateNames;"))) {
    // The batch has already begun, so it is ended on this early exit too.
    if (commit) connection.BatchCommit();
    return false;
  }
  CUserStatement insert(connection, "INSERT INTO temp.tabDeactivateNames VALUES (?, ?);");
  bool done = true;
  int64_t listNumber = 0;
  for (const CSZList* list : {names, otherNames}) {
    // Counts a null list as well, so that otherNames keeps the number 2 when names is missing.
    listNumber++;
    for (int32_t index = 0; done && list != nullptr && index < list->GetCount(); index++) {
      done = IsRowWritten(insert.Again().Int64(listNumber).Text(list->GetAt(index)).Run());
    }
  }
  // Only active users are changed, so that the count says how many were deactivated.
  std::string sql = "UPDATE tabUsers SET nUFlags=(nUFlags & ~1) WHERE (nUFlags & 1)";
  // A list that is empty but not null still sets its condition: empty names match nobody, while
  // empty otherNames exclude nobody, so on their own they deactivate all active users.
  if (names != nullptr) {
    sql += " AND szUName IN (SELECT szName FROM temp.tabDeactivateNames WHERE nList=1)";
  }
  if (otherNames != nullptr) {
    sql += " AND szUName NOT IN (SELECT szName FROM temp.tabDeactivateNames WHERE nList=2)";
  }
  sql += ";";
  // The update waits for complete lists, because a name missing from those to keep would
  // deactivate a user who should stay.
  if (done) {
    CUserStatement update(connection, sql.c_str());
    done = IsRowWritten(update.Run());
    if (done) {
      count = update.Changes();
      Touched();
    }
  }
  // The table outlives this call on the same connection, so its rows are cleared here as well as
  // at the start.
  connection.ExecuteText("DELETE FROM temp.tabDeactivateNames;");
  if (commit) connection.BatchCommit();
  return done;
}

// --- Aliases ----------------------------------------------------------------------------

int32_t CUserDatabase::AddAlias(int64_t userId, const char* address, bool spam) {
  if (userId <= 0) return kUserBadArgument;
  // Begins a batch but does not commit it; that is left to the caller, as in DeleteAliases and the
  // list methods below.
  connection.BatchBegin();
  int64_t addressId = 0;
  if (!GetAddressId(address, addressId)) return kUserBadArgument;
  CUserStatement insert(connection,
                        "INSERT INTO tabUAlias (idUAUser, idUAEMail, nAFlag) VALUES (?, ?, ?);");
  insert.Int64(userId).Int64(addressId).Int64(spam ? kAliasSpam : kAliasPlain);
  if (!IsRowWritten(insert.Run())) return kUserBadArgument;
  Touched();
  return 0;
}

// The primary address has kind 1 and is not touched by any of the three statements. With neither
// kind asked for, no batch is begun.
int32_t CUserDatabase::DeleteAliases(int64_t userId, bool aliases, bool spamAliases) {
  if (!aliases && !spamAliases) return 0;
  connection.BatchBegin();
  const char* sql = aliases && spamAliases
                        ? "DELETE FROM tabUAlias WHERE idUAUser=? AND +nAFlag IN (2,4);"
                    : aliases ? "DELETE FROM tabUAlias WHERE idUAUser=? AND +nAFlag=2;"
                              : "DELETE FROM tabUAlias WHERE idUAUser=? AND +nAFlag=4;";
  CUserStatement remove(connection, sql);
  if (!IsRowWritten(remove.Int64(userId).Run())) return kUserBadArgument;
  Touched();
  return 0;
}

namespace {

// Collects the first column of every row into a new list; -1 and no list without rows,
// -10 on an engine error.
int32_t CollectTexts(CUserStatement& select, std::unique_ptr<CSZList>& list) {
  list.reset();
  int32_t code = select.Run();
  if (code != kSQLRow) return code == kSQLDone ? kUserBadArgument : kUserDatabaseError;
  list = std::make_unique<CSZList>();
  while (code == kSQLRow) {
    const char* text = select.GetColumnText(0);
    list->Add(text != nullptr ? text : "");
    code = select.Step(true);
  }
  // An error after the first row leaves the rows read so far in the list, so callers must go by
  // the code and not by whether a list exists.
  return code == kSQLDone ? 0 : kUserDatabaseError;
}

}  // namespace

// The primary address comes along with the plain aliases and is the only kind returned when
// neither flag is set; asking for spam aliases alone leaves it out. A userId of 0 reads the
// aliases of all users, where DISTINCT merges addresses they share.
int32_t CUserDatabase::GetAliasList(int64_t userId, std::unique_ptr<CSZList>& list, bool onlyActive,
                                    bool aliases, bool spamAliases) {
  std::string sql = "SELECT DISTINCT tabEA.szEAEmail FROM tabUAlias, tabEA";
  if (onlyActive) sql += ", tabUsers";
  sql += " WHERE tabEA.uidEA=tabUAlias.idUAEMail";
  sql += aliases && spamAliases ? " AND +tabUAlias.nAFlag IN (1,2,4)"
         : aliases              ? " AND +tabUAlias.nAFlag IN (1,2)"
         : spamAliases          ? " AND +tabUAlias.nAFlag=4"
                                : " AND +tabUAlias.nAFlag=1";
  if (onlyActive) sql += " AND tabUsers.uidU=tabUAlias.idUAUser AND (tabUsers.nUFlags & 1)<>0";
  if (userId != 0) sql += " AND tabUAlias.idUAUser=?";
  sql += " ORDER BY tabUAlias.rowid;";
  CUserStatement select(connection, sql.c_str());
  // Bound under the same test that added the question mark above; the two must stay in step.
  if (userId != 0) select.Int64(userId);
  return CollectTexts(select, list);
}

// --- White and black lists --------------------------------------------------------------

int32_t CUserDatabase::GetAddressList(int64_t userId, int32_t kind,
                                      std::unique_ptr<CSZList>& list) {
  std::string sql =
      "SELECT DISTINCT tabEA.szEAEmail FROM tabUEA, tabEA WHERE tabEA.uidEA=tabUEA.idUEAEMail "
      "AND +tabUEA.nUEAFlag=?";
  if (userId != 0) sql += " AND tabUEA.idUEAUser=?";
  sql += " ORDER BY tabUEA.rowid;";
  CUserStatement select(connection, sql.c_str());
  // The kind's question mark comes first in the text, so it is bound before the user.
  select.Int64(kind);
  if (userId != 0) select.Int64(userId);
  return CollectTexts(select, list);
}

int32_t CUserDatabase::DeleteAddressList(int64_t userId, int32_t kind) {
  connection.BatchBegin();
  // Only the user's list entries go; the addresses stay in tabEA, where other rows may refer to
  // them.
  CUserStatement remove(connection, "DELETE FROM tabUEA WHERE idUEAUser=? AND +nUEAFlag=?;");
  if (!IsRowWritten(remove.Int64(userId).Int64(kind).Run())) return kUserBadArgument;
  Touched();
  return 0;
}

// Writes only the differences between the two lists. The result is 0 as soon as one statement
// succeeds, and kUserBadArgument when there was nothing to change or nothing could be written.
int32_t CUserDatabase::ReplaceAddressList(int64_t userId, int32_t kind,
                                          std::unique_ptr<CSZList>& oldList, CSZList* newList) {
  if (userId <= 0) return kUserBadArgument;
  if (oldList == nullptr) {
    if (newList == nullptr || newList->GetCount() == 0) return kUserBadArgument;
    // The loaded list is handed back through oldList. A user without entries gets no list, which
    // SplitListChanges takes as empty.
    GetAddressList(userId, kind, oldList);
  }
  std::vector<const char*> removed;
  std::vector<const char*> added;
  SplitListChanges(oldList.get(), newList, removed, added);
  int32_t result = kUserBadArgument;
  // Removals must come before additions. The lists are compared byte by byte but stored in lower
  // case, so an entry that changed only its case appears in both; in the other order its new row
  // would be deleted again.
  if (!removed.empty()) {
    connection.BatchBegin();
    // For 250 addresses this runs three statements, with 100, 100 and 50 of them. The text is
    // built anew for each, since the number of question marks differs.
    for (size_t start = 0; start < removed.size(); start += kDeleteGroupSize) {
      const size_t group = std::min(static_cast<size_t>(kDeleteGroupSize), removed.size() - start);
      std::string sql = "DELETE FROM tabUEA WHERE idUEAEMail IN (SELECT uidEA FROM tabEA WHERE ";
      for (size_t index = 0; index < group; index++) sql += index == 0 ? "szEAEmail=?" : " OR szEAEmail=?";
      sql += ") AND idUEAUser=? AND +nUEAFlag=?;";
      CUserStatement remove(connection, sql.c_str());
      for (size_t index = 0; index < group; index++) {
        CStr lowered(removed[start + index]);
        LowerAscii(lowered);
        remove.Text(lowered.GetTextOrEmpty());
      }
      // The user and the kind follow the addresses, in the order of the question marks in the
      // text.
      if (IsRowWritten(remove.Int64(userId).Int64(kind).Run())) {
        Touched();
        result = 0;
      }
    }
  }
  if (!added.empty()) {
    connection.BatchBegin();
    const TimeValue now = ReadNow();
    CUserStatement insert(connection,
                          "INSERT INTO tabUEA (idUEAUser, idUEAEMail, nUEAFlag, nUEALastUsed) "
                          "VALUES (?, ?, ?, ?);");
    for (const char* address : added) {
      int64_t addressId = 0;
      // An address that gets no id is skipped, and the others are still added.
      if (!GetAddressId(address, addressId)) continue;
      if (IsRowWritten(insert.Again().Int64(userId).Int64(addressId).Int64(kind).Int64(now).Run())) {
        Touched();
        result = 0;
      }
    }
  }
  return result;
}
