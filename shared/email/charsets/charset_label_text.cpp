// Text of a labelled charset read through ICU (see charset_label_text.h).
#include "shared/email/charsets/charset_label_text.h"

#include <strings.h>

#include <cstring>

namespace {

// Turns a label into an ICU converter and runs bytes through it, each step handing failure up as
// null or false. The UTF-8 reading is built on the Unicode one, which opens a new converter for
// each call, so no converter state passes from one text to the next. The name below replaces the
// converter of the two Latin labels.
constexpr char kLatinSuperset[] = "windows-1252";

LabelConverter OpenConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  LabelConverter converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

}  // namespace

LabelConverter OpenLabelConverter(const char* label) {
  // ucnv_open takes a null name for the platform's default converter: never here.
  if (label == nullptr || *label == 0) return nullptr;
  // With no "*" the whole label is copied; "utf-8*en" gives the 5 characters "utf-8".
  const std::string name(label, std::strcspn(label, "*"));
  // A label such as "*en" has nothing before the star.
  if (name.empty()) return nullptr;
  LabelConverter converter = OpenConverter(name.c_str());
  if (converter == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  // Comparing ICU's canonical name rather than the label catches aliases too, such as "latin1".
  const char* canonical = ucnv_getName(converter.get(), &status);
  if (U_SUCCESS(status) && (strcasecmp(canonical, "ISO-8859-1") == 0 || strcasecmp(canonical, "US-ASCII") == 0)) {
    return OpenConverter(kLatinSuperset);
  }
  return converter;
}

bool LabelledTextToUnicode(const char* bytes, int32_t length, const char* label, icu::UnicodeString& out) {
  LabelConverter converter = OpenLabelConverter(label);
  if (converter == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  // Decoded into a local, so that a failure leaves the caller's string as it was.
  icu::UnicodeString text(bytes, length, converter.get(), status);
  if (U_FAILURE(status)) return false;
  out = text;
  return true;
}

bool LabelledTextToUtf8(const char* bytes, int32_t length, const char* label, std::string& out) {
  icu::UnicodeString text;
  if (!LabelledTextToUnicode(bytes, length, label, text)) return false;
  // toUTF8String appends, so old content must go first, but only once the decoding has succeeded.
  out.clear();
  text.toUTF8String(out);
  return true;
}
