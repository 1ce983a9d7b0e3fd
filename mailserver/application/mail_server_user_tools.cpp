// The user tools of the command line: users out to and in from a CSV file or a folder of
// ".user" files, the users' spam white lists out and in, and the user database vacuumed.
//   -exportusers (-usersexport) -dir <folder> | <csv file>
//   -importusers (-usersimport) [-clear] -dir <folder> | <csv file>
//   -exportuserwhitelists (-userwhitelistsexport) <csv file>
//   -importuserwhitelists (-userwhitelistsimport) <csv file> [-clear]
//   -usersvacuum
// Each opens data/users/email.db for its work and closes it afterwards; the outcome text
// of the import or export is printed, and a failure sets exit status 1.
//
// Security: an import (with "-clear": data/users deleted first), a white-list import and
// the vacuum change the database a running service works on; they refuse while another
// copy of the program in this folder holds the single-instance lock, and hold it
// themselves while they work, so that the service cannot start on a half-cleared store.
#include <strings.h>

#include <cstdio>

#include "mailserver/application/mail_server_app.h"
#include "shared/base/files/folder_operations.h"
#include "shared/users/user_database.h"

namespace {

// The first argument after the option that is neither "-clear" nor "-dir" with its value.
const char* FileArgument(const CSZList& arguments) {
  for (int32_t i = 2; i < arguments.GetCount(); i++) {
    const char* argument = arguments.GetAt(i);
    if (strcasecmp(argument, "-dir") == 0) {
      i++;
    } else if (strcasecmp(argument, "-clear") != 0) {
      return argument;
    }
  }
  return nullptr;
}

bool HasClear(const CSZList& arguments) { return arguments.Find("-clear", CompareTextNoCase) > 1; }

}  // namespace

bool CMailServerApp::TakeUserStoreForTool() {
  if (CheckSingleInstance() == 0) return true;
  std::printf("The user store is in use: another copy of %s runs in %s; stop it first\n", GetExeName(),
              GetProgramFolder());
  std::fflush(stdout);
  SetExitStatus(1);
  return false;
}

// Prints the tool's outcome; a failure sets the exit status.
static void ReportUserTool(CServiceApplication& application, int32_t result, const CStr& message) {
  if (message.GetLength() > 0) std::printf("%s\n", message.GetTextOrEmpty());
  std::fflush(stdout);
  if (result != 0) application.SetExitStatus(1);
}

int32_t CMailServerApp::ExportUsersTool() {
  const char* folder = NamedToolArgument("-dir");
  const char* file = FileArgument(GetArguments());
  if (folder == nullptr && file == nullptr) {
    std::printf("Usage: -exportusers <csvfile>\n");
    SetExitStatus(1);
    return 1;
  }
  OpenUserStore();
  CStr message;
  const int32_t result = folder != nullptr ? ExportUserFiles(folder, message) : ExportUsersCSV(file, message);
  CloseUserStore();
  ReportUserTool(*this, result, message);
  return 1;
}

int32_t CMailServerApp::ImportUsersTool() {
  const char* folder = NamedToolArgument("-dir");
  const char* file = FileArgument(GetArguments());
  if (folder == nullptr && file == nullptr) {
    std::printf("Usage: -importusers <csvfile>\n");
    SetExitStatus(1);
    return 1;
  }
  if (!TakeUserStoreForTool()) return 1;
  if (HasClear(GetArguments())) {
    CStr users(GetProgramFolder());
    users.Append(kUserDatabaseFolder);
    RemoveFolderTree(users.GetTextOrEmpty());
  }
  OpenUserStore();
  CStr message;
  const int32_t result = folder != nullptr ? ImportUserFiles(folder, false, false, false, message)
                                           : ImportUsersCSVFile(file, false, false, false, message);
  CloseUserStore();
  ReportUserTool(*this, result, message);
  return 1;
}

int32_t CMailServerApp::ExportWhiteListsTool() {
  const char* file = FileArgument(GetArguments());
  if (file == nullptr) {
    std::printf("Usage: -exportuserwhitelists <csvfile>\n");
    SetExitStatus(1);
    return 1;
  }
  OpenUserStore();
  CStr message;
  const int32_t result = ExportWhiteListsCSV(file, message);
  CloseUserStore();
  ReportUserTool(*this, result, message);
  return 1;
}

int32_t CMailServerApp::ImportWhiteListsTool() {
  const char* file = FileArgument(GetArguments());
  if (file == nullptr) {
    std::printf("Usage: -importuserwhitelists <csvfile>\n");
    SetExitStatus(1);
    return 1;
  }
  if (!TakeUserStoreForTool()) return 1;
  OpenUserStore();
  CStr message;
  const int32_t result = ImportWhiteListsFile(file, HasClear(GetArguments()), message);
  CloseUserStore();
  ReportUserTool(*this, result, message);
  return 1;
}

int32_t CMailServerApp::UsersVacuumTool() {
  if (!TakeUserStoreForTool()) return 1;
  OpenUserStore();
  CUserDatabase* database = GetUserDatabase();
  const int32_t result = database != nullptr ? database->Vacuum() : -1;
  CloseUserStore();
  if (result != 0) {
    std::printf("The user store could not be vacuumed (%d)\n", static_cast<int>(result));
    SetExitStatus(1);
  }
  return 1;
}
