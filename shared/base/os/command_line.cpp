// SplitCommandLine: a quote-aware tokeniser without expansion.
#include "shared/base/os/command_line.h"

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// False when the byte could not be kept (the buffer could not grow): an argument must
// never reach a program with bytes missing.
bool AppendByte(CStr* argument, char c) {
  int32_t before = argument->GetLength();
  return argument->AppendChar(c) == before + 1;
}

}  // namespace

int32_t SplitCommandLine(const char* line, CSZList* arguments) {
  if (line == nullptr || arguments == nullptr) return 0;
  int32_t added = 0;
  CStr argument;
  bool inArgument = false;  // an argument has begun (it may still be empty: "")
  bool quoted = false;
  for (const char* c = line; *c != 0; ++c) {
    if (*c == '\\' && c[1] == '"') {
      if (!AppendByte(&argument, '"')) return -1;
      inArgument = true;
      ++c;
    } else if (*c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if (IsBlank(*c) && !quoted) {
      if (inArgument) {
        if (arguments->Add(argument.GetTextOrEmpty()) < 0) return -1;
        ++added;
        argument.Empty();
        inArgument = false;
      }
    } else {
      if (!AppendByte(&argument, *c)) return -1;
      inArgument = true;
    }
  }
  if (inArgument) {
    if (arguments->Add(argument.GetTextOrEmpty()) < 0) return -1;
    ++added;
  }
  return added;
}
