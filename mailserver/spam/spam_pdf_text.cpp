// PDF to text through an outside converter, confined and timed.
#include "mailserver/spam/spam_pdf_text.h"

#include <string>

#include "shared/base/files/temp_names.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/child_process.h"
#include "shared/platform/file_system.h"

namespace {

// Resource limits go on through prlimit(1) from util-linux: the converter is not ours, so
// it cannot confine itself, and the child layer starts programs as they are.
constexpr const char* kLimitProgram = "/usr/bin/prlimit";

}  // namespace

// Writes over the file at path: truncation drops old bytes, and the no-follow flag refuses a
// symbolic link standing in for the file.
bool WriteWhole(const char* path, const CStr& content) {
  FsError error{};
  int descriptor = FsOpenDescriptor(path, kFsOpenWrite | kFsOpenTruncate | kFsOpenNoFollow, 0600, &error);
  if (descriptor < 0) return false;
  int64_t written = FsWriteDescriptor(descriptor, content.GetTextOrEmpty(), static_cast<size_t>(content.GetLength()));
  // The close runs even after a short write, so the descriptor is not leaked, and its result
  // counts because a file system may report a write error only then.
  bool closed = FsCloseDescriptor(descriptor);
  return closed && written == content.GetLength();
}

bool ConvertPdfToText(const CPdfConverter& converter, CStr& content) {
  // Only the default folder is prepared here; a folder named by the caller must already exist.
  if (converter.folder == nullptr && !EnsureProgramTempFolder()) return false;
  CScopedTempFile pdf(converter.folder);
  CScopedTempFile text(converter.folder);
  if (!pdf.IsMade() || !text.IsMade() || !WriteWhole(pdf.Path(), content)) return false;

  std::string cpu = "--cpu=" + std::to_string(converter.processorSeconds);
  std::string memory = "--as=" + std::to_string(converter.addressSpaceBytes);
  std::string fileSize = "--fsize=" + std::to_string(converter.maxTextBytes);
  // The vector borrows the three strings above, so they must outlive the spawn. The "--" ends
  // prlimit's own options, so "-enc" reaches the converter.
  const char* argv[] = {kLimitProgram, cpu.c_str(), memory.c_str(), fileSize.c_str(), "--core=0", "--",
                        converter.program, "-enc", "Latin1", pdf.Path(), text.Path(), nullptr};
  const char* const environment[] = {nullptr};
  ChildSpawnOptions options;
  options.environment = environment;
  int error = 0;
  int pid = SpawnChild(argv, options, &error);
  if (pid < 0) return false;
  ChildExit exit;
  // A missing converter shows up here, not as a failed spawn: prlimit itself starts, then exits
  // with an error.
  if (!WaitChild(pid, converter.timeoutMs, &exit) || !exit.exited || exit.code != 0 || exit.timedOut) return false;

  std::string converted;
  if (!FsReadSmallFile(text.Path(), static_cast<size_t>(converter.maxTextBytes), &converted) || converted.empty())
    return false;
  // This is the only change to content, after the last failure return.
  content.SetBytes(static_cast<int32_t>(converted.size()), converted.data());
  return true;
}
