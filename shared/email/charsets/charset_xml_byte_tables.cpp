// Byte tables for the XML parser (see charset_xml_byte_tables.h).
#include "shared/email/charsets/charset_xml_byte_tables.h"

#include "shared/email/charsets/charset_converter.h"

namespace {

// The mode the XML parser's converters run in; byte tables do not depend on it.
constexpr int32_t kXmlConverterLanguageMode = 2;

}  // namespace

bool CCharsetXmlByteTables::GetByteTable(const char* charsetName,
                                         int32_t map[kXmlByteTableSize]) {
  const int32_t id = CharsetIdFromMimeName(charsetName);
  if (id < 0) return false;
  CCharsetConverter converter(id, kCharsetDefault, kXmlConverterLanguageMode);
  return converter.GetByteTable(map);
}

void RegisterCharsetXmlByteTables() {
  static CCharsetXmlByteTables source;
  SetXmlByteTableSource(&source);
}
