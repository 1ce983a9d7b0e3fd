// CHeaderLines: an e-mail header block split in place, one part per header field, with
// folded continuation lines kept inside their field, and the value of a field looked up
// by its name.
//
// Interface: SetBytes(n, bytes, split), SetText(text, split), Adopt(length, buffer, split)
// (a zero-terminated buffer that stays the caller's), GetValue(n, "Name:") and everything
// of CSplitText. Splitting is Split(":", CR LF, tab, blank and double quote as
// continuation characters).
#ifndef SHARED_BASE_STRINGS_HEADER_LINES_H
#define SHARED_BASE_STRINGS_HEADER_LINES_H

#include <cstdint>

#include "shared/base/strings/split_text.h"

class CHeaderLines : public CSplitText {
 public:
  CHeaderLines() : CSplitText(8) {}

  using CSplitText::SetBytes;
  using CSplitText::SetText;
  int32_t SetBytes(int32_t count, const void* bytes, bool split);
  void SetText(const char* text, bool split);
  // Uses the caller's zero-terminated buffer as the text; it is never freed here and must
  // outlive this object (or its next change of text).
  void Adopt(int32_t count, char* buffer, bool split);
  // The value of the first field whose first n bytes equal name (ASCII case ignored),
  // behind those bytes and any blank, tab, CR or LF; null when none does.
  const char* GetValue(int32_t n, const char* name) const;

 private:
  void SplitFields();
};

#endif  // SHARED_BASE_STRINGS_HEADER_LINES_H
