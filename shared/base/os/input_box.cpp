// CInputBox on the terminal (see input_box.h).
#include "shared/base/os/input_box.h"

#include <cstdio>
#include <string>

#include "shared/platform/terminal_prompt.h"

// Asks for one line on the terminal with the current value as the default, and changes value only
// when a line was accepted.
CInputBox::CInputBox() : value(""), okCaption("OK"), cancelCaption("Cancel") {}

int32_t CInputBox::ShowModal(const char* title, const char* prompt) {
  CStr question(prompt);
  question.AppendFormat(" (Return: %s, end of input: %s)", okCaption.GetTextOrEmpty(),
                        cancelCaption.GetTextOrEmpty());
  std::string line;
  const PromptAnswer answer = AskLine(title, question.GetTextOrEmpty(),
                                      value.GetTextOrEmpty(), &line, stdin, stderr);
  // A cancelled prompt and one that could not be asked both answer 0; callers cannot tell them
  // apart.
  if (answer != PromptAnswer::kYes) return 0;
  value.SetBytes(static_cast<int32_t>(line.size()), line.data());
  return 1;
}
