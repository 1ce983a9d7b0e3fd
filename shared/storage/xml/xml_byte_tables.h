// The source of byte tables for the single-byte character sets that expat does not know
// itself (it knows UTF-8, UTF-16, ISO-8859-1 and US-ASCII): Windows-1252 and the other
// code pages of received documents. The character-set converter of the e-mail model,
// which reads its code tables from "./codetables", registers itself here when the program
// starts; until one is registered such encodings are refused.
//
// Interface:
//   CXmlByteTableSource::GetByteTable(charsetName, map)  fills the 256 entries;
//   SetXmlByteTableSource(source)  registers the process-wide source (borrowed; null
//                                  removes it); GetXmlByteTableSource() reads it.
//
// Security: a table comes from the program's own files, never from the document; the
// parser checks each table before use (an ASCII byte mapped elsewhere is refused) and
// takes only single-byte entries.
#ifndef SHARED_STORAGE_XML_XML_BYTE_TABLES_H
#define SHARED_STORAGE_XML_XML_BYTE_TABLES_H

#include <cstdint>

inline constexpr int32_t kXmlByteTableSize = 256;

class CXmlByteTableSource {
 public:
  virtual ~CXmlByteTableSource() = default;
  // For the charset of that MIME name (compared ignoring case): for each byte value the
  // Unicode code point it stands for, -1 for a byte that stands for none. False when the
  // name is unknown or its table cannot be loaded.
  virtual bool GetByteTable(const char* charsetName, int32_t map[kXmlByteTableSize]) = 0;
};

// The source must outlive every parse that may use it; set it before threads parse.
void SetXmlByteTableSource(CXmlByteTableSource* source);
CXmlByteTableSource* GetXmlByteTableSource();

#endif  // SHARED_STORAGE_XML_XML_BYTE_TABLES_H
