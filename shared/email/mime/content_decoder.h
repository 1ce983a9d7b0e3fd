// CContentDecoder: decodes a part's content from its transfer encoding piece by piece,
// carrying what a piece boundary cut (a base64 group, a quoted-printable escape or soft
// line break) into the next piece, so that any piece size gives the same bytes as
// decoding the whole content at once.
//
// Interface: CContentDecoder(encodingClass); Feed(count, bytes, out) appends the bytes
// that can be decoded so far to out; Finish(out) decodes what is left at the end.
//
// Memory stays bounded by the piece size: the base64 carry never holds more than three
// alphabet characters, the quoted-printable carry at most two bytes.
#ifndef SHARED_EMAIL_MIME_CONTENT_DECODER_H
#define SHARED_EMAIL_MIME_CONTENT_DECODER_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CContentDecoder {
 public:
  explicit CContentDecoder(int32_t encodingClass) : encoding(encodingClass) {}

  void Feed(int32_t count, const char* bytes, CStr& out);
  void Finish(CStr& out);

 private:
  void DecodeBase64(CStr& out);
  int32_t encoding;
  CStr carry;
};

#endif  // SHARED_EMAIL_MIME_CONTENT_DECODER_H
