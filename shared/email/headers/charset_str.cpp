// Encoded header text (see charset_str.h).
#include "shared/email/headers/charset_str.h"

#include <string>

#include "shared/email/charsets/charset_converter.h"
#include "shared/email/headers/header_words.h"

namespace {

// Decodes in two steps, encoded words to UTF-8 and then UTF-8 to the target charset, with the
// first result stored in the inherited text before the second converts it in place.
constexpr char kDefaultHeaderCharset[] = "ISO-8859-1";

// The flag belongs to the shared global converter, so creating a header string also clears it for
// the converter's other users.
void ClearGlobalEntityMode() { GetGlobalCharsetConverter().SetEntityMode(false); }

}  // namespace

CCharsetStr::CCharsetStr() { ClearGlobalEntityMode(); }

CCharsetStr::CCharsetStr(const char* text) : CStr(text) { ClearGlobalEntityMode(); }

CCharsetStr::CCharsetStr(const CStr& text) : CStr(text) { ClearGlobalEntityMode(); }

CCharsetStr::~CCharsetStr() = default;

void CCharsetStr::DecodeToCharset(const char* targetCharset) {
  if (length == 0) return;
  const std::string text = HeaderTextToUtf8(GetTextOrEmpty(), nullptr);
  // The text can pass as a zero-terminated string because HeaderTextToUtf8 has already turned zero
  // characters into blanks.
  AssignCString(text.c_str());
  const char* target = targetCharset != nullptr ? targetCharset : kDefaultHeaderCharset;
  const int32_t targetId = CharsetIdFromMimeName(target);
  if (targetId != kCharsetUtf8 && targetId != kCharsetUnknown) {
    GetGlobalCharsetConverter().ConvertString(kCharsetUtf8, targetId, *this);
  }
}

void CharsetTestHook() {}
