// The TNEF parse helper: TNEF streams are parsed by the TNEF library in a separate,
// confined process, the program "qzvtnefhelper" that is built and installed beside the
// programs, so that a crafted stream that crashes or exhausts the library costs that
// process and never the mail server.
//
// Interface, caller's side:
//   ParseTnefInHelper(bytes, size, content) -> kTnefParsed with content filled, or a
//       failure (content empty): kTnefNoHelper (the helper could not be started),
//       kTnefHelperFailed (it crashed, timed out, went past a limit or answered with
//       something that is not a complete answer), kTnefTooLarge (the stream is longer
//       than kTnefMaxInputBytes and was not handed over);
//   SetTnefHelperProgram(path) the helper program to start (empty: the default,
//       "qzvtnefhelper" in the running program's folder); SetTnefHelperTimeoutMs(ms).
// Interface, helper's side:
//   RunTnefParseHelper(argc, argv) -> exit status: with the internal option
//       kTnefHelperOption it confines itself (helper_process.h), reads the stream from
//       standard input, parses it and writes the content's wire form (tnef_content.h) to
//       standard output: 0; anything else: 2.
//
// Security: the helper gets its input only on standard input and its one argument;
// processor time, address space and wall-clock time are limited; an answer is believed
// only when complete and well-formed, and only after the helper ended with status 0.
#ifndef SHARED_EMAIL_TNEF_TNEF_PARSE_HELPER_H
#define SHARED_EMAIL_TNEF_TNEF_PARSE_HELPER_H

#include <cstdint>

#include "shared/email/tnef/tnef_content.h"

inline constexpr char kTnefHelperProgramName[] = "qzvtnefhelper";
inline constexpr char kTnefHelperOption[] = "--parse-tnef";

// The longest TNEF stream handed to the helper.
inline constexpr int32_t kTnefMaxInputBytes = 64 << 20;

inline constexpr int32_t kTnefParsed = 0;
inline constexpr int32_t kTnefNoHelper = -1;
inline constexpr int32_t kTnefHelperFailed = -2;
inline constexpr int32_t kTnefTooLarge = -3;

int32_t ParseTnefInHelper(const unsigned char* bytes, int32_t size, CTnefContent& content);

void SetTnefHelperProgram(const char* path);
void SetTnefHelperTimeoutMs(int32_t timeoutMs);

int RunTnefParseHelper(int argc, char** argv);

#endif  // SHARED_EMAIL_TNEF_TNEF_PARSE_HELPER_H
