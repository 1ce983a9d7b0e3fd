// Header text as encoded words (see encoded_words.h).
#include "shared/email/headers/encoded_words.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr char kUtf8Charset[] = "UTF-8";

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsHeaderBlank(char c) { return c == ' ' || c == '\t'; }

// The column out's last line has reached: what follows its last line break.
int32_t CurrentColumn(const CStr& out) {
  const char* data = out.GetTextOrEmpty();
  int32_t start = out.GetLength();
  while (start > 0 && data[start - 1] != '\n') start--;
  return out.GetLength() - start;
}

// ASCII text folded before a blank wherever a line would pass the 78 columns RFC 5322
// asks for; unfolding gives the text back as it was.
void AppendFoldedAscii(const char* text, CStr& out) {
  constexpr int32_t kLineColumns = 78;
  int32_t column = CurrentColumn(out);
  for (const char* at = text; *at != 0;) {
    const char* end = at;
    while (IsHeaderBlank(*end)) end++;
    while (*end != 0 && !IsHeaderBlank(*end)) end++;
    const int32_t length = static_cast<int32_t>(end - at);
    if (at != text && IsHeaderBlank(*at) && column + length > kLineColumns) {
      out.Append("\r\n");
      column = 0;
    }
    out.AppendBytes(length, at);
    column += length;
    at = end;
  }
}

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
    AppendFoldedAscii(text, out);
    return;
  }
  AppendEncodedWords(CStr(text), kUtf8Charset, out);
}
