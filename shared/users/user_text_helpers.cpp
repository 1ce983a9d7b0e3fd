// Small text helpers of the user accounts (see the header).
#include "shared/users/user_text_helpers.h"

#include <strings.h>

#include <cstdlib>

#include "shared/base/strings/ascii_case.h"

bool ReadsAsTrue(const char* text) {
  if (text == nullptr) return false;
  // atol reads a leading number, so "5x" and "-1" are true. "0" and plain words give 0 and go on
  // to the prefixes, where "one" passes as "on" and "off" does not.
  if (std::atol(text) != 0) return true;
  return strncasecmp(text, "y", 1) == 0 || strncasecmp(text, "true", 4) == 0 ||
         strncasecmp(text, "on", 2) == 0;
}

void LowerAscii(CStr& text) {
  char* data = text.GetData();
  for (int32_t index = 0; index < text.GetLength(); index++) {
    // The cast keeps bytes above 127 from becoming negative values.
    data[index] = static_cast<char>(AsciiToLower(static_cast<unsigned char>(data[index])));
  }
}

std::unique_ptr<CSZList> SplitCommaList(const char* text) {
  if (text == nullptr || *text == 0) return nullptr;
  CStr copy(text);
  std::unique_ptr<CSZList> list = copy.Tokenize(",", 4, nullptr, false, false, false);
  // A text such as "," leaves no entries; callers then get null, as for an empty text.
  if (list != nullptr && list->GetCount() == 0) list.reset();
  return list;
}

void JoinCommaList(const CSZList* list, CStr& out) {
  // Emptied first, so a caller can reuse one string for several lists.
  out.Empty();
  if (list == nullptr) return;
  for (int32_t index = 0; index < list->GetCount(); index++) {
    if (index > 0) out.AppendChar(',');
    out.Append(list->GetAt(index));
  }
}
