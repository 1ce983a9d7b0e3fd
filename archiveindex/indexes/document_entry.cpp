// The legacy store's record (see document_entry.h).
#include "archiveindex/indexes/document_entry.h"

#include <limits>

namespace {

// Moves a variable-length record between a CBufferedFile and memory, with the base class handling
// the key first. Read and Write keep the same field order, and VariableBytes counts what lies
// beyond the fixed part. ReadBytes swaps its buffer in only after a full read, so a failure leaves
// the target string unchanged.
bool ReadBytes(CBufferedFile& file, uint32_t length, std::string& out) {
  if (int64_t{length} > file.BytesLeft()) return false;
  std::string bytes(length, '\0');
  if (length > 0 && file.Read(bytes.data(), 1, length) != length) return false;
  out.swap(bytes);
  return true;
}

}  // namespace

uint32_t CDocumentEntry::VariableBytes() const {
  uint32_t values = 0;
  for (const auto& array : arrays) values += static_cast<uint32_t>(array.size());
  return static_cast<uint32_t>(text.size() + content.size()) + 4 * values;
}

bool CDocumentEntry::Read(CBufferedFile& file) {
  if (!CKeyEntry::Read(file) || !file.ReadU32(valueA) || !file.ReadU32(valueB) ||
      !file.ReadU32(valueC)) {
    return false;
  }
  // A false return from here on can leave earlier fields already overwritten; the entry holds a
  // whole record only after true.
  for (auto& array : arrays) {
    uint16_t count = 0;
    if (!file.ReadU16(count) || int64_t{count} * 4 > file.BytesLeft()) return false;
    array.assign(count, 0);
    for (uint32_t& value : array) {
      if (!file.ReadU32(value)) return false;
    }
  }
  uint16_t textLength = 0;
  uint32_t contentLength = 0;
  return file.ReadU16(textLength) && ReadBytes(file, textLength, text) &&
         file.ReadU32(contentLength) && ReadBytes(file, contentLength, content);
}

bool CDocumentEntry::Write(CBufferedFile& file, uint32_t& size) {
  // Lengths are tested before the first byte goes out, because a 16-bit count would store 65536 as
  // 0 and a reader would lose its place.
  if (text.size() > std::numeric_limits<uint16_t>::max()) return false;
  for (const auto& array : arrays) {
    if (array.size() > std::numeric_limits<uint16_t>::max()) return false;
  }
  if (!CKeyEntry::Write(file, size) || !file.WriteU32(valueA) || !file.WriteU32(valueB) ||
      !file.WriteU32(valueC)) {
    return false;
  }
  for (const auto& array : arrays) {
    if (!file.WriteU16(static_cast<uint16_t>(array.size()))) return false;
    for (uint32_t value : array) {
      if (!file.WriteU32(value)) return false;
    }
  }
  if (!file.WriteU16(static_cast<uint16_t>(text.size())) ||
      file.Write(text.data(), 1, text.size()) != text.size() ||
      !file.WriteU32(static_cast<uint32_t>(content.size())) ||
      file.Write(content.data(), 1, content.size()) != content.size()) {
    return false;
  }
  // The 8 bytes left out are the key's, written by CKeyEntry::Write. Two array values, 3 text
  // bytes and 10 content bytes give 36 + 13 + 8 = 57, so 49 is added.
  size += StoredSize() - 8;
  return true;
}

void CDocumentEntry::Reset() {
  CKeyEntry::Reset();
  valueA = valueB = valueC = 0;
  for (auto& array : arrays) array.clear();
  text.clear();
  content.clear();
}
