// Named Latin-1 entities and decimal references to single bytes (see html_entities.h).
#include "shared/base/strings/html_entities.h"

#include <cstring>

#include "shared/base/strings/str.h"

// Replaces entities and decimal references by single bytes within the caller's buffer, using one
// read and one write position. A match in the name list yields an index, and that index picks the
// output byte from whichever table the caller passed, so names and both byte tables must keep the
// same order. Each replacement turns at least three bytes into one, so writing never overtakes
// reading. The CStr method runs the same decoder on the string's own storage and then updates its
// length.
const char* const kHtmlLatinEntityNames[kHtmlLatinEntityCount] = {
    "agrave", "aacute", "acirc",  "auml",   "aring",  "atilde", "aelig",  "eacute", "egrave",
    "ecirc",  "euml",   "eth",    "igrave", "iacute", "icirc",  "iuml",   "ograve", "oacute",
    "ocirc",  "otilde", "ouml",   "oslash", "ugrave", "uacute", "ucirc",  "uuml",   // 0-25
    "Agrave", "Aacute", "Acirc",  "Auml",   "Aring",  "Atilde", "AElig",  "Eacute", "Egrave",
    "Ecirc",  "Euml",   "ETH",    "Igrave", "Iacute", "Icirc",  "Iuml",   "Ograve", "Oacute",
    "Ocirc",  "Otilde", "Ouml",   "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   // 26-51
    "yuml",   "yacute", "Yacute", "divide", "Ccedil", "Ntilde", "times",  "THORN",  "szlig",
    "ccedil", "ntilde", "thorn",                                                    // 52-63
};

// Follows the order of the names, not of the codes: atilde at index 5 is 0xE3, behind aring with
// 0xE5.
const unsigned char kHtmlLatin1Table[kHtmlLatinEntityCount] = {
    0xE0, 0xE1, 0xE2, 0xE4, 0xE5, 0xE3, 0xE6, 0xE9, 0xE8, 0xEA, 0xEB, 0xF0, 0xEC,
    0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC,
    0xC0, 0xC1, 0xC2, 0xC4, 0xC5, 0xC3, 0xC6, 0xC9, 0xC8, 0xCA, 0xCB, 0xD0, 0xCC,
    0xCD, 0xCE, 0xCF, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC,
    0xFF, 0xFD, 0xDD, 0xF7, 0xC7, 0xD1, 0xD7, 0xDE, 0xDF, 0xE7, 0xF1, 0xFE,
};

// One byte per entity, so aelig folds to a single 'a' and the decoded length is the same with
// either table.
const unsigned char kHtmlFoldingTable[kHtmlLatinEntityCount] = {
    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'e', 'e', 'e', 'e', 'o', 'i',
    'i', 'i', 'i', 'o', 'o', 'o', 'o', 'o', 'o', 'u', 'u', 'u', 'u',
    'A', 'A', 'A', 'A', 'A', 'A', 'A', 'E', 'E', 'E', 'E', 'D', 'I',
    'I', 'I', 'I', 'O', 'O', 'O', 'O', 'O', 'O', 'U', 'U', 'U', 'U',
    'y', 'y', 'Y', 0xF7, 'C', 'N', 'x', 'p', 'B', 'c', 'n', 'p',
};

namespace {

constexpr int32_t kMostReferenceBytes = 6;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The table index of the named entity at text (behind its "&"), with its length including
// the ";"; -1 when none matches within the `available` bytes.
int FindNamedEntity(const char* text, int32_t available, int32_t* matchedLength) {
  for (int index = 0; index < kHtmlLatinEntityCount; ++index) {
    int32_t nameLength = static_cast<int32_t>(strlen(kHtmlLatinEntityNames[index]));
    // The length test must come first, as it keeps both reads inside the input: "thorn" without
    // its ";" has 5 bytes where 6 are needed.
    if (nameLength + 1 <= available && text[nameLength] == ';' &&
        memcmp(text, kHtmlLatinEntityNames[index], nameLength) == 0) {
      *matchedLength = nameLength + 1;
      return index;
    }
  }
  return -1;
}

}  // namespace

int32_t HtmlDecodeLatinEntities(int32_t count, char* buffer, const unsigned char* table) {
  // Without a table nothing is decoded and the count comes back unchanged; a negative count gives
  // 0.
  if (buffer == nullptr || count <= 0 || table == nullptr) return count > 0 ? count : 0;
  int32_t written = 0;
  int32_t read = 0;
  while (read < count) {
    if (buffer[read] != '&') {
      buffer[written++] = buffer[read++];
      continue;
    }
    int32_t following = count - read - 1;
    int32_t nameLength = 0;
    int index = FindNamedEntity(buffer + read + 1, following, &nameLength);
    if (index >= 0) {
      buffer[written++] = static_cast<char>(table[index]);
      read += 1 + nameLength;
      continue;
    }
    if (following >= 2 && buffer[read + 1] == '#' && IsDigit(buffer[read + 2])) {
      uint32_t value = 0;  // only the low byte counts, so wrapping is harmless
      int32_t digits = 0;
      for (int32_t p = read + 2; p < count && IsDigit(buffer[p]); ++p, ++digits) {
        value = value * 10 + static_cast<uint32_t>(buffer[p] - '0');
      }
      // "&#", the digits and the byte behind them, at most six bytes, never past the end.
      int32_t replaced = 2 + digits + 1;
      // "&#12345;" would span 8 bytes; cut to 6, it leaves "5;" behind the byte 0x39, giving
      // "95;".
      if (replaced > kMostReferenceBytes) replaced = kMostReferenceBytes;
      // "&#66" at the end has no byte behind its digits, so 5 is cut to 4.
      if (replaced > count - read) replaced = count - read;
      buffer[written++] = static_cast<char>(value);
      read += replaced;
      continue;
    }
    // An "&" that starts nothing is copied alone, and scanning resumes right behind it.
    buffer[written++] = buffer[read++];
  }
  // At full length, the byte behind the text may lie outside the buffer.
  if (written < count) buffer[written] = 0;
  return written;
}

int32_t CStr::DecodeHtmlLatinEntities(const unsigned char* table) {
  if (data == nullptr || length == 0) return length;
  length = HtmlDecodeLatinEntities(length, data, table);
  data[length] = 0;
  return length;
}
