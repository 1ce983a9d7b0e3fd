// CAntivirusEngineBase and CAntivirusEngine: the embedded virus scanner of the antivirus
// process, on ClamAV's library. The engine installs its signature package, loads the
// signatures into a compiled engine once, scans one file at a time (archives opened),
// answers the engine information of the admin command, and fetches new signature files
// when its update thread asks.
//
// Interface:
//   Install(log) -> 0, or -1 when the package "antivirus/clamav/signatures.zip" is missing
//     or cannot be opened or extracted into "antivirus/clamav/installed/";
//   Uninstall() -> 0 when the installed folder was removed, else -1;
//   Initialise(log) -> 0 (also when already initialised), -5 installed folder missing,
//     -4 the library cannot start, -6 no engine or the signatures do not load or compile;
//   Scan(path, objectName, code, threatName) -> 0 scanned (code 1 and the signature name
//     when a virus was found, code 0 when clean), -1 not scanned, -3 not initialised;
//   GetInfoXml(options, reply) appends "<antivirusinfo>...</antivirusinfo>";
//   Update(thread) -> 0 updated or up to date, -1 failed or nothing to fetch from;
//   SetProxy, SetUpdateInterval, SetUpdateUrls, ReleaseCore, GetLastUpdateTime.
// The folders are relative to the program folder unless SetFolder names another base.
//
// Security: signature files that an update fetches come over verified HTTPS and are
// loaded into a scratch engine (which checks a signed database's signature) before they
// replace anything; a file that does not load is refused and the old signatures stay.
#ifndef MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_ENGINE_H
#define MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_ENGINE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/threads/lock_holder.h"
#include "shared/base/time/time_value.h"

class CAntiVirusUpdateThread;
class CLogFile;
class CThread;

inline constexpr char kAntivirusPackage[] = "antivirus/clamav/signatures.zip";
inline constexpr char kAntivirusInstalledFolder[] = "antivirus/clamav/installed/";

class CAntivirusEngineBase : public CLockHolder {
 public:
  CAntivirusEngineBase();
  ~CAntivirusEngineBase() override;

  virtual int32_t Install(CLogFile* installLog) = 0;
  virtual int32_t Uninstall() = 0;
  virtual int32_t GetLastUpdateTime(TimeValue* time) = 0;
  virtual int32_t Update(CThread* thread) = 0;
  virtual void GetInfoXml(const char* options, CStr& reply) = 0;
  virtual void SetUpdateInterval(int32_t seconds);
  virtual void SetProxy(int32_t type, const char* host, int32_t port, const char* user,
                        const char* password);
  virtual int32_t Initialise(CLogFile* engineLog) = 0;
  virtual void ReleaseCore() {}
  virtual int32_t Scan(const char* path, CStr& objectName, int32_t& code, CStr& threatName) = 0;

  bool IsInitialised() const { return initialised != 0; }
  CAntiVirusUpdateThread* GetUpdateThread() const { return updateThread.get(); }

 protected:
  int32_t initialised = 0;
  std::unique_ptr<CAntiVirusUpdateThread> updateThread;
  int32_t proxyType = -1;
  CStr proxyHost;
  int32_t proxyPort = 0;
  CStr proxyUser;
  CStr proxyPassword;
  CLogFile* log = nullptr;  // the antivirus process's locked log; borrowed
};

struct cl_engine;

class CAntivirusEngine : public CAntivirusEngineBase {
 public:
  CAntivirusEngine();
  ~CAntivirusEngine() override;

  int32_t Install(CLogFile* installLog) override;
  int32_t Uninstall() override;
  int32_t GetLastUpdateTime(TimeValue* time) override;
  int32_t Update(CThread* thread) override;
  void GetInfoXml(const char* options, CStr& reply) override;
  int32_t Initialise(CLogFile* engineLog) override;
  void ReleaseCore() override;
  int32_t Scan(const char* path, CStr& objectName, int32_t& code, CStr& threatName) override;

  // The signature files an update fetches: https URLs separated by blanks or commas;
  // empty: no update source.
  void SetUpdateUrls(const char* urls);
  // The folder the engine's folders lie under (with a trailing '/'); the program
  // folder (the current folder) when empty.
  void SetFolder(const char* folder) { baseFolder.AssignCString(folder); }
  // Start delay and loop interval of the update thread it creates, in milliseconds.
  void SetUpdateThreadTiming(int32_t startDelayMs, int32_t intervalMs);
  uint32_t GetSignatureCount() const { return signatureCount; }

 private:
  void Path(const char* relative, CStr& out) const;
  // Loads every signature file of folder into a new compiled engine; null on failure
  // (the reason logged when log is given).
  cl_engine* LoadEngine(const char* folder, uint32_t* count, int32_t* result, bool logFailures);
  // Fetches url into the file target; 0 or the web client's status.
  int32_t Fetch(const char* url, const char* target);
  void LogLine(int32_t kind, int32_t level, const char* format, ...) QZV_PRINTF_FORMAT(4, 5);

  cl_engine* engine = nullptr;  // owned; null until initialised
  uint32_t signatureCount = 0;
  TimeValue lastUpdate = 0;
  std::vector<std::string> updateUrls;
  CStr baseFolder;
  int32_t threadStartDelayMs = 300000;
  int32_t threadIntervalMs = 60000;
};

#endif  // MAILSERVER_APP_ANTIVIRUS_ANTIVIRUS_ENGINE_H
