// CEmailProcess: the base of every e-mail process of the mail server (router, responder,
// blocker, spam filter, archiver ...). A process is at the same time a component of the
// application (configured, started, asked for statistics, admin verbs and memory like
// any component) and a state of the e-mail processor, which runs every enabled process
// in ascending priority on each e-mail it takes from the In store.
//
// Interface:
//   IsReadyFor(e-mail) -> 1 when the process can take the e-mail now, 0 when not yet (the
//     e-mail then stays in the In store and is offered again later); 1 by default;
//   Process(store, e-mail) -> the e-mail to go on with: the same object, a replacement,
//     or null when the process took the e-mail out of the chain (deleted, moved or kept
//     it). store is the e-mail store the e-mail's file is in. The caller never frees the
//     object it passed in: a process that answers null or a replacement disposes of (or
//     keeps) the object it was given;
//   DeferEmail() (from Process, which then answers the e-mail): the process cannot finish
//     the e-mail now; the processor puts it back into the In store, and this process (and
//     those after it) run on it once it is loaded again. TakeDeferral() -> whether the
//     last Process deferred (the processor asks, which clears it);
//   RegisterDestinations(index): adds the local addresses the process answers for to the
//     local destination index; nothing by default;
//   Configure(configuration, schema, section) -> ConfigurePriority: the integer setting
//     "<section>:processpriority" (the key name when no section is given) becomes the
//     priority, which stays 5 without one; the process classes call it with their key
//     name from their own Configure;
//   ReportMemory(items) -> the component's base amount;
//   ConfigureLog(configuration, schema, section): the component's log takes the log
//     settings of the section; HandDirect(store, email): an e-mail made by the process
//     goes the processor's direct path on to the Queue store;
//   the processor's data for the process: SetProcessor / GetProcessor (null until the
//     process is added to a processor), GetPrimaryDomain, GetLocalDomains (null while
//     unattached), GetAdminAddresses;
//   the fields the processor reads: GetPriority, GetDirectPath (1: the process also runs
//     for e-mails made inside the system), GetFlags (bits that the Exchange listener
//     combines).
//
// The state record (id, next, fail) is -1 until the processor chains the process, and
// its name is the process's display name.
#ifndef MAILSERVER_APP_EMAIL_PROCESS_H
#define MAILSERVER_APP_EMAIL_PROCESS_H

#include <cstdint>
#include <memory>

#include "shared/app/components/service_app_component.h"
#include "shared/base/state/state.h"

class CConfig;
class CEmail;
class CEmailProcessorComponent;
class CEmailStore;
class CLocalDestinationIndex;
class CProcessDomainList;
class CSZList;
class CXMLNode;

inline constexpr int32_t kDefaultProcessPriority = 5;

class CEmailProcess : public CState, public CServiceAppComponent {
 public:
  CEmailProcess(const char* displayName, const char* keyName);
  ~CEmailProcess() override;

  virtual int32_t IsReadyFor(CEmail& email);
  virtual CEmail* Process(CEmailStore* store, CEmail* email) = 0;
  bool TakeDeferral() {
    const bool was = deferred;
    deferred = false;
    return was;
  }
  virtual void RegisterDestinations(CLocalDestinationIndex& index);

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  int64_t ReportMemory(CStr& items) override;
  int32_t ConfigurePriority(CConfig& configuration, CXMLNode* schemaRoot, const char* section);

  void SetProcessor(CEmailProcessorComponent* processor) { owner = processor; }
  CEmailProcessorComponent* GetProcessor() const { return owner; }
  const char* GetPrimaryDomain() const;
  CProcessDomainList* GetLocalDomains() const;
  const CSZList* GetAdminAddresses() const;

  int32_t GetPriority() const { return priority; }
  int32_t GetDirectPath() const { return directPath; }
  uint32_t GetFlags() const { return flags; }

 protected:
  void SetPriority(int32_t value) { priority = value; }
  void ConfigureLog(CConfig& configuration, CXMLNode* schemaRoot, const char* section);
  // The processor stores the e-mail (taken) and runs the direct-path processes on it;
  // whatever it hands back is deleted. Without a processor the e-mail is dropped.
  void HandDirect(CEmailStore* store, std::unique_ptr<CEmail> email);
  void DeferEmail() { deferred = true; }

  int32_t directPath = 0;
  uint32_t flags = 0;

 private:
  CEmailProcessorComponent* owner = nullptr;  // the processor the process was added to
  int32_t priority = kDefaultProcessPriority;
  bool deferred = false;
};

#endif  // MAILSERVER_APP_EMAIL_PROCESS_H
