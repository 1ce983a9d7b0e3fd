// Angle-bracket parts and their base64 variants (see bracketed_parts.h).
#include "shared/base/mime/bracketed_parts.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/base64.h"
#include "shared/base/strings/str.h"

namespace {

// Cuts header text into bracketed parts and turns each part into the base64 texts that a shortened
// copy of it could carry. ListEncodedPartVariants gathers the parts with ExtractBracketedParts,
// lets CollectVariants build the forms of one part in a list of its own, and moves these to the
// caller's list in reverse. Repeats are dropped by exact comparison within a list of parts and
// within the variants of one part, but not across the caller's list.
constexpr int32_t kMinUnbracketedLength = 7;  // "longer than 6 bytes"
constexpr int32_t kShortestCutSource = 23;    // cut while the decoded bytes are longer than 22
constexpr int32_t kCutBytes = 5;

bool IsPartTrim(char c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '<' || c == '>';
}

bool IsVariantTrim(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// The bytes [begin, end) without the leading and trailing bytes that `trim` accepts.
CStr Trimmed(const char* begin, const char* end, bool (*trim)(char)) {
  while (begin < end && trim(*begin)) begin++;
  while (end > begin && trim(end[-1])) end--;
  return CStr(static_cast<int32_t>(end - begin), begin);
}

void AddPart(CSZList& list, const CStr& part) {
  if (part.GetLength() > 0) list.AddUnique(part.GetTextOrEmpty(), CompareTextExact);
}

// Collects into `variants` the part and the base64 forms of its ever shorter decodings.
void CollectVariants(const char* part, CSZList& variants) {
  const int32_t partLength = static_cast<int32_t>(std::strlen(part));
  // The part itself goes in first, so the reversed hand-over puts it after its cuts.
  variants.AddUnique(Trimmed(part, part + partLength, IsVariantTrim).GetTextOrEmpty(),
                     CompareTextExact);
  char* decoded = nullptr;
  int32_t decodedLength = Base64DecodeAlloc(part, &decoded);
  if (decoded == nullptr) return;
  if (decodedLength <= kMaxVariantSourceBytes) {
    // The length is tested before each cut: 33 decoded bytes give cuts of 28, 23 and 18, and 18
    // ends the loop. Each cut encodes the front of the same buffer, so only the tail is lost.
    while (decodedLength >= kShortestCutSource) {
      decodedLength -= kCutBytes;
      CStr encoded(decodedLength, decoded);
      encoded.ToBase64(false);
      const char* text = encoded.GetTextOrEmpty();
      variants.AddUnique(Trimmed(text, text + encoded.GetLength(), IsVariantTrim).GetTextOrEmpty(),
                         CompareTextExact);
    }
  }
  free(decoded);
}

}  // namespace

int32_t ExtractBracketedParts(const char* text, CSZList& list) {
  if (text == nullptr) return 0;
  int32_t found = 0;
  const char* partStart = nullptr;
  const char* lastOpen = nullptr;
  const char* position = text;
  for (; *position != 0; position++) {
    if (*position == '<') {
      partStart = position + 1;
      lastOpen = position;
    } else if (*position == '>' && partStart != nullptr) {
      AddPart(list, Trimmed(partStart, position, IsPartTrim));
      found++;
      // Until another '<' comes, further '>' bytes are plain text and are not counted.
      partStart = nullptr;
    }
  }
  // This asks whether the caller's list is empty, not whether a part was found, so earlier entries
  // suppress the fall-back.
  if (list.GetCount() == 0) {
    const CStr rest = Trimmed(lastOpen != nullptr ? lastOpen + 1 : text, position, IsPartTrim);
    if (rest.GetLength() >= kMinUnbracketedLength) AddPart(list, rest);
  }
  return found;
}

int32_t ListEncodedPartVariants(const char* text, CSZList& list) {
  CSZList parts;
  // A fresh list keeps the fall-back working even when the caller's list already has entries.
  ExtractBracketedParts(text, parts);
  int32_t handed = 0;
  for (int32_t index = 0; index < parts.GetCount(); index++) {
    const char* part = parts.GetAt(index);
    if (part == nullptr) continue;
    CSZList variants;
    CollectVariants(part, variants);
    // Going down from the last index reverses the order and leaves the indices still to be visited
    // unaffected by Detach.
    for (int32_t variant = variants.GetCount() - 1; variant >= 0; variant--) {
      char* owned = variants.Detach(variant);
      if (owned != nullptr && list.AddOwned(&owned) >= 0) handed++;
    }
  }
  return handed;
}
