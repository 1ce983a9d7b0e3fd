// CInputBox: the one-line text entry of the input box, on the terminal in place of a
// window: the prompt with the current value, a line typed as the new value.
//
// Interface:
//   CInputBox()  value empty, okCaption "OK", cancelCaption "Cancel";
//   ShowModal(title, prompt) -> 1 accepted (a line was entered; an empty line keeps the
//     value), 0 cancelled (end of the input) or not shown (standard input is not a
//     terminal: nobody can answer, and nothing waits);
//   value, okCaption, cancelCaption.
//
// The prompt ("<title>: <prompt> (Return: <ok>, end of input: <cancel>) [<value>] ")
// goes to standard error.
#ifndef SHARED_BASE_OS_INPUT_BOX_H
#define SHARED_BASE_OS_INPUT_BOX_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CInputBox {
 public:
  CInputBox();
  virtual ~CInputBox() = default;
  CInputBox(const CInputBox&) = delete;
  CInputBox& operator=(const CInputBox&) = delete;

  int32_t ShowModal(const char* title, const char* prompt);

  CStr value;
  CStr okCaption;
  CStr cancelCaption;
};

#endif  // SHARED_BASE_OS_INPUT_BOX_H
