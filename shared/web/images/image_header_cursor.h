// CImageHeaderCursor: the one bounded read through which every image header reader takes
// bytes from untrusted image data.
//
// Interface: construction over (length, data, start position); Read(out, count),
// Skip(count), ReadByte, ReadBig16/32, ReadLittle16/32 each succeed only when the bytes
// they take end before the last byte of the data (position + count < length); then they
// copy, convert and advance, otherwise nothing moves and the answer is false.
// GetPosition().
//
// Invariant: 0 <= position < length once anything was read; the cursor never moves
// backwards, so a loop that reads on every pass always ends.
#ifndef SHARED_WEB_IMAGES_IMAGE_HEADER_CURSOR_H
#define SHARED_WEB_IMAGES_IMAGE_HEADER_CURSOR_H

#include <cstdint>
#include <cstring>

class CImageHeaderCursor {
 public:
  CImageHeaderCursor(int64_t length, const char* data, int64_t position = 0)
      : length(length), data(reinterpret_cast<const unsigned char*>(data)), position(position) {}

  int64_t GetPosition() const { return position; }

  bool Read(void* out, int64_t count) {
    if (!Fits(count)) return false;
    std::memcpy(out, data + position, static_cast<size_t>(count));
    position += count;
    return true;
  }
  bool Skip(int64_t count) {
    if (!Fits(count)) return false;
    position += count;
    return true;
  }
  bool ReadByte(uint8_t* value) { return Read(value, 1); }
  bool ReadBig16(uint32_t* value) { return ReadOrdered(2, true, value); }
  bool ReadBig32(uint32_t* value) { return ReadOrdered(4, true, value); }
  bool ReadLittle16(uint32_t* value) { return ReadOrdered(2, false, value); }
  bool ReadLittle32(uint32_t* value) { return ReadOrdered(4, false, value); }

 private:
  bool Fits(int64_t count) const {
    return data != nullptr && count >= 0 && position <= length && count < length - position;
  }
  bool ReadOrdered(int32_t count, bool bigEndian, uint32_t* value) {
    unsigned char bytes[4];
    if (!Read(bytes, count)) return false;
    uint32_t result = 0;
    for (int32_t index = 0; index < count; ++index) {
      const int32_t shift = 8 * (bigEndian ? count - 1 - index : index);
      result |= static_cast<uint32_t>(bytes[index]) << shift;
    }
    *value = result;
    return true;
  }

  int64_t length;
  const unsigned char* data;
  int64_t position;
};

#endif  // SHARED_WEB_IMAGES_IMAGE_HEADER_CURSOR_H
