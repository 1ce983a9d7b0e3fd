// Facts about the running operating system, in place of GetVersionEx and
// FormatMessage's system message table.
//
// Interface:
//   GetOperatingSystemName(&name)     the kernel's name as uname reports it ("Linux");
//                                     false when uname fails;
//   LastSystemError()                 the calling thread's last error (errno);
//   SystemErrorMessage(code, &text)   the system's text for an error code.
#ifndef SHARED_PLATFORM_SYSTEM_INFO_H
#define SHARED_PLATFORM_SYSTEM_INFO_H

#include <string>

bool GetOperatingSystemName(std::string* name);

int LastSystemError();

void SystemErrorMessage(int code, std::string* text);

#endif  // SHARED_PLATFORM_SYSTEM_INFO_H
