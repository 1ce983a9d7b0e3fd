// Test helper: makes backtrace() fault, to test a fault inside the crash handling. The
// platform test binary is linked with -Wl,--wrap=backtrace, so every call of backtrace
// (the crash handler's too) goes through the wrapper in crash_handler_test_support.cpp.
//
// Interface: SetBacktraceFault(on): while on, the next backtrace() writes through a null
// pointer instead of walking the stack.
#ifndef SHARED_PLATFORM_TESTING_BACKTRACE_FAULT_H
#define SHARED_PLATFORM_TESTING_BACKTRACE_FAULT_H

void SetBacktraceFault(bool on);

#endif  // SHARED_PLATFORM_TESTING_BACKTRACE_FAULT_H
