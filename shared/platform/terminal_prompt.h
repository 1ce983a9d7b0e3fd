// Yes/no questions on the terminal, in place of the message box a program started by
// hand shows: asked only when standard input is a terminal, so that nothing ever waits
// for an answer that cannot come (services, CI, pipes).
//
// Interface:
//   StandardInputIsTerminal()
//   AskYesNo(title, text, input, output) -> kPromptYes, kPromptNo, or kPromptNotAsked
//       when input is not a terminal. The question ("<title>: <text> [y/n] ") goes to
//       output (standard error in the program); an answer beginning with 'y' or 'n' (any
//       case) decides, another answer asks again, and the end of the input answers no.
//   AskYesNoOnTerminal(title, text)  the same on standard input and standard error.
#ifndef SHARED_PLATFORM_TERMINAL_PROMPT_H
#define SHARED_PLATFORM_TERMINAL_PROMPT_H

#include <cstdio>

enum class PromptAnswer { kYes, kNo, kNotAsked };

bool StandardInputIsTerminal();

PromptAnswer AskYesNo(const char* title, const char* text, FILE* input, FILE* output);

PromptAnswer AskYesNoOnTerminal(const char* title, const char* text);

#endif  // SHARED_PLATFORM_TERMINAL_PROMPT_H
