// CLegacyUserFile: key lookup, adding keys and walking the key entries of the legacy user
// store.
#include "shared/users/legacy/legacy_user_file.h"

namespace {

// Files user keys in chains: the B-tree leads from a key's hash to a first entry, and further keys
// of the same hash hang on it through their links. FindKey and AddKey walk such a chain and
// compare the lower-cased text, because different keys can share a hash. CopyKey turns cached
// entries into the copies that callers receive.
CLegacyUserKey CopyKey(const CLegacyUserName& entry) {
  CLegacyUserKey key;
  key.position = entry.position;
  key.dataPosition = entry.key;
  key.next = entry.value;
  key.text.assign(entry.text != nullptr ? entry.text : "", entry.length);
  return key;
}

}  // namespace

std::string LegacyUserKeyText(const std::string& key) {
  std::string lowered = key;
  // Only the bytes A to Z change, so the length stays the same and the result does not depend on
  // the locale.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

int32_t CLegacyUserFile::Open(const char* folder, const char* storeName) {
  return names.Open(folder, storeName);
}

bool CLegacyUserFile::Flush() {
  // The index result is kept first, so that the name store is flushed even when the index fails.
  const bool indexWritten = index().Flush();
  return names.Flush() && indexWritten;
}

std::optional<CLegacyUserKey> CLegacyUserFile::KeyAt(uint64_t position) {
  if (position == 0 || position >= names.GetNextPosition()) return std::nullopt;
  CLegacyUserName* entry = names.GetEntry(position, false);
  if (entry == nullptr) return std::nullopt;
  return CopyKey(*entry);
}

std::optional<CLegacyUserKey> CLegacyUserFile::NextKey(uint64_t keyPosition) {
  CLegacyUserName* entry = names.NextEntryAt(keyPosition);
  if (entry == nullptr) return std::nullopt;
  return CopyKey(*entry);
}

std::optional<CLegacyUserKey> CLegacyUserFile::FindKey(const std::string& key) {
  const std::string lowered = LegacyUserKeyText(key);
  if (lowered.empty() || lowered.size() > kLegacyKeyMaxLength) return std::nullopt;
  uint64_t position = index().Find(HashString(lowered.c_str()));
  while (position != 0) {
    std::optional<CLegacyUserKey> found = KeyAt(position);
    if (!found) return std::nullopt;
    if (found->text == lowered) return found;
    // A link of 0 also ends the walk here, as it is never greater than the position.
    if (found->next <= position) return std::nullopt;
    position = found->next;
  }
  return std::nullopt;
}

uint64_t CLegacyUserFile::AddKey(const std::string& key, uint64_t dataPosition) {
  const std::string lowered = LegacyUserKeyText(key);
  if (lowered.empty() || lowered.size() > kLegacyKeyMaxLength) return 0;
  const uint32_t hash = HashString(lowered.c_str());
  // The last key entry of the hash's chain, or 0 when the hash has none.
  uint64_t last = index().Find(hash);
  while (last != 0) {
    std::optional<CLegacyUserKey> found = KeyAt(last);
    if (!found) return 0;
    if (found->text == lowered) return last;
    // Leaving here keeps `last` at the chain's tail, the entry whose link is set below.
    if (found->next <= last) break;
    last = found->next;
  }
  CLegacyUserName* entry = names.NewEntry();
  entry->SetText(static_cast<uint16_t>(lowered.size()), lowered.c_str());
  entry->key = dataPosition;
  entry->value = 0;
  // The new entry is stored before anything refers to it, since its position is what the index or
  // the previous entry must hold.
  const uint64_t position = names.StoreEntry(entry, true, false, false);
  if (position == 0) {
    names.ReleaseEntry(entry);
    return 0;
  }
  // Only the first key of a hash goes into the B-tree; later ones change nothing but the tail's
  // link.
  if (last == 0) {
    index().Insert(hash, position);
    return position;
  }
  CLegacyUserName* previous = names.GetEntry(last, false);
  if (previous == nullptr) return 0;
  previous->value = position;
  previous->dirty = 1;
  return names.WriteEntryAt(last, previous) == 0 ? position : 0;
}
