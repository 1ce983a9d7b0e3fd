// CIMAPPush: the e-mail process "imappush" ("IMAP Push") that copies e-mails for
// configured recipients into mailboxes on IMAP servers. It owns the manager
// (CIMAPManager), whose IMAP client the main loop polls.
//
// Interface: Configure(config, schema, section) -> the manager's Configure;
// Process(store, e-mail) -> the manager's ProcessEmail (null when every recipient was
// pushed and none is left for normal delivery); RegisterStatistics ("EmailIMAPPushed",
// "EmailIMAPPushedKBytes"); ReportMemory; GetManager; GetMultiplexer (the client).
//
// Concurrency: the main loop's thread only.
#ifndef MAILSERVER_RETRIEVAL_IMAP_PUSH_H
#define MAILSERVER_RETRIEVAL_IMAP_PUSH_H

#include <cstdint>

#include "mailserver/app/email_process.h"
#include "mailserver/retrieval/imap_manager.h"

class CMultiplexer;

inline constexpr char kIMAPPushKey[] = "imappush";
inline constexpr char kIMAPPushName[] = "IMAP Push";

class CIMAPPush : public CEmailProcess {
 public:
  CIMAPPush();
  ~CIMAPPush() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  CEmail* Process(CEmailStore* store, CEmail* email) override;
  void RegisterStatistics() override;
  int64_t ReportMemory(CStr& items) override;

  CIMAPManager& GetManager() { return manager; }
  CMultiplexer* GetMultiplexer();

 private:
  CIMAPManager manager;
};

#endif  // MAILSERVER_RETRIEVAL_IMAP_PUSH_H
