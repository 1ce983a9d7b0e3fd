// Header text as encoded words (see encoded_words.h).
#include "shared/email/headers/encoded_words.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr char kUtf8Charset[] = "UTF-8";

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool NeedsEncodedWords(const char* text) {
  for (const char* c = text != nullptr ? text : ""; *c != 0; c++) {
    if (static_cast<unsigned char>(*c) >= 0x80) return true;
  }
  return false;
}

void AppendEncodedWords(const CStr& bytes, const char* charset, CStr& out) {
  const bool multiByte = strcasecmp(charset, kUtf8Charset) == 0;
  // 39 bytes are 52 base64 characters: with the longest charset name a word stays within
  // the 75 characters RFC 2047 allows.
  constexpr int32_t kWordBytes = 39;
  const char* text = bytes.GetTextOrEmpty();
  const int32_t length = bytes.GetLength();
  for (int32_t at = 0; at < length;) {
    int32_t count = std::min(kWordBytes, length - at);
    while (multiByte && at + count < length && count > 1 && IsUtf8Continuation(text[at + count])) count--;
    CStr word(count, text + at);
    word.Base64Encode(false);
    if (at > 0) out.Append("\r\n ");
    out.Append("=?");
    out.Append(charset);
    out.Append("?B?");
    out.AppendCStr(word);
    out.Append("?=");
    at += count;
  }
}

void AppendHeaderWords(const char* utf8, CStr& out) {
  const char* text = utf8 != nullptr ? utf8 : "";
  if (!NeedsEncodedWords(text)) {
    out.Append(text);
    return;
  }
  AppendEncodedWords(CStr(text), kUtf8Charset, out);
}
