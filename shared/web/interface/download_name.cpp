// Download names for Content-Disposition (see download_name.h).
#include "shared/web/interface/download_name.h"

#include <cstdint>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/storage/binstore/bin_store.h"

namespace {

// Copies the name into out byte by byte, cleaning as it goes, then checks the end of the cleaned
// copy, not the raw name, for the suffix.
constexpr char kZipSuffix[] = ".zip";

bool IsBlank(unsigned char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

}  // namespace

void BuildDownloadName(const char* name, const char* contentType, CStr& out) {
  const int32_t start = out.GetLength();
  bool inBlanks = false;
  // Read as unsigned, since a negative char such as 0xE9 would pass for a control byte below.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c) {
    // Comes before the control-byte test, which would drop CR, LF and tab and join the words
    // around them.
    if (IsBlank(*c)) {
      if (!inBlanks) out.AppendChar(' ');
      inBlanks = true;
      continue;
    }
    inBlanks = false;
    if (*c == '"' || *c == '\\' || *c < 0x20 || *c == 0x7F) continue;
    out.AppendChar(static_cast<char>(*c));
  }
  if (contentType == nullptr || strcmp(contentType, kBinStoreZippedContentType) != 0) return;
  const int32_t suffix = static_cast<int32_t>(sizeof(kZipSuffix) - 1);
  // Counts from start, so text already in out is no part of the name: "zip" has 3 bytes, under 4,
  // and gets the suffix.
  if (out.GetLength() - start < suffix ||
      !AsciiMemEqualNoCase(out.GetData() + out.GetLength() - suffix, kZipSuffix, suffix)) {
    out.Append(kZipSuffix);
  }
}
