// CStr storage: construction, ownership transfer, growth, assignment, appends, cutting and
// the length-prefixed file form.
//
// Security: appends and inserts may be handed bytes that lie inside the string's own
// buffer (a string appended to itself); every operation that reallocates first takes a
// copy of such bytes or rebases the pointer, so a moved block is never read.
#include "shared/base/strings/str.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "shared/base/strings/str_search.h"

namespace {

// A large string grows by its own size, but by no more than this at a time.
constexpr int64_t kGrowthStepCap = 2097152;

// Only the first byte is tested, and the end of the block is exclusive. A null block gives false,
// so a string without storage needs no check by the caller.
bool PointsInto(const void* bytes, const char* block, int32_t blockSize) {
  const char* p = static_cast<const char*>(bytes);
  return block != nullptr && p >= block && p < block + blockSize;
}

// The result exceeds capacity + count, so the append fits unless the caller's limit cuts it.
// Capacity 100 with count 10 gives 100 + 100 + 8 = 208; with count 300 it gives 100 + 600 + 8 =
// 708. The sum is 64-bit so that callers can clamp it to INT32_MAX before it is narrowed.
int64_t AppendGrowthSize(int64_t capacity, int64_t count) {
  return capacity + std::max(2 * count, std::min(capacity, kGrowthStepCap)) + 8;
}

}  // namespace

// --- CBinStr ---------------------------------------------------------------------------

CBinStr::CBinStr(int32_t newCapacity) {
  // The capacity includes the terminator, so a block of newCapacity bytes holds one character
  // fewer.
  if (newCapacity > 0 && ReallocateBlock(newCapacity) > 0) data[0] = 0;
}

CBinStr::CBinStr(int32_t count, const void* bytes) {
  // A negative count or null bytes make an empty string, which still gets a one-byte block for its
  // terminator.
  if (count < 0 || bytes == nullptr) count = 0;
  if (ReallocateBlock(static_cast<int64_t>(count) + 1) == 0) return;
  if (count > 0) memcpy(data, bytes, count);
  length = count;
  data[length] = 0;
}

// Null or empty text allocates nothing, so a string of length 0 may have no block at all; this is
// why other methods test data before writing a terminator.
CBinStr::CBinStr(const char* text) {
  if (text == nullptr || *text == 0) return;
  size_t textLength = strlen(text);
  if (textLength >= INT32_MAX) return;
  if (ReallocateBlock(static_cast<int64_t>(textLength) + 1) == 0) return;
  memcpy(data, text, textLength + 1);
  length = static_cast<int32_t>(textLength);
}

// Takes the caller's block over without copying and clears the caller's pointer. The block must
// come from malloc, since it is later passed to realloc and free. A text too long for an int32_t
// length stays with the caller.
CBinStr::CBinStr(char** text) {
  if (text == nullptr || *text == nullptr) return;
  size_t textLength = strlen(*text);
  if (textLength >= INT32_MAX) return;
  data = *text;
  *text = nullptr;
  length = static_cast<int32_t>(textLength);
  capacity = length + 1;
}

CBinStr::CBinStr(const CBinStr& other) {
  if (ReallocateBlock(static_cast<int64_t>(other.length) + 1) == 0) return;
  if (other.length > 0) memcpy(data, other.data, other.length);
  length = other.length;
  data[length] = 0;
}

CBinStr::CBinStr(CBinStr&& other) noexcept
    : length(other.length), capacity(other.capacity), data(other.data) {
  // The source must let go of the block, or both destructors would free it.
  other.data = nullptr;
  other.length = 0;
  other.capacity = 0;
}

CBinStr& CBinStr::operator=(const CBinStr& other) {
  if (this != &other) StoreBytes(other.length, other.data);
  return *this;
}

CBinStr& CBinStr::operator=(CBinStr&& other) noexcept {
  if (this != &other) {
    // The old block is released before its pointer is overwritten; the self-check above keeps this
    // from freeing the block about to be taken.
    FreeBuffer();
    data = other.data;
    length = other.length;
    capacity = other.capacity;
    other.data = nullptr;
    other.length = 0;
    other.capacity = 0;
  }
  return *this;
}

CBinStr::~CBinStr() { free(data); }

void CBinStr::FreeBuffer() {
  free(data);
  data = nullptr;
  length = 0;
  capacity = 0;
}

// Resizes the block and returns the capacity now in force. A refused size or a failed realloc
// leaves block, content and capacity as they were, so callers detect failure by comparing the
// result with what they asked for, not by looking for zero.
int32_t CBinStr::ReallocateBlock(int64_t size) {
  if (size <= 0 || size > INT32_MAX) return capacity;
  char* block = static_cast<char*>(realloc(data, static_cast<size_t>(size)));
  if (block == nullptr) return capacity;
  bool fresh = (data == nullptr);
  data = block;
  capacity = static_cast<int32_t>(size);
  if (fresh) {
    length = 0;
    data[0] = 0;
  } else if (length >= capacity) {
    // A shrink below the content keeps what fits, still terminated.
    length = capacity - 1;
    data[length] = 0;
  }
  return capacity;
}

// The shared assignment routine: it replaces the content and returns the new length. Zero,
// negative or null input empties the string but keeps its block for reuse. If memory runs out, the
// old content and length stay.
int32_t CBinStr::StoreBytes(int32_t count, const void* bytes) {
  if (count <= 0 || bytes == nullptr) {
    length = 0;
    if (data) data[0] = 0;
    return 0;
  }
  const char* source = static_cast<const char*>(bytes);
  if (count >= capacity) {
    // After an ownership transfer the counted capacity can equal the length, so even the
    // string's own bytes may need the larger block: find them again after it moved.
    ptrdiff_t offset = PointsInto(source, data, capacity + 1) ? source - data : -1;
    // A result of at most count leaves no byte for the terminator, so the copy is given up before
    // anything is overwritten.
    if (ReallocateBlock(static_cast<int64_t>(count) + 2) <= count) return length;
    if (offset >= 0) source = data + offset;
  }
  // Source and destination overlap when the string is assigned a piece of itself, hence memmove.
  memmove(data, source, count);
  length = count;
  data[length] = 0;
  return length;
}

// --- CStr: assignment and ownership ----------------------------------------------------

CStr& CStr::operator=(const CStr& other) {
  if (this != &other) StoreBytes(other.length, other.data);
  return *this;
}

CStr& CStr::operator=(CStr&& other) noexcept {
  CBinStr::operator=(static_cast<CBinStr&&>(other));
  return *this;
}

int32_t CStr::SetBytes(int32_t count, const void* bytes) { return StoreBytes(count, bytes); }

// Null empties the string, while a text too long for the length field leaves it unchanged.
void CStr::AssignCString(const char* text) {
  if (text == nullptr) {
    Empty();
    return;
  }
  size_t textLength = strlen(text);
  if (textLength >= INT32_MAX) return;
  StoreBytes(static_cast<int32_t>(textLength), text);
}

void CStr::Assign(const CStr& other) { StoreBytes(other.length, other.data); }

void CStr::Empty() {
  length = 0;
  if (data) data[0] = 0;
}

// The old block is freed first, even when there is nothing to adopt, so a null argument leaves the
// string without storage. Capacity is set to the length and does not count the terminator; the
// next append therefore reallocates rather than rely on room it doesn't know of.
char* CStr::AdoptBuffer(char** text) {
  FreeBuffer();
  if (text == nullptr || *text == nullptr) return nullptr;
  size_t textLength = strlen(*text);
  data = *text;
  *text = nullptr;
  length = static_cast<int32_t>(std::min<size_t>(textLength, INT32_MAX - 1));
  capacity = length;
  return data;
}

// The move leaves the other string empty. Capacity is then lowered to the length, as in
// AdoptBuffer, whatever the block's real size.
char* CStr::TakeBuffer(CStr& other) {
  if (&other == this) return data;
  CBinStr::operator=(static_cast<CBinStr&&>(other));
  capacity = length;
  return data;
}

// Takes a block whose size and length the caller already knows, so it may contain zero bytes. The
// caller's pointer is cleared in each case.
char* CStr::Adopt(int32_t newCapacity, int32_t newLength, char** buffer) {
  char* given = buffer ? *buffer : nullptr;
  FreeBuffer();
  if (buffer) *buffer = nullptr;
  if (given == nullptr) return nullptr;
  data = given;
  capacity = newCapacity;
  length = newLength;
  // With equal length and capacity no terminator is written, because that byte would lie outside
  // the stated capacity.
  if (length < capacity) data[length] = 0;
  return given;
}

// The copy belongs to the caller, who releases it with free. An empty string still gives a
// one-byte block, so null means that the allocation failed.
char* CStr::MallocCopy() const {
  char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return nullptr;
  if (length > 0) memcpy(copy, data, length);
  copy[length] = 0;
  return copy;
}

// --- Capacity -------------------------------------------------------------------------

int32_t CStr::Reallocate(int32_t size) { return ReallocateBlock(size); }

// Sets the block to exactly count + 1 bytes, so a smaller count shrinks it and ReallocateBlock
// cuts the content to fit.
void CStr::SetCapacity(int32_t count, bool zeroFill) {
  ReallocateBlock(static_cast<int64_t>(count) + 1);
  if (zeroFill && data) memset(data, 0, capacity);
}

// Only grows: with capacity 20, a count of 16 changes nothing and 17 reallocates to 33. The fill
// starts behind the content, which is kept.
void CStr::Reserve(int32_t count, bool zeroFill) {
  if (count > capacity - 4) ReallocateBlock(static_cast<int64_t>(count) + 16);
  if (zeroFill && data && capacity > length) memset(data + length, 0, capacity - length);
}

// --- Appending ------------------------------------------------------------------------

bool CStr::GrowForAppend(int32_t count) {
  // Growth starts while up to four bytes are still spare. If it fails, the append can go ahead in
  // the old block: at capacity 100, length 90 and count 8, 98 is over 96 and asks for more, yet 98
  // characters and the terminator fit.
  int64_t needed = static_cast<int64_t>(length) + count;
  if (needed > static_cast<int64_t>(capacity) - 4) {
    int64_t grown = std::min<int64_t>(AppendGrowthSize(capacity, count), INT32_MAX);
    ReallocateBlock(grown);
  }
  return needed < capacity;
}

// Expects readable bytes whenever count is positive; AppendBytes and Append check for null first.
// A count of zero still passes through the growth step, so an unallocated string gets a block and
// a terminator.
int32_t CStr::AppendBytesUnchecked(int32_t count, const void* bytes) {
  if (count < 0) return length;
  const char* source = static_cast<const char*>(bytes);
  if (static_cast<int64_t>(length) + count > static_cast<int64_t>(capacity) - 4) {
    // The bytes may be our own: remember where they lie relative to the block.
    ptrdiff_t offset = PointsInto(source, data, capacity) ? source - data : -1;
    if (!GrowForAppend(count)) return length;
    if (offset >= 0) source = data + offset;
  }
  if (count > 0) memmove(data + length, source, count);
  length += count;
  data[length] = 0;
  return length;
}

int32_t CStr::AppendBytes(int32_t count, const void* bytes) {
  if (count <= 0 || bytes == nullptr) return length;
  return AppendBytesUnchecked(count, bytes);
}

int32_t CStr::Append(const char* text) {
  // Returns 0 here, not the current length; the other exits return the length.
  if (text == nullptr || *text == 0) return 0;
  size_t textLength = strlen(text);
  if (textLength >= INT32_MAX) return length;
  return AppendBytesUnchecked(static_cast<int32_t>(textLength), text);
}

int32_t CStr::AppendCStr(const CStr& other) { return AppendBytes(other.length, other.data); }

int32_t CStr::AppendChar(char c) { return AppendBytesUnchecked(1, &c); }

// Copies up to, but not including, the stop character or the end of the text; a stop of 0 takes it
// all. It first fills the room at hand and reallocates at most once. With capacity 10, length 7
// and "abcdef", "ab" goes in directly, then the block grows to 28 and "cdef" follows.
int32_t CStr::AppendUpToChar(const char* text, char stop) {
  if (text == nullptr) text = "";
  const char* cursor = text;
  while (*cursor != stop && *cursor != 0 && length < capacity - 1) {
    data[length++] = *cursor++;
  }
  if (*cursor != stop && *cursor != 0) {
    // The buffer is full before the end: measure the rest and copy it in one piece.
    const char* end = cursor;
    while (*end != 0 && *end != stop) ++end;
    int64_t rest = end - cursor;
    if (length + rest < INT32_MAX) {
      ptrdiff_t offset = PointsInto(cursor, data, capacity) ? cursor - data : -1;
      int64_t grown = std::min<int64_t>(AppendGrowthSize(capacity, rest), INT32_MAX);
      // The result must exceed the final length to leave room for the terminator. On failure the
      // characters already copied stay, and the string is terminated behind them.
      if (ReallocateBlock(grown) > length + rest) {
        if (offset >= 0) cursor = data + offset;
        memmove(data + length, cursor, rest);
        length += static_cast<int32_t>(rest);
      }
    }
  }
  if (data) data[length] = 0;
  return length;
}

int32_t CStr::PrependBytes(int32_t count, const void* bytes) {
  if (count <= 0 || bytes == nullptr) return length;
  // An exact fit: putting 6 bytes before 5 needs 12 with the terminator. The sum is 64-bit so that
  // the limit check sees the true value.
  int64_t size = static_cast<int64_t>(length) + count + 1;
  if (size > INT32_MAX) return length;
  // Bytes from our own buffer would move under us: work from a copy.
  CStr own;
  if (PointsInto(bytes, data, capacity)) {
    own.SetBytes(count, bytes);
    // A shorter copy means that its allocation failed; the string is still untouched at this
    // point.
    if (own.GetLength() != count) return length;
    bytes = own.GetData();
  }
  if (ReallocateBlock(size) != size) return length;
  // The content moves up before the new bytes are written, since they land where it stood.
  memmove(data + count, data, length);
  memcpy(data, bytes, count);
  length += count;
  data[length] = 0;
  return length;
}

int32_t CStr::ReplaceRange(int32_t oldCount, int32_t position, int32_t count, const void* bytes) {
  // Position is clamped first because the limit for oldCount depends on it. Out-of-range values
  // thus shrink to the part that exists, and a position past the end appends.
  position = std::clamp(position, 0, length);
  oldCount = std::clamp(oldCount, 0, length - position);
  if (count < 0 || bytes == nullptr) count = 0;
  // Negative when the new bytes are fewer than the old. In "abcdef", replacing 2 bytes at position
  // 1 with "XYZ" gives growth 1 and a tail of 3, and the result is "aXYZdef".
  int64_t growth = static_cast<int64_t>(count) - oldCount;
  if (static_cast<int64_t>(length) + growth >= INT32_MAX - 4) return length;
  CStr own;
  if (PointsInto(bytes, data, capacity)) {
    own.SetBytes(count, bytes);
    if (own.GetLength() != count) return length;
    bytes = own.GetData();
  }
  // Keeps four spare bytes beyond the change in length. A replacement that shortens the text by
  // four or more never reallocates.
  if (static_cast<int64_t>(capacity) - length < growth + 4) {
    int64_t size = static_cast<int64_t>(capacity) + growth + 4;
    if (ReallocateBlock(size) != size) return length;
  }
  int32_t tail = length - position - oldCount;
  // The tail has to move before the new bytes are copied, or a longer replacement would overwrite
  // its start.
  memmove(data + position + count, data + position + oldCount, tail);
  if (count > 0) memcpy(data + position, bytes, count);
  length = static_cast<int32_t>(length + growth);
  data[length] = 0;
  return length;
}

// --- Number and word appends ---------------------------------------------------------------

namespace {

// Writes the decimal digits of `value` so that they end at `end`; returns their start.
char* DecimalDigits(uint64_t value, char* end) {
  char* cursor = end;
  // The test comes after the first digit, so zero is written as "0".
  do {
    *--cursor = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return cursor;
}

char* UpperHexDigits(uint64_t value, char* end) {
  static const char kDigits[] = "0123456789ABCDEF";
  char* cursor = end;
  // The test comes first here, so zero gives no digits and the returned start equals the end.
  while (value != 0) {
    *--cursor = kDigits[value & 15];
    value >>= 4;
  }
  return cursor;
}

}  // namespace

int32_t CStr::AppendInt(int32_t value) { return AppendInt64(value); }

int32_t CStr::AppendLong(long value) { return AppendInt64(value); }

int32_t CStr::AppendInt64(int64_t value) {
  char buffer[24];
  char* end = buffer + sizeof buffer - 1;
  *end = 0;
  // Negating as unsigned also works for the smallest int64_t, whose magnitude has no signed form.
  // The longest result, 19 digits with sign and terminator, takes 21 of the 24 bytes.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* start = DecimalDigits(magnitude, end);
  if (value < 0) *--start = '-';
  return AppendUpToChar(start, 0);
}

int32_t CStr::AppendUInt64(uint64_t value) {
  char buffer[24];
  char* end = buffer + sizeof buffer - 1;
  *end = 0;
  return AppendUpToChar(DecimalDigits(value, end), 0);
}

int32_t CStr::AppendHex(uint32_t value) { return AppendHex64(value); }

int32_t CStr::AppendHex64(uint64_t value) {
  char buffer[20];
  char* end = buffer + sizeof buffer - 1;
  *end = 0;
  return AppendUpToChar(UpperHexDigits(value, end), 0);
}

int32_t CStr::AppendIPv4(uint32_t address) {
  if (capacity < length + 16) ReallocateBlock(static_cast<int64_t>(capacity) + 32);
  char buffer[16];
  char* cursor = buffer;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) *cursor++ = '.';
    char digits[4];
    char* digitsEnd = digits + sizeof digits;
    char* start = DecimalDigits((address >> (8 * octet)) & 0xFF, digitsEnd);
    while (start < digitsEnd) *cursor++ = *start++;
  }
  *cursor = 0;
  return AppendUpToChar(buffer, 0);
}

int32_t CStr::AppendOnOff(int flag) { return AppendUpToChar(flag ? "on" : "off", 0); }

// --- Splitting and cutting --------------------------------------------------------------

std::unique_ptr<CStr> CStr::SplitAt(int32_t position) {
  if (position < 0) position = 0;
  // At or past the end this string stays whole and the caller gets a new object, whereas
  // SplitOffTail returns null.
  if (position >= length) return std::make_unique<CStr>(length);
  auto tail = std::make_unique<CStr>(length - position, data + position);
  // Cutting comes after the tail is copied, because the terminator overwrites the tail's first
  // byte. "abcdef" split at 2 leaves "ab" and returns "cdef".
  length = position;
  data[length] = 0;
  return tail;
}

std::unique_ptr<CBinStr> CStr::SplitOffTail(int32_t position) {
  if (position < 0) position = 0;
  if (position >= length) return nullptr;
  auto tail = std::make_unique<CBinStr>(length - position, data + position);
  length = position;
  data[length] = 0;
  return tail;
}

int32_t CStr::KeepMid(int32_t position, int32_t count) {
  // A position beyond the end changes nothing, but one exactly at the end empties the string.
  if (data == nullptr || position > length) return length;
  if (position < 0) position = 0;
  if (count < 0) count = 0;
  // Comparing with the remaining length avoids adding position and count, so a huge count simply
  // means everything to the end.
  int32_t kept = std::min(count, length - position);
  memmove(data, data + position, kept);
  length = kept;
  data[length] = 0;
  return length;
}

char* CStr::KeepBetween(const char* startMarker, const char* endMarker, bool keepMarkers) {
  if (length == 0) return nullptr;
  int32_t startLength = startMarker ? static_cast<int32_t>(strlen(startMarker)) : 0;
  int32_t endLength = endMarker ? static_cast<int32_t>(strlen(endMarker)) : 0;

  int32_t begin = 0;
  bool startFound = false;
  if (startLength > 0) {
    // The first start marker pairs with the last end marker, so the widest span is kept:
    // "x[a][b]y" between "[" and "]" gives "a][b". A marker that is null, empty or not found
    // leaves its side at the edge of the string.
    const char* hit = MemFind(data, length, startMarker, startLength);
    if (hit) {
      begin = static_cast<int32_t>(hit - data) + startLength;
      startFound = true;
    }
  }
  int32_t end = length;
  bool endFound = false;
  if (endLength > 0) {
    const char* hit = MemFindLast(data, length, endMarker, endLength);
    // An end marker at the very start is ignored, and the text then runs to the end of the string.
    if (hit && hit != data) {
      end = static_cast<int32_t>(hit - data);
      endFound = true;
    }
  }
  if (keepMarkers) {
    if (startFound) begin -= 1;
    if (endFound) end += endLength;
  }
  // An end marker before the start marker leaves nothing sensible to keep: the string
  // stays as it was rather than ending up cut behind its recorded length.
  if (end < begin) return data;
  memmove(data, data + begin, end - begin);
  length = end - begin;
  data[length] = 0;
  return data;
}

// --- File form ----------------------------------------------------------------------------

bool CStr::WriteToFile(FILE* stream) const {
  uint32_t value = static_cast<uint32_t>(length);
  // The length is written lowest byte first whatever the machine's byte order: 258 becomes 02 01
  // 00 00. ReadFromFile puts it together the same way.
  unsigned char header[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                             static_cast<unsigned char>(value >> 16),
                             static_cast<unsigned char>(value >> 24)};
  if (fwrite(header, 1, 4, stream) != 4) return false;
  if (length == 0) return true;
  // A short write loses data: report it rather than pass it off as written.
  return fwrite(data, 1, length, stream) == static_cast<size_t>(length);
}

bool CStr::ReadFromFile(FILE* stream) {
  unsigned char header[4];
  if (fread(header, 1, 4, stream) != 4) return false;
  int32_t stored = static_cast<int32_t>(static_cast<uint32_t>(header[0]) |
                                        (static_cast<uint32_t>(header[1]) << 8) |
                                        (static_cast<uint32_t>(header[2]) << 16) |
                                        (static_cast<uint32_t>(header[3]) << 24));
  if (stored == 0) return true;
  // INT32_MAX is refused because one more byte is needed for the terminator and the capacity must
  // still fit an int32_t.
  if (stored < 0 || stored == INT32_MAX) return false;
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(stored) + 1));
  if (buffer == nullptr) return false;
  // The bytes go into a separate block, so a truncated file leaves the string's old content in
  // place.
  if (fread(buffer, 1, stored, stream) != static_cast<size_t>(stored)) {
    free(buffer);
    return false;
  }
  // Adopt takes the block and writes the terminator, which fread did not supply; the extra byte of
  // capacity makes room for it.
  Adopt(stored + 1, stored, &buffer);
  return true;
}

// --- Plain buffer routines ----------------------------------------------------------------

void StrCopyN(char* destination, const char* source, int32_t count) {
  // The destination needs count + 1 bytes, since the terminator comes on top of the characters
  // copied. A count of zero or less writes only the terminator.
  int32_t copied = 0;
  while (copied < count && source[copied] != 0) {
    destination[copied] = source[copied];
    ++copied;
  }
  destination[copied] = 0;
}

int32_t LfToCrlfAlloc(int32_t count, const char* bytes, int32_t* size, char** output) {
  if (count < 0) count = 0;
  // Sized for the worst case, in which each byte is a line feed and doubles. The caller frees the
  // output; a return of 0 with a null output means failure, while empty input returns 0 with a
  // valid block.
  int64_t bufferSize = 2 * static_cast<int64_t>(count) + 4;
  *output = nullptr;
  *size = 0;
  if (bufferSize > INT32_MAX) return 0;
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(bufferSize)));
  if (buffer == nullptr) return 0;
  *size = static_cast<int32_t>(bufferSize);
  int32_t written = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Looks back at the input, so an existing CR LF pair is not given a second CR: "a\nb\r\n"
    // grows from 5 bytes to 6.
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) buffer[written++] = '\r';
    buffer[written++] = bytes[i];
  }
  buffer[written] = 0;
  *output = buffer;
  return written;
}
