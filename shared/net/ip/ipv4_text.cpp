// Reversing dotted names and recognising private and loopback addresses (see ipv4_text.h).
#include "shared/net/ip/ipv4_text.h"

#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"
#include "shared/net/ip/dotted_quad.h"

// Works from the right end, with end marking how much of the text is still to be copied. For "a.b"
// the first pass has start 2 and end 3 and appends "b" and a full stop, the second has start 0 and
// end 1 and appends "a".
int32_t ReverseDottedName(const char* text, CStr& out) {
  if (text == nullptr) return out.GetLength();
  int32_t end = static_cast<int32_t>(strlen(text));
  for (;;) {
    const char* dot = MemChrLast(text, end, '.');
    const int32_t start = dot != nullptr ? static_cast<int32_t>(dot - text) + 1 : 0;
    out.AppendBytes(end - start, text + start);
    if (dot == nullptr) break;
    out.AppendChar('.');
    // Leaves the full stop just found out of the next search. For ".a" end becomes 0, so the last
    // pass appends an empty label and the result is "a.".
    end = start - 1;
  }
  return out.GetLength();
}

bool IsPrivate172Address(const char* text) {
  if (text == nullptr || strncmp(text, "172.", 4) != 0) return false;
  // Nothing behind the second number is required, so "172.20" counts as private too.
  const int32_t second = LeadingOctetNumber(text + 4);
  return second >= 16 && second <= 31;
}

bool IsLoopbackHost(const char* text) {
  return text != nullptr && (strncmp(text, "127.", 4) == 0 || strcmp(text, "localhost") == 0);
}

bool IsPrivateOrLocalAddress(const char* text) {
  if (text == nullptr) return false;
  return IsLoopbackHost(text) || strncmp(text, "10.", 3) == 0 || strncmp(text, "192.168", 7) == 0 ||
         IsPrivate172Address(text);
}
