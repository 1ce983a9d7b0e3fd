// A host name in the form a browser looks it up by (see idna_host.h).
#include "shared/platform/idna_host.h"

#include <unicode/uidna.h>

#include <cstdint>

namespace {

// What the URL rules leave unchecked: hyphens where a label may not hold them in DNS, and
// the lengths of labels and names (beStrict off).
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// One converter for the process: ICU's UTS #46 object is immutable and safe to share
// between threads.
const UIDNA* Converter() {
  static const UIDNA* const converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return converter;
}

}  // namespace

std::string HostToAscii(std::string_view utf8) {
  const UIDNA* converter = Converter();
  if (converter == nullptr || utf8.empty() || utf8.size() > INT32_MAX / 4) return {};
  std::string out(utf8.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uidna_nameToASCII_UTF8(converter, utf8.data(), static_cast<int32_t>(utf8.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || length <= 0) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}
