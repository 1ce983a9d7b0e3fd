// Text folded to what a reader takes it for (see unicode_fold.h).
#include "shared/platform/unicode_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

std::string FoldAsReaderSees(std::string_view utf8) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString folded;
  if (U_SUCCESS(status)) folded = nfkc->normalize(text, status);
  // If the normaliser is missing or fails, the unnormalised text goes on, so invisible characters
  // are still removed.
  if (U_FAILURE(status)) folded = text;
  icu::UnicodeString seen;
  for (int32_t at = 0; at < folded.length();) {
    const UChar32 c = folded.char32At(at);
    // Tested after normalisation, so the filter also sees what NFKC produced.
    if (!u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) seen.append(c);
    // A character beyond U+FFFF takes two UTF-16 units, so the index moves by two.
    at += U16_LENGTH(c);
  }
  std::string out;
  seen.toUTF8String(out);
  return out;
}
