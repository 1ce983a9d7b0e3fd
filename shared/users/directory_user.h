// CDirectoryUser: one user, contact or group read from a directory (LDAP or Active
// Directory), as both directory importers fill it and the user import merges it; with the
// small conversions between distinguished names, domains and addresses.
//
// Interface:
//   CDirectoryUser(name, displayName, distinguishedName, description, email);
//   AddAddress(address) (unless an equal one, ignoring case, is there), AddAddresses(list)
//   (each value stripped of "smtp:"/"sip:" and kept only when it is a valid address);
//   SetField(name, value) (appends; duplicates are possible); GetFieldCount, GetFieldAt
//   (null outside the list); GetAddresses (null until the first address).
//   StripAddressPrefix(text), DomainToDN(domain, out), BuildUserDN(name, domain, out),
//   DNToEmail(dn, address).
//   CDirectoryUserList: the owning list an import hands to its caller.
#ifndef SHARED_USERS_DIRECTORY_USER_H
#define SHARED_USERS_DIRECTORY_USER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/lists/name_value_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

class CEmailAddress;

class CDirectoryUser {
 public:
  CDirectoryUser(const char* name, const char* displayName, const char* distinguishedName,
                 const char* description, const char* email);
  virtual ~CDirectoryUser() = default;
  CDirectoryUser(const CDirectoryUser&) = delete;
  CDirectoryUser& operator=(const CDirectoryUser&) = delete;

  void AddAddress(const char* address);
  void AddAddresses(const CSZList& list);
  void SetField(const char* fieldName, const char* value);

  int32_t GetFieldCount() const { return fields ? fields->GetCount() : 0; }
  CNameValuePair* GetFieldAt(int32_t index) const {
    return fields ? fields->GetAt(index) : nullptr;
  }
  const CSZList* GetAddresses() const { return addresses.get(); }

  CStr name;
  CStr displayName;
  CStr description;
  CStr distinguishedName;
  CStr email;

 private:
  static constexpr int32_t kInitialAddressCapacity = 4;
  // Created on first use; no two entries equal ignoring case.
  std::unique_ptr<CSZList> addresses;
  std::unique_ptr<CNameValueList> fields;
};

using CDirectoryUserList = std::vector<std::unique_ptr<CDirectoryUser>>;

// A leading "smtp:" once, then a leading "sip:" once (both ignoring case), then blanks,
// tabs, CR and LF off both ends.
void StripAddressPrefix(CStr& text);
// ",DC=a,DC=b,DC=c" appended for a domain of three labels "a.b.c"; false (nothing
// appended) for a domain without ".".
bool DomainToDN(const char* domain, CStr& out);
// out = "CN=" name and DomainToDN(domain) when both are given.
void BuildUserDN(const char* name, const char* domain, CStr& out);
// "CN=joe,OU=x,DC=example,DC=com" gives joe@example.com; false (address untouched)
// without "CN=" or without a "DC=" after it.
bool DNToEmail(const char* dn, CEmailAddress& address);

#endif  // SHARED_USERS_DIRECTORY_USER_H
