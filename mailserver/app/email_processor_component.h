// CEmailProcessorComponent: the component side of the e-mail processor ("emailprocessor",
// "Email Processor"): its settings (the local domains with the primary domain, the
// administrator addresses, the one-time import of a legacy outbound-recipient file),
// the recording of each loaded e-mail's sender/recipient routes in the user database,
// its statistics counters, its admin verbs and its memory report. The e-mail processor
// (the state machine that steps e-mails through the processes) derives from it.
//
// Interface:
//   Configure(config, schema, section) -> 1: the log, the import of "<data>XXR.dat", the
//     local domains ("smtpserver:domains", "smtpserver:domainprimary"), the
//     administrator addresses ("administrator:emailaddresslist"), the data folder;
//   ClassifyDirection(e-mail) -> 1: records the e-mail's routes with their flags;
//   CountEmail(e-mail): "EmailProcessed" and the direction counters;
//   IsLocalAddress(text), GetFromDomain(e-mail), GetPrimaryDomain();
//   GetOutboundRecipients() -> the outbound recipients joined by ":1;", or null;
//   UpdateOutboundRecipients(add, remove);
//   HandleCommand: GETDOMAININDEX, GETOUTBOUNDRECIPIENTS, SETOUTBOUNDRECIPIENTS;
//   RegisterStatistics, ReportMemory;
//   SetUserDatabase (borrowed, may be null: routes and outbound recipients are then
//   neither recorded nor listed), GetLocalDomains (null before the first Configure),
//   GetAdminAddresses, SetDataFolder (the folder of the two files, "./data/" unless set).
//
// Route flags: 1 the route's sender is local, 2 its recipient is local, 256 the
// recipient is an outbound recipient: a remote address that a local sender wrote to in
// a mail that is neither a bounce nor automatic. Bit 256 is decided for each recipient
// on its own, so a local recipient listed after a remote one is never flagged as an
// outbound recipient.
//
// Files: "XXR.dat" (the legacy outbound recipients "address:n;..."; imported once, then
// renamed to "XXR.dat.bak") and "XXDI.dat" (the local domain index that GETDOMAININDEX
// hands out) are in the encrypted-file container with the XOR cipher (kind 3): that is
// obfuscation, not encryption; the files are protected by their permissions only.
//
// Concurrency: the main-loop thread only; the admin verbs arrive through the admin
// endpoint, which the main loop services.
#ifndef MAILSERVER_APP_EMAIL_PROCESSOR_COMPONENT_H
#define MAILSERVER_APP_EMAIL_PROCESSOR_COMPONENT_H

#include <cstdint>
#include <memory>

#include "mailserver/app/process_domain_list.h"
#include "shared/app/components/service_app_component.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

class CEmail;
class CStatCounter;
class CUserDatabase;

inline constexpr char kEmailProcessorName[] = "Email Processor";
inline constexpr char kEmailProcessorKey[] = "emailprocessor";
inline constexpr char kProcessorDataFolder[] = "./data/";
inline constexpr char kOutboundRecipientsImportFile[] = "XXR.dat";
inline constexpr char kDomainIndexFile[] = "XXDI.dat";

// Route flags.
inline constexpr int32_t kRouteSenderLocal = 1;
inline constexpr int32_t kRouteRecipientLocal = 2;
inline constexpr int32_t kRouteOutboundRecipient = 256;
// An outbound recipient recorded without a message (imported or set by an administrator):
// a route from a local sender.
inline constexpr int32_t kOutboundRouteFlags = kRouteSenderLocal | kRouteOutboundRecipient;

class CEmailProcessorComponent : public CServiceAppComponent {
 public:
  CEmailProcessorComponent();
  ~CEmailProcessorComponent() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  int32_t ClassifyDirection(CEmail& email);
  void CountEmail(CEmail& email);
  int32_t IsLocalAddress(const char* text) const;
  const char* GetFromDomain(CEmail& email);
  std::unique_ptr<CStr> GetOutboundRecipients();
  void UpdateOutboundRecipients(const CSZList& added, const CSZList& removed);
  int32_t HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                        CStr& reply) override;
  void RegisterStatistics() override;
  int64_t ReportMemory(CStr& items) override;
  const char* GetPrimaryDomain() const;

  void SetUserDatabase(CUserDatabase* database) { userDatabase = database; }
  CUserDatabase* GetUserDatabase() const { return userDatabase; }
  CProcessDomainList* GetLocalDomains() const { return localDomains.get(); }
  const CSZList* GetAdminAddresses() const { return adminAddresses.get(); }
  void SetDataFolder(const char* folder) { dataFolder.AssignCString(folder); }
  const char* GetDataFolder() const { return dataFolder.GetTextOrEmpty(); }

 private:
  // The counters, in the order they are registered.
  enum Counter {
    kProcessed,
    kIn,
    kInKBytes,
    kInternal,
    kInternalKBytes,
    kOut,
    kOutKBytes,
    kRelay,
    kCounterCount
  };

  void ImportOutboundRecipients();
  void AddToCounter(Counter counter, int32_t amount);
  int32_t GetDomainIndex(CHTTPRequest* request, CStr& reply);
  int32_t SetOutboundRecipients(CHTTPRequest* request);

  CUserDatabase* userDatabase = nullptr;  // borrowed from the application
  std::unique_ptr<CProcessDomainList> localDomains;
  std::unique_ptr<CSZList> adminAddresses;
  CStatCounter* counters[kCounterCount] = {};  // owned by the statistics set
  CStr dataFolder;
};

#endif  // MAILSERVER_APP_EMAIL_PROCESSOR_COMPONENT_H
