// The process's log folder and the log file names.
#include "shared/storage/logs/log_folder.h"

#include <mutex>
#include <string>

namespace {

// Keeps one folder text for the whole process behind a mutex and builds log file paths from it, so
// a change of folder affects only paths built afterwards.
std::mutex folderLock;
// Built on first use, so a caller running during static initialisation already finds the default;
// callers hold folderLock while they use the reference.
std::string& Folder() {
  static std::string folder = kDefaultLogFolder;
  return folder;
}

}  // namespace

void GetLogFolder(CStr& out) {
  std::lock_guard<std::mutex> guard(folderLock);
  out.AssignCString(Folder().c_str());
}

void SetLogFolder(const char* folder) {
  std::lock_guard<std::mutex> guard(folderLock);
  if (folder == nullptr || *folder == 0) {
    Folder() = kDefaultLogFolder;
    return;
  }
  Folder() = folder;
  // The text is not empty here, so back() is valid; "logs" becomes "logs/".
  if (Folder().back() != '/' && Folder().back() != '\\') Folder() += '/';
}

void BuildLogFilePath(const char* name, bool bare, int32_t number, CStr& out) {
  out.Empty();
  // With the default folder, name "web" and number 3 give "./logs/web3.log".
  if (!bare) GetLogFolder(out);
  out.Append(name != nullptr ? name : "");
  if (number >= 0) out.AppendInt(number);
  out.Append(".log");
}
