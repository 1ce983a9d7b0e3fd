// Crash handling on fault signals, in place of the unhandled-exception filter, DbgHelp's
// stack walk and its mini dumps: handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT
// that run on an alternate stack, write a text report, close the single-instance lock,
// start one restart of the program and end the process by the very signal, so that
// whoever waits for it (a shell, the service manager) sees a failure, never success.
//
// Interface:
//   CrashHandlerSettings  everything the handler needs, prepared while the program runs
//       normally: the report's path without its time and ".log", the program path the
//       report names, the restart's argument vector (empty: nothing is started and
//       noRestartReason goes into the report instead) and the instance lock's descriptor
//       (-1: none).
//   InstallCrashHandlers(settings) -> false when a handler could not be set. The calling
//       thread keeps an alternate stack for the life of the process. A later call
//       replaces the settings.
//   IsCrashUnderWay()  true from the first moment of a crash's handling on; a server
//       that must not answer any more (the admin endpoint) asks it.
//   NoteRequestedStop()  a stop was asked for (the service manager, SIGTERM): a crash
//       from then on still writes its report but starts nothing, since whoever asked
//       for the stop means the program to end ("Restart:  none: the program was
//       stopping, as asked").
//   ScopedCrashStack  an alternate signal stack for the thread that makes it, while the
//       object lives: every thread of the program makes one, so that a stack overflow
//       too leaves a report.
//
// The report "<prefix><seconds since 1970>.log", one item a line:
//   System:  uname's system, release, version and machine
//   Process:  the program path, process and thread id
//   Signal:  number, name and si_code
//   Exception Addr:  the instruction pointer
//   Read Address: / Write Address:  the address a memory fault touched; Fault Address:
//     for SIGBUS, SIGILL and SIGFPE; Sent by:  process and user of a signal that a
//     process sent (kill, abort)
//   Instruction:  the 16 bytes at the instruction pointer, as far as they can be read
//   Registers:  the x86-64 general registers, the instruction pointer and the flags
//   Mailbox folder accessed:  the last mail folder the program touched
//     (last_folder_text.h), when it touched one
//   Call Stack:  at most kCrashStackEntries entries, one a line: first the instruction
//     pointer, then the return address of each caller, each as "<address>" followed by
//     "  <module>+0x<offset>" when its module is known and by "  <function>+0x<distance>"
//     when the module's symbol table names the function (mangled, as the table holds
//     it); the offset counts from the module's load address, so that
//     `eu-addr2line -e <module> <offset>` names the function and its line (a return
//     address points just after its call). The callers come from the unwinder; where it
//     cannot walk the interrupted stack (a call through a null or freed pointer), from a
//     scan of that stack for addresses just after a call instruction into a module's
//     code, which are likely callers. The handler's own frames are never listed.
//   Restart:  what was started, or why nothing was
//
// Async-signal safety: the handler formats every text by hand into static buffers and
// makes only system calls (open, read, pread, write, close, uname, clock_gettime,
// process_vm_readv, _Fork, setsid, sigprocmask, close_range, execve, sigaction, tgkill)
// and backtrace(), whose library is loaded at installation; function names come from
// elf_function_names.h, which keeps to the same rules. Memory is read through
// process_vm_readv, so an unreadable instruction pointer or stack costs an item, not a
// second fault.
//
// Concurrency: the first thread that faults does the work. A fault inside that work
// ends the process at once (starting the restart first when it was not started yet):
// one restart at most per process. Another thread that faults meanwhile waits for the
// process to end.
//
// Security: the report holds addresses and register contents; it is created with mode
// 0600, never through a symbolic link. The restart is an argument vector fixed at
// installation, run without a shell in a session of its own, with an empty signal mask
// and no descriptor of ours beyond 0, 1 and 2.
#ifndef SHARED_PLATFORM_CRASH_HANDLER_H
#define SHARED_PLATFORM_CRASH_HANDLER_H

#include <cstddef>
#include <string>
#include <vector>

// Entries of a report's call stack, and frames that backtrace is asked for (the
// handler's own frames come first and are left out of the report).
inline constexpr int kCrashStackEntries = 20;
inline constexpr int kCrashBacktraceFrames = 64;
// The report is cut at this size.
inline constexpr size_t kCrashReportMaxBytes = 8000;
// Size of each thread's alternate signal stack (backtrace needs some room).
inline constexpr size_t kCrashStackBytes = 64 * 1024;

struct CrashHandlerSettings {
  std::string reportPrefix;  // e.g. "/srv/prog/logs/stacktraceprog1.0.1."
  std::string programPath;
  std::vector<std::string> restartArguments;  // argv; [0] is the program to run
  std::string noRestartReason;
  int lockDescriptor = -1;
};

bool InstallCrashHandlers(const CrashHandlerSettings& settings);

bool IsCrashUnderWay();

void NoteRequestedStop();

class ScopedCrashStack {
 public:
  ScopedCrashStack();
  ~ScopedCrashStack();
  ScopedCrashStack(const ScopedCrashStack&) = delete;
  ScopedCrashStack& operator=(const ScopedCrashStack&) = delete;

  // Keeps the stack for the rest of the thread's life (the thread that installs the
  // handlers, whose stack must outlive any object of its own).
  void Keep() { mapping = nullptr; }

 private:
  void* mapping = nullptr;  // null when the thread had a stack already or none could be made
  size_t mappingBytes = 0;
};

#endif  // SHARED_PLATFORM_CRASH_HANDLER_H
