// The HTML entity table: the 252 named character entities of HTML 4.01 plus "apos" at 39
// and "bull", "ndash", "mdash" at their Windows-1252 positions 149 to 151, sorted by code
// point, with the look-up by code point that the character-set converter's entity
// output uses and the look-up by name that the HTML conversions use.
//
// Interface: kHtmlEntityCount, HtmlEntityRow, kHtmlEntityTable, GetHtmlEntityByCode,
// FindHtmlEntityByCode, LookupHtmlEntity, LookupHtmlSupplementEntity.
//
// The fallback byte is what HTML-to-text writes for a numeric reference: the Latin-1
// character itself up to 196 (and for 215 and 247), a look-alike ASCII or Latin-1 byte
// for most symbols above 255, and 0 where there is none.
#ifndef SHARED_EMAIL_HTML_HTML_ENTITY_TABLE_H
#define SHARED_EMAIL_HTML_HTML_ENTITY_TABLE_H

#include <cstdint>

inline constexpr int32_t kHtmlEntityCount = 256;

struct HtmlEntityRow {
  uint32_t codePoint;
  const char* name;
  char fallback;  // 0: none
};

extern const HtmlEntityRow kHtmlEntityTable[kHtmlEntityCount];

// The entity name of the code point (binary search), or null when the table has none.
const char* GetHtmlEntityByCode(uint32_t codePoint);
// The row of the code point (binary search), or null.
const HtmlEntityRow* FindHtmlEntityByCode(uint32_t codePoint);

// The first row (in table order, so "bull", "ndash" and "mdash" answer their Windows-1252
// rows) whose name, compared case-sensitively, begins the `count` bytes of text and is
// followed there by ";"; null when none is. Reads nothing beyond the count.
const HtmlEntityRow* LookupHtmlEntity(const char* text, int32_t count);

// The same look-up in the names that browsers know beyond that table and that mail uses
// to disguise what a link or its text says: the names of every ASCII punctuation mark
// ("sol", "num", "quest", "bsol", "colon", "commat", "period"), of tab and line feed, and
// of the invisible characters ("ZeroWidthSpace", "NoBreak"). Null when none is there.
const HtmlEntityRow* LookupHtmlSupplementEntity(const char* text, int32_t count);

#endif  // SHARED_EMAIL_HTML_HTML_ENTITY_TABLE_H
