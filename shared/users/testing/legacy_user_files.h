// Test helper: the texts of legacy users as an older installation kept them: local and
// directory users, deleted ones, aliases written as full addresses, spam aliases, white
// lists, spam counters and custom fields.
//
// Interface: LegacyUserName(n) ("user0000"...); LegacyUserText(n); LegacyUserTexts(count);
// IsLegacyUserDeleted(n), the users whose text says "status=deleted"; LegacyUserPassword(n)
// (clear text, or a directory marker for every tenth (LDAP) and thirteenth (Active
// Directory) user).
#ifndef SHARED_USERS_TESTING_LEGACY_USER_FILES_H
#define SHARED_USERS_TESTING_LEGACY_USER_FILES_H

#include <cstdio>
#include <string>
#include <vector>

inline std::string LegacyUserName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "user%04d", n);
  return name;
}

inline bool IsLegacyUserDeleted(int n) { return n % 11 == 5; }

inline std::string LegacyUserPassword(int n) {
  if (n % 10 == 3) return "$ldap$(Ab12Cd)";
  if (n % 13 == 4) return "$activedir$";
  return "Secret-" + std::to_string(n * 7919) + "-pw";
}

inline std::string LegacyUserText(int n) {
  const std::string name = LegacyUserName(n);
  std::string text = "u=" + name + "\np=" + LegacyUserPassword(n) + "\nd=User " +
                     std::to_string(n) + "\ne=" + name + "@example.com";
  text += "\nalias=" + name + "-alt@example.com,x" + std::to_string(n) + "@other.org";
  if (n % 3 == 0) text += "\nspamalias=spam-" + name + "@example.com";
  if (n % 2 == 0) text += "\nspamwlist=friend" + std::to_string(n) + "@x.org,*@trusted.org";
  text += "\nNspam=" + std::to_string(n % 50) + "\nNnewspam=" + std::to_string(n % 7);
  text += "\nip=10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256);
  text += "\nlogintime=" + std::to_string(1700000000 + n) + "\nmboxquota=" + std::to_string(n);
  if (n % 4 == 0) text += "\nfwd=Yes\nspamreview=User";
  text += "\ncolor=c" + std::to_string(n % 5);
  if (IsLegacyUserDeleted(n)) text += "\nstatus=deleted";
  return text;
}

inline std::vector<std::string> LegacyUserTexts(int count) {
  std::vector<std::string> texts;
  for (int n = 0; n < count; n++) texts.push_back(LegacyUserText(n));
  return texts;
}

#endif  // SHARED_USERS_TESTING_LEGACY_USER_FILES_H
