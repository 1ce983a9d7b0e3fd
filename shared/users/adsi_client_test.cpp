// The Active Directory client, over a real slapd shaped like a domain: its root DSE names
// the naming context, users carry sAMAccountName, userPrincipalName, proxyAddresses and
// userAccountControl, and a search answers at most 500 entries, so clients must page.
#include "shared/users/adsi_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/users/ads_search.h"
#include "shared/users/testing/ad_directory.h"
#include "shared/users/testing/slapd_server.h"

namespace {

// The domain's own administrator, used to look names up and to search. Writing needs the other
// account, kSlapdAdminDN, as the test that creates an entry shows.
constexpr const char* kAdminDN = kADAdminDN;
constexpr const char* kAdminPassword = kADAdminPassword;
constexpr const char* kJohnPassword = kADJohnPassword;
// More than two full pages of 500: with the administrator, John and the contact there are 1,203
// entries, so a complete search takes pages of 500, 500 and 203.
constexpr int kBulkUsers = 1200;

// One directory for the binary, whose searches answer at most 500 entries a page.
SlapdServer& Domain() {
  // Made once, on first use, and shared by the tests from then on. It is held by pointer, so the
  // AtEnd callback decides when the server goes, not static destruction.
  static SlapdServer* server = [] {
    auto* made = new SlapdServer(500);
    // Registered before Start, so the object is deleted at the end even when the server did not
    // come up.
    TestBinaryPeers::Get().AtEnd([made] { delete made; });
    // A failed start leaves the directory empty but still returns the object; SetUp notices it by
    // the port.
    if (made->Start()) FillADDomain(*made, kBulkUsers);
    return made;
  }();
  return *server;
}

// Each test gets a fresh client, result and detail, but all of them talk to the same directory, so
// an entry one test writes is there for the next.
class ADSIClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test goes on without a server.
    ASSERT_NE(Domain().Port(), 0) << Domain().Failure();
    // A client starts unloaded, and CheckADLogin then answers -2 without trying the login.
    client.Load();
    // StartTLS is already the client's default; what has to be supplied is the CA that the test
    // server's certificate is checked against.
    client.SetTransport(kLDAPStartTLS, GetTestPki().caCertificate.c_str());
  }
  int32_t Login(const char* admin, const char* adminPassword, const char* user,
                const char* password) {
    return client.CheckADLogin(nullptr, "127.0.0.1", Domain().Port(), admin, adminPassword, user,
                               password, result, detail);
  }
  // Host and port in one text, for calls without a port parameter, such as ImportADUsers and
  // CADsSearch::Open, and for writing LDAP paths.
  std::string Machine() const { return "127.0.0.1:" + std::to_string(Domain().Port()); }

  CADSIClient client;
  uint32_t result = 0;
  CStr detail;
};

TEST(ADSIPathsAndTexts, PathsResultCodesAndErrorTexts) {
  // Machine and domain join as "M.D", either one stands alone, and localhost steps in when both
  // are null or empty. Port 0 means no port in the path.
  struct PathCase {
    const char* domain;
    const char* machine;
    int32_t port;
    const char* path;
  } paths[] = {
      {nullptr, nullptr, 0, "LDAP://localhost/"},
      {"", "", 636, "LDAP://localhost:636/"},
      {nullptr, "M", 0, "LDAP://M/"},
      {"D", "M", 0, "LDAP://M.D/"},
      {"D", "", 0, "LDAP://D/"},
      {"D", "M", 389, "LDAP://M.D:389/"},
  };
  for (const PathCase& c : paths) {
    CStr path;
    CADSIClient::BuildLDAPPath(c.domain, c.machine, c.port, path);
    EXPECT_STREQ(path.GetTextOrEmpty(), c.path);
  }
  // -12 is a defined code (kADSINoSingleServer) but has no text of its own, so it reads the same
  // as the undefined 5.
  EXPECT_STREQ(ADSIResultText(-12), "Unknown");
  EXPECT_STREQ(ADSIResultText(5), "Unknown");
  EXPECT_STREQ(ADSIResultText(-7), "User logon failure");
  EXPECT_STREQ(ADSIErrorText(0x80005012), "Unknown");
  EXPECT_STREQ(ADSIErrorText(0x80005010), "E_ADS_COLUMN_NOT_SET");
  // 0x8007 marks a Win32 error wrapped in a COM result; the low half is the error itself, here
  // 0x052E = 1326, a logon failure.
  EXPECT_STREQ(ADSIErrorText(0x8007052E), "Invalid login username or password");
  // Codes without a wording differ here: 0x80020009 comes back as its own hex digits, 0x80004005
  // as "Unknown".
  struct MessageCase {
    uint32_t code;
    const char* text;
  } messages[] = {{0, "Success"},
                  {0x80040111, "Logon failure"},
                  {0x80020009, "80020009"},
                  {0x80004005, "Unknown"},
                  {0x8007203A, "Server not operational/unreachable"}};
  for (const MessageCase& c : messages) {
    CStr out;
    EXPECT_STREQ(ADSIErrorMessage(c.code, out), c.text) << std::hex << c.code;
  }
  CADsPathParts parts;
  EXPECT_EQ(ParseADsPath("LDAP://dc1:3269/CN=Users,DC=x", parts), kADsOk);
  EXPECT_EQ(parts.port, 3269);
  EXPECT_EQ(parts.dn, "CN=Users,DC=x");
  // Each text breaks another part of the path: no host, a port above 65535, a space in the host,
  // an unknown scheme, and a name without any "attribute=value".
  for (const char* bad : {"LDAP://", "LDAP://dc1:99999/", "LDAP://bad host/", "ldapx://dc1/",
                          "LDAP://dc1/not a dn"}) {
    EXPECT_EQ(ParseADsPath(bad, parts), kADsBadPathname) << bad;
  }
  // An IIS path is recognised but not served by the LDAP layer, so its answer differs from that
  // for a malformed path.
  EXPECT_EQ(ParseADsPath("IIS://localhost/W3SVC", parts), kADsNotAvailable);
  // Unloading a client that never loaded is harmless, twice too; it then does nothing.
  CADSIClient notLoaded;
  notLoaded.Unload();
  notLoaded.Unload();
  uint32_t code = 0;
  CStr detail;
  // Every argument is filled in, so the -2 can only come from the client not being loaded.
  EXPECT_EQ(notLoaded.CheckADLogin("d", "m", 0, "a", "b", "c", "e", code, detail),
            kADSIRequiredDataMissing);
}

TEST_F(ADSIClientTest, LoginsByAccountNameAndPrincipalName) {
  // Both answers are checked because a refused user (-7) and a refused admin (-8) share
  // kADsLogonFailure; only the return value tells them apart. The "j*" row carries John's real
  // password: as a wildcard it would find jdoe and log in, but escaped it matches no entry.
  struct Case {
    const char* admin;
    const char* adminPassword;
    const char* user;
    const char* password;
    int32_t expected;
    uint32_t code;
  } cases[] = {
      // The admin's domain part prefixes a bare user name.
      {"EXAMPLE\\administrator", kAdminPassword, "jdoe", kJohnPassword, 0, kADsOk},
      // Without one the naming context gives it (example.test\jdoe).
      {kAdminDN, kAdminPassword, "jdoe", kJohnPassword, 0, kADsOk},
      {kAdminDN, kAdminPassword, "OTHER\\jdoe", kJohnPassword, 0, kADsOk},
      {kAdminDN, kAdminPassword, "jdoe@example.test", kJohnPassword, 0, kADsOk},
      {kAdminDN, kAdminPassword, "jdoe", "wrong", -7, kADsLogonFailure},
      {kAdminDN, kAdminPassword, "nobody", kJohnPassword, -7, kADsLogonFailure},
      {kAdminDN, kAdminPassword, "j*", kJohnPassword, -7, kADsLogonFailure},
      // An empty password never reaches a bind (it would be an anonymous one).
      {kAdminDN, kAdminPassword, "jdoe", "", -7, kADsLogonFailure},
      {kAdminDN, "wrong", "jdoe", kJohnPassword, -8, kADsLogonFailure},
      {"EXAMPLE\\administrator", "", "jdoe", kJohnPassword, -8, kADsLogonFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Login(c.admin, c.adminPassword, c.user, c.password), c.expected)
        << c.admin << " " << c.user << " " << detail.GetTextOrEmpty();
    EXPECT_EQ(result, c.code) << c.user;
    // No password may show up in the detail text. An empty one would be found in any text at
    // position 0, so that row searches for a character that does not occur instead.
    EXPECT_EQ(std::string(detail.GetTextOrEmpty()).find(c.password[0] != 0 ? c.password : "\x01"),
              std::string::npos);
  }
  // Over LDAPS on the other port.
  client.SetTransport(kLDAPS, GetTestPki().caCertificate.c_str());
  // Transport and port change together: LDAPS expects TLS from the first byte, which the StartTLS
  // port does not speak.
  EXPECT_EQ(client.CheckADLogin(nullptr, "127.0.0.1", Domain().TLSPort(), kAdminDN, kAdminPassword,
                                "jdoe", kJohnPassword, result, detail),
            0);
  // A server that is not there, and a path that is no path.
  EXPECT_EQ(client.CheckADLogin(nullptr, "127.0.0.1", FreeLoopbackPort(), kAdminDN,
                                kAdminPassword, "jdoe", kJohnPassword, result, detail),
            -1);
  // The return value is only the general -1; that the server could not be reached is told by the
  // COM result.
  EXPECT_EQ(result, kADsServerDown);
  EXPECT_EQ(client.CheckADLogin(nullptr, "bad host", 0, kAdminDN, kAdminPassword, "jdoe",
                                kJohnPassword, result, detail),
            -13);
  EXPECT_EQ(result, kADsBadPathname);
}

TEST_F(ADSIClientTest, ImportDropsDisabledAccountsAndCollapsesProxyAddresses) {
  std::unique_ptr<CDirectoryUserList> users;
  CSZList extra;
  extra.Add("title");
  ASSERT_EQ(client.ImportADUsers(nullptr, Machine().c_str(), "EXAMPLE\\administrator",
                                 kAdminPassword, nullptr, users, detail, result, &extra),
            0)
      << detail.GetTextOrEmpty();
  ASSERT_NE(users, nullptr);
  // 1,200 users less 12 disabled, the administrator, John and the contact.
  EXPECT_EQ(users->size(), 1191u);
  // The pointer belongs to the list in users, so it must not be used once users is filled again,
  // as the last import of this test does.
  auto find = [&](const char* name) -> CDirectoryUser* {
    for (const auto& user : *users) {
      if (std::string(user->name.GetTextOrEmpty()) == name) return user.get();
    }
    return nullptr;
  };
  // Both sides of the disabled check: user0100 is dropped, its neighbour user0101 is kept.
  EXPECT_EQ(find("user0100"), nullptr);
  ASSERT_NE(find("user0101"), nullptr);
  CDirectoryUser* john = find("jdoe");
  ASSERT_NE(john, nullptr);
  EXPECT_STREQ(john->displayName.GetTextOrEmpty(), "John Doe");
  EXPECT_STREQ(john->distinguishedName.GetTextOrEmpty(), "uid=jdoe,ou=people,dc=example,dc=test");
  ASSERT_NE(john->GetAddresses(), nullptr);
  EXPECT_TRUE(john->GetAddresses()->ContainsExact("John.Doe@example.test"));
  EXPECT_TRUE(john->GetAddresses()->ContainsExact("jdoe@example.test"));
  // With both addresses found above, a count of two leaves no room for a duplicate or for an entry
  // that kept its proxy type prefix.
  EXPECT_EQ(john->GetAddresses()->GetCount(), 2);
  std::string fields;
  for (int32_t index = 0; index < john->GetFieldCount(); index++) {
    fields += std::string(john->GetFieldAt(index)->name.GetTextOrEmpty()) + "=" +
              john->GetFieldAt(index)->value.GetTextOrEmpty() + ";";
  }
  // Fields are compared in stored order, duplicates included: "title" was also asked for as an
  // extra field and appears twice, not merged.
  EXPECT_EQ(fields, "phone=+49 30 1234;title=Manager;title=Manager;");
  // The contact has no account name: it is kept under its name, its control not read.
  CDirectoryUser* carla = find("Carla Contact");
  ASSERT_NE(carla, nullptr);
  ASSERT_NE(carla->GetAddresses(), nullptr);
  EXPECT_TRUE(carla->GetAddresses()->ContainsExact("carla@partner.test"));

  EXPECT_EQ(client.ImportADUsers(nullptr, Machine().c_str(), "EXAMPLE\\administrator", "wrong",
                                 nullptr, users, detail, result, nullptr),
            -8);
}

TEST_F(ADSIClientTest, SearchPagesThroughALimitedDirectoryAsLdapsearchDoes) {
  // The calls build on each other: Open binds and finds the naming context, SetColumns names what
  // to fetch, Execute collects the rows, and only then can they be walked.
  CADsSearch search;
  ASSERT_EQ(search.Open(client, nullptr, Machine().c_str(), kAdminDN, kAdminPassword, nullptr,
                        detail, result),
            0)
      << detail.GetTextOrEmpty();
  // The order here gives the column numbers used below: 0 is cn, 1 is distinguishedName.
  search.SetColumns({"cn", "distinguishedName"});
  ASSERT_EQ(search.Execute("", result), 0) << std::hex << result;
  // An independent count of the same search. "noprompt" keeps the tool from waiting for a key
  // between pages, and "1.1" asks for no attributes, so that "dn: " appears once per entry.
  const ProgramRun run = RunProgram(
      {"/usr/bin/ldapsearch", "-x", "-LLL", "-H", "ldap://127.0.0.1:" + std::to_string(Domain().Port()),
       "-D", kAdminDN, "-w", kAdminPassword, "-b", kSlapdBase, "-E", "pr=500/noprompt",
       kADsDefaultFilter, "1.1"});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  size_t dns = 0;
  for (size_t at = run.output.find("dn: "); at != std::string::npos;
       at = run.output.find("dn: ", at + 1)) {
    dns++;
  }
  EXPECT_EQ(search.GetRowCount(), dns);
  // 1,200 + 3 = 1,203: the disabled accounts are included, since the import drops them and not the
  // search.
  EXPECT_EQ(search.GetRowCount(), static_cast<size_t>(kBulkUsers + 3));
  // Rows come sorted by cn, each with its name.
  ASSERT_EQ(search.FirstRow(), kADsOk);
  CStr cn;
  CStr dn;
  EXPECT_EQ(search.GetColumnText(0, cn), kADsOk);
  EXPECT_STREQ(cn.GetTextOrEmpty(), "Administrator");
  EXPECT_EQ(search.GetColumnText(1, dn), kADsOk);
  EXPECT_STREQ(dn.GetTextOrEmpty(), kAdminDN);
  // Only columns 0 and 1 were set, so a number beyond them is answered with an error code.
  EXPECT_EQ(search.GetColumnText(5, cn), kADsColumnNotSet);
  // Starts at 1 because FirstRow already stands on the first row; NextRow then succeeds 1,202
  // times.
  size_t walked = 1;
  while (search.NextRow() == kADsOk) walked++;
  EXPECT_EQ(walked, search.GetRowCount());
  EXPECT_EQ(search.NextRow(), kADsNoMoreRows);

  // A wrong password for the root DSE is the administrator's logon failure.
  CADsSearch refused;
  // The password is already tested by Open, which reads the root DSE with this account, so no
  // Execute is needed to see the failure.
  EXPECT_EQ(refused.Open(client, nullptr, Machine().c_str(), kAdminDN, "wrong", nullptr, detail,
                         result),
            -8);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // detail names the failed step, then its path.
  EXPECT_EQ(std::string(detail.GetTextOrEmpty()).rfind("Open RootDSE LDAP://", 0), 0u);
}

TEST_F(ADSIClientTest, ObjectsOpenWithOrWithoutAnAccountAndChildrenAreCreated) {
  std::unique_ptr<CADsObject> object;
  const std::string root = "LDAP://" + Machine() + "/RootDSE";
  // No user: opened without credentials even when a password is given.
  ASSERT_EQ(client.OpenObject(root.c_str(), "", "ignored", object), kADsOk);
  CStr context;
  EXPECT_EQ(object->Get("defaultNamingContext", context), kADsOk);
  EXPECT_STREQ(context.GetTextOrEmpty(), kSlapdBase);
  EXPECT_EQ(object->Get("noSuchAttribute", context), kADsPropertyNotFound);
  const std::string people = "LDAP://" + Machine() + "/ou=people," + kSlapdBase;
  const std::string missing = "LDAP://" + Machine() + "/ou=nowhere," + kSlapdBase;
  // The account is valid here, so the answer is about the missing entry and not about the logon.
  EXPECT_EQ(client.OpenObject(missing.c_str(), kAdminDN, kAdminPassword, object),
            kADsNoSuchObject);
  // Each attribute carries a list of values, as objectClass does with two. The cn matches the
  // relative name "cn=Made Here", and sn is there because inetOrgPerson requires it.
  const CADsAttributes attributes = {
      {"objectClass", {"inetOrgPerson", "testDirectoryUser"}},
      {"cn", {"Made Here"}},
      {"sn", {"Here"}},
      {"sAMAccountName", {"made.here"}},
  };
  // Only the directory's manager may write here.
  EXPECT_EQ(client.CreateDirectoryObject(people.c_str(), kAdminDN, kAdminPassword,
                                         "cn=Made Here", attributes),
            kADsInsufficientRights);
  // Success here also proves that the refused attempt left nothing behind; otherwise the answer
  // would be kADsAlreadyExists.
  EXPECT_EQ(client.CreateDirectoryObject(people.c_str(), kSlapdAdminDN, kSlapdAdminPassword,
                                         "cn=Made Here", attributes),
            kADsOk);
  // The same call once more: the entry made just above is still in the directory, and a second
  // creation does not overwrite it.
  EXPECT_EQ(client.CreateDirectoryObject(people.c_str(), kSlapdAdminDN, kSlapdAdminPassword,
                                         "cn=Made Here", attributes),
            kADsAlreadyExists);
  const std::string made = "LDAP://" + Machine() + "/cn=Made Here,ou=people," + kSlapdBase;
  // Read back through the administrator's account, not the one that wrote it, so the entry is seen
  // as other users of the directory see it.
  ASSERT_EQ(client.OpenObject(made.c_str(), kAdminDN, kAdminPassword, object), kADsOk);
  CStr account;
  EXPECT_EQ(object->Get("sAMAccountName", account), kADsOk);
  EXPECT_STREQ(account.GetTextOrEmpty(), "made.here");
  EXPECT_EQ(client.OpenObject("IIS://localhost/W3SVC/1", nullptr, nullptr, object),
            kADsNotAvailable);
}

}  // namespace
