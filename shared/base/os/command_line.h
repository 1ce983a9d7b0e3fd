// Splitting a command line from settings into an argument vector, for running a program
// without a shell.
//
// Interface:
//   SplitCommandLine(line, arguments)  appends the arguments of line to the list; the
//       number appended, or -1 when the list could not grow.
//
// Rules: blanks (space, tab, CR, LF) outside double quotes separate arguments; a double
// quote starts or ends a quoted run and is dropped, so "C:\Program Files\x" and a""b
// are one argument each and "" alone is an empty argument; a backslash right before a
// double quote makes it a literal quote; every other byte, backslashes included, is
// taken as it is. An unclosed quote runs to the end of the line.
//
// Security: there is no expansion of any kind ('$', '`', '*', '~', ';', '|', '&', '<',
// '>' and '%' are plain bytes), because no shell ever sees the result: each argument
// reaches the program as one element of its argv.
#ifndef SHARED_BASE_OS_COMMAND_LINE_H
#define SHARED_BASE_OS_COMMAND_LINE_H

#include <cstdint>

class CSZList;

int32_t SplitCommandLine(const char* line, CSZList* arguments);

#endif  // SHARED_BASE_OS_COMMAND_LINE_H
