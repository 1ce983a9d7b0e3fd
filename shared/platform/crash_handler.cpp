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

#include "shared/platform/elf_function_names.h"
#include "shared/platform/last_folder_text.h"

extern char** environ;

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kInstructionBytes = 16;
constexpr mode_t kReportMode = 0600;
// Descriptors a restart child closes when close_range is missing (kernels before 5.9).
constexpr int kCloseFallbackLimit = 65536;
// The stack scan that stands in for an unwinding that failed: how far above the stack
// pointer it reads, and how many return addresses it considers.
constexpr size_t kStackScanBytes = 64 * 1024;
constexpr int kStackScanCandidates = 64;
constexpr char kStoppingNoRestart[] = "none: the program was stopping, as asked";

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
std::atomic<bool> stopRequested{false};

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
  bool executable = false;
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
  const bool executable = end - cursor > 2 && cursor[2] == 'x';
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
    module.executable = executable;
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

uint64_t StackPointer(const ucontext_t* context) {
#if defined(__x86_64__)
  return context != nullptr ? static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RSP]) : 0;
#else
  (void)context;
  return 0;
#endif
}

// Copies what is readable of [address, address + size): the kernel copies up to the first
// page that is not readable, which costs the rest, not a fault. The bytes read.
size_t ReadMemory(uint64_t address, void* buffer, size_t size) {
  if (address == 0) return 0;
  struct iovec local = {buffer, size};
  struct iovec remote = {reinterpret_cast<void*>(address), size};
  const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return got > 0 ? static_cast<size_t>(got) : 0;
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
  const size_t got = ReadMemory(address, bytes, sizeof bytes);
  if (got == 0) out.Text(" (not readable)");
  for (size_t index = 0; index < got; index++) {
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

// The callers by the unwinder (backtrace): the frames after the instruction pointer, as
// backtrace walks through the handler's frames and the kernel's signal frame first.
// Appends to entries from *count; false when the walk did not reach past the
// instruction pointer (the handler's frames are never taken for the program's).
bool AppendUnwoundCallers(uint64_t pointer, uint64_t* entries, int* count) {
  static void* frames[kCrashBacktraceFrames];
  const int frameCount = backtrace(frames, kCrashBacktraceFrames);
  int first = frameCount;
  for (int index = 0; index < frameCount; index++) {
    if (reinterpret_cast<uint64_t>(frames[index]) == pointer) {
      first = index + 1;
      break;
    }
  }
  for (int index = first; index < frameCount && *count < kCrashStackEntries; index++) {
    entries[(*count)++] = reinterpret_cast<uint64_t>(frames[index]);
  }
  return first < frameCount;
}

bool IsCallModRM(unsigned char modrm, int mod) {
  return (modrm >> 6) == mod && ((modrm >> 3) & 7) == 2;
}

// Whether the code before address ends in a call instruction (direct, or indirect through
// a register or memory), as it does before every return address.
bool FollowsCall(uint64_t address) {
  unsigned char code[7];  // the bytes at address - 7 .. address - 1
  if (address < 4096 || ReadMemory(address - sizeof code, code, sizeof code) != sizeof code) {
    return false;
  }
  const auto isRex = [](unsigned char byte) { return (byte & 0xF0) == 0x40; };
  if (code[2] == 0xE8) return true;                                   // call rel32
  if (code[5] == 0xFF && IsCallModRM(code[6], 3)) return true;        // call *%reg
  if (code[4] == 0xFF && IsCallModRM(code[5], 1) && (code[5] & 7) != 4) return true;
  if (isRex(code[4]) && code[5] == 0xFF && IsCallModRM(code[6], 3)) return true;
  if (code[3] == 0xFF && IsCallModRM(code[4], 1) && (code[4] & 7) == 4) return true;
  if (isRex(code[3]) && code[4] == 0xFF && IsCallModRM(code[5], 1)) return true;
  if (code[1] == 0xFF && ((IsCallModRM(code[2], 2) && (code[2] & 7) != 4) ||
                          (IsCallModRM(code[2], 0) && (code[2] & 7) == 5))) {
    return true;                                                      // disp32, %rip
  }
  return code[0] == 0xFF && IsCallModRM(code[1], 2) && (code[1] & 7) == 4;
}

// The callers by a scan of the interrupted stack, where the unwinder could not walk (a
// call through a null or freed pointer leaves an instruction pointer without code): the
// words above the stack pointer that point just after a call instruction into a module's
// code, in stack order. They are likely, not certain, callers.
void AppendScannedCallers(uint64_t stackPointer, uint64_t* entries, int* count) {
  static uint64_t words[512];
  static uint64_t candidates[kStackScanCandidates];
  static ModuleOfAddress modules[kStackScanCandidates];
  int found = 0;
  for (size_t done = 0; done < kStackScanBytes && found < kStackScanCandidates;
       done += sizeof words) {
    const size_t got = ReadMemory(stackPointer + done, words, sizeof words);
    for (size_t index = 0; index < got / sizeof words[0] && found < kStackScanCandidates; index++) {
      if (FollowsCall(words[index])) candidates[found++] = words[index];
    }
    if (got < sizeof words) break;  // the stack's end
  }
  for (int index = 0; index < found; index++) modules[index] = ModuleOfAddress();
  FindModules(candidates, found, modules);
  for (int index = 0; index < found && *count < kCrashStackEntries; index++) {
    if (modules[index].found && modules[index].executable) entries[(*count)++] = candidates[index];
  }
}

// Names the entries' functions from their modules' symbol tables, one module at a time.
void NameFunctions(const uint64_t* entries, const ModuleOfAddress* modules, int count,
                   ElfFunctionQuery* names) {
  static ElfFunctionQuery batch[kCrashStackEntries];
  static int owner[kCrashStackEntries];
  static bool asked[kCrashStackEntries];
  for (int index = 0; index < count; index++) asked[index] = !modules[index].found;
  for (int index = 0; index < count; index++) {
    if (asked[index]) continue;
    int size = 0;
    for (int other = index; other < count; other++) {
      if (asked[other] || std::strcmp(modules[other].path, modules[index].path) != 0) continue;
      asked[other] = true;
      batch[size] = ElfFunctionQuery();
      batch[size].fileOffset = entries[other] - modules[other].loadAddress;
      batch[size].returnAddress = other > 0;  // every entry after the first is one
      owner[size++] = other;
    }
    NameElfFunctions(modules[index].path, batch, size);
    for (int item = 0; item < size; item++) names[owner[item]] = batch[item];
  }
}

// The interrupted code's frames: the instruction pointer, then its callers, each with
// its module and, where the module's symbols tell, its function. The callers come from
// the unwinder, else from a scan of the stack.
void WriteCallStack(ReportWriter& out, const ucontext_t* context) {
  static uint64_t entries[kCrashStackEntries];
  static ModuleOfAddress modules[kCrashStackEntries];
  static ElfFunctionQuery names[kCrashStackEntries];
  const uint64_t pointer = InstructionPointer(context);
  int count = 0;
  entries[count++] = pointer;
  // The unwinder reads the code at a frame it has no unwind data for: at an instruction
  // pointer that cannot be read it would fault itself.
  unsigned char code;
  const bool unwound =
      ReadMemory(pointer, &code, 1) == 1 && AppendUnwoundCallers(pointer, entries, &count);
  if (!unwound || count == 1) {
    count = 1;
    AppendScannedCallers(StackPointer(context), entries, &count);
  }
  for (int index = 0; index < count; index++) {
    modules[index] = ModuleOfAddress();
    names[index] = ElfFunctionQuery();
  }
  FindModules(entries, count, modules);
  NameFunctions(entries, modules, count, names);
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
    if (names[index].found) {
      out.Text("  ");
      out.Text(names[index].name);
      out.Text("+0x");
      out.Hex(names[index].distance, 1);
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
  if (stopRequested.load()) {
    if (out != nullptr) out->Text(kStoppingNoRestart);
  } else if (settings == nullptr || settings->restartArgv.size() < 2) {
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

void NoteRequestedStop() { stopRequested.store(true); }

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
