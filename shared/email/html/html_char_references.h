// Character references decoded as a browser decodes them in an attribute value or in the
// text it shows, for scans that must read a link and its text as the reader's browser does.
//
// Interface: DecodeHtmlCharacterReferences(text, context) -> the text in UTF-8 with every
//   reference a browser reads there (in the text it shows, or in an attribute value)
//   replaced by its character.
//
// Description: decimal ("&#104;") and hexadecimal ("&#x68;") references, with or without
// their ';' (a browser reads "&#104ttps" as "https"); 128 to 159 name the Windows-1252
// characters, 0, surrogates and numbers beyond U+10FFFF give U+FFFD. Named references
// need their ';' and come from the HTML 4.01 table and its supplement of the browsers'
// names for punctuation, blanks and invisible characters (html_entity_table.h). The legacy
// names of Latin-1 and "amp", "lt", "gt", "quot" are read without their ';' as well
// ("&nbsphttps" is a blank and "https"), in an attribute value only where no letter,
// digit or '=' follows ("?a=1&copy=2" stays as written). Anything else stays as it is.
//
// Security: one pass over the text, each reference read from a bounded number of bytes;
// the output is valid UTF-8 for what was decoded (the rest is copied unchanged).
#ifndef SHARED_EMAIL_HTML_HTML_CHAR_REFERENCES_H
#define SHARED_EMAIL_HTML_HTML_CHAR_REFERENCES_H

#include <string>
#include <string_view>

enum class HtmlReferenceContext { kText, kAttribute };

std::string DecodeHtmlCharacterReferences(std::string_view text, HtmlReferenceContext context);

#endif  // SHARED_EMAIL_HTML_HTML_CHAR_REFERENCES_H
