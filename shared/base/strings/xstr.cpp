// CXStr storage: construction, assignment, ownership transfer, capacity and the appends
// of its own (see xstr.h); the members it shares with CStr run CStr's code (str.cpp).
//
// Security: the content handed to SetBytes, Assign and the appends may lie inside this
// string's own buffer (a string assigned a part of itself); a reallocation would move it,
// so such a source is re-found at its offset in the new block before it is read.
#include "shared/base/strings/xstr.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "shared/base/strings/wide_str.h"

namespace {

// The offset of bytes inside [block, block + size), or -1 when they lie elsewhere.
ptrdiff_t OffsetIn(const void* bytes, const char* block, int64_t size) {
  const char* p = static_cast<const char*>(bytes);
  if (block == nullptr || p < block || p >= block + size) return -1;
  return p - block;
}

int32_t ClampedLength(const char* text) {
  size_t length = strlen(text);
  return length >= INT32_MAX ? INT32_MAX - 1 : static_cast<int32_t>(length);
}

}  // namespace

// --- Construction -------------------------------------------------------------------------

CXStr::CXStr(int32_t initialCapacity) : CStr(initialCapacity) {}

CXStr::CXStr(int32_t count, const void* bytes) {
  if (bytes == nullptr) return;
  if (count < 0) count = 0;
  if (ReallocateBlock(static_cast<int64_t>(count) + 1) == 0) return;
  if (count > 0) memcpy(data, bytes, static_cast<size_t>(count));
  length = count;
  data[length] = 0;
}

CXStr::CXStr(const char* text) {
  if (text == nullptr) return;
  int32_t textLength = ClampedLength(text);
  if (ReallocateBlock(static_cast<int64_t>(textLength) + 1) == 0) return;
  memcpy(data, text, static_cast<size_t>(textLength));
  length = textLength;
  data[length] = 0;
}

CXStr::CXStr(char** text) : CStr(text) {}

CXStr::CXStr(const CXStr& other) : CStr(other) {}

CXStr::CXStr(CXStr&& other) noexcept : CStr(static_cast<CStr&&>(other)) {}

CXStr::CXStr(CWideStr& wide) { SetText(wide.ToMultiByte()); }

CXStr& CXStr::operator=(const CXStr& other) {
  if (this != &other) Assign(other);
  return *this;
}

CXStr& CXStr::operator=(CXStr&& other) noexcept {
  CStr::operator=(static_cast<CStr&&>(other));
  return *this;
}

// --- Reading ------------------------------------------------------------------------------

char* CXStr::GetData(int32_t* textLength, int32_t count, char* buffer) const {
  if (textLength != nullptr) *textLength = length;
  if (count >= 0 && buffer != nullptr) {
    StrCopyN(buffer, GetTextOrEmpty(), count < length ? count : length);
  }
  return data;
}

// --- Assignment and ownership ---------------------------------------------------------------

char* CXStr::SetBytes(int32_t count, const void* bytes) {
  if (count <= 0 || bytes == nullptr) {
    Empty();
    return data;
  }
  if (count == INT32_MAX) return data;
  ptrdiff_t offset = OffsetIn(bytes, data, static_cast<int64_t>(length) + 1);
  if (Reserve2(count + 1) <= count) return data;  // cannot grow: left as it was
  const char* source = offset >= 0 ? data + offset : static_cast<const char*>(bytes);
  memmove(data, source, static_cast<size_t>(count));
  length = count;
  data[length] = 0;
  return data;
}

char* CXStr::SetText(const char* text) {
  if (text == nullptr) {
    Empty();
    return data;
  }
  return SetBytes(ClampedLength(text), text);
}

void CXStr::Assign(const CXStr& other) { SetBytes(other.length, other.data); }

char* CXStr::Adopt(char** text) {
  if (text == nullptr || *text == nullptr) {
    Empty();
    return data;
  }
  return AdoptText(std::exchange(*text, nullptr));
}

char* CXStr::AdoptText(char* text) {
  if (text == nullptr) {
    Empty();
    return data;
  }
  if (text != data) FreeBuffer();
  data = text;
  length = ClampedLength(text);
  capacity = length + 1;
  return data;
}

void CXStr::Take(CXStr& other) {
  if (&other == this) return;
  if (other.data == nullptr || other.length <= 0) {
    Empty();
    return;
  }
  FreeBuffer();
  data = std::exchange(other.data, nullptr);
  length = std::exchange(other.length, 0);
  capacity = length + 1;
  other.capacity = 0;
}

// --- Capacity -------------------------------------------------------------------------------

int32_t CXStr::Reserve2(int32_t size) {
  if (size > 0 && size > capacity) ReallocateBlock(size);
  return capacity;
}

// --- Appending ------------------------------------------------------------------------------

int32_t CXStr::Append(const char* text) {
  if (text == nullptr) return length;
  return AppendBytes(ClampedLength(text), text);
}

int32_t CXStr::AppendStr(const CXStr& other) { return AppendBytes(other.length, other.data); }

int32_t CXStr::Prepend(const char* text) {
  if (text == nullptr) return length;
  return PrependBytes(ClampedLength(text), text);
}

int32_t CXStr::AppendWithSeparator(int32_t count, const char* part, bool endWithSeparator,
                                   char separator) {
  if (part == nullptr || count <= 0) return length;
  // A part taken from this string would move when an append grows the buffer.
  CXStr own;
  if (OffsetIn(part, data, static_cast<int64_t>(length) + 1) >= 0) {
    own.SetBytes(count, part);
    if (own.length != count) return length;
    part = own.data;
  }
  bool partBeginsWithSeparator = part[0] == separator;
  if (length == 0 || LastChar() == separator) {
    if (partBeginsWithSeparator) {
      ++part;
      --count;
    }
  } else if (!partBeginsWithSeparator) {
    AppendChar(separator);
  }
  AppendBytes(count, part);
  if (endWithSeparator && LastChar() != separator) AppendChar(separator);
  return length;
}

int32_t CXStr::AppendPath(const char* part, char separator) {
  if (part == nullptr) return length;
  // A copy: the part may be this string's own text, which TruncateToRoot cuts.
  CXStr own(part);
  if (own.length > 0 && own.data[0] == separator) {
    TruncateToRoot(separator);
    return AppendBytes(own.length, own.data);
  }
  return AppendWithSeparator(own.length, own.data, false, separator);
}

char* CXStr::AppendInt(int32_t value) {
  AppendInt64(value);
  return data;
}
