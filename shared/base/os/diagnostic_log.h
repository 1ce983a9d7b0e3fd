// The foundation library's diagnostic lines: what the library itself has to report
// (a facility this platform lacks, a search that gave up) without a log object of its
// own. Lines go to the sink the program sets (its application log), else to stderr.
//
// Interface: SetDiagnosticLogSink(sink) (null: back to stderr), WriteDiagnosticLine(format,
// ...). The sink is called on the reporting thread, one finished line (without line end)
// at a time; setting it is meant for start-up, before other threads run.
#ifndef SHARED_BASE_OS_DIAGNOSTIC_LOG_H
#define SHARED_BASE_OS_DIAGNOSTIC_LOG_H

#include "shared/base/strings/str.h"

using DiagnosticLogSink = void (*)(const char* line);

void SetDiagnosticLogSink(DiagnosticLogSink sink);
void WriteDiagnosticLine(const char* format, ...) QZV_PRINTF_FORMAT(1, 2);

#endif  // SHARED_BASE_OS_DIAGNOSTIC_LOG_H
