// The SASL mechanism names and result texts (see sasl_names.h).
#include "shared/net/multiplexer/sasl_names.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/net/multiplexer/login_info.h"

namespace {

// Translates between mechanism bits and names by scanning one table in either direction, and turns
// result codes into text through an array indexed by the negated code.
struct MechanismName {
  int32_t bit;
  const char* name;
};

constexpr MechanismName kMechanismNames[] = {
    {kSaslMechanismPlain, "PLAIN"},           {kSaslMechanismCramMd5, "CRAM-MD5"},
    {kSaslMechanismLogin, "LOGIN"},           {kSaslMechanismNtlm, "NTLM"},
    {kSaslMechanismDigestMd5, "DIGEST-MD5"}, {kSaslMechanismKerberosV4, "KERBEROS_V4"}};

// Position is the negated code, so a new code needs its text at the matching place.
constexpr const char* kResultNames[] = {"Authenticated", "Error",          "Continue",
                                        "Uninitialized", "Bad parameter",  "User not found",
                                        "Incorrect password", "Bad protocol", "Not implemented",
                                        "Out of memory"};

}  // namespace

const char* SaslMechanismName(int32_t bit) {
  for (const MechanismName& entry : kMechanismNames) {
    if (entry.bit == bit) return entry.name;
  }
  return nullptr;
}

int32_t SaslMechanismFromName(const char* name) {
  if (name == nullptr || *name == 0) return 0;
  const size_t length = strlen(name);
  for (const MechanismName& entry : kMechanismNames) {
    // Equal lengths are required first, so "PLAI" or "PLAINX" cannot match "PLAIN" on a shared
    // prefix.
    if (strlen(entry.name) == length &&
        AsciiMemEqualNoCase(entry.name, name, static_cast<int32_t>(length))) {
      return entry.bit;
    }
  }
  return 0;
}

const char* SaslResultName(int32_t code) {
  // Codes run from 0 down to -9, which keeps -code within 0 to 9; -6 picks "Incorrect password".
  if (code > 0 || code < kSaslOutOfMemory) return "Unknown";
  return kResultNames[-code];
}
