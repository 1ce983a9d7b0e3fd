// The XML parser's source of byte tables for encodings that expat does not know itself,
// served from the character-set converter's code tables.
//
// Interface: CCharsetXmlByteTables (a CXmlByteTableSource); RegisterCharsetXmlByteTables()
// registers one process-wide instance with the XML layer (the programs call it first
// thing, before any thread parses).
//
// Only single-byte sets answer: the name is looked up with CharsetIdFromMimeName and
// the table is that id's code table; double-byte, Japanese and Unicode names are refused.
#ifndef SHARED_EMAIL_CHARSETS_CHARSET_XML_BYTE_TABLES_H
#define SHARED_EMAIL_CHARSETS_CHARSET_XML_BYTE_TABLES_H

#include "shared/storage/xml/xml_byte_tables.h"

class CCharsetXmlByteTables : public CXmlByteTableSource {
 public:
  bool GetByteTable(const char* charsetName, int32_t map[kXmlByteTableSize]) override;
};

void RegisterCharsetXmlByteTables();

#endif  // SHARED_EMAIL_CHARSETS_CHARSET_XML_BYTE_TABLES_H
