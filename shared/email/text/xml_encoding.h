// The encoding named in an XML declaration: read as a character-set id, and rewritten
// for the converter's test tool.
//
// Interface: GetXmlEncodingId(text), ReadXmlFileEncoding(path), SetXmlEncoding(document,
// oldId, newId).
//
// Only the exact declaration forms <?xml version="1.0" encoding="..." and the same with
// apostrophes are read; anything else (another version, attributes in another order)
// answers -1.
#ifndef SHARED_EMAIL_TEXT_XML_ENCODING_H
#define SHARED_EMAIL_TEXT_XML_ENCODING_H

#include <cstdint>

#include "shared/base/strings/str.h"

// The character-set id of the declaration's encoding name, else -1.
int32_t GetXmlEncodingId(const char* text);
// GetXmlEncodingId of the file's first line (at most 1,023 bytes); -1 when the file
// cannot be opened.
int32_t ReadXmlFileEncoding(const char* path);
// When the document has a declaration with encoding="...": every occurrence in the
// document of the text that follows encoding=", taken for the length of the old id's MIME
// name, becomes the new id's MIME name.
void SetXmlEncoding(CStr& document, int32_t oldId, int32_t newId);

#endif  // SHARED_EMAIL_TEXT_XML_ENCODING_H
