// Case changes, byte replacement, cutting at set members and the small byte classifiers
// of the editing layer, with CStr::TruncateAtFirstAnyOf and TruncateAtLastAnyOf.
//
// Interface: see str_edit.h and str.h. Case changes fold ASCII letters only, whatever
// the process locale is.
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"

namespace {

int32_t TextLength(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

// The position of the first (or last) byte of text that belongs to set, or null.
char* FindMemberInText(char* text, const char* set, bool last) {
  // The forward scan serves both cases: for the first member it stops at the first hit, for the
  // last it runs to the terminator while later hits overwrite earlier ones. In "a.b.c" with set
  // "." it answers offset 1 or 3.
  char* found = nullptr;
  for (char* cursor = text; *cursor != 0; ++cursor) {
    if (IsSetMember(*cursor, set)) {
      found = cursor;
      if (!last) break;
    }
  }
  return found;
}

// True for 0x80 to 0xBF, the bytes whose top two bits are 10.
bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The sequence length a UTF-8 lead byte announces (2 to 6), or 0.
int32_t AnnouncedLength(unsigned char lead) {
  // Each mask keeps the length bits and the zero bit behind them, so at most one test matches:
  // 0xE2 & 0xF0 is 0xE0, giving 3. ASCII, continuation bytes, 0xFE and 0xFF fall through to 0.
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  if ((lead & 0xFC) == 0xF8) return 5;
  if ((lead & 0xFE) == 0xFC) return 6;
  return 0;
}

}  // namespace

bool IsSpaceChar(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// --- Case --------------------------------------------------------------------------------

int32_t MemToLower(int32_t count, char* buffer) {
  if (buffer == nullptr || count <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    // Going through unsigned char keeps bytes from 0x80 up at 128 to 255 where plain char is
    // signed.
    buffer[i] = static_cast<char>(AsciiToLower(static_cast<unsigned char>(buffer[i])));
  }
  return count;
}

int32_t MemToUpper(int32_t count, char* buffer) {
  if (buffer == nullptr || count <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    buffer[i] = static_cast<char>(AsciiToUpper(static_cast<unsigned char>(buffer[i])));
  }
  return count;
}

int32_t StrToLower(char* text) {
  if (text == nullptr) return 0;
  return MemToLower(TextLength(text), text);
}

int32_t StrToUpper(char* text) {
  if (text == nullptr) return 0;
  return MemToUpper(TextLength(text), text);
}

int32_t StrCapitalize(char* text, bool lowerRest) {
  if (text == nullptr || *text == 0) return 0;
  int32_t length = TextLength(text);
  // For a one-byte text the count is 0 and MemToLower does nothing. With lowerRest "hELLO" becomes
  // "Hello", without it "HELLO".
  if (lowerRest) MemToLower(length - 1, text + 1);
  if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - ('a' - 'A'));
  return length;
}

int32_t StrClampHighBytes(char* text) {
  if (text == nullptr) return 0;
  char* cursor = text;
  for (; *cursor != 0; ++cursor) {
    // No zero byte is ever written, so the text keeps its length; 0xE9, for example, becomes 0x7F.
    if (static_cast<unsigned char>(*cursor) >= 0x80) *cursor = 0x7F;
  }
  return static_cast<int32_t>(cursor - text);
}

// --- Byte replacement ---------------------------------------------------------------------

int32_t MemReplaceChar(int32_t count, char* buffer, char from, char to) {
  if (buffer == nullptr || count <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (buffer[i] == from) buffer[i] = to;
  }
  // The answer is the number of bytes examined, not the number replaced.
  return count;
}

int32_t MemReplaceAnyOf(int32_t count, char* buffer, const char* set, char to) {
  if (buffer == nullptr || count <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (IsSetMember(buffer[i], set)) buffer[i] = to;
  }
  return count;
}

int32_t MemReplaceByteRange(int32_t count, char* buffer, int32_t low, int32_t high, char to) {
  if (buffer == nullptr || count <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t byte = static_cast<unsigned char>(buffer[i]);
    // Both bounds are exclusive and -1 switches a bound off: low 31 with high 127 replaces 32 to
    // 126, low -1 with high 32 replaces 0 to 31.
    if ((low == -1 || byte > low) && (high == -1 || byte < high)) buffer[i] = to;
  }
  return count;
}

// --- Cutting --------------------------------------------------------------------------------

int32_t StrCutAtAnyOf(char* text, const char* set, int32_t flags) {
  if (text == nullptr) return 0;
  char* member = FindMemberInText(text, set, (flags & kCutAtLastMember) != 0);
  if (member != nullptr) {
    // Without kCutBeforeMember the member stays as the last byte. member + 1 is at most the old
    // terminator, so the write stays inside the text. Cutting "a.b.c" at its last "." leaves "a.b"
    // (3) with the flag and "a.b." (4) without.
    char* cut = (flags & kCutBeforeMember) ? member : member + 1;
    *cut = 0;
    return static_cast<int32_t>(cut - text);
  }
  return TextLength(text);
}

int32_t StrCutAtAnyOf2(char* text, const char* set) {
  return StrCutAtAnyOf(text, set, kCutBeforeMember);
}

char* StrFindLastAnyOf(const char* text, const char* set) {
  if (text == nullptr) return nullptr;
  // The helper only reads, so the const_cast changes nothing here, but the caller gets a writable
  // pointer into its own text.
  return FindMemberInText(const_cast<char*>(text), set, true);
}

const char* CStr::TruncateAtFirstAnyOf(const char* set) {
  if (data == nullptr || set == nullptr) return nullptr;
  for (int32_t i = 0; i < length; ++i) {
    // The scan runs over the counted length, and strchr also matches the set's own terminator. An
    // embedded zero byte therefore counts as a member, and the answer then points at the end of
    // set.
    if (const char* member = std::strchr(set, data[i])) {
      length = i;
      // Restores the terminator at the new length; the buffer and its capacity stay as they are.
      data[length] = 0;
      return member;
    }
  }
  return nullptr;
}

const char* CStr::TruncateAtLastAnyOf(const char* set) {
  if (data == nullptr || set == nullptr) return nullptr;
  // Walks back from the counted end, so bytes behind an embedded zero are examined too, unlike in
  // CutAtLastAnyOf. "a.b.c" with "." becomes "a.b", length 3.
  for (int32_t i = length - 1; i >= 0; --i) {
    if (const char* member = std::strchr(set, data[i])) {
      length = i;
      data[length] = 0;
      return member;
    }
  }
  return nullptr;
}

// --- Small routines -------------------------------------------------------------------------

void MemCopyZeroFill(char* destination, const char* source, int32_t count) {
  if (destination == nullptr || source == nullptr || count <= 0) return;
  // The search is bounded by count, so source needs no terminator within that range.
  const void* zero = std::memchr(source, 0, static_cast<size_t>(count));
  int32_t copied = zero ? static_cast<int32_t>(static_cast<const char*>(zero) - source) : count;
  std::memcpy(destination, source, static_cast<size_t>(copied));
  // Exactly count bytes are written: "ab" with count 6 gives two bytes and four zeros. When source
  // has no zero in its first count bytes, the destination ends up unterminated.
  std::memset(destination + copied, 0, static_cast<size_t>(count - copied));
}

int32_t Utf8SequenceLength(const char* text) {
  if (text == nullptr) return 0;
  unsigned char lead = static_cast<unsigned char>(text[0]);
  // The terminator is below 0x80 too, so an empty text answers 1, not 0; a loop advancing by this
  // result must test for the end itself.
  if (lead < 0x80) return 1;
  int32_t announced = AnnouncedLength(lead);
  if (announced == 0) return 0;
  // The terminator is no continuation byte, so this stops inside a zero-terminated text.
  for (int32_t i = 1; i < announced; ++i) {
    // A sequence cut short answers 0: E2 82 AC gives 3, E2 82 followed by the terminator gives 0.
    // Only the bit patterns are checked, so the overlong C0 80 still gives 2.
    if (!IsContinuationByte(static_cast<unsigned char>(text[i]))) return 0;
  }
  return announced;
}
