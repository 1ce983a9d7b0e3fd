// Decoding of the named Latin-1 letter entities ("&eacute;" and 63 more) and decimal
// character references in HTML text, either to their ISO 8859-1 bytes or folded to plain
// ASCII letters for searching and indexing.
//
// Interface: HtmlDecodeLatinEntities over a buffer with a 64-entry byte table,
// kHtmlLatin1Table and kHtmlFoldingTable (the two tables in use), and
// CStr::DecodeHtmlLatinEntities (declared in str.h).
//
// Table indexes: 0-25 agrave aacute acirc auml aring atilde aelig eacute egrave ecirc euml
// eth igrave iacute icirc iuml ograve oacute ocirc otilde ouml oslash ugrave uacute ucirc
// uuml; 26-51 the same names with an upper-case first letter (AElig and ETH in full
// capitals); 52 yuml, 53 yacute, 54 Yacute, 55 divide, 56 Ccedil, 57 Ntilde, 58 times,
// 59 THORN, 60 szlig, 61 ccedil, 62 ntilde, 63 thorn.
#ifndef SHARED_BASE_STRINGS_HTML_ENTITIES_H
#define SHARED_BASE_STRINGS_HTML_ENTITIES_H

#include <cstdint>

inline constexpr int kHtmlLatinEntityCount = 64;

// The entity names in table order, without "&" and ";".
extern const char* const kHtmlLatinEntityNames[kHtmlLatinEntityCount];
// Each entity's ISO 8859-1 code.
extern const unsigned char kHtmlLatin1Table[kHtmlLatinEntityCount];
// Each letter's base ASCII letter; eth -> o, ETH -> D, times -> x, THORN and thorn -> p,
// szlig -> B; divide stays 0xF7.
extern const unsigned char kHtmlFoldingTable[kHtmlLatinEntityCount];

// Replaces, in `count` bytes in place, every named entity of the list (case-sensitive,
// with its ";") by table[index], and "&#" followed by decimal digits, the digits and one
// more byte (normally the ";") by the low byte of the number, never more than six bytes in
// all (so with four or more digits the ";" stays). Returns the new length; a zero is
// written behind it when it is shorter than the input.
int32_t HtmlDecodeLatinEntities(int32_t count, char* buffer, const unsigned char* table);

#endif  // SHARED_BASE_STRINGS_HTML_ENTITIES_H
