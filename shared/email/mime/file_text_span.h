// CFileTextSpan: a text span that also stands for a window of a byte stream (an offset
// from the stream's base and a length), so that the raw source, header block and body of
// a stored message are referred to without being loaded.
//
// Interface: SetWindow(offset, length) (drops any held text), TakeOwnership(length,
// &buffer) (holds a caller's malloc'ed bytes), GetOffset, HoldsText, LoadData(stream).
//
// Invariant: offset -1 means the bytes are held in memory; otherwise the span holds no
// text and LoadData reads it from the stream on demand (the answer lives in the stream's
// window and is valid until the stream reads again).
#ifndef SHARED_EMAIL_MIME_FILE_TEXT_SPAN_H
#define SHARED_EMAIL_MIME_FILE_TEXT_SPAN_H

#include <cstdint>

#include "shared/base/strings/text_span.h"

class CByteStream;

class CFileTextSpan : public CTextSpan {
 public:
  CFileTextSpan() = default;
  CFileTextSpan(int64_t windowOffset, int32_t windowLength) { SetWindow(windowOffset, windowLength); }

  void SetWindow(int64_t windowOffset, int32_t windowLength);
  // Holds the malloc'ed buffer of length bytes (-1: up to its terminating zero); *buffer
  // is cleared. The offset becomes -1 unless keepOffset is set.
  void TakeOwnership(int32_t count, char** buffer, bool keepOffset);
  // Holds a copy of the bytes; offset -1.
  int32_t SetHeldCopy(const char* bytes, int32_t count);

  int64_t GetOffset() const { return offset; }
  bool HoldsText() const { return data != nullptr; }
  // The held text, else the window's bytes read through the stream (null when the
  // stream cannot deliver all of them; *available, may be null, receives how many it
  // could).
  const char* LoadData(CByteStream* stream, int32_t* available) const;

 private:
  int64_t offset = -1;
};

#endif  // SHARED_EMAIL_MIME_FILE_TEXT_SPAN_H
