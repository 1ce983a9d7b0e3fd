// The unknown-encoding handler and the parse error text of every expat run (see
// xml_expat_support.h).
#include "shared/storage/xml/xml_expat_support.h"

#include <algorithm>

#include "shared/base/strings/str.h"
#include "shared/storage/xml/xml_byte_tables.h"

namespace {

constexpr int32_t kContextBefore = 16;
constexpr int32_t kContextLength = 32;

}  // namespace

int XMLCALL ServeUnknownXmlEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  CXmlByteTableSource* source = GetXmlByteTableSource();
  if (source == nullptr || name == nullptr) return XML_STATUS_ERROR;
  int32_t map[kXmlByteTableSize];
  if (!source->GetByteTable(name, map)) return XML_STATUS_ERROR;
  for (int32_t i = 0; i < kXmlByteTableSize; ++i) {
    // Single-byte sets only: anything that is no code point means "no character".
    info->map[i] = map[i] >= 0 && map[i] <= 0x10FFFF ? map[i] : -1;
  }
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

void FormatXmlParseError(const char* reason, long line, long index, int32_t length, const char* text, CStr& out) {
  char at = index >= 0 && index < length ? text[index] : 0;
  int32_t contextStart = index > kContextBefore ? static_cast<int32_t>(index) - kContextBefore : 0;
  contextStart = std::min(contextStart, length);
  CStr context(std::min(kContextLength, length - contextStart), text + contextStart);
  // The byte goes into logs: shown as itself only when printable ASCII, and always as
  // two hexadecimal digits.
  const auto byte = static_cast<unsigned char>(at);
  out.Format("error '%s' at line %ld, byte index %ld [%c 0x%02X] in [%s]",
             reason != nullptr ? reason : "unknown error", line, index, byte >= 0x20 && byte < 0x7F ? at : ' ',
             static_cast<unsigned>(byte), context.GetTextOrEmpty());
}
