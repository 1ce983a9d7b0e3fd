// Exchange servers, versions and the journal recipient, found in a real slapd that holds
// an Exchange organisation; what was written is read back with ldapsearch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/users/adsi_client.h"
#include "shared/users/testing/exchange_directory.h"

namespace {

using Values = std::vector<std::string>;

// Checks the text helpers and the choice of server on plain values, with no directory started; the
// later tests meet the same rules through client calls against a running one. Each of those starts
// its own ExchangeDirectory and then builds an ExchangeCall on it, whose client, credentials and
// detail text are reused from call to call. Results come back as a code plus a detail text, and
// several failures share a code, so the tests compare both.
TEST(ExchangeDiscovery, VersionTextsNamesAndFilters) {
  // Both the major and the minor number decide the version: 6.5 and 6.0 are known but 6.1 is not.
  // The case of the leading word does not matter, the build part may be absent as in "Version
  // 14.3", and empty or null text gives kExchangeUnknown instead of failing.
  struct VersionCase {
    const char* text;
    int32_t version;
  } versions[] = {{"version 6.5 (Build 7638.2)", kExchange2003},
                  {"Version 6.0 (Build 6249.4)", kExchange2000},
                  {"Version 8.3 (Build 83.6)", kExchange2007},
                  {"Version 14.3", kExchange2010},
                  {"Version 15.0 (Build 1497.2)", kExchange2013},
                  {"Version 6.1", kExchangeUnknown},
                  {"", kExchangeUnknown},
                  {nullptr, kExchangeUnknown}};
  for (const VersionCase& c : versions) {
    // Streaming a null char pointer into the failure message is not valid, hence the substitute
    // text for the null case.
    EXPECT_EQ(ExchangeVersionFromText(c.text), c.version) << (c.text != nullptr ? c.text : "null");
  }
  // The common name is the first component without its "CN=", in either case; a first component of
  // another type, such as "OU=Sales", is kept whole. The organisation is the component just before
  // "CN=Microsoft Exchange", so the first row gives "Org". With nothing before that marker, or no
  // marker at all, the result is the first component with its prefix left on.
  struct NameCase {
    const char* dn;
    const char* common;
    const char* organization;
  } names[] = {
      {"CN=SRV01,CN=Servers,CN=Org,CN=Microsoft Exchange,CN=Services", "SRV01", "Org"},
      {"cn=Microsoft Exchange,CN=Services", "Microsoft Exchange", "cn=Microsoft Exchange"},
      {"OU=Sales,DC=x", "OU=Sales", "OU=Sales"},
      {"CN=Lone", "Lone", "CN=Lone"},
  };
  for (const NameCase& c : names) {
    // The same string receives both results, so each helper has to replace what the earlier call
    // left there.
    CStr out;
    CADSIClient::CommonNameFromDN(c.dn, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.common);
    OrganizationNameFromDN(c.dn, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.organization);
  }
  // Only redundant outer parentheses are removed, and as many pairs as there are: "(((cn=x)))"
  // loses two. In "((cn=a)(cn=b))" the outer pair encloses two filters, so removing it would leave
  // unbalanced text, and it stays.
  struct FilterCase {
    const char* given;
    const char* sent;
  } filters[] = {{"((objectCategory=mTA))", "(objectCategory=mTA)"},
                 {"(((cn=x)))", "(cn=x)"},
                 {"(|(cn=a)(cn=b))", "(|(cn=a)(cn=b))"},
                 {"((cn=a)(cn=b))", "((cn=a)(cn=b))"},
                 {"(cn=x)", "(cn=x)"}};
  for (const FilterCase& c : filters) EXPECT_EQ(NormalizeADsFilter(c.given), c.sent);

  // One server is this machine's, whatever its name; an explicit index is kept.
  CSZList one;
  one.Add("ELSEWHERE");
  int32_t index = -1;
  // The return value is 1 in all three calls here, so it does not tell whether a server was
  // chosen. The index does: it moves from -1 to 0 for the single server.
  EXPECT_EQ(CADSIClient::SelectLocalExchangeServer(one, index), 1);
  EXPECT_EQ(index, 0);
  CSZList two;
  two.Add("NOT-THIS-ONE");
  two.Add("NOR-THIS");
  // With two servers and neither name matching, the index stays at -1, which is how a caller
  // learns that no choice was made.
  index = -1;
  EXPECT_EQ(CADSIClient::SelectLocalExchangeServer(two, index), 1);
  EXPECT_EQ(index, -1);
  // Index 5 is past the end of a list of two and still comes back unchanged, so the range has to
  // be checked after this call.
  index = 5;
  EXPECT_EQ(CADSIClient::SelectLocalExchangeServer(two, index), 1);
  EXPECT_EQ(index, 5);
}

TEST(ExchangeDiscovery, ServersVersionsAndObjectsOfEachVersion) {
  struct Case {
    int version;
    const char* name;
    int32_t hub;
  } cases[] = {{kExchange2003, "SRV03", 0}, {kExchange2010, "SRV10", 1}, {kExchange2013, "SRV13", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each version keeps the objects of one layout from being found while
    // another is tested.
    ExchangeDirectory directory(c.version);
    ASSERT_TRUE(directory.Start()) << directory.Server().Failure();
    ExchangeCall call(directory);
    CSZList dns;
    CSZList names;
    ASSERT_EQ(call.client.ListExchangeServers(nullptr, call.machine(), call.user, call.password,
                                              dns, names, call.detail),
              0)
        << call.detail.GetTextOrEmpty();
    // The count must be asserted before GetAt(0) is used on either list.
    ASSERT_EQ(names.GetCount(), 1);
    EXPECT_STREQ(names.GetAt(0), c.name);
    // DNs are compared without regard to case, while the server name above must match exactly.
    EXPECT_STRCASEEQ(dns.GetAt(0), ExchangeServerDN(c.version).c_str());
    CStr text;
    int32_t version = -1;
    ASSERT_EQ(call.client.GetExchangeServerVersion(nullptr, call.machine(), call.user,
                                                   call.password, -1, text, version, call.detail),
              0);
    EXPECT_STREQ(text.GetTextOrEmpty(), ExchangeNames(c.version).serial);
    EXPECT_EQ(version, c.version);
    int32_t hub = 0;
    EXPECT_EQ(call.client.GetExchangeVersionText(nullptr, call.machine(), call.user,
                                                 call.password, -1, 1, hub, call.detail),
              0);
    EXPECT_EQ(hub, c.hub);
    CStr dn;
    EXPECT_EQ(call.client.FindContainerDN(nullptr, call.machine(), call.user, call.password, -1,
                                          "msExchConnectors", "Routing Group", dn, call.detail),
              0);
    // The container name is matched with its case: "Routing Group" was found just above, and the
    // same words in lower case give -5.
    EXPECT_EQ(call.client.FindContainerDN(nullptr, call.machine(), call.user, call.password, -1,
                                          "msExchConnectors", "routing group", dn, call.detail),
              -5);
    dns.DeleteAll();
    // An unknown category is reported as -5, the same code as a container that was not found, and
    // not as success with empty lists.
    EXPECT_EQ(call.client.FindExchangeObjects(nullptr, call.machine(), call.user, call.password,
                                              -1, "noSuchCategory", dns, names, call.detail),
              -5);
    std::unique_ptr<CADsObject> object;
    // Given the DN of a server, the call opens the organisation above it, not the server itself. A
    // DN with no Exchange organisation in it, like "CN=X,DC=y" below, gives -1.
    EXPECT_EQ(call.client.OpenExchangeOrganization(nullptr, call.machine(), call.user,
                                                   call.password,
                                                   ExchangeServerDN(c.version).c_str(), object,
                                                   call.detail),
              0);
    EXPECT_STRCASEEQ(object->GetDN().c_str(), kExchangeOrg);
    EXPECT_EQ(call.client.OpenExchangeOrganization(nullptr, call.machine(), call.user,
                                                   call.password, "CN=X,DC=y", object,
                                                   call.detail),
              -1);
  }
}

// The steps depend on their order: the first calls need a directory with one server, and the table
// further down needs the second one added in between.
TEST(ExchangeDiscovery, ServerChoiceAndItsFailures) {
  ExchangeDirectory directory(kExchange2010);
  ASSERT_TRUE(directory.Start()) << directory.Server().Failure();
  ExchangeCall call(directory);
  const char* machine = call.machine();
  // One server: an index beyond it.
  EXPECT_EQ(call.client.SetExchangeServerBindings(nullptr, machine, call.user, call.password, 1,
                                                  1, ":25", call.detail),
            -10);
  EXPECT_STREQ(call.detail.GetTextOrEmpty(),
               "Specified Exchange server not found on this machine");
  // The receive connector below a named prefix.
  std::unique_ptr<CADsObject> connector;
  EXPECT_EQ(call.client.OpenReceiveConnector(nullptr, machine, call.user, call.password,
                                             ExchangeServerDN(kExchange2010).c_str(), "SRV10",
                                             "Frontend", connector, call.detail),
            -1);
  // Find returns a pointer to the match, so equality with GetData() means the detail begins with
  // this text; more may follow it. 0x80072030 is the Windows code for a directory object that does
  // not exist.
  EXPECT_EQ(call.detail.Find("Failed to open Exchange server/protocols/SMTP Receive "
                             "Connectors/Default SRV10 (0x80072030)"),
            call.detail.GetData());

  // A second server, neither named like this machine.
  const std::string second = std::string("CN=SRV11,CN=Servers,") + ExchangeAdminGroupDN(kExchange2010);
  ASSERT_TRUE(directory.Server().Add(ExchangeEntry(
      second, "msExchExchangeServer", "msExchExchangeServer", "serialNumber: Version 14.3\n")));
  // With two servers the valid indexes are 0 and 1, so 3 is out of range and -1 leaves the choice
  // to the client. The outcome depends on the operation: the journal query still returns 0 and
  // reports the problem only in the detail, while the others return -12, and the bindings call
  // words its message differently.
  struct Case {
    int32_t index;
    const char* operation;
    int32_t result;
    const char* detail;
  } cases[] = {
      {-1, "version", -12, "Multiple Exchange servers found, none on this machine"},
      {3, "bindings", -12, "Multiple Exchange servers found on this machine, none specified"},
      {3, "journal", 0, "Multiple Exchange servers found on this machine"},
      {3, "version", -12, "Multiple Exchange servers found on this machine"},
      {3, "smarthost", -12, "Multiple Exchange servers found on this machine"},
  };
  for (const Case& c : cases) {
    // The detail is shared by all the rows, so it is emptied to keep one row's message from
    // satisfying the next.
    call.detail.Empty();
    CStr text;
    int32_t number = 0;
    // 99 is none of the expected codes, so a result that was never assigned cannot pass.
    int32_t result = 99;
    // Copying into a std::string makes the comparisons below compare text and not pointers.
    const std::string operation = c.operation;
    if (operation == "version") {
      result = call.client.GetExchangeServerVersion(nullptr, machine, call.user, call.password,
                                                    c.index, text, number, call.detail);
    } else if (operation == "bindings") {
      result = call.client.SetExchangeServerBindings(nullptr, machine, call.user, call.password,
                                                     c.index, 1, ":25", call.detail);
    } else if (operation == "journal") {
      result = call.client.GetExchangeJournalRecipient(nullptr, machine, call.user,
                                                       call.password, c.index, text, number,
                                                       call.detail);
    } else {
      result = call.client.SetSendConnectorSmartHost(nullptr, machine, call.user, call.password,
                                                     c.index, kExchange2010, 1, "x", call.detail);
    }
    EXPECT_EQ(result, c.result) << c.operation << " " << c.index;
    EXPECT_STREQ(call.detail.GetTextOrEmpty(), c.detail) << c.operation << " " << c.index;
  }
  // An explicit index picks the second server.
  CStr text;
  int32_t version = 0;
  // Indexes count from zero, so 1 is the server added above, and the text expected is the
  // serialNumber it was given.
  EXPECT_EQ(call.client.GetExchangeServerVersion(nullptr, machine, call.user, call.password, 1,
                                                 text, version, call.detail),
            0);
  EXPECT_STREQ(text.GetTextOrEmpty(), "Version 14.3");

  // A wrong password, and a client that is not loaded.
  CSZList dns;
  CSZList names;
  // A refused login and the client that was not loaded below both return -2; only the detail tells
  // them apart. 0x8007052e is the Windows code for a failed logon.
  EXPECT_EQ(call.client.ListExchangeServers(nullptr, machine, call.user, "wrong", dns, names,
                                            call.detail),
            -2);
  EXPECT_STREQ(call.detail.GetTextOrEmpty(),
               "Failed to open RootDSE (Invalid login username or password 0x8007052e)");
  CADSIClient unloaded;
  EXPECT_EQ(unloaded.ListExchangeServers(nullptr, machine, call.user, call.password, dns, names,
                                         call.detail),
            -2);
  EXPECT_STREQ(call.detail.GetTextOrEmpty(), "ADSI initialization failure");
}

// Sets and clears the recipient through the client, checks what is stored with a separate search,
// and then reads it back through the client.
TEST(ExchangeDiscovery, JournalRecipientIsSetOnEveryDatabase) {
  ExchangeDirectory directory(kExchange2010);
  ASSERT_TRUE(directory.Start()) << directory.Server().Failure();
  ExchangeCall call(directory);
  CStr recipient;
  int32_t heuristics = -1;
  // Having no recipient is not an error: the call returns 0 with an empty text, and heuristics is
  // still -1 although the organisation already holds a flag value.
  EXPECT_EQ(call.client.GetExchangeJournalRecipient(nullptr, call.machine(), call.user,
                                                    call.password, -1, recipient, heuristics,
                                                    call.detail),
            0);
  EXPECT_STREQ(recipient.GetTextOrEmpty(), "");
  EXPECT_EQ(heuristics, -1);
  const char* journal = "CN=Journal,OU=people,DC=example,DC=test";
  struct Case {
    const char* recipient;
    // The expected values are gathered over all the mailbox databases. There are two, so the
    // journal DN appears twice, and an empty recipient leaves no value on either.
    Values stored;
  } cases[] = {{journal, {journal, journal}}, {"", {}}};
  for (const Case& c : cases) {
    ASSERT_EQ(call.client.SetExchangeJournalRecipient(nullptr, call.machine(), call.user,
                                                      call.password, -1, c.recipient, call.detail),
              0)
        << call.detail.GetTextOrEmpty();
    EXPECT_EQ(LdifValues(directory.Search(kExchangeConfiguration, "(objectCategory=msExchPrivateMDB)",
                                          {"msExchMessageJournalRecipient"}),
                         "msExchMessageJournalRecipient"),
              c.stored);
    // The journal flag joins the organisation's flags (4 was there).
    EXPECT_EQ(LdifValues(directory.Search(kExchangeOrg, "(objectClass=*)", {"heuristics"}, "base"),
                         "heuristics"),
              Values{"516"});
  }
  // The loop ended by clearing the recipient, so it has to be set again before the read below can
  // find one.
  ASSERT_EQ(call.client.SetExchangeJournalRecipient(nullptr, call.machine(), call.user,
                                                    call.password, -1, journal, call.detail),
            0);
  ASSERT_EQ(call.client.GetExchangeJournalRecipient(nullptr, call.machine(), call.user,
                                                    call.password, -1, recipient, heuristics,
                                                    call.detail),
            0);
  EXPECT_STREQ(recipient.GetTextOrEmpty(), journal);
  EXPECT_EQ(heuristics, 516);
  CADsObjectList databases;
  EXPECT_EQ(call.client.ListMailboxDatabases(nullptr, call.machine(), call.user, call.password,
                                             nullptr, nullptr, databases, call.detail),
            0);
  // Two databases here match the two stored copies expected in the loop above.
  EXPECT_EQ(databases.size(), 2u);
}

}  // namespace
