// CApplication: identity, start-up, settings and components (see application.h).
#include "shared/application/application.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "shared/app/config/config_file_setup.h"
#include "shared/app/config/config_schema_file.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/application/exchange_iis_integration.h"
#include "shared/application/shared_tool_options.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_copy.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/temp_names.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/numbers/pseudo_random.h"
#include "shared/base/os/command_line.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/base/os/processes.h"
#include "shared/base/os/program_identity.h"
#include "shared/base/threads/shared_mutex.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/certs/self_signed_certificate.h"
#include "shared/net/socket/network_startup.h"
#include "shared/platform/file_system.h"
#include "shared/platform/program_image.h"
#include "shared/storage/logs/locked_log_file.h"

namespace {

// The names a self-signed certificate of this program carries, when one must be made.
void FillCertificateIdentity(CCertificateIdentity* identity) {
  // The application is looked up when the identity is asked for, not when Main registers this
  // function. Without an application the identity is left exactly as the caller passed it.
  const CApplication* application = CApplication::GetApplication();
  if (application == nullptr || identity == nullptr) return;
  identity->productName.SetText(application->GetProductName());
  identity->companyName.SetText(application->GetCompany());
}

// Stays empty until Main fills it, so GetProgramPath answers an empty string before then. It
// belongs to the process rather than to an application object, which is why a static method can
// return it.
CStr theProgramPath;

constexpr char kStatisticsFolder[] = "./stats/";
constexpr char kLogsFolder[] = "logs";
constexpr char kKovraName[] = "kovra";
constexpr int32_t kRunAfterPauseMs = 500;

// The statistics files a set of this name keeps, in the order the upgrade copies them.
constexpr const char* kStatisticsSuffixes[] = {"meta.dat", "day.dat", "hour.dat", "min.dat",
                                               ".dat"};

// The archive index service kept its statistics under the mail server's set name before
// it had its own; its first start under the new name takes them over.
void MoveOldKovraStatistics() {
  // The new meta file marks the takeover as done: once it exists, later starts return at once, as
  // they do when there is no old set to take over. The old files are copied, not moved, so they
  // stay in the folder.
  CStr newMeta;
  newMeta.Format("%skovrameta.dat", kStatisticsFolder);
  CStr oldMeta;
  oldMeta.Format("%semailmeta.dat", kStatisticsFolder);
  if (FileExists(newMeta.GetTextOrEmpty()) || !FileExists(oldMeta.GetTextOrEmpty())) return;
  for (const char* suffix : kStatisticsSuffixes) {
    CStr from;
    // The suffix follows the set name directly: "day.dat" copies ./stats/emailday.dat to
    // ./stats/kovraday.dat, and ".dat" copies ./stats/email.dat to ./stats/kovra.dat. A copy's
    // result is not looked at, so one failed copy does not stop the others.
    from.Format("%semail%s", kStatisticsFolder, suffix);
    CStr to;
    to.Format("%skovra%s", kStatisticsFolder, suffix);
    CopyFileContents(from.GetTextOrEmpty(), to.GetTextOrEmpty(), true);
  }
}

// The result of the creation is not reported. A folder that could not be made shows up only when
// something is later written into it.
void EnsureFolder(const char* folder) {
  if (!IsPathReadable(folder)) CreateDirectoryPath(folder);
}

// The log of the foundation's message and input boxes: what a box showed or answered.
void WriteNoticeToApplicationLog(const char* text) {
  // A box can be shown before Main has created the log or when no application exists. The text is
  // then dropped here.
  CApplication* application = CApplication::GetApplication();
  if (application == nullptr || application->GetLog() == nullptr) return;
  application->GetLog()->Write(kLogKindMessage, kLogLevelGeneral, text);
}

}  // namespace

CApplication::CApplication(const char* company, const char* webAddress,
                           const char* productName, const char* description,
                           const char* version, const char* build)
    : CAppComponent(productName, "application"),
      company(company),
      webAddress(webAddress),
      productName(productName),
      description(description),
      version(version),
      build(build != nullptr ? build : "1-1-1"),
      configuration(std::make_unique<CConfig>()) {
  // From here on GetApplication answers this object, although the constructor of a derived product
  // class has not run yet. Until it has, virtual calls made through that pointer reach the base
  // versions of the hooks.
  processApplication = this;
  SetRunningProductName(GetProductName());
  SetRunningProductVersion(GetVersion(), GetBuild());
  SetProgramNoticeLog(&WriteNoticeToApplicationLog);
  SetApplicationTagResolver(this);
}

CApplication::~CApplication() {
  // The lock was built on a plain pointer to the mutex, so it must go first.
  instanceLock.reset();
  instanceMutex.reset();
  // Components may write to the application's log while they go.
  components.clear();
  // The components received a plain pointer to this set in SetUpComponent, so it may go only after
  // they are gone. The configuration they were set up from follows for the same reason.
  statistics.reset();
  configuration.reset();
  // The last act of a clean run: the next start finds no run status file.
  if (runStatusPath.GetLength() > 0) DeleteFileIfExists(runStatusPath.GetTextOrEmpty());
  if (networkStarted) NetworkShutdown();
  // The follow-up program comes after the instance lock is released, the run status file deleted
  // and the network layer closed, so it may even be this same program again. A command that names
  // no program is passed over without a message.
  if (runAfterCommand.GetLength() > 0) {
    CStr program;
    CSZList runArguments;
    if (SplitRunAfterCommand(runAfterCommand, program, runArguments)) {
      SleepMs(kRunAfterPauseMs);
      int32_t reserved = 0;
      RunProgramQuoted(program.GetTextOrEmpty(), &runArguments, &reserved, nullptr);
    }
  }
  // Both this check and the next compare with this object, so destroying an older application
  // leaves the registrations of a newer one in place. The process pointer is cleared last, so code
  // called during the steps above can still find the application.
  if (GetApplicationTagResolver() == this) SetApplicationTagResolver(nullptr);
  if (processApplication == this) {
    SetProgramNoticeLog(nullptr);
    SetProgramRunningAsService(0);
    processApplication = nullptr;
  }
}

// A program path that ends in ".exe" may hold blanks unquoted (the command line of the
// older programs); anything else is split as a command line.
bool SplitRunAfterCommand(const CStr& command, CStr& program, CSZList& arguments) {
  const char* text = command.GetTextOrEmpty();
  const char* exeEnd = nullptr;
  // Looks for the first ".exe", in any case, that is followed by a blank or the end. In
  // "C:/my.exec/a b.exe -x 1" the first match is followed by "c" and is skipped; the second gives
  // the program "C:/my.exec/a b.exe" and leaves "-x 1" for the arguments. Reading found[4] stays
  // inside the string, because after a four-character match it is at worst the terminating zero.
  for (const char* found = command.FindNoCase(".exe"); found != nullptr;
       found = StrFindNoCase(found + 1, ".exe")) {
    if (found[4] == 0 || found[4] == ' ') {
      exeEnd = found + 4;
      break;
    }
  }
  if (exeEnd != nullptr) {
    program.SetBytes(static_cast<int32_t>(exeEnd - text), text);
    // The blank after ".exe" is skipped. With nothing after the path, arguments is left as the
    // caller passed it.
    if (*exeEnd != 0) SplitCommandLine(exeEnd + 1, &arguments);
    return program.GetLength() > 0;
  }
  CSZList parts;
  // Also the way for a path in quotes: there a quote, not a blank, follows ".exe", so the search
  // above finds no end. The first part becomes the program and the others are appended to
  // arguments, which is not emptied first.
  if (SplitCommandLine(text, &parts) <= 0) return false;
  program.AssignCString(parts.GetAt(0));
  for (int32_t index = 1; index < parts.GetCount(); index++) arguments.Add(parts.GetAt(index));
  return program.GetLength() > 0;
}

const char* CApplication::GetProgramPath() { return theProgramPath.GetTextOrEmpty(); }

CXMLNode* CApplication::GetSchemaRoot() { return schema.root.get(); }

CAppComponent* CApplication::GetComponent(int32_t index) const {
  if (index < 0 || index >= GetComponentCount()) return nullptr;
  return components[static_cast<size_t>(index)].get();
}

void CApplication::SetRunAfterCommand(const char* command) {
  runAfterCommand.AssignCString(command != nullptr ? command : "");
}

std::unique_ptr<CLogFile> CApplication::CreateLog() {
  return std::make_unique<CLockedLogFile>(GetProductName(), false, true);
}

// --- Identity -------------------------------------------------------------------------

void CApplication::FindProgramPath(int argc, char** argv, CStr& out) {
  std::string running;
  // The running file is preferred because argv[0] is whatever the caller of the program chose to
  // pass and need not hold a folder.
  if (GetRunningProgramPath(&running)) {
    out.AssignCString(running.c_str());
  } else if (argc > 0 && argv != nullptr && argv[0] != nullptr) {
    out.AssignCString(argv[0]);
  } else {
    out.Empty();
  }
}

// Turns "C:\apps\kovra.exe" into the exe name "kovra" and the folder "C:/apps/". The exe name then
// decides the names of the settings, schema and run status files and of the instance lock, so
// renaming the program file makes it look for other files.
void CApplication::SetProgramIdentity(const char* programPath, const char* currentFolder) {
  CStr path(programPath != nullptr ? programPath : "");
  path.ReplaceAll("\\", "/");
  // The exe name: without ".exe" (when that does not begin the name) and the folder.
  CStr name(path.GetTextOrEmpty());
  const char* slash = std::strrchr(name.GetTextOrEmpty(), '/');
  if (slash != nullptr) name.AssignCString(slash + 1);
  const char* text = name.GetTextOrEmpty();
  const char* lastExe = nullptr;
  // The search is case-sensitive and keeps the last match, cutting the name there: "a.exe.exe"
  // becomes "a.exe", and "tool.exe.old" becomes "tool". A file called just ".exe" keeps its name,
  // as the cut would leave nothing.
  for (const char* found = std::strstr(text, ".exe"); found != nullptr;
       found = std::strstr(found + 1, ".exe")) {
    lastExe = found;
  }
  if (lastExe != nullptr && lastExe != text) {
    name.SetBytes(static_cast<int32_t>(lastExe - text), text);
  }
  exeName.AssignCString(name.GetTextOrEmpty());

  const char* pathText = path.GetTextOrEmpty();
  const char* lastSlash = std::strrchr(pathText, '/');
  if (lastSlash != nullptr) {
    // The slash itself is kept: in "/opt/kovra/kovra" the last one is at index 10, so 11 bytes are
    // taken and the folder is "/opt/kovra/". GetProgramFolder relies on this ending, since callers
    // append file names directly.
    programFolder.SetBytes(static_cast<int32_t>(lastSlash - pathText) + 1, pathText);
  } else {
    // A bare program name has no folder of its own, so the current folder stands in and gets the
    // slash it may lack. With no current folder either, the result stays empty and Main skips the
    // change of folder.
    programFolder.AssignCString(currentFolder != nullptr ? currentFolder : "");
    if (programFolder.GetLength() > 0 &&
        programFolder.GetTextOrEmpty()[programFolder.GetLength() - 1] != '/') {
      programFolder.AppendChar('/');
    }
  }
  SetRunningProgramIdentity(exeName.GetTextOrEmpty(), programFolder.GetTextOrEmpty());
}

// --- Main -----------------------------------------------------------------------------

int32_t CApplication::Main(int argc, char** argv) {
  // The order of the steps matters: the identity gives the folder, the folder must be current
  // before the relative logs folder is made, and the log must exist before the command line is
  // handled. The instance check comes before StartApplication, so a second instance never reaches
  // the settings, statistics or run status file of the first.
  SeedPseudoRandomFromSystem();
  for (int index = 0; index < argc && argv != nullptr; index++) {
    if (argv[index] != nullptr) arguments.Add(argv[index]);
  }
  FindProgramPath(argc, argv, theProgramPath);
  char current[kFsPathMax];
  if (!FsGetCurrentDirectory(current, sizeof(current))) current[0] = 0;
  SetProgramIdentity(theProgramPath.GetTextOrEmpty(), current);
  // Everything the program keeps (settings, data/, logs/, stats/) is relative to its
  // folder, wherever it was started from.
  if (programFolder.GetLength() > 0 && !FsSetCurrentDirectory(programFolder.GetTextOrEmpty())) {
    std::fprintf(stderr, "%s: cannot change to the program folder %s\n", GetExeName(),
                 programFolder.GetTextOrEmpty());
    exitStatus = 1;
    // Zero only tells the caller that the program is to end. Whether it ended well is in
    // exitStatus, which stays 0 for a handled option such as "-version".
    return 0;
  }

  // The log's folder, so that what the command line and the start log is written even
  // when the start ends before Initialise.
  EnsureFolder(kLogsFolder);
  // Runs before ResetLog, so GetLog may still be null inside an override of this hook.
  PreInitialise();
  ResetLog();
  if (HandleCommandLine() != 0) return 0;
  if (NetworkStartup(startResolver) != 0) {
    exitStatus = 1;
    return 0;
  }
  // The destructor shuts the network layer down only when this is set, so starts that end earlier
  // do not close what was never opened.
  networkStarted = true;
  // The default TLS certificate is made in this product's and maker's names.
  SetCertificateIdentitySource(&FillCertificateIdentity);
  if (CreateOptionalComponents() == 0) return 0;
  if (CheckSingleInstance() != 0) {
    CStr why;
    // CheckSingleInstance leaves the mutex object in place when it fails, so its handle tells the
    // two cases apart: no handle means the lock could not be used at all, a handle means that
    // somebody else holds it.
    if (instanceMutex != nullptr && !instanceMutex->HasHandle()) {
      // The lock folder is missing and cannot be made, or is not this account's own.
      why.Format("the single-instance lock in %sdata/locks/ cannot be used",
                 programFolder.GetTextOrEmpty());
    } else {
      why.Format("another instance is already running in %s", programFolder.GetTextOrEmpty());
    }
    std::fprintf(stderr, "%s: %s\n", GetExeName(), why.GetTextOrEmpty());
    // The log says it too: a start that ends here is otherwise seen nowhere but on a
    // console that may not exist.
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "Not started: %s", why.GetTextOrEmpty());
    // The program ends right after this, so the line is flushed now.
    GetLog()->Flush(true);
    // CreateOptionalComponents has already run and may have registered components.
    DeleteComponents();
    exitStatus = 1;
    return 0;
  }
  return StartApplication();
}

int32_t CApplication::HandleCommandLine() {
  int32_t handled = 0;
  // Argument 0 is the program itself, so the first option is at index 1; "-version" and
  // "-appisnewer" are recognised only in that place.
  if (arguments.GetCount() > 1) {
    const char* option = arguments.GetAt(1);
    // Its two versions reach nothing visible: the option only ends the program.
    if (strcasecmp(option, "-appisnewer") == 0) return 1;
    if (strcasecmp(option, "-version") == 0) {
      CStr text;
      text.Format("%s %s %s.%s", GetCompany(), GetProductName(), GetVersion(), GetBuild());
      std::printf("%s\n", text.GetTextOrEmpty());
      std::fflush(stdout);
      GetLog()->Write(kLogKindService, kLogLevelCritical, text.GetTextOrEmpty());
      handled = 1;
    }
  }
  // The shared options come before the product's, so a product cannot redefine one of them. Each
  // step runs only while nothing has handled the command line yet.
  if (handled == 0) handled = HandleSharedToolOption(*this);
  if (handled == 0) handled = HandleProductCommandLine();
  if (handled != 0) {
    GetLog()->Write(kLogKindService, kLogLevelGeneral,
                    "Command line option handled, application exited.");
  }
  return handled;
}

int32_t CApplication::CheckSingleInstance() {
  if (singleInstance == 0) return 0;
  if (instanceMutex == nullptr) {
    // The mutex is named after the exe name, so SetProgramIdentity must have run before this.
    instanceMutex = std::make_unique<CSharedMutex>(1, GetExeName());
  }
  if (!instanceMutex->HasHandle()) return 1;
  if (instanceLock != nullptr) return 1;
  auto lock = std::make_unique<CSingleLock>(instanceMutex.get());
  // On a timeout the local lock object is destroyed and instanceLock stays null, so
  // GetInstanceLockDescriptor goes on answering -1. Only a lock that was obtained is moved into
  // the member and held until the destructor.
  if (lock->Lock(kSingleInstanceWaitMs) == 0) return 1;
  instanceLock = std::move(lock);
  return 0;
}

int CApplication::GetInstanceLockDescriptor() const {
  if (instanceLock == nullptr || instanceMutex == nullptr) return -1;
  return instanceMutex->GetLockDescriptor();
}

// --- Initialisation -------------------------------------------------------------------

void CApplication::WriteRunStatusFile() {
  EnsureFolder(kLogsFolder);
  CStr path(GetExeName());
  path.Append(kRunStatusSuffix);
  // Must be asked before the write below, which creates the very file that is tested. A clean end
  // deletes it, so finding it here means that the previous run did not reach its destructor. For
  // the exe name "kovra" the file is "kovrarun.status".
  previousRunUnclean = FileExists(path.GetTextOrEmpty()) ? 1 : 0;
  SetPreviousRunUnclean(previousRunUnclean != 0);
  // The array counts its terminating zero, so "Running" has a size of 8 and 7 bytes are written.
  const int32_t length = static_cast<int32_t>(sizeof(kRunStatusText) - 1);
  if (WriteFileData(path.GetTextOrEmpty(), length, kRunStatusText, "wb", 1, 0) == length) {
    // Remembered only after a complete write, because the destructor deletes whatever this path
    // names. An instance turned away by CheckSingleInstance never gets here, so it leaves the
    // running instance's file alone.
    runStatusPath.AssignCString(path.GetTextOrEmpty());
  } else if (GetLog() != nullptr) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "Could not write the run status file %s",
                     path.GetTextOrEmpty());
  }
}

int32_t CApplication::Initialise() {
  // A crash can leave the temporary file of a whole-file writer beside the settings or in
  // the statistics folder; this instance holds the single-instance lock, so they are no
  // writer's of its own.
  RemoveTempLeftovers(programFolder.GetTextOrEmpty());
  RemoveTempLeftovers(kStatisticsFolder);
  if (writeRunStatus != 0) WriteRunStatusFile();
  // The statistics set must exist before the settings are read, because InitFromConfiguration sets
  // the components up and hands them the set. The components must be registered by then too, or
  // they would be neither configured nor started.
  OpenStatistics();
  CreateComponents();
  if (ReadConfiguration(GetExeName()) != 1) return 0;
  // Follows ReadConfiguration, so the recovery hooks run on components that have already been
  // configured and started.
  if (previousRunUnclean != 0) RecoverComponentsAfterUncleanShutdown();
  return OnInitialised();
}

void CApplication::OpenStatistics() {
  if (openStatistics == 0) return;
  statistics = std::make_unique<CStatisticsSet>();
  EnsureFolder(kStatisticsFolder);
  const bool isKovra = strcasecmp(GetExeName(), kKovraName) == 0;
  // Has to happen before Open, so that the set opened under the new name finds the files taken
  // over.
  if (isKovra) MoveOldKovraStatistics();
  // The cast gives null when a product's CreateLog returns a log of another class.
  statistics->SetLog(dynamic_cast<CLockedLogFile*>(GetLog()));
  // Every program whose exe name is not "kovra", compared without regard to case, keeps its
  // statistics under the set name "email". The legacy path below uses the real exe name instead,
  // such as ./stats/kovra.stats.
  statistics->Open(kStatisticsFolder, isKovra ? kKovraName : "email");
  CStr legacy;
  legacy.Format("%s%s.stats", kStatisticsFolder, GetExeName());
  statistics->SetLegacyFilePath(legacy.GetTextOrEmpty());
}

int32_t CApplication::ReadStatistics() {
  if (statistics == nullptr) return 1;
  GetLog()->Write(kLogKindConfig, kLogLevelVerbose, "Reading statistics file");
  GetLog()->Flush(false);
  statistics->Load();
  GetLog()->Write(kLogKindConfig, kLogLevelDebug, "Read statistics file");
  GetLog()->Flush(false);
  return 1;
}

int32_t CApplication::ReadSchema(const char* exe) {
  // A schema that has been read is kept for the life of the object, so reading the settings again
  // does not read the descriptor file again.
  if (useConfiguration == 0 || schema.root != nullptr) return 1;
  CStr path;
  // This path serves only the log line; ReadConfigSchema gets the folder and exe name and is not
  // given the path.
  FindConfigSchemaPath(GetProgramFolder(), exe, path);
  GetLog()->Printf(kLogKindConfig, kLogLevelVerbose, "Reading configuration descriptor file %s",
                   path.GetTextOrEmpty());
  CStr errorText;
  if (ReadConfigSchema(schema, GetProgramFolder(), exe, nullptr, &errorText) == 1) return 1;
  if (errorText.GetLength() > 0) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "%s", errorText.GetTextOrEmpty());
  }
  return 0;
}

int32_t CApplication::LoadConfigFile(const char* path) { return configuration->Load(path); }

int32_t CApplication::SaveConfigFile() { return configuration->Save(nullptr); }

// Reads the schema first, because protecting and applying the settings both work with its root. An
// unreadable schema or a protected settings file ends the start, while any other failure to load
// goes on with defaults.
int32_t CApplication::ReadConfiguration(const char* exe) {
  if (useConfiguration == 0) return 1;
  if (ReadSchema(exe) != 1) {
    GetLog()->Write(kLogKindConfig, kLogLevelCritical,
                    "Error initializing configuration descriptor file, exiting");
    ShowError(
        "Error initializing configuration descriptor file. Please check this product is "
        "installed correctly");
    return 0;
  }
  CStr path(exe);
  path.Append(".cfg");
  CStr defaultsPath(exe);
  defaultsPath.Append(".cfgdefault");
  // Taken before the file is read, so a change made during the reading leaves the file with a
  // later time than the one remembered.
  configReadTime = GetFileModifiedTime(path.GetTextOrEmpty());
  GetLog()->Printf(kLogKindConfig, kLogLevelCritical, "Reading configuration file %s",
                   path.GetTextOrEmpty());
  configuration->SetLog(GetLog());
  const int32_t outcome = LoadOrCreateConfigFile(*configuration, path.GetTextOrEmpty(),
                                                 defaultsPath.GetTextOrEmpty(), ReadSystemClock());
  if (outcome == kConfigFileProtected) {
    GetLog()->Printf(kLogKindConfig, kLogLevelCritical,
                     "The configuration file %s is a protected file and cannot be read",
                     path.GetTextOrEmpty());
    return 0;
  }
  if (outcome != kConfigFileLoaded) {
    // The values in use do not come from the file now, so the present time replaces the file's.
    configReadTime = ReadSystemClock();
    GetLog()->Write(kLogKindWarning, kLogLevelCritical,
                    "Reading configuration file failed, using defaults for all settings");
  }
  // A password written in plain text (by hand, or by an older version) is stored
  // encrypted from now on.
  if (ProtectSettings(*configuration) && configuration->Save(nullptr) == 0) {
    GetLog()->Write(kLogKindConfig, kLogLevelGeneral,
                    "Protected settings found in plain text are now stored encrypted");
  }
  // What the change check compares with: a file touched without a change of content
  // must not count as new settings.
  configChecksum = static_cast<int32_t>(FileCrc16(path.GetTextOrEmpty()));
  configSeenTime = GetFileModifiedTime(path.GetTextOrEmpty());
  return InitFromConfiguration();
}

bool CApplication::ProtectSettings(CConfig& config) {
  bool changed = false;
  // Goes through the whole list even after a change, so one save covers all the settings that were
  // rewritten.
  for (const char* name : kProtectedSettings) {
    if (config.ProtectSetting(schema.root.get(), name) != 0) changed = true;
  }
  return changed;
}

int32_t CApplication::InitFromConfiguration() {
  if (useConfiguration == 0) return 1;
  GetLog()->Write(kLogKindConfig, kLogLevelCritical, "Initializing from configuration file");
  CXMLNode* root = schema.root.get();
  // The application's own part comes first, so the log already has its configured level and limits
  // when Configure and the components write to it. If either step answers 0, no component is set
  // up or started.
  if (ConfigureApplication(*configuration, root) != 0) {
    const int32_t configured = Configure(*configuration, root, nullptr);
    if (configured != 0) {
      SetUpComponents();
      return configured;
    }
  }
  GetLog()->Write(kLogKindConfig, kLogLevelCritical,
                  "Error initializing from configuration file, exiting");
  ShowError(
      "Error initializing from configuration file. Please check this product is installed "
      "correctly");
  return 0;
}

int32_t CApplication::ConfigureApplication(CConfig& config, CXMLNode* schemaRoot) {
  LogSettings settings;
  // The settings start from the log's present values, so a field that ReadLogSettings leaves alone
  // keeps what the log already uses. The log must exist by now, as it is used without a test.
  CLogFile* log = GetLog();
  settings.level = log->level;
  settings.kindMask = log->kindMask;
  settings.maxSizeKB = log->maxSizeKB;
  settings.history = log->history;
  settings.flushSizeKB = log->flushSizeKB;
  settings.flushPeriodSeconds = log->flushPeriodSeconds;
  ReadLogSettings(config, schemaRoot, kConfigDefaultSection, settings);
  log->Configure(settings);
  log->Printf(kLogKindConfig, kLogLevelGeneral, "Initializing %s %s.%s...", GetProductName(),
              GetVersion(), GetBuild());
  int32_t forcePresent = 0;
  config.ReadBool("Default", "ExchangeForcePresent", forcePresent, 0);
  if (forcePresent != 0) SetExchangeForcePresent(1);
  return 1;
}

// --- Components -----------------------------------------------------------------------

CAppComponent* CApplication::AddComponent(std::unique_ptr<CAppComponent> component) {
  if (component == nullptr) return nullptr;
  // The plain pointer is taken before the move, which empties the parameter. It stays valid when
  // the vector grows, because only the owning pointers move and not the component.
  CAppComponent* added = component.get();
  components.push_back(std::move(component));
  added->ResetLog();
  return added;
}

// All components are set up before the first one starts, so a component's Start can count on the
// others having been through their configuration.
void CApplication::SetUpComponents() {
  for (auto& component : components) SetUpComponent(component.get());
  StartComponents();
}

void CApplication::SetUpComponent(CAppComponent* component) {
  GetLog()->Printf(kLogKindConfig, kLogLevelFull, "Setting up component '%s'",
                   component->GetDisplayName());
  GetLog()->Flush(false);
  // Before its configuration: a component may build on the set there (the reports'
  // templates show its tags).
  if (statistics != nullptr) component->SetStatisticsSet(statistics.get());
  // With configuration switched off nothing can fail here, so the component counts as configured
  // and may start.
  int32_t configured = 1;
  if (useConfiguration != 0) {
    configured = component->ConfigureComponent(*configuration, schema.root.get());
  }
  // A component whose settings could not be applied would run on half-set values; it
  // stays stopped until a later configuration succeeds.
  if (configured == 0) {
    unconfigured.insert(component);
    GetLog()->Printf(kLogKindError, kLogLevelCritical,
                     "Component '%s' could not be configured and is not started",
                     component->GetDisplayName());
  } else {
    unconfigured.erase(component);
  }
  // Done even for a component that could not be configured, and before StartComponents loads the
  // statistics, so that its counters are known when the stored values are read.
  if (statistics != nullptr) component->RegisterStatistics();
  GetLog()->Printf(kLogKindConfig, kLogLevelFull, "Component '%s' Complete",
                   component->GetDisplayName());
  GetLog()->Flush(false);
}

bool CApplication::IsComponentRunnable(CAppComponent* component) const {
  return component != nullptr && component->IsEnabled() &&
         unconfigured.find(component) == unconfigured.end();
}

void CApplication::StartComponents() {
  for (auto& component : components) {
    if (IsComponentRunnable(component.get())) component->Start();
  }
  // The application is a component too and starts after the ones it owns. The statistics are
  // loaded last, when SetUpComponent has registered the counters of all components.
  Start();
  if (statistics != nullptr) statistics->Load();
}

void CApplication::RecoverComponentsAfterUncleanShutdown() {
  GetLog()->Write(kLogKindWarning, kLogLevelCritical,
                  "The previous run did not end cleanly: recovering");
  RecoverAfterUncleanShutdown();
  for (auto& component : components) component->RecoverAfterUncleanShutdown();
}

// Takes ownership in every case: a component that is not in the list is deleted as well, so the
// pointer must come from new and must not be used afterwards.
void CApplication::DeleteComponent(CAppComponent* component) {
  if (component == nullptr) return;
  // The set holds plain addresses. An entry left behind could match a new component created at the
  // same address and keep it from being started.
  unconfigured.erase(component);
  for (auto position = components.begin(); position != components.end(); ++position) {
    if (position->get() == component) {
      components.erase(position);
      return;
    }
  }
  delete component;
}

int32_t CApplication::DeleteComponents() {
  // The address leaves the set of failed components before the component is destroyed. Going from
  // the back removes later components while the earlier ones they may use still exist.
  while (!components.empty()) {
    unconfigured.erase(components.back().get());
    components.pop_back();
  }
  return 0;
}

int64_t CApplication::GetMemoryUsage(CStr& items) {
  (void)items;
  // A flat size: it covers the members of CApplication itself, but not the text, components or
  // settings they point to, nor the members a derived class adds.
  return static_cast<int64_t>(sizeof(*this));
}

void CApplication::SetRunningAsServiceFlag(int32_t value) {
  runningAsService = value;
  SetProgramRunningAsService(value);
}

void CApplication::ShowError(const char* text) {
  // Errors can come up before the log exists, and then only standard error gets the text. A
  // service writes to the log alone.
  if (GetLog() != nullptr) GetLog()->Write(kLogKindError, kLogLevelCritical, text);
  if (runningAsService == 0) std::fprintf(stderr, "%s: %s\n", GetProductName(), text);
}

// The array size less its zero gives a prefix length of 12. Only the start of the rest is
// compared, so "QZV_PRODUCT_VERSION" and "QZV_PRODUCT_VERSION_X" both append the version. An
// unknown rest answers 0 with out untouched, which leaves the tag to others.
int32_t CApplication::ResolveTag(CTemplate*, int32_t, const char* token, CStr& out) const {
  static constexpr char kPrefix[] = "QZV_PRODUCT_";
  constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
  if (token == nullptr || std::strncmp(token, kPrefix, kPrefixLength) != 0) return 0;
  const char* rest = token + kPrefixLength;
  if (std::strncmp(rest, "NAME", 4) == 0) {
    out.Append(GetProductName());
  } else if (std::strncmp(rest, "VERSION", 7) == 0) {
    out.Append(GetVersion());
  } else if (std::strncmp(rest, "BUILD", 5) == 0) {
    out.Append(GetBuild());
  } else {
    return 0;
  }
  return 1;
}

int32_t CApplication::Resolve(CTemplate* owner, int32_t tokenIndex, const char* tokenText,
                              CStr& out) {
  return ResolveTag(owner, tokenIndex, tokenText, out);
}

std::unique_ptr<CConfig> CApplication::NewConfig(const char* path) const {
  auto config = path != nullptr ? std::make_unique<CConfig>(path) : std::make_unique<CConfig>();
  // Set on each new object, so that a configuration made for a reload treats missing integers like
  // the one it replaces.
  config->keepPresetIntDefault = keepPresetIntDefaults;
  return config;
}

void CApplication::SetKeepPresetIntDefaults(bool keep) {
  keepPresetIntDefaults = keep;
  // The current object is changed along with the flag, since it was created in the constructor
  // before a product could choose the rule.
  if (configuration != nullptr) configuration->keepPresetIntDefault = keep;
}

void CApplication::ReplaceConfiguration(std::unique_ptr<CConfig> replacement) {
  // The old object is destroyed here, so pointers from GetConfig and references from Configuration
  // must not be kept across this call. After a null replacement Configuration must not be called,
  // as it dereferences the pointer without a test.
  configuration = std::move(replacement);
  if (configuration != nullptr) configuration->SetLog(GetLog());
}
