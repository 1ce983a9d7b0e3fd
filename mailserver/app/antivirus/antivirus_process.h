// CAntivirusProcess: the e-mail process "antivirus" with its embedded engine and the
// configured command-line scanners. For every e-mail it checks each attachment's type
// against the disallowed list (also the names inside ZIP and RAR attachments) and has
// each attachment scanned; an offending attachment is removed with an advice text in the
// body, or the e-mail is marked or blocked, as the modes say. Blocked e-mails go to the
// Infected store (or are deleted), a copy of a changed one is kept there, and the
// administrators get a notification and a warning once the store reaches a count. A
// mail that the MIME parser's bounds keep from being read whole holds files that were
// never checked: while a check runs, it is blocked (marked where every check only marks).
//
// Interface: Process(store, email) -> the e-mail (maybe changed), or null when it was
// blocked (moved to the Infected store or deleted; the object is freed here);
// Configure(configuration, schema, section); RegisterStatistics (EmailInfected,
// EmailInfectedMarked, EmailInfectedDetached, EmailInfectedDeleted); GetStoreCount /
// GetStore (the Infected store, for the store admin verbs); HandleCommand
// ("ANTIVIRUSINFO") -> 0 with the engine information, 11 for any other verb;
// ScanReport(path) -> 0 when the scan ran (the box text in GetLastReport), -1 when the
// engine could not start; InstallEngine(log) / UninstallEngine(); WriteEngineInfo(options,
// reply); GetEngine(); GetScanners(); SetFolder(base) puts the working folders
// ("antivirus/", "temp/") and the engine's below another folder than the program's.
//
// Security: attachment names come from the message: a saved attachment takes the
// strictly sanitised name inside "antivirus/", an archive is read from a fresh
// temporary file (mode 0600) that is removed after the check, and the saved file stays
// until every scanner has run, so that a scanner never takes a file that is gone for a
// find. Scanners run without a shell (external_scanner.h).
#ifndef MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_PROCESS_H
#define MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_PROCESS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/app/antivirus/antivirus_engine.h"
#include "mailserver/app/antivirus/external_scanner.h"
#include "mailserver/app/email_process.h"

class CEmailStoreIndex;
class CMimePart;
class CPatternList;
class CStatCounter;

inline constexpr char kAntivirusKey[] = "antivirus";
inline constexpr char kAntivirusName[] = "Antivirus";
inline constexpr char kInfectedStoreKey[] = "infected";
inline constexpr char kInfectedStoreName[] = "Infected Store";
// antivirus:antivirusaction bits.
inline constexpr int32_t kAntivirusMayBlock = 2;
inline constexpr int32_t kAntivirusMayMark = 4;
inline constexpr int32_t kAntivirusQuarantine = 8;
// antivirus:alertto bits.
inline constexpr int32_t kAlertAdministrators = 2;
inline constexpr int32_t kAlertSender = 4;
inline constexpr int32_t kAlertRecipients = 8;
// antivirus:attachments and antivirus:scanner: 0 off, 1 mark, 2 remove, other block.
inline constexpr int32_t kAntivirusMark = 1;
inline constexpr int32_t kAntivirusRemove = 2;

class CAntivirusProcess : public CEmailProcess {
 public:
  using ScannerList = std::vector<std::unique_ptr<CExternalScanner>>;

  // storeIndex: the index of the Infected store (tests); null is the program's.
  explicit CAntivirusProcess(CEmailStoreIndex* storeIndex = nullptr);
  ~CAntivirusProcess() override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  std::unique_ptr<CLogFile> CreateLog() override;
  void RegisterStatistics() override;
  int32_t HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                        CStr& reply) override;
  int32_t GetStoreCount() override { return 1; }
  CEmailStore* GetStore(int32_t index) override { return index == 0 ? infectedStore.get() : nullptr; }
  int64_t ReportMemory(CStr& items) override;

  int32_t InstallEngine(CLogFile* installLog) { return engine->Install(installLog); }
  int32_t UninstallEngine() { return engine->Uninstall(); }
  void WriteEngineInfo(const char* options, CStr& reply) { engine->GetInfoXml(options, reply); }
  int32_t ScanReport(const char* path);

  CAntivirusEngine& GetEngine() { return *engine; }
  const ScannerList& GetScanners() const { return scanners; }
  const CStr& GetLastReport() const { return lastReport; }
  void SetFolder(const char* base);

  // What the checks of one e-mail found (antivirus_findings.h).
  struct Findings;

 private:
  void ConfigureEngine(CConfig& configuration, CXMLNode* schemaRoot);
  void ConfigureInfectedStore(CConfig& configuration, CXMLNode* schemaRoot);
  void ConfigureTexts(CConfig& configuration, CXMLNode* schemaRoot);
  void ConfigureScanners(CConfig& configuration, CXMLNode* schemaRoot);

  // The checks of one attachment (antivirus_checks.cpp). CheckArchiveContents and
  // CheckAttachmentType answer 1 when the e-mail is to be marked or blocked (the
  // attachment walk ends); handled is set when the attachment was removed.
  int32_t CheckArchiveContents(CEmail& email, CMimePart& part, Findings& findings, bool& handled);
  int32_t CheckAttachmentType(CEmail& email, CMimePart& part, const char* name, const char* extension,
                              Findings& findings, bool& handled);
  void CheckEntryNames(CEmail& email, CMimePart& part, const char* extension, Findings& findings, bool& handled,
                       int32_t& result);
  // Scans one attachment; true when the attachment walk ends (the e-mail is blocked).
  bool ScanAttachment(CEmail& email, CMimePart& part, Findings& findings);
  // Runs the external scanners on the saved file while none found a virus.
  bool RunExternalScanners(CEmail& email, const char* path, const char* attachmentName, CStr& scannerName);
  void ActOnVirus(CEmail& email, CMimePart& part, const char* scannerName, int32_t code, Findings& findings);
  // Marks or blocks a mail that a bound of the parser kept from being read whole.
  void JudgeUnreadParts(Findings& findings);

  // The results (antivirus_outcome.cpp).
  void SendNotification(CEmailStore* store, CEmail& email, const Findings& findings);
  void ExpandNotificationTags(CEmail& email, const Findings& findings, CStr& body);
  CEmail* Dispose(CEmailStore* store, CEmail* email, Findings& findings, bool subjectMarked);
  void SendWarningAtCount(CEmailStore* store);
  void Count(CStatCounter* counter) const;
  const char* Subject(CEmail& email) const;

  std::unique_ptr<CAntivirusEngine> engine;
  int32_t attachmentMode = 0;
  std::unique_ptr<CPatternList> attachmentMatches;
  int32_t scannerMode = 0;
  std::unique_ptr<CPatternList> scannerMatches;
  ScannerList scanners;
  int32_t alertOnCount = 0;
  int32_t alertAfter = 0;
  int32_t enableAlert = 0;
  int32_t actionFlags = 0xffff;
  CEmailStoreIndex* storeIndex = nullptr;  // borrowed; null: the program's
  std::unique_ptr<CEmailStore> infectedStore;
  CStr infectedFolder;
  CStr markString;
  CStr alertFromName;
  CStr alertSender;
  CStr alertSubject;
  CStr alertMessage;
  int32_t alertTo = 0;
  CStr adviceVirus;
  CStr adviceType;
  CStatCounter* infectedCounter = nullptr;  // the statistics set's
  CStatCounter* markedCounter = nullptr;
  CStatCounter* detachedCounter = nullptr;
  CStatCounter* deletedCounter = nullptr;
  CStr baseFolder;  // "" : the program folder
  CStr lastReport;
};

#endif  // MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_PROCESS_H
