// Quoted-printable encoder and decoders (see quoted_printable.h).
#include "shared/base/strings/quoted_printable.h"

#include <cstdlib>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/hex_digits.h"
#include "shared/base/strings/str.h"

CQuotedPrintable g_quotedPrintable;

namespace {

// Longest line (without its CR LF) before a soft break is due: a literal byte may start
// at column 75, an "=XX" at column 73, so with the "=" of the break a line has at most 76.
constexpr int32_t kLastLiteralColumn = 74;
constexpr int32_t kLastEncodedColumn = 72;

// Collects output in a small block and appends it to the string in pieces. Once an append
// has failed nothing more is appended, so the output is a clean prefix, never one with a
// hole in it.
class OutputBatch {
 public:
  explicit OutputBatch(CStr& out) : target(out) {}
  ~OutputBatch() { Flush(); }

  void Put(char c) {
    if (used == sizeof buffer) Flush();
    buffer[used++] = c;
  }
  bool Flush() {
    if (used > 0 && !failed) {
      int32_t before = target.GetLength();
      failed = target.AppendBytes(used, buffer) != before + used;
    }
    used = 0;
    return !failed;
  }

 private:
  CStr& target;
  char buffer[512];
  int32_t used = 0;
  bool failed = false;
};

bool IsLiteral(unsigned char c) { return c >= 0x21 && c <= 0x7E && c != '='; }

// Bytes that lie inside the output string would move when it grows: work from a copy.
bool InsideOf(const CStr& out, const char* bytes) {
  const char* block = out.GetData();
  return block != nullptr && bytes >= block && bytes < block + out.GetCapacity();
}

// The encoder; *complete tells whether every byte of the output could be appended.
int32_t EncodeInto(int32_t count, const char* bytes, CStr& out, bool* complete) {
  OutputBatch batch(out);
  const char* end = bytes + count;
  int32_t lineLength = 0;
  for (const char* cursor = bytes; cursor < end; ++cursor) {
    bool last = cursor + 1 == end;
    if (!last) {
      int lineEnd = LineEndLength(cursor, end);
      if (lineEnd > 0) {
        batch.Put('\r');
        batch.Put('\n');
        lineLength = 0;
        cursor += lineEnd - 1;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(*cursor);
    bool literal = IsLiteral(c);
    if (c == ' ' || c == '\t') literal = !last && LineEndLength(cursor + 1, end) == 0;
    if (lineLength > (literal ? kLastLiteralColumn : kLastEncodedColumn)) {
      batch.Put('=');
      batch.Put('\r');
      batch.Put('\n');
      lineLength = 0;
    }
    if (literal) {
      batch.Put(static_cast<char>(c));
      lineLength += 1;
    } else {
      batch.Put('=');
      batch.Put(UpperHexDigit(c >> 4));
      batch.Put(UpperHexDigit(c));
      lineLength += 3;
    }
  }
  *complete = batch.Flush();
  return lineLength;
}

}  // namespace

int32_t SoftBreakLength(const char* position, const char* end) {
  if (position >= end || *position != '=') return 0;
  const char* cursor = position + 1;
  while (cursor < end && (*cursor == ' ' || *cursor == '\t')) ++cursor;
  if (cursor < end && *cursor == '\n') return static_cast<int32_t>(cursor + 1 - position);
  if (cursor + 1 < end && cursor[0] == '\r' && cursor[1] == '\n') {
    return static_cast<int32_t>(cursor + 2 - position);
  }
  return 0;
}

int32_t QuotedPrintableOpenTail(const char* bytes, int32_t count) {
  if (bytes == nullptr || count <= 0) return 0;
  // "=", blanks and a CR at the end may still become a soft break.
  int32_t start = count;
  if (bytes[start - 1] == '\r') --start;
  while (start > 0 && (bytes[start - 1] == ' ' || bytes[start - 1] == '\t')) --start;
  if (start > 0 && bytes[start - 1] == '=') return count - start + 1;
  // "=" and one more byte may still become an escape.
  return count >= 2 && bytes[count - 2] == '=' ? 2 : 0;
}

int LineEndLength(const char* position, const char* end) {
  if (position >= end) return 0;
  if (*position == '\n') return 1;
  if (*position != '\r') return 0;
  return (position + 1 < end && position[1] == '\n') ? 2 : 1;
}

bool TextsEqualIgnoringLineEnds(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (;;) {
    // A CR is followed at least by the terminator, so two bytes are always readable.
    int lineEndA = LineEndLength(a, a + 2);
    int lineEndB = LineEndLength(b, b + 2);
    if (lineEndA > 0 && lineEndB > 0) {
      a += lineEndA;
      b += lineEndB;
      continue;
    }
    if (*a != *b) return false;
    if (*a == 0) return true;
    ++a;
    ++b;
  }
}

int32_t CQuotedPrintable::Encode(int32_t count, const char* bytes, CStr& out) const {
  if (count <= 0 || bytes == nullptr) return 0;
  bool complete = false;
  if (InsideOf(out, bytes)) {
    CStr copy(count, bytes);
    if (copy.GetLength() != count) return 0;
    return EncodeInto(count, copy.GetData(), out, &complete);
  }
  return EncodeInto(count, bytes, out, &complete);
}

int CQuotedPrintable::Decode(int32_t count, const char* bytes, CStr& out) const {
  if (count <= 0 || bytes == nullptr) return 1;
  CStr copy;
  if (InsideOf(out, bytes)) {
    copy.SetBytes(count, bytes);
    if (copy.GetLength() != count) return 0;
    bytes = copy.GetData();
  }
  OutputBatch batch(out);
  int result = 1;
  for (int32_t i = 0; i < count; ++i) {
    char c = bytes[i];
    if (c != '=') {
      batch.Put(c);
      continue;
    }
    const int32_t softBreak = SoftBreakLength(bytes + i, bytes + count);
    if (softBreak > 0) {
      i += softBreak - 1;
      continue;
    }
    if (i + 2 >= count) {  // too close to the end for a sequence: keep the "=" alone
      batch.Put(c);
      result = 0;
      continue;
    }
    char first = bytes[i + 1];
    char second = bytes[i + 2];
    i += 2;
    if (IsHexDigit(first) && IsHexDigit(second)) {
      batch.Put(static_cast<char>(HexPairValue(first, second)));
      continue;
    }
    batch.Put('=');
    batch.Put(first);
    batch.Put(second);
    result = 0;
  }
  return result;
}

int32_t QuotedPrintableDecode(int32_t count, char* buffer, bool keepCase) {
  if (buffer == nullptr || count <= 0) return 0;
  auto digitAt = [&](int32_t position) {
    if (position >= count) return -1;
    unsigned char c = static_cast<unsigned char>(buffer[position]);
    return UpperHexDigitValue(static_cast<char>(keepCase ? c : AsciiToUpper(c)));
  };
  auto crlfAt = [&](int32_t position) {
    return position + 1 < count && buffer[position] == '\r' && buffer[position + 1] == '\n';
  };
  int32_t written = 0;
  int32_t read = 0;
  while (read < count) {
    if (buffer[read] != '=') {
      buffer[written++] = buffer[read++];
      continue;
    }
    int high = digitAt(read + 1);
    int low = digitAt(read + 2);
    const int32_t softBreak = SoftBreakLength(buffer + read, buffer + count);
    if (high >= 0 && low >= 0) {
      buffer[written++] = static_cast<char>(high << 4 | low);
      read += 3;
    } else if (softBreak > 0) {
      read += softBreak;
    } else if (read + 1 < count && crlfAt(read + 2)) {
      read += 3;  // "=", the byte before the CR LF and the CR; the LF stays
    } else {
      read += 1;  // only the "=" is dropped
    }
  }
  if (written < count) buffer[written] = 0;
  return written;
}

int32_t CStr::QuotedPrintableEncode() {
  // The encoder appends to this string, so the content is taken out first.
  char* old = data;
  int32_t oldLength = length;
  int32_t oldCapacity = capacity;
  data = nullptr;
  length = 0;
  capacity = 0;
  bool complete = true;
  int32_t lastLine = oldLength > 0 ? EncodeInto(oldLength, old, *this, &complete) : 0;
  if (!complete) {
    // Out of memory part-way: keep the content rather than a cut encoding of it.
    FreeBuffer();
    data = old;
    length = oldLength;
    capacity = oldCapacity;
    return 0;
  }
  free(old);
  return lastLine;
}
