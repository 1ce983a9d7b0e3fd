// One stored document of the XML document index (see xml_index_entry.h).
#include "archiveindex/xmlindex/xml_index_entry.h"

#include <strings.h>

#include <cstring>

#include "shared/storage/xml/xml_document.h"

namespace {

// The fixed part after the key: reserved, text length, size, date, time.
constexpr uint32_t kFixedBytes = 20;
// Counted in StoredSize only; in Write the key is left to CKeyEntry::Write.
constexpr uint32_t kKeyBytes = 8;
constexpr uint32_t kCountBytes = 4;

// Reads a u32 length and that many bytes into `out`; false when they are not all there.
bool ReadCounted(CBufferedFile& file, CStr& out) {
  // The length is compared with the bytes left before any memory is asked for, so a damaged length
  // fails at once. The comparison is made in 64 bits, where no u32 turns negative.
  uint32_t length = 0;
  if (!file.ReadU32(length) || static_cast<int64_t>(length) > file.BytesLeft()) return false;
  out.Empty();
  if (length == 0) return true;
  out.SetCapacity(static_cast<int32_t>(length) + 1, false);
  // A capacity that did not grow means the memory was not to be had, and reading on would run past
  // the buffer.
  if (out.GetCapacity() <= static_cast<int32_t>(length)) return false;
  if (file.Read(out.GetData(), 1, length) != length) {
    out.Empty();
    return false;
  }
  out.SetBytes(static_cast<int32_t>(length), out.GetData());
  return true;
}

bool WriteCounted(CBufferedFile& file, const CStr& bytes, uint32_t& size) {
  const uint32_t length = static_cast<uint32_t>(bytes.GetLength());
  if (!file.WriteU32(length)) return false;
  if (length > 0 && file.Write(bytes.GetData(), 1, length) != length) return false;
  // Raised only after both writes succeeded: a field of 15 bytes adds 19.
  size += kCountBytes + length;
  return true;
}

}  // namespace

CXmlIndexEntry::CXmlIndexEntry() = default;

CXmlIndexEntry::~CXmlIndexEntry() = default;

bool CXmlIndexEntry::Read(CBufferedFile& file) {
  // Must come first: the fields and fieldBytes are added to below, so an entry read a second time
  // would otherwise keep its old ones as well.
  ClearPayload();
  uint32_t words[5] = {};
  if (!CKeyEntry::Read(file)) return false;
  // These five words stand in the order in which Write puts them; a change to one needs the same
  // change in the other.
  for (uint32_t& word : words) {
    if (!file.ReadU32(word)) return false;
  }
  reserved = words[0];
  // The length as stored. The bytes stay compressed in the entry until GetText is called.
  const uint32_t textLength = words[1];
  size = static_cast<int32_t>(words[2]);
  date = static_cast<int32_t>(words[3]);
  time = static_cast<int32_t>(words[4]);
  if (static_cast<int64_t>(textLength) > file.BytesLeft()) return false;
  if (textLength > 0) {
    text.SetCapacity(static_cast<int32_t>(textLength) + 1, false);
    if (text.GetCapacity() <= static_cast<int32_t>(textLength) ||
        file.Read(text.GetData(), 1, textLength) != textLength) {
      text.Empty();
      return false;
    }
    text.SetBytes(static_cast<int32_t>(textLength), text.GetData());
  }
  uint32_t count = 0;
  // Each field takes at least the 4 bytes of its length, so 100 bytes left allow at most 25
  // fields. This bounds the reserve below when the count is damaged.
  if (!file.ReadU32(count) || static_cast<int64_t>(count) * kCountBytes > file.BytesLeft()) return false;
  fields.reserve(count);
  for (uint32_t index = 0; index < count; index++) {
    CStr field;
    if (!ReadCounted(file, field)) return false;
    // Keeps the running total equal to what WriteCounted adds for the same field, so StoredSize
    // need not go through the fields.
    fieldBytes += kCountBytes + static_cast<uint32_t>(field.GetLength());
    fields.push_back(std::move(field));
  }
  return true;
}

bool CXmlIndexEntry::Write(CBufferedFile& file, uint32_t& size) {
  if (!CKeyEntry::Write(file, size)) return false;
  // The parameter hides the member of the same name: this->size is the document's size, plain size
  // the count of bytes written.
  const uint32_t words[5] = {reserved, static_cast<uint32_t>(text.GetLength()), static_cast<uint32_t>(this->size),
                             static_cast<uint32_t>(date), static_cast<uint32_t>(time)};
  for (uint32_t word : words) {
    if (!file.WriteU32(word)) return false;
  }
  const uint32_t textLength = static_cast<uint32_t>(text.GetLength());
  if (textLength > 0 && file.Write(text.GetData(), 1, textLength) != textLength) return false;
  size += kFixedBytes + textLength;
  if (!file.WriteU32(static_cast<uint32_t>(fields.size()))) return false;
  size += kCountBytes;
  for (const CStr& field : fields) {
    if (!WriteCounted(file, field, size)) return false;
  }
  return true;
}

// Must agree with what Write puts out, because StoreDocument decides by it whether a changed
// document still fits its blocks. An empty document without fields takes 8 + 20 + 0 + 4 + 0 = 32
// bytes.
uint32_t CXmlIndexEntry::StoredSize() const {
  return kKeyBytes + kFixedBytes + static_cast<uint32_t>(text.GetLength()) + kCountBytes + fieldBytes;
}

uint32_t CXmlIndexEntry::Footprint() const {
  // Takes the text's capacity and not its length, as the whole buffer is held in memory.
  return 72 + static_cast<uint32_t>(text.GetCapacity()) + fieldBytes;
}

void CXmlIndexEntry::Reset() {
  CKeyEntry::Reset();
  ClearPayload();
}

void CXmlIndexEntry::ClearPayload() {
  reserved = 0;
  size = date = time = 0;
  text.Empty();
  fields.clear();
  fieldBytes = 0;
  // The parsed document was made from the text just cleared and must go with it.
  xml.reset();
}

int32_t CXmlIndexEntry::SetText(const char* source, int32_t length) {
  // Dropped before the text changes, or GetXml would go on returning the parse of the old one.
  xml.reset();
  text.SetBytes(length > 0 ? length : 0, source != nullptr ? source : "");
  // An empty text is not compressed, so it is stored with length 0 and no bytes at all.
  if (text.GetLength() == 0) {
    text.Empty();
    return 0;
  }
  return text.Compress(kCompressPlain);
}

// Works on a copy, so the entry stays compressed and ready to be written. A text that fails to
// decompress comes back empty, not as its compressed bytes.
std::unique_ptr<CStr> CXmlIndexEntry::GetText() const {
  CCompressedStr plain;
  plain.Assign(text);
  // A text that could not be compressed was kept as it came.
  if (plain.IsCompressed() && plain.Decompress() != kCompressOk) plain.Empty();
  return std::make_unique<CStr>(std::move(plain));
}

void CXmlIndexEntry::SetField(const char* name, const char* value) {
  if (name == nullptr) return;
  CStr field(name);
  field.Append(kXmlFieldSeparator);
  field.Append(value != nullptr ? value : "");
  const size_t nameLength = std::strlen(name);
  for (CStr& held : fields) {
    if (strncasecmp(held.GetTextOrEmpty(), name, nameLength) != 0) continue;
    // Unsigned arithmetic also holds for a shorter value: going from 30 to 20 bytes wraps the
    // difference, and adding it still lowers the total by 10. It has to be done before the move
    // below empties the new field.
    fieldBytes += static_cast<uint32_t>(field.GetLength()) - static_cast<uint32_t>(held.GetLength());
    held = std::move(field);
    return;
  }
  fieldBytes += kCountBytes + static_cast<uint32_t>(field.GetLength());
  fields.push_back(std::move(field));
}

const char* CXmlIndexEntry::GetField(const char* name) const {
  if (name == nullptr) return nullptr;
  const size_t nameLength = std::strlen(name);
  for (const CStr& held : fields) {
    if (strncasecmp(held.GetTextOrEmpty(), name, nameLength) != 0) continue;
    // The first separator ends the name, so a value that contains one itself comes back whole. The
    // result points into the held string and lasts only until that field is replaced or the entry
    // is cleared.
    const char* separator = std::strstr(held.GetTextOrEmpty(), kXmlFieldSeparator);
    return separator != nullptr ? separator + std::strlen(kXmlFieldSeparator) : nullptr;
  }
  return nullptr;
}

CXMLDocument* CXmlIndexEntry::GetXml() {
  // A parse without a root is kept as well, so later calls return null without parsing the same
  // text again.
  if (xml != nullptr) return xml->root != nullptr ? xml.get() : nullptr;
  std::unique_ptr<CStr> plain = GetText();
  xml = std::make_unique<CXMLDocument>();
  xml->Parse(plain->GetLength(), plain->GetTextOrEmpty());
  return xml->root != nullptr ? xml.get() : nullptr;
}
