// CExternalScanner and its six kinds: command-line scanners of installed antivirus
// products, each run as a child process on one saved attachment. The products are told
// to remove (or quarantine) an infected file, so a file that is gone after the run was
// infected.
//
// Interface:
//   Locate(argument) -> 0 when the scanner's executable was found, else -5; the argument
//     is the ClamD folder or the Other command line (unused by the others);
//   Scan(path, infected) -> 0 scanned (infected set), -5 the executable is missing or
//     cannot be started, -1 the file could not be scanned (the scanner failed, crashed
//     or ran past its time limit and left the file: never taken as clean);
//   GetName(), GetExecutable(), BuildArguments(path, list).
// AVG, Avast, Kaspersky and BitDefender are found through the registry store; ClamD
// runs "clamdscan" of the given folder, else of the system path, with that folder's
// "clamd.conf"; Other splits the configured command line (no shell).
//
// Security: the program and each argument are separate elements of the child's argument
// vector; the path is one argument whatever it holds, and nothing goes through a shell.
#ifndef MAILSERVER_APP_ANTIVIRUS_EXTERNAL_SCANNER_H
#define MAILSERVER_APP_ANTIVIRUS_EXTERNAL_SCANNER_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

class CSZList;

inline constexpr int32_t kScannerMissing = -5;
inline constexpr int32_t kScannerFailed = -1;
// The longest a scanner may run on one file before it is killed.
inline constexpr int32_t kScannerTimeLimitMs = 120000;

class CExternalScanner {
 public:
  explicit CExternalScanner(const char* scannerName);
  virtual ~CExternalScanner();
  CExternalScanner(const CExternalScanner&) = delete;
  CExternalScanner& operator=(const CExternalScanner&) = delete;

  virtual int32_t Locate(const char* argument) = 0;
  virtual int32_t Scan(const char* path, int32_t& infected);
  virtual void BuildArguments(const char* path, CSZList& arguments) const = 0;

  const char* GetName() const { return name.GetTextOrEmpty(); }
  const char* GetExecutable() const { return executable.GetTextOrEmpty(); }
  // For tests: a shorter time limit.
  void SetTimeLimit(int32_t milliseconds) { timeLimitMs = milliseconds; }

 protected:
  // 0 when folder + file exists (the executable path is then set), else -5.
  int32_t UseExecutable(const char* folderPath, const char* file);
  // Reads value under key name\sub (sub-key valueKey) into folder; false when absent.
  static bool ReadRegistryFolder(const char* keyName, const char* sub, const char* valueKey,
                                 const char* valueName, CStr& folderOut);
  // The exit code that means "infected" for this scanner; 0 when it has none.
  virtual int32_t InfectedExitCode() const { return 0; }

  CStr name;
  int32_t retryDelayMs = 0;
  CStr folder;
  CStr executable;
  int32_t timeLimitMs = kScannerTimeLimitMs;
};

class CAVGScanner : public CExternalScanner {
 public:
  CAVGScanner() : CExternalScanner("AVG") {}
  int32_t Locate(const char* argument) override;
  void BuildArguments(const char* path, CSZList& arguments) const override;
};

class CAvastScanner : public CExternalScanner {
 public:
  CAvastScanner() : CExternalScanner("Avast") {}
  int32_t Locate(const char* argument) override;
  void BuildArguments(const char* path, CSZList& arguments) const override;
};

class CKasperskyScanner : public CExternalScanner {
 public:
  CKasperskyScanner() : CExternalScanner("Kaspersky") {}
  int32_t Locate(const char* argument) override;
  void BuildArguments(const char* path, CSZList& arguments) const override;
};

class CBitDefenderScanner : public CExternalScanner {
 public:
  CBitDefenderScanner() : CExternalScanner("BitDefender") {}
  int32_t Locate(const char* argument) override;
  void BuildArguments(const char* path, CSZList& arguments) const override;
};

class CClamDScanner : public CExternalScanner {
 public:
  CClamDScanner() : CExternalScanner("ClamD") {}
  int32_t Locate(const char* argument) override;
  void BuildArguments(const char* path, CSZList& arguments) const override;

 protected:
  int32_t InfectedExitCode() const override { return 1; }
};

class COtherScanner : public CExternalScanner {
 public:
  COtherScanner() : CExternalScanner("Other") {}
  int32_t Locate(const char* argument) override;
  void BuildArguments(const char* path, CSZList& arguments) const override;

 private:
  CStr argumentTemplate;
};

#endif  // MAILSERVER_APP_ANTIVIRUS_EXTERNAL_SCANNER_H
