// Escaping text for HTML and decoding entity references (see html_escape.h).
#include "shared/email/html/html_escape.h"

#include "shared/base/strings/ascii_case.h"
#include "shared/email/charsets/builtin_byte_tables.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/email/html/html_entity_table.h"

namespace {

// Escapes text for HTML in two ways and decodes entity references to UTF-8. Each of the three
// loops leaves unchanged bytes where they are and remembers in "pending" where they begin; a
// replacement first appends that run, then itself, and the rest is appended after the loop. Both
// escapers keep common references that are already there, so text that is partly escaped does not
// get a second layer. Output is added to the end of "out", and its length is returned.
constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Whether the `count` bytes at `text` begin with `word` (any case).
bool StartsWithNoCase(const char* text, int32_t count, const char* word) {
  int32_t index = 0;
  // The count is tested before the byte is read, so a word longer than the remaining text does not
  // match and nothing beyond it is touched.
  for (; word[index] != 0; ++index) {
    if (index >= count || !AsciiEqualNoCase(text[index], word[index])) return false;
  }
  return true;
}

bool StartsWithAnyNoCase(const char* text, int32_t count, const char* const* words) {
  // The list has no count, so it must end with a null pointer.
  for (; *words != nullptr; ++words) {
    if (StartsWithNoCase(text, count, *words)) return true;
  }
  return false;
}

// What to do with an "&" whose following `count` bytes are `rest`: how many bytes after
// it to drop (-1: escape it as "&amp;").
int32_t AmpersandAction(const char* rest, int32_t count, const char* const* keptBefore) {
  static const char* const kUndoAfterAmp[] = {"#", "gt;", "lt;", "quot;", "amp;", "apos;",
                                              nullptr};
  // A reference the caller wants kept stays as it is: "&lt;" remains "&lt;".
  if (StartsWithAnyNoCase(rest, count, keptBefore)) return 0;
  // "&amp;lt;" gives 4, the length of "amp;", while "&amp;x" gives 0 and stays. The match
  // guarantees four bytes, so count - 4 is not negative.
  if (StartsWithNoCase(rest, count, "amp;")) {
    // "&amp;lt;" is an escaped entity escaped once more: undo the second escape.
    return StartsWithAnyNoCase(rest + 4, count - 4, kUndoAfterAmp) ? 4 : 0;
  }
  // Any other "&" is taken as plain text, even before a known name: "&copy;" becomes "&amp;copy;".
  return -1;
}

// The entity of a byte that both escapers always replace, or null.
const char* MarkupEntity(char c) {
  // The "&" is missing here because its treatment depends on the bytes that follow it.
  switch (c) {
    case '"':
      return "&quot;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return nullptr;
  }
}

}  // namespace

int32_t AppendCodePointAsUtf8(CStr& out, uint32_t codePoint) {
  // Surrogates and numbers above U+10FFFF have no valid UTF-8 form, so the replacement character
  // is written for them.
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
    codePoint = kReplacementCharacter;
  }
  char bytes[4];
  int32_t count;
  if (codePoint < 0x80) {
    bytes[0] = static_cast<char>(codePoint);
    count = 1;
  } else if (codePoint < 0x800) {
    // For 0xE9 this gives C3 A9: the upper bits go into the lead byte, the low six into the next.
    bytes[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    bytes[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    count = 2;
  } else if (codePoint < 0x10000) {
    // For 0x20AC the bytes are E2 82 AC.
    bytes[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    bytes[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    count = 3;
  } else {
    // For 0x1F600 the bytes are F0 9F 98 80.
    bytes[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    bytes[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    count = 4;
  }
  return out.AppendBytes(count, bytes);
}

int32_t AppendHtmlEscaped(CStr& out, int32_t charsetId, int32_t count, const char* data,
                          bool spacesAsNbsp) {
  static const char* const kKept[] = {"#", "nbsp;", "gt;", "lt;", "apos;", "quot;", nullptr};
  if (data == nullptr || count <= 0) return out.GetLength();
  const bool allBytes = charsetId == kCharsetUtf8;
  int32_t pending = 0;  // start of the bytes not yet appended
  for (int32_t index = 0; index < count; ++index) {
    const unsigned char c = static_cast<unsigned char>(data[index]);
    const char* replacement = MarkupEntity(static_cast<char>(c));
    int32_t skip = 0;
    // In UTF-8 such a byte is part of a longer character and must pass unchanged. Otherwise it is
    // written as an entity, so E9 becomes "&eacute;"; the table has a row for each code from 160
    // to 255, so the name is not null here.
    if (c >= 160 && !allBytes) {
      out.AppendBytes(index - pending, data + pending);
      pending = index + 1;
      out.AppendChar('&');
      out.Append(GetHtmlEntityByCode(c));
      out.AppendChar(';');
      continue;
    }
    if (c == ' ' && spacesAsNbsp) {
      replacement = "&nbsp;";
    } else if (c == '&') {
      // For an "&" at the very end the remaining count is 0, nothing matches and it is escaped.
      const int32_t action = AmpersandAction(data + index + 1, count - index - 1, kKept);
      if (action < 0) {
        replacement = "&amp;";
      } else if (action > 0) {
        replacement = "&";
        skip = action;
      }
    }
    if (replacement == nullptr) continue;
    out.AppendBytes(index - pending, data + pending);
    out.Append(replacement);
    // With "&amp;lt;" at index 0, the skip of 4 moves the index to the ";" and pending to 5, so
    // "&" and then "lt;" are written.
    index += skip;
    pending = index + 1;
  }
  return out.AppendBytes(count - pending, data + pending);
}

// Unlike AppendHtmlEscaped, this keeps "amp;" too, so "&amp;lt;" stays whole, and bytes from 160
// up are copied as they are.
int32_t AppendHtmlEscapedBasic(CStr& out, const char* text) {
  static const char* const kKept[] = {"#",     "nbsp;", "gt;", "lt;", "amp;",
                                      "apos;", "quot;", nullptr};
  if (text == nullptr) return out.GetLength();
  const char* pending = text;
  const char* position = text;
  for (; *position != 0; ++position) {
    const char* replacement = MarkupEntity(*position);
    // A zero-terminated text: the terminator stops every prefix comparison.
    if (*position == '&' && !StartsWithAnyNoCase(position + 1, INT32_MAX, kKept)) {
      replacement = "&amp;";
    }
    if (replacement == nullptr) continue;
    out.AppendBytes(static_cast<int32_t>(position - pending), pending);
    out.Append(replacement);
    pending = position + 1;
  }
  return out.AppendBytes(static_cast<int32_t>(position - pending), pending);
}

int32_t DecodeEntitiesToUtf8(CStr& out, const char* data, int32_t count) {
  if (data == nullptr || count <= 0) return out.GetLength();
  const uint32_t* windows1252 = BuiltinByteTable(kCharsetWindows1252);
  int32_t pending = 0;
  for (int32_t index = 0; index < count; ++index) {
    if (data[index] != '&') continue;
    const char* rest = data + index + 1;
    const int32_t restCount = count - index - 1;
    uint32_t codePoint = 0;
    int32_t consumed = 0;  // bytes after the "&", 0: not a reference
    if (restCount > 0 && rest[0] == '#') {
      int32_t digits = 1;
      // Counting starts at 1 for the "#". For "&#65;" it ends at 3 with the value 65, and 4 bytes
      // are consumed.
      while (digits < restCount && rest[digits] >= '0' && rest[digits] <= '9') {
        // Saturates: every number past U+10FFFF becomes U+FFFD anyway.
        if (codePoint <= 0x10FFFF) codePoint = codePoint * 10 + (rest[digits] - '0');
        // Digits are counted even after the value stops growing, so the whole of an oversized
        // number is replaced.
        ++digits;
      }
      // Without a digit or the closing ";" nothing is consumed, and the text stays as written.
      if (digits > 1 && digits < restCount && rest[digits] == ';') consumed = digits + 1;
      // Numbers 128-159 name Windows-1252 characters in mail as in every browser.
      if (codePoint >= 0x80 && codePoint <= 0x9F && windows1252 != nullptr) {
        codePoint = windows1252[codePoint];
      }
    } else if (const HtmlEntityRow* row = LookupHtmlEntity(rest, restCount)) {
      codePoint = row->codePoint;
      // "bull", "ndash" and "mdash" are found at their Windows-1252 rows first.
      if (codePoint >= 0x80 && codePoint <= 0x9F && windows1252 != nullptr) {
        codePoint = windows1252[codePoint];
      }
      // The look-up matched the full name, so its length is the number of bytes used in the text.
      consumed = 0;
      while (row->name[consumed] != 0) ++consumed;
      ++consumed;  // the ";"
    }
    if (consumed == 0) continue;
    out.AppendBytes(index - pending, data + pending);
    // A reference to zero is dropped, so no zero byte gets into the text.
    if (codePoint != 0) AppendCodePointAsUtf8(out, codePoint);
    // The scan resumes after the reference, so decoded text is not decoded again: "&amp;lt;" gives
    // "&lt;", not "<".
    index += consumed;
    pending = index + 1;
  }
  return out.AppendBytes(count - pending, data + pending);
}
