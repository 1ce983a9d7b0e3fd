// The fault-signal handlers and their report (see crash_handler.h).
#include "shared/platform/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "shared/platform/last_folder_text.h"

extern char** environ;

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kInstructionBytes = 16;
constexpr mode_t kReportMode = 0600;
// Descriptors a restart child closes when close_range is missing (kernels before 5.9).
constexpr int kCloseFallbackLimit = 65536;

// What the handler reads; made before any crash and never freed (an earlier one stays
// valid for a handler that may still be reading it, and reachable through the later).
struct PreparedSettings {
  const PreparedSettings* earlier = nullptr;
  std::string reportPrefix;
  std::string programPath;
  std::vector<std::string> restartArguments;
  std::vector<char*> restartArgv;  // null-terminated, into restartArguments
  std::string noRestartReason;
  int lockDescriptor = -1;
};

std::atomic<PreparedSettings*> theSettings{nullptr};
std::atomic<bool> crashUnderWay{false};
// The thread (kernel id) that handles the crash; 0 before any.
std::atomic<pid_t> handlingThread{0};
std::atomic<bool> restartDone{false};
std::atomic<bool> lockClosed{false};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the handler's flags must be lock-free");

pid_t CurrentKernelThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// --- Text without the formatter (nothing here may allocate or take a lock) -------------

// The report goes out through a small buffer; past kCrashReportMaxBytes it is cut.
class ReportWriter {
 public:
  explicit ReportWriter(int descriptor) : descriptor(descriptor) {}

  void Text(const char* text) {
    if (text == nullptr) return;
    while (*text != 0) Byte(*text++);
  }
  void Bytes(const char* text, size_t count) {
    for (size_t index = 0; index < count; index++) Byte(text[index]);
  }
  void Hex(uint64_t value, int minimumDigits) {
    char digits[16];
    int count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value != 0 && count < 16);
    while (count < minimumDigits && count < 16) digits[count++] = '0';
    while (count > 0) Byte(digits[--count]);
  }
  void Decimal(int64_t value) {
    char digits[20];
    int count = 0;
    uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) Byte('-');
    while (count > 0) Byte(digits[--count]);
  }
  void Address(uint64_t value) { Hex(value, 16); }
  void EndLine() { Byte('\n'); }
  void Flush() {
    size_t done = 0;
    while (done < used) {
      ssize_t written = write(descriptor, buffer + done, used - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      done += static_cast<size_t>(written);
    }
    used = 0;
  }

 private:
  void Byte(char value) {
    if (total >= kCrashReportMaxBytes) return;
    if (used == sizeof buffer) Flush();
    buffer[used++] = value;
    total++;
  }

  int descriptor;
  char buffer[512];
  size_t used = 0;
  size_t total = 0;
};

// Fixed-size text for file names, built in static memory.
class FixedText {
 public:
  void Append(const char* text) {
    while (text != nullptr && *text != 0 && length + 1 < sizeof buffer) buffer[length++] = *text++;
    buffer[length] = 0;
  }
  void AppendDecimal(uint64_t value) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0 && length + 1 < sizeof buffer) buffer[length++] = digits[--count];
    buffer[length] = 0;
  }
  const char* Get() const { return buffer; }

 private:
  char buffer[4096] = {};
  size_t length = 0;
};

const char* SignalName(int number) {
  switch (number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// --- Modules of the call stack, from /proc/self/maps ------------------------------------

struct ModuleOfAddress {
  bool found = false;
  uint64_t loadAddress = 0;  // where the module's file offset 0 lies
  char path[512] = {};
};

bool ParseHex(const char*& cursor, const char* end, uint64_t* value) {
  const char* start = cursor;
  uint64_t result = 0;
  while (cursor < end) {
    const char c = *cursor;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    result = result * 16 + static_cast<uint64_t>(digit);
    cursor++;
  }
  *value = result;
  return cursor != start;
}

void SkipField(const char*& cursor, const char* end) {
  while (cursor < end && *cursor != ' ') cursor++;
  while (cursor < end && *cursor == ' ') cursor++;
}

// "start-end perms offset dev inode   path"
void MatchMapsLine(const char* line, size_t length, const uint64_t* addresses, int count,
                   ModuleOfAddress* modules) {
  const char* cursor = line;
  const char* end = line + length;
  uint64_t start = 0;
  uint64_t stop = 0;
  uint64_t offset = 0;
  if (!ParseHex(cursor, end, &start) || cursor >= end || *cursor++ != '-' ||
      !ParseHex(cursor, end, &stop)) {
    return;
  }
  while (cursor < end && *cursor == ' ') cursor++;
  SkipField(cursor, end);  // permissions
  if (!ParseHex(cursor, end, &offset)) return;
  while (cursor < end && *cursor == ' ') cursor++;
  SkipField(cursor, end);  // device
  SkipField(cursor, end);  // inode
  if (cursor >= end || *cursor != '/') return;  // anonymous memory, [stack], [vdso]
  for (int index = 0; index < count; index++) {
    if (modules[index].found || addresses[index] < start || addresses[index] >= stop) continue;
    ModuleOfAddress& module = modules[index];
    module.found = true;
    module.loadAddress = start - offset;
    size_t pathLength = static_cast<size_t>(end - cursor);
    if (pathLength >= sizeof module.path) pathLength = sizeof module.path - 1;
    std::memcpy(module.path, cursor, pathLength);
    module.path[pathLength] = 0;
  }
}

void FindModules(const uint64_t* addresses, int count, ModuleOfAddress* modules) {
  const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  static char chunk[4096];
  static char line[1024];
  size_t lineLength = 0;
  bool tooLong = false;
  for (;;) {
    const ssize_t got = read(maps, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t index = 0; index < got; index++) {
      if (chunk[index] == '\n') {
        if (!tooLong) MatchMapsLine(line, lineLength, addresses, count, modules);
        lineLength = 0;
        tooLong = false;
      } else if (lineLength < sizeof line) {
        line[lineLength++] = chunk[index];
      } else {
        tooLong = true;
      }
    }
  }
  close(maps);
}

// --- The report's items -----------------------------------------------------------------

uint64_t InstructionPointer(const ucontext_t* context) {
#if defined(__x86_64__)
  return context != nullptr ? static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]) : 0;
#else
  (void)context;
  return 0;
#endif
}

void WriteSystem(ReportWriter& out) {
  static struct utsname names;
  out.Text("System:  ");
  if (uname(&names) == 0) {
    out.Text(names.sysname);
    out.Text(" ");
    out.Text(names.release);
    out.Text(" ");
    out.Text(names.version);
    out.Text(" ");
    out.Text(names.machine);
  }
  out.EndLine();
}

void WriteSignal(ReportWriter& out, int number, const siginfo_t* info, const ucontext_t* context) {
  out.Text("Signal:  ");
  out.Decimal(number);
  out.Text(" ");
  out.Text(SignalName(number));
  out.Text(", code ");
  out.Decimal(info != nullptr ? info->si_code : 0);
  out.EndLine();
  out.Text("Exception Addr:  ");
  out.Address(InstructionPointer(context));
  out.EndLine();
  if (info == nullptr) return;
  if (info->si_code <= 0) {
    // Sent by a process (kill, abort, raise): there is no faulting address.
    out.Text("Sent by:  process ");
    out.Decimal(info->si_pid);
    out.Text(", user ");
    out.Decimal(info->si_uid);
    out.EndLine();
    return;
  }
  if (number == SIGSEGV) {
    bool write = false;
#if defined(__x86_64__)
    // Bit 1 of the page-fault error code: the access was a write.
    write = context != nullptr && (context->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#endif
    out.Text(write ? "Write Address:  " : "Read Address:  ");
  } else {
    out.Text("Fault Address:  ");
  }
  out.Address(reinterpret_cast<uint64_t>(info->si_addr));
  out.EndLine();
}

void WriteInstruction(ReportWriter& out, uint64_t address) {
  out.Text("Instruction: ");
  unsigned char bytes[kInstructionBytes];
  struct iovec local = {bytes, sizeof bytes};
  struct iovec remote = {reinterpret_cast<void*>(address), sizeof bytes};
  // The kernel copies what is readable; a page that is not costs the rest, not a fault.
  const ssize_t got = address != 0 ? process_vm_readv(getpid(), &local, 1, &remote, 1, 0) : -1;
  if (got <= 0) out.Text(" (not readable)");
  for (ssize_t index = 0; index < got; index++) {
    out.Text(" ");
    out.Hex(bytes[index], 2);
  }
  out.EndLine();
}

void WriteRegisters(ReportWriter& out, const ucontext_t* context) {
  out.Text("Registers:");
  out.EndLine();
#if defined(__x86_64__)
  if (context == nullptr) return;
  struct Register {
    const char* name;
    int index;
    bool endsLine;
  };
  static constexpr Register kRegisters[] = {
      {"RAX", REG_RAX, false}, {"RBX", REG_RBX, false}, {"RCX", REG_RCX, false}, {"RDX", REG_RDX, true},
      {"RSI", REG_RSI, false}, {"RDI", REG_RDI, false}, {"RSP", REG_RSP, false}, {"RBP", REG_RBP, true},
      {"R8", REG_R8, false},   {"R9", REG_R9, false},   {"R10", REG_R10, false}, {"R11", REG_R11, true},
      {"R12", REG_R12, false}, {"R13", REG_R13, false}, {"R14", REG_R14, false}, {"R15", REG_R15, true},
      {"RIP", REG_RIP, false}, {"EFlags", REG_EFL, true},
  };
  bool first = true;
  for (const Register& entry : kRegisters) {
    if (!first) out.Text("  ");
    out.Text(entry.name);
    out.Text(": ");
    out.Address(static_cast<uint64_t>(context->uc_mcontext.gregs[entry.index]));
    first = entry.endsLine;
    if (entry.endsLine) out.EndLine();
  }
#else
  (void)context;
#endif
}

// The interrupted code's frames: the instruction pointer, then its callers. backtrace
// walks through the handler's frames and the kernel's signal frame first; they end
// where the instruction pointer shows up.
void WriteCallStack(ReportWriter& out, const ucontext_t* context) {
  static void* frames[kCrashBacktraceFrames];
  static uint64_t entries[kCrashStackEntries];
  static ModuleOfAddress modules[kCrashStackEntries];
  const uint64_t pointer = InstructionPointer(context);
  const int frameCount = backtrace(frames, kCrashBacktraceFrames);
  int first = 0;
  for (int index = 0; index < frameCount; index++) {
    if (reinterpret_cast<uint64_t>(frames[index]) == pointer) {
      first = index + 1;
      break;
    }
  }
  int count = 0;
  entries[count++] = pointer;
  for (int index = first; index < frameCount && count < kCrashStackEntries; index++) {
    entries[count++] = reinterpret_cast<uint64_t>(frames[index]);
  }
  for (int index = 0; index < count; index++) modules[index] = ModuleOfAddress();
  FindModules(entries, count, modules);
  out.Text("Call Stack:");
  out.EndLine();
  for (int index = 0; index < count; index++) {
    out.Address(entries[index]);
    if (modules[index].found) {
      out.Text("  ");
      out.Text(modules[index].path);
      out.Text("+0x");
      out.Hex(entries[index] - modules[index].loadAddress, 1);
    }
    out.EndLine();
  }
}

// --- Restart and the end ----------------------------------------------------------------

void CloseLockOnce(const PreparedSettings* settings) {
  if (settings == nullptr || settings->lockDescriptor < 0) return;
  if (!lockClosed.exchange(true)) close(settings->lockDescriptor);
}

// In the child: nothing of ours but the argument vector reaches the new program.
[[noreturn]] void ExecRestart(const PreparedSettings& settings) {
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int descriptor = 3; descriptor < kCloseFallbackLimit; descriptor++) close(descriptor);
  }
  execve(settings.restartArgv[0], settings.restartArgv.data(), environ);
  _exit(127);
}

// Starts the restart unless one was started already; what happened goes into the
// report when there is one.
void RestartOnce(const PreparedSettings* settings, ReportWriter* out) {
  if (out != nullptr) out->Text("Restart:  ");
  if (settings == nullptr || settings->restartArgv.size() < 2) {
    if (out != nullptr) out->Text(settings != nullptr ? settings->noRestartReason.c_str() : "");
  } else if (restartDone.exchange(true)) {
    if (out != nullptr) out->Text("started already");
  } else {
    const pid_t child = _Fork();
    if (child == 0) ExecRestart(*settings);
    if (out != nullptr) {
      if (child < 0) {
        out->Text("could not be started, error ");
        out->Decimal(errno);
      } else {
        out->Text("process ");
        out->Decimal(child);
        out->Text(" runs");
        for (const std::string& argument : settings->restartArguments) {
          out->Text(" ");
          out->Text(argument.c_str());
        }
      }
    }
  }
  if (out != nullptr) out->EndLine();
}

// Ends the process by the signal, with its default action (and core dump, where the
// system keeps them).
[[noreturn]] void EndBySignal(int number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, number);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  syscall(SYS_tgkill, getpid(), CurrentKernelThread(), number);
  // Not reached: the signal was delivered on the way out of tgkill.
  _exit(128 + number);
}

// The mailbox folder the program touched last, when it touched one.
void WriteLastFolder(ReportWriter& out) {
  static char folder[kLastFolderTextBytes];
  if (CopyLastFolderText(folder, sizeof folder) == 0) return;
  out.Text("Mailbox folder accessed:  ");
  out.Text(folder);
  out.EndLine();
}

void WriteReport(const PreparedSettings* settings, int number, const siginfo_t* info,
                 const ucontext_t* context) {
  FixedText path;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  path.Append(settings != nullptr ? settings->reportPrefix.c_str() : "stacktrace.");
  path.AppendDecimal(static_cast<uint64_t>(now.tv_sec));
  path.Append(".log");
  const int descriptor =
      open(path.Get(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kReportMode);
  // Without a report file the restart still happens (writes to -1 just fail).
  ReportWriter out(descriptor);
  WriteSystem(out);
  out.Text("Process:  ");
  out.Text(settings != nullptr ? settings->programPath.c_str() : "");
  out.Text(" (process ");
  out.Decimal(getpid());
  out.Text(", thread ");
  out.Decimal(CurrentKernelThread());
  out.Text(")");
  out.EndLine();
  WriteSignal(out, number, info, context);
  WriteInstruction(out, InstructionPointer(context));
  WriteRegisters(out, context);
  WriteLastFolder(out);
  // What is known so far reaches the file before the stack walk, the riskiest step.
  out.Flush();
  WriteCallStack(out, context);
  out.Flush();
  CloseLockOnce(settings);
  RestartOnce(settings, &out);
  out.Flush();
  if (descriptor >= 0) close(descriptor);
}

void OnCrashSignal(int number, siginfo_t* info, void* rawContext) {
  const pid_t self = CurrentKernelThread();
  pid_t expected = 0;
  const PreparedSettings* settings = theSettings.load();
  crashUnderWay.store(true);
  if (handlingThread.compare_exchange_strong(expected, self)) {
    WriteReport(settings, number, info, static_cast<const ucontext_t*>(rawContext));
  } else if (expected == self) {
    // A fault inside the handling: end now, restarting first if that was not done yet.
    CloseLockOnce(settings);
    RestartOnce(settings, nullptr);
  } else {
    // Another thread handles a crash and ends the process.
    for (;;) pause();
  }
  EndBySignal(number);
}

}  // namespace

bool InstallCrashHandlers(const CrashHandlerSettings& settings) {
  auto* prepared = new PreparedSettings();
  prepared->reportPrefix = settings.reportPrefix;
  prepared->programPath = settings.programPath;
  prepared->restartArguments = settings.restartArguments;
  for (std::string& argument : prepared->restartArguments) {
    prepared->restartArgv.push_back(argument.data());
  }
  prepared->restartArgv.push_back(nullptr);
  prepared->noRestartReason = settings.noRestartReason;
  prepared->lockDescriptor = settings.lockDescriptor;
  prepared->earlier = theSettings.exchange(prepared);

  // backtrace loads its unwinder on first use (with malloc); that happens here, not in
  // a handler.
  void* warmUp[2];
  backtrace(warmUp, 2);
  ScopedCrashStack stack;
  stack.Keep();

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &OnCrashSignal;
  // SA_NODEFER: a fault inside the handling enters the handler again (which ends the
  // process) instead of killing it before the restart was started.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  bool installed = true;
  for (int number : kCrashSignals) {
    if (sigaction(number, &action, nullptr) != 0) installed = false;
  }
  return installed;
}

bool IsCrashUnderWay() { return crashUnderWay.load(std::memory_order_relaxed); }

ScopedCrashStack::ScopedCrashStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  mappingBytes = kCrashStackBytes + page;
  void* memory = mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return;
  // A guard page below the stack: a handler that overflows it faults instead of
  // writing over whatever lies beneath.
  mprotect(memory, page, PROT_NONE);
  stack_t stack;
  stack.ss_sp = static_cast<char*>(memory) + page;
  stack.ss_size = kCrashStackBytes;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, mappingBytes);
    return;
  }
  mapping = memory;
}

ScopedCrashStack::~ScopedCrashStack() {
  if (mapping == nullptr) return;
  stack_t disable;
  std::memset(&disable, 0, sizeof disable);
  disable.ss_flags = SS_DISABLE;
  sigaltstack(&disable, nullptr);
  munmap(mapping, mappingBytes);
}
