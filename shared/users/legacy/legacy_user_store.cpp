// CLegacyUserStore: opening, reading, writing and compacting the legacy user store, and
// the directory checks of its directory users.
#include "shared/users/legacy/legacy_user_store.h"

#include <algorithm>
#include <cstring>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/users/adsi_client.h"
#include "shared/users/ldap_client.h"
#include "shared/users/user_database.h"

namespace {

// Keeps each user's text in data records reached through a key index: a key entry gives the
// position of the first record, and ReadText joins the records linked from there. Writing runs the
// other way, with WriteEntry filling the first record and moving what does not fit into a new one.
// Walks and counts pass over deleted and unreadable users. The directory checks end in the same
// write path when they complete a marker. Changes by AddEntry and WriteEntry need a Flush
// afterwards, while MarkDeleted and Compact flush themselves.
constexpr uint32_t kNewRecordBytes = 1024;
constexpr char kNoPassword[] = "No password";
constexpr char kMarkerGiven[] = "A directory marker is no password";
constexpr int32_t kMarkerSuffixLength = 6;
// The servers an Active Directory check tries in turn when a path is refused.
constexpr int32_t kADServerChoices = 3;

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Refuses what no directory may be asked about: 0 when the password may be sent.
int32_t RefuseUnaskable(const char* password, CStr& errorText) {
  // An empty password must not reach a directory: LDAP servers may accept a bind with a name and
  // no password as an anonymous one, which would look like a successful login.
  if (password == nullptr || *password == 0) {
    errorText.AssignCString(kNoPassword);
    return kLoginWrongPassword;
  }
  // The marker is what the store holds in place of a password, not something the user knows. The
  // prefix test also catches a completed one such as $ldap$(Ab12Cd).
  if (StartsWith(password, kActiveDirectoryMarker) || StartsWith(password, kLDAPMarker)) {
    errorText.AssignCString(kMarkerGiven);
    return kLoginWrongPassword;
  }
  return 0;
}

}  // namespace

int32_t CLegacyUserStore::Open(const char* storeFolder, const char* storeName, bool create) {
  Close();
  folder = storeFolder != nullptr ? storeFolder : "";
  name = storeName != nullptr ? storeName : "";
  std::string base = folder;
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  if (base.empty()) base = ".";
  if (!create && !FileExists((base + "/" + name + "idata.bih").c_str())) {
    return kLegacyStoreUnusable;
  }
  // Both stores are opened as locals and taken over only when both succeed. So `keys` and `data`
  // are either both set or both empty, and methods that test only one of them rely on this.
  auto newKeys = std::make_unique<CLegacyUserFile>();
  auto newData = std::make_unique<CLegacyUserDataStore>();
  if (newKeys->Open(base.c_str(), name.c_str()) != 0 ||
      newData->Open(base.c_str(), name.c_str()) != 0) {
    return kLegacyStoreUnusable;
  }
  keys = std::move(newKeys);
  data = std::move(newData);
  count = -1;
  return 0;
}

void CLegacyUserStore::Close() {
  keys.reset();
  data.reset();
  count = -1;
}

bool CLegacyUserStore::ReadText(uint64_t dataPosition, std::string& text) {
  text.clear();
  uint64_t position = dataPosition;
  while (position != 0) {
    CLegacyUserRecord* record = data->GetEntry(position, false);
    if (record == nullptr) return false;
    if (record->length > 0 && record->data != nullptr) {
      text.append(reinterpret_cast<const char*>(record->data), record->length);
    }
    // A continuation is always stored behind its first record, so a link that does not lead
    // forwards is damage. The whole text then counts as unreadable, and the loop cannot run
    // forever.
    if (record->value != 0 && record->value <= position) return false;
    position = record->value;
  }
  // Records are padded with zero bytes, and the first one ends the text. A text of 1500 bytes lies
  // in two records of 1024; the joined 2048 bytes are cut back to 1500 here.
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return true;
}

int32_t CLegacyUserStore::ReadKeyEntry(const CLegacyUserKey& key, CLegacyUserEntry& entry) {
  std::string text;
  if (!ReadText(key.dataPosition, text)) return kLegacyEntryUnreadable;
  entry.FromText(text);
  // Next continues from the key position and WriteEntry writes at the data position, so an entry
  // must carry both.
  entry.dataPosition = key.dataPosition;
  entry.keyPosition = key.position;
  return 0;
}

// Walks in the order of the key entries. An unreadable user is skipped like a deleted one, so a
// damaged text does not end the walk.
std::unique_ptr<CLegacyUserEntry> CLegacyUserStore::ActiveFrom(std::optional<CLegacyUserKey> key) {
  while (key) {
    auto entry = std::make_unique<CLegacyUserEntry>();
    if (ReadKeyEntry(*key, *entry) == 0 && entry->IsActive()) return entry;
    key = keys->NextKey(key->position);
  }
  return nullptr;
}

std::unique_ptr<CLegacyUserEntry> CLegacyUserStore::First() {
  return keys ? ActiveFrom(keys->FirstKey()) : nullptr;
}

std::unique_ptr<CLegacyUserEntry> CLegacyUserStore::Next(const CLegacyUserEntry& entry) {
  return keys ? ActiveFrom(keys->NextKey(entry.keyPosition)) : nullptr;
}

std::unique_ptr<CLegacyUserEntry> CLegacyUserStore::GetEntry(const std::string& key,
                                                             bool activeOnly) {
  auto entry = std::make_unique<CLegacyUserEntry>();
  return ReadEntry(key, *entry, activeOnly) == 0 ? std::move(entry) : nullptr;
}

int32_t CLegacyUserStore::ReadEntry(const std::string& key, CLegacyUserEntry& entry,
                                    bool activeOnly) {
  if (!keys) return kLegacyEntryNotFound;
  const std::optional<CLegacyUserKey> found = keys->FindKey(key);
  if (!found) return kLegacyEntryNotFound;
  if (ReadKeyEntry(*found, entry) != 0) return kLegacyEntryUnreadable;
  // The entry has already been filled at this point, so a caller must go by the result and not by
  // the entry's content.
  if (activeOnly && !entry.IsActive()) return kLegacyEntryNotFound;
  return 0;
}

uint64_t CLegacyUserStore::StoreRecord(const char* bytes, size_t length) {
  // The extra byte guarantees a closing zero, and the minimum leaves room to grow in place: 200
  // bytes take a record of 1024, 1024 bytes one of 1025.
  const size_t size = std::max<size_t>(length + 1, kNewRecordBytes);
  std::string buffer(size, '\0');
  std::memcpy(buffer.data(), bytes, length);
  CLegacyUserRecord* record = data->NewEntry();
  record->SetData(buffer.data(), static_cast<uint32_t>(size));
  record->value = 0;
  const uint64_t position = data->StoreEntry(record, true, false, false);
  if (position == 0) data->ReleaseEntry(record);
  return position;
}

bool CLegacyUserStore::AddEntry(std::unique_ptr<CLegacyUserEntry> entry) {
  if (!keys || entry == nullptr) return false;
  const std::string key = entry->GetKey();
  // Checked before anything is stored, because AddKey would refuse such a key only after its data
  // record had been written.
  if (key.empty() || key.size() > kLegacyKeyMaxLength) return false;
  count = -1;
  const std::optional<CLegacyUserKey> existing = keys->FindKey(key);
  // Deleted users keep their key entry, so adding the key again revives the user in the old place.
  // Keys are compared lower-cased, so "Ann" replaces "ann".
  if (existing) {
    entry->SetActive();
    entry->dataPosition = existing->dataPosition;
    entry->keyPosition = existing->position;
    entry->SetModified();  // the new entry's text replaces the stored one
    return WriteEntry(*entry);
  }
  const std::string text = entry->ToText();
  const uint64_t position = StoreRecord(text.data(), text.size());
  // The data record comes first, so that no key entry points to a record that does not exist.
  return position != 0 && keys->AddKey(key, position) != 0;
}

bool CLegacyUserStore::WriteEntry(CLegacyUserEntry& entry) {
  if (!entry.NeedsWrite()) return true;
  if (!data || entry.dataPosition == 0) return false;
  const std::string text = entry.ToText();
  CLegacyUserRecord* first = data->GetEntry(entry.dataPosition, false);
  if (first == nullptr) return false;
  const uint32_t capacity = first->length;
  // One byte is reserved for the closing zero. With a capacity of 1024, a text of 1023 bytes stays
  // in place; one of 1024 fills the record and gets a continuation of zeros that ends it.
  if (text.size() + 1 <= capacity) {
    std::string bytes(capacity, '\0');
    std::memcpy(bytes.data(), text.data(), text.size());
    first->SetData(bytes.data(), capacity);
    // This cuts off a continuation from an earlier, longer text. That record stays in the file
    // without a link, and Compact does not copy it.
    first->value = 0;
  } else {
    // The first record takes what fits; the rest goes to a new record at the end.
    const uint64_t expected = data->GetNextPosition();
    // The rest is stored before the first record is touched, so a failure here leaves the old text
    // readable.
    if (StoreRecord(text.data() + capacity, text.size() - capacity) != expected) return false;
    first = data->GetEntry(entry.dataPosition, false);  // the store may have dropped it
    if (first == nullptr) return false;
    first->SetData(text.data(), capacity);
    first->value = expected;
  }
  first->dirty = 1;
  if (data->WriteEntryAt(entry.dataPosition, first) != 0) return false;
  // The flags fall only after a successful write, so a failed one can be repeated.
  entry.ClearModified();
  return true;
}

// The user's records and key entry remain; only the status line changes, which makes the walks
// skip the user.
bool CLegacyUserStore::MarkDeleted(CLegacyUserEntry& entry) {
  entry.SetField("status", "deleted");
  const bool written = WriteEntry(entry);
  count = -1;
  return Flush() && written;
}

int32_t CLegacyUserStore::Count() {
  // -1 stands for unknown; the full walk below is needed only then.
  if (count >= 0) return count;
  int32_t active = 0;
  for (auto entry = First(); entry != nullptr; entry = Next(*entry)) active++;
  count = active;
  return count;
}

bool CLegacyUserStore::Flush() {
  if (!keys) return false;
  const bool keysWritten = keys->Flush();
  return data->Flush() && keysWritten;
}

int32_t CLegacyUserStore::Compact(bool byAddress) {
  if (!keys) return kLegacyStoreUnusable;
  Flush();
  std::string target = folder;
  std::replace(target.begin(), target.end(), '\\', '/');
  while (!target.empty() && target.back() == '/') target.pop_back();
  // The name is appended without a separator, so the copy lies beside the store: "data/users/"
  // gives "data/userscompact".
  target += "compact";
  if (!CreateDirectoryPath(target.c_str())) return kLegacyStoreUnusable;
  CLegacyUserStore copy;
  if (copy.Open(target.c_str(), name.c_str(), true) != 0) return kLegacyStoreUnusable;
  bool copied = true;
  std::unique_ptr<CLegacyUserEntry> entry = First();
  while (entry != nullptr) {
    // Next needs the key position, which is cleared below before the entry is moved away.
    std::unique_ptr<CLegacyUserEntry> next = Next(*entry);
    entry->keyByAddress = byAddress;
    // Positions of this store mean nothing in the copy. If two users share the new key, AddEntry
    // lets the later one replace the earlier.
    entry->dataPosition = entry->keyPosition = 0;
    // An entry without the key it would be filed under cannot be found in any store.
    if (!entry->GetKey().empty()) copied = copy.AddEntry(std::move(entry)) && copied;
    entry = std::move(next);
  }
  copied = copy.Flush() && copied;
  // The store is closed whether or not the copy succeeded, so it must be opened again before
  // further use.
  Close();
  return copied ? 0 : kLegacyStoreUnusable;
}

void CLegacyUserStore::CompleteMarker(CLegacyUserEntry& entry, const char* marker) {
  const char* stored = entry.GetField("p");
  // Only the bare marker is completed, so this happens once per user: a text that already has its
  // suffix no longer equals the marker.
  if (stored == nullptr || std::strcmp(stored, marker) != 0) return;
  CStr suffix;
  if (suffix.SetRandomText(kMarkerSuffixLength, CStr::kRandomLetters | CStr::kRandomDigits,
                           nullptr) != kMarkerSuffixLength) {
    // Without a suffix the bare marker stays, which is still recognised, and the login is not
    // affected.
    return;
  }
  entry.SetField("p", std::string(marker) + "(" + suffix.GetTextOrEmpty() + ")");
  WriteEntry(entry);
}

int32_t CLegacyUserStore::CheckADPassword(CLegacyUserEntry& entry, const char* password,
                                          CStr& errorText, CStr& detail) {
  errorText.Empty();
  detail.Empty();
  const int32_t refused = RefuseUnaskable(password, errorText);
  if (refused != 0) return refused;
  CADSIClient adsi;
  adsi.Load();
  adsi.SetTransport(directory.transport, directory.caFile.c_str());
  const char* user = entry.GetField("u");
  int32_t result = kADSIError;
  for (int32_t attempt = 0; attempt < kADServerChoices; attempt++) {
    // `adServerChoice` outlives the call, so the next check starts with the server that last
    // accepted the path. Starting at 2, the order is localhost, the configured server, 127.0.0.1.
    const char* const servers[kADServerChoices] = {directory.adServer.c_str(), "127.0.0.1",
                                                   "localhost"};
    uint32_t comResult = 0;
    detail.Empty();
    result = adsi.CheckADLogin(directory.adDomain.c_str(), servers[adServerChoice],
                               directory.adPort, directory.adAdmin.c_str(),
                               directory.adPassword.c_str(), user != nullptr ? user : "",
                               password, comResult, detail);
    // Only a refused path moves on to the next server. A wrong password ends the loop at once and
    // is not sent again.
    if (result != kADSIInvalidPath) break;
    adServerChoice = (adServerChoice + 1) % kADServerChoices;
  }
  if (result == kADSISuccess) {
    CompleteMarker(entry, kActiveDirectoryMarker);
    return 0;
  }
  errorText.AssignCString(ADSIResultText(result));
  errorText.Append(" for ");
  errorText.Append(detail.GetTextOrEmpty());
  // A failed logon of the configured admin account is kept apart from the user's own, so that it
  // is not reported as a wrong password.
  if (result == kADSIAdminLogonFailure) return kLoginDirectoryAdminFailed;
  if (result == kADSIUserLogonFailure) return kLoginWrongPassword;
  return kLoginActiveDirectoryError;
}

int32_t CLegacyUserStore::CheckLDAPPassword(CLegacyUserEntry& entry, const char* password,
                                            CStr& errorText) {
  errorText.Empty();
  const int32_t refused = RefuseUnaskable(password, errorText);
  if (refused != 0) return refused;
  // The names are used up before CompleteMarker sets a field, as they point into the entry's
  // lines.
  const char* const names[] = {entry.GetField("dn"), entry.GetField("u"), entry.GetField("e")};
  if (AuthenticateAnyName(directory.ldapHost.c_str(), directory.ldapPort, directory.transport,
                          directory.caFile.c_str(), names, 3, password, errorText) != 0) {
    // Every failure gets this one code, a wrong password included; the difference can only be in
    // the error text.
    return kLoginDirectoryError;
  }
  CompleteMarker(entry, kLDAPMarker);
  return 0;
}
