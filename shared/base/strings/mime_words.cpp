// CStr::DecodeMimeWords: decoding of RFC 2047 encoded words ("=?charset?Q?...?=" and
// "=?charset?B?...?=") in header values, in place and without charset conversion.
//
// White space between two adjacent encoded words is dropped (RFC 2047 6.2). Rules that
// differ from a strict RFC 2047 reader, on purpose: a word without its closing "?=" runs
// to the end of the text; a base64 word's bytes end at the first zero byte among them;
// the result ends at its first zero byte (a "=00" in a Q word ends the value).
//
// Security: the decoded text is never longer than the encoded word, so it is written in
// place behind the read position; no read goes past the string's text.
#include <cstring>

#include "shared/base/strings/base64.h"
#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"

namespace {

// Position of the next "=?" in [from, end), or -1.
int32_t FindWordStart(const char* text, int32_t from, int32_t end) {
  const char* hit = MemFind(text + from, end - from, "=?", 2);
  return hit != nullptr ? static_cast<int32_t>(hit - text) : -1;
}

bool IsBlankRun(const char* text, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return false;
  }
  return true;
}

bool IsEncodingSeparator(const char* text, int32_t position, int32_t end) {
  if (position + 2 >= end || text[position] != '?' || text[position + 2] != '?') return false;
  char encoding = text[position + 1];
  return encoding == 'Q' || encoding == 'q' || encoding == 'B' || encoding == 'b';
}

}  // namespace

void CStr::DecodeMimeWords(CStr* charsetOut) {
  if (data == nullptr || length == 0) return;
  char* text = data;
  int32_t end = static_cast<int32_t>(strnlen(text, length));
  int32_t read = FindWordStart(text, 0, end);
  if (read < 0) return;
  int32_t written = read;
  auto keep = [&](int32_t from, int32_t to) {  // copies [from, to) as it stands
    memmove(text + written, text + from, to - from);
    written += to - from;
  };

  // The text between the last decoded word and `read`: kept unless it is white space
  // between two words.
  int32_t gapStart = read;
  bool afterWord = false;
  while (read >= 0) {
    // read is at a "=?": find the "?Q?" or "?B?" behind the charset name.
    int32_t wordStart = read;
    int32_t separator = -1;
    for (int32_t p = wordStart + 2; p < end; ++p) {
      if (text[p] == '=' && p + 1 < end && text[p + 1] == '?') {
        wordStart = p;  // a new "=?" first: the word starts again there
        ++p;
      } else if (IsEncodingSeparator(text, p, end)) {
        separator = p;
        break;
      }
    }
    if (separator < 0) {
      keep(gapStart, end);
      break;
    }
    const bool blankBetweenWords = afterWord && wordStart == read && IsBlankRun(text, gapStart, read);
    if (!blankBetweenWords) keep(gapStart, wordStart);

    if (charsetOut != nullptr && charsetOut != this) {
      charsetOut->SetBytes(separator - wordStart - 2, text + wordStart + 2);
    }
    bool base64 = text[separator + 1] == 'B' || text[separator + 1] == 'b';
    int32_t encodedStart = separator + 3;
    const char* close = MemFind(text + encodedStart, end - encodedStart, "?=", 2);
    int32_t encodedEnd = close != nullptr ? static_cast<int32_t>(close - text) : end;
    int32_t wordEnd = close != nullptr ? encodedEnd + 2 : end;
    int32_t encodedLength = encodedEnd - encodedStart;

    char* output = text + written;  // at or before the encoded text
    int32_t decoded = 0;
    if (base64) {
      decoded = Base64DecodeBytes(encodedLength, text + encodedStart, output, nullptr);
      const void* zero = memchr(output, 0, decoded);
      if (zero != nullptr) decoded = static_cast<int32_t>(static_cast<const char*>(zero) - output);
    } else {
      memmove(output, text + encodedStart, encodedLength);
      for (int32_t i = 0; i < encodedLength; ++i) {
        if (output[i] == '_') output[i] = ' ';
      }
      decoded = QuotedPrintableDecode(encodedLength, output, false);
    }
    written += decoded;

    read = FindWordStart(text, wordEnd, end);
    gapStart = wordEnd;
    afterWord = true;
    if (read < 0) keep(wordEnd, end);
  }
  text[written] = 0;
  length = static_cast<int32_t>(strnlen(text, written));
}
