// The boundary of a multipart/form-data body (see multipart_boundary.h).
#include "shared/web/http/multipart_boundary.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/web/http/header_parameters.h"

namespace {

// Reads the boundary out of a Content-Type value by three checks in a row: the media type, the
// parameter lookup and the test of length and characters. The lookup sees one header line and
// fills a local string, which is moved to the caller after the last check, so a failure at any
// step leaves out untouched.
constexpr char kFormDataType[] = "multipart/form-data";
constexpr int32_t kFormDataTypeLength = sizeof(kFormDataType) - 1;

bool IsUsableBoundary(const CStr& boundary) {
  if (boundary.GetLength() < 1 || boundary.GetLength() > kMaxMultipartBoundary) return false;
  for (int32_t i = 0; i < boundary.GetLength(); ++i) {
    const unsigned char c = static_cast<unsigned char>(boundary.GetData()[i]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

bool ParseMultipartBoundary(const char* contentTypeValue, CStr& out) {
  if (contentTypeValue == nullptr) return false;
  const char* value = contentTypeValue;
  while (*value == ' ' || *value == '\t') ++value;
  if (!AsciiStrEqualNoCaseN(value, kFormDataType, kFormDataTypeLength)) return false;
  // The whole prefix matched, so this is at worst the terminating zero. For "multipart/form-datax"
  // it is "x", and the value is refused.
  const char after = value[kFormDataTypeLength];
  if (after != 0 && after != ';' && after != ' ' && after != '\t') return false;
  // The value of a header ends with its line.
  const int32_t count = static_cast<int32_t>(std::strcspn(value, "\r\n"));
  CStr boundary;
  if (!FindHeaderParameter(count, value, "boundary", HeaderQuoting::kBackslashEscapes,
                           boundary) ||
      !IsUsableBoundary(boundary)) {
    return false;
  }
  out = std::move(boundary);
  return true;
}
