// The record store instances: their entry types, the name hash and the open parameters.
#include "shared/storage/records/record_stores.h"

#include <algorithm>

// Clears, loads, saves and sizes the records of the user and message stores, hashes names into
// index keys, and opens each store with its fixed parameters. A message's Read, Write and
// StoredSize describe the same byte layout, so a change to one has to be made in all three. The
// hash decides where names are found in the paired index, so its arithmetic must stay as it is for
// existing files.
int32_t ResetLegacyUserRecord(CKeyValueEntry& record) {
  record.CKeyValueEntry::Reset();
  return 1;
}

void CLegacyUserName::Reset() {
  // The helper calls the base Reset by its qualified name; a virtual call there would come back to
  // this method and recurse without end.
  ResetLegacyUserRecord(*this);
  length = 0;
  if (text != nullptr) text[0] = 0;
}

// Reads into locals and swaps them in at the end, so a failed read leaves name, word and data as
// they were.
bool CMailFolderMessage::Read(CBufferedFile& file) {
  uint8_t nameLength = 0;
  if (!CKeyEntry::Read(file) || file.Read(&nameLength, 1, 1) != 1) return false;
  std::string newName(nameLength, '\0');
  if (nameLength > 0 && file.Read(newName.data(), 1, nameLength) != nameLength) return false;
  uint32_t newWord = 0;
  uint32_t dataLength = 0;
  if (!file.ReadU32(newWord) || !file.ReadU32(dataLength)) return false;
  // Tested before the buffer is allocated, so a damaged length cannot ask for more memory than the
  // file has bytes left.
  if (dataLength >= kMailFolderMessageMaxData || int64_t{dataLength} > file.BytesLeft()) return false;
  std::string newData(dataLength, '\0');
  if (dataLength > 0 && file.Read(newData.data(), 1, dataLength) != dataLength) return false;
  name.swap(newName);
  word = newWord;
  data.swap(newData);
  return true;
}

bool CMailFolderMessage::Write(CBufferedFile& file, uint32_t& size) {
  // The length must fit one byte; a name of 300 bytes is stored as its first 254.
  const uint8_t nameLength = static_cast<uint8_t>(std::min<size_t>(name.size(), kMailFolderMessageMaxName));
  const uint32_t dataLength = static_cast<uint32_t>(data.size());
  if (dataLength >= kMailFolderMessageMaxData) return false;  // could never be read back
  if (!CKeyEntry::Write(file, size) || file.Write(&nameLength, 1, 1) != 1) return false;
  if (nameLength > 0 && file.Write(name.data(), 1, nameLength) != nameLength) return false;
  if (!file.WriteU32(word) || !file.WriteU32(dataLength)) return false;
  if (dataLength > 0 && file.Write(data.data(), 1, dataLength) != dataLength) return false;
  size += 1 + nameLength + 8 + dataLength;
  return true;
}

uint32_t CMailFolderMessage::StoredSize() const {
  // The 17 is the 8-byte key, the name's length byte and two 4-byte integers. A name of 7 and data
  // of 11 bytes give 35.
  return 17 + static_cast<uint32_t>(std::min<size_t>(name.size(), kMailFolderMessageMaxName) + data.size());
}

uint32_t CMailFolderMessage::Footprint() const {
  // Counts the data's capacity, not its length, because that is the memory really held.
  return static_cast<uint32_t>(72 + data.capacity() + name.size());
}

uint32_t HashString(const char* text, uint32_t modulus) {
  if (text == nullptr || *text == 0 || modulus == 0) return 0;
  uint32_t h = 0;
  for (const char* c = text; *c != 0; c++) {
    // Bytes above 127 are sign-extended: 0xE9 enters as 0xFFFFFFE9. Taking them as unsigned would
    // change the keys of such names.
    h = (h * 16777619u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
  }
  // Carries on from the first pass's h. For "a" that is 97, and 97 * 65599 + 97 = 6363200.
  for (const char* c = text; *c != 0; c++) {
    h = h * 65599u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
  }
  return h % modulus;
}

int32_t CLegacyUserDataStore::Open(const char* folderPath, const char* storeName) {
  const std::string name = std::string(storeName != nullptr ? storeName : "") + "d";
  return CEntryStore::Open(folderPath, name.c_str(), 128, 50000000, kLegacyUserDataMarker, 25000,
                           0x400000, 0x100000, false);
}

int32_t CLegacyUserNameStore::Open(const char* folderPath, const char* storeName) {
  const std::string name = std::string(storeName != nullptr ? storeName : "") + "i";
  // The index opens first, so its failure returns before any of the store is opened.
  const int32_t indexResult = index.Open(folderPath, name.c_str(), kLegacyNameKeyBits, kLegacyNameIndexOrder);
  if (indexResult != 0) return indexResult;
  return CEntryStore::Open(folderPath, name.c_str(), 32, 50000000, 0, 25000, 0x100000, 0x200000, false);
}

int32_t CMailFolderMessageStore::Open(const char* folderPath) {
  return CEntryStore::Open(folderPath, "email", 1024, 0x40000000, kMailFolderMessageMarker, 512, 0x100000,
                           0x8000, true);
}
