// The directory listings (organisational units, Exchange mailboxes, one entry's address),
// the administrator's password change, and the directory objects' typed writes, against
// a real slapd; results checked with ldapsearch and ldapwhoami.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/platform/testing/run_program.h"
#include "shared/users/adsi_client.h"
#include "shared/users/testing/exchange_directory.h"

namespace {

using Values = std::vector<std::string>;

// Runs the listings, the password change and the typed writes against a live directory server,
// then checks the effects with separate command line tools instead of trusting the client's own
// answers. A fixture starts a server for each test and loads a small set of people and units
// chosen so that each filter has entries it must pass over. The calls then go through a helper
// that supplies the client, the administrator's account and the machine.
constexpr char kJaneDN[] = "uid=jane,ou=people,dc=example,dc=test";
constexpr char kJanePassword[] = "jane-old";

// Jane has a mailbox and a mail address, otto a mailbox without an address, and nomail an address
// without a mailbox. The two units carry the objectCategory that the unit search asks for. Staff
// lies below Sales and must follow it, because a directory refuses an entry whose parent does not
// exist.
std::string MailboxUsers() {
  return std::string("dn: ") + kJaneDN +
         "\nobjectClass: inetOrgPerson\nobjectClass: testDirectoryUser\n"
         "objectClass: testExchangeMailbox\nuid: jane\nsAMAccountName: jane\ncn: Jane Roe\n"
         "sn: Roe\ndisplayName: Jane M. Roe\nmail: jane@example.test\nobjectCategory: user\n"
         "msExchMailboxGuid: 7a1f\nuserPassword: " + kJanePassword + "\n\n"
         "dn: uid=otto,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
         "objectClass: testDirectoryUser\nobjectClass: testExchangeMailbox\nuid: otto\n"
         "sAMAccountName: otto\ncn: Otto\nsn: Otto\nmsExchMailboxGuid: 9b2e\n\n"
         "dn: uid=nomail,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
         "objectClass: testDirectoryUser\nuid: nomail\nsAMAccountName: nomail\ncn: No Mailbox\n"
         "sn: Mailbox\nobjectCategory: user\nmail: nomail@example.test\n\n"
         "dn: ou=Sales,dc=example,dc=test\nobjectClass: organizationalUnit\n"
         "objectClass: testDirectoryUser\nou: Sales\nobjectCategory: organizationalUnit\n\n"
         "dn: ou=Staff,ou=Sales,dc=example,dc=test\nobjectClass: organizationalUnit\n"
         "objectClass: testDirectoryUser\nou: Staff\nobjectCategory: organizationalUnit\n";
}

// Each test gets a new fixture and with it a newly filled server, so the changed password and the
// deleted connector do not reach other tests. A failed assertion in SetUp keeps the test body from
// running.
class DirectoryListingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.Start()) << directory.Server().Failure();
    ASSERT_TRUE(directory.Server().Add(MailboxUsers())) << directory.Server().Failure();
  }
  ExchangeDirectory directory{kExchange2010};
};

TEST_F(DirectoryListingsTest, UnitsMailboxesAndOneEntrysAddress) {
  ExchangeCall call(directory);
  CSZList units;
  ASSERT_EQ(call.client.ListOrganizationalUnits(nullptr, call.machine(), call.user, call.password,
                                                units, call.detail),
            0)
      << call.detail.GetTextOrEmpty();
  // Sales and the nested Staff: the search covers the whole tree and not just the top level.
  ASSERT_EQ(units.GetCount(), 2);
  // The machine named is asked, not this one.
  EXPECT_STRCASEEQ(units.GetAt(0), "ou=Sales,dc=example,dc=test");

  CSZList mails;
  // Starts as a value other than success, so it does not look right before the call has set it.
  uint32_t result = 1;
  ASSERT_EQ(call.client.ListExchangeMailboxes(nullptr, call.machine(), call.user, call.password,
                                              &mails, result),
              0);
  // Jane alone qualifies: otto's mailbox has no address to list, and nomail is excluded by the
  // mailbox filter.
  ASSERT_EQ(mails.GetCount(), 1);
  EXPECT_STREQ(mails.GetAt(0), "jane@example.test");
  // The null list is allowed. The wrong administrator password gives -8, the same code the
  // password change returns for it below.
  EXPECT_EQ(call.client.ListExchangeMailboxes(nullptr, call.machine(), call.user, "wrong", nullptr,
                                              result),
            -8);

  struct Case {
    const char* dn;
    const char* mail;
  } cases[] = {{"UID=JANE,ou=people,dc=example,dc=test", "jane@example.test"},
               {"uid=nomail,ou=people,dc=example,dc=test", "nomail@example.test"},
               // Not in the directory: the text stays as it was.
               {"uid=ghost,ou=people,dc=example,dc=test", "as it was"}};
  for (const Case& c : cases) {
    // Filled anew for each case, so an address from the previous one cannot pass for a result.
    CStr mail("as it was");
    EXPECT_EQ(call.client.ListADUserAddresses(nullptr, call.machine(), call.user, call.password,
                                              c.dn, mail, result),
              0);
    EXPECT_STREQ(mail.GetTextOrEmpty(), c.mail) << c.dn;
  }
}

TEST_F(DirectoryListingsTest, AdministratorChangesTheGivenUsersPassword) {
  ExchangeCall call(directory);
  // Binds as jane with the given password and returns the tool's exit code, 0 when the server
  // accepts it. This checks the stored password independently of the client under test.
  auto whoami = [&](const char* password) {
    return RunProgram({"/usr/bin/ldapwhoami", "-x", "-H",
                       "ldap://127.0.0.1:" + std::to_string(directory.Server().Port()), "-D",
                       kJaneDN, "-w", password})
        .exitCode;
  };
  // Confirms the starting point; without it, a later refusal of the old password would prove
  // nothing.
  ASSERT_EQ(whoami(kJanePassword), 0);
  uint32_t result = 0;
  // The call prints the user's name to standard output, which is captured to check it and must be
  // collected right after the call.
  testing::internal::CaptureStdout();
  // The name is given with a domain part, which has to be cut off before the lookup finds jane.
  const int32_t changed = call.client.TestChangePassword(nullptr, call.machine(), call.user,
                                                         call.password, "EXAMPLE\\jane",
                                                         "jane-new", result);
  // The display name "Jane M. Roe" is preferred to the common name "Jane Roe".
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "User: Jane M. Roe\n");
  EXPECT_EQ(changed, 0) << std::hex << result;
  EXPECT_EQ(whoami("jane-new"), 0);
  EXPECT_NE(whoami(kJanePassword), 0);
  // A refused administrator gives -8, while a user who cannot be found gives -1. "j*" would match
  // jane if the star worked as a wildcard, so -1 shows that it is taken literally.
  struct Case {
    const char* adminPassword;
    const char* user;
    int32_t expected;
  } cases[] = {{"wrong", "jane", -8}, {kSlapdAdminPassword, "ghost", -1},
               {kSlapdAdminPassword, "j*", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(call.client.TestChangePassword(nullptr, call.machine(), call.user, c.adminPassword,
                                             c.user, "other", result),
              c.expected)
        << c.user;
  }
  // The user may not reset passwords (only the manager may write them).
  EXPECT_EQ(call.client.TestChangePassword(nullptr, call.machine(), kJaneDN, "jane-new", "otto",
                                           "other", result),
            -1);
  // The failed attempts, the one with "j*" among them, must not have altered jane's password.
  EXPECT_EQ(whoami("jane-new"), 0);
}

// Follows one connector object through its life: open, collect changes of several types, send them
// together, have a change refused, delete. Values are read back with a separate search, as the
// server holds them.
TEST_F(DirectoryListingsTest, ObjectsTakeTypedPutsInOneModifyAndAreDeleted) {
  ExchangeCall call(directory);
  const std::string dn = "CN=Default SRV10,CN=SMTP Receive Connectors,CN=Protocols," +
                         ExchangeServerDN(kExchange2010);
  const std::string path = "LDAP://" + directory.Machine() + "/" + dn;
  std::unique_ptr<CADsObject> object;
  ASSERT_EQ(call.client.OpenObject(path.c_str(), call.user, call.password, object), kADsOk);
  CStr text;
  EXPECT_EQ(object->Get("msExchSmtpReceiveBindings", text), kADsOk);
  EXPECT_STREQ(text.GetTextOrEmpty(), "0.0.0.0:25,[::]:25");
  object->PutLong("msExchSmtpReceiveMaxHopCount", -60);
  // Larger than 32 bits can hold (at most 4294967295), so it needs the large integer write.
  object->PutLargeInteger("msExchVersion", 4535486012416);
  object->PutBoolean("msExchSmtpReceiveEnabled", false);
  object->PutDN("homeMTA", "CN=Microsoft MTA,CN=SRV10");
  // Writing an empty text removes the attribute: after SetInfo the server has no value for it.
  object->PutText("msExchSmtpReceiveBindings", "");
  // Nothing is sent before SetInfo.
  EXPECT_EQ(LdifValues(directory.Search(dn, "(objectClass=*)", {"msExchVersion"}, "base"),
                       "msExchVersion"),
            Values{});
  // This one call sends the five pending writes above.
  ASSERT_EQ(object->SetInfo(), kADsOk);
  const std::string ldif = directory.Search(dn, "(objectClass=*)", {"*"}, "base");
  EXPECT_EQ(LdifValues(ldif, "msExchSmtpReceiveMaxHopCount"), Values{"-60"});
  EXPECT_EQ(LdifValues(ldif, "msExchVersion"), Values{"4535486012416"});
  EXPECT_EQ(LdifValues(ldif, "msExchSmtpReceiveEnabled"), Values{"FALSE"});
  // The server returns the attribute names inside the value in lower case, so the expected text
  // differs from the one written.
  EXPECT_EQ(LdifValues(ldif, "homeMTA"), Values{"cn=Microsoft MTA,cn=SRV10"});
  EXPECT_EQ(LdifValues(ldif, "msExchSmtpReceiveBindings"), Values{});
  // The object itself also no longer finds the attribute that it could read before the change.
  EXPECT_EQ(object->Get("msExchSmtpReceiveBindings", text), kADsPropertyNotFound);

  // A refused change: the directory's code and text stay as the thread's last error.
  object->PutText("noSuchAttribute", "x");
  EXPECT_EQ(object->SetInfo(), kADsFailure);
  uint32_t code = 0;
  CStr errorText;
  CStr provider;
  // Must follow the refused SetInfo directly, since another directory call on this thread could
  // replace the last error.
  ADsGetLastError(code, errorText, provider);
  EXPECT_EQ(code, 17u);  // undefined attribute type
  EXPECT_NE(errorText.Find("noSuchAttribute"), nullptr) << errorText.GetTextOrEmpty();
  EXPECT_STREQ(provider.GetTextOrEmpty(), "LDAP Provider");
  EXPECT_EQ(CADSIClient::InvokeBoolMethod(object.get(), "Start"), kADsUnknownName);

  // An argument other than 0 is refused and deletes nothing; the next line relies on the entry
  // still being there.
  EXPECT_EQ(object->DeleteObject(1), kADsBadParameter);
  ASSERT_EQ(object->DeleteObject(0), kADsOk);
  // Opening the same path again proves that the entry is gone from the server and not just from
  // the object.
  EXPECT_EQ(call.client.OpenObject(path.c_str(), call.user, call.password, object),
            kADsNoSuchObject);
}

}  // namespace
