// CLegacyUserFile: the key index of the legacy user store: one key entry per user (the
// lower-cased key text, the position of the user's first data record and the link to the
// next key entry of the same hash) in the record engine's name store, and its B-tree from
// HashString of the key to the first key entry of that hash's chain.
//
// Interface: Open(folder, storeName) (files "<storeName>i..."), FindKey(key), AddKey(key,
// dataPosition), FirstKey(), NextKey(keyPosition) (the key entry after it), Flush, NeedsFlush, GetSizeKB.
//
// On disk (CLegacyUserName, short form): the key entry's `key` field is the data
// position, its `value` field the chain link (0 = end), its text the key. Positions
// start at 1; 0 means none. A key is at most 255 bytes, the most a key entry holds.
//
// Damage: every chain is walked forwards only (a new key entry always lies behind the one
// that links to it), so a damaged link ends the walk instead of looping.
#ifndef SHARED_USERS_LEGACY_LEGACY_USER_FILE_H
#define SHARED_USERS_LEGACY_LEGACY_USER_FILE_H

#include <cstdint>
#include <optional>
#include <string>

#include "shared/storage/records/record_stores.h"

inline constexpr size_t kLegacyKeyMaxLength = 255;

// A key entry as read: a copy, so that it stays valid while the store's cache changes.
struct CLegacyUserKey {
  uint64_t position = 0;      // of the key entry
  uint64_t dataPosition = 0;  // of the user's first data record
  uint64_t next = 0;          // next key entry of the same hash
  std::string text;
};

class CLegacyUserFile {
 public:
  // 0, or the first failure of the B-tree or the name store.
  int32_t Open(const char* folder, const char* storeName);
  std::optional<CLegacyUserKey> FindKey(const std::string& key);
  // The position of the key's entry (an existing one stays untouched); 0 when the key
  // cannot be stored.
  uint64_t AddKey(const std::string& key, uint64_t dataPosition);
  std::optional<CLegacyUserKey> FirstKey() { return KeyAt(1); }
  std::optional<CLegacyUserKey> NextKey(uint64_t keyPosition);
  bool Flush();
  bool NeedsFlush() { return names.NeedsFlush(); }
  uint64_t GetSizeKB() const {
    return uint64_t{names.GetEntryCount()} * names.GetBlockSize() / 1024;
  }

 private:
  CBTreeIndex& index() { return names.GetIndex(); }
  std::optional<CLegacyUserKey> KeyAt(uint64_t position);

  CLegacyUserNameStore names;
};

// The key as the store keeps it: ASCII letters lower-cased.
std::string LegacyUserKeyText(const std::string& key);

#endif  // SHARED_USERS_LEGACY_LEGACY_USER_FILE_H
