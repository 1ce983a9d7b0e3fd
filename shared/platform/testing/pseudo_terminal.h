// Test helper: a pseudo-terminal whose slave side stands in for standard input, so that
// code that asks only on a terminal can be answered by the test.
//
// Interface: PseudoTerminal terminal; terminal.input is the slave opened for reading
// (null when no pseudo-terminal could be made); Type(text) writes text into the master as
// if typed ("\x04" at the start of a line is the end of the input).
#ifndef SHARED_PLATFORM_TESTING_PSEUDO_TERMINAL_H
#define SHARED_PLATFORM_TESTING_PSEUDO_TERMINAL_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave >= 0) input = fdopen(slave, "r");
  }
  ~PseudoTerminal() {
    if (input != nullptr) fclose(input);
    if (master >= 0) close(master);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool Type(const std::string& text) {
    return write(master, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  int master = -1;
  FILE* input = nullptr;
};

// Everything written to a temporary file so far.
inline std::string WrittenText(FILE* output) {
  std::string text;
  rewind(output);
  for (int c; (c = fgetc(output)) != EOF;) text += static_cast<char>(c);
  return text;
}

#endif  // SHARED_PLATFORM_TESTING_PSEUDO_TERMINAL_H
