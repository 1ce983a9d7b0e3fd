// Exchange's SMTP bindings, smart hosts and connectors, written into a real slapd that
// holds an Exchange 2003, 2010 or 2013 organisation and read back with ldapsearch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/users/adsi_client.h"
#include "shared/users/testing/exchange_directory.h"

namespace {

using Values = std::vector<std::string>;

// Copies the list into a vector so that gtest can compare it with a braced list of values and
// print both on a mismatch. Entries must not be null, since a std::string cannot be built from a
// null pointer.
std::vector<std::string> ListOf(const CSZList& list) {
  std::vector<std::string> values;
  for (int32_t index = 0; index < list.GetCount(); index++) values.emplace_back(list.GetAt(index));
  return values;
}

// The name goes into the DN as it stands, without escaping, so a name with a comma would address
// another entry. The receive connector test relies on the first component being exactly "CN=name,"
// when it cuts it off to get the container.
std::string ReceiveDN(int version, const char* name) {
  return std::string("CN=") + name + ",CN=SMTP Receive Connectors,CN=Protocols," +
         ExchangeServerDN(version);
}

// Send connectors hang below a routing group of the administrative group and not below a server,
// so this DN builds on ExchangeAdminGroupDN where ReceiveDN builds on ExchangeServerDN.
std::string RoutingConnectionsDN(int version) {
  return std::string("CN=Connections,CN=") + ExchangeNames(version).routingGroup +
         ",CN=Routing Groups," + ExchangeAdminGroupDN(version);
}

// Account for the refused writes. StartDirectory creates it in the directory of each test, and the
// tests pass it in place of call.user.
constexpr char kReader[] = "uid=reader,dc=example,dc=test";
constexpr char kReaderPassword[] = "reader-secret";

// A directory of the version with an account that may read but not write.
void StartDirectory(ExchangeDirectory& directory) {
  // ASSERT macros return from the function they stand in, so this helper has to be void, and a
  // failure here ends the helper while the calling test runs on.
  ASSERT_TRUE(directory.Start()) << directory.Server().Failure();
  // The two object classes require uid and userPassword, so slapd would refuse the entry without
  // either line.
  ASSERT_TRUE(directory.Server().Add(std::string("dn: ") + kReader +
                                     "\nobjectClass: account\nobjectClass: simpleSecurityObject\n"
                                     "uid: reader\nuserPassword: " + kReaderPassword + "\n"));
}

// Each case reads through the client, writes through the client and then checks the stored values
// with ldapsearch. A mistake that the client made alike in reading and writing would therefore
// still show.
TEST(ExchangeConnectors, BindingsAreReadAndMovedPerVersion) {
  struct Case {
    int version;
    const char* binding;
    Values before;
    Values after;
  } cases[] = {
      {kExchange2003, "127.0.0.1:25", {"0.0.0.0:25:"}, {"127.0.0.1:25:"}},
      {kExchange2003, "127.0.0.1:2500:", {"0.0.0.0:25:"}, {"127.0.0.1:2500:"}},
      {kExchange2003, ":2500", {"0.0.0.0:25:"}, {":2500:"}},
      {kExchange2010, ":2525", {"0.0.0.0:25", "[::]:25"}, {"0.0.0.0:2525"}},
      // A list read before is written back as the list it was.
      {kExchange2010, "0.0.0.0:25,[::]:25", {"0.0.0.0:25", "[::]:25"}, {"0.0.0.0:25", "[::]:25"}},
      {kExchange2013, "127.0.0.1:25", {"0.0.0.0:25", "0.0.0.0:25", "[::]:25"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binding);
    // A new directory per case keeps the write of one row out of the "before" values of the next.
    ExchangeDirectory directory(c.version);
    StartDirectory(directory);
    ExchangeCall call(directory);
    CSZList bindings;
    ASSERT_EQ(call.client.GetExchangeServerBindings(nullptr, call.machine(), call.user,
                                                    call.password, -1, 1, bindings, call.detail),
              0)
        << call.detail.GetTextOrEmpty();
    EXPECT_EQ(ListOf(bindings), c.before);
    const std::string smtp = ExchangeSmtpDN(c.version);
    const char* attribute = ExchangeBindingsAttribute(c.version);
    // Taken ahead of the write and straight from the entry, because c.before is the client's view
    // and need not match this one entry.
    const Values seeded = LdifValues(directory.Search(smtp, "(objectClass=*)", {attribute}, "base"),
                                     attribute);
    EXPECT_EQ(call.client.SetExchangeServerBindings(nullptr, call.machine(), call.user,
                                                    call.password, -1, 1, c.binding, call.detail),
              0)
        << call.detail.GetTextOrEmpty();
    const Values now = LdifValues(directory.Search(smtp, "(objectClass=*)", {attribute}, "base"),
                                  attribute);
    // The 2013 row ends here with the seeded values: the call answers 0 although this entry stays
    // as it was.
    EXPECT_EQ(now, c.after.empty() ? seeded : c.after);
    // The version test has to come first: the 2013 row has an empty "after", and c.after[0] would
    // then read past the end. The second test leaves out the 2003 row that stores ":2500:", so two
    // rows go on to the refused write.
    if (c.version == kExchange2003 && c.after[0][0] != ':') {
      // A refused write is a failure with the directory's code, not a success.
      EXPECT_EQ(call.client.SetExchangeServerBindings(nullptr, call.machine(), kReader,
                                                      kReaderPassword, -1, 1, "0.0.0.0:26",
                                                      call.detail),
                -1);
      // The text is compared whole, so both the path of the setting and the hexadecimal form of
      // the code are part of what callers can rely on.
      EXPECT_STREQ(call.detail.GetTextOrEmpty(),
                   "Failed to set Exchange server/protocols/SMTP/1/msExchServerBindings setting "
                   "(0x80072098)");
    }
  }
}

// Reads the seeded smart host, then writes three times to the same virtual server and reads once
// more through the client after the host was removed.
TEST(ExchangeConnectors, SmartHostOfExchange2003IsPutOnItsVirtualServer) {
  ExchangeDirectory directory(kExchange2003);
  StartDirectory(directory);
  ExchangeCall call(directory);
  // A start value that is not a type the test expects, so that the 2 below must come from the
  // read.
  int32_t type = -1;
  CStr host;
  ASSERT_EQ(call.client.GetSendConnectorSettings(nullptr, call.machine(), call.user, call.password,
                                                 -1, 1, type, host, call.detail),
            0);
  EXPECT_EQ(type, 2);
  EXPECT_STREQ(host.GetTextOrEmpty(), "relay.example.test");
  const std::string smtp = "CN=1,CN=SMTP,CN=Protocols," + ExchangeServerDN(kExchange2003);
  struct Case {
    // The version is an argument of the call and is not taken from the directory, which holds
    // Exchange 2003 throughout. The second row passes kExchange2000 and expects type 1.
    int32_t versionGiven;
    const char* host;
    Values stored;
    Values type;
  } cases[] = {{kExchange2003, "127.0.0.1", {"127.0.0.1"}, {"2"}},
               {kExchange2000, "mx.example.test", {"mx.example.test"}, {"1"}},
               // An empty smart host removes it.
               {kExchange2003, "", {}, {"2"}}};
  // The rows share one directory, so their order matters: the second leaves type 1, and the 2 of
  // the third row shows that removing the host still writes the type.
  for (const Case& c : cases) {
    EXPECT_EQ(call.client.SetSendConnectorSmartHost(nullptr, call.machine(), call.user,
                                                    call.password, -1, c.versionGiven, 1, c.host,
                                                    call.detail),
              0);
    // No attribute is named, so one search returns what both comparisons need.
    const std::string ldif = directory.Search(smtp, "(objectClass=*)", {}, "base");
    EXPECT_EQ(LdifValues(ldif, "msExchSmtpSmartHost"), c.stored) << c.host;
    EXPECT_EQ(LdifValues(ldif, "msExchSmtpSmartHostType"), c.type) << c.host;
  }
  // The stale text shows that a missing smart host empties the string and does not just leave it
  // alone.
  host.AssignCString("stale");
  ASSERT_EQ(call.client.GetSendConnectorSettings(nullptr, call.machine(), call.user, call.password,
                                                 -1, 1, type, host, call.detail),
            0);
  EXPECT_STREQ(host.GetTextOrEmpty(), "");
}

// Follows the connectors through their life in one directory: none, created, changed, switched
// off, deleted, and last a foreign one. Each step starts from what the step before left, so the
// blocks cannot be reordered.
TEST(ExchangeConnectors, SendConnectorsOfExchange2010AreCreatedSwitchedAndDeleted) {
  ExchangeDirectory directory(kExchange2010);
  StartDirectory(directory);
  ExchangeCall call(directory);
  // A second routing group gets a connector of its own.
  const std::string group2 = std::string("CN=Exchange Routing Group (2),CN=Routing Groups,") +
                             ExchangeAdminGroupDN(kExchange2010);
  // The group stands before its Connections container because LDAP adds an entry only below a
  // parent that exists.
  ASSERT_TRUE(directory.Server().Add(
      ExchangeEntry(group2, "container", nullptr) +
      ExchangeEntry("CN=Connections," + group2, "msExchConnectors", "msExchConnectors")));
  CStr log;
  // With nothing to delete the answer is -5, unlike DeleteReceiveConnector, which gives 0 for a
  // connector that is gone.
  EXPECT_EQ(call.client.DeleteSendConnector(nullptr, call.machine(), call.user, call.password,
                                            kOwnSendConnector, call.detail, log),
            -5);
  // With no connector the read succeeds and touches neither output, so the odd start values must
  // survive the call.
  int32_t type = 7;
  CStr host("untouched");
  EXPECT_EQ(call.client.GetSendConnectorSettings(nullptr, call.machine(), call.user, call.password,
                                                 -1, 1, type, host, call.detail),
            0);
  EXPECT_EQ(type, 7);
  EXPECT_STREQ(host.GetTextOrEmpty(), "untouched");

  // No connector at all: ours is created in every routing group, an address in brackets.
  ASSERT_EQ(call.client.SetSendConnectorSmartHost(nullptr, call.machine(), call.user,
                                                  call.password, -1, kExchange2010, 1,
                                                  "10.1.2.3", call.detail),
            0)
      << call.detail.GetTextOrEmpty();
  std::string ldif =
      directory.Search(kExchangeConfiguration, "(cn=Brindlow Outbound Processing)", {"*"});
  // One dn line per entry makes this the number of connectors, one for each of the two routing
  // groups.
  EXPECT_EQ(LdifValues(ldif, "dn").size(), 2u) << ldif;
  EXPECT_EQ(LdifValues(ldif, "msExchSmtpSmartHost"), (Values{"[10.1.2.3]", "[10.1.2.3]"}));
  EXPECT_EQ(LdifValues(ldif, "routingList"), (Values{"smtp:*;1", "smtp:*;1"}));
  // The directory writes attribute types of DNs in lower case.
  EXPECT_STRCASEEQ(LdifValues(ldif, "homeMTA")[0].c_str(),
                   ("CN=Microsoft MTA," + ExchangeServerDN(kExchange2010)).c_str());
  EXPECT_STRCASEEQ(LdifValues(ldif, "msExchSourceBridgeheadServersDN")[0].c_str(),
                   ("CN=1,CN=SMTP,CN=Protocols," + ExchangeServerDN(kExchange2010)).c_str());
  EXPECT_EQ(LdifValues(ldif, "msExchMinAdminVersion")[0], "-2147453113");
  // Larger than 32 bits can hold, so this value must go through a 64-bit write to arrive
  // unchanged.
  EXPECT_EQ(LdifValues(ldif, "msExchVersion")[0], "4535486012416");
  ASSERT_EQ(call.client.GetSendConnectorSettings(nullptr, call.machine(), call.user, call.password,
                                                 -1, 1, type, host, call.detail),
            0);
  EXPECT_EQ(type, 2);
  EXPECT_STREQ(host.GetTextOrEmpty(), "[10.1.2.3]");

  // With ours there, a host name is put on the first one and switches it on; nothing new.
  ASSERT_EQ(call.client.SetSendConnectorSmartHost(nullptr, call.machine(), call.user,
                                                  call.password, -1, kExchange2010, 1,
                                                  "relay.example.test", call.detail),
            0);
  ldif = directory.Search(kExchangeConfiguration, "(cn=Brindlow Outbound Processing)", {"*"});
  EXPECT_EQ(LdifValues(ldif, "dn").size(), 2u);
  Values hosts = LdifValues(ldif, "msExchSmtpSmartHost");
  // A search promises no order of entries, so the hosts are sorted; "[" comes before "r" in ASCII.
  std::sort(hosts.begin(), hosts.end());
  EXPECT_EQ(hosts, (Values{"[10.1.2.3]", "relay.example.test"}));

  // Unset: every connector of ours is switched off, and reads as no smart host.
  ASSERT_EQ(call.client.SetSendConnectorSmartHost(nullptr, call.machine(), call.user,
                                                  call.password, -1, kExchange2010, 1, "",
                                                  call.detail),
            0);
  ldif = directory.Search(kExchangeConfiguration, "(cn=Brindlow Outbound Processing)", {"*"});
  EXPECT_EQ(LdifValues(ldif, "msExchSmtpSendEnabled"), (Values{"FALSE", "FALSE"}));
  // Switched off differs from absent: here the host is emptied while the type keeps its 9, whereas
  // without a connector both outputs were left alone.
  type = 9;
  host.AssignCString("x");
  ASSERT_EQ(call.client.GetSendConnectorSettings(nullptr, call.machine(), call.user, call.password,
                                                 -1, 1, type, host, call.detail),
            0);
  EXPECT_STREQ(host.GetTextOrEmpty(), "");
  EXPECT_EQ(type, 9);

  // The log still belongs to the earlier call, and the searches below must find the text of this
  // deletion.
  log.Empty();
  EXPECT_EQ(call.client.DeleteSendConnector(nullptr, call.machine(), call.user, call.password,
                                            kOwnSendConnector, call.detail, log),
            0);
  // The attribute "1.1" asks for none, so the answer holds just the dn lines that are counted.
  EXPECT_EQ(LdifValues(directory.Search(kExchangeConfiguration,
                                        "(cn=Brindlow Outbound Processing)", {"1.1"}),
                       "dn")
                .size(),
            0u);
  EXPECT_NE(log.Find("ExchangeDeleteSendConnector\nGetObjectLDAP://"), nullptr) << log.GetTextOrEmpty();
  EXPECT_NE(log.Find("QI Deleted\n"), nullptr);

  // Only a foreign connector for every address: it is not unset; ours comes, empty.
  ASSERT_TRUE(directory.Server().Add(ExchangeEntry(
      "CN=Internet," + RoutingConnectionsDN(kExchange2010), "msExchRoutingSMTPConnector",
      "msExchRoutingSMTPConnector", "routingList: smtp:*;1\nmsExchSmtpSmartHost: isp.test\n")));
  call.detail.Empty();
  // Success and a message together: the result is 0, and the detail alone tells that the foreign
  // connector was left.
  EXPECT_EQ(call.client.SetSendConnectorSmartHost(nullptr, call.machine(), call.user,
                                                  call.password, -1, kExchange2010, 1, "",
                                                  call.detail),
            0);
  EXPECT_STREQ(call.detail.GetTextOrEmpty(), "Cannot unset smarthost on unknown connector");
  ldif = directory.Search(kExchangeConfiguration, "(objectCategory=msExchRoutingSMTPConnector)",
                          {"cn", "msExchSmtpSmartHost"});
  Values names = LdifValues(ldif, "cn");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Values{kOwnSendConnector, kOwnSendConnector, "Internet"}));
  // One value for three connectors: ours carry no smart host, and the foreign one keeps its own.
  EXPECT_EQ(LdifValues(ldif, "msExchSmtpSmartHost"), (Values{"isp.test"}));
}

// Creates a connector, fails to create it twice, switches the default ones and deletes the first.
// The refused switch needs the connectors to be back on, as the loop leaves them.
TEST(ExchangeConnectors, ReceiveConnectorsOfExchange2013AreCreatedSwitchedAndDeleted) {
  ExchangeDirectory directory(kExchange2013);
  StartDirectory(directory);
  ExchangeCall call(directory);
  CStr log;
  ASSERT_EQ(call.client.CreateReceiveConnector(nullptr, call.machine(), call.user, call.password,
                                               "Brindlow Inbound", "127.0.0.1", 2500, true,
                                               call.detail, log),
            0)
      << call.detail.GetTextOrEmpty();
  EXPECT_STRCASEEQ(log.GetTextOrEmpty(), ("CN=SMTP Receive Connectors,CN=Protocols," +
                                          ExchangeServerDN(kExchange2013) + "\n")
                                             .c_str());
  const std::string inbound = ReceiveDN(kExchange2013, "Brindlow Inbound");
  std::string ldif = directory.Search(inbound, "(objectClass=*)", {"*"}, "base");
  struct Expected {
    const char* attribute;
    const char* value;
  } expected[] = {
      {"objectClass", "msExchSmtpReceiveConnector"},
      {"objectCategory", "CN=ms-Exch-Smtp-Receive-Connector,CN=Schema,CN=Configuration,dc=example,dc=test"},
      {"msExchSmtpReceiveEnabled", "TRUE"},
      {"msExchSmtpReceiveProtocolOptions", "957"},
      {"msExchSmtpReceiveRole", "16384"},
      {"msExchSmtpReceiveMaxMessageSize", "64748736"},
      {"msExchSmtpReceiveRemoteIpRanges", "127.0.0.0-127.255.255.255"},
      {"msExchSmtpReceiveBindings", "127.0.0.1:2500"},
  };
  for (const Expected& e : expected) {
    // Comparing the whole list also catches an attribute that has a second value.
    EXPECT_EQ(LdifValues(ldif, e.attribute), Values{e.value}) << e.attribute;
  }
  // 28 attributes besides the name.
  size_t lines = 0;
  for (char c : ldif) lines += c == '\n';
  // The dn line, 28 attributes, the name and the blank line after the entry make 31. The count
  // holds as long as each value takes one unwrapped line.
  EXPECT_EQ(lines, 1u + 28u + 1u + 1u) << ldif;
  // The detail is compared whole below, so text of the first call must not be in it.
  call.detail.Empty();
  EXPECT_EQ(call.client.CreateReceiveConnector(nullptr, call.machine(), call.user, call.password,
                                               "Brindlow Inbound", "127.0.0.1", 2500, false,
                                               call.detail, log),
            -1);
  EXPECT_STREQ(call.detail.GetTextOrEmpty(),
               "->Failed to create new msExchSmtpReceiveConnector 28 0x80071392");

  // The default receive connectors are switched off, both, and back on.
  for (bool enable : {false, true}) {
    EXPECT_EQ(call.client.SetReceiveConnectorEnabled(nullptr, call.machine(), call.user,
                                                     call.password, -1, 1, enable, call.detail,
                                                     nullptr),
              0);
    // Cutting "CN=Default SRV13," off the DN leaves the container. The "one" scope takes its
    // direct children, and the filter keeps out the connector created above.
    ldif = directory.Search(ReceiveDN(kExchange2013, "Default SRV13").substr(
                                std::string("CN=Default SRV13,").size()),
                            "(cn=Default*)", {"msExchSmtpReceiveEnabled"}, "one");
    const char* value = enable ? "TRUE" : "FALSE";
    EXPECT_EQ(LdifValues(ldif, "msExchSmtpReceiveEnabled"), (Values{value, value}));
    // Neither 0 nor 1, so the read has to set it.
    int32_t enabled = -1;
    CStr readDetail;
    EXPECT_EQ(call.client.GetReceiveConnectorEnabled(nullptr, call.machine(), call.user,
                                                     call.password, -1, 1, enabled, call.detail,
                                                     readDetail),
              0);
    EXPECT_EQ(enabled, enable ? 1 : 0);
  }
  // A refused change is a failure (the commit is checked); the last one is told.
  EXPECT_EQ(call.client.SetReceiveConnectorEnabled(nullptr, call.machine(), kReader,
                                                   kReaderPassword, -1, 1, false, call.detail,
                                                   nullptr),
            -1);
  EXPECT_STREQ(call.detail.GetTextOrEmpty(),
               "Failed to disable Exchange server/protocols/SMTP Receive Connectors/Default "
               "SRV13/msExchSmtpReceiveEnabled setting (0x80072098)");

  log.Empty();
  EXPECT_EQ(call.client.DeleteReceiveConnector(nullptr, call.machine(), call.user, call.password,
                                               "Brindlow Inbound", call.detail, log),
            0);
  EXPECT_EQ(LdifValues(directory.Search(kExchangeConfiguration, "(cn=Brindlow Inbound)", {"1.1"}),
                       "dn")
                .size(),
            0u);
  EXPECT_NE(log.Find("QI Delete Deleted\n"), nullptr) << log.GetTextOrEmpty();
  // Gone already: still 0, the container was found.
  EXPECT_EQ(call.client.DeleteReceiveConnector(nullptr, call.machine(), call.user, call.password,
                                               "Brindlow Inbound", call.detail, log),
            0);
}

}  // namespace
