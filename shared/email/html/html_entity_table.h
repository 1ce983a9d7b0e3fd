// The HTML entity table: the 252 named character entities of HTML 4.01 plus "apos" at 39
// and "bull", "ndash", "mdash" at their Windows-1252 positions 149 to 151, sorted by code
// point, with the look-up by code point that the character-set converter's entity
// output uses.
//
// Interface: kHtmlEntityCount, HtmlEntityRow, kHtmlEntityTable, GetHtmlEntityByCode.
#ifndef SHARED_EMAIL_HTML_HTML_ENTITY_TABLE_H
#define SHARED_EMAIL_HTML_HTML_ENTITY_TABLE_H

#include <cstdint>

inline constexpr int32_t kHtmlEntityCount = 256;

struct HtmlEntityRow {
  uint32_t codePoint;
  const char* name;
};

extern const HtmlEntityRow kHtmlEntityTable[kHtmlEntityCount];

// The entity name of the code point (binary search), or null when the table has none.
const char* GetHtmlEntityByCode(uint32_t codePoint);

#endif  // SHARED_EMAIL_HTML_HTML_ENTITY_TABLE_H
