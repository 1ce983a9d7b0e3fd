// The operating system's name through uname, error texts through strerror_r.
#include "shared/platform/system_info.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

bool GetOperatingSystemName(std::string* name) {
  struct utsname identity;
  if (uname(&identity) != 0) return false;
  name->assign(identity.sysname);
  return true;
}

int LastSystemError() { return errno; }

void SystemErrorMessage(int code, std::string* text) {
  char buffer[256];
  // The GNU strerror_r answers its text, which need not be the buffer.
  text->assign(strerror_r(code, buffer, sizeof buffer));
}
