// HTML to plain text and plain text to HTML, each one forward pass over the bytes that
// builds the result in a new buffer the string then takes over.
//
// Interface: HtmlToText(text), HtmlToTextUtf8(text), TextToHtml(text) -> 0; an empty text
// is left unchanged.
//
// HtmlToText keeps the readable text of a mail body for display, indexing and the spam
// filter: white space collapses outside <pre>, block ends become CR LF, table cells tabs,
// list items CR LF tab; the contents of script, style, head, map, object, applet, button
// and select are dropped (the head's up to "</head>" or "<body>"); a quote opens a quoted
// attribute value only right after its "="; entity references become Windows-1252 bytes
// (look-alike bytes for symbols beyond, a space where there is none), or with
// HtmlToTextUtf8, for a UTF-8 text, UTF-8 characters; nothing after "</html>" is kept,
// and a tag without its ">" ends the text. TextToHtml wraps a text in html and body elements
// with line breaks, paragraphs at blank lines, escaped "&", "<", ">" and links for
// file:, http:, https: and mailto: URLs.
#ifndef SHARED_EMAIL_HTML_HTML_TO_TEXT_H
#define SHARED_EMAIL_HTML_HTML_TO_TEXT_H

#include <cstdint>

#include "shared/base/strings/str.h"

int32_t HtmlToText(CStr& text);
int32_t HtmlToTextUtf8(CStr& text);
int32_t TextToHtml(CStr& text);

#endif  // SHARED_EMAIL_HTML_HTML_TO_TEXT_H
