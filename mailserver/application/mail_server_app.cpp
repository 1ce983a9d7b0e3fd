// The mail server's product layer (see mail_server_app.h).
#include "mailserver/application/mail_server_app.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mailserver/app/antivirus/antivirus_process.h"
#include "mailserver/archive/archiver.h"
#include "mailserver/archive/attach/attach_process.h"
#include "mailserver/exchange/transport_sink_plugin.h"
#include "mailserver/app/email_processor.h"
#include "mailserver/app/processes/alerter_process.h"
#include "mailserver/app/processes/blocker_process.h"
#include "mailserver/app/processes/responder_process.h"
#include "mailserver/app/processes/router_process.h"
#include "mailserver/app/processes/splitter_process.h"
#include "mailserver/app/processes/advert_process.h"
#include "mailserver/app/processes/censor_process.h"
#include "mailserver/app/processes/group_distributer.h"
#include "mailserver/app/processes/signature_process.h"
#include "mailserver/security/dkim_signer.h"
#include "mailserver/security/secure.h"
#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/imap_push.h"
#include "mailserver/retrieval/pop3_client.h"
#include "mailserver/retrieval/pop3_reader.h"
#include "mailserver/smtp/local_mailbox_delivery.h"
#include "mailserver/smtp/smtp_sender.h"
#include "mailserver/smtp/smtp_server.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_url_downloader.h"
#include "mailserver/app/local_destination_index.h"
#include "mailserver/application/mail_server_web_ui_host.h"
#include "mailserver/webapps/outlook/web_outlook_area.h"
#include "mailserver/webapps/webfolders/web_folders.h"
#include "mailserver/webapps/webmail/web_mail_area.h"
#include "shared/app/config/config.h"
#include "shared/application/application_admin_endpoint.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/platform/file_system.h"
#include "shared/storage/binstore/bin_store.h"
#include "shared/stores/email_store.h"
#include "shared/stores/make_unique_id.h"
#include "shared/stores/mailboxes/mail_root.h"
#include "shared/email/charsets/charset_xml_byte_tables.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/user.h"
#include "shared/web/webui/web_ui_component.h"
#include "shared/users/ldap_client.h"
#include "shared/users/user_database.h"
#include "shared/users/directory_import.h"
#include "shared/web/client/http_client.h"

namespace {

// Each store: folder setting, default folder, display name, index key, indexed, and the
// log lines when it is ready and when its folder cannot be used.
struct StoreSetting {
  const char* setting;
  const char* defaultFolder;
  const char* name;
  const char* key;
  int32_t indexed;
  const char* ready;
  const char* failed;
};

constexpr StoreSetting kStoreSettings[kMailStoreCount] = {
    {"directories:receivingmail", "./emailrecv", "Recv Store", "", 0,
     "Receiving mail directory: %s", "Receiving mail directory not found and cannot be created: %s"},
    {"directories:incomingmail", "./emailin", "In Store", "", 0, "Incoming mail directory: %s",
     "Incoming mail directory not found and cannot be created: %s"},
    {"directories:processingmail", "./emailprocess", "Process Store", "", 0,
     "Mail processing directory: %s", "Mail processing directory not found and cannot be created: %s"},
    {"directories:queuedmail", "./emailqueue", "Queue Store", "", 0, "Mail queue directory: %s",
     "Mail queue directory not found and cannot be created: %s"},
    {"directories:outgoingmail", "./emailout", "Out Store", "", 0, "Outgoing mail directory: %s",
     "Outgoing mail directory not found and cannot be created: %s"},
    {"directories:retrymail", "./emailretry", "Retry Store", "", 0, "Mail retry directory: %s",
     "Mail retry directory not found and cannot be created: %s"},
    {"directories:sentmail", "./emailsent", "Sent Store", "sent", 1, "Sent mail directory: %s",
     "Sent Mail directory not found and cannot be created: %s"},
    {"directories:retraining", "./emailretrain", "Retrain Store", "", 0,
     "Retraining mail directory: %s", "Retraining Mail directory not found and cannot be created: %s"},
    {"directories:errormail", "./emailerror", "Error Store", "error", 1, "Mail error directory: %s",
     "Mail error directory not found and cannot be created: %s"},
};

// The start-up's requeue, store to store: e-mails in work when the last run ended go back
// to where their work begins.
constexpr MailStore kRequeueMoves[][2] = {{kOutStore, kQueueStore}, {kProcessStore, kInStore}};


constexpr int32_t kFolderPauseMs = 50;
constexpr int64_t kGigabyteKB = 1048576;

void AppendSize(CStr& out, int64_t kilobytes) {
  out.AppendSizeInUnits64(static_cast<uint64_t>(kilobytes), kilobytes > kGigabyteKB ? "GB" : "MB",
                          1024);
}

}  // namespace

CMailServerApp::CMailServerApp()
    : CServiceApplication(kMailServerAdminPort, kMailServerCompany, "", kMailServerProductName,
                          kMailServerDescription, kMailServerVersion, kMailServerBuild),
      destinations(std::make_unique<CLocalDestinationIndex>()),
      binStore(std::make_unique<CBinStore>()) {
  // Documents in Windows-1252 and the other single-byte sets parse from here on.
  RegisterCharsetXmlByteTables();
  SetWebUIWanted(1);
  for (int32_t which = 0; which < kMailStoreCount; which++) {
    stores[which] = std::make_unique<CEmailStore>(kStoreSettings[which].key,
                                                  kStoreSettings[which].indexed);
  }
}

std::unique_ptr<CWebUIHost> CMailServerApp::CreateWebUIHost() {
  return std::make_unique<CMailServerWebUIHost>(*this);
}

void CMailServerApp::MakeUniqueId(CEmail* email, CStr& out) { ::MakeUniqueId(email, out); }

CMailServerApp::~CMailServerApp() {
  // The servers hold the database as their lookup; they must not use it once it is gone.
  SetWebServersUserLookup(nullptr);
}

void CMailServerApp::SetWebServersUserLookup(CUserLookup* lookup) {
  if (GetAdminEndpoint() != nullptr) GetAdminEndpoint()->GetServer().SetUserLookup(lookup);
  if (GetWebUIComponent() != nullptr) GetWebUIComponent()->GetServer().SetUserLookup(lookup);
}

// A database that cannot be opened is logged and left out: every user of it handles its
// absence, while a half-open one would fail each of their calls.
void CMailServerApp::OpenUserStore() {
  CStr folder(GetProgramFolder());
  folder.Append(kUserDatabaseFolder);
  auto database = std::make_unique<CUserDatabase>();
  if (!CreateDirectoryPath(folder.GetTextOrEmpty()) ||
      database->Open(folder.GetTextOrEmpty(), kUserDatabaseName) != 0) {
    GetLog()->Write(kLogKindError, kLogLevelCritical,
                    "User store contains corrupt data please clear data/users and restore from "
                    "backup");
    return;
  }
  userDatabase = std::move(database);
  SetWebServersUserLookup(userDatabase.get());
}

void CMailServerApp::CloseUserStore() {
  SetWebServersUserLookup(nullptr);
  if (emailProcessor != nullptr) emailProcessor->SetUserDatabase(nullptr);
  if (smtpServer != nullptr) smtpServer->SetUserDatabase(nullptr);
  if (pop3Reader != nullptr) pop3Reader->GetManager().SetUserDatabase(nullptr);
  if (userDatabase != nullptr) userDatabase->CommitTransaction();
  userDatabase.reset();
}

// Components not built yet have no line here; each caller handles their absence.
int32_t CMailServerApp::CreateComponents() {
  OpenUserStore();
  // What a killed program left of the web pages' temporary messages goes before any page
  // is served.
  DeleteFolderEntriesOlderThan(kWebMailTempFolder, -1);
  mailRoot = std::make_unique<CMailRoot>();
  mailRoot->SetLog(GetLog());
  // Mailboxes made here get the Drafts and Sent Items folders that webmail files into,
  // as the mailboxes found on disk have them.
  mailRoot->SetFolderNames(kWebMailInboxName, kWebMailDraftsName, kWebMailSentName);
  // The folders are those of the program folder, which is current by now.
  binStore->Init(kBinStoreFolder, kBinStoreTempFolder);
  // The SMTP server comes first: it is the first component configured and polled.
  auto smtp = std::make_unique<CSMTPServer>();
  smtp->SetUserDatabase(userDatabase.get());
  smtp->SetDestinationIndex(destinations.get());
  smtp->SetIPLocation(&GetIPLocator());
  smtp->SetBannerName(kMailServerProductName);
  smtp->SetBannerVersion(kMailServerVersion);
  smtp->SetBuildText(kMailServerBuild);
  smtpServer = smtp.get();
  AddComponent(std::move(smtp));
  // A mail client's set-up page ("autodiscover") lists the ports of the SMTP server (its
  // plain port, else its TLS port) and of the web UI itself; a port switched off is left out.
  if (CWebUIComponent* webUI = GetWebUIComponent(); webUI != nullptr) {
    webUI->GetServer().AddAutodiscoverService(smtpServer);
    webUI->GetServer().AddAutodiscoverService(&webUI->GetServer());
  }
  auto processor = std::make_unique<CEmailProcessor>();
  processor->SetUserDatabase(userDatabase.get());
  processor->SetDirectDestination(stores[kQueueStore].get());
  emailProcessor = processor.get();
  processor->ResetLog();
  // The sender is registered before the processor it injects its failure reports into.
  auto sender = std::make_unique<CSMTPSender>(emailProcessor);
  smtpSender = sender.get();
  AddComponent(std::move(sender));
  localDelivery = std::make_unique<CLocalMailboxDelivery>(mailRoot.get(), destinations.get(), smtpSender->GetLog());
  smtpSender->SetLocalDelivery(localDelivery.get());
  AddComponent(std::move(processor));
  // The splitter adds its recipients before any policy looks at them.
  auto splitter = std::make_unique<CSplitterProcess>();
  emailProcessor->AddProcess(splitter.get());
  AddComponent(std::move(splitter));
  auto spam = std::make_unique<CSpamBlocker>();
  spam->SetUserDatabase(userDatabase.get());
  spam->SetIPLocation(&GetIPLocator());
  if (GetWebUIComponent() != nullptr) spam->SetWebInterface(&GetWebUIComponent()->GetServer());
  spamBlocker = spam.get();
  emailProcessor->AddProcess(spamBlocker);
  AddComponent(std::move(spam));
  // The downloader feeds the pipeline like the SMTP server; its stores come in WireStores.
  auto reader = std::make_unique<CPOP3Reader>();
  reader->GetManager().SetRecipientRegistry(destinations.get());
  reader->GetManager().SetUserDatabase(userDatabase.get());
  if (GetWebUIComponent() != nullptr) reader->GetManager().SetWebInterface(&GetWebUIComponent()->GetServer());
  reader->GetManager().SetProductNames(kMailServerProductName, kMailServerCompany);
  pop3Reader = reader.get();
  AddComponent(std::move(reader));
  // The antivirus process scans what the spam blocker let through.
  auto antivirus = std::make_unique<CAntivirusProcess>();
  emailProcessor->AddProcess(antivirus.get());
  AddComponent(std::move(antivirus));
  // The blocker: after the antivirus process, before the censor.
  auto blocker = std::make_unique<CBlockerProcess>();
  emailProcessor->AddProcess(blocker.get());
  AddComponent(std::move(blocker));
  // The responder answers before the router moves recipients elsewhere.
  auto responder = std::make_unique<CResponderProcess>();
  responder->SetUserDatabase(userDatabase.get());
  if (GetWebUIComponent() != nullptr) responder->SetWebInterface(&GetWebUIComponent()->GetServer());
  emailProcessor->AddProcess(responder.get());
  AddComponent(std::move(responder));
  // The router, then the alerter, which sees the e-mail as routed.
  auto router = std::make_unique<CRouterProcess>();
  emailProcessor->AddProcess(router.get());
  AddComponent(std::move(router));
  auto alerter = std::make_unique<CAlerterProcess>();
  emailProcessor->AddProcess(alerter.get());
  AddComponent(std::move(alerter));
  // The attachment process after the alerter; it keeps attachment contents in the
  // application's store while its folder is that store's.
  auto attach = std::make_unique<CAttachProcess>();
  attachProcess = attach.get();
  attach->SetApplicationStore(binStore.get());
  if (GetWebUIComponent() != nullptr) attach->SetWebInterface(&GetWebUIComponent()->GetServer());
  emailProcessor->AddProcess(attachProcess);
  AddComponent(std::move(attach));
  // The censor right after the blocker; the group distributer after it.
  auto censor = std::make_unique<CCensorProcess>();
  emailProcessor->AddProcess(censor.get());
  AddComponent(std::move(censor));
  auto groups = std::make_unique<CGroupDistributerProcess>();
  emailProcessor->AddProcess(groups.get());
  AddComponent(std::move(groups));
  // Signatures and disclaimers, then marketing inserts, then the advert: after the
  // processes that change the e-mail's content, before the DKIM signature covers it.
  auto addSignatureProcess = [this](const char* key, const char* display, const char* word) {
    auto signature = std::make_unique<CSignatureProcess>(key, display, word);
    signature->SetUserDatabase(userDatabase.get());
    signature->SetProductNames(kMailServerProductName, "", kMailServerCompany);
    emailProcessor->AddProcess(signature.get());
    AddComponent(std::move(signature));
  };
  addSignatureProcess(kLegitimizerKeyName, kLegitimizerDisplayName, kLegitimizerInsertWord);
  addSignatureProcess(kMarketKeyName, kMarketDisplayName, kMarketInsertWord);
  auto advert = std::make_unique<CAdvertProcess>();
  emailProcessor->AddProcess(advert.get());
  AddComponent(std::move(advert));
  // The secure component comes last: its DKIM signature covers the e-mail as every other
  // process left it.
  auto secure = std::make_unique<CSecure>();
  emailProcessor->AddProcess(secure.get());
  AddComponent(std::move(secure));
  // The IMAP push uploads with a client of its own, which the main loop polls.
  auto push = std::make_unique<CIMAPPush>();
  push->GetManager().SetProductName(kMailServerProductName);
  imapPush = push.get();
  emailProcessor->AddProcess(imapPush);
  AddComponent(std::move(push));
  // The archiver comes after every other process: the archive keeps each e-mail as the
  // pipeline passes it on.
  auto archive = std::make_unique<CArchiver>();
  archiver = archive.get();
  archive->mailRoot = mailRoot.get();
  if (GetWebUIComponent() != nullptr) archive->SetWebInterface(&GetWebUIComponent()->GetServer());
  emailProcessor->AddProcess(archiver);
  AddComponent(std::move(archive));
  // Web Folders serve WebDAV on the web UI's server; as a process they change no e-mail.
  auto webFolders = std::make_unique<CWebFolders>();
  webFolders->ResetLog();
  if (GetWebUIComponent() != nullptr) webFolders->SetWebInterface(&GetWebUIComponent()->GetServer());
  emailProcessor->AddProcess(webFolders.get());
  AddComponent(std::move(webFolders));
  StartWriterPool();
  return 0;
}

void CMailServerApp::StartWriterPool() {
  writerPool = std::make_unique<CStoreWriterPool>();
  // A commit done ends the loop's wait: its session answers, and the processor or the
  // relay takes the e-mail, in the pass that follows at once.
  writerPool->SetWakeup(LoopWaker());
  for (MailStore which : {kRecvStore, kInStore, kProcessStore, kQueueStore, kOutStore, kRetryStore}) {
    stores[which]->SetWriterPool(writerPool.get());
  }
  // The processor reads In and the relay reads Queue: both take what was handed in.
  stores[kInStore]->SetKeepsHandedEmails(true);
  stores[kQueueStore]->SetKeepsHandedEmails(true);
  // The archiver's copies of passing e-mails are completed by the pool too; the e-mail
  // passed on follows its copy.
  if (archiver != nullptr) archiver->SetWriterPool(writerPool.get());
}

void CMailServerApp::StopWriterPool() {
  for (auto& store : stores) {
    store->SetKeepsHandedEmails(false);
    store->SetWriterPool(nullptr);
  }
  writerPool.reset();
}

void CMailServerApp::OnStop() {
  // Every write begun is finished before the program goes.
  if (writerPool != nullptr) writerPool->Drain();
  for (auto& store : stores) store->Stop();
}

// A temporary antivirus process does the work: the engine's folders are those of the
// program folder, and nothing else of the application is needed.
void CMailServerApp::OnInstalled(CLogFile* installLog) { CAntivirusProcess().InstallEngine(installLog); }

// The Exchange transport-sink plug-in first, when one lies beside the program.
void CMailServerApp::InstallExtras(CLogFile* installLog) {
  RegisterTransportSinkPlugin(1, GetVersion());
  CAntivirusProcess().InstallEngine(installLog);
}

// Exchange gets its own settings back before the service goes.
void CMailServerApp::OnRemoved() {
  RestoreExchangeAtRemoval();
  CAntivirusProcess().UninstallEngine();
}

void CMailServerApp::WireStores() {
  if (smtpServer != nullptr) smtpServer->SetStores(stores[kRecvStore].get(), stores[kInStore].get());
  if (smtpSender != nullptr) {
    smtpSender->SetStores(stores[kQueueStore].get(), stores[kOutStore].get(),
                          stores[kRetryStore].get(), stores[kErrorStore].get(),
                          stores[kSentStore].get());
  }
  if (spamBlocker != nullptr) spamBlocker->SetHelpers(stores[kProcessStore].get(), stores[kRetrainStore].get());
  if (pop3Reader != nullptr) {
    pop3Reader->GetManager().SetContext(emailProcessor, stores[kRecvStore].get(), stores[kInStore].get(),
                                        stores[kProcessStore].get());
  }
  if (imapPush != nullptr) {
    imapPush->GetManager().SetContext(emailProcessor, stores[kProcessStore].get());
    // E-mails handed from the Process store into a push store are committed by the pool.
    imapPush->GetManager().SetWriterPool(writerPool.get());
  }
  if (emailProcessor == nullptr) return;
  emailProcessor->SetStores(stores[kInStore].get(), stores[kProcessStore].get(),
                            stores[kQueueStore].get());
  emailProcessor->SetErrorStore(stores[kErrorStore].get());
  emailProcessor->SetDirectDestination(stores[kQueueStore].get());
}

// A component switched off keeps its multiplexer out of the loop and disabled: the
// loop would otherwise open its ports or hand its connections work. The mail servers
// and clients not built yet add theirs here when they are.
void CMailServerApp::RegisterListeners() {
  CServiceApplication::RegisterListeners();
  const auto listen = [this](CMultiplexer* multiplexer, const CAppComponent* component) {
    if (component->IsEnabled()) {
      AddListener(multiplexer);
    } else {
      multiplexer->Disable();
    }
  };
  if (smtpServer != nullptr) listen(smtpServer, smtpServer);
  if (smtpSender != nullptr) listen(smtpSender, smtpSender);
  if (pop3Reader != nullptr) {
    listen(&pop3Reader->GetManager().GetPOP3Client(), pop3Reader);
    listen(&pop3Reader->GetManager().GetIMAPClient(), pop3Reader);
  }
  // The archiver's requests to the archive index service and their replies.
  if (archiver != nullptr) listen(archiver->GetHTTPClient(), archiver);
  if (attachProcess != nullptr) listen(attachProcess->GetHTTPClient(), attachProcess);
  if (imapPush != nullptr) listen(imapPush->GetMultiplexer(), imapPush);
  // The spam filter's link downloads; Configure makes or deletes the downloader, and
  // every reconfiguration registers the listeners anew.
  if (spamBlocker != nullptr && spamBlocker->GetUrlDownloader() != nullptr) {
    listen(spamBlocker->GetUrlDownloader(), spamBlocker);
  }
}

int32_t CMailServerApp::InitFromConfiguration() {
  const int32_t result = CServiceApplication::InitFromConfiguration();
  if (result != 0) ApplyExchangeSender();
  RebuildDestinations();
  return result;
}

int32_t CMailServerApp::RebuildDestinations() {
  destinations->Clear();
  ImportUsersAtStart();
  if (emailProcessor != nullptr) emailProcessor->RegisterDestinations(*destinations);
  return 1;
}

// The listed addresses get no password: every login path refuses an empty one, so an
// account made from a setting receives mail but cannot be logged into until an
// administrator sets a password (a guessable generated one would open it to anyone).
void CMailServerApp::ImportUsersAtStart() {
  if (smtpServer == nullptr || userDatabase == nullptr) return;
  const CPatternList* listed = smtpServer->GetConfiguredUsers();
  if (listed != nullptr && listed->GetCount() > 0) {
    GetLog()->Write(kLogKindMessage, kLogLevelDebug, "Importing User list into Users");
    long added = 0;
    for (int32_t index = 0; index < listed->GetCount(); index++) {
      // A list written "a, b" must not make a user whose name starts with a blank.
      CStr address(listed->GetAt(index));
      address.Trim();
      if (address.GetLength() == 0) continue;
      std::unique_ptr<CUser> owner;
      if (userDatabase->FindUserByAlias(address.GetTextOrEmpty(), owner, false, false, 0) !=
          kUserNotFound) {
        continue;
      }
      CUser user(userDatabase.get());
      user.SetName(address.GetTextOrEmpty());
      user.SetEmail(address.GetTextOrEmpty());
      OnUserChanged(&user, 1);
      if (userDatabase->AddUser(user, false)) added++;
    }
    if (added > 0) {
      userDatabase->CommitTransaction();
      GetLog()->Printf(kLogKindMessage, kLogLevelFull, "Imported %ld Users", added);
    }
  }
  // The SMTP server keeps its own copy of the list.
  std::unique_ptr<CSZList> aliases;
  userDatabase->GetAliasList(0, aliases, true, true, false);
  for (int32_t index = 0; aliases != nullptr && index < aliases->GetCount(); index++) {
    destinations->Add(aliases->GetAt(index), kDestinationUser);
  }
  if (smtpServer->CAppComponent::IsEnabled()) smtpServer->RegisterUserDestinations(aliases.get());
}

void CMailServerApp::OnUserChanged(CUser* user, int32_t isNew) {
  if (user == nullptr) return;
  if (isNew != 0) {
    user->SetSpamReviewByUser();
    user->SetCustomBool("userauditenable", true);
  }
  const CSZList* aliases = user->GetAliasList(0);
  for (int32_t index = 0; aliases != nullptr && index < aliases->GetCount(); index++) {
    destinations->Add(aliases->GetAt(index), kDestinationUser);
  }
  if (*user->GetEmail() != 0) destinations->Add(user->GetEmail(), kDestinationUser);
  for (int32_t index = GetComponentCount() - 1; index >= 0; index--) {
    GetComponent(index)->OnUserChanged(user, isNew);
  }
  CServiceApplication::OnUserChanged(user, isNew);
}

void CMailServerApp::OnUserDeleted(CUser* user) {
  if (user == nullptr) return;
  const CSZList* aliases = user->GetAliasList(0);
  for (int32_t index = 0; aliases != nullptr && index < aliases->GetCount(); index++) {
    destinations->Remove(aliases->GetAt(index));
  }
  if (*user->GetEmail() != 0) destinations->Remove(user->GetEmail());
}

int32_t CMailServerApp::DeleteComponents() {
  const int32_t result = CServiceApplication::DeleteComponents();
  emailProcessor = nullptr;
  smtpServer = nullptr;
  smtpSender = nullptr;
  spamBlocker = nullptr;
  pop3Reader = nullptr;
  imapPush = nullptr;
  // The web UI and its sessions went with the components: nothing holds a mailbox now.
  webMailArea = nullptr;
  outlookArea = nullptr;
  localDelivery.reset();
  if (mailRoot != nullptr) mailRoot->CloseAll();
  mailRoot.reset();
  StopWriterPool();
  CloseUserStore();
  return result;
}

// The product's own settings are read here as its parts are built; the application's
// log and service settings are read by the layers below.
int32_t CMailServerApp::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char*) {
  GetLog()->Printf(kLogKindConfig, kLogLevelVerbose, "Initializing %s...", GetProductName());
  CStr trash("./trash");
  configuration.GetString(schemaRoot, "directories:trashfiles", trash, nullptr, -1, -1);
  if (!FileExists(trash.GetTextOrEmpty()) && CreateDirectoryPath(trash.GetTextOrEmpty())) {
    SleepMs(kFolderPauseMs);
  }
  for (int32_t which = 0; which < kMailStoreCount; which++) {
    ConfigureStore(static_cast<MailStore>(which), configuration, schemaRoot, trash.GetTextOrEmpty());
    if (which == kProcessStore) {
      // The directory's settings first: the integration reaches Exchange through them.
      ConfigureUserStore(configuration, schemaRoot);
      ConfigureExchange(configuration, schemaRoot);
    }
  }
  int32_t minimumMB = static_cast<int32_t>(diskMinimumKB / 1024);
  configuration.GetInt(schemaRoot, "directories:diskminspace", minimumMB, nullptr, -1, -1);
  diskMinimumKB = static_cast<int64_t>(minimumMB) * 1024;
  configuration.GetInt(schemaRoot, "directories:diskminpc", diskMinimumPercent, nullptr, -1, -1);
  ConfigureUserImports(configuration, schemaRoot);
  ConfigureMailRoot(configuration, schemaRoot);
  ConfigureWebMail(configuration, schemaRoot);
  WireStores();
  return 1;
}

void CMailServerApp::ConfigureMailRoot(CConfig& configuration, CXMLNode* schemaRoot) {
  if (mailRoot == nullptr) return;
  int32_t createOnDelivery = 0;
  configuration.GetBool(schemaRoot, "mailroot:createondelivery", createOnDelivery, nullptr, -1, -1);
  int32_t maintenance = 1;
  configuration.GetBool(schemaRoot, "mailroot:maintenance", maintenance, nullptr, -1, -1);
  mailRoot->SetCreateOnDelivery(createOnDelivery != 0);
  mailRoot->SetMaintenance(maintenance != 0);
  // Open again on the same folder scans nothing; it starts or stops the maintenance.
  const int32_t opened = mailRoot->Open(kDefaultMailRoot);
  if (opened != 0) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "The mail root %s cannot be used (%ld)", kDefaultMailRoot,
                     static_cast<long>(opened));
  }
}

// A mailbox area reads the users' mailboxes and hands what they send to the processor.
void CMailServerApp::ConnectMailArea(CWebMailBaseArea& area) {
  area.SetMailRoot(mailRoot.get());
  area.SetUserDatabase(userDatabase.get());
  area.SetEmailProcessor(emailProcessor);
}

// The area is registered once, the first time the setting is on; switched off later it
// serves nothing until it is switched on again.
void CMailServerApp::ConfigureWebMail(CConfig& configuration, CXMLNode* schemaRoot) {
  int32_t enabled = 1;
  configuration.GetBool(schemaRoot, "webui:webmail", enabled, nullptr, -1, -1);
  if (GetWebUIComponent() == nullptr) return;
  if (webMailArea == nullptr && enabled != 0) {
    CWebUIServer& server = GetWebUIComponent()->GetServer();
    auto area = std::make_unique<CWebMailArea>(&server, kWebMailAreaName);
    ConnectMailArea(*area);
    area->CreateStaticAreas();
    webMailArea = static_cast<CWebMailArea*>(server.RegisterArea(std::move(area)));
  }
  if (webMailArea != nullptr) webMailArea->enabled = enabled;
  // The Outlook connector's installer, as the webmail area: registered once, switched.
  int32_t outlook = 0;
  configuration.GetBool(schemaRoot, "webui:outlookconnector", outlook, nullptr, -1, -1);
  if (outlookArea == nullptr && outlook != 0) {
    CWebUIServer& server = GetWebUIComponent()->GetServer();
    auto area = std::make_unique<CWebOutlookArea>(&server, kOutlookAreaName);
    ConnectMailArea(*area);
    outlookArea = static_cast<CWebOutlookArea*>(server.RegisterArea(std::move(area)));
  }
  if (outlookArea != nullptr) outlookArea->enabled = outlook;
}

// The route retentions and the directory sources of the user imports go to the user
// database; the passwords are read as the other secrets of the settings are (stored
// encrypted, plain text still accepted).
void CMailServerApp::ConfigureUserStore(CConfig& configuration, CXMLNode* schemaRoot) {
  configuration.GetBool(schemaRoot, "users:usercompact", userCompact, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "users:userimportdomain", importDomain, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "users:userimportmachine", importMachine, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "users:userimportport", importPort, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "users:userimportadmin", importAdmin, nullptr, -1, -1);
  configuration.GetEncrypted(schemaRoot, "users:userimportadminpass", importPassword, nullptr, -1,
                             -1);
  configuration.GetString(schemaRoot, "users:userimportfilter", importFilter, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "users:userimportldapbasedn", ldapBaseDn, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "users:userimportldapmachine", ldapMachine, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "users:userimportldapport", ldapPort, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "users:userimportldapadmin", ldapAdmin, nullptr, -1, -1);
  configuration.GetEncrypted(schemaRoot, "users:userimportldapadminpass", ldapPassword, nullptr,
                             -1, -1);
  configuration.GetString(schemaRoot, "users:userimportldapfilter", ldapFilter, nullptr, -1, -1);
  if (userDatabase == nullptr) return;
  configuration.GetInt(schemaRoot, "users:routesinexpire", userDatabase->inboundRetentionDays,
                       nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "users:routesoutexpire", userDatabase->outboundRetentionDays,
                       nullptr, -1, -1);
  userDatabase->SetADImportSource(importDomain.GetTextOrEmpty(), importMachine.GetTextOrEmpty(),
                                  importPort, importAdmin.GetTextOrEmpty(),
                                  importPassword.GetTextOrEmpty());
  userDatabase->SetLDAPImportSource(ldapBaseDn.GetTextOrEmpty(), ldapMachine.GetTextOrEmpty(),
                                    ldapPort, ldapAdmin.GetTextOrEmpty(),
                                    ldapPassword.GetTextOrEmpty());
  int32_t transport = 0;
  configuration.GetEnum(schemaRoot, "users:directorytransport", transport, nullptr, -1, -1);
  CStr caFile;
  configuration.GetString(schemaRoot, "users:directorycafile", caFile, nullptr, -1, -1);
  userDatabase->SetLDAPTransport(LDAPTransportOfSetting(transport), caFile.GetTextOrEmpty());
}

// The options and schedules of the user imports and the import field map.
void CMailServerApp::ConfigureUserImports(CConfig& configuration, CXMLNode* schemaRoot) {
  int32_t option = importOptions.deduplicate ? 1 : 0;
  configuration.GetBool(schemaRoot, "users:userimportdeduplicate", option, nullptr, -1, -1);
  importOptions.deduplicate = option != 0;
  option = importOptions.skipNoEmail ? 1 : 0;
  configuration.GetBool(schemaRoot, "users:userimportskipnoemail", option, nullptr, -1, -1);
  importOptions.skipNoEmail = option != 0;
  option = importOptions.removeAdditional ? 1 : 0;
  configuration.GetBool(schemaRoot, "users:userimportremoveadditional", option, nullptr, -1, -1);
  importOptions.removeAdditional = option != 0;
  configuration.GetBool(schemaRoot, "users:userimportschedulecsv", scheduleCsv, nullptr, -1, -1);
  if (scheduleCsv != 0) {
    configuration.GetString(schemaRoot, "users:userimportschedulecsvpath", scheduleCsvPath,
                            nullptr, -1, -1);
    if (scheduleCsvPath.GetLength() == 0) {
      scheduleCsv = 0;
      GetLog()->Write(kLogKindConfig, kLogLevelCritical,
                      "Scheduled user import CSV file path missing, disabling scheduled user "
                      "import");
    } else {
      configuration.GetInt(schemaRoot, "users:userimportschedulecsvmins", scheduleCsvMinutes,
                           nullptr, -1, -1);
    }
  }
  std::unique_ptr<CSZList> entries;
  configuration.GetStringList(schemaRoot, "users:userimportfieldmap", entries, nullptr, -1, -1);
  BuildFieldMap(entries.get(), fieldMap, fieldMapAttributes);
  configuration.GetBool(schemaRoot, "users:userimportscheduleadir", scheduleAD, nullptr, -1, -1);
  if (scheduleAD != 0) {
    configuration.GetInt(schemaRoot, "users:userimportscheduleadirmins", scheduleADMinutes,
                         nullptr, -1, -1);
  }
  configuration.GetBool(schemaRoot, "users:userimportscheduleldap", scheduleLDAP, nullptr, -1, -1);
  if (scheduleLDAP != 0) {
    configuration.GetInt(schemaRoot, "users:userimportscheduleldapmins", scheduleLDAPMinutes,
                         nullptr, -1, -1);
  }
}

void CMailServerApp::GetStoreFolder(MailStore which, CConfig& configuration, CXMLNode* schemaRoot,
                                    CStr& folder) {
  const StoreSetting& setting = kStoreSettings[which];
  folder.AssignCString(setting.defaultFolder);
  configuration.GetString(schemaRoot, setting.setting, folder, nullptr, -1, -1);
}

void CMailServerApp::ConfigureStore(MailStore which, CConfig& configuration, CXMLNode* schemaRoot,
                                    const char* trashFolder) {
  const StoreSetting& setting = kStoreSettings[which];
  CStr folder;
  GetStoreFolder(which, configuration, schemaRoot, folder);
  CEmailStore& store = *stores[which];
  store.GetQueue().SetAlternativeFolder(trashFolder);
  store.SetNameAndFolder(setting.name, folder.GetTextOrEmpty(), setting.indexed, -1);
  if (store.GetState() == kEmailStoreFailed) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical, setting.failed, folder.GetTextOrEmpty());
  } else {
    GetLog()->Printf(kLogKindConfig, kLogLevelVerbose, setting.ready, folder.GetTextOrEmpty());
  }
}

void CMailServerApp::RequeueStores() {
  GetLog()->Write(kLogKindMessage, kLogLevelFull, "Requeuing stores...");
  GetLog()->Flush(true);
  stores[kRecvStore]->Empty(-1);
  for (const auto& move : kRequeueMoves) {
    if (stores[move[0]]->RequeueTo(stores[move[1]].get()) != 0) {
      GetLog()->Printf(kLogKindError, kLogLevelCritical, "Error requeuing store '%s' to '%s'",
                       stores[move[0]]->GetQueue().GetFolder(),
                       stores[move[1]]->GetQueue().GetFolder());
    }
    stores[move[0]]->SetRecoveryStore(stores[move[1]].get());
  }
}

void CMailServerApp::RequeueStrandedEmails(TimeValue now) {
  if (now < nextStrandedRequeue) return;
  nextStrandedRequeue = now + kStrandedRequeueSeconds;
  for (const auto& move : kRequeueMoves) {
    std::vector<std::string> moved;
    stores[move[0]]->RequeueStranded(moved);
    for (const std::string& id : moved) {
      GetLog()->Printf(kLogKindWarning, kLogLevelGeneral, "Email %s could not leave the %s: given back to the %s",
                       id.c_str(), kStoreSettings[move[0]].name, kStoreSettings[move[1]].name);
    }
  }
}

bool CMailServerApp::CheckDiskSpace(CEmailStore& store, std::set<uint64_t>& devices, CStr& alert) {
  std::unique_ptr<char, void (*)(void*)> folder(MakeAbsolutePath(store.GetQueue().GetFolder()),
                                                 std::free);
  if (folder == nullptr) return false;
  FileStatus status;
  if (FsStat(folder.get(), &status) != FsError::kNone) return false;
  // Stores on one file system share one check.
  if (!devices.insert(status.device).second) return false;
  int64_t total = 0, used = 0, free = 0;
  if (!GetDiskSpaceKB(folder.get(), &total, &used, &free) || total <= 0) return false;
  const int64_t percent = free * 100 / total;
  if (free >= diskMinimumKB && percent >= diskMinimumPercent) return false;
  CStr line("Error disk space too low: ");
  AppendSize(line, free);
  line.AppendFormat(" remains (%lld%% of ", static_cast<long long>(percent));
  AppendSize(line, total);
  line.AppendFormat(") on device %llu for '%s'", static_cast<unsigned long long>(status.device),
                    folder.get());
  GetLog()->Write(kLogKindError, kLogLevelCritical, line.GetTextOrEmpty());
  alert.Append(line.GetTextOrEmpty());
  alert.Append("\r\n");
  return true;
}

// One alert e-mail while space stays short; a new one only after a round without shortage.
void CMailServerApp::Housekeeping() {
  std::set<uint64_t> devices;
  CStr alert;
  for (auto& store : stores) CheckDiskSpace(*store, devices, alert);
  if (alert.GetLength() == 0) {
    diskAlertSent = false;
  } else if (!diskAlertSent) {
    SendDiskAlert(alert);
  }
}

void CMailServerApp::SendDiskAlert(const CStr& alert) {
  if (SendAdminAlert("Disk space has reached mimimum limit on one of more device.", "DiskAlert", "diskalert",
                     alert, "disk space alert")) {
    diskAlertSent = true;
  }
}

bool CMailServerApp::SendAdminAlert(const char* subject, const char* type, const char* systemType,
                                    const CStr& alert, const char* what) {
  const CSZList* admins = emailProcessor != nullptr ? emailProcessor->GetAdminAddresses() : nullptr;
  if (admins == nullptr || admins->GetCount() == 0) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "No admin email addresses defined cannot send email %s",
                     what);
    return false;
  }
  const char* product = GetProductName();
  CStr text;
  text.AppendFormat("From: <%s> \"%s\"\r\nTo: %s\r\n", admins->GetAt(0), product, admins->GetAt(0));
  for (int32_t index = 1; index < admins->GetCount(); index++) {
    text.AppendFormat("Cc: %s\r\n", admins->GetAt(index));
  }
  text.AppendFormat(
      "Subject: %s Alert: %s\r\n"
      "Auto-Submitted: auto-generated\r\nX-QZV-AutoGenerated: application\r\n"
      "X-QZV-Type: %s\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=windows-1252\r\n\r\n"
      "This is an automatic notification from your installation of %s.\r\n\r\n",
      product, subject, type, product);
  const std::string dashes(62, '-');
  text.AppendFormat("%s\r\n\r\n", dashes.c_str());
  text.Append(alert.GetTextOrEmpty());
  text.AppendFormat("%s\r\n\r\n", dashes.c_str());
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(text.GetLength(), text.GetData());
  stream->Rewind();
  const TimeValue now = GetCachedTime();
  auto email = std::make_unique<CEmail>();
  CEmailStore& processStore = *stores[kProcessStore];
  if (!email->ImportRawMessage(now, text.GetLength(), std::move(stream))) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "Could not create email %s email", what);
    return false;
  }
  email->SetSender(admins->GetAt(0));
  email->ClearRecipients();
  for (int32_t index = 0; index < admins->GetCount(); index++) email->AddRecipient(admins->GetAt(index));
  email->SetProperty("systype", systemType);
  email->SetDate(now);
  if (processStore.AddEmail(email.get()) != 0) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "Could not create email %s email", what);
    return false;
  }
  CEmail* sent = email.get();
  emailProcessor->ProcessDirect(&processStore, sent, 0, 0);
  return true;
}

int32_t CMailServerApp::RunMainLoop() {
  GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Starting...");
  RequeueStores();
  GetLog()->Write(kLogKindMessage, kLogLevelFull, "Starting processing");
  GetLog()->Flush(true);
  ImportUsersAtStart();
  if (emailProcessor != nullptr) emailProcessor->ChainProcesses();
  int32_t passes = 0;
  int32_t housekeeping = 0;
  int32_t busy = 0;
  int32_t worked = 0;
  while (ServicePausedLoop() != 0) {
    // The processor steps every fifth pass, and at once again after it moved: an e-mail
    // advances one state per pass while there is work. Mail that came into In while
    // the loop had nothing else to do is taken at once: the pacing is for a loop that
    // serves its sockets.
    const bool processorRuns = emailProcessor != nullptr && emailProcessor->IsEnabled();
    if (passes % kProcessorStepPasses == 0 || busy != 0 || (processorRuns && emailProcessor->PartsReadAhead()) ||
        (worked == 0 && processorRuns && stores[kInStore]->HasArrivals())) {
      busy = 0;
      if (emailProcessor != nullptr) emailProcessor->BeginStepPass();
      for (int32_t step = 0; emailProcessor != nullptr && emailProcessor->IsEnabled() &&
                             step < kMaxStepsPerPass;
           step++) {
        const int32_t result = emailProcessor->Step();
        // Only a move means more work at once: a machine with nothing to run must not
        // keep the loop from waiting.
        if (result == CEmailProcessor::kStepMoved) busy = 1;
        if (result != CEmailProcessor::kStepStayed) break;
      }
    }
    RequeueStrandedEmails(ReadSystemClock());
    if (++housekeeping >= kHousekeepingPasses) {
      Housekeeping();
      housekeeping = 0;
    }
    // Mail waiting in In is taken in the next pass rather than after the next wait.
    worked = MultiplexerCycle(busy != 0 || (processorRuns && stores[kInStore]->HasArrivals()) ? 1 : 0);
    // The pause of every 50th pass is for a loop that does not wait (the processor's
    // work keeps the network wait at zero) and moved no socket: an idle loop waits in
    // its network wait, and a client waiting for an answer must never wait for a pause.
    if (++passes % kMainLoopSleepPasses == 0 && busy != 0 && worked == 0) {
      SleepMs(kMainLoopSleepMs);
    }
  }
  AwaitRelayAnswers();
  GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Terminating");
  GetLog()->Flush(true);
  return 0;
}

void CMailServerApp::AwaitRelayAnswers() {
  if (smtpSender == nullptr) return;
  smtpSender->BeginStop();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRelayAnswerWaitMs);
  CSocketSet set;
  while (smtpSender->AwaitsDataAnswer() && std::chrono::steady_clock::now() < end) {
    set.Clear();
    smtpSender->AddSockets(set);
    set.Select(kRelayAnswerPassMs);
    smtpSender->Poll(&set);
  }
}

void CMailServerApp::IdleWork(int32_t idleCount) {
  CServiceApplication::IdleWork(idleCount);
  if (userDatabase == nullptr) return;
  // A lone user change is not left waiting in the open batch.
  userDatabase->CommitIfDue();
  ScheduledUserImport(idleCount);
  CompactUserStore(idleCount);
}

// --- User imports and exports -----------------------------------------------------------

UserChangedCallback CMailServerApp::Announcer() {
  return [this](CUser* user, int32_t isNew) { OnUserChanged(user, isNew); };
}

namespace {

UserImportOptions MakeOptions(bool deduplicate, bool skipNoEmail, bool removeAdditional) {
  UserImportOptions options;
  options.deduplicate = deduplicate;
  options.skipNoEmail = skipNoEmail;
  options.removeAdditional = removeAdditional;
  return options;
}

}  // namespace

int32_t CMailServerApp::ImportUsersCSV(const char* text, bool deduplicate, bool skipNoEmail,
                                       bool removeAdditional, CStr& message) {
  return ::ImportUsersCSV(userDatabase.get(), text,
                          MakeOptions(deduplicate, skipNoEmail, removeAdditional), message,
                          Announcer());
}

int32_t CMailServerApp::ImportUsersCSVFile(const char* path, bool deduplicate, bool skipNoEmail,
                                           bool removeAdditional, CStr& message) {
  return ::ImportUsersCSVFile(userDatabase.get(), path,
                              MakeOptions(deduplicate, skipNoEmail, removeAdditional), message,
                              Announcer());
}

int32_t CMailServerApp::ExportUsersCSV(const char* path, CStr& message) {
  return ::ExportUsersCSV(userDatabase.get(), path, message);
}

int32_t CMailServerApp::ImportUserFiles(const char* folder, bool deduplicate, bool skipNoEmail,
                                        bool removeAdditional, CStr& message) {
  return ::ImportUserFiles(userDatabase.get(), folder,
                           MakeOptions(deduplicate, skipNoEmail, removeAdditional), message,
                           Announcer());
}

int32_t CMailServerApp::ExportUserFiles(const char* folder, CStr& message) {
  return ::ExportUserFiles(userDatabase.get(), folder, message);
}

int32_t CMailServerApp::ImportWhiteListsCSV(const char* text, bool clear, CStr& message) {
  return ::ImportWhiteListsCSV(userDatabase.get(), text, clear, message);
}

int32_t CMailServerApp::ImportWhiteListsFile(const char* path, bool clear, CStr& message) {
  return ::ImportWhiteListsFile(userDatabase.get(), path, clear, message);
}

int32_t CMailServerApp::ExportWhiteListsCSV(const char* path, CStr& message) {
  return ::ExportWhiteListsCSV(userDatabase.get(), path, message);
}

int32_t CMailServerApp::ImportUsersFromAD(const char* domain, const char* server, const char* filter,
                                          const char* adminUser, const char* adminPassword,
                                          bool deduplicate, bool skipNoEmail,
                                          bool removeAdditional, CStr& text) {
  DirectorySource source;
  source.domain = domain;
  source.machine = server;
  source.filter = filter;
  source.admin = adminUser;
  source.password = adminPassword;
  return ::ImportUsersFromAD(userDatabase.get(), source,
                             MakeOptions(deduplicate, skipNoEmail, removeAdditional),
                             fieldMap.get(), fieldMapAttributes.get(), text, Announcer());
}

int32_t CMailServerApp::ImportUsersFromLDAP(const char* baseDn, const char* host, int32_t port,
                                            const char* filter, const char* adminDn,
                                            const char* adminPassword, bool deduplicate,
                                            bool skipNoEmail, bool removeAdditional, CStr& text) {
  DirectorySource source;
  source.baseDn = baseDn;
  source.machine = host;
  source.port = port;
  source.filter = filter;
  source.admin = adminDn;
  source.password = adminPassword;
  return ::ImportUsersFromLDAP(userDatabase.get(), source,
                               MakeOptions(deduplicate, skipNoEmail, removeAdditional),
                               fieldMap.get(), fieldMapAttributes.get(), text, Announcer());
}

int32_t CMailServerApp::MergeImportedUsers(const char* marker, const CDirectoryUserList* records,
                                           bool deduplicate, bool skipNoEmail,
                                           bool removeAdditional, CStr& text) {
  return ::MergeImportedUsers(userDatabase.get(), marker, records,
                              MakeOptions(deduplicate, skipNoEmail, removeAdditional),
                              fieldMap.get(), text, Announcer());
}

int32_t CMailServerApp::SetMappedUserField(CUser* user, const char* attribute, const char* value) {
  return ::SetMappedUserField(user, fieldMap.get(), attribute, value);
}

bool CMailServerApp::RunScheduledImport(TimeValue now, int32_t minutes, TimeValue& lastRun,
                                        const char* failureFormat, const char* successFormat,
                                        int32_t failureKind,
                                        const std::function<int32_t(CStr&)>& import) {
  const TimeValue interval = static_cast<TimeValue>(minutes) * 60;
  CStr text;
  if (import(text) != 0) {
    GetLog()->Printf(failureKind, kLogLevelGeneral, failureFormat, text.GetTextOrEmpty());
    if (lastRun == 0) lastRun = now - interval;
    lastRun += kScheduledImportRetrySeconds;
    return false;
  }
  GetLog()->Printf(kLogKindMessage, kLogLevelDebug, successFormat, text.GetTextOrEmpty());
  lastRun = now;
  return true;
}

void CMailServerApp::ScheduledUserImport(int32_t idleCount) {
  if (idleCount < kScheduledImportIdleRounds || userDatabase == nullptr) return;
  const TimeValue now = GetCachedTime();
  bool changed = false;
  auto due = [now](int32_t on, int32_t minutes, TimeValue last) {
    return on != 0 && static_cast<TimeValue>(minutes) * 60 < now - last;
  };
  if (due(scheduleCsv, scheduleCsvMinutes, lastCsvImport)) {
    const char* path = scheduleCsvPath.GetTextOrEmpty();
    if (!FileExists(path)) {
      GetLog()->Printf(kLogKindError, kLogLevelGeneral,
                       "Scheduled user import from CSV: file %s missing, retry 1 minute", path);
      lastCsvImport += kScheduledImportRetrySeconds;
    } else if (lastCsvSize == 0) {
      // The file is imported once its size held still from one idle call to the next.
      lastCsvSize = GetFileSize(path);
    } else if (GetFileSize(path) == lastCsvSize) {
      lastCsvSize = 0;
      changed |= RunScheduledImport(
          now, scheduleCsvMinutes, lastCsvImport,
          "Scheduled user import from CSV failed (retry in 1 minute): %s",
          "Scheduled user import from CSV success: %s", kLogKindError, [&](CStr& text) {
            return ImportUsersCSVFile(path, importOptions.deduplicate, importOptions.skipNoEmail,
                                      importOptions.removeAdditional, text);
          });
    } else {
      lastCsvSize = GetFileSize(path);
    }
  }
  if (due(scheduleAD, scheduleADMinutes, lastADImport)) {
    changed |= RunScheduledImport(
        now, scheduleADMinutes, lastADImport,
        "Scheduled user import from active directory (retry 1 minute): %s",
        "Scheduled user import from active directory success: %s", kLogKindWarning,
        [&](CStr& text) {
          return ImportUsersFromAD(importDomain.GetTextOrEmpty(), importMachine.GetTextOrEmpty(),
                                   importFilter.GetTextOrEmpty(), importAdmin.GetTextOrEmpty(),
                                   importPassword.GetTextOrEmpty(), importOptions.deduplicate,
                                   importOptions.skipNoEmail, importOptions.removeAdditional,
                                   text);
        });
  }
  if (due(scheduleLDAP, scheduleLDAPMinutes, lastLDAPImport)) {
    changed |= RunScheduledImport(
        now, scheduleLDAPMinutes, lastLDAPImport, "Scheduled user import from LDAP (retry 1 minute): %s",
        "Scheduled user import from LDAP success: %s", kLogKindWarning, [&](CStr& text) {
          return ImportUsersFromLDAP(ldapBaseDn.GetTextOrEmpty(), ldapMachine.GetTextOrEmpty(),
                                     ldapPort, ldapFilter.GetTextOrEmpty(),
                                     ldapAdmin.GetTextOrEmpty(), ldapPassword.GetTextOrEmpty(),
                                     importOptions.deduplicate, importOptions.skipNoEmail,
                                     importOptions.removeAdditional, text);
        });
  }
  if (changed) RebuildDestinations();
}

void CMailServerApp::CompactUserStore(int32_t idleCount) {
  if (userDatabase == nullptr || idleCount <= kCompactIdleRounds || userCompact == 0 ||
      !userDatabase->Maintain(GetCachedTime())) {
    return;
  }
  GetLog()->Write(kLogKindMessage, kLogLevelFull, "User Compact: Started...");
  userDatabase->PruneRoutes(GetLog());
  GetLog()->Write(kLogKindMessage, kLogLevelDebug, "User Compact: Complete");
}

int64_t CMailServerApp::GetMemoryUsage(CStr& items) {
  return CServiceApplication::GetMemoryUsage(items) +
         static_cast<int64_t>(sizeof(*this) - sizeof(CServiceApplication));
}

void CMailServerApp::RecoverAfterUncleanShutdown() { CleanseStores(); }

// Asks a downloader of its own for the URLs after the option (a built-in mix when none
// is given) and prints each answer: URL, result code, bytes.
int32_t CMailServerApp::TestSpamUrlDownloads() {
  const CSZList& arguments = GetArguments();
  CSZList urls;
  for (int32_t i = 2; i < arguments.GetCount(); i++) urls.Add(arguments.GetAt(i));
  CStr report;
  TestSpamUrlDownload(urls, report);
  std::printf("%s", report.GetTextOrEmpty());
  std::fflush(stdout);
  return 1;
}

int32_t CMailServerApp::TestEmailSecure() {
  CDkimSigner signer;
  CStr keyFolder(GetProgramFolder());
  keyFolder.Append(kDkimKeyFolder);
  signer.SetKeyFolder(keyFolder.GetTextOrEmpty());
  CStr testFolder(GetProgramFolder());
  testFolder.Append(kDkimSelfTestFolder);
  CStr result;
  const int32_t status = TestDkimSigning(signer, testFolder.GetTextOrEmpty(), result);
  std::printf("%s\n", result.GetTextOrEmpty());
  std::fflush(stdout);
  if (status != 0) SetExitStatus(1);
  return 1;
}

// A temporary antivirus process scans one path with the installed signatures; its report
// goes to standard error and the log.
int32_t CMailServerApp::ScanPath(const char* path) {
  if (path == nullptr || *path == 0) {
    std::fprintf(stderr, "-avscan needs the path to scan\n");
    SetExitStatus(1);
    return 1;
  }
  CAntivirusProcess scanner;
  scanner.ResetLog();
  if (scanner.ScanReport(path) != 0) SetExitStatus(1);
  return 1;
}
