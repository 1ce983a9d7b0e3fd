// Directory imports against a real slapd filled with ldapadd, the merge's decision cases
// on records, and the Active Directory import over the AD-shaped tree.
#include "shared/users/directory_import.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/platform/testing/test_pki.h"
#include "shared/users/ldap_client.h"
#include "shared/users/testing/ad_directory.h"
#include "shared/users/testing/slapd_server.h"
#include "shared/users/testing/user_database_fixture.h"
#include "shared/users/user.h"

namespace {

// Three users with passwords, loaded into a directory of their own.
SlapdServer& Directory() {
  static SlapdServer* server = [] {
    // Made on the first call and shared by later ones. The deletion is registered before the
    // start, so it also covers a server that failed to start.
    auto* made = new SlapdServer;
    TestBinaryPeers::Get().AtEnd([made] { delete made; });
    // A failed start still returns the object; tests check that Port() is not 0 and print
    // Failure().
    if (!made->Start()) return made;
    std::string ldif;
    for (const char* name : {"amy", "ben", "cat"}) {
      ldif += std::string("dn: uid=") + name + ",ou=people,dc=example,dc=test\n" +
              "objectClass: inetOrgPerson\nuid: " + name + "\ncn: " + name + " Directory\n" +
              "sn: " + name + "\nmail: " + name + "@example.test\ntelephoneNumber: 555-" + name +
              "\nuserPassword: " + name + "-dir\n\n";
    }
    made->Add(ldif);
    return made;
  }();
  return *server;
}

// Supplies the two ways into the import: LdapSource describes the real server for a full read and
// merge, while Merge feeds hand-made records straight to the merge without a directory. Both
// report into the shared text member, which the import appends to, so a test empties it before
// comparing the summary of another run.
class DirectoryImportTest : public UserDatabaseFixture {
 protected:
  // The filter matches the class of the three generated entries. The port is read from the shared
  // server, so calling this starts it if no test has yet.
  DirectorySource LdapSource() {
    DirectorySource source;
    source.baseDn = kSlapdBase;
    source.machine = "127.0.0.1";
    source.port = Directory().Port();
    source.filter = "(objectClass=inetOrgPerson)";
    source.admin = kSlapdAdminDN;
    source.password = kSlapdAdminPassword;
    return source;
  }
  // Runs without a field map and without a callback, so it also covers the merge's handling of
  // both being absent.
  int32_t Merge(const char* marker, const CDirectoryUserList& records, UserImportOptions options) {
    text.Empty();
    return MergeImportedUsers(db.get(), marker, &records, options, nullptr, text, nullptr);
  }
  std::unique_ptr<CUser> Find(const char* name) { return FindUserByExactName(db.get(), name); }
  // The user is read anew for each attempt; the temporary pointer lives until Authenticate has
  // returned. The result is 0 when the login succeeds.
  int32_t Login(const char* name, const char* password) {
    CStr error;
    int32_t code = 0;
    return db->Authenticate(Find(name).get(), password, error, code);
  }
  CStr text;
};

TEST_F(DirectoryImportTest, LdapImportTwiceKeepsMarkersAndLogsInAtTheDirectory) {
  ASSERT_NE(Directory().Port(), 0) << Directory().Failure();
  // Authenticate is given only a user and a password, so the directory that decides the logins at
  // the end of this test is named to the database here.
  db->SetLDAPImportSource(kSlapdBase, "127.0.0.1", Directory().Port(), kSlapdAdminDN,
                          kSlapdAdminPassword);
  std::unique_ptr<CFieldMapHashIndex> map;
  std::unique_ptr<CSZList> attributes;
  CSZList entries;
  entries.Add("telephoneNumber:phone");
  // This entry and the next lack one half of the "attribute:field" pair and are dropped, which
  // leaves telephoneNumber as the only attribute.
  entries.Add("noColon");
  entries.Add("title:");
  BuildFieldMap(&entries, map, attributes);
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->GetCount(), 1);

  UserImportOptions options;
  ASSERT_EQ(ImportUsersFromLDAP(db.get(), LdapSource(), options, map.get(), attributes.get(), text,
                                nullptr),
            0)
      << text.GetTextOrEmpty();
  EXPECT_STREQ(text.GetTextOrEmpty(), "Added 3, Updated 0, Deleted 0");
  std::unique_ptr<CUser> amy = Find("amy");
  ASSERT_NE(amy, nullptr);
  EXPECT_EQ(amy->GetFlags() & kUserLdap, kUserLdap);
  EXPECT_STREQ(amy->GetEmail(), "amy@example.test");
  EXPECT_STREQ(amy->GetDisplayName(), "amy Directory");
  // Shows the whole path of a mapped attribute: requested by the attribute list, returned by the
  // server, stored under the map's field name.
  EXPECT_STREQ(amy->GetField("phone"), "555-amy");
  EXPECT_STREQ(amy->GetField("dn"), "uid=amy,ou=people,dc=example,dc=test");
  // Copied so it can be compared with the user read after the second import.
  const std::string marker = amy->GetPassword();
  // The six random characters differ on each run, so only the length, 6 + 8 = 14, and the prefix
  // can be checked.
  EXPECT_EQ(marker.size(), std::string("$ldap$(xxxxxx)").size()) << marker;
  EXPECT_EQ(marker.rfind("$ldap$(", 0), 0u);

  // Without this the second summary would be appended to the first.
  text.Empty();
  ASSERT_EQ(ImportUsersFromLDAP(db.get(), LdapSource(), options, map.get(), attributes.get(), text,
                                nullptr),
            0);
  // The same three users are found again by their addresses, so nothing is added, and their marker
  // passwords must survive unchanged.
  EXPECT_STREQ(text.GetTextOrEmpty(), "Added 0, Updated 3, Deleted 0");
  EXPECT_EQ(Find("amy")->GetPassword(), marker);
  // Only the directory's password opens the account; the marker never does.
  EXPECT_EQ(Login("amy", "amy-dir"), 0);
  EXPECT_NE(Login("amy", marker.c_str()), 0);
  EXPECT_NE(Login("amy", "wrong"), 0);

  DirectorySource wrong = LdapSource();
  // Only the bind password differs from the working source, so the failure comes from the
  // directory's refusal; its text must reach the caller.
  wrong.password = "not-the-password";
  text.Empty();
  EXPECT_EQ(ImportUsersFromLDAP(db.get(), wrong, options, nullptr, nullptr, text, nullptr),
            kDirectoryReadFailed);
  EXPECT_GT(text.GetLength(), 0);
}

// Covers each outcome of the merge but adding: take-over by address, deactivation, skipping, and
// removal of users who are not in the records.
TEST_F(DirectoryImportTest, MergeTakesOverMatchesSkipsAndRemoves) {
  // The local name differs from the record's name "ann", so only the shared address can connect
  // the two.
  MakeUser("local-ann", "ann@example.test", "plain");
  MakeUser("noaddr", "noaddr@example.test", "plain");
  MakeUser("bystander", "by@example.test", "plain");
  CDirectoryUserList records;
  // The arguments are name, display name, distinguished name, description and primary address.
  records.push_back(std::make_unique<CDirectoryUser>("ann", "Ann", "cn=ann", "Sales",
                                                     "ann@example.test"));
  records.back()->AddAddress("ann.alias@example.test");
  records.push_back(std::make_unique<CDirectoryUser>("noaddr", "No Address", "cn=noaddr", "", ""));
  records.push_back(std::make_unique<CDirectoryUser>("ghost", "Ghost", "cn=ghost", "", ""));
  // The defaults have skipNoEmail on; the deactivation of noaddr below depends on it.
  UserImportOptions options;
  options.removeAdditional = false;
  ASSERT_EQ(Merge(kLDAPImportMarker, records, options), 0);
  // ann found by address takes the directory's name; noaddr (no address, skipNoEmail) is
  // deactivated; ghost (no address, no user) is skipped.
  EXPECT_STREQ(text.GetTextOrEmpty(), "Added 0, Updated 1, Deleted 1");
  // The user was renamed and not copied: the old name is gone.
  EXPECT_EQ(Find("local-ann"), nullptr);
  std::unique_ptr<CUser> ann = Find("ann");
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(ann->GetFlags() & kUserLdap, kUserLdap);
  // The local password "plain" has been replaced by an LDAP marker.
  EXPECT_EQ(std::string(ann->GetPassword()).rfind("$ldap$(", 0), 0u);
  EXPECT_STREQ(ann->GetField("description"), "Sales");
  EXPECT_TRUE(ann->GetAliasList(0)->ContainsExact("ann.alias@example.test"));
  EXPECT_FALSE(Find("noaddr")->IsActive());
  EXPECT_EQ(Find("ghost"), nullptr);

  // removeAdditional: the one record the directory returns stays; everybody else goes,
  // local users included.
  CDirectoryUserList one;
  one.push_back(std::make_unique<CDirectoryUser>("ann", "Ann", "cn=ann", "", "ann@example.test"));
  options.removeAdditional = true;
  ASSERT_EQ(Merge(kLDAPImportMarker, one, options), 0);
  // One deletion and not two: noaddr has been inactive since the first merge, so bystander alone
  // is counted.
  EXPECT_STREQ(text.GetTextOrEmpty(), "Added 0, Updated 1, Deleted 1");
  EXPECT_FALSE(Find("bystander")->IsActive());
  EXPECT_TRUE(Find("ann")->IsActive());

  // A missing record list is an error and not an empty import, which with removeAdditional still
  // set would deactivate users.
  EXPECT_EQ(MergeImportedUsers(db.get(), kLDAPImportMarker, nullptr, options, nullptr, text,
                               nullptr),
            -1);
}

TEST_F(DirectoryImportTest, ActiveDirectoryImportFlagsUsersWithItsMarker) {
  // A directory of its own, because the Active Directory import needs the domain-shaped tree and
  // not the three people above. It is filled only if it started.
  static SlapdServer* domain = [] {
    auto* made = new SlapdServer;
    TestBinaryPeers::Get().AtEnd([made] { delete made; });
    if (made->Start()) FillADDomain(*made, 3);
    return made;
  }();
  ASSERT_NE(domain->Port(), 0) << domain->Failure();
  // The import takes its transport from the database, so StartTLS and the test CA must be set
  // before it runs.
  db->SetLDAPTransport(kLDAPStartTLS, GetTestPki().caCertificate.c_str());
  // The port travels inside the machine text, as the Active Directory read takes no separate port.
  // The string is a named local because the source keeps just a pointer into it.
  const std::string machine = "127.0.0.1:" + std::to_string(domain->Port());
  DirectorySource source;
  source.machine = machine.c_str();
  // Written with a slash on purpose: the bind works only if the import turns it into the backslash
  // form.
  source.admin = "EXAMPLE/administrator";
  source.password = kADAdminPassword;
  // John has proxy addresses but no mail attribute: skipNoEmail would leave him out.
  UserImportOptions options;
  options.removeAdditional = false;
  options.skipNoEmail = false;
  ASSERT_EQ(ImportUsersFromAD(db.get(), source, options, nullptr, nullptr, text, nullptr), 0)
      << text.GetTextOrEmpty();
  std::unique_ptr<CUser> john = Find("jdoe");
  ASSERT_NE(john, nullptr) << text.GetTextOrEmpty();
  EXPECT_EQ(john->GetFlags() & kUserActiveDirectory, kUserActiveDirectory);
  EXPECT_EQ(std::string(john->GetPassword()).rfind("$activedir$(", 0), 0u);
  // With no mail attribute, the address can only have come from the proxy addresses, which the
  // import stores as aliases.
  EXPECT_TRUE(john->GetAliasList(0)->ContainsExact("jdoe@example.test"));

  source.password = "wrong";
  text.Empty();
  EXPECT_EQ(ImportUsersFromAD(db.get(), source, options, nullptr, nullptr, text, nullptr),
            kDirectoryReadFailed);
  // The bracket opens the hexadecimal detail code that the import appends after the result text.
  EXPECT_NE(std::string(text.GetTextOrEmpty()).find(" ["), std::string::npos);
}

}  // namespace
