// Questions on the terminal (see terminal_prompt.h).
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
    // An empty or blank line returns true with *first still 0, which matches neither letter and
    // makes AskChoice ask again.
    if (c == '\n') return true;
    if (*first == 0 && c != ' ' && c != '\t') *first = std::tolower(c);
  }
  // A last line without a line break still counts if it holds an answer: "y" and then the end is a
  // yes, two blanks and then the end are not.
  return any && *first != 0;
}

bool IsTerminal(FILE* input) { return input != nullptr && isatty(fileno(input)) == 1; }

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

PromptAnswer AskChoice(const char* title, const char* text, char first, char second,
                       FILE* input, FILE* output) {
  if (!IsTerminal(input)) return PromptAnswer::kNotAsked;
  // tolower is undefined for negative values, which a plain char may hold, hence the cast.
  // ReadAnswer lowers the typed byte too, so the comparisons below ignore case.
  first = static_cast<char>(std::tolower(static_cast<unsigned char>(first)));
  second = static_cast<char>(std::tolower(static_cast<unsigned char>(second)));
  for (;;) {
    if (output != nullptr) {
      std::fprintf(output, "%s: %s [%c/%c] ", OrEmpty(title), OrEmpty(text), first, second);
      // The question ends without a line break, so it could stay in the buffer while the program
      // already waits for the answer.
      std::fflush(output);
    }
    int answer = 0;
    // Without this exit the loop would ask forever once the input has ended.
    if (!ReadAnswer(input, &answer)) return PromptAnswer::kNo;
    if (answer == first) return PromptAnswer::kYes;
    if (answer == second) return PromptAnswer::kNo;
  }
}

PromptAnswer AskYesNo(const char* title, const char* text, FILE* input, FILE* output) {
  return AskChoice(title, text, 'y', 'n', input, output);
}

PromptAnswer AskYesNoOnTerminal(const char* title, const char* text) {
  return AskYesNo(title, text, stdin, stderr);
}

PromptAnswer AskLine(const char* title, const char* prompt, const char* initial,
                     std::string* line, FILE* input, FILE* output) {
  if (!IsTerminal(input)) return PromptAnswer::kNotAsked;
  if (output != nullptr) {
    std::fprintf(output, "%s: %s ", OrEmpty(title), OrEmpty(prompt));
    if (initial != nullptr && *initial != 0) std::fprintf(output, "[%s] ", initial);
    std::fflush(output);
  }
  std::string typed;
  int c;
  bool ended = false;
  while ((c = fgetc(input)) != EOF) {
    if (c == '\n') {
      ended = true;
      break;
    }
    typed += static_cast<char>(c);
  }
  // Text cut off by the end of the input is still accepted; only an end with nothing typed
  // cancels, and then *line stays as it was.
  if (!ended && typed.empty()) return PromptAnswer::kNo;
  // Removed before the test for emptiness, so that a lone "\r" also counts as an empty line and
  // gives initial.
  if (!typed.empty() && typed.back() == '\r') typed.pop_back();
  *line = typed.empty() ? OrEmpty(initial) : typed;
  return PromptAnswer::kYes;
}
