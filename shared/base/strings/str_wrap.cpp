// Line wrapping: CStr::WrapLinesCrlf inserts CR LF behind the last break byte of every
// line that grows longer than a width (mail bodies are kept below the 1000-byte line
// limit of SMTP this way).
//
// Interface: CStr::WrapLinesCrlf (str.h).
//
// The walk is the classic in-place one: a byte counter per line, the last break byte
// remembered, and after an insertion the walk goes on at the next buffer position without
// stepping over the two inserted bytes. Doing that literally would move the whole tail
// of the text for every insertion; here the result is built in a new buffer that holds
// the walked part of the text, so an insertion moves at most the bytes behind the break
// byte that were already walked (never more than a line).
#include <climits>
#include <utility>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"

namespace {

// The text as the walk sees it: the walked (and edited) front in `out`, the rest still
// in the string's buffer.
class WrapBuffer {
 public:
  WrapBuffer(const char* text, int32_t textLength) : input(text), inputLength(textLength) {}

  bool Reserve(int64_t size) {
    if (size > INT32_MAX - 16) return false;
    out.Reserve(static_cast<int32_t>(size), false);
    return out.GetCapacity() >= size;
  }

  int64_t Size() const { return out.GetLength() + static_cast<int64_t>(inputLength - inputNext); }

  // The byte at position, which is the next one to be walked or one already walked.
  bool ByteAt(int32_t position, char* byte) {
    if (position == out.GetLength()) {
      int32_t before = out.GetLength();
      if (out.AppendChar(input[inputNext]) != before + 1) return false;
      ++inputNext;
    }
    *byte = out.GetData()[position];
    return true;
  }

  bool InsertCrLfBehind(int32_t position) {
    int32_t before = out.GetLength();
    // Room ahead of time: the insertion itself would grow the block by a few bytes only.
    if (out.GetCapacity() - before < 8 &&
        !Reserve(static_cast<int64_t>(before) + before / 2 + 32)) {
      return false;
    }
    return out.ReplaceRange(0, position + 1, 2, "\r\n") == before + 2;
  }

  CStr& Result() { return out; }

 private:
  const char* input;
  int32_t inputLength;
  int32_t inputNext = 0;
  CStr out;
};

}  // namespace

int32_t CStr::WrapLinesCrlf(int32_t width, const char* breakSet) {
  if (data == nullptr || length == 0 || width <= 0 || breakSet == nullptr) return length;
  WrapBuffer text(data, length);
  if (!text.Reserve(static_cast<int64_t>(length) + length / width + 32)) return length;

  int32_t count = 0;
  int32_t breakPosition = -1;
  int32_t inserted = 0;
  for (int32_t position = 0; position < text.Size(); ++position) {
    char byte;
    if (!text.ByteAt(position, &byte)) return length;
    if (byte == '\n') {
      count = 0;
      breakPosition = -1;
    } else if (IsSetMember(byte, breakSet)) {
      breakPosition = position;
    }
    if (count > width && breakPosition >= 0) {
      if (!text.InsertCrLfBehind(breakPosition)) return length;
      ++inserted;
      count = 0;
      breakPosition = -1;
    }
    ++count;
  }
  if (inserted > 0) *this = std::move(text.Result());
  return length;
}
