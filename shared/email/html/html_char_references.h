// Character references decoded as a browser decodes them in an attribute value or in the
// text it shows, for scans that must read a link and its text as the reader's browser does.
//
// Interface: DecodeHtmlCharacterReferences(text) -> the text in UTF-8 with every
//   reference a browser reads replaced by its character.
//
// Description: decimal ("&#104;") and hexadecimal ("&#x68;") references, with or without
// their ';' (a browser reads "&#104ttps" as "https"); 128 to 159 name the Windows-1252
// characters, 0, surrogates and numbers beyond U+10FFFF give U+FFFD. Named references
// need their ';' and come from the HTML 4.01 table and its supplement of the browsers'
// names for punctuation, blanks and invisible characters (html_entity_table.h); the
// legacy forms without ';' ("&amp" alone) stay as written. Anything else stays as it is.
//
// Security: one pass over the text, each reference read from a bounded number of bytes;
// the output is valid UTF-8 for what was decoded (the rest is copied unchanged).
#ifndef SHARED_EMAIL_HTML_HTML_CHAR_REFERENCES_H
#define SHARED_EMAIL_HTML_HTML_CHAR_REFERENCES_H

#include <string>
#include <string_view>

std::string DecodeHtmlCharacterReferences(std::string_view text);

#endif  // SHARED_EMAIL_HTML_HTML_CHAR_REFERENCES_H
