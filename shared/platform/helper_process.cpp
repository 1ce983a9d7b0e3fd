// Confined helper processes over memfd, posix_spawn and setrlimit (see helper_process.h).
#include "shared/platform/helper_process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "shared/platform/child_process.h"

namespace {

// Sanitizer runtimes reserve address space when the process starts: AddressSanitizer
// terabytes of shadow memory, ThreadSanitizer allocator regions of hundreds of megabytes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerRuntime = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports its sanitizers through __has_feature. The call sits in an #if of its own because a
// preprocessor without that operator could not parse it, even behind a defined() test on the same
// line.
constexpr bool kSanitizerRuntime = true;
#else
constexpr bool kSanitizerRuntime = false;
#endif
#else
constexpr bool kSanitizerRuntime = false;
#endif

// The input as an anonymous in-memory file, read from its start; -1 on failure.
int InputFile(const void* input, size_t size) {
  // Close-on-exec keeps this descriptor from leaking into a program that another thread starts
  // meanwhile.
  int descriptor = memfd_create("helper-input", MFD_CLOEXEC);
  if (descriptor < 0) return -1;
  const char* bytes = static_cast<const char*>(input);
  size_t written = 0;
  while (written < size) {
    ssize_t result = write(descriptor, bytes + written, size - written);
    if (result < 0 && errno == EINTR) continue;
    // A result of 0 counts as a failure too, since retrying it could loop forever.
    if (result <= 0) {
      close(descriptor);
      return -1;
    }
    written += static_cast<size_t>(result);
  }
  // The writes left the offset at the end, and duplicated descriptors share it; without the rewind
  // a reader would meet end of file at once.
  if (lseek(descriptor, 0, SEEK_SET) != 0) {
    close(descriptor);
    return -1;
  }
  return descriptor;
}

bool SetLimit(int resource, rlim_t value) {
  // The hard limit is lowered along with the soft one, so an unprivileged process cannot raise it
  // again.
  struct rlimit limit = {value, value};
  return setrlimit(resource, &limit) == 0;
}

}  // namespace

bool HelperAddressLimitApplies() { return !kSanitizerRuntime; }

HelperRunResult RunHelperProcess(const char* const* argv, const void* input, size_t inputSize,
                                 const HelperLimits& limits, std::string* answer) {
  answer->clear();
  int inputDescriptor = InputFile(input, inputSize);
  if (inputDescriptor < 0) return HelperRunResult::kNotStarted;
  ChildSpawnOptions options;
  options.inputDescriptor = inputDescriptor;
  // Nothing of our environment (paths, settings, sanitizer options) reaches the helper.
  const char* const emptyEnvironment[] = {nullptr};
  options.environment = emptyEnvironment;
  bool tooLarge = false;
  bool outOfMemory = false;
  ChildExit exit;
  int error = 0;
  int pid = RunChildCapturing(
      argv, options, limits.timeoutMs,
      [&](ChildStream stream, const char* bytes, size_t count) {
        // Once a flag is set, later chunks are dropped, so the answer cannot resume after a gap.
        if (stream != ChildStream::kOutput || tooLarge || outOfMemory) return;
        // With a limit of 1000, chunks of 600 and 400 bytes pass, while 600 and 401 do not.
        if (static_cast<int64_t>(answer->size() + count) > limits.maxAnswerBytes) {
          tooLarge = true;
          answer->clear();
          return;
        }
        // Caught here so that the exception does not unwind through RunChildCapturing in the
        // middle of a run.
        try {
          answer->append(bytes, count);
        } catch (const std::bad_alloc&) {
          outOfMemory = true;
          answer->clear();
        }
      },
      &exit, &error);
  close(inputDescriptor);
  if (pid < 0) return HelperRunResult::kNotStarted;
  HelperRunResult result = HelperRunResult::kAnswered;
  // The order decides between overlapping causes. The time-out comes first, since a child ended
  // for it may show a signal as well; an oversized answer outranks a nonzero status. Running out
  // of memory on our side counts as kFailed even when the child exited with 0.
  if (exit.timedOut) {
    result = HelperRunResult::kTimedOut;
  } else if (exit.signal != 0) {
    result = HelperRunResult::kCrashed;
  } else if (tooLarge) {
    result = HelperRunResult::kAnswerTooLarge;
  } else if (!exit.exited || exit.code != 0 || outOfMemory) {
    result = HelperRunResult::kFailed;
  }
  if (result != HelperRunResult::kAnswered) answer->clear();
  return result;
}

bool ConfineHelperProcess(const HelperLimits& limits, FILE** answerStream) {
  *answerStream = nullptr;
  // A file size of 0 stops writes to regular files but not to pipes, so an answer sent through a
  // pipe still gets out. Limits set before a failure stay in force.
  bool confined = SetLimit(RLIMIT_CPU, static_cast<rlim_t>(limits.processorSeconds)) &&
                  SetLimit(RLIMIT_FSIZE, 0) && SetLimit(RLIMIT_CORE, 0);
  if (HelperAddressLimitApplies()) {
    // SetLimit stands before && so that it runs even when an earlier limit failed.
    confined = SetLimit(RLIMIT_AS, static_cast<rlim_t>(limits.addressSpaceBytes)) && confined;
  }
  if (!confined) return false;
  // The copy must be made before dup2 replaces descriptor 1, or the way to the caller would be
  // lost. The minimum of 3 keeps it off the standard descriptors even if one of them is closed.
  int answer = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (answer < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return false;
  *answerStream = fdopen(answer, "wb");
  // On failure the descriptor is still ours to close; on success the stream owns it and fclose
  // releases it.
  if (*answerStream == nullptr) {
    close(answer);
    return false;
  }
  return true;
}
