// The operations every byte stream shares: base and position, the window and the
// offsets of pointers into it, the swapped-argument forms, copying and the length field.
#include "shared/base/streams/byte_stream.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The smallest window GetBytesAt reads, and what it reads beyond the bytes asked for.
constexpr int64_t kMinimumRangeRead = 16384;
constexpr int64_t kRangeReadAhead = 4096;
// The most one read may ask for: a window is a CStr, whose length is a 32-bit count.
constexpr int64_t kLargestRead = INT32_MAX - 64;
// The piece CopyFrom moves at a time.
constexpr int32_t kCopyPiece = 0x100000;

// True when text is oldText repeated: then replacing every oldText by nothing rightly
// appends no bytes.
bool IsRepeatedText(const char* text, size_t textLength, const char* oldText,
                    int32_t oldLength) {
  if (oldText == nullptr || oldLength <= 0) return false;
  size_t step = static_cast<size_t>(oldLength);
  if (textLength % step != 0) return false;
  for (size_t at = 0; at < textLength; at += step) {
    if (std::memcmp(text + at, oldText, step) != 0) return false;
  }
  return true;
}

}  // namespace

bool FormatLengthField(int64_t value, char* field) {
  char text[32];
  int written = std::snprintf(text, sizeof text, "%10" PRId64, value);
  if (written != kLengthFieldWidth) return false;
  std::memcpy(field, text, kLengthFieldWidth);
  return true;
}

CByteStream::~CByteStream() = default;

void CByteStream::SetBase(int64_t offset) {
  if (offset < 0) return;
  if (position >= 1) position -= offset - base;
  base = offset;
}

const char* CByteStream::GetBytesAt(int64_t offset, int32_t n, int32_t* available) {
  if (available != nullptr) *available = 0;
  if (offset == -1 || n < 0) return nullptr;
  int64_t rangeEnd = 0;
  if (__builtin_add_overflow(offset, static_cast<int64_t>(n), &rangeEnd)) return nullptr;

  int64_t start = WindowStart();
  int32_t got = n;
  if (offset < start || rangeEnd > start + window.GetLength()) {
    if (Seek(offset) != kStreamOk) return nullptr;
    int64_t piece = std::min(std::max(static_cast<int64_t>(n) + kRangeReadAhead,
                                      kMinimumRangeRead),
                             kLargestRead);
    if (Read(static_cast<int32_t>(piece), nullptr) != kStreamOk) return nullptr;
    start = WindowStart();
    got = std::min(n, window.GetLength());
  }
  // A read that found fewer bytes than asked may end before offset.
  if (window.GetLength() == 0 || offset < start || offset > start + window.GetLength()) {
    return nullptr;
  }
  if (available != nullptr) *available = got;
  return window.GetData() + (offset - start);
}

int64_t CByteStream::OffsetOf(const char* pointer) const {
  if (!PointsIntoWindow(pointer)) return -1;
  return WindowStart() + (pointer - window.GetData());
}

CStr* CByteStream::GetWindow() { return &window; }

int32_t CByteStream::WriteEscaped(const void* bytes, int32_t n, int mode) {
  return WriteEscaped(n, bytes, mode);
}

int32_t CByteStream::Write(const void* data, int32_t n) { return Write(n, data); }

int32_t CByteStream::ReadBytes(int32_t n, int32_t* count, const char** data) {
  int32_t result = Read(n, nullptr);
  bool read = (result == kStreamOk);
  if (count != nullptr) *count = read ? window.GetLength() : 0;
  if (data != nullptr) *data = read ? window.GetData() : nullptr;
  return result;
}

int64_t CByteStream::GetPosition() const { return position; }

void CByteStream::SetPosition(int64_t newPosition) { position = newPosition; }

int64_t CByteStream::AddPosition(int64_t n) {
  position += n;
  return n;
}

int32_t CByteStream::Flush(bool) { return kStreamOk; }

int32_t CByteStream::CopyFrom(CByteStream* source) {
  if (source == nullptr) return kStreamOk;
  // Reading and appending one stream would chase its own end.
  if (source == this) return kStreamWriteFailed;
  for (;;) {
    CStr* piece = nullptr;
    if (source->Read(kCopyPiece, &piece) != kStreamOk || piece == nullptr ||
        piece->GetLength() == 0) {
      return kStreamOk;
    }
    if (Write(piece->GetLength(), piece->GetData()) != kStreamOk) return kStreamWriteFailed;
  }
}

int32_t CByteStream::WriteText(const char* text) {
  if (text == nullptr) return Write(0, "");
  size_t textLength = std::strlen(text);
  if (textLength > static_cast<size_t>(INT32_MAX)) return kStreamWriteFailed;
  return Write(static_cast<int32_t>(textLength), text);
}

int32_t CByteStream::WriteStr(const CStr& text) {
  return Write(text.GetLength(), text.GetTextOrEmpty());
}

bool CByteStream::PointsIntoWindow(const char* pointer) const {
  const char* start = window.GetData();
  if (pointer == nullptr || start == nullptr) return false;
  auto at = reinterpret_cast<uintptr_t>(pointer);
  auto first = reinterpret_cast<uintptr_t>(start);
  return at >= first && at <= first + static_cast<uintptr_t>(window.GetLength());
}

int64_t CByteStream::WindowStart() const { return windowEnd - window.GetLength() - base; }

bool CByteStream::ToDataOffset(int64_t offset, int64_t* dataOffset) const {
  return !__builtin_add_overflow(base, offset, dataOffset) && *dataOffset >= 0;
}

int32_t CByteStream::AppendReplacing(CStr& target, const char* text, int32_t oldLength,
                                     const char* oldText, int32_t newLength,
                                     const char* newText) {
  if (text == nullptr || *text == 0) return 0;
  size_t textLength = std::strlen(text);
  if (textLength >= static_cast<size_t>(INT32_MAX)) return -1;
  int32_t appended =
      target.AppendReplacingAllBytes(text, oldLength, oldText, newLength, newText);
  if (appended > 0) return appended;
  // Nothing appended for a non-empty text: either every byte was an old text replaced by
  // nothing, or the buffer could not grow.
  bool replacedByNothing = newText == nullptr || newLength <= 0;
  return replacedByNothing && IsRepeatedText(text, textLength, oldText, oldLength) ? 0 : -1;
}
