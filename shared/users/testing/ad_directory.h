// Test helper: an LDAP directory shaped like an Active Directory domain (slapd, see
// slapd_server.h): an administrator, the user John Doe with a principal name and proxy
// addresses, a contact, and a number of further users of which every hundredth account
// is disabled.
//
// Interface: kADAdminDN, kADAdminPassword, kADJohnPassword; ADLikeUsersLdif(count) (the
// further users, "user0000"...); FillADDomain(server, count) -> true when ldapadd took
// everything.
#ifndef SHARED_USERS_TESTING_AD_DIRECTORY_H
#define SHARED_USERS_TESTING_AD_DIRECTORY_H

#include <cstdio>
#include <string>

#include "shared/users/testing/slapd_server.h"

inline constexpr char kADAdminDN[] = "uid=administrator,ou=people,dc=example,dc=test";
inline constexpr char kADAdminPassword[] = "admin-pass";
inline constexpr char kADJohnPassword[] = "john-secret";

inline std::string ADLikeUsersLdif(int count) {
  std::string ldif;
  char entry[512];
  for (int i = 0; i < count; i++) {
    // Every hundredth account is disabled (normal account 512 + disabled 2).
    std::snprintf(entry, sizeof entry,
                  "dn: uid=user%04d,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
                  "objectClass: testDirectoryUser\nuid: user%04d\nsAMAccountName: user%04d\n"
                  "cn: User %04d\nsn: User\nmail: user%04d@example.test\n"
                  "objectCategory: user\nuserAccountControl: %d\n\n",
                  i, i, i, i, i, i % 100 == 0 ? 514 : 512);
    ldif += entry;
  }
  return ldif;
}

inline bool FillADDomain(SlapdServer& server, int count) {
  return server.Add(
      std::string("dn: ") + kADAdminDN +
      "\nobjectClass: inetOrgPerson\nobjectClass: testDirectoryUser\n"
      "uid: administrator\nsAMAccountName: administrator\ncn: Administrator\n"
      "sn: Admin\nobjectCategory: user\nuserAccountControl: 512\n"
      "userPassword: " + kADAdminPassword + "\n\n"
      "dn: uid=jdoe,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
      "objectClass: testDirectoryUser\nuid: jdoe\nsAMAccountName: jdoe\n"
      "userPrincipalName: jdoe@example.test\ncn: John Doe\nsn: Doe\n"
      "description: Sales\ntelephoneNumber: +49 30 1234\ntitle: Manager\n"
      "objectCategory: user\nuserAccountControl: 512\n"
      "proxyAddresses: SMTP:John.Doe@example.test\n"
      "proxyAddresses: smtp:jdoe@example.test\n"
      "proxyAddresses: X400:c=DE;a= ;p=Example;s=Doe\n"
      "userPassword: " + kADJohnPassword + "\n\n"
      "dn: cn=Carla Contact,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
      "objectClass: testDirectoryUser\ncn: Carla Contact\nsn: Contact\n"
      "objectCategory: contact\nuserAccountControl: 514\n"
      "proxyAddresses: smtp:carla@partner.test\n\n" +
      ADLikeUsersLdif(count));
}

#endif  // SHARED_USERS_TESTING_AD_DIRECTORY_H
