// CMailServerApp: the product layer of the mail server "brindlowtarlen": its
// names, version and admin port, its settings (the product's own Configure), its
// components and its main loop. The program runs the thin final class
// CMailServerProductApp (mail_server_product_app.h) on top of it. The mail server's
// components register in CreateComponents as they are built.
//
// The mail root (data/mailroot/: the users' mailboxes) is made with the components, opened
// by Configure with the switches "mailroot:createondelivery" and "mailroot:maintenance",
// and closed once the components are gone. The relay delivers into it (mail for a user
// whose mailbox exists lands in its INBOX), the webmail area ("webmail", registered with
// the web UI while "webui:webmail" is on) shows it and sends what users write, the
// Outlook connector area ("outlook", while "webui:outlookconnector" is on) hands them an
// installer set up for their account, and the archiver's server-mailbox
// import reads it.
//
// The user database (data/users/email.db) is opened when the components are created and
// closed after they are deleted; it is the user lookup of the admin endpoint (which
// still admits only its Administrator) and of every HTTP server, the e-mail processor
// records routes in it, and its open batch is committed from the idle work.
//
// Interface: CMailServerApp(); the CServiceApplication hooks it answers
// (CreateComponents, DeleteComponents, Configure, RunMainLoop, IdleWork, GetMemoryUsage,
// RecoverAfterUncleanShutdown, HandleProductCommandLine); CommandLineTools(), its own
// command-line options (the table in mail_server_command_line.cpp, one file per tool
// family); GetUserDatabase() (null until
// opened, or when it could not be); GetEmailProcessor() (null before CreateComponents);
// the nine stores (GetMailStore), the local destination index, the binary store
// (GetBinStore), WireStores,
// RebuildDestinations, CleanseStores, RequeueStores, Housekeeping / CheckDiskSpace,
// MakeUniqueId; ImportUsersAtStart, OnUserChanged / OnUserDeleted (the user side of the
// destination index); the constants below.
//
// Security: the addresses of "smtpserver:users" that become users get no password, which
// every login path refuses: such an account receives mail but cannot log in until an
// administrator gives it a password.
//
// User imports and exports (CSV, ".user" folders, white lists, Active Directory and LDAP)
// forward to shared/users/ with OnUserChanged as their announcement; ScheduledUserImport
// runs the scheduled ones from the idle work.
//
// Exchange integration (mail_server_exchange.cpp): with "smtpsender:exchangeintegration"
// set to "exchange", Configure puts the program in front of the Exchange organisation
// that the directory describes (read and written over LDAP; no Exchange server itself is
// reached) and keeps the earlier settings in ./exchangesettings.cfg; switched off, and at
// the service's removal, they are restored from it. The backup is written to a temporary
// name, synced and linked into place only while none exists, so a crash leaves it whole
// or absent and the oldest settings are the ones kept.
//
// Components not built yet (IP locator tools, archiver, web folders) have no line here;
// every caller handles their absence.
#ifndef MAILSERVER_APPLICATION_MAIL_SERVER_APP_H
#define MAILSERVER_APPLICATION_MAIL_SERVER_APP_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "shared/application/service_application.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/users/directory_user.h"
#include "shared/users/field_map.h"
#include "shared/users/user_files.h"

class CADSIClient;
class CBinStore;
class CEmail;
class CWebMailArea;
class CWebMailBaseArea;
class CWebOutlookArea;
class CEmailProcessor;
class CPOP3Reader;
class CArchiver;
class CAttachProcess;
class CIMAPPush;
class CSMTPSender;
class CSpamBlocker;
class CSMTPServer;
class CEmailStore;
class CHTTPRequest;
class CServiceAppComponent;
class CServiceReply;
class CStoreWriterPool;
class CUserLookup;
class CLocalDestinationIndex;
class CLocalMailboxDelivery;
class CMailRoot;
class CUser;
class CUserDatabase;

// The nine stores of the mail pipeline, in their order.
enum MailStore { kRecvStore, kInStore, kProcessStore, kQueueStore, kOutStore, kRetryStore,
                 kSentStore, kRetrainStore, kErrorStore, kMailStoreCount };
inline constexpr char kUncleanEndReason[] =
    "This email may have caused an unrecoverable error in the application";
// The e-mail in work when a run ended uncleanly keeps count in its own properties: the
// store it was in work in and how many unclean ends in a row found it in work there. A
// kill, a power loss and the out-of-memory killer end a run as a crash does, so one
// unclean end proves nothing against the e-mail: it gets one more pass, and only an
// e-mail in work in the same store at kUncleanEndsToPark unclean ends is parked.
inline constexpr char kUncleanEndsProperty[] = "uncleanends";
inline constexpr char kUncleanEndStoreProperty[] = "uncleanendstore";
inline constexpr int32_t kUncleanEndsToPark = 2;
// The administrators' notice of e-mails parked after unclean ends.
inline constexpr char kUncleanEndAlertSubject[] = "An email was moved to the Error store after unclean ends";
// Main-loop pacing: the processor is stepped every fifth pass (or at once after it moved),
// at most this many steps at a time; housekeeping runs every 10,000 passes.
inline constexpr int32_t kProcessorStepPasses = 5;
inline constexpr int32_t kMaxStepsPerPass = 12;
inline constexpr int32_t kHousekeepingPasses = 10000;
// E-mails that could not leave the Process or Out store are given back to In or Queue at
// most this often (seconds), so that a disk that stays full costs one attempt a round.
inline constexpr TimeValue kStrandedRequeueSeconds = 15;
// The user database is compacted only after this many idle rounds in a row.
inline constexpr int32_t kCompactIdleRounds = 256;
// Scheduled user imports start after this many idle rounds; a failed one is tried again a
// minute later.
inline constexpr int32_t kScheduledImportIdleRounds = 9;
inline constexpr int32_t kScheduledImportRetrySeconds = 60;

// USERMAILSHOT's failure text: this server sends no mail shot to its users.
inline constexpr char kUserMailshotNotAvailable[] = "USERMAILSHOT is not available";

inline constexpr char kMailServerProductName[] = "Brindlow Tarlen";
inline constexpr char kMailServerDescription[] =
    "Watches, routes and filters the site's incoming and outgoing e-mail";
inline constexpr char kMailServerCompany[] = "Brindlow";
inline constexpr char kMailServerVersion[] = "1.0";
inline constexpr char kMailServerBuild[] = "1";
// The admin endpoint's default port.
inline constexpr int32_t kMailServerAdminPort = 10000;
// The main loop sleeps this long once every kMainLoopSleepPasses passes, so that a busy
// loop leaves the processor to other threads now and then.
inline constexpr int32_t kMainLoopSleepMs = 5;
inline constexpr int32_t kMainLoopSleepPasses = 50;
// At a stop, a relay session that sent an e-mail's final dot waits this long at most for
// the next hop's answer, in waits of kRelayAnswerPassMs, before the session is cut.
inline constexpr int32_t kRelayAnswerWaitMs = 5000;
inline constexpr int32_t kRelayAnswerPassMs = 50;
// The binary store of attachment contents and its temporary folder, under the program
// folder.
inline constexpr char kBinStoreFolder[] = "./data/binfile/";
inline constexpr char kBinStoreTempFolder[] = "./temp/binfile/";
// The user database: <program folder>/data/users/email.db.
inline constexpr char kUserDatabaseFolder[] = "data/users/";
inline constexpr char kUserDatabaseName[] = "email";

class CMailServerApp : public CServiceApplication {
 public:
  CMailServerApp();
  ~CMailServerApp() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  int32_t RunMainLoop() override;
  void IdleWork(int32_t idleCount) override;
  int64_t GetMemoryUsage(CStr& items) override;
  void RecoverAfterUncleanShutdown() override;
  int32_t HandleProductCommandLine() override;
  // Admin actions of the mail server itself: the user verbs and "EMAILSTORE"
  // (mail_server_user_commands.cpp); 11 passes any other action on.
  int32_t HandleUserCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                            CServiceReply& reply) override;
  // The user verbs (USERADD, USERGETLIST and LISTGET, USERGETEMAILLIST, USERGET,
  // USERIMPORT, USERMAILSHOT, USERSETPASS, USERSET, USERDELETE); each appends its reply.
  int32_t AddUser(CHTTPRequest* request, CStr& reply);
  int32_t CmdUserGetList(CHTTPRequest* request, CStr& reply);
  int32_t CmdUserGetEmailList(CHTTPRequest* request, CStr& reply);
  int32_t CmdUserGet(CHTTPRequest* request, CStr& reply);
  int32_t CmdUserImport(CHTTPRequest* request, CStr& reply);
  int32_t CmdUserMailshot(CHTTPRequest* request, CStr& reply);
  int32_t CmdUserSetPass(CHTTPRequest* request, CStr& reply);
  int32_t CmdUserSet(CHTTPRequest* request, CStr& reply);
  int32_t CmdUserDelete(CHTTPRequest* request, CStr& reply);
  // The first store of a component (registration order, then store order) whose key name
  // is the name; *owner receives its component. Null when there is none.
  CEmailStore* FindStore(const char* name, CServiceAppComponent** owner);
  // EMAILSTORE: the verbs "empty", "purgeall", "list", "getfile", "vacuum", "get" and the
  // verbs on posted ids "delete", "undelete", "purge", "send", "fwd", "return".
  int32_t HandleStoreCommand(CHTTPRequest* request, CServiceReply& reply);
  int32_t CreateComponents() override;
  int32_t DeleteComponents() override;
  // Stops the stores' index threads, in store order.
  void OnStop() override;
  // Once the main loop has ended: the relay takes no further e-mail, and its sessions that
  // sent an e-mail's final dot take the next hop's answer (kRelayAnswerWaitMs at most),
  // so that an e-mail the next hop accepted is filed as sent rather than left in Out to
  // go again at the next start. Only the relay's sockets are served meanwhile.
  void AwaitRelayAnswers();
  // The embedded antivirus engine's signatures are unpacked by -install and
  // -upgradeinstall and removed with the service.
  void OnInstalled(CLogFile* installLog) override;
  void InstallExtras(CLogFile* installLog) override;
  void OnRemoved() override;
  // The web UI reaches IIS through the directory client.
  std::unique_ptr<CWebUIHost> CreateWebUIHost() override;

  // --- The mail server's own command-line options (mail_server_command_line.cpp) -----
  // 1 when argument 1 is one of them (the tool ran; the program then ends), 0 otherwise.
  int32_t CommandLineTools();
  // "-avscan <path>": scans the path with the embedded engine and reports the verdict
  // (standard error and the log). 1; the exit status is 1 when the engine cannot start.
  int32_t ScanPath(const char* path);
  // "-testemailsecure": the DKIM signing self-test in data/dkimtest/ (signed.eml beside
  // unsigned.eml, the test selector's key in the DKIM key folder). 1.
  int32_t TestEmailSecure();
  // "-testspamurldownload [url...]": the spam filter's link downloader asked for each URL
  // (a built-in mix without any), one line per answer on standard output. 1.
  int32_t TestSpamUrlDownloads();
  // "-dnsblupdate" and "-testspamshapetext" (mail_server_spam_tools.cpp): the spam sample
  // update and the shape-text training. 1; the exit status is 1 when the update failed.
  int32_t DnsblUpdate();
  int32_t TestSpamShapeTextTool();
  // "-attachmentsreindex" (mail_server_attach_tools.cpp): every stored attachment's
  // record goes to the archive index service again. 1; the exit status is 1 when the
  // settings, the store or the service failed.
  int32_t ReindexAttachmentsTool();
  // The rows of the option table; each answers CommandLineTools' result.
  int32_t HandledTool();
  int32_t IPLocatorTool();
  int32_t ScanPathTool();
  int32_t TestContactsTool();
  int32_t TestMatchSubstitutionTool();
  int32_t TestImageTool();
  int32_t HoneypotTool();
  // "-outbound clean <patterns>" (mail_server_outbound_tool.cpp).
  int32_t OutboundTool();
  // "-smtpsenddirs" (mail_server_send_tool.cpp): 0 without arguments or without "-dir".
  int32_t SendTool();
  // Every e-mail of the folder and its sub-folders, addressed to address alone, added to
  // the store; the number added.
  static int32_t QueueFolderAs(const char* address, const char* folder, CEmailStore& destination);
  // "-grabattachments <store folder> <output folder>" (mail_server_attachment_grab.cpp).
  int32_t GrabAttachmentsTool();
  // Writes the attachments of the store folder's e-mails into the output folder (one
  // line per file to report); the number written, -1 without both folders.
  static int32_t GrabAttachments(const char* storeFolder, const char* outputFolder, CStr& report);
  // User tools (mail_server_user_tools.cpp).
  int32_t ExportUsersTool();
  int32_t ImportUsersTool();
  int32_t ExportWhiteListsTool();
  int32_t ImportWhiteListsTool();
  int32_t UsersVacuumTool();
  // "-adsi <command>" (mail_server_adsi_tool.cpp), logged to logs/adsi.
  int32_t ADSITool();
  // Exchange rows and "-mxlookup" (mail_server_exchange_tools.cpp).
  int32_t ExchangeSmtpSettingsTool();
  int32_t ExchangeIntegrateTool();
  int32_t ExchangeUnintegrateTool();
  int32_t ExchangePresentTool();
  int32_t MXLookupTool();
  // The IIS SMTP service's smart host and bindings, "-testiis" and the mail services' stop
  // and start (mail_server_iis_tools.cpp).
  int32_t SmtpSvcGetSmartHostTool();
  int32_t SmtpSvcSetSmartHostTool();
  int32_t SmtpSvcSetPortTool();
  int32_t TestIISTool();
  int32_t ExchangeStopTool();
  int32_t ExchangeStartTool();
  // Block-list, DKIM, SPF, greylist and resolver tests (mail_server_check_tools.cpp).
  int32_t TestDNSBLTool();
  int32_t TestURIBLTool();
  int32_t TestDkimTool();
  int32_t TestSPFTool();
  int32_t GreylistTool();
  int32_t TestMXLookupErrorsTool();
  int32_t TestMXLookupLogTool();
  int32_t TestMXLookupTool();

  CUserDatabase* GetUserDatabase() { return userDatabase.get(); }
  CEmailProcessor* GetEmailProcessor() { return emailProcessor; }
  CSMTPServer* GetSMTPServer() { return smtpServer; }
  CSMTPSender* GetSMTPSender() { return smtpSender; }
  CPOP3Reader* GetPOP3Reader() { return pop3Reader; }
  CArchiver* GetArchiver() { return archiver; }
  CIMAPPush* GetIMAPPush() { return imapPush; }
  CEmailStore& GetMailStore(MailStore which) { return *stores[which]; }
  CLocalDestinationIndex* GetDestinationIndex() { return destinations.get(); }
  // The store of detached attachment contents, in kBinStoreFolder (ready once the
  // components are created).
  CBinStore* GetBinStore() { return binStore.get(); }
  // The users' mailboxes (opened by Configure; null before CreateComponents).
  CMailRoot* GetMailRoot() { return mailRoot.get(); }
  // The webmail area once registered; null while "webui:webmail" was never on.
  CWebMailArea* GetWebMailArea() { return webMailArea; }
  // The Outlook connector's area once registered; null while "webui:outlookconnector"
  // was never on.
  CWebOutlookArea* GetOutlookArea() { return outlookArea; }

  // The short code of an e-mail that the store index keeps and admin pages show.
  static void MakeUniqueId(CEmail* email, CStr& out);
  // Hands each component the stores it works on; run at the end of every Configure.
  void WireStores();
  // The multiplexers of the components that are switched on join the main loop; those of
  // the others are disabled.
  void RegisterListeners() override;
  // Fills the local destination index anew from the users and the processes. 1.
  int32_t RebuildDestinations();
  // With the SMTP server: each address of its "smtpserver:users" that no user owns as an
  // alias (wildcards included) becomes a user; then every alias of the database goes into
  // the destination index as a user's, and to the SMTP server while it is enabled.
  void ImportUsersAtStart();
  // A user was created (isNew nonzero) or changed: a new one reviews its own spam and is
  // audited; its aliases and address go into the destination index; then every component
  // is told, last registered first.
  void OnUserChanged(CUser* user, int32_t isNew) override;
  // A user is being deleted: its aliases and address leave the destination index.
  void OnUserDeleted(CUser* user);
  // After an unclean end (mail_server_unclean_end.cpp): an e-mail left in two stores by a
  // move cut short keeps only the copy the move wrote; then the first e-mail of Queue, In,
  // Process and Out is taken for the one in work when the run ended. It gets one more pass,
  // unless it was in work in the same store at the unclean end before too: then it goes to
  // the Error store with the reason, a line names it in the log, and the administrators get
  // one alert for all such e-mails. The rest of Out goes back to Queue.
  void CleanseStores();
  // Start of the main loop: Recv emptied, Out back to Queue, Process back to In; the same
  // two stores then give back, while the program runs, each e-mail whose move out of them
  // failed (RequeueStrandedEmails).
  void RequeueStores();
  // Every kStrandedRequeueSeconds (now: the wall clock; an idle loop reads the cached one
  // too rarely): the stranded e-mails of Out and Process back to Queue and In, each named
  // in the log.
  void RequeueStrandedEmails(TimeValue now);
  // The disk-space check of every store, once per file system, and the alert e-mail to
  // the administrators (one while space stays short).
  void Housekeeping();
  // Adds the shortage line of the store's file system to alert, unless the device was
  // checked already in this round (devices). Answers true when space is short.
  bool CheckDiskSpace(CEmailStore& store, std::set<uint64_t>& devices, CStr& alert);
  // --- User imports and exports (messages as user_files.h and directory_import.h say) ---
  int32_t ImportUsersCSV(const char* text, bool deduplicate, bool skipNoEmail,
                         bool removeAdditional, CStr& message);
  int32_t ImportUsersCSVFile(const char* path, bool deduplicate, bool skipNoEmail,
                             bool removeAdditional, CStr& message);
  int32_t ExportUsersCSV(const char* path, CStr& message);
  int32_t ImportUserFiles(const char* folder, bool deduplicate, bool skipNoEmail,
                          bool removeAdditional, CStr& message);
  int32_t ExportUserFiles(const char* folder, CStr& message);
  int32_t ImportWhiteListsCSV(const char* text, bool clear, CStr& message);
  int32_t ImportWhiteListsFile(const char* path, bool clear, CStr& message);
  int32_t ExportWhiteListsCSV(const char* path, CStr& message);
  int32_t ImportUsersFromAD(const char* domain, const char* server, const char* filter,
                            const char* adminUser, const char* adminPassword, bool deduplicate,
                            bool skipNoEmail, bool removeAdditional, CStr& text);
  int32_t ImportUsersFromLDAP(const char* baseDn, const char* host, int32_t port,
                              const char* filter, const char* adminDn, const char* adminPassword,
                              bool deduplicate, bool skipNoEmail, bool removeAdditional,
                              CStr& text);
  int32_t MergeImportedUsers(const char* marker, const CDirectoryUserList* records,
                             bool deduplicate, bool skipNoEmail, bool removeAdditional,
                             CStr& text);
  int32_t SetMappedUserField(CUser* user, const char* attribute, const char* value);
  // The scheduled CSV, Active Directory and LDAP imports, from the idle work once the
  // server has been idle a while; a CSV file is imported only when its size stayed the
  // same since the previous idle call.
  void ScheduledUserImport(int32_t idleCount);
  const CFieldMapHashIndex* GetFieldMap() const { return fieldMap.get(); }

  // --- Exchange integration (mail_server_exchange.cpp) --------------------------------
  // Puts the program in front of the Exchange that the directory describes (its SMTP
  // receiver moved to ip:port, its outbound mail through smartHost), after a backup of
  // the settings in kExchangeBackupFile; 0, or 20 with errorText. server null: the
  // directory of the user import ("users:userimportdomain"/"users:userimportmachine").
  int32_t ExchangeIntegrate(int32_t force, const char* server, const char* user,
                            const char* password, int32_t exchangeInstance,
                            int32_t smtpInstance, const char* ip, int32_t port,
                            const char* smartHost, CStr& errorText, CStr& logText);
  // 0 unreadable, 1 unsupported version, 2 the settings match, 3 changes are needed.
  int32_t ExchangeTestSettings(const char* server, const char* user, const char* password,
                               int32_t exchangeInstance, int32_t smtpInstance, const char* ip,
                               int32_t port, const char* smartHost, CStr& errorText,
                               CStr& logText, CStr& versionText, int32_t& version,
                               int32_t& smartHostType, CStr& currentSmartHost,
                               CSZList& currentBindings);
  int32_t ExchangeMakeChanges(const char* server, const char* user, const char* password,
                              int32_t exchangeInstance, int32_t version, int32_t smtpInstance,
                              const char* bindingText, const char* smartHost, int32_t integrate,
                              CStr& errorText, CStr& logText);
  // Restores the backup with the held parameters; 0 or 20.
  int32_t ExchangeUnintegrate(int32_t force, const char* server, CStr& errorText,
                              CStr& logText);
  // EXCHANGEINTEGRATE: the query's admin, adminpass (encrypted), exchangeip, exchangeport,
  // exchangesmarthost and instance.
  int32_t CmdExchangeIntegrate(CHTTPRequest* request, CStr& reply);
  // EXCHANGEALLOWANON: anonymous relay on "*Default*" through the Exchange shell.
  int32_t CmdExchangeAllowAnon(CHTTPRequest* request, CStr& reply);
  // The integration switch of Configure ("smtpsender:exchangeintegration").
  void ConfigureExchange(CConfig& configuration, CXMLNode* schemaRoot);
  // While integrated: the SMTP sender delivers the local domains' mail to Exchange.
  void ApplyExchangeSender();
  bool IsExchangeIntegrated() const { return exchangeIntegrated; }
  // The parameters an unintegration uses (the "-exchangeunintegrate" tool sets them).
  void SetExchangeParameters(bool integrated, const char* admin, const char* password,
                             int32_t exchangeInstance, int32_t smtpInstance);

  // Disk limits: minimum free KB and minimum free percentage.
  void SetDiskLimits(int64_t minimumFreeKB, int32_t minimumPercent) {
    diskMinimumKB = minimumFreeKB;
    diskMinimumPercent = minimumPercent;
  }

 private:
  // Opens the user database and hands it to the servers that log users in; a database
  // that cannot be opened is logged and leaves every login to the servers' own settings.
  void OpenUserStore();
  // Commits what is pending, takes the database from its users and closes it.
  void CloseUserStore();
  // Argument index of the command line, or null past its end; the value after a named
  // argument ("-dir folder"), its key compared without regard to case, or null.
  const char* ToolArgument(int32_t index) const;
  const char* NamedToolArgument(const char* key) const;
  // The user tools that change data/users refuse while another copy of the program in
  // this folder holds the single-instance lock (it runs on that database); true when
  // this copy took the lock, else the refusal is printed.
  bool TakeUserStoreForTool();
  // The settings file and schema read for a tool that needs settings, before the
  // program's own start reads them; true when the schema was read (a missing settings
  // file leaves the defaults).
  bool ReadToolConfiguration();
  // The network layer started for a tool, with the resolver of the settings.
  void StartToolNetwork();
  // The directory tools' frame: network, user database and its directory settings (the
  // import's domain, machine, account and transport); ended by EndDirectoryTool.
  void BeginDirectoryTool();
  void EndDirectoryTool();
  int32_t EndIntegrationTool(int32_t result, const CStr& errorText, const CStr& steps, const char* logPath);
  // The admin endpoint's and the web UI's logins go to the lookup (null: none).
  void SetWebServersUserLookup(CUserLookup* lookup);

  // The writer pool of the pipeline's stores, and which of them keep handed e-mails.
  void StartWriterPool();
  void StopWriterPool();
  void ConfigureUserStore(CConfig& configuration, CXMLNode* schemaRoot);
  // The mail root's switches and folder (opened when it is not yet), and the webmail area.
  void ConfigureMailRoot(CConfig& configuration, CXMLNode* schemaRoot);
  void ConnectMailArea(CWebMailBaseArea& area);
  void ConfigureWebMail(CConfig& configuration, CXMLNode* schemaRoot);
  void ConfigureUserImports(CConfig& configuration, CXMLNode* schemaRoot);
  UserChangedCallback Announcer();
  // One schedule's step: the import when due; on failure the next try a minute later.
  bool RunScheduledImport(TimeValue now, int32_t minutes, TimeValue& lastRun,
                          const char* failureFormat, const char* successFormat,
                          int32_t failureKind, const std::function<int32_t(CStr&)>& import);
  // Prunes old routes when the user database says maintenance is due ("users:usercompact").
  void CompactUserStore(int32_t idleCount);
  // The alert e-mail to the administrators, through the direct path into the Queue store.
  void SendDiskAlert(const CStr& alert);
  // An alert e-mail from and to the first administrator address (the others on Cc), with
  // "<product> Alert: " and the subject, the X-QZV-Type header and the "systype" property
  // given and the alert text between two dash lines, through the direct path into the
  // Queue store. False when it could not be made (logged, with `what` naming the alert).
  bool SendAdminAlert(const char* subject, const char* type, const char* systemType, const CStr& alert,
                      const char* what);
  // One e-mail found in work in the store (named storeName) at an unclean end: counted in
  // its properties, kept for one more pass or parked in the Error store with its line
  // appended to parked. True when it was parked.
  bool TreatEmailInWork(CEmailStore& store, const char* storeName, CEmail& email, CStr& parked);
  // An e-mail that an unclean end left in two stores of the road, in the middle of a move
  // that writes it anew, keeps only the copy the move wrote (when that copy loads).
  void RemoveCopiesLeftByMoves();
  void ConfigureStore(MailStore which, CConfig& configuration, CXMLNode* schemaRoot,
                      const char* trashFolder);
  // The folder of a pipeline store as the settings name it (its default without one).
  static void GetStoreFolder(MailStore which, CConfig& configuration, CXMLNode* schemaRoot,
                             CStr& folder);
  int32_t InitFromConfiguration() override;
  // The user of a user verb from the request's query variables (fromQuery) or its body as
  // user text; without a name there, the login name of the request.
  void FillUserFromRequest(CUser& user, CHTTPRequest* request, bool fromQuery, const CStr& login);
  // The parts of HandleStoreCommand.
  int32_t ListStore(CEmailStore& store, bool spam, CHTTPRequest* request, CStr& out);
  int32_t GetStoredEmail(CEmailStore& store, CHTTPRequest* request, CStr& out);
  int32_t ActOnListedEmails(const char* verb, CHTTPRequest* request);
  void ResendStoredEmail(CEmailStore& store, CServiceAppComponent& owner, const CStr& storeName,
                         const char* id, CHTTPRequest* request);
  int32_t ReturnStoredEmail(CEmailStore& store, CServiceAppComponent& owner, const char* id,
                            CHTTPRequest* request);
  void ForwardStoredEmail(CEmailStore& store, const char* id, CHTTPRequest* request);

  // Makes the pipeline's store files durable off the main loop; from CreateComponents to
  // DeleteComponents. Declared before the stores, which point at it.
  std::unique_ptr<CStoreWriterPool> writerPool;
  std::array<std::unique_ptr<CEmailStore>, kMailStoreCount> stores;
  std::unique_ptr<CLocalDestinationIndex> destinations;
  std::unique_ptr<CBinStore> binStore;
  std::unique_ptr<CUserDatabase> userDatabase;
  std::unique_ptr<CMailRoot> mailRoot;
  // Declared after the destination index and the mail root it uses.
  std::unique_ptr<CLocalMailboxDelivery> localDelivery;
  CWebMailArea* webMailArea = nullptr;        // registered area, owned by the web UI server
  CWebOutlookArea* outlookArea = nullptr;     // registered while "webui:outlookconnector" was on
  CEmailProcessor* emailProcessor = nullptr;  // registered component, owned by the framework
  CSMTPServer* smtpServer = nullptr;          // registered component, owned by the framework
  CSMTPSender* smtpSender = nullptr;          // registered component, owned by the framework
  CSpamBlocker* spamBlocker = nullptr;        // registered component, owned by the framework
  CPOP3Reader* pop3Reader = nullptr;          // registered component, owned by the framework
  CArchiver* archiver = nullptr;              // registered component, owned by the framework
  CAttachProcess* attachProcess = nullptr;    // registered component, owned by the framework
  CIMAPPush* imapPush = nullptr;              // registered component, owned by the framework
  int64_t diskMinimumKB = 65536;
  int32_t diskMinimumPercent = 1;
  bool diskAlertSent = false;
  TimeValue nextStrandedRequeue = 0;
  int32_t userCompact = 1;

  // The directory sources and options of the user imports, and their schedules.
  CStr importDomain, importMachine, importAdmin, importPassword, importFilter;
  int32_t importPort = 0;
  CStr ldapBaseDn, ldapMachine, ldapAdmin, ldapPassword, ldapFilter;
  int32_t ldapPort = 389;
  UserImportOptions importOptions;
  int32_t scheduleCsv = 0, scheduleCsvMinutes = 60;
  CStr scheduleCsvPath;
  int32_t scheduleAD = 0, scheduleADMinutes = 60;
  int32_t scheduleLDAP = 0, scheduleLDAPMinutes = 60;
  TimeValue lastCsvImport = 0, lastADImport = 0, lastLDAPImport = 0;
  int64_t lastCsvSize = 0;
  std::unique_ptr<CFieldMapHashIndex> fieldMap;
  std::unique_ptr<CSZList> fieldMapAttributes;

  // Exchange integration: the integrated flag and the parameters of the last integration.
  // The directory client of the Exchange operations (server null: the import's directory).
  std::unique_ptr<CADSIClient> ExchangeDirectoryClient(const char* server, const char*& domain,
                                                       const char*& machine);
  // The integration's settings ("smtpsender:exchange*" and the import's account).
  void ReadExchangeSettings(CConfig& configuration, CXMLNode* schemaRoot);
  static bool ExchangeIntegrationWanted(CConfig& configuration, CXMLNode* schemaRoot);
  // The unintegration of the service's removal, its failure logged and its steps written
  // to ./logs/exchangeunintegrate.log.
  void RestoreExchangeAtRemoval();
  bool exchangeIntegrated = false;
  CStr exchangeIp;
  int32_t exchangePort = 2500;
  int32_t exchangeSmtpInstance = 1;
  int32_t exchangeInstance = 0;
  int32_t exchangeOutbound = 0;
  CStr exchangeSmartHost;
  CStr exchangeAdmin;
  CStr exchangeAdminPassword;
};

inline constexpr char kExchangeBackupFile[] = "./exchangesettings.cfg";

#endif  // MAILSERVER_APPLICATION_MAIL_SERVER_APP_H
