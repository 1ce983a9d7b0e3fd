// Test double of the user directory: a fixed table of names and passwords, looked up
// without regard to case, counting its calls.
//
// Interface: CFakeUserLookup::Add(name, password); Remove(name); FindUser; Authenticate
// (0 when the password equals the stored one, else 1); SaveUserRecord (counts, answers
// true for a record); CommitTransaction (counts); FormatLoginError (appends errorText);
// findCalls, saveCalls, commitCalls.
#ifndef SHARED_WEB_AUTH_TESTING_FAKE_USER_LOOKUP_H
#define SHARED_WEB_AUTH_TESTING_FAKE_USER_LOOKUP_H

#include <strings.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "shared/base/strings/ascii_case.h"
#include "shared/web/auth/user_lookup.h"

// Stands in for the user directory with a map in memory, so that login code can run in tests
// without a database. CFakeUserLookup keeps each name and password under the lower-cased name, and
// FindUser builds a new account from them on every hit. A change to an account therefore stays in
// that account: SaveUserRecord counts the call but writes nothing back to the map. The public
// members let a test read what the login code set.
class CFakeUserAccount : public CUserAccount {
 public:
  CFakeUserAccount(std::string userName, std::string userPassword)
      : name(std::move(userName)), password(std::move(userPassword)) {}
  const char* GetName() const override { return name.c_str(); }
  const char* GetPassword() const override { return password.c_str(); }
  void SetIPText(const char* dotted) override { ipText = dotted != nullptr ? dotted : ""; }
  void SetLastLogin(TimeValue time) override { lastLogin = time; }
  const char* GetEmail() const override { return email.c_str(); }
  const char* GetDisplayName() const override { return displayName.c_str(); }

  // Four short names lead to members, others to the fields map; a name found in neither gives
  // null, not an empty text. The pointer leads into the account's own string, so it does not
  // outlast a change of that value.
  const char* GetField(const char* fieldName) override {
    const std::string field = fieldName != nullptr ? fieldName : "";
    if (field == "u") return name.c_str();
    if (field == "p") return password.c_str();
    if (field == "d") return displayName.c_str();
    if (field == "e") return email.c_str();
    const auto found = fields.find(field);
    return found != fields.end() ? found->second.c_str() : nullptr;
  }
  // True for a non-zero number or a text that begins with "y", "true" or "on" in any case: "2" and
  // "Yes" are true, while "0", "off" and an unknown field are false.
  bool GetFieldBool(const char* fieldName) override {
    const char* text = GetField(fieldName);
    if (text == nullptr) return false;
    if (std::atol(text) != 0) return true;
    return strncasecmp(text, "y", 1) == 0 || strncasecmp(text, "true", 4) == 0 ||
           strncasecmp(text, "on", 2) == 0;
  }
  int32_t GetFieldInt(const char* fieldName) override {
    const char* text = GetField(fieldName);
    return text != nullptr ? std::atoi(text) : 0;
  }
  bool SetField(const char* fieldName, const char* value) override {
    const std::string field = fieldName != nullptr ? fieldName : "";
    const std::string text = value != nullptr ? value : "";
    std::string& slot = field == "p" ? password : field == "d" ? displayName : fields[field];
    // Storing the text that is already there is no change and leaves modified as it was. A null
    // value counts as empty.
    if (slot == text) return false;
    slot = text;
    modified = true;
    return true;
  }
  bool SetPassword(const char* text) override { return SetField("p", text); }
  void SetModified(bool on) override { modified = on; }

  std::string name;
  std::string password;
  std::string email;
  std::string displayName;
  std::map<std::string, std::string> fields;
  std::string ipText;
  TimeValue lastLogin = 0;
  bool modified = false;
};

class CFakeUserLookup : public CUserLookup {
 public:
  // Adding a name again, in whatever case, replaces the entry: "Alice" and then "ALICE" leave one
  // user, spelled "ALICE".
  void Add(const std::string& name, const std::string& password) { users[Fold(name)] = {name, password}; }
  void Remove(const std::string& name) { users.erase(Fold(name)); }

  // Misses are counted too, and the flag has no effect here.
  std::unique_ptr<CUserAccount> FindUser(const char* login, int32_t) override {
    ++findCalls;
    const auto found = users.find(Fold(login != nullptr ? login : ""));
    if (found == users.end()) return nullptr;
    return std::make_unique<CFakeUserAccount>(found->second.first, found->second.second);
  }
  // The password is compared with regard to case, unlike the name, and against the account passed
  // in, not the map. A null password is refused, and errorText is set only on refusal.
  int32_t Authenticate(CUserAccount& user, const char* password, CStr& errorText,
                       int32_t& detail) override {
    detail = 0;
    if (password != nullptr && std::string(user.GetPassword()) == password) return 0;
    errorText.AssignCString("Password incorrect");
    return 1;
  }
  // An unchanged record also gets true; a null one gets false but is still counted.
  bool SaveUserRecord(CUserAccount* user, bool, bool) override {
    ++saveCalls;
    return user != nullptr;
  }
  int32_t CommitTransaction() override {
    ++commitCalls;
    return 0;
  }
  void FormatLoginError(int32_t, int32_t, const char* errorText, CStr& out) const override {
    out.Append(errorText != nullptr ? errorText : "");
  }

  int findCalls = 0;
  int saveCalls = 0;
  int commitCalls = 0;

 private:
  // The text is taken by value, so the caller's string keeps its case.
  static std::string Fold(std::string text) {
    for (char& c : text) c = AsciiToLower(c);
    return text;
  }
  // The key is the folded name; the pair holds the name as it was given, then the password.
  std::map<std::string, std::pair<std::string, std::string>> users;
};

#endif  // SHARED_WEB_AUTH_TESTING_FAKE_USER_LOOKUP_H
