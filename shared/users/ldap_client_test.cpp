// CLDAPClient against a real slapd on loopback: password checks (right, wrong, empty,
// slow and silent servers), ldaps:// and StartTLS with the test PKI, searches and the
// user import.
#include "shared/users/ldap_client.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/users/testing/delaying_tcp_proxy.h"
#include "shared/users/testing/slapd_server.h"

namespace {

// Runs CLDAPClient against one shared slapd directory and compares result codes, error texts and
// the entries read back. The fixture stops a test early when the directory has no port, and each
// test then builds its own clients. The password tests go through Authenticate, which connects and
// binds in one call. The search test makes the calls itself in the order they need: Connect, Bind,
// Search, then the cursor. The slow and silent servers are proxies in front of the same directory,
// so the path to it changes but the accounts do not.
SlapdServer& Directory() { return SharedTestDirectory(); }

class LDAPClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so a directory that did not
  // start reports its own failure text instead of a confusing connection error.
  void SetUp() override { ASSERT_NE(Directory().Port(), 0) << Directory().Failure(); }
  static int Port() { return Directory().Port(); }
};

TEST_F(LDAPClientTest, AuthenticateAcceptsOnlyTheRightNonEmptyPassword) {
  // A wrong password and an unknown user expect the same result and text, so a caller cannot tell
  // from them which of the two was wrong. Only the missing host has a code of its own.
  struct Case {
    const char* host;
    const char* dn;
    const char* password;
    int32_t result;
    const char* text;
  } cases[] = {
      {"127.0.0.1", kDirkDN, "dirk-secret", 0, ""},
      {"localhost", kAnnaDN, "anna-secret", 0, ""},
      {"127.0.0.1", kDirkDN, "anna-secret", -1, "LDAP Bind failure: Invalid credentials"},
      {"127.0.0.1", "uid=nobody,ou=people,dc=example,dc=test", "x", -1,
       "LDAP Bind failure: Invalid credentials"},
      // The server would take these as an unauthenticated bind.
      {"127.0.0.1", kDirkDN, "", -1, "LDAP Bind failure: no password"},
      {"127.0.0.1", kDirkDN, nullptr, -1, "LDAP Bind failure: no password"},
      {"127.0.0.1", "", "dirk-secret", -1, "LDAP Bind failure: no user name"},
      {"", kDirkDN, "dirk-secret", -3, "LDAP Missing valid hostname"},
  };
  for (const Case& c : cases) {
    // A new client for each row keeps a connection or bind from an earlier row out of the next
    // result.
    CLDAPClient client;
    CStr text;
    EXPECT_EQ(client.Authenticate(kSlapdBase, c.host, Port(), kSlapdAdminDN, "unused", c.dn,
                                  c.password, text),
              c.result)
        << c.dn << " / " << (c.password ? c.password : "(null)");
    // Rows that expect 0 also expect an empty text: an accepted password must leave no message
    // behind.
    EXPECT_STREQ(text.GetTextOrEmpty(), c.text);
  }
}

TEST_F(LDAPClientTest, EmptyPasswordIsAnUnauthenticatedBindTheServerAccepts) {
  // Why Authenticate refuses empty passwords: the bind itself succeeds.
  CLDAPClient client;
  CStr text;
  ASSERT_EQ(client.Connect("127.0.0.1", Port(), text), 0) << text.GetTextOrEmpty();
  // SimpleBind returns the library's code, where 0 is success, and passes the empty password on
  // without the refusal that Authenticate makes. This 0 therefore says nothing about whether the
  // user's password is known.
  EXPECT_EQ(client.SimpleBind(kDirkDN, ""), 0);
}

TEST_F(LDAPClientTest, SlowServerDecidesByItsAnswerAndSilenceIsRefusal) {
  // This client keeps the default bind time-out of 15000 ms, so the delayed answer is still waited
  // for and decides the result.
  DelayingTcpProxy slow(Port(), 400);
  ASSERT_TRUE(slow.Start());
  CLDAPClient client;
  CStr text;
  // The wrong password goes first because a client that took a late answer for a success would
  // pass the second call but fail this one.
  EXPECT_EQ(client.Authenticate(nullptr, "127.0.0.1", slow.Port(), nullptr, nullptr, kDirkDN,
                                "wrong", text),
            -1);
  EXPECT_STREQ(text.GetTextOrEmpty(), "LDAP Bind failure: Invalid credentials");
  // The same client is used again after a refused bind, so a failed attempt must leave nothing
  // behind that spoils the next.
  EXPECT_EQ(client.Authenticate(nullptr, "127.0.0.1", slow.Port(), nullptr, nullptr, kDirkDN,
                                "dirk-secret", text),
            0);

  DelayingTcpProxy silent(Port(), -1);
  ASSERT_TRUE(silent.Start());
  CLDAPClient waiting;
  // Must be set before Authenticate, which binds and waits within the one call. 300 ms replaces
  // the default 15 seconds, which the test would otherwise sit through.
  waiting.SetBindTimeout(300);
  EXPECT_EQ(waiting.Authenticate(nullptr, "127.0.0.1", silent.Port(), nullptr, nullptr, kDirkDN,
                                 "dirk-secret", text),
            -1);
  // The password was the right one, so the refusal comes from the missing answer alone.
  EXPECT_STREQ(text.GetTextOrEmpty(), "LDAP Bind failure: Timed out");
}

TEST_F(LDAPClientTest, TLSTransportsVerifyTheServerCertificate) {
  // The host is written as an address: libldap checks a certificate for "localhost"
  // against the machine's own name.
  const std::string ca = GetTestPki().caCertificate;
  // LDAPS speaks TLS from the first byte and needs the TLS port, while StartTLS connects to the
  // plain port and upgrades that connection; tlsPort picks between them.
  struct Case {
    int32_t transport;
    const char* host;
    bool tlsPort;
    const char* caFile;
    int32_t result;
  } cases[] = {
      {kLDAPS, "127.0.0.1", true, ca.c_str(), 0},
      {kLDAPStartTLS, "127.0.0.1", false, ca.c_str(), 0},
      // The system's trust store does not know the test CA.
      {kLDAPS, "127.0.0.1", true, nullptr, -1},
      {kLDAPStartTLS, "127.0.0.1", false, "", -1},
      // The certificate names localhost and 127.0.0.1, not 127.0.0.2 (also loopback).
      {kLDAPS, "127.0.0.2", true, ca.c_str(), -1},
  };
  for (const Case& c : cases) {
    CLDAPClient client;
    // The transport and CA file have to be in place before Authenticate opens the connection.
    client.SetTransport(c.transport, c.caFile);
    CStr text;
    // The password is right in every row, so an expected -1 has to come from the certificate check
    // and not from the bind.
    EXPECT_EQ(client.Authenticate(nullptr, c.host, c.tlsPort ? Directory().TLSPort() : Port(),
                                  nullptr, nullptr, kDirkDN, "dirk-secret", text),
              c.result)
        << c.transport << " " << c.host << " " << (c.caFile ? c.caFile : "(none)") << ": "
        << text.GetTextOrEmpty();
  }
  CLDAPClient wrong;
  wrong.SetTransport(kLDAPS, ca.c_str());
  CStr text;
  // The bind's own message shows that the handshake went through and that the server judged the
  // password.
  EXPECT_EQ(wrong.Authenticate(nullptr, "127.0.0.1", Directory().TLSPort(), nullptr, nullptr,
                               kDirkDN, "anna-secret", text),
            -1);
  EXPECT_STREQ(text.GetTextOrEmpty(), "LDAP Bind failure: Invalid credentials");
}

TEST_F(LDAPClientTest, SearchWalksEntriesAttributesAndValues) {
  CLDAPClient client;
  CStr text;
  // Searching before Connect must fail with a text of the client's own, as there is no connection
  // to ask.
  EXPECT_EQ(client.Search(kSlapdBase, kLDAPScopeSubtree, nullptr, nullptr, text), -1);
  EXPECT_STREQ(text.GetTextOrEmpty(), "LDAP not initialized");
  ASSERT_EQ(client.Connect("127.0.0.1", Port(), text), 0);
  ASSERT_EQ(client.Bind(kSlapdAdminDN, kSlapdAdminPassword, text), 0);
  ASSERT_EQ(client.Search(kSlapdBase, kLDAPScopeSubtree, "(uid=dirk)", nullptr, text), 0);
  EXPECT_EQ(client.CountEntries(), 1);
  std::unique_ptr<CLDAPEntry> cursor = client.FirstEntry();
  ASSERT_TRUE(cursor);
  CStr dn;
  ASSERT_EQ(client.GetDN(cursor.get(), dn), 0);
  EXPECT_STREQ(dn.GetData(), kDirkDN);
  CSZList names;
  ASSERT_EQ(client.GetAttributeNames(cursor.get(), &names), 0);
  EXPECT_TRUE(names.ContainsExact("sAMAccountName"));
  EXPECT_TRUE(names.ContainsExact("proxyAddresses"));
  CStr value;
  // The case differs from the name listed above: LDAP attribute names ignore case, and so must the
  // lookup.
  EXPECT_EQ(client.GetValue(cursor.get(), "samaccountname", value, 0), 0);
  EXPECT_STREQ(value.GetData(), "dirk.meyer");
  // Value indexes start at 0, so 2 is the last of the three addresses and 3 is past the end. An
  // attribute the entry lacks fails in the same way, even at index 0.
  EXPECT_EQ(client.GetValue(cursor.get(), "proxyAddresses", value, 2), 0);
  EXPECT_STREQ(value.GetData(), "sip:dirk.sip@example.test");
  EXPECT_EQ(client.GetValue(cursor.get(), "proxyAddresses", value, 3), -1);
  EXPECT_EQ(client.GetValue(cursor.get(), "telephoneNumber", value, 0), -1);
  CSZList values;
  EXPECT_EQ(client.GetValues(cursor.get(), "proxyAddresses", values), 0);
  EXPECT_EQ(values.GetCount(), 3);
  EXPECT_EQ(client.GetValues(cursor.get(), "telephoneNumber", values), -1);
  // The search found one entry, so the first step already runs past the end. A loop may test
  // either the returned pointer or the cursor.
  EXPECT_EQ(client.NextEntry(cursor), nullptr);
  EXPECT_FALSE(cursor);

  // One level below the base finds only the organisational unit.
  ASSERT_EQ(client.Search(kSlapdBase, kLDAPScopeOneLevel, nullptr, nullptr, text), 0);
  EXPECT_EQ(client.CountEntries(), 1);
  // A base that does not exist is an error from the server, not an empty result, and the text is
  // the library's wording for that code.
  EXPECT_EQ(client.Search("ou=missing,dc=example,dc=test", kLDAPScopeBase, nullptr, nullptr, text),
            -1);
  EXPECT_STREQ(text.GetTextOrEmpty(), "No such object");
}

TEST_F(LDAPClientTest, ImportUsersReadsNamesAddressesAndExtraFields) {
  CLDAPClient client;
  std::unique_ptr<CDirectoryUserList> users;
  CStr text;
  CSZList extra;
  // The order of these names matters: employeeNumber becomes field 0 and telephoneNumber field 1
  // of the record.
  extra.Add("employeeNumber");
  extra.Add("telephoneNumber");
  ASSERT_EQ(client.ImportUsers(kSlapdBase, "127.0.0.1", Port(), kSlapdAdminDN, kSlapdAdminPassword,
                               "(objectClass=inetOrgPerson)", users, text, &extra),
            0)
      << text.GetTextOrEmpty();
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 2u);
  // LDAP promises no order for search results, so the records are told apart by the first letter
  // of the name. This works only while the filter yields exactly these two users.
  const CDirectoryUser& dirk = *(*users)[0]->name.GetData() == 'd' ? *(*users)[0] : *(*users)[1];
  const CDirectoryUser& anna = &dirk == (*users)[0].get() ? *(*users)[1] : *(*users)[0];
  EXPECT_STREQ(dirk.name.GetData(), "dirk.meyer");
  EXPECT_STREQ(dirk.displayName.GetData(), "Dirk Meyer");
  EXPECT_STREQ(dirk.distinguishedName.GetData(), kDirkDN);
  EXPECT_STREQ(dirk.description.GetData(), "Sales");
  EXPECT_STREQ(dirk.email.GetData(), "dirk@example.test");
  ASSERT_NE(dirk.GetAddresses(), nullptr);
  ASSERT_EQ(dirk.GetAddresses()->GetCount(), 2);  // the two "smtp:" forms collapse
  EXPECT_STREQ(dirk.GetAddresses()->GetAt(0), "Dirk@Example.test");
  EXPECT_STREQ(dirk.GetAddresses()->GetAt(1), "dirk.sip@example.test");
  ASSERT_EQ(dirk.GetFieldCount(), 2);
  EXPECT_STREQ(dirk.GetFieldAt(0)->value.GetData(), "42");
  // A requested attribute that the entry lacks still yields a field, with its name and an empty
  // value, so positions keep matching the requested list.
  EXPECT_STREQ(dirk.GetFieldAt(1)->name.GetData(), "telephoneNumber");
  EXPECT_TRUE(dirk.GetFieldAt(1)->value.GetLength() == 0);
  EXPECT_STREQ(anna.name.GetData(), "anna");  // no sAMAccountName: uid
  EXPECT_EQ(anna.GetAddresses(), nullptr);    // "Anna Berg" and "anna" are no addresses

  // Finding nobody counts as a failure, yet users must end up as an empty list rather than null.
  // It still holds the two records of the first import here, so dirk and anna must not be used
  // after this call.
  EXPECT_EQ(client.ImportUsers(kSlapdBase, "127.0.0.1", Port(), kSlapdAdminDN, kSlapdAdminPassword,
                               "(objectClass=organizationalUnit)", users, text, nullptr),
            -1);
  EXPECT_STREQ(text.GetData(), "No suitable users found");
  ASSERT_TRUE(users);
  EXPECT_TRUE(users->empty());

  // Unlike Authenticate, the import binds as the admin account, so a wrong admin password ends it
  // with the bind's message.
  EXPECT_EQ(client.ImportUsers(kSlapdBase, "127.0.0.1", Port(), kSlapdAdminDN, "wrong", nullptr,
                               users, text, nullptr),
            -1);
  EXPECT_STREQ(text.GetData(), "LDAP Bind failure: Invalid credentials");
}

}  // namespace
