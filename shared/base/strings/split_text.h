// CSplitText: a string cut into parts in place. The parts point into the string's own
// text, whose separators have been overwritten with zero bytes, so that a block of lines,
// a query string or a header block can be split without copying and then searched by
// prefix.
//
// Interface:
//   text: SetBytes, SetText, AdoptText, AdoptBuffer (take over a heap buffer), MakeOwnCopy
//       (copy a text that lives elsewhere into an own buffer, parts moved along);
//   splitting: Split(keySeparator, delimiters, continuation) in key mode (header blocks,
//       "name=value" lists: lines without the key separator give no part; continuation
//       lines stay inside their line) or unfolding mode (logical lines of a text file:
//       continuation lines are joined in place); SplitTokens(delimiters);
//       SplitByString(separator). Parts are appended to those already present;
//   parts: GetPartCount, GetPartAt, AddPart, RemovePartAt, ClearParts, FreeParts,
//       FindPart(prefix, n, mode, valuePrefix, valueLength), GetPart(prefix, n, mode),
//       RemovePartsByPrefix(prefix, n, flags), JoinParts, Sort, MemoryUse;
//   SetMaxParts(n): the splits stop adding parts at n (negative: no bound).
//
// Invariants: every non-null part points into the current text buffer; any change of the
// text first forgets the parts. A slot may be null after RemovePartsByPrefix. When the
// text is not owned (CHeaderLines::Adopt), the buffer belongs to the caller and is never
// freed, grown or reallocated here: a change of the text first lets go of it. The CStr
// operations that grow or replace the buffer know nothing of this: call MakeOwnCopy
// before editing such a text through them.
//
// Security: splits walk the text only up to its length. With SetMaxParts the part array
// of a hostile text made of separators stays bounded.
#ifndef SHARED_BASE_STRINGS_SPLIT_TEXT_H
#define SHARED_BASE_STRINGS_SPLIT_TEXT_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

// Modes of CSplitText::FindPart.
inline constexpr int32_t kFindFirstPart = 1;
inline constexpr int32_t kFindLastPart = 2;
// Flags of CSplitText::RemovePartsByPrefix.
inline constexpr int32_t kRemoveFromFront = 0x1;
inline constexpr int32_t kRemoveFromBack = 0x2;
inline constexpr int32_t kRemoveEveryMatch = 0x10;

class CSplitText : public CStr {
 public:
  explicit CSplitText(int32_t partCapacity = 8);
  ~CSplitText() override;
  CSplitText(const CSplitText&) = delete;
  CSplitText& operator=(const CSplitText&) = delete;

  int32_t SetBytes(int32_t count, const void* bytes);
  void SetText(const char* text);
  // Takes over a malloc'ed zero-terminated text; *text is cleared.
  void AdoptText(char** text);
  // Takes over a malloc'ed buffer with its capacity and length; *buffer is cleared.
  void AdoptBuffer(int32_t newCapacity, int32_t newLength, char** buffer);
  // A text that lives elsewhere is copied into an own buffer; 0 when memory runs out (the
  // text then stays where it is).
  int32_t MakeOwnCopy();
  bool OwnsText() const { return ownsText != 0; }

  void ClearParts() { partCount = 0; }
  void FreeParts();
  // Appends a part (the part array doubles when full); the index, or -1 when the array
  // cannot grow or the bound of SetMaxParts is reached.
  int32_t AddPart(char* part);
  void RemovePartAt(int32_t index);
  // Clears the slot (partCount stays); an index outside the parts does nothing.
  void ClearPartAt(int32_t index);
  int32_t GetPartCount() const { return partCount; }
  // The part at index (null for an index outside the parts or a cleared slot).
  char* GetPartAt(int32_t index) const;
  void SetMaxParts(int32_t bound) { maxParts = bound; }

  // The number of parts afterwards.
  virtual int32_t Split(const char* keySeparator, const char* delimiters,
                        const char* continuation);
  int32_t SplitTokens(const char* delimiters);
  int32_t SplitByString(const char* separator);

  // Appends every part followed by the separator (null: the delimiters of the last
  // split); the number of parts.
  int32_t JoinParts(CStr& out, const char* separator) const;
  // Mode 1: the first part whose first n bytes equal prefix (ASCII case ignored) and,
  // when valuePrefix is given, whose rest begins with valuePrefix (case ignored; its
  // first valueLength bytes, -1 for all of it); mode 2: the last part whose first n bytes
  // equal prefix. -1 when none does, for other modes, n < 0 or a null prefix.
  int32_t FindPart(const char* prefix, int32_t n, int32_t mode, const char* valuePrefix,
                   int32_t valueLength) const;
  char* GetPart(const char* prefix, int32_t n, int32_t mode) const;
  // Clears the slot (partCount stays) of the first part whose first n bytes equal prefix
  // (n 0: any part), from the front (flags 0 or 0x1) or the back (0x2); of every such
  // part with 0x10. Answers 0.
  int32_t RemovePartsByPrefix(const char* prefix, int32_t n, int32_t flags);
  virtual void Sort(bool caseSensitive);
  int64_t MemoryUse() const;

 protected:
  // Forgets the parts and, when the text lives elsewhere, lets go of it (without freeing
  // it), so that the string may change its buffer.
  void ForgetText();
  // Makes the text one that lives elsewhere: it is never freed here.
  void UseForeignBuffer(int32_t count, char* buffer);

  const CStr& GetDelimiters() const { return delimiters; }

 private:
  bool IsFull() const { return maxParts >= 0 && partCount >= maxParts; }
  void SplitKeyed(const char* keySeparator, const char* continuation);
  void SplitUnfolding(const char* continuation);

  int32_t partCount = 0;
  int32_t partCapacity = 0;
  std::unique_ptr<char*[]> parts;
  int32_t ownsText = 1;
  CStr delimiters;
  int32_t maxParts = -1;
};

#endif  // SHARED_BASE_STRINGS_SPLIT_TEXT_H
