// Exchange servers in the directory: the searches of the Exchange configuration
// container, the choice of this machine's server, the objects below a server (SMTP
// virtual servers, receive and send connectors, the organisation), the server's version
// and the journal recipient of the mailbox databases (CADSIClient members, see
// adsi_client.h).
//
// Security: the journal recipient and the organisation's heuristics are written with the
// caller's account; the heuristics flag is combined with the value read, so that the
// organisation's other flags stay as they were.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/net/host/host_names.h"
#include "shared/users/ads_search.h"
#include "shared/users/adsi_client.h"

namespace {

// Attribute of RootDSE that names the domain's root; the configuration path is completed with it.
constexpr char kNamingContext[] = "defaultNamingContext";
// The closing comma belongs to the text: OpenExchangeOrganization skips the whole of it and must
// land on the first letter of the parent's DN.
constexpr char kAdministrativeGroups[] = "CN=Administrative Groups,";
constexpr char kJournalRecipient[] = "msExchMessageJournalRecipient";
constexpr char kHeuristics[] = "heuristics";
// The organisation flag that turns journalling of the databases' recipient on.
constexpr int32_t kJournalHeuristic = 512;

// Treats null and "" alike, so that callers need one test for a text that was not given.
bool IsEmptyText(const char* text) { return text == nullptr || *text == 0; }

// "Multiple ..." messages and answers of an index beyond the servers found.
struct LocateAnswer {
  // Result when one server was found but the index asked for is not 0. Callers take 1 as located
  // and pass any other value on.
  int32_t oneResult;
  // Null leaves the detail as the caller had it.
  const char* oneMessage;
  int32_t manyResult;
  const char* manyMessage;
};
// Indexed by the locateKind argument of LocateExchangeServer, so the order of the rows must follow
// the values of the kinds, and a new kind needs a row here.
constexpr LocateAnswer kLocateAnswers[] = {
    {0, nullptr, 0, "Multiple Exchange servers found on this machine"},
    {0, nullptr, kADSINoSingleServer, "Multiple Exchange servers found on this machine"},
    {kADSIBadParameter, "Specified Exchange server not found on this machine", kADSINoSingleServer,
     "Multiple Exchange servers found on this machine, none specified"},
};

}  // namespace

// Compares the start of the text without regard to case and ignores what follows, so "Version
// 14.3" gives kExchange2010 and "Version 15.1" gives kExchange2013. Null, empty and unmatched text
// give kExchangeUnknown.
int32_t ExchangeVersionFromText(const char* text) {
  if (IsEmptyText(text)) return kExchangeUnknown;
  struct Prefix {
    const char* text;
    int32_t version;
  };
  // The dot after 8, 14 and 15 ends the major number, while 6.5 and 6.0 need the minor digit to be
  // told apart. No entry is the start of another, so their order does not change the result.
  static constexpr Prefix kPrefixes[] = {{"Version 6.5", kExchange2003},
                                         {"Version 8.", kExchange2007},
                                         {"Version 14.", kExchange2010},
                                         {"Version 15.", kExchange2013},
                                         {"Version 6.0", kExchange2000}};
  for (const Prefix& prefix : kPrefixes) {
    if (strncasecmp(text, prefix.text, std::strlen(prefix.text)) == 0) return prefix.version;
  }
  return kExchangeUnknown;
}

// Gives the value of the first component: "CN=SRV,CN=Servers" becomes "SRV". A text without "CN="
// in front is cut at its first comma just the same, and null gives an empty string. The result is
// 0 in each case.
int32_t CADSIClient::CommonNameFromDN(const char* dn, CStr& out) {
  const char* text = dn != nullptr ? dn : "";
  if (strncasecmp(text, "CN=", 3) == 0) text += 3;
  const char* comma = std::strchr(text, ',');
  if (comma != nullptr) {
    out.SetBytes(static_cast<int32_t>(comma - text), text);
  } else {
    out.AssignCString(text);
  }
  return 0;
}

// Finds the component whose value begins with "Microsoft Exchange" and returns the value of the
// one before it, its child in the tree: "CN=SRV,CN=Org,CN=Microsoft Exchange,CN=Services" gives
// "Org". The result is 0 whether or not such a component is found.
int32_t OrganizationNameFromDN(const char* dn, CStr& out) {
  const char* text = dn != nullptr ? dn : "";
  const char* previous = nullptr;
  // Going on three characters past the last match steps over its "CN=" and so keeps the loop from
  // finding the same component again.
  for (const char* component = strcasestr(text, "CN="); component != nullptr;
       component = strcasestr(component + 3, "CN=")) {
    // 18 is the length of "Microsoft Exchange", so longer names that begin with it match too.
    if (strncasecmp(component + 3, "Microsoft Exchange", 18) == 0) {
      // With no component in front there is no organisation to name, and the text then starts at
      // the match itself with its "CN=".
      const char* start = previous != nullptr ? previous + 3 : component;
      const char* comma = std::strchr(start, ',');
      if (comma != nullptr) {
        out.SetBytes(static_cast<int32_t>(comma - start), start);
      } else {
        out.AssignCString(start);
      }
      return 0;
    }
    previous = component;
  }
  // Fallback for a DN without that component: the first component including its type, so
  // "CN=A,DC=b" gives "CN=A".
  const char* comma = std::strchr(text, ',');
  if (comma != nullptr) {
    out.SetBytes(static_cast<int32_t>(comma - text), text);
  } else {
    out.AssignCString(text);
  }
  return 0;
}

namespace {

// Binds the Exchange configuration container and lists the DNs and names of the objects
// of a category (steps shared by the server list and the object searches).
int32_t SearchExchangeConfiguration(CADSIClient& client, const char* domain, const char* machine,
                                    const char* user, const char* password, const char* filter,
                                    const char* category, CSZList& dns, CSZList& names,
                                    int32_t resultAfterSearch, CStr& detail) {
  // The failures up to the search share one result code, so the detail text is what tells the
  // steps apart.
  if (!client.IsLoaded()) {
    detail.AssignCString("ADSI initialization failure");
    return kADSIRequiredDataMissing;
  }
  CStr server;
  // Kept apart from the path because both binds, RootDSE and the container, start with the same
  // prefix.
  CADSIClient::BuildLDAPPath(domain, machine, 0, server);
  CStr path(server);
  path.Append("RootDSE");
  std::unique_ptr<CADsObject> root;
  uint32_t hresult = client.OpenObject(path.GetTextOrEmpty(), user, password, root);
  if (hresult != kADsOk) {
    detail.Format("Failed to open RootDSE (%s 0x%x)", ADSIErrorText(hresult), hresult);
    return kADSIRequiredDataMissing;
  }
  CStr namingContext;
  // The naming context is asked of the server, so the container is found without the domain's DN
  // being passed in.
  hresult = root->Get(kNamingContext, namingContext);
  if (hresult != kADsOk) {
    detail.Format("Failed to get default naming context (%s 0x%x)", ADSIErrorText(hresult),
                  hresult);
    return kADSIRequiredDataMissing;
  }
  root.reset();
  path.Assign(server);
  path.Append(kExchangeConfigurationBase);
  // The base and the naming context are joined with nothing between them, so the constant has to
  // end with the separating comma.
  path.Append(namingContext.GetTextOrEmpty());
  std::unique_ptr<CADsObject> container;
  hresult = client.OpenObject(path.GetTextOrEmpty(), user, password, container);
  if (hresult != kADsOk) {
    detail.Format("Failed to open Exchange service (%s 0x%x)", ADSIErrorText(hresult), hresult);
    return kADSIRequiredDataMissing;
  }
  CADsSearch search;
  // The search takes over the container, and the pointer here is empty from now on.
  search.Attach(std::move(container));
  // The order fixes the column numbers used below: 0 is cn and 1 is distinguishedName.
  search.SetColumns({"cn", "distinguishedName"});
  if (search.Execute(filter, hresult) != kADSISuccess) {
    // A null category marks the server list, and any other text, even an empty one, an object
    // search. It affects the wording alone; the filter arrives ready made.
    if (category == nullptr) {
      detail.Format("Failed to find exchange servers (0x%x)", hresult);
    } else {
      detail.Format("Failed to find exchange server %s (0x%x)", category, hresult);
    }
    return kADSIRequiredDataMissing;
  }
  // Stays the result when no row yields a value, so each caller chooses what an empty search
  // means.
  int32_t result = resultAfterSearch;
  // Any status but kADsOk ends the loop, the end of the rows and an error alike, and what was
  // gathered so far is kept.
  for (uint32_t row = search.FirstRow(); row == kADsOk; row = search.NextRow()) {
    CStr value;
    // Rows are appended to two separate lists that callers read with one index. That pairing holds
    // as long as each row has both columns.
    if (search.GetColumnText(1, value) == kADsOk) {
      dns.Add(value.GetTextOrEmpty());
      result = kADSISuccess;
    }
    if (search.GetColumnText(0, value) == kADsOk) {
      names.Add(value.GetTextOrEmpty());
      result = kADSISuccess;
    }
  }
  return result;
}

}  // namespace

// An empty answer counts as kADSIRequiredDataMissing here. The results are added to the lists, so
// a caller that reuses them has to clear them first, as LocateExchangeServer does.
int32_t CADSIClient::ListExchangeServers(const char* domain, const char* machine,
                                         const char* user, const char* password, CSZList& dns,
                                         CSZList& names, CStr& detail) {
  return SearchExchangeConfiguration(*this, domain, machine, user, password,
                                     "((objectCategory=msExchExchangeServer))", nullptr, dns,
                                     names, kADSIRequiredDataMissing, detail);
}

// The unnamed server index has no effect: the search covers the whole Exchange configuration, and
// objects of other servers are in the answer. Finding nothing is kADSISearchFailure, which sets it
// apart from a failed bind.
int32_t CADSIClient::FindExchangeObjects(const char* domain, const char* machine,
                                         const char* user, const char* password, int32_t,
                                         const char* category, CSZList& dns, CSZList& names,
                                         CStr& detail) {
  const std::string filter =
      std::string("((objectCategory=") + (category != nullptr ? category : "") + "))";
  // A null category is turned into "" because null would select the message of the server list.
  return SearchExchangeConfiguration(*this, domain, machine, user, password, filter.c_str(),
                                     category != nullptr ? category : "", dns, names,
                                     kADSISearchFailure, detail);
}

// Returns the containers of every routing group found, since the index is not used below.
int32_t CADSIClient::FindConnectorContainers(const char* domain, const char* machine,
                                             const char* user, const char* password,
                                             int32_t serverIndex, CSZList& dns, CSZList& names,
                                             CStr& detail) {
  return FindExchangeObjects(domain, machine, user, password, serverIndex, "msExchConnectors",
                             dns, names, detail);
}

// Own and foreign connectors come back together; the caller has to tell them apart by name or DN.
int32_t CADSIClient::FindSendConnectors(const char* domain, const char* machine, const char* user,
                                        const char* password, int32_t serverIndex, CSZList& dns,
                                        CSZList& names, CStr& detail) {
  return FindExchangeObjects(domain, machine, user, password, serverIndex,
                             "msExchRoutingSMTPConnector", dns, names, detail);
}

// Lists the MTAs of the organisation's servers together, so a caller that wants one server's has
// to pick by DN.
int32_t CADSIClient::FindExchangeMTAs(const char* domain, const char* machine, const char* user,
                                      const char* password, int32_t serverIndex, CSZList& dns,
                                      CSZList& names, CStr& detail) {
  return FindExchangeObjects(domain, machine, user, password, serverIndex, "mTA", dns, names,
                             detail);
}

// Returns the first DN that contains the text, for instance the DN of a server to pick the object
// below it. The comparison minds case, a null text matches the first entry, and dn is left alone
// on failure.
int32_t CADSIClient::FindContainerDN(const char* domain, const char* machine, const char* user,
                                     const char* password, int32_t serverIndex,
                                     const char* category, const char* text, CStr& dn,
                                     CStr& detail) {
  CSZList dns;
  CSZList names;
  const int32_t result = FindExchangeObjects(domain, machine, user, password, serverIndex,
                                             category, dns, names, detail);
  if (result != kADSISuccess) return result;
  for (int32_t index = 0; index < dns.GetCount(); index++) {
    const char* candidate = dns.GetAt(index);
    if (candidate != nullptr && std::strstr(candidate, text != nullptr ? text : "") != nullptr) {
      dn.AssignCString(candidate);
      return kADSISuccess;
    }
  }
  // Objects were found but none matched; the code is the same as for an empty search.
  return kADSISearchFailure;
}

// Fills in the index when it is -1 and leaves a given one alone. A single server is taken whatever
// its name; among several the one named like this host is taken. The result is 1 even when no name
// matches, so the caller has to look at the index, which then is still -1.
int32_t CADSIClient::SelectLocalExchangeServer(const CSZList& names, int32_t& index) {
  if (index != -1) return 1;
  if (names.GetCount() == 1) {
    index = 0;
    return 1;
  }
  char* host = nullptr;
  // The host name comes in memory that this method owns and has to release with free after the
  // loop.
  if (GetHostNameAlloc(&host) != 0 || host == nullptr) return 0;
  for (int32_t at = 0; at < names.GetCount(); at++) {
    if (names.GetAt(at) != nullptr && strcasecmp(names.GetAt(at), host) == 0) {
      index = at;
      break;
    }
  }
  std::free(host);
  return 1;
}

// Lists the servers and settles the index. On 1 the index is valid for dns, and callers may use it
// without a check; any other result means no server was settled and is passed on. The method
// searches the directory anew on each call, so methods that build on each other repeat the search.
int32_t CADSIClient::LocateExchangeServer(const char* domain, const char* machine,
                                          const char* user, const char* password,
                                          int32_t locateKind, int32_t& index, CSZList& dns,
                                          CSZList& names, CStr& detail) {
  if (!loaded) return kADSIRequiredDataMissing;
  // The listing appends, so entries of an earlier call would shift the indexes.
  dns.DeleteAll();
  names.DeleteAll();
  const int32_t listed = ListExchangeServers(domain, machine, user, password, dns, names, detail);
  if (listed != kADSISuccess) return listed;
  // The result is not needed: a host name that cannot be read and a name that matches nothing both
  // leave -1, which is tested next.
  SelectLocalExchangeServer(names, index);
  if (index == -1) {
    detail.AssignCString("Multiple Exchange servers found, none on this machine");
    return kADSINoSingleServer;
  }
  // Checks an index that the caller gave. With two servers, 0 and 1 pass, and 2 goes on to the
  // answers below.
  if (index >= 0 && index < dns.GetCount()) return 1;
  const LocateAnswer& answer = kLocateAnswers[locateKind];
  // The listing also succeeds on names alone, so dns can be empty at this point.
  if (dns.GetCount() == 0) {
    detail.AssignCString("No Exchange server found on this machine");
    return 0;
  }
  if (dns.GetCount() == 1) {
    if (answer.oneMessage != nullptr) detail.AssignCString(answer.oneMessage);
    return answer.oneResult;
  }
  detail.AssignCString(answer.manyMessage);
  return answer.manyResult;
}

// Locates the server and reads its version in one step. The index is settled by the first call, so
// the second looks at the same server. The version keeps the caller's value when the server has no
// serialNumber, so it should be set beforehand.
int32_t CADSIClient::LocateWithVersion(const char* domain, const char* machine, const char* user,
                                       const char* password, int32_t locateKind,
                                       const char* versionFailure, int32_t& index, CSZList& dns,
                                       CSZList& names, int32_t& version, CStr& detail) {
  const int32_t located =
      LocateExchangeServer(domain, machine, user, password, locateKind, index, dns, names, detail);
  if (located != 1) return located;
  CStr versionText;
  const int32_t result = GetExchangeServerVersion(domain, machine, user, password, index,
                                                  versionText, version, detail);
  if (result != kADSISuccess) {
    // Replaces the more exact text of the version read with the caller's own; the result code is
    // passed on unchanged.
    detail.AssignCString(versionFailure);
    return result;
  }
  return 1;
}

namespace {

// Takes a complete DN and adds just the LDAP prefix for the domain or machine. It returns the raw
// code and writes no detail, because each caller words its own message.
uint32_t OpenBelowServer(CADSIClient& client, const char* domain, const char* machine,
                         const char* user, const char* password, const char* dn,
                         std::unique_ptr<CADsObject>& object) {
  CStr path;
  CADSIClient::BuildLDAPPath(domain, machine, 0, path);
  path.Append(dn != nullptr ? dn : "");
  return client.OpenObject(path.GetTextOrEmpty(), user, password, object);
}

}  // namespace

// Instance 1 opens "CN=1,CN=SMTP,CN=Protocols," followed by the server's DN. The caller gets
// kADSIError for whatever went wrong; the directory's code is in the detail alone.
int32_t CADSIClient::OpenExchangeSmtpProtocol(const char* domain, const char* machine,
                                              const char* user, const char* password,
                                              const char* serverDN, int32_t instance,
                                              std::unique_ptr<CADsObject>& object, CStr& detail) {
  CStr dn;
  // The cast matches the %ld of the format, as int32_t need not be a long.
  dn.Format("CN=%ld,CN=SMTP,CN=Protocols,%s", static_cast<long>(instance),
            serverDN != nullptr ? serverDN : "");
  const uint32_t hresult =
      OpenBelowServer(*this, domain, machine, user, password, dn.GetTextOrEmpty(), object);
  if (hresult == kADsOk) return kADSISuccess;
  detail.Format("Failed to open Exchange server/protocols/SMTP/%ld (0x%x)",
                static_cast<long>(instance), hresult);
  return kADSIError;
}

// Needs the connector's full DN, as FindSendConnectors returns it, because send connectors are not
// below the server and cannot be derived from its DN.
int32_t CADSIClient::OpenSendConnector(const char* domain, const char* machine, const char* user,
                                       const char* password, const char* connectorDN,
                                       std::unique_ptr<CADsObject>& object, CStr& detail) {
  const uint32_t hresult =
      OpenBelowServer(*this, domain, machine, user, password, connectorDN, object);
  if (hresult == kADsOk) return kADSISuccess;
  detail.Format("Failed to open Exchange send connector %s (0x%x)",
                connectorDN != nullptr ? connectorDN : "", hresult);
  return kADSIError;
}

// Builds the name of a default connector from the server's: SRV13 gives "CN=Default SRV13", and
// with a prefix P it is "CN=Default P SRV13". The server's name and DN must belong to the same
// server.
int32_t CADSIClient::OpenReceiveConnector(const char* domain, const char* machine,
                                          const char* user, const char* password,
                                          const char* serverDN, const char* serverName,
                                          const char* prefix, std::unique_ptr<CADsObject>& object,
                                          CStr& detail) {
  CStr dn("CN=Default ");
  if (!IsEmptyText(prefix)) {
    dn.Append(prefix);
    dn.Append(" ");
  }
  dn.Append(serverName != nullptr ? serverName : "");
  dn.Append(",CN=SMTP Receive Connectors,CN=Protocols,");
  dn.Append(serverDN != nullptr ? serverDN : "");
  const uint32_t hresult =
      OpenBelowServer(*this, domain, machine, user, password, dn.GetTextOrEmpty(), object);
  if (hresult == kADsOk) return kADSISuccess;
  // The message leaves out the prefix, so it reads the same for both forms of the name.
  detail.Format("Failed to open Exchange server/protocols/SMTP Receive Connectors/Default %s (0x%x)",
                serverName != nullptr ? serverName : "", hresult);
  return kADSIError;
}

// Cuts the server's DN behind "CN=Administrative Groups," and opens the rest.
// "CN=SRV,CN=Administrative Groups,CN=Org,CN=Microsoft Exchange" thus opens "CN=Org,CN=Microsoft
// Exchange", with no further search.
int32_t CADSIClient::OpenExchangeOrganization(const char* domain, const char* machine,
                                              const char* user, const char* password,
                                              const char* serverDN,
                                              std::unique_ptr<CADsObject>& object, CStr& detail) {
  const char* groups = serverDN != nullptr ? strcasestr(serverDN, kAdministrativeGroups) : nullptr;
  // A DN without that component fails without a message, and the detail keeps what it had.
  if (groups == nullptr) return kADSIError;
  const uint32_t hresult = OpenBelowServer(*this, domain, machine, user, password,
                                           groups + std::strlen(kAdministrativeGroups), object);
  if (hresult == kADsOk) return kADSISuccess;
  detail.Format("Failed to open Exchange server (0x%x)", hresult);
  return kADSIError;
}

// Reads the server's serialNumber and maps it to a version. The index is a copy, so a caller that
// passes -1 does not learn which server was chosen.
int32_t CADSIClient::GetExchangeServerVersion(const char* domain, const char* machine,
                                              const char* user, const char* password,
                                              int32_t serverIndex, CStr& versionText,
                                              int32_t& version, CStr& detail) {
  CSZList dns;
  CSZList names;
  const int32_t located = LocateExchangeServer(domain, machine, user, password, kLocateVersion,
                                               serverIndex, dns, names, detail);
  if (located != 1) return located;
  std::unique_ptr<CADsObject> server;
  uint32_t hresult =
      OpenBelowServer(*this, domain, machine, user, password, dns.GetAt(serverIndex), server);
  if (hresult != kADsOk) {
    detail.Format("Failed to open Exchange server %s (0x%x)", dns.GetAt(0), hresult);
    return kADSIObjectBindFailure;
  }
  hresult = server->Get("serialNumber", versionText);
  if (hresult == kADsOk) {
    // An unrecognised text is still a success, with kExchangeUnknown as the version and the text
    // there to read.
    version = ExchangeVersionFromText(versionText.GetTextOrEmpty());
    return kADSISuccess;
  }
  // A server without the attribute is no failure: the text is emptied, but the version is not
  // touched.
  if (hresult == kADsPropertyNotFound) {
    versionText.Empty();
    return kADSISuccess;
  }
  detail.Format("Failed to find Exchange server/serialNumber setting (0x%x)", hresult);
  return kADSIObjectBindFailure;
}

// Gives no text, whatever the name says; its one output besides the detail is hasHubTransport.
// That is set to 1 when the version lies between 2007 and 2013 and the default receive connector
// can be opened, and is not set otherwise, so the caller has to start it at 0.
int32_t CADSIClient::GetExchangeVersionText(const char* domain, const char* machine,
                                            const char* user, const char* password,
                                            int32_t serverIndex, int32_t, int32_t& hasHubTransport,
                                            CStr& detail) {
  CSZList dns;
  CSZList names;
  const int32_t located = LocateExchangeServer(domain, machine, user, password, kLocateVersion,
                                               serverIndex, dns, names, detail);
  if (located != 1) return located;
  CStr versionText;
  // The version read can succeed without setting this, so it needs a value of its own.
  int32_t version = kExchangeUnknown;
  const int32_t result = GetExchangeServerVersion(domain, machine, user, password, serverIndex,
                                                  versionText, version, detail);
  if (result != kADSISuccess) {
    detail.AssignCString("Couldn't get Exchange Server version");
    return result;
  }
  // The range test relies on the version constants rising with the releases. A version outside it
  // ends in success with the flag untouched.
  if (version < kExchange2007 || version > kExchange2013) return kADSISuccess;
  std::unique_ptr<CADsObject> connector;
  const int32_t opened = OpenReceiveConnector(domain, machine, user, password, dns.GetAt(0),
                                              names.GetAt(0), nullptr, connector, detail);
  if (opened != kADSISuccess) return opened;
  hasHubTransport = 1;
  return kADSISuccess;
}

// Opens the mailbox databases of the whole organisation; the two unnamed arguments, filled with
// the server's DN and name by the callers, do not narrow the search. The opened objects are
// returned, not their DNs, because the callers read and write attributes on them.
int32_t CADSIClient::ListMailboxDatabases(const char* domain, const char* machine,
                                          const char* user, const char* password, const char*,
                                          const char*, CADsObjectList& databases, CStr& detail) {
  if (!loaded) return kADSIRequiredDataMissing;
  CADsSearch search;
  uint32_t hresult = kADsOk;
  int32_t result = search.Open(*this, domain, machine, user, password, kExchangeConfigurationBase,
                               detail, hresult);
  if (result != kADSISuccess) return result;
  search.SetColumns({"distinguishedName"});
  result = search.Execute("(objectCategory=msExchPrivateMDB)", hresult);
  if (result != kADSISuccess) return result;
  for (uint32_t row = search.FirstRow(); row == kADsOk; row = search.NextRow()) {
    CStr dn;
    // A row without a DN cannot be opened and is passed over without a message.
    if (search.GetColumnText(0, dn) != kADsOk) continue;
    std::unique_ptr<CADsObject> database;
    hresult = OpenBelowServer(*this, domain, machine, user, password, dn.GetTextOrEmpty(),
                              database);
    // One database that cannot be opened does not stop the others. The method can therefore
    // succeed with a shorter list and a message in the detail.
    if (hresult != kADsOk) {
      detail.Format("Failed to open Exchange %s (0x%x)", dn.GetTextOrEmpty(), hresult);
      continue;
    }
    // The list owns the objects from here on and closes them when the caller lets it go.
    databases.push_back(std::move(database));
  }
  return kADSISuccess;
}

// Goes through the databases until one has a recipient that is not empty, and reads the
// organisation's heuristics along the way. A recipient that already has text on entry ends the
// loop at once, so it should come in empty.
int32_t CADSIClient::GetExchangeJournalRecipient(const char* domain, const char* machine,
                                                 const char* user, const char* password,
                                                 int32_t serverIndex, CStr& recipient,
                                                 int32_t& heuristics, CStr& detail) {
  CSZList dns;
  CSZList names;
  const int32_t located = LocateExchangeServer(domain, machine, user, password, kLocateLenient,
                                               serverIndex, dns, names, detail);
  if (located != 1) return located;
  CStr serverName;
  CommonNameFromDN(dns.GetAt(0), serverName);
  CADsObjectList databases;
  const int32_t result = ListMailboxDatabases(domain, machine, user, password, dns.GetAt(0),
                                              serverName.GetTextOrEmpty(), databases, detail);
  if (result != kADSISuccess) return result;
  for (auto& database : databases) {
    if (recipient.GetLength() > 0) break;
    CStr value;
    const uint32_t hresult = database->Get(kJournalRecipient, value);
    // A database whose recipient cannot be read leaves a message and the next one is tried; the
    // result stays success.
    if (hresult != kADsOk) {
      detail.Format("Failed to Get Exchange server/msExchMessageJournalRecipient  setting (0x%x)",
                    hresult);
      continue;
    }
    recipient.Assign(value);
    std::unique_ptr<CADsObject> organization;
    CStr heuristicsText;
    // The open has to come first, as Get needs the object. If either fails, heuristics keeps the
    // caller's value and the recipient is still returned.
    if (OpenExchangeOrganization(domain, machine, user, password, dns.GetAt(serverIndex),
                                 organization, detail) == kADSISuccess &&
        organization->Get(kHeuristics, heuristicsText) == kADsOk) {
      // The attribute is read as text and taken as decimal; text that does not begin with a number
      // gives 0.
      heuristics = static_cast<int32_t>(std::strtol(heuristicsText.GetTextOrEmpty(), nullptr, 10));
    }
  }
  return kADSISuccess;
}

// Writes the recipient to each database in the list and then sets the journal flag on the
// organisation. Nothing is undone when a later step fails, so a database may hold the new
// recipient although the flag was not written.
int32_t CADSIClient::SetExchangeJournalRecipient(const char* domain, const char* machine,
                                                 const char* user, const char* password,
                                                 int32_t serverIndex, const char* recipient,
                                                 CStr& detail) {
  CSZList dns;
  CSZList names;
  const int32_t located = LocateExchangeServer(domain, machine, user, password, kLocateLenient,
                                               serverIndex, dns, names, detail);
  if (located != 1) return located;
  CStr serverName;
  CommonNameFromDN(dns.GetAt(0), serverName);
  CADsObjectList databases;
  int32_t result = ListMailboxDatabases(domain, machine, user, password, dns.GetAt(0),
                                        serverName.GetTextOrEmpty(), databases, detail);
  if (result != kADSISuccess) return result;
  for (auto& database : databases) {
    // PutText changes the object's local copy; the directory sees the value with SetInfo, and a
    // refusal for lack of rights shows up there.
    uint32_t hresult = database->PutText(kJournalRecipient, recipient);
    if (hresult != kADsOk) {
      detail.Format("Failed to set Exchange server/msExchMessageJournalRecipient setting (0x%x)",
                    hresult);
      continue;
    }
    // Holds until the flag is written as well: the steps below leave by continue on failure and so
    // keep this result.
    result = kADSIBadParameter;
    hresult = database->SetInfo();
    if (hresult != kADsOk) {
      detail.Format("Failed to set Exchange journal account (%s 0x%x)", ADSIErrorText(hresult),
                    hresult);
      continue;
    }
    std::unique_ptr<CADsObject> organization;
    // Repeated for each database, which makes each round read the heuristics afresh.
    if (OpenExchangeOrganization(domain, machine, user, password, dns.GetAt(0), organization,
                                 detail) != kADSISuccess) {
      continue;
    }
    // The journal flag joins the flags the organisation has.
    CStr current;
    // An organisation without the attribute counts as having no flags, and 512 alone is then
    // written.
    int32_t flags = 0;
    if (organization->Get(kHeuristics, current) == kADsOk) {
      flags = static_cast<int32_t>(std::strtol(current.GetTextOrEmpty(), nullptr, 10));
    }
    // Or-ing keeps the other bits: 4 becomes 516, and 516 stays 516, so the repeat for the next
    // database changes nothing.
    organization->PutLong(kHeuristics, flags | kJournalHeuristic);
    hresult = organization->SetInfo();
    if (hresult != kADsOk) {
      detail.Format("Failed to set Exchange journal account  (%s 0x%x)", ADSIErrorText(hresult),
                    hresult);
      continue;
    }
    // Reached when the recipient and the flag were both committed in this round.
    result = kADSISuccess;
  }
  return result;
}
