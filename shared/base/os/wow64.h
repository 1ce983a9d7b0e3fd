// The WOW64 questions of a 32-bit Windows program on 64-bit Windows: whether it runs
// under WOW64, and switching off the file-system redirection of the system folders.
//
// Interface:
//   IsWow64(&flag)                        0 and flag 0: this program never runs under
//                                         WOW64 (a 64-bit Linux process has no 32-bit
//                                         emulation layer and no redirected folders);
//   DisableWow64Redirection(&oldValue)    0, nothing to switch off (oldValue := null);
//   RevertWow64Redirection(oldValue)      0, nothing to switch back on.
// These are the answers the Windows functions give a process that does not run under
// WOW64, so callers take their native path.
#ifndef SHARED_BASE_OS_WOW64_H
#define SHARED_BASE_OS_WOW64_H

#include <cstdint>

int32_t IsWow64(int32_t* flag);

int32_t DisableWow64Redirection(void** oldValue);

int32_t RevertWow64Redirection(void* oldValue);

#endif  // SHARED_BASE_OS_WOW64_H
