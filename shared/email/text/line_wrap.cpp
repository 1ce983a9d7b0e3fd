// Line wrapping (see line_wrap.h).
#include "shared/email/text/line_wrap.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kLineEnd[] = "\r\n";

bool IsBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>'; }
bool IsSkippedAtLineStart(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void WrapLine(CStr& output, const char* line, int32_t length, int32_t width, int32_t* fits) {
  if (length <= width) {
    const char last = output.LastChar();
    if (output.IsNotEmpty() && last != ' ' && last != '\n') output.AppendChar(' ');
    output.AppendBytes(length, line);
    return;
  }
  const char* end = line + length;
  const char* segment = line;
  int32_t column = 0;
  for (const char* p = line; p < end; ++p) {
    if (IsBreak(*p) && p > segment) {
      column = WrapLineSegment(output, p, segment, column, width, fits);
      segment = p;
    }
  }
  if (segment < end) WrapLineSegment(output, end, segment, column, width, fits);
}

}  // namespace

int32_t WrapLineSegment(CStr& output, const char* cursor, const char* start, int32_t column,
                        int32_t width, int32_t* fits) {
  int32_t rest = static_cast<int32_t>(cursor - start);
  if (rest + column < width) {
    output.AppendBytes(rest, start);
    return column + rest;
  }
  *fits = 0;
  while (rest >= width) {
    const int32_t piece = column == 0 ? width : width - column;
    output.AppendBytes(piece, start);
    start += piece;
    rest -= piece;
    column = 0;
    if (rest >= width) output.Append(kLineEnd);
  }
  output.Append(kLineEnd);
  while (rest > 0 && IsSkippedAtLineStart(*start)) {
    ++start;
    --rest;
  }
  output.AppendBytes(rest, start);
  return rest;
}

int32_t WrapLongLines(CStr& text, int32_t width) {
  if (text.GetLength() == 0 || width < 1) return 1;
  int32_t fits = 1;
  CStr output(text.GetLength() + text.GetLength() / 8 + 16);
  const char* data = text.GetData();
  const char* end = data + text.GetLength();
  const char* line = data;
  for (const char* p = data; p <= end; ++p) {
    if (p == end || *p == '\r' || *p == '\n') {
      if (p > line) {
        WrapLine(output, line, static_cast<int32_t>(p - line), width, &fits);
        output.Append(kLineEnd);
      }
      line = p + 1;
    }
  }
  text.TakeBuffer(output);
  return fits;
}

int32_t WrapLongLines(char** text, int32_t width) {
  if (text == nullptr || *text == nullptr) return 1;
  CStr wrapped(text);
  const int32_t fits = WrapLongLines(wrapped, width);
  *text = wrapped.MallocCopy();
  return fits;
}
