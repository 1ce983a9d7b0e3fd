// CContentDecoder: piecewise base64 / quoted-printable decoding with a carry. See
// content_decoder.h.
#include "shared/email/mime/content_decoder.h"

#include <vector>

#include "shared/base/strings/base64.h"
#include "shared/base/strings/quoted_printable.h"
#include "shared/email/mime/mime_entity.h"

void CContentDecoder::DecodeBase64(CStr& out) {
  // Decodes every complete group of the carry; a group cut by the piece boundary and
  // data that follows padding (concatenated encodings) stay for the next round.
  for (;;) {
    int32_t length = carry.GetLength();
    if (length == 0) return;
    std::vector<char> decoded(static_cast<size_t>(length / 4 * 3 + 4));
    int32_t stop = 0;
    int32_t n = Base64DecodeBytes(length, carry.GetData(), decoded.data(), &stop);
    out.AppendBytes(n, decoded.data());
    // Keep only the alphabet characters of the rest and the padding behind them: junk,
    // line breaks and stray padding carry no data, and dropping them keeps the carry short.
    CStr rest;
    for (int32_t i = stop; i < length; ++i) {
      char c = carry.GetData()[i];
      int value = Base64CharValue(c);
      if (value >= 0 || (value == -1 && rest.GetLength() > 0)) rest.AppendChar(c);
    }
    carry.TakeBuffer(rest);
    if (carry.GetLength() < 4 || stop == 0) return;
  }
}

void CContentDecoder::Feed(int32_t count, const char* bytes, CStr& out) {
  if (count <= 0 || bytes == nullptr) return;
  if (encoding == kEncodingBase64) {
    carry.AppendBytes(count, bytes);
    DecodeBase64(out);
    return;
  }
  if (encoding != kEncodingQuotedPrintable) {
    out.AppendBytes(count, bytes);
    return;
  }
  carry.AppendBytes(count, bytes);
  // An escape or a soft break that the next piece completes waits for that piece.
  int32_t length = carry.GetLength();
  const char* data = carry.GetData();
  const int32_t keep = QuotedPrintableOpenTail(data, length);
  CStr tail(keep, data + length - keep);
  int32_t n = QuotedPrintableDecode(length - keep, carry.GetData(), false);
  out.AppendBytes(n, carry.GetData());
  carry.TakeBuffer(tail);
}

void CContentDecoder::Finish(CStr& out) {
  if (encoding == kEncodingBase64) {
    DecodeBase64(out);
  } else if (carry.GetLength() > 0) {
    int32_t n = QuotedPrintableDecode(carry.GetLength(), carry.GetData(), false);
    out.AppendBytes(n, carry.GetData());
  }
  carry.Empty();
}
