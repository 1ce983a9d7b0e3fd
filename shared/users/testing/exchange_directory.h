// Test helper: a directory holding an Exchange organisation's configuration, as Active
// Directory keeps it below "CN=Microsoft Exchange,CN=Services,CN=Configuration,": a
// schema subset of our own (the msExch* attributes and classes the integration reads
// and writes; object identifiers below 2.25; objectCategory the short name of the
// category, a case-ignore string, as the directory fixture has it), and seed trees for
// one server of Exchange 2003, 2010 and 2013, each loaded by ldapadd into a slapd of its
// own.
//
// Interface:
//   kExchangeSchema: the schema lines (SlapdServer::AddSchema);
//   ExchangeTreeLdif(version) -> the seed tree of kExchange2003/2010/2013;
//   ExchangeDirectory dir(version); dir.Start() -> true once slapd runs with the tree;
//     dir.Server(), dir.Machine() ("127.0.0.1:<port>"), dir.Search(base, filter, attrs)
//     -> ldapsearch's LDIF output (as the directory's manager);
//   LdifValues(ldif, attribute) -> the values of the attribute in an LDIF answer;
//   ExchangeSmtpDN(version), ExchangeBindingsAttribute(version): where the server's
//     SMTP bindings are kept;
//   ExchangeCall call(dir): a loaded client (StartTLS to the test directory) with the
//     manager's account, and call.detail for the operations' texts;
//   kExchangeOrg, ExchangeServerDN(version) and the names below.
// Writes go through the directory's manager (kSlapdAdminDN), the account the tests give
// the operations.
#ifndef SHARED_USERS_TESTING_EXCHANGE_DIRECTORY_H
#define SHARED_USERS_TESTING_EXCHANGE_DIRECTORY_H

#include <strings.h>

#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/users/adsi_client.h"
#include "shared/users/testing/slapd_server.h"

// Builds a throwaway Exchange configuration tree in a private slapd and gives tests the means to
// read it back. The schema text goes into the server's configuration before it starts, and the
// seed tree is loaded through ldapadd once it runs. The DN helpers all derive from one table of
// names per version, so the tree and the lookups made against it agree. A test starts an
// ExchangeDirectory, builds an ExchangeCall from it to run the client's operations, then checks
// the outcome with Search and LdifValues, which bypass that client.
inline std::string ExchangeSchemaText() {
  const std::string oid = "2.25.271828182845904523536028747135266249.";
  const char* texts[] = {"msExchSmtpSmartHost",
                         "msExchSMTPReceiveConnectorFQDN",
                         "msExchSmtpReceiveRemoteIpRanges",
                         "msExchMessageJournalRecipient",
                         "msExchMailboxGuid"};
  const char* lists[] = {"msExchServerBindings", "msExchSmtpReceiveBindings", "routingList"};
  const char* booleans[] = {"msExchSmtpReceiveEnabled", "msExchSmtpSendEnabled"};
  const char* numbers[] = {"msExchSmtpSmartHostType",
                           "heuristics",
                           "deliveryMechanism",
                           "msExchSmtpSendPort",
                           "msExchMinAdminVersion",
                           "msExchVersion",
                           "msExchSMTPExtendedProtectionPolicy",
                           "msExchSmtpReceiveInboundSecurityFlag",
                           "msExchSmtpReceiveConnectionInactivityTimeout",
                           "msExchSmtpReceiveConnectionTimeout",
                           "msExchSmtpReceiveMaxAcknowledgementDelay",
                           "msExchSmtpReceiveMaxHeaderSize",
                           "msExchSmtpReceiveMaxHopCount",
                           "msExchSmtpReceiveMaxLocalHopCount",
                           "msExchSmtpReceiveMaxLogonFailures",
                           "msExchSmtpReceiveMaxProtocolErrors",
                           "msExchSmtpReceiveMaxRecipientsPerMessage",
                           "msExchSmtpReceiveMessageRateSource",
                           "msExchSmtpReceiveProtocolOptions",
                           "msExchSmtpReceiveProtocolRestrictions",
                           "msExchSmtpReceiveProtocolLoggingLevel",
                           "msExchSmtpReceiveMaxInboundConnections",
                           "msExchSMTPReceiveMaxInboundConnectionsPercPerSource",
                           "msExchSmtpReceiveMaxInboundConnectionsPerSource",
                           "msExchSmtpReceiveMaxMessageSize",
                           "msExchSmtpReceiveRole",
                           "msExchSmtpReceiveTarpitInterval"};
  const char* dns[] = {"homeMTA", "msExchSourceBridgeheadServersDN"};
  std::string schema;
  std::vector<std::string> names;
  // Runs on through all five groups, so the texts get 1.1 to 1.5, the lists 1.6 to 1.8, and so on.
  // A name inserted in the middle shifts the later identifiers, which does no harm here because
  // each slapd is configured anew from this text.
  int number = 1;
  auto attribute = [&](const char* name, const char* rest) {
    schema += "attributetype ( " + oid + "1." + std::to_string(number++) + " NAME '" + name +
              "' " + rest + " )\n";
    // Collected for the MAY list of the container class below, so every attribute must be declared
    // before that list is put together.
    names.push_back(name);
  };
  for (const char* name : texts) {
    attribute(name, "EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch "
                    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE");
  }
  for (const char* name : lists) {
    attribute(name, "EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15");
  }
  // LDAP's Boolean syntax takes only the words TRUE and FALSE in capitals, which is why the seed
  // entries write TRUE.
  for (const char* name : booleans) {
    attribute(name, "EQUALITY booleanMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.7 SINGLE-VALUE");
  }
  for (const char* name : numbers) {
    attribute(name, "EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE");
  }
  // With the DN syntax slapd checks that a value is a well-formed DN, but not that an entry of
  // that name exists.
  for (const char* name : dns) {
    attribute(name, "EQUALITY distinguishedNameMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.12");
  }
  // These three are not declared here: objectCategory comes from SlapdServer's own schema lines,
  // which precede this text in slapd.conf, and the other two from the standard schema files it
  // includes.
  std::string may = "objectCategory $ serialNumber $ description";
  for (const std::string& name : names) may += " $ " + name;
  // One container class that may hold every attribute; the Exchange classes are its
  // kinds.
  schema += "objectclass ( " + oid + "2.1 NAME 'container' SUP top STRUCTURAL MUST cn MAY ( " +
            may + " ) )\n";
  // The container class has 2.1, so the nine classes in this loop take 2.2 to 2.10. The auxiliary
  // class is fixed at 2.20, which leaves 2.11 to 2.19 for further kinds; more than that would
  // collide with it.
  int classNumber = 2;
  for (const char* name : {"msExchExchangeServer", "msExchOrganizationContainer",
                           "msExchPrivateMDB", "mTA", "msExchConnectors",
                           "msExchProtocolCfgSMTPContainer", "protocolCfgSMTPServer",
                           "msExchSmtpReceiveConnector", "msExchRoutingSMTPConnector"}) {
    // SUP container passes on the mandatory cn and the whole MAY list, so any of these classes
    // accepts any of the attributes. slapd therefore does not catch an attribute written to the
    // wrong kind of object.
    schema += "objectclass ( " + oid + "2." + std::to_string(classNumber++) + " NAME '" + name +
              "' SUP container STRUCTURAL )\n";
  }
  // Auxiliary, so that it can be added to an entry that already has a structural class outside the
  // container family, such as an inetOrgPerson user, and let it carry a mailbox GUID.
  schema += "objectclass ( " + oid + "2.20 NAME 'testExchangeMailbox' SUP top AUXILIARY MAY "
            "msExchMailboxGuid )\n";
  return schema;
}

inline constexpr char kExchangeConfiguration[] =
    "CN=Microsoft Exchange,CN=Services,CN=Configuration,dc=example,dc=test";
inline constexpr char kExchangeOrg[] =
    "CN=Example Org,CN=Microsoft Exchange,CN=Services,CN=Configuration,dc=example,dc=test";

// The parts of the tree that differ by version. The pointers refer to string literals, so copies
// of the struct stay valid without owning anything.
struct ExchangeTreeNames {
  const char* server;
  const char* serial;
  const char* adminGroup;
  const char* routingGroup;
};

// Any version other than kExchange2003 and kExchange2010 gets the 2013 names; there is no error
// for an unknown one.
inline ExchangeTreeNames ExchangeNames(int version) {
  if (version == kExchange2003) {
    return {"SRV03", "Version 6.5 (Build 7638.2: Service Pack 2)", "First Administrative Group",
            "First Routing Group"};
  }
  return {version == kExchange2010 ? "SRV10" : "SRV13",
          version == kExchange2010 ? "Version 14.3 (Build 123.4)" : "Version 15.0 (Build 1497.2)",
          "Exchange Administrative Group (FYDIBOHF23SPDLT)",
          "Exchange Routing Group (DWBGZMFD01QNBJR)"};
}

inline std::string ExchangeAdminGroupDN(int version) {
  return std::string("CN=") + ExchangeNames(version).adminGroup +
         ",CN=Administrative Groups," + kExchangeOrg;
}

// For kExchange2010 this gives "CN=SRV10,CN=Servers,CN=Exchange Administrative Group
// (FYDIBOHF23SPDLT),CN=Administrative Groups," followed by kExchangeOrg.
inline std::string ExchangeServerDN(int version) {
  return std::string("CN=") + ExchangeNames(version).server + ",CN=Servers," +
         ExchangeAdminGroupDN(version);
}

// An entry of the tree: its DN, its class and category, and further attribute lines.
inline std::string ExchangeEntry(const std::string& dn, const char* objectClass,
                                 const char* category, const std::string& more = "") {
  // The cn is taken from the first part of the DN, since the class demands one and it has to agree
  // with the entry's name. For "CN=1,CN=SMTP,..." the equals sign is at 2 and the comma at 4, so
  // one character from position 3 is taken: "1". A first part with an escaped comma in its value
  // would be cut short.
  const size_t equals = dn.find('=');
  const std::string cn = dn.substr(equals + 1, dn.find(',') - equals - 1);
  std::string entry = "dn: " + dn + "\nobjectClass: " + objectClass + "\ncn: " + cn + "\n";
  if (category != nullptr) entry += std::string("objectCategory: ") + category + "\n";
  // The added newline makes the blank line that separates LDIF entries, so each line in "more"
  // must bring its own newline.
  return entry + more + "\n";
}

// Entries are listed parent first, because ldapadd sends them in order and slapd refuses an entry
// whose parent does not exist yet. The root dc=example,dc=test is not among them:
// SlapdServer::Start has added it already.
inline std::string ExchangeTreeLdif(int version) {
  const ExchangeTreeNames names = ExchangeNames(version);
  const std::string server = ExchangeServerDN(version);
  const std::string group = ExchangeAdminGroupDN(version);
  std::string ldif =
      ExchangeEntry("CN=Configuration,dc=example,dc=test", "container", nullptr) +
      ExchangeEntry("CN=Services,CN=Configuration,dc=example,dc=test", "container", nullptr) +
      ExchangeEntry(kExchangeConfiguration, "container", "msExchConfigurationContainer") +
      ExchangeEntry(kExchangeOrg, "msExchOrganizationContainer", "msExchOrganizationContainer",
                    "heuristics: 4\n") +
      ExchangeEntry(std::string("CN=Administrative Groups,") + kExchangeOrg, "container",
                    nullptr) +
      ExchangeEntry(group, "container", "msExchAdminGroup") +
      ExchangeEntry("CN=Servers," + group, "container", nullptr) +
      ExchangeEntry(server, "msExchExchangeServer", "msExchExchangeServer",
                    std::string("serialNumber: ") + names.serial + "\n") +
      ExchangeEntry("CN=Protocols," + server, "container", nullptr) +
      ExchangeEntry("CN=Microsoft MTA," + server, "mTA", "mTA") +
      ExchangeEntry("CN=Routing Groups," + group, "container", nullptr) +
      ExchangeEntry(std::string("CN=") + names.routingGroup + ",CN=Routing Groups," + group,
                    "container", "msExchRoutingGroup") +
      ExchangeEntry(std::string("CN=Connections,CN=") + names.routingGroup +
                        ",CN=Routing Groups," + group,
                    "msExchConnectors", "msExchConnectors");
  // The 2003 tree keeps its databases below the server, the later ones below the administrative
  // group beside the Servers container, so code that looks for them under the server alone finds
  // none in 2010 and 2013.
  const std::string databases =
      version == kExchange2003 ? "CN=InformationStore," + server : "CN=Databases," + group;
  ldif += ExchangeEntry(databases, "container", nullptr) +
          ExchangeEntry("CN=Mailbox Database 01," + databases, "msExchPrivateMDB",
                        "msExchPrivateMDB") +
          ExchangeEntry("CN=Mailbox Database 02," + databases, "msExchPrivateMDB",
                        "msExchPrivateMDB");
  if (version == kExchange2003) {
    ldif += ExchangeEntry("CN=SMTP,CN=Protocols," + server, "container",
                          "protocolCfgSMTPContainer") +
            ExchangeEntry("CN=1,CN=SMTP,CN=Protocols," + server, "protocolCfgSMTPServer",
                          "protocolCfgSMTPServer",
                          "msExchServerBindings: 0.0.0.0:25:\n"
                          "msExchSmtpSmartHost: relay.example.test\n"
                          "msExchSmtpSmartHostType: 2\n");
    return ldif;
  }
  const std::string receive = "CN=SMTP Receive Connectors,CN=Protocols," + server;
  ldif += ExchangeEntry(receive, "container", "msExchProtocolCfgSMTPContainer") +
          ExchangeEntry(std::string("CN=Default ") + names.server + "," + receive,
                        "msExchSmtpReceiveConnector", "msExchSmtpReceiveConnector",
                        "msExchSmtpReceiveBindings: 0.0.0.0:25\n"
                        "msExchSmtpReceiveBindings: [::]:25\n"
                        "msExchSmtpReceiveEnabled: TRUE\n");
  // 2013 gets a second connector with the same IPv4 binding, so a search by class finds two there
  // but one in 2010, and a binding alone does not tell them apart.
  if (version == kExchange2013) {
    ldif += ExchangeEntry(std::string("CN=Default Frontend ") + names.server + "," + receive,
                          "msExchSmtpReceiveConnector", "msExchSmtpReceiveConnector",
                          "msExchSmtpReceiveBindings: 0.0.0.0:25\n"
                          "msExchSmtpReceiveEnabled: TRUE\n");
  }
  return ldif;
}

class ExchangeDirectory {
 public:
  // The schema has to be handed over before Start, which writes it into slapd.conf; the tree could
  // not be loaded without these classes.
  explicit ExchangeDirectory(int version) : version(version) {
    server.AddSchema(ExchangeSchemaText());
  }
  // Add needs the running server's port, hence the order. False can also mean that slapd runs but
  // refused the tree; Server().Failure() then has ldapadd's message.
  bool Start() { return server.Start() && server.Add(ExchangeTreeLdif(version)); }
  SlapdServer& Server() { return server; }
  std::string Machine() const { return "127.0.0.1:" + std::to_string(server.Port()); }
  // ldapsearch's LDIF answer (unwrapped), as the directory's manager.
  std::string Search(const std::string& base, const std::string& filter,
                     const std::vector<std::string>& attributes, const char* scope = "sub") {
    // Unwrapped output keeps every value on one line, which LdifValues relies on. With no
    // attributes named, ldapsearch returns all user attributes.
    std::vector<std::string> arguments = {
        "/usr/bin/ldapsearch", "-x",   "-LLL", "-o", "ldif-wrap=no", "-H",
        "ldap://127.0.0.1:" + std::to_string(server.Port()), "-D", kSlapdAdminDN, "-w",
        kSlapdAdminPassword, "-s", scope, "-b", base, filter};
    arguments.insert(arguments.end(), attributes.begin(), attributes.end());
    const ProgramRun run = RunProgram(arguments);
    // A failure comes back as text in place of LDIF, so LdifValues usually just finds nothing in
    // it; print the answer itself when expected values are absent. A search that matches no entry
    // succeeds with an empty text.
    return run.exitCode == 0 ? run.output : "ldapsearch failed: " + run.errors;
  }

 private:
  int version;
  SlapdServer server;
};

// The object that holds the server's SMTP bindings: its SMTP virtual server 1 (2000 and
// 2003) or its Default receive connector (2007 and later), and the attribute.
inline std::string ExchangeSmtpDN(int version) {
  // Both DNs are spelled out here separately from ExchangeTreeLdif, so a renamed entry must be
  // changed in both places.
  if (version == kExchange2003) return "CN=1,CN=SMTP,CN=Protocols," + ExchangeServerDN(version);
  return std::string("CN=Default ") + ExchangeNames(version).server +
         ",CN=SMTP Receive Connectors,CN=Protocols," + ExchangeServerDN(version);
}

inline const char* ExchangeBindingsAttribute(int version) {
  return version == kExchange2003 ? "msExchServerBindings" : "msExchSmtpReceiveBindings";
}

// Values are gathered across all entries of the answer in their order, without telling which entry
// each came from; search with scope "base" to get those of a single object.
inline std::vector<std::string> LdifValues(const std::string& ldif, const std::string& attribute) {
  std::vector<std::string> values;
  size_t start = 0;
  while (start < ldif.size()) {
    size_t end = ldif.find('\n', start);
    if (end == std::string::npos) end = ldif.size();
    const std::string line = ldif.substr(start, end - start);
    // Attribute names are compared without regard to case, as LDAP treats them. The length check
    // keeps the compares below within the line, and the separator they demand stops
    // msExchSmtpSmartHost from matching "msExchSmtpSmartHostType: 2".
    if (line.size() > attribute.size() + 1 &&
        strncasecmp(line.c_str(), attribute.c_str(), attribute.size()) == 0) {
      if (line.compare(attribute.size(), 2, ": ") == 0) {
        values.push_back(line.substr(attribute.size() + 2));
      } else if (line.compare(attribute.size(), 3, ":: ") == 0) {
        // A value LDIF writes in base64 (one that begins with ":", for instance).
        CStr value(line.substr(attribute.size() + 3).c_str());
        // For example "msExchServerBindings:: OjI1" yields ":25".
        value.FromBase64();
        values.emplace_back(value.GetTextOrEmpty());
      }
    }
    start = end + 1;
  }
  return values;
}

struct ExchangeCall {
  // The address is copied here, so the directory must have been started before this object is
  // made; a later Start would not be noticed.
  explicit ExchangeCall(ExchangeDirectory& directory) : machineText(directory.Machine()) {
    client.Load();
    // The test PKI's CA certificate is handed over because slapd presents a server certificate
    // from that PKI.
    client.SetTransport(kLDAPStartTLS, GetTestPki().caCertificate.c_str());
  }
  // The pointer belongs to machineText and is good only as long as this object lives and that text
  // is unchanged.
  const char* machine() const { return machineText.c_str(); }

  CADSIClient client;
  std::string machineText;
  // Plain pointers, so a test can put in other credentials to try a different account; their text
  // must outlive the calls.
  const char* user = kSlapdAdminDN;
  const char* password = kSlapdAdminPassword;
  CStr detail;
};

#endif  // SHARED_USERS_TESTING_EXCHANGE_DIRECTORY_H
