// The running program's exe name and folder (see program_identity.h).
#include "shared/base/os/program_identity.h"

#include <string>

namespace {

std::string& ExeName() {
  static std::string text;
  return text;
}

std::string& Folder() {
  static std::string text;
  return text;
}

}  // namespace

void SetRunningProgramIdentity(const char* exeName, const char* programFolder) {
  ExeName() = exeName != nullptr ? exeName : "";
  Folder() = programFolder != nullptr ? programFolder : "";
}

const char* GetRunningExeName() { return ExeName().c_str(); }

const char* GetRunningProgramFolder() { return Folder().c_str(); }
