// FormatLastError over the platform's error texts.
#include "shared/base/os/last_error.h"

#include <string>

#include "shared/base/strings/xstr.h"
#include "shared/platform/system_info.h"

// Takes the error number before doing any other work, since later calls may change errno, and
// returns that saved number.
int32_t FormatLastError(CXStr* text) {
  int error = LastSystemError();
  if (error == 0) return 0;
  if (text != nullptr) {
    std::string message;
    SystemErrorMessage(error, &message);
    text->SetText(message.c_str());
  }
  return error;
}
