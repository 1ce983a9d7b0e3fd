// The text of the calling thread's last system error, in place of GetLastError with
// FormatMessage.
//
// Interface:
//   FormatLastError(text)  the last error (errno); 0, with text untouched, when it is 0;
//                          otherwise text (when given) receives the system's message
//                          for it and the error is the answer.
// errno is only meaningful right after a call that failed: callers ask at once.
#ifndef SHARED_BASE_OS_LAST_ERROR_H
#define SHARED_BASE_OS_LAST_ERROR_H

#include <cstdint>

class CXStr;

int32_t FormatLastError(CXStr* text);

#endif  // SHARED_BASE_OS_LAST_ERROR_H
