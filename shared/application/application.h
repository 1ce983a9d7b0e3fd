// CApplication: the one application object of a program: its identity (company, product
// name, version, exe name and program folder), the start-up from the program entry to
// the running components, the settings and their schema, the statistics set, the
// registered components, the single-instance lock and the run status file that tells
// the next start whether this run ended cleanly. It is itself the component
// "application" (display name = product name), with its own log and Configure.
//
// Interface:
//   CApplication(company, webAddress, productName, description, version, build)
//   Main(argc, argv) -> 0 when the program is to end at once, else StartApplication's
//     result; product hooks (virtual): HandleProductCommandLine, CreateComponents,
//     OnInitialised, CreateOptionalComponents, PreInitialise, Configure (of the
//     component part; must answer nonzero for the start to go on).
//   Start-up steps: Initialise, ReadSchema, ReadConfiguration, InitFromConfiguration,
//     ConfigureApplication, SetUpComponents, SetUpComponent, StartComponents,
//     RecoverComponentsAfterUncleanShutdown, CheckSingleInstance, OpenStatistics,
//     ReadStatistics.
//   Components: AddComponent (takes ownership), DeleteComponent, DeleteComponents,
//     GetComponentCount, GetComponent.
//   ShowError(text), accessors; GetApplication() the process's application (null before
//     construction and after destruction).
//   Template tags: the application is a CTemplateTagResolver (ResolveTag answers the
//     product tags) and registers itself as the application's resolver that every loaded
//     template asks first (shared/web/templates/template_tag_resolver.h).
//
// Files (relative to the program folder, which Main makes the current folder):
// "<exe name>.cfgml" (or "cfgml/<exe name>.cfgml") the schema, "<exe name>.cfg" the
// settings, "<exe name>.cfgdefault" the initial settings of a new settings file,
// "<exe name>run.status" the run status file, "logs/", "stats/", "data/".
//
// Security: the single-instance lock is a named mutex (CSharedMutex): an exclusive lock
// on a 0600 file in the program's own data folder (0700), so no other account can open
// it and hold the service off, unlike a mutex opened to every account.
//
// Concurrency: start-up and set-up run on one thread (the one that runs Main or Run).
#ifndef SHARED_APPLICATION_APPLICATION_H
#define SHARED_APPLICATION_APPLICATION_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "shared/app/components/app_component.h"
#include "shared/app/config/config.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/templates/template_tag_resolver.h"

class CDiskFile;
class CSharedMutex;
class CSingleLock;
class CStatisticsSet;

// The text the run status file holds while the program runs.
inline constexpr char kRunStatusText[] = "Running";
inline constexpr char kRunStatusSuffix[] = "run.status";
// How long CheckSingleInstance waits for the instance lock.
inline constexpr uint32_t kSingleInstanceWaitMs = 30;

// The program and its arguments of a run-after command line; false when it names none.
bool SplitRunAfterCommand(const CStr& command, CStr& program, CSZList& arguments);

class CApplication : public CAppComponent, public CTemplateTagResolver {
 public:
  // Copies every text; a null build becomes "1-1-1". Registers this object as the
  // process's application.
  CApplication(const char* company, const char* webAddress, const char* productName,
               const char* description, const char* version, const char* build);
  ~CApplication() override;

  // --- Hooks of the product layer ------------------------------------------------------
  // Nonzero when a product option of the command line was handled (the program ends).
  virtual int32_t HandleProductCommandLine() { return 0; }
  // Creates the product's components and registers each with AddComponent.
  virtual int32_t CreateComponents() { return 0; }
  // The last step of Initialise; its result is Initialise's.
  virtual int32_t OnInitialised() { return 1; }
  // Deletes every registered component, last first; 0.
  virtual int32_t DeleteComponents();
  virtual const char* GetExeName() const { return exeName.GetTextOrEmpty(); }
  // Appends the component, then gives it a fresh log (ResetLog). Null is ignored (and
  // answered null). Answers the registered component.
  virtual CAppComponent* AddComponent(std::unique_ptr<CAppComponent> component);
  // Bytes of the application object (products add their parts and item lines).
  virtual int64_t GetMemoryUsage(CStr& items);
  // Nonzero when a shared command-line option ("-version", "-appisnewer") or, failing
  // those, a product option was handled (the program then ends).
  virtual int32_t HandleCommandLine();
  virtual int32_t ConfigureApplication(CConfig& configuration, CXMLNode* schemaRoot);
  virtual int32_t Main(int argc, char** argv);
  virtual void PreInitialise() {}
  // Zero ends the start.
  virtual int32_t CreateOptionalComponents() { return 1; }
  // The running of the program; the base runs Initialise.
  virtual int32_t StartApplication() { return Initialise(); }
  virtual int32_t ReadConfiguration(const char* exe);
  // 0 on success, else CConfig's failure codes.
  virtual int32_t LoadConfigFile(const char* path);
  virtual int32_t SaveConfigFile();
  virtual int32_t InitFromConfiguration();
  virtual int32_t ReadSchema(const char* exe);
  virtual int32_t ReadStatistics();

  // The application's own recovery after an unclean end of the previous run (the
  // component hook; products override it).
  void RecoverAfterUncleanShutdown() override {}

  // --- Start-up steps ------------------------------------------------------------------
  int32_t Initialise();
  void SetUpComponents();
  void SetUpComponent(CAppComponent* component);
  void StartComponents();
  // The recovery hook on the application, then on every component in order.
  void RecoverComponentsAfterUncleanShutdown();
  // 1 when another instance runs or the check cannot be made, 0 when this process holds
  // the instance lock now.
  int32_t CheckSingleInstance();
  // The descriptor of the instance lock while this process holds it, else -1 (the crash
  // handler closes it, so that the restarted instance need not wait for this one's end).
  int GetInstanceLockDescriptor() const;
  void OpenStatistics();
  // Takes the component out of the list (by identity) when it is there and deletes it.
  void DeleteComponent(CAppComponent* component);
  // Enabled and configured successfully the last time it was set up: such a component
  // is started and offered idle time.
  bool IsComponentRunnable(CAppComponent* component) const;

  // Writes the text to the log (kind Error, level Critical) and, when not running as a
  // service, to standard error as well (there are no message boxes).
  virtual void ShowError(const char* text);
  // The "QZV_PRODUCT_" tags: NAME, VERSION and BUILD (prefix comparison of the rest);
  // 1 when handled (the text appended to out), 0 otherwise.
  int32_t ResolveTag(CTemplate* owner, int32_t tokenIndex, const char* token, CStr& out) const;
  // The resolver operation: ResolveTag.
  int32_t Resolve(CTemplate* owner, int32_t tokenIndex, const char* tokenText,
                  CStr& out) override;

  // --- Accessors -----------------------------------------------------------------------
  // Inline, so that lower layers (which link below this library) may ask for it too and
  // call its virtual operations.
  static CApplication* GetApplication() { return processApplication; }
  // The program path as Main received it (first argument resolved to the running file).
  static const char* GetProgramPath();

  const char* GetCompany() const { return company.GetTextOrEmpty(); }
  const char* GetWebAddress() const { return webAddress.GetTextOrEmpty(); }
  const char* GetProductName() const { return productName.GetTextOrEmpty(); }
  const char* GetDescription() const { return description.GetTextOrEmpty(); }
  const char* GetVersion() const { return version.GetTextOrEmpty(); }
  const char* GetBuild() const { return build.GetTextOrEmpty(); }
  // Ends with '/'.
  const char* GetProgramFolder() const { return programFolder.GetTextOrEmpty(); }
  const CSZList& GetArguments() const { return arguments; }
  CConfig* GetConfig() { return configuration.get(); }
  CXMLNode* GetSchemaRoot();
  // Rewrites the protected settings (kProtectedSettings) that config holds in plain text
  // in their protected form; true when one was.
  bool ProtectSettings(CConfig& config);
  CStatisticsSet* GetStatistics() { return statistics.get(); }
  int32_t GetComponentCount() const { return static_cast<int32_t>(components.size()); }
  CAppComponent* GetComponent(int32_t index) const;
  bool WasPreviousRunUnclean() const { return previousRunUnclean != 0; }
  const char* GetRunStatusPath() const { return runStatusPath.GetTextOrEmpty(); }
  int32_t IsRunningAsServiceFlag() const { return runningAsService; }
  // Also tells the foundation's message boxes (program_identity.h).
  void SetRunningAsServiceFlag(int32_t value);
  int32_t GetHelpFlag() const { return helpFlag; }
  CCriticalSection& GetStateLock() { return stateLock; }
  TimeValue GetConfigReadTime() const { return configReadTime; }
  // The process's exit status: 0, or 1 when the program could not start (another
  // instance, settings that cannot be used, no network layer).
  int32_t GetExitStatus() const { return exitStatus; }
  void SetExitStatus(int32_t value) { exitStatus = value; }

  // Switches for programs and tests that run without a part of the start-up.
  void SetUseConfiguration(int32_t value) { useConfiguration = value; }
  void SetOpenStatisticsFlag(int32_t value) { openStatistics = value; }
  void SetWriteRunStatus(int32_t value) { writeRunStatus = value; }
  void SetStartResolver(int32_t value) { startResolver = value; }
  void SetSingleInstance(int32_t value) { singleInstance = value; }
  // The command line that "-runafter" gives, started when the application is destroyed.
  void SetRunAfterCommand(const char* command);
  // Sets the exe name and the program folder from a program path (what Main does with
  // its first argument); exposed for the start-up's own tests.
  void SetProgramIdentity(const char* programPath, const char* currentFolder);

 protected:
  // The application's log with its kind prefix; products may choose another.
  std::unique_ptr<CLogFile> CreateLog() override;
  // The run status file: created with "Running"; remembers whether it existed.
  void WriteRunStatusFile();
  // The program path from the running file or, failing that, the first argument.
  static void FindProgramPath(int argc, char** argv, CStr& out);

  CConfig& Configuration() { return *configuration; }
  // Replaces the configuration object (the service layer does so on a reconfiguration).
  void ReplaceConfiguration(std::unique_ptr<CConfig> replacement);
  // A new, empty configuration object for the path (null: none yet), with this
  // program's integer-default rule.
  std::unique_ptr<CConfig> NewConfig(const char* path) const;
  // Off in a program whose integer settings without a schema default read 0 (the archive
  // index service); on (the default), they keep the value the caller preset.
  void SetKeepPresetIntDefaults(bool keep);
  void SetConfigReadTime(TimeValue time) { configReadTime = time; }
  int32_t configChecksum = 0;  // 16-bit CRC of the settings file text last seen
  TimeValue configSeenTime = 0;  // the settings file's modification time last looked at

 private:
  static inline CApplication* processApplication = nullptr;

  CSZList arguments;
  CStr company;
  CStr webAddress;
  CStr exeName;
  CStr productName;
  CStr description;
  CStr version;
  CStr build;
  CStr programFolder;
  int32_t helpFlag = 1;
  std::atomic<int32_t> runningAsService{0};  // read by the control handler's thread
  std::unique_ptr<CSharedMutex> instanceMutex;
  std::unique_ptr<CSingleLock> instanceLock;
  CCriticalSection stateLock;
  TimeValue configReadTime = 0;
  std::unique_ptr<CConfig> configuration;
  CXMLDocument schema;
  std::unique_ptr<CStatisticsSet> statistics;
  std::vector<std::unique_ptr<CAppComponent>> components;
  int32_t useConfiguration = 1;
  int32_t openStatistics = 1;
  int32_t writeRunStatus = 1;
  int32_t startResolver = 1;
  int32_t singleInstance = 1;
  int32_t previousRunUnclean = 0;
  bool networkStarted = false;
  CStr runStatusPath;  // empty until the run status file was written
  CStr runAfterCommand;
  int32_t exitStatus = 0;
  bool keepPresetIntDefaults = true;
  // Components whose last ConfigureComponent failed (borrowed pointers into components).
  std::set<CAppComponent*> unconfigured;
};

#endif  // SHARED_APPLICATION_APPLICATION_H
