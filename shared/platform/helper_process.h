// Helper processes that parse untrusted input with a library we cannot vouch for: the
// caller hands the input to a child program on its standard input and takes back what
// the child writes on its standard output; the child confines itself before it reads.
//
// Interface, caller's side:
//   RunHelperProcess(argv, input, inputSize, limits, &answer) -> HelperRunResult: starts
//       argv (an argument vector, no shell, an empty environment), gives it the input
//       bytes as its standard input (an in-memory file, so no pipe can fill up), collects
//       its standard output up to limits.maxAnswerBytes, throws its standard error away,
//       and ends it at limits.timeoutMs. kAnswered only when the child exited with
//       status 0 within the limits; answer then holds what it wrote.
// Interface, helper's side:
//   ConfineHelperProcess(limits, &answerStream) -> true when every limit is in force:
//       processor seconds (the kernel ends the process past them), address space, no
//       file may be written beyond 0 bytes, no core file; then standard output becomes
//       the answer stream alone: descriptor 1 is pointed at standard error, so that
//       whatever a library prints goes there and not into the answer.
//
// Security: the child gets nothing of ours but its three standard descriptors (see
// child_process.h). In a sanitizer build (AddressSanitizer, ThreadSanitizer) the
// address-space limit is left out, because the sanitizer's runtime reserves more address
// space at start than the limit allows and the helper could not even start; the time-out
// and the processor limit still hold (HelperAddressLimitApplies).
#ifndef SHARED_PLATFORM_HELPER_PROCESS_H
#define SHARED_PLATFORM_HELPER_PROCESS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct HelperLimits {
  int32_t timeoutMs = 10000;                 // caller: wall-clock time
  int64_t maxAnswerBytes = 256 << 20;        // caller: bytes of standard output kept
  int32_t processorSeconds = 5;              // helper: RLIMIT_CPU
  int64_t addressSpaceBytes = 1024LL << 20;  // helper: RLIMIT_AS
};

enum class HelperRunResult {
  kAnswered,        // exit status 0, answer complete
  kNotStarted,      // the program could not be started or the input not handed over
  kFailed,          // ended with a status other than 0
  kCrashed,         // ended by a signal (a processor or memory limit among them)
  kTimedOut,        // still running at the time-out; ended
  kAnswerTooLarge,  // wrote more than maxAnswerBytes
};

HelperRunResult RunHelperProcess(const char* const* argv, const void* input, size_t inputSize,
                                 const HelperLimits& limits, std::string* answer);

bool ConfineHelperProcess(const HelperLimits& limits, FILE** answerStream);

// Whether ConfineHelperProcess sets the address-space limit (false in a sanitizer build).
bool HelperAddressLimitApplies();

#endif  // SHARED_PLATFORM_HELPER_PROCESS_H
