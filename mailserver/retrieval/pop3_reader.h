// CPOP3Reader: the component "pop3reader" ("POP3 Reader") that downloads mail from remote
// POP3 and IMAP mailboxes into the pipeline. It owns the manager (CPOP3Manager) and its
// two clients, reads the "pop3reader" settings, counts the downloads, keeps the user
// accounts in step from its idle calls and writes the defaults of the "p3d*" user fields.
//
// Interface: Configure(config, schema, section) -> the manager's Configure;
// RegisterStatistics ("EmailPOP3Downloaded", "EmailPOP3DownloadedKBytes"); OnIdle(count)
// (user accounts every fourth call; nonzero only when that read the users); OnUserChanged(user, isNew); HandleCommand (the
// manager's verbs: POP3ACCOUNTDOWNLOAD, POP3ACCOUNTRESET, IMAPFOLDERS); ReportMemory; GetManager(); the clients for the main
// loop (GetPOP3Client, GetIMAPClient).
//
// Concurrency: the main loop's thread only.
#ifndef MAILSERVER_RETRIEVAL_POP3_READER_H
#define MAILSERVER_RETRIEVAL_POP3_READER_H

#include <cstdint>

#include "mailserver/retrieval/pop3_manager.h"
#include "shared/app/components/service_app_component.h"

inline constexpr char kPOP3ReaderKey[] = "pop3reader";
inline constexpr char kPOP3ReaderName[] = "POP3 Reader";

class CPOP3Reader : public CServiceAppComponent {
 public:
  CPOP3Reader();
  ~CPOP3Reader() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void RegisterStatistics() override;
  int32_t OnIdle(int32_t idlePasses) override;
  void OnUserChanged(CUser* user, int32_t isNew) override;
  int64_t ReportMemory(CStr& items) override;
  int32_t HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request, CStr& reply) override;

  CPOP3Manager& GetManager() { return manager; }

 private:
  CPOP3Manager manager;
  // The defaults written into user records that lack the fields.
  CStr defaultServer, defaultProtocol, defaultAction;
  int32_t defaultPort = 110;
  int32_t defaultTls = 0;
  int32_t defaultSchedule = 30;
  int32_t defaultExpiry = 1;
  int32_t defaultWebPage = 0;
};

#endif  // MAILSERVER_RETRIEVAL_POP3_READER_H
