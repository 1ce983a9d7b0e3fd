// The text of the systemd unit file that installs a program as a service, and the reading
// back of the program and folder it names: the stand-in for the service's entry in the
// Windows service database (its ImagePath among them).
//
// Interface:
//   BuildSystemdUnit(definition, &text)  the unit: Type=notify (the program reports READY,
//       STOPPING and STATUS itself), the program started without arguments in its
//       program folder, Restart=on-failure, wanted by multi-user.target. false when the
//       program path or folder cannot be written into a unit (not absolute, or holding a
//       control character, a quote or a backslash, which systemd refuses in a program's
//       name, or ending with a blank);
//   ParseSystemdUnit(text, &configuration)  the program path (ExecStart's first word)
//       and folder (WorkingDirectory) of such a unit; false when either is missing.
//
// Security: every value is escaped for the unit syntax ('%' specifiers, the program in
// quotes) and paths that cannot be escaped are refused, so no folder or display name can
// add a line, an argument or a directive to the unit that systemd runs as root.
#ifndef SHARED_PLATFORM_SYSTEMD_UNIT_FILE_H
#define SHARED_PLATFORM_SYSTEMD_UNIT_FILE_H

#include <string>

#include "shared/platform/service_manager.h"

bool BuildSystemdUnit(const ServiceDefinition& definition, std::string* text);

bool ParseSystemdUnit(const std::string& text, ServiceConfiguration* configuration);

#endif  // SHARED_PLATFORM_SYSTEMD_UNIT_FILE_H
