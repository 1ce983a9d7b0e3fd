// The record entries: reading, writing and resetting their payloads.
#include "shared/storage/records/entry.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Moves record payloads between memory and a CBufferedFile, and clears entries for reuse. The blob
// and text classes read and write the key/value fields through CKeyValueEntry first and then add
// their own length and bytes, so a change to that prefix changes their stored form too. Variable
// lengths are compared with BytesLeft before memory is allocated for them. Read and Write leave
// `dirty` alone, so clearing it is up to the caller, while Reset and the setters that replace a
// payload raise it. A Reset in a derived class runs its base's Reset as well.
void CEntry::Reset() {
  position = 0;
  allocatedBlocks = 0;
  useCount = 0;
  cached = 0;
  pinCount = 0;
  dirty = 1;
  priority = 0;
}

bool CKeyEntry::Write(CBufferedFile& file, uint32_t& size) {
  if (!file.WriteU64(key)) return false;
  size += 8;
  return true;
}

void CKeyEntry::Reset() {
  key = 0;
  CEntry::Reset();
}

CStringEntry::~CStringEntry() { free(text); }

void CStringEntry::Set(uint64_t newKey, const char* newText) {
  key = newKey;
  length = newText != nullptr ? static_cast<uint32_t>(std::strlen(newText)) : 0;
  free(text);
  text = newText != nullptr ? strdup(newText) : nullptr;
  dirty = 1;
}

bool CStringEntry::Read(CBufferedFile& file) {
  uint32_t storedLength = 0;
  uint32_t low = 0;
  uint32_t high = 0;
  // The header goes into locals and the text into a new buffer, so a read that fails at any point
  // leaves the entry's old key, length and text in place. The key arrives as two halves, low
  // first: low 2 and high 1 give 4294967298.
  if (!file.ReadU32(storedLength) || !file.ReadU32(low) || !file.ReadU32(high)) return false;
  if (static_cast<int64_t>(storedLength) > file.BytesLeft()) return false;
  char* newText = static_cast<char*>(malloc(size_t{storedLength} + 1));
  if (newText == nullptr) return false;
  if (file.Read(newText, 1, storedLength) != storedLength) {
    free(newText);
    return false;
  }
  newText[storedLength] = 0;
  free(text);
  text = newText;
  length = storedLength;
  key = (uint64_t{high} << 32) | low;
  return true;
}

bool CStringEntry::Write(CBufferedFile& file, uint32_t& size) {
  if (!file.WriteU32(length) || !file.WriteU64(key)) return false;
  // A null text is fine at length 0 and gives a 12-byte record. With a nonzero length it fails,
  // since the length already written would promise bytes that never follow.
  if (length > 0 && (text == nullptr || file.Write(text, 1, length) != length)) return false;
  size += length + 12;
  return true;
}

void CStringEntry::Reset() {
  CEntry::Reset();
  length = 0;
  key = 0;
  free(text);
  text = nullptr;
}

CKeyValueEntry::~CKeyValueEntry() { DropAttached(); }

void CKeyValueEntry::DropAttached() {
  // A cached attachment belongs to its cache, so only the pointer is dropped; deleting it here
  // would leave the cache with a dangling entry.
  if (attached != nullptr && !attached->cached) delete attached;
  attached = nullptr;
}

bool CKeyValueEntry::Read(CBufferedFile& file) {
  return file.ReadU64(key) && file.ReadU64(value) && file.ReadU32(word);
}

bool CKeyValueEntry::Write(CBufferedFile& file, uint32_t& size) {
  if (!file.WriteU64(key) || !file.WriteU64(value) || !file.WriteU32(word)) return false;
  size += 8 + 12;
  return true;
}

void CKeyValueEntry::Reset() {
  CKeyEntry::Reset();
  value = 0;
  word = 1;
  DropAttached();
}

CKeyValueBlobEntry::~CKeyValueBlobEntry() { free(data); }

void CKeyValueBlobEntry::SetData(const void* bytes, uint32_t count) {
  free(data);
  data = nullptr;
  length = 0;
  // A null source with a nonzero count stops here with no buffer. A zero count goes on and gets a
  // 32-byte buffer, which Write needs even for an empty blob.
  if (bytes == nullptr && count > 0) return;
  data = static_cast<uint8_t*>(malloc(size_t{count} + 32));
  if (data == nullptr) return;
  if (count > 0) std::memcpy(data, bytes, count);
  length = count;
  dirty = 1;
}

bool CKeyValueBlobEntry::Read(CBufferedFile& file) {
  uint32_t storedLength = 0;
  if (!CKeyValueEntry::Read(file) || !file.ReadU32(storedLength)) return false;
  // The old blob goes before the new length is checked, so a read that fails from here on leaves
  // no data and length 0, with the key, value and word already replaced.
  free(data);
  data = nullptr;
  length = 0;
  if (storedLength == 0) return true;
  if (static_cast<int64_t>(storedLength) > file.BytesLeft()) return false;
  data = static_cast<uint8_t*>(malloc(size_t{storedLength} + 32));
  if (data == nullptr) return false;
  if (file.Read(data, 1, storedLength) != storedLength) {
    free(data);
    data = nullptr;
    return false;
  }
  length = storedLength;
  return true;
}

bool CKeyValueBlobEntry::Write(CBufferedFile& file, uint32_t& size) {
  if (data == nullptr) return false;
  if (!CKeyValueEntry::Write(file, size) || !file.WriteU32(length)) return false;
  if (length > 0 && file.Write(data, 1, length) != length) return false;
  size += length + 4;
  return true;
}

void CKeyValueBlobEntry::Reset() {
  CKeyValueEntry::Reset();
  length = 0;
  free(data);
  data = nullptr;
}

CKeyValueTextEntry::~CKeyValueTextEntry() { free(text); }

bool CKeyValueTextEntry::ReadText(CBufferedFile& file, uint32_t textLength) {
  if (static_cast<int64_t>(textLength) > file.BytesLeft()) return false;
  // The buffer must also hold the terminator: with 12 bytes allocated, 11 characters reuse it and
  // 12 force a new one. The old text is not copied over, as the read replaces it.
  if (textLength >= allocated || text == nullptr) {
    char* grown = static_cast<char*>(malloc(size_t{textLength} + 2));
    if (grown == nullptr) return false;
    free(text);
    text = grown;
    allocated = textLength + 2;
  }
  if (file.Read(text, 1, textLength) != textLength) {
    // The failed read may have overwritten part of the old text, so the entry is left empty
    // instead of mixed.
    text[0] = 0;
    length = 0;
    return false;
  }
  text[textLength] = 0;
  length = static_cast<uint16_t>(textLength);
  return true;
}

bool CKeyValueTextEntry::Read(CBufferedFile& file) {
  uint16_t storedLength = 0;
  if (!CKeyValueEntry::Read(file) || !file.ReadU16(storedLength)) return false;
  return ReadText(file, storedLength);
}

bool CKeyValueTextEntry::Write(CBufferedFile& file, uint32_t& size) {
  if (text == nullptr) return false;
  if (!CKeyValueEntry::Write(file, size) || !file.WriteU16(length)) return false;
  if (length > 0 && file.Write(text, 1, length) != length) return false;
  size += uint32_t{length} + 2;
  return true;
}

bool CKeyValueTextEntry::ReadShort(CBufferedFile& file) {
  uint8_t storedLength = 0;
  if (!CKeyValueEntry::Read(file) || file.Read(&storedLength, 1, 1) != 1) return false;
  return ReadText(file, storedLength);
}

bool CKeyValueTextEntry::WriteShort(CBufferedFile& file, uint32_t& size) {
  if (text == nullptr) return false;
  // A text of 300 bytes is written as length byte 255 and 255 bytes, adding 256 to size after the
  // 20-byte prefix. A plain cast would store 300 - 256 = 44. The entry keeps its full text in
  // memory.
  const uint8_t written = static_cast<uint8_t>(std::min<uint32_t>(length, 255));
  if (!CKeyValueEntry::Write(file, size) || file.Write(&written, 1, 1) != 1) return false;
  if (written > 0 && file.Write(text, 1, written) != written) return false;
  size += uint32_t{written} + 1;
  return true;
}

void CKeyValueTextEntry::SetText(uint16_t newLength, const char* newText) {
  if (text != nullptr && uint32_t{newLength} + 1 < allocated) {
    // The source may lie inside this same buffer, hence memmove. The other branch copies before it
    // frees the old text for the same reason.
    if (newText != nullptr) std::memmove(text, newText, newLength);
    text[newLength] = 0;
  } else {
    char* copy = static_cast<char*>(malloc(size_t{newLength} + 1));
    // Out of memory leaves the old text, length and dirty flag as they were.
    if (copy == nullptr) return;
    if (newText != nullptr) std::memcpy(copy, newText, newLength);
    copy[newLength] = 0;
    free(text);
    text = copy;
    allocated = uint32_t{newLength} + 1;
  }
  length = newLength;
  dirty = 1;
}

void CKeyValueTextEntry::Dump() {
  char scratch[512];
  std::snprintf(scratch, sizeof scratch, "%s:%ld\n", GetName(), static_cast<long>(useCount));
}

void CKeyValueTextEntry::Reset() {
  CKeyValueEntry::Reset();
  length = 0;
  // The buffer is kept for the next text, unlike the blob's, so `allocated` and the footprint stay
  // the same after a reset.
  if (text != nullptr) text[0] = 0;
}

void HeapSortEntries(CEntry** entries, int32_t count) {
  if (entries == nullptr || count < 2) return;
  // With this ordering the heap's top is the least used entry, and sort_heap moves each top to the
  // end: counts 1, 5, 3 come out as 5, 3, 1.
  auto moreUsed = [](const CEntry* first, const CEntry* second) {
    return first->useCount > second->useCount;
  };
  std::make_heap(entries, entries + count, moreUsed);
  std::sort_heap(entries, entries + count, moreUsed);
}

uint64_t ParseUInt64(const char* text) {
  uint64_t value = 0;
  if (text == nullptr) return 0;
  for (; *text >= '0' && *text <= '9'; text++) value = value * 10 + static_cast<uint64_t>(*text - '0');
  return value;
}

int CompareInt32(const void* first, const void* second) {
  // The difference, taken in 64 bits so that extreme values cannot overflow it.
  const int64_t difference = int64_t{*static_cast<const int32_t*>(first)} -
                             int64_t{*static_cast<const int32_t*>(second)};
  // Clamping keeps the sign, which is what qsort needs: INT32_MIN against 1 gives -2147483649, and
  // narrowing that directly would turn it into a positive number.
  return static_cast<int>(std::clamp<int64_t>(difference, INT32_MIN, INT32_MAX));
}
