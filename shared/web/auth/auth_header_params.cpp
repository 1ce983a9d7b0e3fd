// CAuthHeaderParams: splitting and lookup.
#include "shared/web/auth/auth_header_params.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"

// Cuts a header value into "name=value" tokens held in the list itself, which the lookup then
// scans by prefix. Parse has to run before Get and drops the tokens of an earlier text; null text
// leaves the list empty.
void CAuthHeaderParams::Parse(const char* text) {
  DeleteAll();
  if (text == nullptr) return;
  CStr value(text);
  value.TokenizeInto(*this, ", ", "\"", false, true, false);
}

int32_t CAuthHeaderParams::Get(int32_t keyLength, const char* key, CStr& out) const {
  out.Empty();
  for (int32_t i = 0; i < GetCount(); ++i) {
    const char* token = GetAt(i);
    if (token == nullptr || static_cast<int32_t>(strlen(token)) < keyLength) continue;
    // Compared from the token's start, so "nc=" does not match "cnonce=".
    if (!AsciiStrEqualNoCaseN(token, key, keyLength)) continue;
    const char* begin = token + keyLength;
    const char* end = token + strlen(token);
    if (begin < end && *begin == '"') ++begin;
    // Tested against the already moved start, so a value of one lone quote becomes empty instead
    // of getting a negative length.
    if (end > begin && end[-1] == '"') --end;
    out.SetBytes(static_cast<int32_t>(end - begin), begin);
    return 1;
  }
  return 0;
}
