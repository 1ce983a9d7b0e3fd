// Header text written as RFC 2047 encoded words: the one encoder of header words that
// every writer of a header uses (webmail's messages, the spam filter's notices). A header
// line is 7-bit; its reader, HeaderTextToUtf8 (header_words.h), gives the text back.
//
// Interface:
//   NeedsEncodedWords(text) -> whether a byte of the text is beyond ASCII, so that the
//       text cannot stand in a header as it is;
//   AppendEncodedWords(bytes, charset, out): text in a charset (a MIME name) as words
//       "=?charset?B?...?=" of at most 39 bytes each, never cutting a UTF-8 character,
//       each word after the first on a folded line of its own ("\r\n "), so no line of
//       the header grows beyond what RFC 5322 allows however long the text;
//   AppendHeaderWords(utf8, out): a UTF-8 text as it stands when it is ASCII (folded
//       before a blank where a line would pass 78 columns, counted from the start of
//       out's last line), else as UTF-8 encoded words.
//
// Security: the words hold base64 and the charset name alone, so no byte of the text can
// end the header line or start another.
//
// RFCs: 2047 (encoded words), 5322 (folding).
#ifndef SHARED_EMAIL_HEADERS_ENCODED_WORDS_H
#define SHARED_EMAIL_HEADERS_ENCODED_WORDS_H

#include "shared/base/strings/str.h"

bool NeedsEncodedWords(const char* text);
void AppendEncodedWords(const CStr& bytes, const char* charset, CStr& out);
void AppendHeaderWords(const char* utf8, CStr& out);

#endif  // SHARED_EMAIL_HEADERS_ENCODED_WORDS_H
