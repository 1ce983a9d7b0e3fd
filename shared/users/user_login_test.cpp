// Login verification of the user database: local users against the stored password, LDAP
// users against a real slapd, Active Directory users (not available here), the result
// texts, and the database as the lookup of an HTTP server that curl logs in to.
#include <gtest/gtest.h>

#include "shared/net/socket/testing/peer_process.h"
#include "shared/users/adsi_client.h"
#include "shared/users/ldap_client.h"
#include "shared/users/testing/slapd_server.h"
#include "shared/users/testing/user_database_fixture.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/http/testing/http_server_fixture.h"

namespace {

// Logs in to the fixture's database as local, LDAP and Active Directory users and checks the
// numeric result, the error text and the directory code together. Login resets the two shared
// output members before each attempt, so an expectation sees only what that attempt wrote. The
// directory tests call UseDirectory first, then may change the import source or the transport to
// provoke failures. The last tests reach the same code through the lookup interface, directly and
// then from an HTTP server that curl talks to.
class UserLoginTest : public UserDatabaseFixture {
 protected:
  // The code starts at 12345, a value no test expects, so a later check for 0 proves that
  // Authenticate wrote it.
  int32_t Login(CUser* user, const char* password) {
    errorText.Empty();
    directoryCode = 12345;
    return db->Authenticate(user, password, errorText, directoryCode);
  }
  // Authenticate chooses the directory path by the flags of the record it is given, so the flag is
  // set on the returned object as well as saved. SetModified matters because saving an unchanged
  // record returns false.
  std::unique_ptr<CUser> MakeDirectoryUser(const char* name, const char* address, uint32_t flag) {
    auto user = MakeUser(name, address, "$ldap$(k3Xp9Q)");
    user->SetFlags(user->GetFlags() | flag);
    user->SetModified(true);
    EXPECT_TRUE(db->SaveUserRecord(user.get(), false, false));
    return user;
  }
  void UseDirectory() {
    // A port of 0 means the shared directory did not start; its own failure text is then printed
    // with the assertion.
    ASSERT_NE(SharedTestDirectory().Port(), 0) << SharedTestDirectory().Failure();
    db->SetLDAPImportSource(kSlapdBase, "127.0.0.1", SharedTestDirectory().Port(), kSlapdAdminDN,
                            kSlapdAdminPassword);
  }

  CStr errorText;
  // Holds the COM result of an Active Directory check; the local and LDAP paths leave it at 0.
  int32_t directoryCode = 0;
};

TEST_F(UserLoginTest, LocalPasswordsAreComparedWithTheStoredRow) {
  std::unique_ptr<CUser> alice = MakeUser("alice", "alice@example.test", "alice-pw");
  std::unique_ptr<CUser> blank = MakeUser("blank", "blank@example.test", "");
  // This user has no directory flag, so the login takes the local path and meets the marker as an
  // ordinary stored password.
  std::unique_ptr<CUser> marked = MakeUser("marked", "marked@example.test", "$ldap$(k3Xp9Q)");
  std::unique_ptr<CUser> gone = MakeUser("gone", "gone@example.test", "gone-pw");
  // The password query asks for the active bit in nUFlags, so from here on the row of "gone" is
  // not found.
  ASSERT_TRUE(db->DeactivateUser(gone.get(), false));
  // A record in memory only: its name differs from the stored "alice" in case, and the binary
  // collation finds no row for it.
  CUser otherCase(db.get());
  otherCase.SetName("ALICE");
  // A missing row gives two results: with a password it is -4, the same as a wrong password, and
  // without one it is -3. So "gone" with "gone-pw" yields -4 and "gone" with null yields -3, while
  // "alice" with null yields -4 because her row exists. A null user ends with -3 before any query.
  struct Case {
    CUser* user;
    const char* password;
    int32_t result;
  } cases[] = {
      {alice.get(), "alice-pw", 0},
      {alice.get(), "alice-PW", -4},
      {alice.get(), "alice-pw ", -4},
      {alice.get(), "", -4},
      {alice.get(), nullptr, -4},
      {&otherCase, "alice-pw", -4},  // names are compared byte for byte
      {blank.get(), "", -4},         // an empty stored password logs nobody in
      {blank.get(), nullptr, -4},
      {marked.get(), "$ldap$(k3Xp9Q)", -4},  // a directory marker is not a password
      {gone.get(), "gone-pw", -4},
      {gone.get(), nullptr, -3},
      {nullptr, "x", -3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Login(c.user, c.password), c.result)
        << (c.user ? c.user->GetName() : "(none)") << " / " << (c.password ? c.password : "(null)");
    EXPECT_EQ(directoryCode, 0);
  }
  // A password changed in the database counts at once, whatever the record still holds.
  std::unique_ptr<CUser> fresh;
  // Loads a second record, so that the object alice still holds the old password when the row
  // changes.
  ASSERT_EQ(db->FindUser("alice", fresh, true), 0);
  fresh->SetPassword("new-pw");
  ASSERT_TRUE(db->SaveUserRecord(fresh.get(), false, false));
  EXPECT_EQ(Login(alice.get(), "alice-pw"), -4);
  EXPECT_EQ(Login(alice.get(), "new-pw"), 0);
}

// Equal texts are not enough: two empty or null passwords are refused before the comparison, and
// so are two identical directory markers.
TEST_F(UserLoginTest, PasswordMatchesNeedsTwoEqualNonEmptyPasswords) {
  EXPECT_TRUE(CUserDatabase::PasswordMatches("pw", "pw"));
  EXPECT_FALSE(CUserDatabase::PasswordMatches("pw", "pW"));
  EXPECT_FALSE(CUserDatabase::PasswordMatches("", ""));
  EXPECT_FALSE(CUserDatabase::PasswordMatches(nullptr, nullptr));
  EXPECT_FALSE(CUserDatabase::PasswordMatches("$activedir$(abc123)", "$activedir$(abc123)"));
}

TEST_F(UserLoginTest, LDAPUsersAreCheckedByTheDirectoryEveryTime) {
  UseDirectory();
  std::unique_ptr<CUser> dirk = MakeDirectoryUser("dirk", "dirk@example.test", kUserLdap);
  // The field is set on the object and not saved. That suffices here, because CheckLDAPPassword
  // reads "dn" from the record it is given.
  dirk->SetField("dn", kDirkDN);
  EXPECT_EQ(Login(dirk.get(), "dirk-secret"), 0);
  EXPECT_EQ(directoryCode, 0);
  // Nothing of the accepted password is kept: the marker stays, and the marker itself
  // is sent to the directory like any other password (and refused).
  EXPECT_STREQ(dirk->GetPassword(), "$ldap$(k3Xp9Q)");
  EXPECT_EQ(Login(dirk.get(), "$ldap$(k3Xp9Q)"), -11);
  EXPECT_EQ(Login(dirk.get(), "anna-secret"), -11);
  EXPECT_STREQ(errorText.GetData(), "LDAP Bind failure: Invalid credentials");
  // An empty password is refused before the directory is contacted, hence -4 and not the bind
  // failure -11.
  EXPECT_EQ(Login(dirk.get(), ""), -4);
  EXPECT_STREQ(errorText.GetData(), "No password");

  // Without a "dn" field the name, then the address are tried; here the name is a DN.
  std::unique_ptr<CUser> anna = MakeDirectoryUser(kAnnaDN, "anna@example.test", kUserLdap);
  EXPECT_EQ(Login(anna.get(), "anna-secret"), 0);
  // The error text is the first attempt's (the name "nobody" is no DN at all).
  std::unique_ptr<CUser> nobody = MakeDirectoryUser("nobody", "", kUserLdap);
  nobody->SetField("dn", "uid=nobody,ou=people,dc=example,dc=test");
  EXPECT_EQ(Login(nobody.get(), "x"), -11);
  EXPECT_STREQ(errorText.GetData(), "LDAP Bind failure: Invalid credentials");

  // A directory that cannot be reached is a failure too.
  db->SetLDAPImportSource(kSlapdBase, "127.0.0.1", FreeLoopbackPort(), nullptr, nullptr);
  // The administrator details are null by now, which plays no part in the result: a user login
  // binds with the user's own names and password.
  EXPECT_EQ(Login(dirk.get(), "dirk-secret"), -11);
  EXPECT_STREQ(errorText.GetData(), "LDAP Bind failure: Can't contact LDAP server");
}

TEST_F(UserLoginTest, LDAPUsersOverTLS) {
  UseDirectory();
  std::unique_ptr<CUser> dirk = MakeDirectoryUser("dirk", "dirk@example.test", kUserLdap);
  dirk->SetField("dn", kDirkDN);
  db->SetLDAPImportSource(kSlapdBase, "127.0.0.1", SharedTestDirectory().TLSPort(), nullptr,
                          nullptr);
  // Port and transport have to agree: the source set above names the TLS port, and kLDAPS makes
  // the client speak TLS there.
  db->SetLDAPTransport(kLDAPS, GetTestPki().caCertificate.c_str());
  EXPECT_EQ(Login(dirk.get(), "dirk-secret"), 0) << errorText.GetTextOrEmpty();
  db->SetLDAPTransport(kLDAPS, "");
  // Only the CA file differs from the login that succeeded, so it is the missing certificate
  // authority that makes the right password fail.
  EXPECT_EQ(Login(dirk.get(), "dirk-secret"), -11);
}

TEST_F(UserLoginTest, ActiveDirectoryUsersAreCheckedAgainstTheDirectory) {
  // Only the check that the directory runs counts in this test; CheckADPassword uses the source
  // set by SetADImportSource below.
  UseDirectory();
  std::unique_ptr<CUser> dirk = MakeDirectoryUser("dirk.meyer", "dirk@example.test",
                                                  kUserActiveDirectory);
  db->SetADImportSource(nullptr, "127.0.0.1", SharedTestDirectory().Port(), kSlapdAdminDN,
                        kSlapdAdminPassword);
  // The LDAP transport and CA file apply to Active Directory logins too: CheckADPassword hands
  // both to the ADSI client.
  db->SetLDAPTransport(kLDAPStartTLS, GetTestPki().caCertificate.c_str());
  EXPECT_EQ(Login(dirk.get(), "dirk-secret"), 0) << errorText.GetTextOrEmpty();
  // A refused user is -4 here, where an LDAP user would get -11, because the ADSI client tells a
  // user failure from an administrator failure.
  EXPECT_EQ(Login(dirk.get(), "wrong"), -4);
  EXPECT_STREQ(errorText.GetData(), "User logon failure");
  // The marker a directory user keeps as its stored password is no password.
  EXPECT_EQ(Login(dirk.get(), "$ldap$(k3Xp9Q)"), -4);
  EXPECT_EQ(Login(dirk.get(), nullptr), -4);
  EXPECT_STREQ(errorText.GetData(), "No password");
  // With a wrong administrator password the user's correct one cannot be verified, so the login
  // must fail and the text must blame the administrator logon.
  db->SetADImportSource(nullptr, "127.0.0.1", SharedTestDirectory().Port(), kSlapdAdminDN, "x");
  EXPECT_NE(Login(dirk.get(), "dirk-secret"), 0);
  EXPECT_STREQ(errorText.GetData(), "Administrator logon failure: check username and password");
}

TEST_F(UserLoginTest, FormatLoginErrorAppendsTheResultText) {
  // Result 0 appends nothing, and a result without its own case, such as -99, reads as an
  // incorrect password. The code 0x8007052E is negative as an int32_t and is printed through
  // unsigned, which gives 0x8007052e.
  struct Case {
    int32_t result;
    int32_t code;
    const char* detail;
    const char* text;
  } cases[] = {
      {0, 0, "x", "> "},
      {-1, 0, "", "> unknown error"},
      {-1, 0, nullptr, "> unknown error"},
      {-1, 0, "boom", "> Error (boom)"},
      {-3, 0, "", "> user not found"},
      {-4, 0, "", "> incorrect password"},
      {-5, 0, "", "> incorrect Active Directory admin details specified, cannot query"},
      {-6, static_cast<int32_t>(0x8007052E), "User logon failure",
       "> Active Directory error (0x8007052e - User logon failure)"},
      {-10, 0, "", "> database error"},
      {-11, 0, "LDAP Bind failure: Timed out", "> LDAP error (LDAP Bind failure: Timed out)"},
      {-99, 0, "", "> incorrect password"},
  };
  for (const Case& c : cases) {
    // The "> " prefix shows that the text is appended and that what the caller already had in the
    // string stays.
    CStr out("> ");
    db->FormatLoginError(c.result, c.code, c.detail, out);
    EXPECT_STREQ(out.GetData(), c.text) << c.result;
  }
}

TEST_F(UserLoginTest, ServersSaveChangedRecordsThroughTheirLookup) {
  // Calls through the base reference pick the overloads that take a CUserAccount, which are the
  // ones a server uses.
  CUserLookup& lookup = *db;
  std::unique_ptr<CUserAccount> account = lookup.FindUser("nobody", 0);
  EXPECT_EQ(account, nullptr);
  MakeUser("alice", "alice@example.test", "alice-pw");
  account = lookup.FindUser("alice", 0);
  ASSERT_NE(account, nullptr);
  EXPECT_FALSE(lookup.SaveUserRecord(account.get(), true, false));  // unchanged: nothing written
  account->SetLastLogin(1700000000);
  EXPECT_TRUE(lookup.SaveUserRecord(account.get(), true, false));
  std::unique_ptr<CUser> loaded;
  ASSERT_EQ(db->FindUser("alice", loaded, true), 0);
  EXPECT_EQ(loaded->GetLastLogin(), 1700000000);
  // Only the database's own records can be saved there.
  CFakeUserAccount foreign("alice", "x");
  // The dynamic_cast to CUser turns a foreign account into null, so it ends the same way as the
  // null account below.
  EXPECT_FALSE(lookup.SaveUserRecord(&foreign, true, false));
  EXPECT_FALSE(lookup.SaveUserRecord(nullptr, true, false));
}

TEST_F(UserLoginTest, CurlLogsInToAnHTTPServerWhoseLookupIsTheDatabase) {
  UseDirectory();
  MakeUser("alice", "alice@example.test", "alice-pw");
  std::unique_ptr<CUser> dirk = MakeDirectoryUser("dirk", "dirk@example.test", kUserLdap);
  // Unlike in the tests above, "dn" must be saved: the server loads its own record through
  // FindUser and never sees this object.
  dirk->SetField("dn", kDirkDN);
  dirk->SetModified(true);
  ASSERT_TRUE(db->SaveUserRecord(dirk.get(), false, false));
  // The save above passed false for commit, so the transaction is ended here, before the server
  // starts.
  db->CommitTransaction();

  CPageServer server;
  server.SetTempFolder(folder.Join("temp/http/").c_str());
  server.SetHost("127.0.0.1");
  server.SetPort(FreeLoopbackPort());
  server.SetUserLookup(db.get());
  ASSERT_EQ(server.StartListening(), 0);
  // The port is read after StartListening, when the server is bound.
  const std::string url = "http://127.0.0.1:" + std::to_string(server.GetBoundPort()) + "/secret";
  CServerLoop loop;
  loop.Start(&server);
  struct Case {
    const char* scheme;
    const char* credentials;
    const char* status;
  } cases[] = {
      {"--basic", "alice:alice-pw", "200"},
      {"--digest", "alice:alice-pw", "200"},
      {"--basic", "alice@example.test:alice-pw", "200"},
      {"--basic", "alice:wrong", "401"},
      {"--digest", "alice:wrong", "401"},
      {"--basic", "dirk:dirk-secret", "200"},
      // Digest needs the clear password, which a directory user does not have here.
      {"--digest", "dirk:dirk-secret", "401"},
      {"--basic", "dirk:$ldap$(k3Xp9Q)", "401"},
      {"--basic", "dirk:wrong", "401"},
      {"--basic", "nobody:x", "401"},
  };
  for (const Case& c : cases) {
    // The body is thrown away and curl prints only the status of the last response, so for Digest
    // it is the answer after the challenge.
    EXPECT_EQ(
        RunCurl({c.scheme, "-u", c.credentials, "-o", "/dev/null", "-w", "%{http_code}", url}),
        c.status)
        << c.scheme << " " << c.credentials;
  }
  // Serving ends while the server object still exists.
  loop.Stop();
}

}  // namespace
