// The operating system's version code and its name.
//
// Interface:
//   GetOSVersionCode(&code)   code := the system's code in the table of OSNameOf (0 for
//                             Linux), found from the kernel name that uname reports; -1
//                             for a system the table does not know. 1, or 0 (code -1)
//                             when the system cannot be asked;
//   OSNameOf(code)            the code's name; "Unknown" for every code not in the table.
// The Windows codes (20 and up) name Windows releases and are never answered here; they
// stay so that codes stored or sent by Windows installations still have their names.
#ifndef SHARED_BASE_OS_OS_VERSION_H
#define SHARED_BASE_OS_OS_VERSION_H

#include <cstdint>

inline constexpr int32_t kOSCodeUnknown = -1;
inline constexpr int32_t kOSCodeLinux = 0;

int32_t GetOSVersionCode(int32_t* code);

const char* OSNameOf(int32_t code);

#endif  // SHARED_BASE_OS_OS_VERSION_H
