// Both sides of the TNEF parse helper (see tnef_parse_helper.h).
#include "shared/email/tnef/tnef_parse_helper.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "shared/email/tnef/tnef_library_reader.h"
#include "shared/platform/helper_process.h"
#include "shared/platform/program_image.h"

namespace {

// What the helper may use: the stream, the library's copy of every value, the answer.
constexpr int32_t kHelperProcessorSeconds = 5;
constexpr int64_t kHelperAddressSpaceBytes = 1024LL << 20;
constexpr int32_t kDefaultTimeoutMs = 10000;
// The answer holds the stream's values once and the RTF body, which its compression can
// make some ten times longer than the stream.
constexpr int64_t kMaxAnswerBytes = 256LL << 20;

// One instance serves the whole process; `lock` guards both other fields, so every read or write
// of them has to hold it.
struct HelperSettings {
  std::mutex lock;
  std::string program;
  int32_t timeoutMs = kDefaultTimeoutMs;
};

// A local static is built on first use, and only once even when threads race, so a setter may run
// before any parse.
HelperSettings& Settings() {
  static HelperSettings settings;
  return settings;
}

// The configured program, or the helper beside the running program.
std::string HelperProgram() {
  {
    std::lock_guard<std::mutex> hold(Settings().lock);
    // The string is copied while the lock is still held, so a concurrent setter cannot change it
    // under the caller.
    if (!Settings().program.empty()) return Settings().program;
  }
  std::string path;
  if (!GetRunningProgramPath(&path)) return std::string();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // Keeping the slash makes "/opt/bin/server" give "/opt/bin/qzvtnefhelper".
  return path.substr(0, slash + 1) + kTnefHelperProgramName;
}

// Shared by both sides: the caller passes these limits to the run, and the helper confines itself
// with them.
HelperLimits Limits() {
  HelperLimits limits;
  {
    std::lock_guard<std::mutex> hold(Settings().lock);
    limits.timeoutMs = Settings().timeoutMs;
  }
  limits.maxAnswerBytes = kMaxAnswerBytes;
  limits.processorSeconds = kHelperProcessorSeconds;
  limits.addressSpaceBytes = kHelperAddressSpaceBytes;
  return limits;
}

// Standard input to its end, at most limit + 1 bytes (so that too long shows).
bool ReadStandardInput(int64_t limit, std::string& input) {
  std::vector<char> block(64 * 1024);
  for (;;) {
    size_t got = std::fread(block.data(), 1, block.size(), stdin);
    input.append(block.data(), got);
    if (static_cast<int64_t>(input.size()) > limit) return false;
    // A short read means end or error, and ferror tells which. Input of exactly 131072 bytes takes
    // two full blocks and a third read that returns 0.
    if (got < block.size()) return std::ferror(stdin) == 0;
  }
}

}  // namespace

void SetTnefHelperProgram(const char* path) {
  std::lock_guard<std::mutex> hold(Settings().lock);
  // Null counts as empty, which brings back the default beside the running program.
  Settings().program = path != nullptr ? path : "";
}

void SetTnefHelperTimeoutMs(int32_t timeoutMs) {
  std::lock_guard<std::mutex> hold(Settings().lock);
  Settings().timeoutMs = timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs;
}

int32_t ParseTnefInHelper(const unsigned char* bytes, int32_t size, CTnefContent& content) {
  // Cleared before the first return, so an early failure cannot leave an earlier message's values
  // behind.
  content.Clear();
  if (size > kTnefMaxInputBytes) return kTnefTooLarge;
  // Null or negative input becomes an empty stream, which still goes through the helper instead of
  // being refused.
  if (bytes == nullptr || size < 0) size = 0;
  // Must outlive the run, because argv points into this string.
  const std::string program = HelperProgram();
  if (program.empty()) return kTnefNoHelper;
  const char* const argv[] = {program.c_str(), kTnefHelperOption, nullptr};
  std::string answer;
  HelperRunResult result =
      RunHelperProcess(argv, bytes, static_cast<size_t>(size), Limits(), &answer);
  if (result == HelperRunResult::kNotStarted) return kTnefNoHelper;
  if (result != HelperRunResult::kAnswered) return kTnefHelperFailed;
  if (!content.ReadWireForm(answer.data(), static_cast<int64_t>(answer.size()))) {
    return kTnefHelperFailed;
  }
  return kTnefParsed;
}

int RunTnefParseHelper(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], kTnefHelperOption) != 0) {
    std::fprintf(stderr,
                 "%s parses a TNEF stream for the mail server; it is started by the "
                 "programs, not by hand.\n",
                 argc > 0 ? argv[0] : kTnefHelperProgramName);
    return 2;
  }
  FILE* answer = nullptr;
  // Comes before the first input byte is read, so that reading and parsing both happen under the
  // limits.
  if (!ConfineHelperProcess(Limits(), &answer)) return 1;
  std::string input;
  if (!ReadStandardInput(kTnefMaxInputBytes, input)) return 1;
  CTnefContent content;
  // No result is checked here: whatever content was filled is sent, so an empty stream still
  // yields a valid answer.
  ReadTnefWithLibrary(reinterpret_cast<const unsigned char*>(input.data()),
                      static_cast<int32_t>(input.size()), content);
  CStr wire;
  if (!content.AppendWireForm(wire)) return 1;
  const size_t length = static_cast<size_t>(wire.GetLength());
  if (std::fwrite(wire.GetData(), 1, length, answer) != length) return 1;
  // Closing flushes buffered bytes, so a write error may first show here; status 1 then makes the
  // caller reject the answer.
  return std::fclose(answer) == 0 ? 0 : 1;
}
