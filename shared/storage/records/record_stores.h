// The record store instances: the entry types of the legacy user store (its data records
// and its name records with their B-tree key), the message record of the folder message
// store, and the stores opened with the parameters their owners use.
//
// Interface: CLegacyUserRecord, CLegacyUserName, CMailFolderMessage (entry types);
// ResetLegacyUserRecord; HashString (the name index key); CLegacyUserDataStore,
// CLegacyUserNameStore (with its paired CBTreeIndex), CMailFolderMessageStore, each
// with Open(folder, name); CMailFolderMessage's text readers GetText,
// GetTextUnchecked and GetHeaderBlock (mail_folder_message.cpp).
//
//   instance            store name   block  capacity     marker      cache    bytes     prealloc  close
//   legacy user data    name + "d"   128    50,000,000   0xFEFEFAFA  25,000   0x400000  0x100000  no
//   legacy user names   name + "i"   32     50,000,000   none        25,000   0x100000  0x200000  no
//   folder messages     "email"      1024   0x40000000   0xABFABFAB  512      0x100000  0x8000    yes
// The markers are stored as the bytes FA FA FE FE and AB BF FA AB.
//
// CMailFolderMessage payload after the key: one length byte n (the name, at most 254
// bytes), n name bytes, u32 word, u32 data length m (below 0x3E800000), m data bytes.
#ifndef SHARED_STORAGE_RECORDS_RECORD_STORES_H
#define SHARED_STORAGE_RECORDS_RECORD_STORES_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/base/strings/header_lines.h"
#include "shared/base/strings/str.h"
#include "shared/storage/records/btree_index.h"
#include "shared/storage/records/entry.h"
#include "shared/storage/records/entry_store.h"

inline constexpr uint32_t kLegacyUserDataMarker = 0xFEFEFAFA;
inline constexpr uint32_t kMailFolderMessageMarker = 0xABFABFAB;
inline constexpr uint32_t kLegacyNameKeyBits = 28;
inline constexpr uint32_t kLegacyNameKeyMask = (1u << kLegacyNameKeyBits) - 1;
inline constexpr uint32_t kLegacyNameIndexOrder = 683;
inline constexpr uint32_t kMailFolderMessageMaxData = 0x3E800000;
inline constexpr uint32_t kMailFolderMessageMaxName = 254;

class CLegacyUserRecord : public CKeyValueBlobEntry {};

// The reset of the key/value part: key 0, bookkeeping cleared (dirty), value 0, word 1,
// the attached entry dropped. Answers 1.
int32_t ResetLegacyUserRecord(CKeyValueEntry& record);

class CLegacyUserName : public CKeyValueTextEntry {
 public:
  static constexpr bool kCountsUse = false;  // name lookups do not age the cache

  bool Read(CBufferedFile& file) override { return ReadShort(file); }
  bool Write(CBufferedFile& file, uint32_t& size) override { return WriteShort(file, size); }
  void Reset() override;
  uint32_t StoredSize() const override { return 21 + (length > 255 ? 255u : length); }
};

// One record of a mail folder's message: `key` is the distance in store blocks to the
// message's next record (0 for its last), `name` the envelope sender (first record
// only), `word` the arrival time (first record only), `data` a part of the message
// text, compressed (a CCompressedStr form) or plain.
class CMailFolderMessage : public CKeyEntry {
 public:
  bool Read(CBufferedFile& file) override;
  bool Write(CBufferedFile& file, uint32_t& size) override;
  uint32_t StoredSize() const override;
  uint32_t Footprint() const override;

  uint32_t GetStoredSize() const { return StoredSize(); }
  // out = the text, decompressed when it was stored compressed: 1 compressed, 0 plain,
  // or a negative CCompressedStr code when a compressed text cannot be read (out empty).
  int32_t GetText(CStr& out) const;
  // out = the text as stored; 1 when it is compressed.
  int32_t GetTextUnchecked(CStr& out) const;
  // Copies the decompressed text into buffer and answers the header lines over the text
  // before its first blank line; a text without one gets CR LF appended (at most twice)
  // so that the whole text is the header block.
  // At most maxFields fields are split (negative: all).
  std::unique_ptr<CHeaderLines> GetHeaderBlock(CStr& buffer, int32_t maxFields = -1) const;

  std::string name;
  uint32_t word = 0;
  std::string data;
};

// The legacy name index key: an FNV-style pass and a 65599 pass over the bytes (taken as
// signed), the result modulo `modulus` (the paired B-tree's key mask). "" gives 0.
uint32_t HashString(const char* text, uint32_t modulus = kLegacyNameKeyMask);

class CLegacyUserDataStore : public CEntryStore<CLegacyUserRecord> {
 public:
  int32_t Open(const char* folderPath, const char* storeName);
};

class CLegacyUserNameStore : public CEntryStore<CLegacyUserName> {
 public:
  // The name store and its B-tree; a B-tree that cannot be opened (-7) keeps the store
  // closed and is answered.
  int32_t Open(const char* folderPath, const char* storeName);
  CBTreeIndex& GetIndex() { return index; }

 private:
  CBTreeIndex index;
};

class CMailFolderMessageStore : public CEntryStore<CMailFolderMessage> {
 public:
  int32_t Open(const char* folderPath);
};

#endif  // SHARED_STORAGE_RECORDS_RECORD_STORES_H
