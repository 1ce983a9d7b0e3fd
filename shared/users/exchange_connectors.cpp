// Exchange's SMTP side in the directory: the bindings and the enabled flag of its SMTP
// receivers, the smart host of its outbound mail, and the receive and send connectors
// that the integration creates and deletes (CADSIClient members, see adsi_client.h).
// Exchange 2000/2003 keep these on the SMTP virtual servers of a server; 2007 and later
// on receive connectors and on the send connectors of the routing groups.
//
// Every write is committed and checked: a change the directory refused is a failure
// (-1 with the detail), never a success. A list of bindings is written as one value per
// binding, as it was read.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/net/host/host_names.h"
#include "shared/users/adsi_client.h"

namespace {

// Reads and changes the SMTP settings of Exchange through directory objects. The methods that work
// on existing settings first call LocateWithVersion, which fills the server DNs, their names and
// the version; the version then decides between connector objects and the SMTP protocol object.
// Creating and deleting instead start from a container DN and build the path of the child from it.
// Reads go through Get, while changes are put on the object and then committed with SetInfo.
// Results come back as kADSI codes, with the text for the user in detail.
constexpr char kServerBindings[] = "msExchServerBindings";
constexpr char kReceiveBindings[] = "msExchSMTPReceiveBindings";
constexpr char kReceiveEnabled[] = "msExchSmtpReceiveEnabled";
constexpr char kSmartHost[] = "msExchSmtpSmartHost";
constexpr char kSmartHostType[] = "msExchSmtpSmartHostType";
constexpr char kSendEnabled[] = "msExchSmtpSendEnabled";
constexpr char kRoutingList[] = "routingList";
// Compared with strcmp against the whole routingList value, so a connector with a narrower or
// longer address space does not match. CreateSendConnector builds the same text from the address
// space "*", which lets later calls find the connector it made.
constexpr char kAnyAddressSpace[] = "smtp:*;1";
// Looked for as a case-sensitive part of a container's DN; containers without it are passed over
// when send connectors are created or deleted.
constexpr char kRoutingGroup[] = "Exchange Routing Group";
constexpr char kFrontend[] = "Frontend";
constexpr char kVersionFailure[] = "Couldn't get Exchange server version on this machine";
// Does not fit in 32 bits, which is why the number helper in CreateReceiveConnector takes an
// int64_t.
constexpr int64_t kExchangeObjectVersion = 4535486012416;  // 0x0000042000085C00
// Used only in the failure text of CreateReceiveConnector. It equals the number of entries in the
// attribute list there, so a change to that list needs a change here.
constexpr int32_t kReceiveConnectorAttributes = 28;

// A range test that relies on the version constants ascending from 2007 to 2013. Any version
// outside it takes the SMTP protocol object path in the send settings.
bool IsNewStyle(int32_t version) { return version >= kExchange2007 && version <= kExchange2013; }

// Splits at commas and drops empty parts, so "a:25,,b:25," gives "a:25" and "b:25". Null gives an
// empty list. Callers rely on no part being empty: SetExchangeServerBindings looks at the first
// and last character of each without a check. Blanks are not trimmed.
std::vector<std::string> SplitBindings(const char* text) {
  std::vector<std::string> parts;
  std::string rest = text != nullptr ? text : "";
  size_t start = 0;
  for (;;) {
    const size_t comma = rest.find(',', start);
    // substr takes npos as "to the end", so the last part needs no length of its own.
    const std::string part = rest.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!part.empty()) parts.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// Appends to what the list already holds, which lets GetExchangeServerBindings collect two
// connectors in one list.
void AddBindings(const CStr& text, CSZList& bindings) {
  for (const std::string& binding : SplitBindings(text.GetTextOrEmpty())) {
    bindings.Add(binding.c_str());
  }
}

// The leading part of a directory path; callers put a DN straight after it with no separator of
// their own.
std::string ServerPart(const char* domain, const char* machine) {
  CStr server;
  CADSIClient::BuildLDAPPath(domain, machine, 0, server);
  return server.GetTextOrEmpty();
}

std::string HostName() {
  char* host = nullptr;
  std::string name;
  if (GetHostNameAlloc(&host) == 0 && host != nullptr) name = host;
  // The buffer is released on the failure path too; free accepts the null it may still be. On
  // failure the name stays empty.
  std::free(host);
  return name;
}

bool IsDottedIPv4(const char* text) {
  int32_t dots = 0;
  int32_t digits = 0;
  for (const char* at = text; *at != 0; at++) {
    if (*at == '.') {
      if (digits == 0) return false;
      dots++;
      digits = 0;
    } else if (*at >= '0' && *at <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  // The loop checks a group when a dot closes it; the last group has no dot after it, so it is
  // checked here.
  return dots == 3 && digits > 0;
}

// Everything after the first "DC=" of a DN (case-insensitive), the domain's part.
const char* DomainPart(const char* dn) {
  // The result starts with the "DC=" that was found: "CN=a,DC=example,DC=com" gives
  // "DC=example,DC=com". A null DN, or one without "DC=", gives an empty string.
  const char* at = strcasestr(dn != nullptr ? dn : "", "DC=");
  return at != nullptr ? at : "";
}

}  // namespace

// Only Exchange 2013 is looked at; for other versions the call succeeds and enabled keeps the
// caller's value. Two connectors are tried, and the return value reports whether the one without a
// prefix could be opened.
int32_t CADSIClient::GetReceiveConnectorEnabled(const char* domain, const char* machine,
                                                const char* user, const char* password,
                                                int32_t serverIndex, int32_t, int32_t& enabled,
                                                CStr& detail, CStr& readDetail) {
  CSZList dns;
  CSZList names;
  int32_t version = kExchangeUnknown;
  const int32_t located = LocateWithVersion(domain, machine, user, password, kLocateStrict,
                                            kVersionFailure, serverIndex, dns, names, version,
                                            detail);
  // Only 1 means go on; any other value is returned to the caller as it came. The other methods
  // that use LocateWithVersion do the same.
  if (located != 1) return located;
  if (version != kExchange2013) return kADSISuccess;
  int32_t result = kADSISuccess;
  // The Frontend connector comes first, so when both open, the value of the one without a prefix
  // is the one that stays in enabled. The cast is needed because a bare nullptr has another type
  // than kFrontend, and the list could not be deduced.
  for (const char* prefix : {kFrontend, static_cast<const char*>(nullptr)}) {
    std::unique_ptr<CADsObject> connector;
    const int32_t opened = OpenReceiveConnector(domain, machine, user, password,
                                                dns.GetAt(serverIndex), names.GetAt(serverIndex),
                                                prefix, connector, detail);
    // A Frontend connector that does not open leaves the result alone.
    if (prefix == nullptr) result = opened;
    if (opened != kADSISuccess) continue;
    CStr value;
    const uint32_t hresult = connector->Get(kReceiveEnabled, value);
    if (hresult == kADsOk) {
      enabled = strcasecmp(value.GetTextOrEmpty(), "TRUE") == 0 ? 1 : 0;
      continue;
    }
    // A flag that cannot be read counts as enabled. The reason goes to readDetail, and the call
    // still returns success, so a caller who needs to know must look at readDetail.
    enabled = 1;
    CStr name(prefix != nullptr ? "Frontend " : "");
    name.Append(names.GetAt(0));
    readDetail.Format(
        "Failed to get Exchange server/protocols/SMTP Receive Connectors/Default "
        "%s/msExchSmtpReceiveEnabled setting (0x%x)",
        name.GetTextOrEmpty(), hresult);
  }
  return result;
}

// Opens one receive connector, sets its flag and commits it. A null prefix means the connector
// without "Frontend" in its name. If the open fails, its code and detail are passed on unchanged;
// SetReceiveConnectorEnabled reads that text. firstName is used only in the failure messages.
int32_t CADSIClient::SetConnectorEnabled(const char* domain, const char* machine,
                                         const char* user, const char* password,
                                         const char* serverDN, const char* serverName,
                                         const char* firstName, const char* prefix, bool enable,
                                         CStr& detail) {
  std::unique_ptr<CADsObject> connector;
  const int32_t opened = OpenReceiveConnector(domain, machine, user, password, serverDN,
                                              serverName, prefix, connector, detail);
  if (opened != kADSISuccess) return opened;
  connector->PutBoolean(kReceiveEnabled, enable);
  // PutBoolean changes only the local property cache; SetInfo sends it to the directory, so its
  // result is the one that tells whether the change took.
  const uint32_t hresult = connector->SetInfo();
  if (hresult == kADsOk) return kADSISuccess;
  if (prefix != nullptr) {
    detail.Format(
        "Failed to %s Exchange server/protocols/SMTP Receive Connectors/Default %s "
        "%s/msExchSmtpReceiveEnabled setting (0x%x)",
        enable ? "enable" : "disable", prefix, firstName, hresult);
  } else {
    detail.Format(
        "Failed to %s Exchange server/protocols/SMTP Receive Connectors/Default "
        "%s/msExchSmtpReceiveEnabled setting (0x%x)",
        enable ? "enable" : "disable", firstName, hresult);
  }
  return kADSIError;
}

// Like the getter, this does nothing for versions other than 2013 and returns success. Both
// connectors are attempted even when the first fails.
int32_t CADSIClient::SetReceiveConnectorEnabled(const char* domain, const char* machine,
                                                const char* user, const char* password,
                                                int32_t serverIndex, int32_t, bool enable,
                                                CStr& detail, CStr*) {
  CSZList dns;
  CSZList names;
  int32_t version = kExchangeUnknown;
  const int32_t located = LocateWithVersion(domain, machine, user, password, kLocateStrict,
                                            kVersionFailure, serverIndex, dns, names, version,
                                            detail);
  if (located != 1) return located;
  if (version != kExchange2013) return kADSISuccess;
  // A missing Frontend connector (a server without the client access role) is no
  // failure; a refused change to it is.
  CStr frontendDetail;
  // The Frontend attempt has its own detail, so that a missing connector leaves no message with
  // the caller.
  int32_t frontend =
      SetConnectorEnabled(domain, machine, user, password, dns.GetAt(serverIndex),
                          names.GetAt(serverIndex), names.GetAt(0), kFrontend, enable,
                          frontendDetail);
  // A missing connector is recognised by its message, which must begin with the 14 characters
  // "Failed to open". SetConnectorEnabled's own messages begin with "Failed to enable" or "Failed
  // to disable", so a refused commit is told apart. Rewording the open message would turn a
  // missing connector into a failure.
  const bool frontendMissing = frontend != kADSISuccess && frontendDetail.GetLength() > 0 &&
                               std::strncmp(frontendDetail.GetTextOrEmpty(), "Failed to open", 14) == 0;
  if (frontend != kADSISuccess && !frontendMissing) detail.Assign(frontendDetail);
  const int32_t result =
      SetConnectorEnabled(domain, machine, user, password, dns.GetAt(serverIndex),
                          names.GetAt(serverIndex), names.GetAt(0), nullptr, enable, detail);
  if (result != kADSISuccess) return result;
  // The connector without a prefix has succeeded by now, so what is left to report is a refused
  // change on the Frontend one.
  return frontendMissing ? kADSISuccess : frontend;
}

// Appends the bindings found to the caller's list without clearing it. For 2007 to 2013 they come
// from receive connectors, otherwise from the SMTP protocol object numbered smtpInstance. An
// attribute that cannot be read is described in detail while the call still returns success.
int32_t CADSIClient::GetExchangeServerBindings(const char* domain, const char* machine,
                                               const char* user, const char* password,
                                               int32_t serverIndex, int32_t smtpInstance,
                                               CSZList& bindings, CStr& detail) {
  CSZList dns;
  CSZList names;
  int32_t version = kExchangeUnknown;
  const int32_t located = LocateWithVersion(domain, machine, user, password, kLocateVersion,
                                            "Couldn't get Exchange Server version", serverIndex,
                                            dns, names, version, detail);
  if (located != 1) return located;
  if (version == kExchange2007 || version == kExchange2010 || version == kExchange2013) {
    int32_t result = kADSISuccess;
    for (const char* prefix : {kFrontend, static_cast<const char*>(nullptr)}) {
      // The Frontend connector is tried for 2013 only; 2007 and 2010 go straight to the one
      // without a prefix.
      if (prefix != nullptr && version != kExchange2013) continue;
      std::unique_ptr<CADsObject> connector;
      const int32_t opened = OpenReceiveConnector(domain, machine, user, password, dns.GetAt(0),
                                                  names.GetAt(0), prefix, connector, detail);
      if (opened != kADSISuccess) {
        // Only a failure to open the connector without a prefix ends the call; without the
        // Frontend one, the loop goes on.
        if (prefix != nullptr) continue;
        return opened;
      }
      CStr text;
      const uint32_t hresult = connector->Get(kReceiveBindings, text);
      if (hresult == kADsOk) {
        AddBindings(text, bindings);
      } else {
        detail.Format(
            "Failed to find Exchange server/protocols/SMTP Receive Connectors/Default "
            "%s/msExchSMTPReceiveBindings setting (0x%x)",
            names.GetAt(0), hresult);
      }
      result = kADSISuccess;
    }
    return result;
  }
  std::unique_ptr<CADsObject> smtp;
  const int32_t opened = OpenExchangeSmtpProtocol(domain, machine, user, password, dns.GetAt(0),
                                                  smtpInstance, smtp, detail);
  if (opened != kADSISuccess) return opened;
  CStr text;
  const uint32_t hresult = smtp->Get(kServerBindings, text);
  if (hresult == kADsOk) {
    AddBindings(text, bindings);
  } else {
    detail.Format("Failed to find Exchange server/protocols/SMTP/%ld/msExchServerBindings setting (0x%x)",
                  static_cast<long>(smtpInstance), hresult);
  }
  return kADSISuccess;
}

// Replaces the whole set of bindings with the comma-separated ones given. On 2013 nothing is
// written and the call succeeds. The two storage forms want different text, so each branch
// completes the values in its own way before the shared write below.
int32_t CADSIClient::SetExchangeServerBindings(const char* domain, const char* machine,
                                               const char* user, const char* password,
                                               int32_t serverIndex, int32_t smtpInstance,
                                               const char* binding, CStr& detail) {
  CSZList dns;
  CSZList names;
  int32_t version = kExchangeUnknown;
  const int32_t located = LocateWithVersion(domain, machine, user, password, kLocateStrict,
                                            kVersionFailure, serverIndex, dns, names, version,
                                            detail);
  if (located != 1) return located;
  if (version == kExchange2013) return kADSISuccess;
  std::vector<std::string> values;
  std::unique_ptr<CADsObject> object;
  const char* attribute = nullptr;
  if (version == kExchange2007 || version == kExchange2010) {
    const int32_t opened =
        OpenReceiveConnector(domain, machine, user, password, dns.GetAt(serverIndex),
                             names.GetAt(serverIndex), nullptr, object, detail);
    if (opened != kADSISuccess) return opened;
    for (std::string value : SplitBindings(binding)) {
      if (value[0] == ':') value = "0.0.0.0" + value;
      values.push_back(value);
    }
    attribute = kReceiveBindings;
  } else {
    const int32_t opened = OpenExchangeSmtpProtocol(domain, machine, user, password, dns.GetAt(0),
                                                    smtpInstance, object, detail);
    if (opened != kADSISuccess) return opened;
    for (std::string value : SplitBindings(binding)) {
      // The virtual server form is address, port and host name with colons between, so the value
      // must end in a colon when no host is given: ":25" becomes ":25:".
      if (value.back() != ':') value += ":";
      values.push_back(value);
    }
    attribute = kServerBindings;
  }
  // No usable binding, as with a null, empty or "," text, is reported as a bad parameter without
  // touching the directory. SetInfo runs only after the values were accepted.
  uint32_t hresult = values.empty() ? kADsBadParameter : object->PutTexts(attribute, values);
  if (hresult == kADsOk) hresult = object->SetInfo();
  if (hresult == kADsOk) return kADSISuccess;
  // Comparing the pointers is enough, because attribute was set from one of these two arrays
  // above.
  if (attribute == kReceiveBindings) {
    detail.Format(
        "Failed to set Exchange server/protocols/SMTP Receive Connectors/Default "
        "%s/msExchSMTPReceiveBindings setting (0x%x)",
        names.GetAt(0), hresult);
  } else {
    detail.Format("Failed to set Exchange server/protocols/SMTP/%ld/msExchServerBindings setting (0x%x)",
                  static_cast<long>(smtpInstance), hresult);
  }
  return kADSIError;
}

// For 2007 to 2013 the connectors are searched for one that serves every address, and the first
// that is switched off or has a smart host decides. Other versions keep host and type on the SMTP
// protocol object. Outputs are written only where a value or its absence was established, so the
// caller should set them beforehand.
int32_t CADSIClient::GetSendConnectorSettings(const char* domain, const char* machine,
                                              const char* user, const char* password,
                                              int32_t serverIndex, int32_t smtpInstance,
                                              int32_t& smartHostType, CStr& smartHost,
                                              CStr& detail) {
  CSZList dns;
  CSZList names;
  int32_t version = kExchangeUnknown;
  const int32_t located = LocateWithVersion(domain, machine, user, password, kLocateLenient,
                                            kVersionFailure, serverIndex, dns, names, version,
                                            detail);
  if (located != 1) return located;
  if (IsNewStyle(version)) {
    CSZList connectors;
    CSZList connectorNames;
    int32_t result = FindSendConnectors(domain, machine, user, password, serverIndex, connectors,
                                        connectorNames, detail);
    // Finding no send connector is not a failure: there is no smart host to report, and the
    // outputs stay as they are.
    if (result == kADSISearchFailure) return kADSISuccess;
    if (result != kADSISuccess) return result;
    for (int32_t index = 0; index < connectors.GetCount(); index++) {
      const char* dn = connectors.GetAt(index);
      std::unique_ptr<CADsObject> connector;
      result = OpenSendConnector(domain, machine, user, password, dn, connector, detail);
      // A connector that does not open is skipped. Its code remains in result and is returned only
      // if no later open replaces it and no connector decides the answer.
      if (result != kADSISuccess) continue;
      CStr routing;
      uint32_t hresult = connector->Get(kRoutingList, routing);
      // Without an address space the connector cannot be the one sought; the type is set to 0 and
      // the search goes on.
      if (hresult == kADsPropertyNotFound) {
        smartHostType = 0;
        continue;
      }
      if (hresult != kADsOk || std::strcmp(routing.GetTextOrEmpty(), kAnyAddressSpace) != 0) {
        continue;
      }
      CStr enabled;
      hresult = connector->Get(kSendEnabled, enabled);
      // A missing enabled flag is accepted and counts as enabled. Other read errors rule the
      // connector out.
      if (hresult != kADsOk && hresult != kADsPropertyNotFound) {
        detail.Format("Failed to get Send Connector enabled flag for %s (0x%x)", dn, hresult);
        continue;
      }
      // A disabled connector for all addresses ends the search with an empty smart host;
      // smartHostType is not changed here.
      if (hresult == kADsOk && strcasecmp(enabled.GetTextOrEmpty(), "TRUE") != 0) {
        smartHost.Empty();
        return kADSISuccess;
      }
      CStr host;
      hresult = connector->Get(kSmartHost, host);
      if (hresult == kADsOk) {
        // The same type value that SetSendConnectorSmartHost writes for versions other than 2000.
        smartHostType = 2;
        smartHost.Assign(host);
        return kADSISuccess;
      }
      // A connector with no smart host does not end the search, since a later one may have it.
      if (hresult == kADsPropertyNotFound) {
        smartHost.Empty();
      } else {
        detail.Format("Failed to find Exchange Send Connector smarthost setting for %s (0x%x)", dn,
                      hresult);
      }
    }
    return result;
  }
  std::unique_ptr<CADsObject> smtp;
  int32_t result = OpenExchangeSmtpProtocol(domain, machine, user, password, dns.GetAt(0),
                                            smtpInstance, smtp, detail);
  if (result != kADSISuccess) return result;
  CStr value;
  // Host and type are read independently. A failure of either is described in detail only, and the
  // return value stays that of the successful open.
  uint32_t hresult = smtp->Get(kSmartHost, value);
  if (hresult == kADsOk) {
    smartHost.Assign(value);
  } else if (hresult == kADsPropertyNotFound) {
    smartHost.Empty();
  } else {
    detail.Format("Failed to find Exchange server/protocols/SMTP/%ld/msExchSmtpSmartHost setting (0x%x)",
                  static_cast<long>(smtpInstance), hresult);
  }
  hresult = smtp->Get(kSmartHostType, value);
  if (hresult == kADsOk) {
    // The type arrives as text; text that does not start with a number gives 0.
    smartHostType = static_cast<int32_t>(std::strtol(value.GetTextOrEmpty(), nullptr, 10));
  } else if (hresult == kADsPropertyNotFound) {
    smartHostType = 0;
  } else {
    detail.Format(
        "Failed to find Exchange server/protocols/SMTP/%ld/msExchSmtpSmartHostType setting (0x%x)",
        static_cast<long>(smtpInstance), hresult);
  }
  return result;
}

// A non-empty smartHost is set, while a null or empty one means unset. For 2007 to 2013 an
// existing connector is changed if possible and otherwise one is created. The branch follows the
// version read from the directory; the version parameter matters only for the host type written at
// the end.
int32_t CADSIClient::SetSendConnectorSmartHost(const char* domain, const char* machine,
                                               const char* user, const char* password,
                                               int32_t serverIndex, int32_t version,
                                               int32_t smtpInstance, const char* smartHost,
                                               CStr& detail) {
  CSZList dns;
  CSZList names;
  int32_t liveVersion = kExchangeUnknown;
  const int32_t located = LocateWithVersion(domain, machine, user, password, kLocateVersion,
                                            kVersionFailure, serverIndex, dns, names, liveVersion,
                                            detail);
  if (located != 1) return located;
  const char* host = smartHost != nullptr ? smartHost : "";
  if (IsNewStyle(liveVersion)) {
    CSZList connectors;
    CSZList connectorNames;
    int32_t result = FindSendConnectors(domain, machine, user, password, serverIndex, connectors,
                                        connectorNames, detail);
    // A search failure is let through, because the answer to having no connector is to create one.
    if (result != kADSISuccess && result != kADSISearchFailure) return result;
    bool done = false;
    bool stop = false;
    for (int32_t index = 0; index < connectors.GetCount() && !stop; index++) {
      const char* dn = connectors.GetAt(index);
      std::unique_ptr<CADsObject> connector;
      if (OpenSendConnector(domain, machine, user, password, dn, connector, detail) !=
          kADSISuccess) {
        // Remembered but not final: a later connector that takes the change sets the result back
        // to success.
        result = kADSIError;
        continue;
      }
      CStr name;
      CStr routing;
      connector->Get("cn", name);
      connector->Get(kRoutingList, routing);
      // Ours is any connector whose name contains kOwnSendConnector, in that exact case. It is
      // accepted whatever its address space; a foreign one must serve exactly "smtp:*;1".
      const bool ours = std::strstr(name.GetTextOrEmpty(), kOwnSendConnector) != nullptr;
      if (!ours && std::strcmp(routing.GetTextOrEmpty(), kAnyAddressSpace) != 0) continue;
      if (*host != 0) {
        // The first connector taken gets the smart host.
        stop = true;
        connector->PutText(kSmartHost, host);
        // Our connector may have been switched off by an earlier unset, so setting a host turns it
        // on again. A foreign connector keeps its own enabled state.
        if (ours) connector->PutBoolean(kSendEnabled, true);
        const uint32_t hresult = connector->SetInfo();
        if (hresult != kADsOk) {
          detail.Format("Failed to find Exchange Send Connector smarthost setting for %s (0x%x)",
                        dn, hresult);
          result = kADSIError;
          break;
        }
        result = kADSISuccess;
        done = true;
      } else if (ours) {
        // Every connector of ours is switched off.
        connector->PutBoolean(kSendEnabled, false);
        const uint32_t hresult = connector->SetInfo();
        if (hresult != kADsOk) {
          detail.Format("Commit failed 0x%x", hresult);
          result = kADSIError;
          continue;
        }
        result = kADSISuccess;
        done = true;
      } else {
        // A foreign connector is left unchanged when the host is to be unset; the message is all
        // that records it.
        detail.AssignCString("Cannot unset smarthost on unknown connector");
      }
    }
    if (result != kADSISuccess && result != kADSISearchFailure) return result;
    if (done) return kADSISuccess;
    // Reached when no connector was changed and no error remains, which includes the search
    // failure let through above. The address space "*" makes the new connector match
    // kAnyAddressSpace on the next call.
    return CreateSendConnector(domain, machine, user, password, kOwnSendConnector, "*", host,
                               detail);
  }
  std::unique_ptr<CADsObject> smtp;
  const int32_t opened = OpenExchangeSmtpProtocol(domain, machine, user, password, dns.GetAt(0),
                                                  smtpInstance, smtp, detail);
  if (opened != kADSISuccess) return opened;
  // Host and type are both put before the one SetInfo, so they are committed together.
  smtp->PutText(kSmartHost, host);
  smtp->PutLong(kSmartHostType, version == kExchange2000 ? 1 : 2);
  const uint32_t hresult = smtp->SetInfo();
  if (hresult != kADsOk) {
    detail.Format("Failed to set Exchange server/protocols/SMTP/%ld/msExchSmtpSmartHost setting (0x%x)",
                  static_cast<long>(smtpInstance), hresult);
    return kADSIError;
  }
  return kADSISuccess;
}

// Creates the connector under the "SMTP Receive Connectors" container with a fixed set of
// attributes. The frontend flag changes just two of them, the protocol options and the role.
// detail is appended to, which keeps the text FindContainerDN left there, and log records the
// container used.
int32_t CADSIClient::CreateReceiveConnector(const char* domain, const char* machine,
                                            const char* user, const char* password,
                                            const char* name, const char* address, int32_t port,
                                            bool frontend, CStr& detail, CStr& log) {
  CStr container;
  const int32_t found = FindContainerDN(domain, machine, user, password, 0,
                                        "msExchProtocolCfgSMTPContainer", "SMTP Receive Connectors",
                                        container, detail);
  if (found != kADSISuccess) {
    detail.Append("Container not found");
    return found;
  }
  log.Append(container.GetTextOrEmpty());
  log.Append("\n");
  auto number = [](int64_t value) { return std::vector<std::string>{std::to_string(value)}; };
  const CADsAttributes attributes = {
      {"objectClass", {"msExchSmtpReceiveConnector"}},
      {"objectCategory",
       {std::string("CN=ms-Exch-Smtp-Receive-Connector,CN=Schema,CN=Configuration,") +
        DomainPart(container.GetTextOrEmpty())}},
      {"msExchSMTPExtendedProtectionPolicy", number(0)},
      {"msExchSmtpReceiveEnabled", {"TRUE"}},
      {"msExchSmtpReceiveInboundSecurityFlag", number(31)},
      {"msExchVersion", number(kExchangeObjectVersion)},
      {"msExchSmtpReceiveConnectionInactivityTimeout", number(300)},
      {"msExchSmtpReceiveConnectionTimeout", number(600)},
      {"msExchSmtpReceiveMaxAcknowledgementDelay", number(30)},
      {"msExchSmtpReceiveMaxHeaderSize", number(131072)},
      {"msExchSmtpReceiveMaxHopCount", number(60)},
      {"msExchSmtpReceiveMaxLocalHopCount", number(12)},
      {"msExchSmtpReceiveMaxLogonFailures", number(3)},
      {"msExchSmtpReceiveMaxProtocolErrors", number(5)},
      {"msExchSmtpReceiveMaxRecipientsPerMessage", number(200)},
      {"msExchSmtpReceiveMessageRateSource", number(1)},
      {"msExchSmtpReceiveProtocolOptions", number(frontend ? 957 : 447)},
      {"msExchSmtpReceiveProtocolRestrictions", number(0)},
      {"msExchSmtpReceiveProtocolLoggingLevel", number(1)},
      {"msExchSmtpReceiveMaxInboundConnections", number(5000)},
      {"msExchSMTPReceiveMaxInboundConnectionsPercPerSource", number(2)},
      {"msExchSmtpReceiveMaxInboundConnectionsPerSource", number(20)},
      {"msExchSmtpReceiveMaxMessageSize", number(64748736)},
      {"msExchSmtpReceiveRole", number(frontend ? 16384 : 32)},
      {"msExchSmtpReceiveTarpitInterval", number(0)},
      {"msExchSMTPReceiveConnectorFQDN", {HostName()}},
      {"msExchSmtpReceiveRemoteIpRanges", {"127.0.0.0-127.255.255.255"}},
      {"msExchSmtpReceiveBindings",
       {std::string(address != nullptr ? address : "") + ":" + std::to_string(port)}},
  };
  // The path addresses the container; the new object is named relative to it by the "cn=" text
  // below.
  const std::string path = ServerPart(domain, machine) + container.GetTextOrEmpty();
  const std::string child = std::string("cn=") + (name != nullptr ? name : "");
  const uint32_t hresult =
      CreateDirectoryObject(path.c_str(), user, password, child.c_str(), attributes);
  if (hresult != kADsOk) {
    detail.AppendFormat("->Failed to create new msExchSmtpReceiveConnector %ld 0x%x",
                        static_cast<long>(kReceiveConnectorAttributes), hresult);
    return kADSIError;
  }
  return kADSISuccess;
}

namespace {

// Deletes the named child of a container when it is there: 0 deleted, 1 not there, -1
// refused (the detail says why).
int32_t DeleteChild(CADSIClient& client, const std::string& path, const char* user,
                    const char* password, const char* question, CStr& detail, CStr& log) {
  log.Append("GetObject");
  log.Append(path.c_str());
  log.Append("\n");
  // Without ADSI's implicit credentials, the caller's account binds.
  std::unique_ptr<CADsObject> object;
  // The object is opened before anything is deleted; if that does not succeed, nothing has been
  // changed.
  if (client.OpenObject(path.c_str(), user, password, object) != kADsOk) return 1;
  log.Append(question);
  // The flag argument of DeleteObject is reserved in ADSI and must be 0.
  const uint32_t hresult = object->DeleteObject(0);
  if (hresult != kADsOk) {
    detail.Format("Failed to delete %s (%s 0x%x)", object->GetDN().c_str(), ADSIErrorText(hresult),
                  hresult);
    return kADSIError;
  }
  log.Append("Deleted\n");
  return 0;
}

}  // namespace

// Finds the container, then deletes the child of that name in it. Only a container that is not
// found or a refused deletion is reported as a failure.
int32_t CADSIClient::DeleteReceiveConnector(const char* domain, const char* machine,
                                            const char* user, const char* password,
                                            const char* name, CStr& detail, CStr& log) {
  log.Append("ExchangeDeleteRecvConnector\n");
  CStr container;
  const int32_t found = FindContainerDN(domain, machine, user, password, 0,
                                        "msExchProtocolCfgSMTPContainer", "SMTP Receive Connectors",
                                        container, detail);
  if (found != kADSISuccess) return found;
  // A DN runs from the object up to the root, so the child's "cn=" comes before the container:
  // "cn=name," and then the container's DN.
  const std::string path = ServerPart(domain, machine) + "cn=" + (name != nullptr ? name : "") +
                           "," + container.GetTextOrEmpty();
  // DeleteChild's 1 also counts as success, so the deletion can be repeated. DeleteSendConnector
  // treats that value differently.
  return DeleteChild(*this, path, user, password, "QI Delete ", detail, log) < 0 ? kADSIError
                                                                                 : kADSISuccess;
}

// Creates a connector of this name in every routing group container that has an MTA to send
// through. The containers are handled one after another, and each overwrites result, so the return
// value is that of the last one tried, while detail gathers the messages of all.
int32_t CADSIClient::CreateSendConnector(const char* domain, const char* machine,
                                         const char* user, const char* password,
                                         const char* name, const char* addressSpace,
                                         const char* smartHost, CStr& detail) {
  CSZList containers;
  CSZList containerNames;
  int32_t result = FindConnectorContainers(domain, machine, user, password, 0, containers,
                                           containerNames, detail);
  if (result != kADSISuccess) {
    detail.Append("Container not found");
    return result;
  }
  // The value returned when containers were found but none of them is a routing group.
  result = kADSISearchFailure;
  for (int32_t index = 0; index < containers.GetCount(); index++) {
    const char* container = containers.GetAt(index);
    if (std::strstr(container, kRoutingGroup) == nullptr) continue;
    CSZList mtas;
    CSZList mtaNames;
    // The lookup writes to its own detail, which is dropped; the caller gets the fixed message
    // below instead.
    CStr mtaDetail;
    if (FindExchangeMTAs(domain, machine, user, password, 0, mtas, mtaNames, mtaDetail) !=
            kADSISuccess ||
        mtas.GetCount() == 0) {
      result = kADSIError;
      detail.Append("Failed to find suitable MTA for send connector");
      continue;
    }
    CStr bridgehead(mtas.GetAt(0));
    // The bridgehead is the server's SMTP protocol object, whose DN is derived from that of the
    // MTA. "CN=Microsoft MTA,CN=EX1,..." is cut to "CN=EX1,..." and becomes
    // "CN=1,CN=SMTP,CN=Protocols,CN=EX1,...". The finder passed in makes the match ignore case;
    // its const_cast only meets the expected return type.
    bridgehead.ReplaceAllUsing("CN=Microsoft MTA,", "", [](const char* text, const char* pattern) {
      return const_cast<char*>(strcasestr(text, pattern));
    });
    std::string host = smartHost != nullptr ? smartHost : "";
    if (IsDottedIPv4(host.c_str())) host = "[" + host + "]";
    const CADsAttributes attributes = {
        {"objectClass", {"msExchRoutingSMTPConnector"}},
        {"homeMTA", {mtas.GetAt(0)}},
        {"msExchSourceBridgeheadServersDN",
         {std::string("CN=1,CN=SMTP,CN=Protocols,") + bridgehead.GetTextOrEmpty()}},
        {"deliveryMechanism", {"2"}},
        {"msExchSmtpSmartHost", {host}},
        {"msExchSmtpSendPort", {"25"}},
        {"routingList",
         {std::string("smtp:") + (addressSpace != nullptr ? addressSpace : "") + ";1"}},
        {"msExchMinAdminVersion", {"-2147453113"}},
        {"msExchVersion", {std::to_string(kExchangeObjectVersion)}},
    };
    const std::string path = ServerPart(domain, machine) + container;
    const std::string child = std::string("cn=") + (name != nullptr ? name : "");
    const uint32_t hresult =
        CreateDirectoryObject(path.c_str(), user, password, child.c_str(), attributes);
    if (hresult != kADsOk) {
      result = kADSIError;
      detail.AppendFormat("->Failed to create new msExchRoutingSMTPConnector 0x%x", hresult);
    } else {
      result = kADSISuccess;
    }
  }
  return result;
}

// Tries the name in each routing group container, since CreateSendConnector may have made one in
// several of them. If none holds it, kADSISearchFailure is returned.
int32_t CADSIClient::DeleteSendConnector(const char* domain, const char* machine,
                                         const char* user, const char* password,
                                         const char* name, CStr& detail, CStr& log) {
  log.Append("ExchangeDeleteSendConnector\n");
  CSZList containers;
  CSZList containerNames;
  int32_t result = FindConnectorContainers(domain, machine, user, password, 0, containers,
                                           containerNames, detail);
  if (result != kADSISuccess) return result;
  result = kADSISearchFailure;
  for (int32_t index = 0; index < containers.GetCount(); index++) {
    const char* container = containers.GetAt(index);
    if (std::strstr(container, kRoutingGroup) == nullptr) continue;
    const std::string path = ServerPart(domain, machine) + "cn=" + (name != nullptr ? name : "") +
                             "," + container;
    const int32_t deleted = DeleteChild(*this, path, user, password, "QI ", detail, log);
    // A refused deletion outweighs any success, before or after it, yet the remaining containers
    // are still worked through. A child that is not there changes nothing.
    if (deleted == 0 && result != kADSIError) result = kADSISuccess;
    if (deleted < 0) result = kADSIError;
  }
  return result;
}
