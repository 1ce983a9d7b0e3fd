// The XML layer with the converter's byte tables registered: documents in single-byte
// sets expat does not know parse; double-byte and unknown names stay refused.
#include "shared/email/charsets/charset_xml_byte_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/storage/xml/xml_document.h"

namespace {

int32_t Parse(CXMLDocument& document, const std::string& text) {
  return document.Parse(static_cast<int32_t>(text.size()), text.data());
}

TEST(CharsetXmlByteTables, SingleByteDocumentsParseOnceRegistered) {
  RegisterCharsetXmlByteTables();
  CXMLDocument windows(1, 0);
  ASSERT_EQ(Parse(windows, "<?xml version=\"1.0\" encoding=\"Windows-1252\"?><a v='\x80'>\x93hi\x94</a>"), 0);
  EXPECT_STREQ(windows.root->GetData(), "\xE2\x80\x9Chi\xE2\x80\x9D");
  EXPECT_STREQ(windows.root->GetAttribute("v"), "\xE2\x82\xAC");

  CXMLDocument cyrillic(1, 0);
  ASSERT_EQ(Parse(cyrillic, "<?xml version='1.0' encoding='KOI8-R'?><a>\xF0\xD2\xC9</a>"), 0);
  EXPECT_STREQ(cyrillic.root->GetData(), "\xD0\x9F\xD1\x80\xD0\xB8");  // При

  CXMLDocument refused(1, 0);
  EXPECT_NE(Parse(refused, "<?xml version='1.0' encoding='Shift_JIS'?><a/>"), 0);
  EXPECT_NE(Parse(refused, "<?xml version='1.0' encoding='x-unknown'?><a/>"), 0);
  EXPECT_NE(Parse(refused, "<?xml version='1.0' encoding='UTF-7'?><a/>"), 0);
  SetXmlByteTableSource(nullptr);
}

}  // namespace
