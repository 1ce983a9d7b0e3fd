// CSplitText: splitting a string in place and finding its parts (see split_text.h).
#include "shared/base/strings/split_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_split.h"

namespace {

// strchr also finds the set's own terminator, so without the test for 0 a zero byte in the text
// would count as a member of every set.
bool IsMember(const char* set, char c) { return c != 0 && std::strchr(set, c) != nullptr; }

bool PrefixEqual(const char* part, const char* prefix, int32_t n) {
  return part != nullptr && AsciiStrEqualNoCaseN(part, prefix, n);
}

}  // namespace

CSplitText::CSplitText(int32_t initialCapacity) {
  if (initialCapacity > 0) {
    // When the allocation fails the capacity stays 0, which is no error: AddPart allocates the
    // array on first need.
    parts.reset(new (std::nothrow) char*[static_cast<size_t>(initialCapacity)]());
    if (parts != nullptr) partCapacity = initialCapacity;
  }
}

CSplitText::~CSplitText() {
  FreeParts();
  if (!ownsText) {
    // Not ours: the string must not free it.
    data = nullptr;
    length = 0;
    capacity = 0;
  }
}

// --- Text ------------------------------------------------------------------------------

void CSplitText::ForgetText() {
  // The parts point into the buffer that is about to change, so they go first. An owned buffer is
  // left to the CStr call that follows.
  ClearParts();
  if (!ownsText) {
    data = nullptr;
    length = 0;
    capacity = 0;
    // The object is now an empty string that owns its text, so whatever buffer CStr sets next
    // counts as its own.
    ownsText = 1;
  }
}

// The keyed and unfolding splits may write a zero at data[length], so a non-null buffer needs one
// writable byte behind its count bytes. It must also outlive its use here.
void CSplitText::UseForeignBuffer(int32_t count, char* buffer) {
  ForgetText();
  CStr::Empty();
  data = buffer;
  length = buffer != nullptr ? count : 0;
  capacity = length;
  ownsText = buffer != nullptr ? 0 : 1;
}

int32_t CSplitText::SetBytes(int32_t count, const void* bytes) {
  ForgetText();
  return CStr::SetBytes(count, bytes);
}

void CSplitText::SetText(const char* text) {
  ForgetText();
  CStr::AssignCString(text);
}

void CSplitText::AdoptText(char** text) {
  ForgetText();
  CStr::AdoptCString(text);
}

void CSplitText::AdoptBuffer(int32_t newCapacity, int32_t newLength, char** buffer) {
  ForgetText();
  CStr::Adopt(newCapacity, newLength, buffer);
}

int32_t CSplitText::MakeOwnCopy() {
  if (ownsText) return 1;
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return 0;
  std::memcpy(copy, data, static_cast<size_t>(length));
  copy[length] = 0;
  // Each part keeps its offset: one at data + 5 moves to copy + 5. This has to happen while data
  // still holds the old address; cleared slots stay null.
  for (int32_t i = 0; i < partCount; ++i) {
    if (parts[i] != nullptr) parts[i] = copy + (parts[i] - data);
  }
  data = copy;
  capacity = length + 1;
  ownsText = 1;
  return 1;
}

// --- Parts -----------------------------------------------------------------------------

void CSplitText::FreeParts() {
  ClearParts();
  parts.reset();
  partCapacity = 0;
}

int32_t CSplitText::AddPart(char* part) {
  if (IsFull()) return -1;
  if (partCount >= partCapacity) {
    const int32_t grown = partCapacity > 0 ? partCapacity * 2 : 8;
    if (grown <= partCapacity) return -1;
    // The larger array is filled before it replaces the old one, so a failed allocation leaves the
    // present parts untouched.
    std::unique_ptr<char*[]> bigger(new (std::nothrow) char*[static_cast<size_t>(grown)]());
    if (bigger == nullptr) return -1;
    std::copy(parts.get(), parts.get() + partCount, bigger.get());
    parts = std::move(bigger);
    partCapacity = grown;
  }
  parts[partCount] = part;
  return partCount++;
}

void CSplitText::RemovePartAt(int32_t index) {
  if (index < 0 || index >= partCount) return;
  // Later parts move down one index, unlike ClearPartAt, which keeps the indexes stable. The text
  // itself does not change.
  std::copy(parts.get() + index + 1, parts.get() + partCount, parts.get() + index);
  --partCount;
}

void CSplitText::ClearPartAt(int32_t index) {
  if (index >= 0 && index < partCount) parts[index] = nullptr;
}

char* CSplitText::GetPartAt(int32_t index) const {
  return index >= 0 && index < partCount ? parts[index] : nullptr;
}

// --- Splitting -------------------------------------------------------------------------

int32_t CSplitText::Split(const char* keySeparator, const char* delimiterSet,
                          const char* continuation) {
  if (length == 0 || data == nullptr) return partCount;
  // The set is kept in a member because the split helpers read it there and JoinParts uses it as
  // its default separator.
  delimiters.AssignCString(delimiterSet);
  if (delimiters.GetLength() == 0) return partCount;
  // A key separator takes precedence: continuation then only tells which lines belong together.
  // With neither given, no part is added.
  if (keySeparator != nullptr && *keySeparator != 0) {
    SplitKeyed(keySeparator, continuation);
  } else if (continuation != nullptr && *continuation != 0) {
    SplitUnfolding(continuation);
  }
  return partCount;
}

// Header blocks and "name=value" lists: one part per logical line that holds the key
// separator, continuation lines kept inside it with their line breaks.
void CSplitText::SplitKeyed(const char* keySeparator, const char* continuation) {
  const char* set = delimiters.GetTextOrEmpty();
  const int32_t delimiterCount = delimiters.GetLength();
  const int32_t keyLength = static_cast<int32_t>(std::strlen(keySeparator));
  char* const end = data + length;
  char* cursor = data;
  while (cursor < end && !IsFull()) {
    char* lineEnd = cursor;
    while (lineEnd < end && !IsMember(set, *lineEnd)) ++lineEnd;
    // The search covers only the first physical line, so a separator that appears in a
    // continuation line does not make a part. In a CR LF pair the LF is then seen as an empty line
    // and skipped the same way.
    char* key = static_cast<char*>(
        memmem(cursor, static_cast<size_t>(lineEnd - cursor), keySeparator, keyLength));
    if (key == nullptr) {
      cursor = lineEnd + 1;
      continue;
    }
    char* logicalEnd = end;
    for (char* scan = key + keyLength; scan < end; ++scan) {
      // This bound also keeps scan[1] inside the text. Line breaks at the very end are left to the
      // trimming below.
      if (end - scan < delimiterCount + 1) break;
      // Only the last byte of a run of delimiters can end the line: at CR LF the CR fails, since
      // LF is a delimiter too, and the LF decides by the byte behind it.
      if (IsMember(set, *scan) && !IsMember(set, scan[1]) &&
          !(continuation != nullptr && IsMember(continuation, scan[1]))) {
        logicalEnd = scan;
        break;
      }
    }
    // Steps back from the last delimiter of the run to its first. In "A: 1\r\nB: 2" with ":" as
    // key separator, logicalEnd is 5, the zero goes to 4, and the next part starts at 6.
    char* last = logicalEnd;
    while (last > cursor && IsMember(set, last[-1])) --last;
    *last = 0;  // at the end of the text this is the string's own terminating zero
    AddPart(cursor);
    cursor = last + 1;
    while (cursor < end && IsMember(set, *cursor)) ++cursor;
  }
}

// Text files read as logical lines: a line break followed by a continuation character is
// removed together with that character, joining the two lines. The text is compacted in
// one pass (bytes move down behind each removed fold), so a text of many folded lines
// costs no more than a plain one.
void CSplitText::SplitUnfolding(const char* continuation) {
  // With LF as delimiter and a blank as continuation, "ab\n cd\nef" gives "abcd" and "ef", and the
  // length drops from 9 to 7. write never passes read, so no unread byte is overwritten.
  const char* set = delimiters.GetTextOrEmpty();
  char* const end = data + length;
  char* read = data;
  char* write = data;
  char* lineStart = data;
  while (read < end && !IsFull()) {
    while (read < end && !IsMember(set, *read)) *write++ = *read++;
    // A whole run of delimiters counts as one break, so blank lines between two lines give no part
    // of their own.
    char* const breakStart = read;
    while (read < end && IsMember(set, *read)) ++read;
    if (read < end && IsMember(continuation, *read)) {
      ++read;  // the line break and the one continuation character are dropped
      continue;
    }
    // The line break stays in the text behind the line, its first byte made the line's end.
    char* const lineEnd = write;
    // The ranges may overlap, hence memmove. The zero must be written after the move, which would
    // otherwise put the break's first byte over it.
    std::memmove(write, breakStart, static_cast<size_t>(read - breakStart));
    write += read - breakStart;
    *lineEnd = 0;
    AddPart(lineStart);
    lineStart = write;
  }
  // What the bound of SetMaxParts left unsplit moves down unchanged.
  if (read < end) {
    std::memmove(write, read, static_cast<size_t>(end - read));
    write += end - read;
  }
  length = static_cast<int32_t>(write - data);
  data[length] = 0;
}

int32_t CSplitText::SplitTokens(const char* delimiterSet) {
  if (length == 0 || data == nullptr || delimiterSet == nullptr) return partCount;
  delimiters.AssignCString(delimiterSet);
  char* context = nullptr;
  for (char* token = StrTokR(data, delimiterSet, &context); token != nullptr && !IsFull();
       token = StrTokR(nullptr, delimiterSet, &context)) {
    // Empty tokens give no part.
    if (*token != 0) AddPart(token);
  }
  return partCount;
}

int32_t CSplitText::SplitByString(const char* separator) {
  if (length == 0 || data == nullptr || separator == nullptr || *separator == 0) {
    return partCount;
  }
  delimiters.AssignCString(separator);
  const size_t separatorLength = std::strlen(separator);
  char* const end = data + length;
  char* cursor = data;
  while (cursor < end && !IsFull()) {
    char* hit = static_cast<char*>(
        memmem(cursor, static_cast<size_t>(end - cursor), separator, separatorLength));
    char* pieceEnd = hit != nullptr ? hit : end;
    // Only the separator's first byte is overwritten; the cursor then skips all of it. "a--b----c"
    // split by "--" gives "a", "b" and "c", as the empty piece is not added. The last piece ends
    // at the string's own terminator.
    if (hit != nullptr) *hit = 0;
    if (pieceEnd > cursor) AddPart(cursor);
    if (hit == nullptr) break;
    cursor = hit + separatorLength;
  }
  return partCount;
}

// --- Lookups ---------------------------------------------------------------------------

int32_t CSplitText::JoinParts(CStr& out, const char* separator) const {
  // The default is the whole delimiter set as one string, so a set of CR LF puts a full line break
  // behind each part. Cleared slots still get their separator: "a", null, "c" with "&" become
  // "a&&c&".
  const char* between = separator != nullptr ? separator : delimiters.GetTextOrEmpty();
  for (int32_t i = 0; i < partCount; ++i) {
    if (parts[i] != nullptr) out.Append(parts[i]);
    out.Append(between);
  }
  return partCount;
}

int32_t CSplitText::FindPart(const char* prefix, int32_t n, int32_t mode,
                             const char* valuePrefix, int32_t valueLength) const {
  if (prefix == nullptr || n < 0) return -1;
  if (mode == kFindFirstPart) {
    for (int32_t i = 0; i < partCount; ++i) {
      if (!PrefixEqual(parts[i], prefix, n)) continue;
      if (valuePrefix != nullptr) {
        const int32_t count =
            valueLength < 0 ? static_cast<int32_t>(std::strlen(valuePrefix)) : valueLength;
        // The value is compared directly behind the prefix: "key=" with n 4 and the value prefix
        // "ye" finds "KEY=Yes".
        if (!AsciiStrEqualNoCaseN(parts[i] + n, valuePrefix, count)) continue;
      }
      return i;
    }
  } else if (mode == kFindLastPart) {
    for (int32_t i = partCount - 1; i >= 0; --i) {
      if (PrefixEqual(parts[i], prefix, n)) return i;
    }
  }
  return -1;
}

char* CSplitText::GetPart(const char* prefix, int32_t n, int32_t mode) const {
  // A failed search yields -1, which GetPartAt turns into null.
  return GetPartAt(FindPart(prefix, n, mode, nullptr, -1));
}

int32_t CSplitText::RemovePartsByPrefix(const char* prefix, int32_t n, int32_t flags) {
  // The front wins when both directions are set. kRemoveEveryMatch alone names no direction and
  // removes nothing; it has to be combined with one.
  const bool fromFront = flags == 0 || (flags & kRemoveFromFront) != 0;
  const bool fromBack = !fromFront && (flags & kRemoveFromBack) != 0;
  if (!fromFront && !fromBack) return 0;
  if (n > 0 && prefix == nullptr) return 0;
  for (int32_t step = 0; step < partCount; ++step) {
    const int32_t i = fromFront ? step : partCount - 1 - step;
    // Slots already cleared are passed over, so repeated calls with n 0 clear one further part
    // each time.
    if (parts[i] == nullptr || (n > 0 && !PrefixEqual(parts[i], prefix, n))) continue;
    parts[i] = nullptr;
    if ((flags & kRemoveEveryMatch) == 0) break;
  }
  return 0;
}

void CSplitText::Sort(bool caseSensitive) {
  auto compare = caseSensitive ? CompareTextExact : CompareTextNoCase;
  // Only the pointers are reordered, so indexes found earlier no longer hold. Cleared slots sort
  // to the front, and two nulls compare as equal, which std::sort needs for a consistent order.
  std::sort(parts.get(), parts.get() + partCount, [compare](const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
    return compare(a, b) < 0;
  });
}

int64_t CSplitText::MemoryUse() const {
  return int64_t{capacity} + 4 * int64_t{partCapacity} + 48;
}
