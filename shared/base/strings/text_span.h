// CTextSpan: the small holder of a text that either points into someone else's buffer
// (a header value inside a parsed header block) or owns a heap copy.
//
// Interface: GetData, GetLength, IsOwned; SetCopy(bytes, count) makes the span own a
// copy. The e-mail model builds on it (pointing at parsed bytes, taking over buffers).
//
// Invariants: owned == 1 means data came from the C heap (malloc/strdup) and the span
// frees it; owned == 0 means the bytes belong to someone else and outlive the span. An
// owned text is always zero-terminated at length.
#ifndef SHARED_BASE_STRINGS_TEXT_SPAN_H
#define SHARED_BASE_STRINGS_TEXT_SPAN_H

#include <cstdint>

class CTextSpan {
 public:
  CTextSpan() = default;
  virtual ~CTextSpan();
  CTextSpan(const CTextSpan&) = delete;
  CTextSpan& operator=(const CTextSpan&) = delete;

  virtual const char* GetData() const { return data; }
  virtual int32_t GetLength() const { return length; }
  bool IsOwned() const { return owned != 0; }

  // Replaces the span by an owned copy (the old owned text is freed; bytes may point
  // into it). count -1: a copy of the zero-terminated text, answer 0. Otherwise a copy
  // of count bytes plus a terminating zero, answer count. A null text gives an empty
  // span. -1 (and an empty span) when memory runs out.
  int32_t SetCopy(const char* bytes, int32_t count);

 protected:
  char* data = nullptr;
  int32_t length = 0;
  int32_t owned = 0;
};

#endif  // SHARED_BASE_STRINGS_TEXT_SPAN_H
