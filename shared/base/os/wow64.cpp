// The WOW64 answers of a process that does not run under WOW64.
#include "shared/base/os/wow64.h"

int32_t IsWow64(int32_t* flag) {
  if (flag != nullptr) *flag = 0;
  return 0;
}

int32_t DisableWow64Redirection(void** oldValue) {
  if (oldValue != nullptr) *oldValue = nullptr;
  return 0;
}

int32_t RevertWow64Redirection(void* /*oldValue*/) { return 0; }
