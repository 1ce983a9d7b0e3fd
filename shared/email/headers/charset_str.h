// CCharsetStr: a header value that may hold RFC 2047 encoded words ("=?charset?Q?...?=",
// "=?charset?B?...?="), turned in place into plain text in one target character set.
//
// Interface: CCharsetStr() (and from a CStr or a text); DecodeToCharset(targetMimeName);
// CharsetTestHook(). The inherited CStr operations fill and read the text.
//
// The value is read as HeaderTextToUtf8 reads it (header_words.h: each word in its own
// charset, white space between adjacent words dropped) and then converted from UTF-8 to
// the target; characters the target lacks are dropped, and a target the converter does
// not know leaves the text in UTF-8.
//
// Creating one clears the entity flag of the global converter, so header text never
// turns into HTML character references.
//
// RFCs: 2047 (encoded words).
#ifndef SHARED_EMAIL_HEADERS_CHARSET_STR_H
#define SHARED_EMAIL_HEADERS_CHARSET_STR_H

#include "shared/base/strings/str.h"

class CCharsetStr : public CStr {
 public:
  CCharsetStr();
  explicit CCharsetStr(const char* text);
  explicit CCharsetStr(const CStr& text);
  ~CCharsetStr() override;

  // Decodes the encoded words and converts the text to the target (a MIME charset name;
  // null means ISO-8859-1), in place. Nothing is reported: a refused conversion leaves the
  // decoded text in UTF-8.
  void DecodeToCharset(const char* targetCharset);
};

// Self-test entry point of the test modes; there is nothing to run.
void CharsetTestHook();

#endif  // SHARED_EMAIL_HEADERS_CHARSET_STR_H
