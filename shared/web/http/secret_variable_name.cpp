// The names of request variables whose values are never written out.
#include "shared/web/http/secret_variable_name.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"

namespace {

const char* const kSecretNames[] = {"QZV_PASS", "setusrpassword", "password"};

}  // namespace

bool IsSecretVariableName(const char* name, int32_t length) {
  if (name == nullptr) return false;
  for (const char* secret : kSecretNames) {
    const int32_t secretLength = static_cast<int32_t>(strlen(secret));
    if (length >= secretLength && AsciiMemEqualNoCase(name, secret, secretLength)) return true;
  }
  return false;
}
