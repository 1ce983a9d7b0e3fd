// WriteDiagnosticLine: the library's own report lines (see diagnostic_log.h).
#include "shared/base/os/diagnostic_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<DiagnosticLogSink> currentSink{nullptr};

}  // namespace

void SetDiagnosticLogSink(DiagnosticLogSink sink) { currentSink.store(sink); }

void WriteDiagnosticLine(const char* format, ...) {
  CStr line;
  va_list arguments;
  va_start(arguments, format);
  line.FormatV(format, arguments);
  va_end(arguments);
  // Loaded once into a local, so the null test and the call use the same pointer even if another
  // thread changes the sink in between. The line is already fully formatted by then.
  DiagnosticLogSink sink = currentSink.load();
  if (sink != nullptr) {
    sink(line.GetTextOrEmpty());
  } else {
    std::fprintf(stderr, "%s\n", line.GetTextOrEmpty());
  }
}
