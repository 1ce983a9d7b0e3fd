// The antivirus process: configuration of the engine, the Infected store, the checks,
// the texts and the scanner list; statistics, engine information and the command-line
// scan.
#include "mailserver/app/antivirus/antivirus_process.h"

#include <strings.h>

#include <cstring>

#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/os/message_box.h"
#include "shared/stores/email_store.h"
#include "shared/storage/logs/locked_log_file.h"
#include "shared/web/http/http_request.h"

namespace {
// HandleCommand compares this with strcasecmp, so a client may send the verb in upper, lower or
// mixed case.
constexpr char kInfoVerb[] = "ANTIVIRUSINFO";
constexpr int32_t kCompositeCounter = 4;
// Begins with a colon because each failure message appends it through "%s" straight after the
// closing parenthesis of its reason.
constexpr char kFailureTail[] =
    ": No emails will be scanned for virus. Check your installation, and if the problem persists reinstall "
    "the product";
}  // namespace

// The engine object is created here, before any configuration, so SetFolder and the inline install
// and information calls can use it at once. The index is borrowed: it is kept until
// ConfigureInfectedStore hands it to the store.
CAntivirusProcess::CAntivirusProcess(CEmailStoreIndex* index)
    : CEmailProcess(kAntivirusName, kAntivirusKey), engine(std::make_unique<CAntivirusEngine>()), storeIndex(index) {
  directPath = 1;
}

// Defaulted here and not in the header, where CPatternList is just a forward declaration:
// destroying the unique_ptr members needs the complete type that this file includes.
CAntivirusProcess::~CAntivirusProcess() = default;

// A null base counts as "", which stands for the program folder. Configure starts the engine, so
// the tests set the folder first.
void CAntivirusProcess::SetFolder(const char* base) {
  baseFolder.AssignCString(base != nullptr ? base : "");
  engine->SetFolder(baseFolder.GetTextOrEmpty());
}

// Needs the statistics set to be assigned beforehand; without one the four counter pointers keep
// their value, null from construction. The set owns the counters and this object borrows them, so
// the set has to outlive it.
void CAntivirusProcess::RegisterStatistics() {
  CStatisticsSet* set = GetStatisticsSet();
  if (set == nullptr) return;
  set->GetCounter(kCompositeCounter, "EmailInfected", &infectedCounter);
  set->GetCounter(kCompositeCounter, "EmailInfectedMarked", &markedCounter);
  set->GetCounter(kCompositeCounter, "EmailInfectedDetached", &detachedCounter);
  set->GetCounter(kCompositeCounter, "EmailInfectedDeleted", &deletedCounter);
}

std::unique_ptr<CLogFile> CAntivirusProcess::CreateLog() {
  // The engine's update thread writes to this log too.
  return std::make_unique<CLockedLogFile>(GetDisplayName(), false, true);
}

// The order matters: the log comes before the engine, which reports its start there, and the
// action flags come before the Infected store, whose opening depends on the quarantine bit. The
// result is the base class's alone; a failed engine, store or scanner is logged and leaves it
// unchanged.
int32_t CAntivirusProcess::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  const int32_t result = CEmailProcess::Configure(configuration, schemaRoot, section != nullptr ? section : kAntivirusKey);
  ConfigureLog(configuration, schemaRoot, kAntivirusKey);
  ConfigureEngine(configuration, schemaRoot);
  // Set again on each call, so bits from an earlier configuration do not carry over; the value
  // includes the block, mark and quarantine bits.
  actionFlags = 0xffff;
  configuration.GetFlags(schemaRoot, "antivirus:antivirusaction", actionFlags, nullptr, -1, -1);
  ConfigureInfectedStore(configuration, schemaRoot);
  ConfigureTexts(configuration, schemaRoot);
  ConfigureScanners(configuration, schemaRoot);
  return result;
}

// Opens the store if the quarantine bit is set and a folder is named; a folder of blanks counts as
// none, because it is trimmed first.
void CAntivirusProcess::ConfigureInfectedStore(CConfig& configuration, CXMLNode* schemaRoot) {
  if ((actionFlags & kAntivirusQuarantine) == 0) return;
  CStr folder;
  configuration.GetString(schemaRoot, "directories:infectedmail", folder, nullptr, -1, -1);
  folder.Trim();
  if (folder.GetLength() == 0) return;
  // Reconfiguring with the same folder keeps the open store. A null store gets past this test even
  // when the folder is unchanged, so an open that failed before is tried again.
  if (infectedStore != nullptr && std::strcmp(folder.GetTextOrEmpty(), infectedFolder.GetTextOrEmpty()) == 0) return;
  // The old store is closed before the new one opens, so a failed open leaves no store at all, not
  // the one of the previous folder.
  infectedStore.reset();
  auto store = std::make_unique<CEmailStore>(kInfectedStoreKey, 1, storeIndex);
  store->SetNameAndFolder(kInfectedStoreName, folder.GetTextOrEmpty(), 1, -1);
  if (store->GetState() == kEmailStoreFailed) {
    if (GetLog() != nullptr) {
      GetLog()->Printf(1, 1, "Infected store could not be opened at '%s'", folder.GetTextOrEmpty());
    }
    return;
  }
  // Folder and store are recorded together and after success, so the comparison above relates to
  // the folder of the store that is open.
  infectedStore = std::move(store);
  infectedFolder = folder;
}

void CAntivirusProcess::ConfigureTexts(CConfig& configuration, CXMLNode* schemaRoot) {
  configuration.GetString(schemaRoot, "antivirus:markstring", markString, nullptr, -1, -1);
  configuration.GetEnum(schemaRoot, "antivirus:attachments", attachmentMode, nullptr, -1, -1);
  // Dropped before the mode is looked at: with the check off the pointer stays null, and no list
  // from an earlier configuration survives.
  attachmentMatches.reset();
  if (attachmentMode != 0) {
    configuration.GetPatternList(schemaRoot, "antivirus:attachmentmatches", attachmentMatches, nullptr, -1, -1);
  }
  configuration.GetEnum(schemaRoot, "antivirus:scanner", scannerMode, nullptr, -1, -1);
  scannerMatches.reset();
  if (scannerMode != 0) {
    configuration.GetPatternList(schemaRoot, "antivirus:scannerattachmentmatches", scannerMatches, nullptr, -1, -1);
  }
  configuration.GetBool(schemaRoot, "antivirus:alert", alertOnCount, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "antivirus:alertafter", alertAfter, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "antivirus:enablealert", enableAlert, nullptr, -1, -1);
  // The notification's sender, texts and recipients are read just when it is on; otherwise the
  // members keep what they held.
  if (enableAlert != 0) {
    configuration.GetString(schemaRoot, "antivirus:customndrfrom", alertFromName, nullptr, -1, -1);
    configuration.GetString(schemaRoot, "antivirus:customndrsender", alertSender, nullptr, -1, -1);
    configuration.GetString(schemaRoot, "antivirus:customndrsubject", alertSubject, nullptr, -1, -1);
    configuration.GetString(schemaRoot, "antivirus:customndrmessage", alertMessage, nullptr, -1, -1);
    configuration.GetFlags(schemaRoot, "antivirus:alertto", alertTo, nullptr, -1, -1);
  }
  configuration.GetString(schemaRoot, "antivirus:customadvicemessagevirus", adviceVirus, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "antivirus:customadvicemessagetype", adviceType, nullptr, -1, -1);
}

// The update addresses are passed on before Initialise, the proxy and the interval after it has
// succeeded. A failure is told to the log by its code and not returned, so the process goes on
// being configured without a working engine.
void CAntivirusProcess::ConfigureEngine(CConfig& configuration, CXMLNode* schemaRoot) {
  CLogFile* log = GetLog();
  int32_t hours = 1;
  configuration.GetInt(schemaRoot, "antivirus:updateinterval", hours, nullptr, -1, -1);
  CStr urls;
  configuration.GetString(schemaRoot, "antivirus:updateurls", urls, nullptr, -1, -1);
  engine->SetUpdateUrls(urls.GetTextOrEmpty());
  if (log != nullptr) log->Write(3, 5, "Initializing Antivirus engine...");
  const int32_t initialised = engine->Initialise(log);
  if (initialised == 0) {
    CStr host, user, password;
    int32_t port = 0;
    int32_t type = 0;
    configuration.GetString(schemaRoot, "proxy:proxyhost", host, nullptr, -1, -1);
    configuration.GetString(schemaRoot, "proxy:proxyuser", user, nullptr, -1, -1);
    configuration.GetEncrypted(schemaRoot, "proxy:proxypass", password, nullptr, -1, -1);
    configuration.GetInt(schemaRoot, "proxy:proxyport", port, nullptr, -1, -1);
    configuration.GetEnum(schemaRoot, "proxy:proxytype", type, nullptr, -1, -1);
    engine->SetProxy(type, host.GetTextOrEmpty(), port, user.GetTextOrEmpty(), password.GetTextOrEmpty());
    // The setting counts hours and the engine gets seconds: 6 becomes 21600.
    engine->SetUpdateInterval(hours * 3600);
    if (log != nullptr) log->Write(3, 5, "Antivirus engine initialization success");
    return;
  }
  if (log == nullptr) return;
  switch (initialised) {
    case -6:
      log->Printf(1, 1, "Antivirus engine initialization failure (Antivirus engine initialization failure)%s",
                  kFailureTail);
      break;
    case -5:
      log->Printf(1, 1, "Antivirus engine initialization failure (Antivirus not correctly installed)%s", kFailureTail);
      break;
    case -4:
      log->Printf(1, 1, "Antivirus engine initialization failure (Antivirus missing a required %s)%s", "library",
                  kFailureTail);
      break;
    default:
      log->Printf(1, 1, "Antivirus engine initialization failure (unknown error)%s", kFailureTail);
  }
}

// Rebuilds the list from nothing on each call, so a scanner that has been switched off disappears.
void CAntivirusProcess::ConfigureScanners(CConfig& configuration, CXMLNode* schemaRoot) {
  scanners.clear();
  CStr clamdPath, commandLine;
  configuration.GetString(schemaRoot, "antivirus:filescanclamdpath", clamdPath, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "antivirus:filescancmdline", commandLine, nullptr, -1, -1);
  // One row for each scanner type: its switch, a factory and what Locate is given. The factories
  // capture nothing, which lets them convert to plain function pointers. The arguments point into
  // the two local strings above and are valid until this method returns.
  struct Kind {
    const char* setting;
    std::unique_ptr<CExternalScanner> (*make)();
    const char* argument;
  };
  const Kind kinds[] = {
      {"antivirus:filescanavg", [] { return std::unique_ptr<CExternalScanner>(new CAVGScanner); }, nullptr},
      {"antivirus:filescanavast", [] { return std::unique_ptr<CExternalScanner>(new CAvastScanner); }, nullptr},
      {"antivirus:filescankaspersky", [] { return std::unique_ptr<CExternalScanner>(new CKasperskyScanner); },
       nullptr},
      {"antivirus:filescanbitdefender", [] { return std::unique_ptr<CExternalScanner>(new CBitDefenderScanner); },
       nullptr},
      {"antivirus:filescanclamd", [] { return std::unique_ptr<CExternalScanner>(new CClamDScanner); },
       clamdPath.GetTextOrEmpty()},
      {"antivirus:filescanother", [] { return std::unique_ptr<CExternalScanner>(new COtherScanner); },
       commandLine.GetTextOrEmpty()},
  };
  // Table order becomes list order, so ClamD is placed ahead of the free command line.
  for (const Kind& kind : kinds) {
    int32_t enabled = 0;
    configuration.GetBool(schemaRoot, kind.setting, enabled, nullptr, -1, -1);
    if (!enabled) continue;
    std::unique_ptr<CExternalScanner> scanner = kind.make();
    // Zero means that the scanner was found. Otherwise the object is freed at the end of this
    // round and a log line remains.
    if (scanner->Locate(kind.argument) == 0) {
      scanners.push_back(std::move(scanner));
    } else if (GetLog() != nullptr) {
      GetLog()->Printf(4, 3, "%s command line scanner selected but not detected", scanner->GetName());
    }
  }
}

int32_t CAntivirusProcess::HandleCommand(const char* action, int32_t, CHTTPRequest* request, CStr& reply) {
  // A null action is answered like an unknown verb, before strcasecmp could read it.
  if (action == nullptr || strcasecmp(action, kInfoVerb) != 0) return kServiceResultMethodNotFound;
  const char* options = request != nullptr ? request->GetQueryVar(7, "options", true) : nullptr;
  WriteEngineInfo(options, reply);
  return kServiceResultSuccess;
}

// The return value says whether the scan was run, not whether the file is infected: a find also
// gives 0 and shows in the box and in lastReport.
int32_t CAntivirusProcess::ScanReport(const char* path) {
  lastReport.AssignCString("");
  // Starts the engine here, so the method does not depend on an earlier Configure.
  if (engine->Initialise(GetLog()) != 0) {
    lastReport.AssignCString("Could not initialize scanner");
    ShowMessageBox(4, "Service", lastReport.GetTextOrEmpty(), "Antivirus Scan");
    return -1;
  }
  engine->Update(nullptr);
  CStr objectName, threatName;
  int32_t code = 0;
  const int32_t result = engine->Scan(path, objectName, code, threatName);
  // Result 1, name X and code 0 give "1=X(0)" on the second line. The casts match "%ld", which
  // expects a long.
  lastReport.Format("Antivirus Results:\n%ld=%s(%ld)", static_cast<long>(result), threatName.GetTextOrEmpty(),
                    static_cast<long>(code));
  // The title depends on whether a threat name came back, not on the result number.
  ShowMessageBox(0, "Service", lastReport.GetTextOrEmpty(),
                 threatName.GetLength() > 0 ? "Antivirus ALERT" : "Antivirus Scan");
  return 0;
}

// An estimate added to the base class's figure: object sizes, one pointer for each list entry and
// the lengths of the configured texts.
int64_t CAntivirusProcess::ReportMemory(CStr& items) {
  int64_t bytes = CEmailProcess::ReportMemory(items) + static_cast<int64_t>(sizeof *this + sizeof *engine) +
                  static_cast<int64_t>(scanners.size() * sizeof(CExternalScanner));
  // Either list is null while its check is off.
  for (const CPatternList* list : {attachmentMatches.get(), scannerMatches.get()}) {
    if (list != nullptr) bytes += static_cast<int64_t>(sizeof *list) + list->GetCount() * static_cast<int64_t>(sizeof(char*));
  }
  for (const CStr* text : {&markString, &alertFromName, &alertSender, &alertSubject, &alertMessage, &adviceVirus,
                           &adviceType}) {
    bytes += text->GetLength();
  }
  return bytes;
}
