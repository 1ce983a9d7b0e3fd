// Yes/no questions on the terminal (see terminal_prompt.h).
#include "shared/platform/terminal_prompt.h"

#include <unistd.h>

#include <cctype>

namespace {

// Reads one line; false at the end of the input. Only its first non-blank byte counts.
bool ReadAnswer(FILE* input, int* first) {
  *first = 0;
  int c;
  bool any = false;
  while ((c = fgetc(input)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (*first == 0 && c != ' ' && c != '\t') *first = std::tolower(c);
  }
  return any && *first != 0;
}

}  // namespace

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

PromptAnswer AskYesNo(const char* title, const char* text, FILE* input, FILE* output) {
  if (input == nullptr || isatty(fileno(input)) != 1) return PromptAnswer::kNotAsked;
  for (;;) {
    if (output != nullptr) {
      std::fprintf(output, "%s: %s [y/n] ", title != nullptr ? title : "",
                   text != nullptr ? text : "");
      std::fflush(output);
    }
    int first = 0;
    if (!ReadAnswer(input, &first)) return PromptAnswer::kNo;
    if (first == 'y') return PromptAnswer::kYes;
    if (first == 'n') return PromptAnswer::kNo;
  }
}

PromptAnswer AskYesNoOnTerminal(const char* title, const char* text) {
  return AskYesNo(title, text, stdin, stderr);
}
