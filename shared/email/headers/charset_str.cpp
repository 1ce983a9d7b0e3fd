// Encoded header text (see charset_str.h).
#include "shared/email/headers/charset_str.h"

#include "shared/base/lists/sz_list.h"
#include "shared/email/charsets/charset_converter.h"

namespace {

constexpr char kDefaultHeaderCharset[] = "ISO-8859-1";

void ClearGlobalEntityMode() { GetGlobalCharsetConverter().SetEntityMode(false); }

}  // namespace

CCharsetStr::CCharsetStr() { ClearGlobalEntityMode(); }

CCharsetStr::CCharsetStr(const char* text) : CStr(text) { ClearGlobalEntityMode(); }

CCharsetStr::CCharsetStr(const CStr& text) : CStr(text) { ClearGlobalEntityMode(); }

CCharsetStr::~CCharsetStr() = default;

void CCharsetStr::DecodeToCharset(const char* targetCharset) {
  if (length == 0) return;
  const char* target = targetCharset != nullptr ? targetCharset : kDefaultHeaderCharset;
  CStr wordCharset;
  DecodeMimeWords(&wordCharset);
  const char* source =
      wordCharset.IsNotEmpty() ? wordCharset.GetData() : kDefaultHeaderCharset;
  if (CompareTextNoCase(source, target) == 0) return;
  const int32_t sourceId = CharsetIdFromMimeName(source);
  const int32_t targetId = CharsetIdFromMimeName(target);
  if (sourceId != targetId) GetGlobalCharsetConverter().ConvertString(sourceId, targetId, *this);
}

void CharsetTestHook() {}
