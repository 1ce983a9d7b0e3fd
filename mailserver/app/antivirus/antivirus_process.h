// CAntivirusProcess: the e-mail process "antivirus" with its embedded engine and the
// configured command-line scanners. This part holds the component side: configuration of
// the engine and the scanner list, the admin verb ANTIVIRUSINFO, the one-path scan of the
// command line ("-avscan") and the engine's install and uninstall hooks. E-mails pass
// through Process unchanged.
//
// Interface: Configure(configuration, schema, section); HandleCommand("ANTIVIRUSINFO")
// -> 0 with the engine information, 11 for any other verb; ScanReport(path) -> 0 when
// the scan ran (the box text in GetLastReport), -1 when the engine could not start;
// InstallEngine(log) / UninstallEngine(); WriteEngineInfo(options, reply); GetEngine();
// GetScanners().
#ifndef MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_PROCESS_H
#define MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_PROCESS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/app/antivirus/antivirus_engine.h"
#include "mailserver/app/antivirus/external_scanner.h"
#include "mailserver/app/email_process.h"

inline constexpr char kAntivirusKey[] = "antivirus";
inline constexpr char kAntivirusName[] = "Antivirus";

class CAntivirusProcess : public CEmailProcess {
 public:
  using ScannerList = std::vector<std::unique_ptr<CExternalScanner>>;

  CAntivirusProcess();
  ~CAntivirusProcess() override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  std::unique_ptr<CLogFile> CreateLog() override;
  int32_t HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                        CStr& reply) override;
  int64_t ReportMemory(CStr& items) override;

  int32_t InstallEngine(CLogFile* installLog) { return engine->Install(installLog); }
  int32_t UninstallEngine() { return engine->Uninstall(); }
  void WriteEngineInfo(const char* options, CStr& reply) { engine->GetInfoXml(options, reply); }
  int32_t ScanReport(const char* path);

  CAntivirusEngine& GetEngine() { return *engine; }
  const ScannerList& GetScanners() const { return scanners; }
  const CStr& GetLastReport() const { return lastReport; }

 private:
  void ConfigureEngine(CConfig& configuration, CXMLNode* schemaRoot);
  void ConfigureScanners(CConfig& configuration, CXMLNode* schemaRoot);

  std::unique_ptr<CAntivirusEngine> engine;
  ScannerList scanners;
  CStr lastReport;
};

#endif  // MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_PROCESS_H
