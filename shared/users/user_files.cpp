// The readers and writers of the user CSV, the ".user" folder and the white-list CSV.
#include "shared/users/user_files.h"

#include <cstring>
#include <memory>
#include <vector>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/xstr.h"
#include "shared/email/addresses/email_address.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_query.h"
#include "shared/users/user_text_helpers.h"
#include "shared/web/contacts/csv_record.h"

namespace {

// Folder import finds files by this pattern and folder export names them with the extension below,
// so the two must change together or exported users stop being found.
constexpr char kUserFilePattern[] = "*.user";
constexpr char kUserFileExtension[] = ".user";
constexpr char kLineEnd[] = "\r\n";
// User CSV columns.
constexpr size_t kColumnName = 0;
constexpr size_t kColumnPassword = 1;
constexpr size_t kColumnEmail = 2;
constexpr size_t kColumnDisplayName = 3;
// From this column to the end of the record each field is one alias. A user line therefore needs
// more than kColumnDisplayName fields, that is at least four, while aliases are optional.
constexpr size_t kColumnFirstAlias = 4;

const char* Text(const CXStr& value) { return value.GetTextOrEmpty(); }

// Calls visit with the values of every CSV record of the text.
template <class Visit>
void ForEachCsvRecord(const char* text, Visit visit) {
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  // One vector serves all records, so a visitor must copy whatever it wants to keep beyond its
  // call.
  std::vector<CXStr> values;
  // ReadCsvRecord takes the position to read from and answers where the next record starts; a
  // negative answer ends the loop before visit sees the values.
  for (int32_t position = 0;
       (position = ReadCsvRecord(text, length, position, ',', values)) >= 0;) {
    visit(values);
  }
}

bool HasRecord(const char* text) {
  // Blanks and line ends are skipped and anything left counts as a record. "\r\n\r\n" gives false,
  // ",pw" gives true, and null gives false without being read.
  return text != nullptr && text[std::strspn(text, " \t\r\n")] != 0;
}

// A path that climbs out of where it points ("..") is refused.
bool HasParentStep(const char* path) {
  // strpbrk stops on a separator and the next line steps past it, so the test looks at the start
  // of a component. For "a/../../b" the second round sees "../../b" and answers true; names such
  // as "..x" or "a..b" pass because two dots must fill the whole component.
  for (const char* part = path; part != nullptr; part = std::strpbrk(part, "/\\")) {
    if (*part == '/' || *part == '\\') part++;
    if (part[0] == '.' && part[1] == '.' && (part[2] == 0 || part[2] == '/' || part[2] == '\\')) {
      return true;
    }
  }
  return false;
}

// Checks the arguments every export shares; false with the message and result set.
bool CheckExport(CUserDatabase* database, const char* path, CStr& message, int32_t& result) {
  // The path is checked before the database, so a call with both missing answers -1 and not -3. On
  // success result is left as the caller set it.
  if (path == nullptr || *path == 0) {
    message.Append("Missing export file");
    result = -1;
    return false;
  }
  if (HasParentStep(path)) {
    message.AppendFormat("Invalid export file '%s'", path);
    result = -1;
    return false;
  }
  if (database == nullptr) {
    message.Append("No user store present");
    result = -3;
    return false;
  }
  return true;
}

bool WriteExportFile(const char* path, const CStr& text) {
  CAtomicFileWriter writer;
  // The chain stops at the first failure, so Commit, which puts the file in place, runs only after
  // the whole text was written.
  return writer.Begin(path, kUserExportFileMode) &&
         writer.Write(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength())) &&
         writer.Commit();
}

// The whole file, or false with "Couldn't open file" for a missing, unreadable or empty one.
bool ReadImportFile(const char* path, std::unique_ptr<CStr>& text, CStr& message) {
  if (path == nullptr || *path == 0) {
    message.Append("Missing filename");
    return false;
  }
  text = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (text == nullptr || text->GetLength() == 0) {
    message.AppendFormat("Couldn't open file '%s'", path);
    return false;
  }
  return true;
}

// A password column holds the stored cipher text of an export or a new clear password.
void SetImportedPassword(CUser& user, const char* given) {
  CStr clear;
  // Decryption doubles as the test for which kind of password was given: when it fails, the field
  // is taken as clear text. When it succeeds, given points into clear, which must stay untouched
  // until SetPassword has read it.
  if (CUserDatabase::DecryptPassword(given, clear)) given = clear.GetTextOrEmpty();
  user.SetPassword(given);
  // The wipe has to follow SetPassword because given may still point at this buffer.
  WipeBytes(clear.GetData(), static_cast<size_t>(clear.GetLength()));
}

// The caller has already checked that there are at least four fields and that the name is not
// empty; the fixed columns are indexed here without another check.
void ImportUserLine(CUserDatabase* database, const std::vector<CXStr>& fields,
                    UserImportTally& tally, const UserChangedCallback& onChanged) {
  const char* name = Text(fields[kColumnName]);
  std::unique_ptr<CUser> user = FindUserByExactName(database, name);
  const bool isNew = user == nullptr;
  if (isNew) {
    user = std::make_unique<CUser>(database);
    user->SetName(name);
  } else {
    // The lookup also finds deactivated users, so naming one in an import brings it back instead
    // of adding a second user of that name.
    user->SetActive();
  }
  SetImportedPassword(*user, Text(fields[kColumnPassword]));
  user->SetEmail(Text(fields[kColumnEmail]));
  user->SetDisplayName(Text(fields[kColumnDisplayName]));
  // Finish spares the names in this list when it deactivates the rest, so updated users must be
  // entered as well as new ones.
  tally.kept.Add(name);
  if (isNew) {
    tally.added++;
    database->AddUser(*user, false);
  } else {
    tally.updated++;
    database->SaveUserRecord(user.get(), false, true);
  }
  // Aliases are replaced, not merged: one that the line leaves out is gone after the import.
  user->DeleteAliases(false);
  for (size_t column = kColumnFirstAlias; column < fields.size(); column++) {
    const char* alias = Text(fields[column]);
    // Empty columns are passed over, and so is the primary address, which our own CSV export
    // repeats among the alias columns.
    if (*alias != 0 && std::strcmp(alias, user->GetEmail()) != 0) user->AddAlias(alias, false);
  }
  // The callback runs before the last save, so changes it makes to the user object are there when
  // the record is saved.
  if (onChanged) onChanged(user.get(), isNew ? 1 : 0);
  database->SaveUserRecord(user.get(), false, true);
}

void ImportUserFile(CUserDatabase* database, const char* text, const UserImportOptions& options,
                    UserImportTally& tally, const UserChangedCallback& onChanged) {
  // The text is first parsed into a scratch user, because name and address must be known before
  // the database can be searched or the file skipped.
  auto fresh = std::make_unique<CUser>(database);
  fresh->FromText(text);
  if (options.skipNoEmail && *fresh->GetEmail() == 0) return;
  if (*fresh->GetName() == 0) return;
  std::unique_ptr<CUser> user = FindUserByExactName(database, fresh->GetName());
  const bool isNew = user == nullptr;
  tally.kept.Add(fresh->GetName());
  if (isNew) {
    // The scratch user itself becomes the new record. fresh is null from here on, which is why its
    // name went into the tally beforehand.
    user = std::move(fresh);
    user->SetModified(true);
    tally.added++;
    database->AddUser(*user, false);
  } else {
    user->SetActive();
    // An existing user gets the text parsed a second time, onto its own object, so the record that
    // was looked up is the one saved.
    user->FromText(text);
    user->SetModified(true);
    tally.updated++;
    database->SaveUserRecord(user.get(), false, true);
  }
  if (onChanged) onChanged(user.get(), isNew ? 1 : 0);
  database->SaveUserRecord(user.get(), false, true);
}

// The white list a line asks for: the user's current one (or none with clear), then each
// valid address of the line that the list does not hold yet.
std::unique_ptr<CSZList> MergeWhiteList(CUser& user, const std::vector<CXStr>& fields, bool clear) {
  auto list = std::make_unique<CSZList>();
  // With clear the stored list is deleted and the merge starts empty; otherwise the current
  // entries are copied first and keep their order ahead of the new ones.
  if (clear) {
    user.DeleteAddressList(kWhiteList);
  } else if (const CSZList* current = user.GetAddressList(kWhiteList)) {
    for (int32_t index = 0; index < current->GetCount(); index++) list->Add(current->GetAt(index));
  }
  for (size_t column = 1; column < fields.size(); column++) {
    CStr text(Text(fields[column]));
    text.ReplaceAll("&apos;", "'");
    text.ReplaceAll("&quot;", "\"");
    CEmailAddress address(text.GetTextOrEmpty(), nullptr);
    // An address that does not parse is dropped without a message, and the rest of the line still
    // counts.
    if (!address.IsValid(false)) continue;
    const char* parsed = address.GetAddress();
    // The comparison uses the parsed address, not the raw field, and also catches repeats within
    // the same line.
    if (!list->ContainsExact(parsed)) list->Add(parsed);
  }
  return list;
}

}  // namespace

std::unique_ptr<CUser> FindUserByExactName(CUserDatabase* database, const char* name) {
  std::unique_ptr<CUser> user;
  // A null or empty name is answered before the database is used. Further down, a nonzero fetch
  // code of whatever kind also becomes null.
  if (name == nullptr || *name == 0) return nullptr;
  CUserQuery query(database);
  query.WhereName(name, false);
  if (database->FetchUser(query, user) != 0) return nullptr;
  return user;
}

void UserImportTally::Finish(CUserDatabase* database, bool removeAdditional, CStr& message) {
  if (removeAdditional) {
    int32_t count = 0;
    // Deactivation comes before the commit so that it belongs to the same batch as the additions
    // and updates. The importer must have begun the transaction that is committed here.
    database->DeactivateUsers(nullptr, &kept, count, false);
    deleted = count;
  }
  database->CommitTransaction();
  message.AppendFormat("Added %ld, Updated %ld, Deleted %ld", added, updated, deleted);
}

int32_t ImportUsersCSV(CUserDatabase* database, const char* text, const UserImportOptions& options,
                       CStr& message, const UserChangedCallback& onChanged) {
  // Null or empty text fails silently, whereas text of nothing but blanks and line ends gets a
  // message from the next check.
  if (database == nullptr || text == nullptr || *text == 0) return -1;
  if (!HasRecord(text)) {
    message.Append("No user entries found in data");
    return -1;
  }
  int32_t result = -1;
  UserImportTally tally;
  database->BeginTransaction();
  ForEachCsvRecord(text, [&](const std::vector<CXStr>& fields) {
    // A record of three fields such as "a,b,c" is passed over, as is one with an empty name.
    // Skipped lines enter neither the counters nor the kept list, and they leave result at -1.
    if (fields.size() <= kColumnDisplayName || *Text(fields[kColumnName]) == 0) return;
    if (options.skipNoEmail && *Text(fields[kColumnEmail]) == 0) return;
    result = 0;
    ImportUserLine(database, fields, tally, onChanged);
  });
  // Finish runs even when no line was accepted, since the transaction begun above has to be ended.
  tally.Finish(database, options.removeAdditional, message);
  return result;
}

int32_t ImportUsersCSVFile(CUserDatabase* database, const char* path,
                           const UserImportOptions& options, CStr& message,
                           const UserChangedCallback& onChanged) {
  std::unique_ptr<CStr> text;
  if (!ReadImportFile(path, text, message)) return -1;
  return ImportUsersCSV(database, text->GetTextOrEmpty(), options, message, onChanged);
}

int32_t ExportUsersCSV(CUserDatabase* database, const char* path, CStr& message) {
  int32_t result = 0;
  if (!CheckExport(database, path, message, result)) return result;
  std::unique_ptr<CUserQuery> query;
  const int32_t code = database->QueryUsers(query, nullptr, true);
  if (code != 0) {
    message.Append("DB error");
    return code;
  }
  CStr text, value;
  // A zero code means the query already stands on its first row, so the body reads before it
  // steps. A plain while loop on Step would lose that user.
  do {
    const char* separator = "";
    // The order of these getters is the file format: it must match the kColumn constants that the
    // import reads by.
    for (void (CUserQuery::*column)(CStr&) :
         {&CUserQuery::GetName, &CUserQuery::GetPassword, &CUserQuery::GetEmail,
          &CUserQuery::GetDisplayName}) {
      (query.get()->*column)(value);
      text.Append(separator);
      AppendCsvValue(text, value.GetTextOrEmpty());
      separator = ",";
    }
    // The query gives the addresses comma-separated: each gets a column of its own.
    query->GetAliases(value);
    std::unique_ptr<CSZList> aliases = SplitCommaList(value.GetTextOrEmpty());
    for (int32_t index = 0; aliases != nullptr && index < aliases->GetCount(); index++) {
      text.Append(",");
      AppendCsvValue(text, aliases->GetAt(index));
    }
    text.Append(kLineEnd);
  } while (query->Step(true) == kSQLRow);
  if (!WriteExportFile(path, text)) message.Append("File error");
  return 0;
}

int32_t ImportUserFiles(CUserDatabase* database, const char* folder,
                        const UserImportOptions& options, CStr& message,
                        const UserChangedCallback& onChanged) {
  if (folder == nullptr || *folder == 0 || database == nullptr) return -1;
  int32_t result = -1;
  UserImportTally tally;
  database->BeginTransaction();
  CDirectoryScan scan(folder);
  scan.SetPattern(kUserFilePattern);
  scan.SetFlags(kScanFiles);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    std::unique_ptr<CStr> text = ReadFileToStr(entry->GetPathOrEmpty(), nullptr, nullptr, "rb");
    // The entry goes back to the scan once its path has been used; nothing may read it after this
    // line until Next supplies another.
    scan.RecycleEntry(&entry);
    if (text == nullptr || text->GetLength() == 0) continue;
    // Content alone makes the result 0, even if ImportUserFile then skips the user for lacking a
    // name or address. The CSV import is stricter and waits for an accepted line.
    result = 0;
    ImportUserFile(database, text->GetTextOrEmpty(), options, tally, onChanged);
  }
  tally.Finish(database, options.removeAdditional, message);
  return result;
}

int32_t ExportUserFiles(CUserDatabase* database, const char* folder, CStr& message) {
  int32_t result = 0;
  if (!CheckExport(database, folder, message, result)) return result;
  if (!IsDirectoryPath(folder)) CreateDirectoryPath(folder);
  std::unique_ptr<CUserQuery> query;
  const int32_t code = database->QueryUsers(query, nullptr, true);
  // A database without users is a successful export here, and the folder has been created by then.
  if (code == kUserNotFound) return 0;
  if (code != 0) {
    message.Append("DB error");
    return 0;
  }
  CStr base(folder);
  if (base.GetLength() > 0 && base.GetTextOrEmpty()[base.GetLength() - 1] != '/') base.Append("/");
  bool complete = true;
  do {
    std::unique_ptr<CUser> user;
    // In a do loop, continue jumps to the Step condition, so a user that cannot be loaded is left
    // out and the export moves on to the next row.
    if (database->FindUserById(query->GetRowId(), user, false) != 0) continue;
    CXStr name(user->GetName());
    // The login name is cleaned before it joins the path: "../sly" becomes ".._sly", so its slash
    // cannot lead out of the folder.
    SanitiseFileNameBuf(name, false, false);
    CStr path(base);
    path.Append(name.GetTextOrEmpty());
    path.Append(kUserFileExtension);
    CStr text;
    user->ToText(text);
    // The write stands left of && so that it still runs after an earlier failure. One failed file
    // leaves complete false to the end without stopping the others.
    complete = WriteExportFile(path.GetTextOrEmpty(), text) && complete;
  } while (query->Step(true) == kSQLRow);
  if (!complete) message.Append("File error");
  return 0;
}

int32_t ImportWhiteListsCSV(CUserDatabase* database, const char* text, bool clear, CStr& message) {
  if (database == nullptr) return -1;
  if (!HasRecord(text)) {
    message.Append("No user whitelist entries found in data");
    return -1;
  }
  int32_t result = -1;
  long unknown = 0;
  database->BeginTransaction();
  ForEachCsvRecord(text, [&](const std::vector<CXStr>& fields) {
    // A bare login name is how the export writes a user without white list. Skipping it means such
    // a line leaves the user's list alone, even with clear.
    if (fields.size() < 2) return;
    std::unique_ptr<CUser> user = FindUserByExactName(database, Text(fields[0]));
    if (user == nullptr) {
      unknown++;
      return;
    }
    // Finding the user is enough for result 0, whether or not an address on the line turns out
    // valid.
    result = 0;
    user->ReplaceAddressList(kWhiteList, MergeWhiteList(*user, fields, clear));
    database->SaveUserRecord(user.get(), false, true);
  });
  database->CommitTransaction();
  if (unknown > 0) message.AppendFormat("Skipped %ld lines naming no user", unknown);
  return result;
}

int32_t ImportWhiteListsFile(CUserDatabase* database, const char* path, bool clear,
                             CStr& message) {
  std::unique_ptr<CStr> text;
  if (!ReadImportFile(path, text, message)) return -1;
  return ImportWhiteListsCSV(database, text->GetTextOrEmpty(), clear, message);
}

int32_t ExportWhiteListsCSV(CUserDatabase* database, const char* path, CStr& message) {
  int32_t result = 0;
  if (!CheckExport(database, path, message, result)) return result;
  std::unique_ptr<CUserQuery> query;
  const int32_t code = database->QueryUsers(query, nullptr, true);
  if (code != 0) {
    // Both cases return the query's code; just the message tells an empty database from a failed
    // query.
    message.Append(code == kUserNotFound ? "No users" : "DB error");
    return code;
  }
  CStr text, name;
  do {
    query->GetName(name);
    AppendCsvValue(text, name.GetTextOrEmpty());
    // The list is declared inside the loop so that a user for whom none is delivered cannot be
    // written with the previous user's addresses.
    std::unique_ptr<CSZList> list;
    database->GetAddressList(query->GetRowId(), kWhiteList, list);
    for (int32_t index = 0; list != nullptr && index < list->GetCount(); index++) {
      text.Append(",");
      AppendCsvValue(text, list->GetAt(index));
    }
    text.Append(kLineEnd);
  } while (query->Step(true) == kSQLRow);
  if (!WriteExportFile(path, text)) message.Append("File error");
  return 0;
}
