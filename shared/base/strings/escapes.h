// The escape modes of CStr::AppendEscaped: XML and HTML escaping of text on its way into
// replies and pages, the XML parser's UTF-8 back to Latin-1, script string literals, CR
// LF line ends and the control characters of log lines.
//
// Interface: the EscapeMode values to pass to CStr::AppendEscaped (declared in str.h);
// any other mode value appends the bytes unchanged.
//
//   kXmlEscape            TAB, LF, CR as "&#9;", "&#10;", "&#13;"; the double quote, "&",
//                         the apostrophe, "<", ">" as "&quot;", "&amp;", "&apos;", "&lt;",
//                         "&gt;"; other bytes below 0x20 as a blank; bytes from 0x7F up as
//                         "&#N;" (their unsigned value).
//   kXmlUnescapeToLatin1  "&lt;", "&gt;", "&amp;", "&apos;", "&quot;" and "&#N" (with one
//                         ";" behind the digits consumed; the low byte of N) become bytes;
//                         any other "&" stays. UTF-8 sequences become their code point as
//                         one byte when it is at most 0xFF and vanish otherwise; a byte
//                         from 0x80 up that starts no sequence, or one cut off by the end
//                         of the input, is dropped.
//   kXmlEscapeUtf8        as kXmlEscape for TAB, LF, CR and the five named characters, other
//                         bytes below 0x21 as a blank; from 0x7F up a well-formed UTF-8
//                         sequence of 2 to 4 bytes (otherwise the byte alone) gives a code
//                         point N, written "&#N;" when XML allows it and "&#32;" (a
//                         blank) when not (overlong forms of control bytes included).
//   kHtmlMinimalEscape    "&", "<", ">" as entities, bytes from 0x80 up as "&#N;".
//   kScriptStringEscape   TAB, LF, CR as \t, \n, \r; backslash before the double quote, the
//                         apostrophe and the backslash; "&", "<", ">" as entities; bytes
//                         from 0x80 up as "&#N;".
//   kLineEndsToCrlf       every LF that does not follow a CR becomes CR LF.
//   kHtmlTextEscape       "&", "<", ">", the double quote and the apostrophe as "&amp;",
//                         "&lt;", "&gt;", "&quot;", "&#39;"; every other byte unchanged, so
//                         text keeps its charset (values written into pages and
//                         attributes of either quote).
//   kLogTextEscape        every control character but TAB (C0, DEL, and C1 in its UTF-8
//                         form) and every bidirectional formatting character (see
//                         utf8_text.h) as "\xHH" per byte; every other byte unchanged. A
//                         log line so holds no line break, terminal sequence or reordering
//                         of a peer's making.
//
// Security: the escaping modes are what keeps user text from closing an XML attribute, an
// HTML element or a script string; every byte that could do so is replaced, whatever
// follows it. The unescaping mode never reads past the counted input.
#ifndef SHARED_BASE_STRINGS_ESCAPES_H
#define SHARED_BASE_STRINGS_ESCAPES_H

enum EscapeMode : int {
  kXmlEscape = 1,
  kXmlUnescapeToLatin1 = 2,
  kXmlEscapeUtf8 = 3,
  kHtmlMinimalEscape = 4,
  kScriptStringEscape = 5,
  kLineEndsToCrlf = 6,
  kHtmlTextEscape = 7,
  kLogTextEscape = 8,
};

#endif  // SHARED_BASE_STRINGS_ESCAPES_H
