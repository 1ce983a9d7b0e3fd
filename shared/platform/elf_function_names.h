// The names of the functions that hold given addresses of a loaded module, read from the
// module's ELF file: what lets a crash report name its frames without a debugger.
//
// Interface:
//   ElfFunctionQuery  one address to name: in, its offset in the module file (as the
//       process's memory map gives it) and whether it is a return address (then the byte
//       before it is looked up, so that a call at the very end of a function is not taken
//       for the next function); out, whether a function was found, its (mangled) name,
//       cut to fit, and the address's distance from the function's start.
//   NameElfFunctions(path, queries, count)  fills the queries from the file's full symbol
//       table, or from its dynamic one when the file is stripped; queries it cannot
//       answer stay not found. One pass over the table answers every query.
//
// Async-signal safety: only open, pread and close, fixed buffers and no allocation, so
// the crash handler calls it from its signal handler. Not reentrant (static buffers):
// one caller at a time.
//
// Security: reads only the named file, through a fixed-size window; a damaged or hostile
// file gives wrong or no names, never a read outside the buffers.
#ifndef SHARED_PLATFORM_ELF_FUNCTION_NAMES_H
#define SHARED_PLATFORM_ELF_FUNCTION_NAMES_H

#include <cstddef>
#include <cstdint>

inline constexpr size_t kElfFunctionNameBytes = 160;

struct ElfFunctionQuery {
  uint64_t fileOffset = 0;
  bool returnAddress = false;
  bool found = false;
  uint64_t distance = 0;
  char name[kElfFunctionNameBytes] = {};
};

void NameElfFunctions(const char* path, ElfFunctionQuery* queries, int count);

#endif  // SHARED_PLATFORM_ELF_FUNCTION_NAMES_H
