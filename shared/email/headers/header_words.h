// HeaderTextToUtf8: a header value as text, the one decoding of header words that every
// reader of headers uses (webmail and the archive's viewer, the archive's index, the spam
// filter's subject tests, the e-mail's decoded subject).
//
// Interface:
//   HeaderTextToUtf8(raw, fallbackCharset) -> the value unfolded (a line break and the
//       blanks after it become one blank), its RFC 2047 encoded words decoded and every
//       part converted to UTF-8:
//       - white space between two adjacent encoded words is dropped (RFC 2047 6.2), and
//         adjacent words of one charset are converted as one run of bytes, so a character
//         that a sender split over two words comes out whole (not in the stateful
//         ISO-2022 sets and UTF-7, whose words each stand alone);
//       - a word is read in its own charset ("utf-8*en" drops the RFC 2231 language);
//         ISO-8859-1 and US-ASCII are read as windows-1252, their superset, as browsers
//         do; a charset that the converters do not know is read as raw text;
//       - raw text (outside words) that holds ISO-2022-JP escapes is read as ISO-2022-JP,
//         else kept where it is well-formed UTF-8 (RFC 6532), else read in the fallback
//         charset (the body's, when the caller knows it), else in windows-1252;
//       - bytes a charset does not map become U+FFFD; a zero character (also one an
//         encoded word holds) reads as a blank, as a zero byte of a raw header does.
//
// Security: every scan is linear in the value's length (an unclosed word is found so
// without scanning to the end once per "=?"); the result is always well-formed UTF-8.
//
// RFCs: 2047 (encoded words), 2231 (language in a word's charset), 5322 (unfolding),
// 6532 (UTF-8 header text), 1468 (ISO-2022-JP).
#ifndef SHARED_EMAIL_HEADERS_HEADER_WORDS_H
#define SHARED_EMAIL_HEADERS_HEADER_WORDS_H

#include <string>

std::string HeaderTextToUtf8(const char* raw, const char* fallbackCharset);

#endif  // SHARED_EMAIL_HEADERS_HEADER_WORDS_H
