// Line wrapping (see line_wrap.h).
#include "shared/email/text/line_wrap.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "shared/base/strings/utf8_text.h"

namespace {

// Breaks text into lines of limited width. WrapLongLines splits at CR and LF, WrapLine copies a
// short line whole or divides a long one into segments, and AppendSegment places these one by one.
// The column is handed from one AppendSegment call to the next, while the fits flag starts at 1
// and can only be cleared. WrapLineSegment offers the segment step alone, measured in bytes.
constexpr char kLineEnd[] = "\r\n";

bool IsBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>'; }
// '>' is a break but is not skipped, since it is part of the text: "<a><b>cd" can continue on the
// next line with ">cd".
bool IsSkippedAtLineStart(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The characters of [start, end): its bytes, or in UTF-8 the bytes that begin one.
int32_t CharacterCount(const char* start, const char* end, bool utf8) {
  if (!utf8) return static_cast<int32_t>(end - start);
  int32_t count = 0;
  for (const char* p = start; p < end; ++p) count += IsContinuationByte(*p) ? 0 : 1;
  return count;
}

// The place `count` characters after start, never past end nor inside a character.
const char* CharactersAfter(const char* start, const char* end, int32_t count, bool utf8) {
  if (!utf8) return start + std::min<ptrdiff_t>(count, end - start);
  const char* p = start;
  for (; p < end && count > 0; --count) {
    ++p;
    while (p < end && IsContinuationByte(*p)) ++p;
  }
  return p;
}

// Width must be at least 1 and column from 0 to width - 1, so that each piece makes progress; the
// returned column keeps that range. With width 6, "abc" gives column 3; "\tdefgh" does not fit, so
// "\tde" fills the line and "fgh" starts the next.
int32_t AppendSegment(CStr& output, const char* cursor, const char* start, int32_t column, int32_t width,
                      int32_t* fits, bool utf8) {
  int32_t rest = CharacterCount(start, cursor, utf8);
  // The comparison is strict: " ij" after "fgh" would fill width 6 exactly and still goes to the
  // next line.
  if (rest + column < width) {
    output.AppendBytes(static_cast<int32_t>(cursor - start), start);
    return column + rest;
  }
  *fits = 0;
  // Only a segment at least as wide as a full line is cut; a shorter one moves to the next line in
  // one piece.
  while (rest >= width) {
    const int32_t piece = column == 0 ? width : width - column;
    const char* pieceEnd = CharactersAfter(start, cursor, piece, utf8);
    output.AppendBytes(static_cast<int32_t>(pieceEnd - start), start);
    start = pieceEnd;
    rest -= piece;
    column = 0;
    if (rest >= width) output.Append(kLineEnd);
  }
  output.Append(kLineEnd);
  while (start < cursor && IsSkippedAtLineStart(*start)) {
    ++start;
    --rest;
  }
  output.AppendBytes(static_cast<int32_t>(cursor - start), start);
  return rest;
}

void WrapLine(CStr& output, const char* line, int32_t length, int32_t width, int32_t* fits, bool utf8) {
  const char* end = line + length;
  if (CharacterCount(line, end, utf8) <= width) {
    const char last = output.LastChar();
    if (output.IsNotEmpty() && last != ' ' && last != '\n') output.AppendChar(' ');
    output.AppendBytes(length, line);
    return;
  }
  const char* segment = line;
  int32_t column = 0;
  for (const char* p = line; p < end; ++p) {
    // The break character opens the next segment, so a blank stays in front of its word and
    // vanishes when that word starts a line.
    if (IsBreak(*p) && p > segment) {
      column = AppendSegment(output, p, segment, column, width, fits, utf8);
      segment = p;
    }
  }
  if (segment < end) AppendSegment(output, end, segment, column, width, fits, utf8);
}

}  // namespace

int32_t WrapLineSegment(CStr& output, const char* cursor, const char* start, int32_t column,
                        int32_t width, int32_t* fits) {
  return AppendSegment(output, cursor, start, column, width, fits, false);
}

int32_t WrapLongLines(CStr& text, int32_t width) {
  if (text.GetLength() == 0 || width < 1) return 1;
  // A text of UTF-8 is measured and cut in characters, so that no line ends inside one.
  const bool utf8 = IsWellFormedUtf8(text.GetData(), text.GetLength());
  int32_t fits = 1;
  CStr output(text.GetLength() + text.GetLength() / 8 + 16);
  const char* data = text.GetData();
  const char* end = data + text.GetLength();
  const char* line = data;
  // The extra pass at p == end closes a last line that has no line end of its own.
  for (const char* p = data; p <= end; ++p) {
    if (p == end || *p == '\r' || *p == '\n') {
      if (p > line) {
        WrapLine(output, line, static_cast<int32_t>(p - line), width, &fits, utf8);
        output.Append(kLineEnd);
      }
      line = p + 1;
    }
  }
  text.TakeBuffer(output);
  return fits;
}

// A non-null *text is replaced even when no line needed a break, so callers must read the pointer
// again after the call.
int32_t WrapLongLines(char** text, int32_t width) {
  if (text == nullptr || *text == nullptr) return 1;
  CStr wrapped(text);
  const int32_t fits = WrapLongLines(wrapped, width);
  *text = wrapped.MallocCopy();
  return fits;
}
