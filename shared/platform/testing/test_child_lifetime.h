// Test helper: a program or peer server a test starts ends with the test binary, also when
// the binary dies without running its destructors (a crash, ctest's kill at its time
// limit), so that it never goes on holding its ports and folders.
//
// Interface: EndingWithTestBinary(arguments) -> the arguments to start instead: util-linux's
//   setpriv (an essential Debian package) sets the parent-death signal, SIGTERM, and
//   executes the program in its own place (the same process id, the arguments from the
//   program on as given; a program that cannot be executed makes it exit with 127).
// The kernel sends the signal when the thread that started the child ends: such children
// are started from the test's own thread, never from a helper thread that ends before them.
// A program's orderly stop on SIGTERM also ends what it started detached (the mail server
// its kovra).
#ifndef SHARED_PLATFORM_TESTING_TEST_CHILD_LIFETIME_H
#define SHARED_PLATFORM_TESTING_TEST_CHILD_LIFETIME_H

#include <string>
#include <vector>

inline constexpr char kSetprivPath[] = "/usr/bin/setpriv";

inline std::vector<std::string> EndingWithTestBinary(const std::vector<std::string>& arguments) {
  std::vector<std::string> wrapped{kSetprivPath, "--pdeathsig", "TERM", "--"};
  wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
  return wrapped;
}

#endif  // SHARED_PLATFORM_TESTING_TEST_CHILD_LIFETIME_H
