// IsDirectoryPassword: recognises the stored passwords that name a directory.
#include "shared/web/auth/user_lookup.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"

namespace {

// Tells stored passwords that only name a directory from real ones by their prefix, in any case.
constexpr char kActiveDirectoryMarker[] = "$activedir$";
constexpr char kLdapMarker[] = "$ldap$";

bool StartsWithNoCase(const char* text, const char* prefix) {
  const size_t length = strlen(prefix);
  // A text shorter than the marker is refused before the comparison: "$ldap" has 5 characters, the
  // marker 6.
  return strlen(text) >= length &&
         AsciiStrEqualNoCaseN(text, prefix, static_cast<int32_t>(length));
}

}  // namespace

bool IsDirectoryPassword(const char* storedPassword) {
  if (storedPassword == nullptr) return false;
  return StartsWithNoCase(storedPassword, kActiveDirectoryMarker) ||
         StartsWithNoCase(storedPassword, kLdapMarker);
}
