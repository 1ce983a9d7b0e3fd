// CSplitText: a text copied once and cut in place into parts at a delimiter, so that a
// head of "Name: value" lines or a query string of "name=value" pieces can be looked up
// part by part without one heap block per part.
//
// Interface: Split (copy and cut), GetCount, GetPart, FindPart (first part that begins
// with a prefix, ASCII case ignored), FindValue (first "key<separator>value" part with
// that key), RemoveAt, Empty.
//
// Invariants: every part is a zero-terminated text inside the one owned copy (the first
// byte of each delimiter is overwritten with a zero); starts[i] is the offset of part i
// in that copy. Callers may edit a part in place as long as it does not grow (URL
// decoding shrinks it). A part that held a zero byte before splitting reads as ending
// there.
//
// Security: the number of parts is bounded by the caller (maxParts), so a hostile text of
// delimiters costs at most one offset per kept part on top of the copy.
#ifndef SHARED_BASE_STRINGS_SPLIT_TEXT_H
#define SHARED_BASE_STRINGS_SPLIT_TEXT_H

#include <cstdint>

#include "shared/base/lists/fixed_array.h"
#include "shared/base/strings/str.h"

class CSplitText {
 public:
  CSplitText() : starts(0) {}
  CSplitText(const CSplitText&) = delete;
  CSplitText& operator=(const CSplitText&) = delete;

  // Replaces the content by a copy of count bytes cut at every occurrence of delimiter
  // (exact bytes; a null or empty delimiter leaves the copy as one part). Empty parts are
  // dropped unless keepEmpty. At most maxParts parts are kept (negative: no limit); the
  // text behind the last kept part is dropped. Answers the number of parts, or -1 (and an
  // empty split) when memory runs out.
  int32_t Split(int32_t count, const char* text, const char* delimiter, bool keepEmpty,
                int32_t maxParts);

  int32_t GetCount() const { return starts.count; }
  // Part index, or null outside [0, count).
  char* GetPart(int32_t index) const;
  // The index of the first part at or after `from` whose first count bytes equal prefix
  // ignoring ASCII case; -1 when none does (or for a null prefix or count < 0).
  int32_t FindPart(int32_t count, const char* prefix, int32_t from) const;
  // The first part whose key (the count bytes of name, ASCII case ignored) is followed at
  // once by separator: a pointer behind the separator, or null.
  char* FindValue(int32_t count, const char* name, char separator) const;
  // Drops part index from the list (its bytes stay in the copy); outside does nothing.
  void RemoveAt(int32_t index);
  void Empty();

 private:
  CStr text;
  CIntArray starts;
};

#endif  // SHARED_BASE_STRINGS_SPLIT_TEXT_H
