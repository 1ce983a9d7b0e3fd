// Questions on the terminal, in place of the message and input boxes a program started by
// hand shows: asked only when standard input is a terminal, so that nothing ever waits
// for an answer that cannot come (services, CI, pipes).
//
// Interface:
//   StandardInputIsTerminal()
//   AskChoice(title, text, first, second, input, output) -> kYes (the first choice),
//       kNo (the second), or kNotAsked when input is not a terminal. The question
//       ("<title>: <text> [<first>/<second>] ", the choices as lower-case letters) goes to
//       output (standard error in the program); an answer beginning with either letter
//       (any case) decides, another answer asks again, and the end of the input answers
//       the second choice.
//   AskYesNo(title, text, input, output)  AskChoice with 'y' and 'n'.
//   AskYesNoOnTerminal(title, text)  the same on standard input and standard error.
//   AskLine(title, prompt, initial, &line, input, output) -> kYes when a line was
//       entered (an empty line keeps initial), kNo at the end of the input (cancelled),
//       kNotAsked when input is not a terminal; the prompt reads "<title>: <prompt> "
//       followed by "[<initial>] " when initial is not empty. line loses its line end.
#ifndef SHARED_PLATFORM_TERMINAL_PROMPT_H
#define SHARED_PLATFORM_TERMINAL_PROMPT_H

#include <cstdio>
#include <string>

enum class PromptAnswer { kYes, kNo, kNotAsked };

bool StandardInputIsTerminal();

PromptAnswer AskChoice(const char* title, const char* text, char first, char second,
                       FILE* input, FILE* output);

PromptAnswer AskYesNo(const char* title, const char* text, FILE* input, FILE* output);

PromptAnswer AskYesNoOnTerminal(const char* title, const char* text);

PromptAnswer AskLine(const char* title, const char* prompt, const char* initial,
                     std::string* line, FILE* input, FILE* output);

#endif  // SHARED_PLATFORM_TERMINAL_PROMPT_H
