// The running program's identity, service flag and notice log (see program_identity.h).
#include "shared/base/os/program_identity.h"

#include <atomic>
#include <string>

namespace {

// Holds one set of identity texts, a service flag and a notice writer for the whole process. The
// texts live in function-local statics, built on first use, so a call from another file's static
// initialisation finds them ready. Setters copy the text; getters return a pointer into the stored
// string, which holds only until that text is set again.
std::string& ExeName() {
  static std::string text;
  return text;
}

std::string& Folder() {
  static std::string text;
  return text;
}

std::string& ProductName() {
  static std::string text;
  return text;
}

std::string& ProductVersion() {
  static std::string text;
  return text;
}

std::string& ProductBuild() {
  static std::string text;
  return text;
}

std::atomic<int32_t> runningAsService{0};
std::atomic<ProgramNoticeWriter> noticeWriter{nullptr};

}  // namespace

void SetRunningProgramIdentity(const char* exeName, const char* programFolder) {
  // A std::string must not be assigned a null pointer, so null becomes the empty text.
  ExeName() = exeName != nullptr ? exeName : "";
  Folder() = programFolder != nullptr ? programFolder : "";
}

const char* GetRunningExeName() { return ExeName().c_str(); }

const char* GetRunningProgramFolder() { return Folder().c_str(); }

void SetRunningProductName(const char* productName) {
  ProductName() = productName != nullptr ? productName : "";
}

const char* GetRunningProductName() { return ProductName().c_str(); }

void SetRunningProductVersion(const char* version, const char* build) {
  ProductVersion() = version != nullptr ? version : "";
  ProductBuild() = build != nullptr ? build : "";
}

const char* GetRunningProductVersion() { return ProductVersion().c_str(); }

const char* GetRunningProductBuild() { return ProductBuild().c_str(); }

void SetProgramRunningAsService(int32_t flag) { runningAsService.store(flag != 0 ? 1 : 0); }

int32_t IsProgramRunningAsService() { return runningAsService.load(); }

void SetProgramNoticeLog(ProgramNoticeWriter writer) { noticeWriter.store(writer); }

void WriteProgramNotice(const char* text) {
  // Loaded once, so the pointer tested is the pointer called even if another thread clears the
  // writer in between.
  const ProgramNoticeWriter writer = noticeWriter.load();
  if (writer != nullptr && text != nullptr) writer(text);
}
