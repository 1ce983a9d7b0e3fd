// CADSIClient: the system's access to Active Directory. ADSI does not exist on Linux; the
// client speaks LDAP to the directory instead (adsi_directory.h), through the same
// operations and result codes, so that Active Directory logins and user imports work
// against a domain controller (or any LDAP directory with its attributes).
//
// Interface:
//   Load() -> 0 (the LDAP layer is always there); Unload(); SetTransport(transport,
//     caFile): how every connection is made (CLDAPClient's transports; plain LDAP only
//     when configured);
//   OpenObject(path, user, password, &object) -> COM result: binds "LDAP://host[:port]/DN"
//     (or ".../RootDSE") with the account, or without one when the user is empty;
//   CreateDirectoryObject(containerPath, user, password, relativeName, attributes) -> COM
//     result of creating the child (attributes without a text are left out; without an
//     "objectCategory" the object gets its first class as category, as Active Directory
//     fills it in, where the directory's schema has a place for one);
//   BuildLDAPPath(domain, machine, port, &out): the server part "LDAP://.../";
//   CheckADLogin(domain, machine, port, adminUser, adminPassword, user, password, &result,
//     &detail) -> 0, -1, -7, -8 or -13 (detail receives the path used);
//   ImportADUsers(domain, machine, user, password, filter, &users, &detail, &result,
//     extraFields) -> 0, -5, -8 or a CADsSearch::Open result;
//   CreateIISVirtualDir / DeleteIISVirtualDir, Get/SetIISSmtpSmartHost,
//     Get/SetIISSmtpBindings, TestIISRootAccess: the IIS objects below "IIS://LocalHost/"
//     (iis_configuration.cpp); TestIISVirtualDir() the "-testiis" round trip there;
//   ADSIResultText(code), ADSIErrorText(hresult), ADSIErrorMessage(hresult, &out).
//
// The Exchange configuration lives in the directory below "CN=Microsoft Exchange,
// CN=Services,CN=Configuration," and the domain's naming context; it is read and
// written over the same LDAP layer (exchange_discovery.cpp: servers, versions, journal
// recipient; exchange_connectors.cpp: SMTP bindings, smart hosts, connectors;
// directory_listings.cpp: organisational units, mailboxes, one entry's address, password
// change). Every operation begins with domain, machine, user and password, answers the
// codes above (-2 while not loaded) and writes what failed into its detail text.
// Searches use filters as LDAP writes them (RFC 4515); a filter wrapped in a redundant
// pair of brackets, which ADSI accepts, is unwrapped first.
//
// Names: a user written "DOMAIN\name" or as a user principal name ("name@domain") is
// looked up in the directory (sAMAccountName or userPrincipalName) with the call's admin
// account and bound as the entry found; a directory that refuses the lookup gets the name
// as written, which Active Directory accepts. A name that finds no entry is a logon
// failure.
//
// Security: an empty password is refused before any bind (an empty simple bind is an
// anonymous one, which servers accept); passwords appear in no text. Values put into
// search filters are escaped.
#ifndef SHARED_USERS_ADSI_CLIENT_H
#define SHARED_USERS_ADSI_CLIENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/users/adsi_directory.h"
#include "shared/users/directory_user.h"

class CSZList;
struct VARIANT;

// Directory result codes that callers tell apart.
inline constexpr int32_t kADSISuccess = 0;
inline constexpr int32_t kADSIError = -1;
inline constexpr int32_t kADSIRequiredDataMissing = -2;
inline constexpr int32_t kADSIAttributeNotFound = -3;
inline constexpr int32_t kADSIObjectBindFailure = -4;
inline constexpr int32_t kADSISearchFailure = -5;
inline constexpr int32_t kADSINotImplemented = -6;
inline constexpr int32_t kADSIUserLogonFailure = -7;
inline constexpr int32_t kADSIAdminLogonFailure = -8;
inline constexpr int32_t kADSIServerDown = -9;
inline constexpr int32_t kADSIBadParameter = -10;
inline constexpr int32_t kADSIMissingDomain = -11;
inline constexpr int32_t kADSINoSingleServer = -12;
inline constexpr int32_t kADSIInvalidPath = -13;
// The COM result of an operation the platform does not implement.
inline constexpr uint32_t kComNotImplemented = 0x80004001u;

using CADsAttributes = std::vector<std::pair<std::string, std::vector<std::string>>>;
using CADsObjectList = std::vector<std::unique_ptr<CADsObject>>;

// Exchange version codes.
inline constexpr int32_t kExchangeUnknown = 0;
inline constexpr int32_t kExchange2000 = 1;
inline constexpr int32_t kExchange2003 = 2;
inline constexpr int32_t kExchange2007 = 3;
inline constexpr int32_t kExchange2010 = 4;
inline constexpr int32_t kExchange2013 = 5;

inline constexpr char kExchangeConfigurationBase[] =
    "CN=Microsoft Exchange,CN=Services,CN=Configuration,";
inline constexpr char kOwnSendConnector[] = "Brindlow Outbound Processing";

class CADSIClient {
 public:
  CADSIClient() = default;
  virtual ~CADSIClient() { Unload(); }
  CADSIClient(const CADSIClient&) = delete;
  CADSIClient& operator=(const CADSIClient&) = delete;

  int32_t Load();
  void Unload() { loaded = false; }
  bool IsLoaded() const { return loaded; }
  void SetTransport(int32_t newTransport, const char* newCAFile);

  uint32_t OpenObject(const char* path, const char* user, const char* password,
                      std::unique_ptr<CADsObject>& object);
  uint32_t CreateDirectoryObject(const char* containerPath, const char* user,
                                 const char* password, const char* relativeName,
                                 const CADsAttributes& attributes);
  static void BuildLDAPPath(const char* domain, const char* machine, int32_t port, CStr& out);

  int32_t CheckADLogin(const char* domain, const char* machine, int32_t port, const char* adminUser,
                       const char* adminPassword, const char* user, const char* password,
                       uint32_t& result, CStr& detail);
  int32_t ImportADUsers(const char* domain, const char* machine, const char* user,
                        const char* password, const char* filter,
                        std::unique_ptr<CDirectoryUserList>& users, CStr& detail,
                        uint32_t& result, const CSZList* extraFields);

  // Exchange servers and objects (exchange_discovery.cpp). serverIndex -1 picks this
  // machine's server.
  int32_t ListExchangeServers(const char* domain, const char* machine, const char* user,
                              const char* password, CSZList& dns, CSZList& names, CStr& detail);
  int32_t FindExchangeObjects(const char* domain, const char* machine, const char* user,
                              const char* password, int32_t serverIndex, const char* category,
                              CSZList& dns, CSZList& names, CStr& detail);
  int32_t FindConnectorContainers(const char* domain, const char* machine, const char* user,
                                  const char* password, int32_t serverIndex, CSZList& dns,
                                  CSZList& names, CStr& detail);
  int32_t FindSendConnectors(const char* domain, const char* machine, const char* user,
                             const char* password, int32_t serverIndex, CSZList& dns,
                             CSZList& names, CStr& detail);
  int32_t FindExchangeMTAs(const char* domain, const char* machine, const char* user,
                           const char* password, int32_t serverIndex, CSZList& dns,
                           CSZList& names, CStr& detail);
  int32_t FindContainerDN(const char* domain, const char* machine, const char* user,
                          const char* password, int32_t serverIndex, const char* category,
                          const char* text, CStr& dn, CStr& detail);
  static int32_t SelectLocalExchangeServer(const CSZList& names, int32_t& index);
  int32_t OpenExchangeSmtpProtocol(const char* domain, const char* machine, const char* user,
                                   const char* password, const char* serverDN, int32_t instance,
                                   std::unique_ptr<CADsObject>& object, CStr& detail);
  int32_t OpenSendConnector(const char* domain, const char* machine, const char* user,
                            const char* password, const char* connectorDN,
                            std::unique_ptr<CADsObject>& object, CStr& detail);
  int32_t OpenReceiveConnector(const char* domain, const char* machine, const char* user,
                               const char* password, const char* serverDN, const char* serverName,
                               const char* prefix, std::unique_ptr<CADsObject>& object,
                               CStr& detail);
  int32_t OpenExchangeOrganization(const char* domain, const char* machine, const char* user,
                                   const char* password, const char* serverDN,
                                   std::unique_ptr<CADsObject>& object, CStr& detail);
  int32_t GetExchangeServerVersion(const char* domain, const char* machine, const char* user,
                                   const char* password, int32_t serverIndex, CStr& versionText,
                                   int32_t& version, CStr& detail);
  int32_t GetExchangeVersionText(const char* domain, const char* machine, const char* user,
                                 const char* password, int32_t serverIndex, int32_t smtpInstance,
                                 int32_t& hasHubTransport, CStr& detail);
  int32_t ListMailboxDatabases(const char* domain, const char* machine, const char* user,
                               const char* password, const char* serverDN,
                               const char* serverName, CADsObjectList& databases, CStr& detail);
  int32_t GetExchangeJournalRecipient(const char* domain, const char* machine, const char* user,
                                      const char* password, int32_t serverIndex,
                                      CStr& recipient, int32_t& heuristics, CStr& detail);
  int32_t SetExchangeJournalRecipient(const char* domain, const char* machine, const char* user,
                                      const char* password, int32_t serverIndex,
                                      const char* recipient, CStr& detail);
  static int32_t CommonNameFromDN(const char* dn, CStr& out);

  // Exchange SMTP receivers, smart hosts and connectors (exchange_connectors.cpp).
  int32_t GetReceiveConnectorEnabled(const char* domain, const char* machine, const char* user,
                                     const char* password, int32_t serverIndex,
                                     int32_t smtpInstance, int32_t& enabled, CStr& detail,
                                     CStr& readDetail);
  int32_t SetReceiveConnectorEnabled(const char* domain, const char* machine, const char* user,
                                     const char* password, int32_t serverIndex,
                                     int32_t smtpInstance, bool enable, CStr& detail,
                                     CStr* log);
  int32_t GetExchangeServerBindings(const char* domain, const char* machine, const char* user,
                                    const char* password, int32_t serverIndex,
                                    int32_t smtpInstance, CSZList& bindings, CStr& detail);
  int32_t SetExchangeServerBindings(const char* domain, const char* machine, const char* user,
                                    const char* password, int32_t serverIndex,
                                    int32_t smtpInstance, const char* binding, CStr& detail);
  int32_t GetSendConnectorSettings(const char* domain, const char* machine, const char* user,
                                   const char* password, int32_t serverIndex,
                                   int32_t smtpInstance, int32_t& smartHostType,
                                   CStr& smartHost, CStr& detail);
  int32_t SetSendConnectorSmartHost(const char* domain, const char* machine, const char* user,
                                    const char* password, int32_t serverIndex, int32_t version,
                                    int32_t smtpInstance, const char* smartHost, CStr& detail);
  int32_t CreateReceiveConnector(const char* domain, const char* machine, const char* user,
                                 const char* password, const char* name, const char* address,
                                 int32_t port, bool frontend, CStr& detail, CStr& log);
  int32_t DeleteReceiveConnector(const char* domain, const char* machine, const char* user,
                                 const char* password, const char* name, CStr& detail,
                                 CStr& log);
  int32_t CreateSendConnector(const char* domain, const char* machine, const char* user,
                              const char* password, const char* name, const char* addressSpace,
                              const char* smartHost, CStr& detail);
  int32_t DeleteSendConnector(const char* domain, const char* machine, const char* user,
                              const char* password, const char* name, CStr& detail, CStr& log);

  // Directory listings and the password change (directory_listings.cpp).
  int32_t ListOrganizationalUnits(const char* domain, const char* machine, const char* user,
                                  const char* password, CSZList& dns, CStr& detail);
  int32_t ListExchangeMailboxes(const char* domain, const char* machine, const char* user,
                                const char* password, CSZList* mails, uint32_t& result);
  int32_t ListADUserAddresses(const char* domain, const char* machine, const char* user,
                              const char* password, const char* distinguishedName, CStr& mail,
                              uint32_t& result);
  int32_t TestChangePassword(const char* domain, const char* machine, const char* adminUser,
                             const char* adminPassword, const char* user,
                             const char* newPassword, uint32_t& result);
  std::unique_ptr<CADsObject> PrintObjectName(const char* path, const char* user,
                                              const char* password);
  // A VARIANT array of the wide texts (adsi_values.cpp) -> COM result.
  static uint32_t BuildVarArrayStr(const char16_t* const* texts, int32_t count, VARIANT& out);
  // No LDAP object has methods to invoke: kADsUnknownName.
  static uint32_t InvokeBoolMethod(CADsObject* object, const char* method);

  // IIS configuration objects (iis_configuration.cpp), in the platform's IIS object store.
  int32_t CreateIISVirtualDir(int32_t site, const char* name, const char* folderPath,
                              CStr& detail, int32_t accessFlags);
  int32_t DeleteIISVirtualDir(int32_t site, const char* name, const char* folderPath,
                              CStr& detail, int32_t accessFlags);
  int32_t GetIISSmtpSmartHost(int32_t instance, int32_t& smartHostType, CStr& smartHost);
  int32_t SetIISSmtpSmartHost(int32_t instance, const char* smartHost, int32_t& oldType,
                              CStr& oldSmartHost, CStr& detail);
  int32_t GetIISSmtpBindings(int32_t instance, CSZList& bindings);
  int32_t SetIISSmtpBindings(int32_t instance, const char* binding, CSZList& oldBindings,
                             CStr& detail);
  int32_t TestIISRootAccess();

 private:
  // Finds the server an Exchange operation works on: 1 with index, dns and names set,
  // else the operation's answer (see kLocate*).
  int32_t LocateExchangeServer(const char* domain, const char* machine, const char* user,
                               const char* password, int32_t locateKind, int32_t& index,
                               CSZList& dns, CSZList& names, CStr& detail);
  // Locates the server and reads its version: 1 with everything set, else the answer.
  int32_t LocateWithVersion(const char* domain, const char* machine, const char* user,
                            const char* password, int32_t locateKind, const char* versionFailure,
                            int32_t& index, CSZList& dns, CSZList& names, int32_t& version,
                            CStr& detail);
  int32_t SetConnectorEnabled(const char* domain, const char* machine, const char* user,
                              const char* password, const char* serverDN, const char* serverName,
                              const char* firstName, const char* prefix, bool enable,
                              CStr& detail);
  uint32_t ResolveBindName(CLDAPClient& connection, const CADsPathParts& parts, const char* name,
                           std::string& out, bool asSearchAccount);

  bool loaded = false;
  int32_t transport = kLDAPStartTLS;
  CStr caFile;
  // The account that looks user names up while a login is checked.
  CStr searchUser;
  CStr searchPassword;
};

// How LocateExchangeServer answers an index beyond the servers found.
inline constexpr int32_t kLocateLenient = 0;  // 0, "Multiple ..." with several
inline constexpr int32_t kLocateVersion = 1;  // -12 with several
inline constexpr int32_t kLocateStrict = 2;   // -10 with one, -12 with several

int32_t ExchangeVersionFromText(const char* text);
int32_t OrganizationNameFromDN(const char* dn, CStr& out);
// An ADSI filter as LDAP takes it: a redundant outer pair of brackets removed.
std::string NormalizeADsFilter(const char* filter);

const char* ADSIResultText(int32_t code);
const char* ADSIErrorText(uint32_t hresult);
const char* ADSIErrorMessage(uint32_t hresult, CStr& out);

// "-testiis": a fresh client creates the virtual directory kIISTestVirtualDir for the
// system's temporary folder on web site 1 (read, script and execute, default document)
// and deletes it again. Prints nothing; 0 when both worked, else the first failing result.
inline constexpr char kIISTestVirtualDir[] = "test";
int32_t TestIISVirtualDir();

#endif  // SHARED_USERS_ADSI_CLIENT_H
