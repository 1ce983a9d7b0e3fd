// Test helper: users in the user database of a mail server under test, written and read
// with the program's own key pair (so that the running program reads their passwords),
// while the program is not running.
//
// Interface: AddProgramUser(program, name, password, fields, address) -> true when the
// user "<name>" with the address "<name>@example.test" and the custom fields was added;
// with an address given, that is the user's address and "<name>@example.test" an alias;
// ReadProgramUserFields(program, address, names) -> those of the named custom fields that
// the user of that address has (nothing for an unknown user).
#ifndef MAILSERVER_APPLICATION_TESTING_PROGRAM_USERS_H
#define MAILSERVER_APPLICATION_TESTING_PROGRAM_USERS_H

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/base/files/directories.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

inline bool AddProgramUser(const ProgramUnderTest& program, const std::string& name, const std::string& password,
                           const std::vector<std::pair<const char*, const char*>>& fields = {},
                           const std::string& address = "") {
  const std::string folder = program.Path(kUserDatabaseFolder);
  if (!CreateDirectoryPath(folder.c_str())) return false;
  SetCipherDataFolder(program.Path("data/").c_str());
  bool added = false;
  {
    CUserDatabase users;
    if (users.Open(folder.c_str(), kUserDatabaseName) == 0) {
      CUser user(&users);
      user.SetName(name.c_str());
      user.SetEmail((address.empty() ? name + "@example.test" : address).c_str());
      user.SetPassword(password.c_str());
      added = users.AddUser(user, fields.empty());
      if (added && !address.empty()) added = user.AddAlias((name + "@example.test").c_str(), false);
      for (const auto& [field, value] : fields) user.SetField(field, value);
      if (added && !fields.empty()) added = users.SaveUserRecord(&user, true, true);
    }
  }
  SetCipherDataFolder(nullptr);
  return added;
}

inline std::map<std::string, std::string> ReadProgramUserFields(const ProgramUnderTest& program, const char* address,
                                                                std::initializer_list<const char*> names) {
  std::map<std::string, std::string> fields;
  SetCipherDataFolder(program.Path("data/").c_str());
  {
    CUserDatabase users;
    std::unique_ptr<CUser> user;
    if (users.Open(program.Path(kUserDatabaseFolder).c_str(), kUserDatabaseName) == 0 &&
        users.FindUserByAlias(address, user, true, false, 0) == 0 && user != nullptr) {
      for (const char* name : names) {
        if (const char* value = user->GetField(name)) fields[name] = value;
      }
    }
  }
  SetCipherDataFolder(nullptr);
  return fields;
}

#endif  // MAILSERVER_APPLICATION_TESTING_PROGRAM_USERS_H
