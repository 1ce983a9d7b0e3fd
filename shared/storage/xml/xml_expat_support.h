// What every expat run of the code base shares: the handler that serves encodings expat
// does not know from the registered byte-table source (xml_byte_tables.h), and the
// one-line text of a parse error.
//
// Interface:
//   ServeUnknownXmlEncoding(handlerData, name, info): an XML_UnknownEncodingHandler;
//     XML_STATUS_ERROR when no source is registered or it does not know the name;
//   FormatXmlParseError(reason, line, index, length, text, out): "error '%s' at line
//     %ld, byte index %ld [%c 0x%02X] in [%s]" with 32 bytes of the text from 16 bytes
//     before the index.
//
// Security: the byte at the index and the context go into logs and replies; a byte
// that is not printable ASCII is shown as a blank beside its hexadecimal value.
#ifndef SHARED_STORAGE_XML_XML_EXPAT_SUPPORT_H
#define SHARED_STORAGE_XML_XML_EXPAT_SUPPORT_H

#include <expat.h>

#include <cstdint>

class CStr;

int XMLCALL ServeUnknownXmlEncoding(void* handlerData, const XML_Char* name, XML_Encoding* info);
void FormatXmlParseError(const char* reason, long line, long index, int32_t length, const char* text, CStr& out);

#endif  // SHARED_STORAGE_XML_XML_EXPAT_SUPPORT_H
