// Opening files and programs the way a desktop's shell does, in place of ShellExecute,
// FindExecutable and the "open with" choice.
//
// Interface:
//   ShellOpen(file)                               opens the file;
//   ShellOpenWithArgs(file, argument, folder, show)      the same, handing a program
//       the one argument (null: none) and running it in folder (null: ours);
//   ShellOpenWithArgList(file, arguments, folder, show)  the same with a CSZList of
//       arguments;
//   OpenWithAssociatedProgram(file, caption, message)    opens the file with the
//       program the desktop associates with it and waits for the opener; 1 when the
//       opener reported success, else 0.
// The first three answer 1 when something was started, 0 when nothing was (a null file,
// a program that cannot run, no desktop for a document) and never wait.
//
// What "open" means here: a regular file that may be executed is run, with the
// arguments; any other file is handed to the desktop's opener ("xdg-open") when a
// desktop session is there (DISPLAY or WAYLAND_DISPLAY set), and arguments are not
// passed on to it. A service has no desktop, so documents are not opened there. There is
// no window to show or hide (show is not used), and no "open with" dialog to offer when
// nothing is associated (caption and message are not used). Each of these refusals is
// written as a diagnostic line (diagnostic_log.h), so that it does not go unnoticed.
//
// Security: file, folder and arguments go to the child as separate argv elements, never
// through a shell; the arguments are not joined or quoted.
#ifndef SHARED_BASE_OS_SHELL_OPEN_H
#define SHARED_BASE_OS_SHELL_OPEN_H

#include <cstdint>

class CSZList;

inline constexpr const char* kDesktopOpener = "xdg-open";

int32_t ShellOpen(const char* file);

int32_t ShellOpenWithArgs(const char* file, const char* argument, const char* folder, bool show);

int32_t ShellOpenWithArgList(const char* file, const CSZList* arguments, const char* folder,
                             bool show);

int32_t OpenWithAssociatedProgram(const char* file, const char* caption, const char* message);

#endif  // SHARED_BASE_OS_SHELL_OPEN_H
