// The command-line scanners of other antivirus products.
#include "mailserver/app/antivirus/external_scanner.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/files/file_queries.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/os/processes.h"
#include "shared/base/os/registry_key.h"
#include "shared/base/files/process_helpers.h"

namespace {
// Finds an installed command-line scanner and runs it on one file as a child process. Locate must
// succeed first, since it stores the executable that Scan runs. Scan then asks the subclass for
// its arguments, waits for the process and judges the result first by whether the file is still
// there, then by the exit code. The subclasses differ in how they find their program, in their
// arguments, and in their retry delay or infected exit code.
constexpr int32_t kRescanTries = 10;
constexpr char kFileNameMark[] = "<filename>";

// An empty folder stays empty instead of turning into "/", because callers test the length
// afterwards to detect a missing setting.
void EnsureSlash(CStr& folder) {
  if (folder.GetLength() > 0 && folder.GetTextOrEmpty()[folder.GetLength() - 1] != '/') folder.AppendChar('/');
}

// The folder of the system path that holds program, with a trailing '/'; false when none.
bool FindOnSystemPath(const char* program, CStr& folderOut) {
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets the loop end cleanly after the last entry, where start becomes size + 1. Empty
  // entries are skipped, so "/a::/b" tries "/a/" and then "/b/".
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    if (!folder.empty()) {
      if (folder.back() != '/') folder += '/';
      if (IsRegularFile((folder + program).c_str())) {
        folderOut.AssignCString(folder.c_str());
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}
}  // namespace

CExternalScanner::CExternalScanner(const char* scannerName) { name.AssignCString(scannerName); }

CExternalScanner::~CExternalScanner() = default;

// Overwrites folder even when the file is missing, while executable changes only on success. A
// caller that needs another folder afterwards has to set it again, as CClamDScanner::Locate does.
int32_t CExternalScanner::UseExecutable(const char* folderPath, const char* file) {
  folder.AssignCString(folderPath);
  EnsureSlash(folder);
  CStr candidate;
  candidate.Format("%s%s", folder.GetTextOrEmpty(), file);
  if (folder.GetLength() == 0 || !IsRegularFile(candidate.GetTextOrEmpty())) return kScannerMissing;
  executable.Assign(candidate);
  return 0;
}

bool CExternalScanner::ReadRegistryFolder(const char* keyName, const char* sub, const char* valueKey,
                                          const char* valueName, CStr& folderOut) {
  CRegistryKey key;
  if (key.Open(keyName, sub, 0, nullptr) == 0) return false;
  char* text = nullptr;
  if (key.ReadValue(valueKey, valueName, &text, nullptr) == 0 || text == nullptr) return false;
  folderOut.AssignCString(text);
  // The text from ReadValue belongs to this method, so it is copied into folderOut before it is
  // released.
  free(text);
  return folderOut.GetLength() > 0;
}

int32_t CExternalScanner::Scan(const char* path, int32_t& infected) {
  infected = 0;
  if (executable.GetLength() == 0 || !IsRegularFile(executable.GetTextOrEmpty())) return kScannerMissing;
  CSZList arguments;
  BuildArguments(path, arguments);
  // Starts as a failure value, so a run that delivers no exit code is not mistaken for exit code
  // 0.
  int32_t exitCode = -1;
  CStr output;
  CStr errors;
  const int32_t ran = RunProcessCaptureOutput(executable.GetTextOrEmpty(), &arguments, &exitCode, false, &output,
                                              timeLimitMs, &errors);
  if (ran == kProcessFileNotFound || ran == kProcessStartFailed || ran == kProcessNotStarted ||
      ran == kProcessNoProgram) {
    return kScannerMissing;
  }
  // Some scanners move the file away a moment after they end.
  for (int32_t tries = 0; FileExists(path) && tries < kRescanTries && retryDelayMs > 0; tries++) {
    // Ten waits of a tenth each add up to retryDelayMs: 100 gives up to 10 waits of 10 ms, ending
    // early once the file is gone. With a delay of 0 the loop does not run.
    SleepMs(retryDelayMs / 10);
  }
  // This test comes before the timeout and exit code tests, so a scanner that removed the file and
  // then hung or returned an error still reports an infection.
  if (!FileExists(path)) {
    infected = 1;
    return 0;
  }
  if (ran == kProcessTimedOut) return kScannerFailed;
  if (exitCode == 0) return 0;
  // Reached only with the file still in place. For ClamD, exit code 1 then means infected though
  // not removed; scanners without such a code report any nonzero exit as a failure.
  if (InfectedExitCode() != 0 && exitCode == InfectedExitCode()) {
    infected = 1;
    return 0;
  }
  return kScannerFailed;
}

int32_t CAVGScanner::Locate(const char*) {
  CStr found;
  if (!ReadRegistryFolder("AVG", "Avg9", nullptr, "AvgDir", found) &&
      !ReadRegistryFolder("AVG", "Avg8", nullptr, "AvgDir", found)) {
    return kScannerMissing;
  }
  return UseExecutable(found.GetTextOrEmpty(), "avgscanx.exe");
}

void CAVGScanner::BuildArguments(const char* path, CSZList& arguments) const {
  CStr scan;
  scan.Format("/SCAN=%s", path);
  arguments.Add(scan.GetTextOrEmpty());
  arguments.Add("/TRASH");
}

int32_t CAvastScanner::Locate(const char*) {
  CStr found;
  if (!ReadRegistryFolder("Alwil Software", "Avast", "4.0", "Avast4ProgramFolder", found) &&
      !ReadRegistryFolder("Alwil Software", "Avast", "5.0", "ProgramFolder", found)) {
    return kScannerMissing;
  }
  // Both programs are looked for in the same folder; the second is tried only when the first is
  // not there.
  if (UseExecutable(found.GetTextOrEmpty(), "aswcmd.exe") == 0) return 0;
  return UseExecutable(found.GetTextOrEmpty(), "ashcmd.exe");
}

void CAvastScanner::BuildArguments(const char* path, CSZList& arguments) const {
  CStr scan;
  scan.Format("/SCAN=%s", path);
  arguments.Add(scan.GetTextOrEmpty());
  arguments.Add("/TRASH");
}

int32_t CKasperskyScanner::Locate(const char*) {
  CStr found;
  if (!ReadRegistryFolder("KasperskyLab", "SetupFolders", nullptr, "KAV9", found)) return kScannerMissing;
  retryDelayMs = 100;
  return UseExecutable(found.GetTextOrEmpty(), "avp.com");
}

void CKasperskyScanner::BuildArguments(const char* path, CSZList& arguments) const {
  for (const char* argument : {"SCAN", "/i4", "/fa"}) arguments.Add(argument);
  arguments.Add(path);
}

int32_t CBitDefenderScanner::Locate(const char*) {
  CStr found;
  if (!ReadRegistryFolder("BitDefender", nullptr, "BitDefender Threat Scanner", "EnginesFolder", found)) {
    return kScannerMissing;
  }
  retryDelayMs = 100;
  return UseExecutable(found.GetTextOrEmpty(), "bdc.exe");
}

void CBitDefenderScanner::BuildArguments(const char* path, CSZList& arguments) const {
  arguments.Add(path);
  arguments.Add("/del");
}

int32_t CClamDScanner::Locate(const char* argument) {
  CStr configured;
  configured.AssignCString(argument);
  EnsureSlash(configured);
  CStr config;
  config.Format("%sclamd.conf", configured.GetTextOrEmpty());
  if (configured.GetLength() == 0 || !IsRegularFile(config.GetTextOrEmpty())) return kScannerMissing;
  // The configured folder must hold clamd.conf, but the client program may live elsewhere, so the
  // system path is the fallback.
  if (UseExecutable(configured.GetTextOrEmpty(), "clamdscan") != 0) {
    CStr systemFolder;
    if (!FindOnSystemPath("clamdscan", systemFolder)) return kScannerMissing;
    if (UseExecutable(systemFolder.GetTextOrEmpty(), "clamdscan") != 0) return kScannerMissing;
  }
  // UseExecutable may have left folder at the program's place. With "/etc/clamav" configured and
  // the program in "/usr/bin/", BuildArguments would otherwise name "/usr/bin/clamd.conf".
  folder.Assign(configured);
  return 0;
}

void CClamDScanner::BuildArguments(const char* path, CSZList& arguments) const {
  // Removal makes the file vanish, which is what Scan looks for first.
  arguments.Add("--remove");
  // The daemon reads the file from the stream: it needs no access to our folders.
  arguments.Add("--stream");
  arguments.Add(path);
  CStr config;
  config.Format("--config-file=%sclamd.conf", folder.GetTextOrEmpty());
  arguments.Add(config.GetTextOrEmpty());
}

int32_t COtherScanner::Locate(const char* argument) {
  const std::string line = argument != nullptr ? argument : "";
  // The executable is the shortest leading part up to a blank that names a file, so that
  // both its folder names and its arguments may hold blanks and '/'; when no part does,
  // it runs to the first blank after the last '/'.
  size_t blank = line.find(' ');
  // For "/opt/my scan/run -q", "/opt/my" names no file, so the search goes on to "/opt/my
  // scan/run" and leaves "-q" as the template.
  while (blank != std::string::npos && !IsRegularFile(line.substr(0, blank).c_str())) {
    blank = line.find(' ', blank + 1);
  }
  if (blank == std::string::npos && !IsRegularFile(line.c_str())) {
    const size_t lastSlash = line.rfind('/');
    blank = line.find(' ', lastSlash == std::string::npos ? 0 : lastSlash);
  }
  const std::string program = line.substr(0, blank);
  argumentTemplate.AssignCString(blank == std::string::npos ? "" : line.substr(blank + 1).c_str());
  const size_t split = program.rfind('/');
  // A bare program name without '/' is refused; it is not looked up on the system path.
  if (split == std::string::npos) return kScannerMissing;
  return UseExecutable(program.substr(0, split + 1).c_str(), program.substr(split + 1).c_str());
}

void COtherScanner::BuildArguments(const char* path, CSZList& arguments) const {
  const std::string text = argumentTemplate.GetTextOrEmpty();
  bool placed = false;
  size_t start = 0;
  while (start < text.size()) {
    const size_t begin = text.find_first_not_of(' ', start);
    if (begin == std::string::npos) break;
    size_t end = text.find(' ', begin);
    if (end == std::string::npos) end = text.size();
    // The template is split before the path goes in, so blanks in the path cannot break an
    // argument: "-f=<filename> -v" with "/tmp/a b" gives "-f=/tmp/a b" and "-v".
    std::string word = text.substr(begin, end - begin);
    for (size_t at = word.find(kFileNameMark); at != std::string::npos; at = word.find(kFileNameMark, at)) {
      word.replace(at, strlen(kFileNameMark), path);
      // Steps over the inserted path, so a path that itself contains the mark is not expanded
      // again, which would never end.
      at += strlen(path);
      placed = true;
    }
    arguments.Add(word.c_str());
    start = end;
  }
  // A template without the mark, including an empty one, gets the path as its last argument.
  if (!placed) arguments.Add(path);
}
