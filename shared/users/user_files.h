// User files: users in and out of the user database as a CSV file, as a folder of
// ".user" files (the account's text form, CUser::ToText / FromText) and as a CSV file
// of per-user spam white lists.
//
// Interface (each answers a result code and appends its outcome to message):
//   ImportUsersCSV(database, text, options, message, onChanged) -> 0 when a line named a
//     user, else -1; "Added %ld, Updated %ld, Deleted %ld" or "No user entries found in
//     data". ImportUsersCSVFile(database, path, ...) reads the file first ("Missing
//     filename", "Couldn't open file '%s'": -1).
//   ExportUsersCSV(database, path, message): "Missing export file" (-1), "No user store
//     present" (-3), "DB error" (the query's code), "File error" (0).
//   ImportUserFiles(database, folder, options, message, onChanged) -> 0 when a file had
//     content, else -1; ExportUserFiles(database, folder, message).
//   ImportWhiteListsCSV(database, text, clear, message) -> 0 when a line named a user and
//     an address, else -1; ImportWhiteListsFile(database, path, clear, message);
//     ExportWhiteListsCSV(database, path, message) ("No users" when there is none).
//   An export path or folder with a ".." component answers "Invalid export file '%s'"
//     (-1).
//
// Formats: RFC 4180 CSV, positional: an empty field keeps its column, and values that hold
// ',', '"', CR or LF are quoted; lines end with CR LF. A user line is login name,
// password, primary address, display name, then one alias per column; a white-list line
// is login name, then the addresses. Passwords leave as the stored cipher text (which a
// user import takes back, as it takes a clear text), never in clear.
//
// Durability: an import is one batch of the user database, committed before the call
// answers; removeAdditional deactivates (never deletes) the users the import did not
// name. An export replaces its file in one step (temporary file, renamed into place),
// created with mode 0600 as it holds the users' password cipher texts.
//
// Security: a ".user" file name is the login name made safe (SanitiseFileNameBuf), so a
// name from a directory can never reach outside the export folder.
#ifndef SHARED_USERS_USER_FILES_H
#define SHARED_USERS_USER_FILES_H

#include <cstdint>
#include <functional>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

class CUser;
class CUserDatabase;

// The announcement of a user that an import created (isNew 1) or changed (0).
using UserChangedCallback = std::function<void(CUser* user, int32_t isNew)>;

// The options of every import (deduplicate is used by the directory merge only).
struct UserImportOptions {
  bool deduplicate = true;
  bool skipNoEmail = true;
  bool removeAdditional = true;
};

inline constexpr uint32_t kUserExportFileMode = 0600;

int32_t ImportUsersCSV(CUserDatabase* database, const char* text, const UserImportOptions& options,
                       CStr& message, const UserChangedCallback& onChanged);
int32_t ImportUsersCSVFile(CUserDatabase* database, const char* path,
                           const UserImportOptions& options, CStr& message,
                           const UserChangedCallback& onChanged);
int32_t ExportUsersCSV(CUserDatabase* database, const char* path, CStr& message);
int32_t ImportUserFiles(CUserDatabase* database, const char* folder,
                        const UserImportOptions& options, CStr& message,
                        const UserChangedCallback& onChanged);
int32_t ExportUserFiles(CUserDatabase* database, const char* folder, CStr& message);
int32_t ImportWhiteListsCSV(CUserDatabase* database, const char* text, bool clear, CStr& message);
int32_t ImportWhiteListsFile(CUserDatabase* database, const char* path, bool clear,
                             CStr& message);
int32_t ExportWhiteListsCSV(CUserDatabase* database, const char* path, CStr& message);

// The users an import created or refreshed, and its counters. Finish deactivates the
// others (with removeAdditional), commits the batch and appends the counters.
struct UserImportTally {
  CSZList kept;
  long added = 0;
  long updated = 0;
  long deleted = 0;
  void Finish(CUserDatabase* database, bool removeAdditional, CStr& message);
};

// The user of exactly that login name, active or not; null when there is none.
std::unique_ptr<CUser> FindUserByExactName(CUserDatabase* database, const char* name);

#endif  // SHARED_USERS_USER_FILES_H
