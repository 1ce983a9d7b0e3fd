// CGreylist: triplet lookups, the entry rules, expiry and the store file (see greylist.h).
#include "mailserver/smtp/greylist.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "mailserver/smtp/stored_formats.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/hash/hash_key.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_time.h"
#include "shared/platform/host_address_lookup.h"

namespace {

// Senders and recipients are lowered once, when an entry is built, so hashing and comparing need
// no case handling. A null text becomes an empty one.
std::string LowerCopy(const char* text) {
  std::string copy = text != nullptr ? text : "";
  for (char& c : copy) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  return copy;
}

// Texts of more than 65535 bytes do not fit the file's 2-byte lengths; an address is
// never that long, so such a text is cut rather than the record refused.
uint16_t StoredLength(const std::string& text) {
  return static_cast<uint16_t>(text.size() > 0xFFFF ? 0xFFFF : text.size());
}

// Writes the lowest byte first whatever the byte order of the machine: 0x0102 in 2 bytes becomes
// 02 01. `bytes` may be at most 4, the size of the buffer.
void PutLe(CStr& out, uint32_t value, int bytes) {
  char buffer[4];
  for (int i = 0; i < bytes; i++) buffer[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.AppendBytes(bytes, buffer);
}

// Reads a little-endian field of `bytes` bytes at *position; false when the data ends.
bool GetLe(const unsigned char* data, int64_t length, int64_t* position, int bytes,
           uint32_t* value) {
  if (length - *position < bytes) return false;
  uint32_t result = 0;
  // Each byte is widened to uint32_t before the shift; as a plain int, a byte of 0x80 or more
  // shifted by 24 would run into the sign bit.
  for (int i = 0; i < bytes; i++) result |= uint32_t{data[*position + i]} << (8 * i);
  *position += bytes;
  *value = result;
  return true;
}

bool GetText(const unsigned char* data, int64_t length, int64_t* position, std::string* text) {
  uint32_t size = 0;
  // The stored length is checked against what is left before any byte is taken, so a truncated
  // record ends the read instead of running past the data.
  if (!GetLe(data, length, position, 2, &size) || length - *position < size) return false;
  text->assign(reinterpret_cast<const char*>(data + *position), size);
  *position += size;
  return true;
}

}  // namespace

// --- CGreylistEntry ----------------------------------------------------------------------

CGreylistEntry::CGreylistEntry(uint32_t address, uint32_t mask, const char* senderText,
                               const char* recipientText)
    : ip(address),
      hasSender(senderText != nullptr && *senderText != 0),
      sender(LowerCopy(hasSender ? senderText : nullptr)),
      recipient(LowerCopy(recipientText)) {
  // Runs last because the key is made from the address, the sender and the recipient, which must
  // be set by then.
  SetMask(mask);
}

// Derives the masked address and the key from the full address, which stays unchanged, so an entry
// can be given another mask later. A list holding the entry must be sorted anew afterwards.
void CGreylistEntry::SetMask(uint32_t mask) {
  maskedIp = ip & mask;
  keyHash = maskedIp;
  if (hasSender) keyHash ^= HashKeyValueFnv(sender.c_str(), true);
  keyHash ^= HashKeyValueFnv(recipient.c_str(), true);
  // Turns 0xFFFFFFFF into 0, so a key never has that value. Different triplets may share a key;
  // Compare tells them apart by the remaining fields.
  keyHash %= 0xFFFFFFFFu;
}

// A triplet that has passed before lives for goodExpiry, any other for badExpiry. The limit is
// strict: with now 10000 and an expiry of 3600, a firstSeen of 6400 is still valid and 6399 has
// lapsed.
bool CGreylistEntry::IsExpired(TimeValue now, TimeValue goodExpiry, TimeValue badExpiry) const {
  const TimeValue limit = now - (passes > 0 ? goodExpiry : badExpiry);
  return firstSeen < limit;
}

int32_t CGreylistEntry::Advance(TimeValue now, TimeValue block, TimeValue goodExpiry,
                                TimeValue badExpiry) {
  // Tested before the block time, since a lapsed entry is also past its block and would otherwise
  // pass. The wait starts over, but passes is kept, so a triplet that once passed still gets the
  // longer expiry.
  if (IsExpired(now, goodExpiry, badExpiry)) {
    firstSeen = static_cast<int32_t>(now);
    attempts++;
    return kGreylistRefuse;
  }
  // Refusals during the wait leave firstSeen alone, so frequent retries do not prolong it. With
  // firstSeen 1000 and a block of 300, attempts up to 1300 are refused and 1301 passes.
  if (now <= firstSeen + block) {
    attempts++;
    return kGreylistRefuse;
  }
  if (hasSender) {
    // Later attempts of the triplet pass at once.
    firstSeen = static_cast<int32_t>(now - block - 1);
    // A count above 0 switches the entry to goodExpiry. As every pass also moves firstSeen
    // forward, a triplet in regular use does not lapse.
    passes++;
  } else {
    // A bounce is let through once; its next attempt counts as lapsed and is refused.
    firstSeen = static_cast<int32_t>(now - badExpiry);
    // With no passes badExpiry applies, and firstSeen sits exactly on its limit, so one second
    // later the entry counts as expired.
    passes = 0;
  }
  return kGreylistPass;
}

// Serves both sorting and lookup, so the two agree on the order. The key decides nearly always,
// and the other fields settle collisions. Addresses are compared masked, so two hosts with the
// same masked address, sender and recipient are the same triplet.
int CGreylistEntry::Compare(CGreylistEntry* const* firstSlot, CGreylistEntry* const* secondSlot) {
  const CGreylistEntry& first = **firstSlot;
  const CGreylistEntry& second = **secondSlot;
  // Descending in every field.
  if (first.keyHash != second.keyHash) return first.keyHash > second.keyHash ? -1 : 1;
  if (first.maskedIp != second.maskedIp) return first.maskedIp > second.maskedIp ? -1 : 1;
  if (first.hasSender != second.hasSender) return first.hasSender ? -1 : 1;
  int order = first.sender.compare(second.sender);
  if (order != 0) return order > 0 ? -1 : 1;
  order = first.recipient.compare(second.recipient);
  if (order != 0) return order > 0 ? -1 : 1;
  return 0;
}

// --- CGreylist ---------------------------------------------------------------------------

CGreylist::CGreylist() : path(kGreylistFile), readClock(&ReadSystemClock) {}

// Writes pending changes; without any, Save returns before touching the file. A failure here
// cannot be reported.
CGreylist::~CGreylist() { Save(); }

// A mode keeps that many low bytes of the address value: mode 2 turns 0x0A0B0C0D into 0x0C0D. Any
// value other than 1 to 3 compares the whole address.
uint32_t CGreylist::MaskOfMode(int32_t mode) {
  switch (mode) {
    case 1: return 0xFFu;
    case 2: return 0xFFFFu;
    case 3: return 0xFFFFFFu;
    default: return 0xFFFFFFFFu;
  }
}

int32_t CGreylist::Configure(TimeValue block, TimeValue good, TimeValue bad, int32_t mode,
                             std::unique_ptr<CSZList> scheduleList) {
  const int32_t previousMode = ipMode;
  ipMode = mode;
  mask = MaskOfMode(mode);
  blockTime = block;
  goodExpiry = good;
  badExpiry = bad;
  const std::string file = path.GetTextOrEmpty();
  const size_t slash = file.rfind('/');
  if (slash != std::string::npos && slash > 0 &&
      !IsDirectoryPath(file.substr(0, slash).c_str())) {
    CreateDirectoryPath(file.substr(0, slash).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  schedule.Set(std::move(scheduleList), 1);
  // With no entries in memory nothing has to be converted, and the new mask simply applies to
  // whatever is loaded or added later.
  if (mode != previousMode && mainList.count + recentList.count > 0) {
    // Keys and order depend on the mask: save, then read everything back under the new
    // one. A store that cannot be saved is not thrown away for a reload.
    if (Save() != 0) {
      // The entries stay usable under the new mask although the caller is told of the file error.
      Rekey();
      return kGreylistFileError;
    }
    // Load appends to the main list, so without this every saved entry would be there twice.
    RemoveAll();
    return Load();
  }
  return 0;
}

int32_t CGreylist::Check(const char* ipText, const char* sender, const char* recipient) {
  const TimeValue now = readClock();
  if (!schedule.IsActive(1, now)) return kGreylistNotScheduled;
  // A missing or unreadable address takes this value, so all such clients share one address and
  // differ only by sender and recipient.
  uint32_t address = 0xFFFFFFFFu;
  if (ipText != nullptr && !ParseInetAddress(ipText, &address)) address = 0xFFFFFFFFu;
  auto probe = std::make_unique<CGreylistEntry>(address, mask, sender, recipient);
  // The probe is built with the current mask and so compares equal to a stored entry of its
  // triplet. An entry is in one of the two lists, so the search stops at the first hit.
  CGreylistEntry* found = recentList.FindSorted(probe.get());
  if (found == nullptr) found = mainList.FindSorted(probe.get());
  if (found != nullptr) {
    // Holds for refusals too: every path through Advance changes a counter or firstSeen.
    modified = true;
    return found->Advance(now, blockTime, goodExpiry, badExpiry);
  }
  // A first attempt is always refused. The probe itself becomes the stored entry, and its block
  // time runs from now.
  probe->firstSeen = static_cast<int32_t>(now);
  AddEntry(std::move(probe));
  return kGreylistRefuse;
}

void CGreylist::AddEntry(std::unique_ptr<CGreylistEntry> entry) {
  // Ownership passes to the list only once the append has succeeded. On failure the entry is freed
  // and the triplet forgotten, so its next attempt counts as the first.
  if (recentList.SetAt(-1, entry.get()) < 0) return;
  entry.release();
  modified = true;
  // New entries collect in a small list that is cheap to sort after each addition; the large main
  // list is sorted only when this one overflows and is merged.
  if (recentList.count <= kGreylistRecentLimit) {
    recentList.Sort();
  } else {
    MergeRecent();
  }
}

void CGreylist::MergeRecent() {
  for (int32_t index = 0; index < recentList.count; index++) {
    if (mainList.SetAt(-1, recentList.items[index]) < 0) {
      // No room: the entries that did not move are dropped rather than leaked.
      for (int32_t rest = index; rest < recentList.count; rest++) delete recentList.items[rest];
      break;
    }
  }
  // Only the pointers are dropped here, because the main list now owns the entries; DeleteAll
  // would free them.
  recentList.RemoveAll();
  // Done before sorting, so that lapsed entries are not sorted in vain. The call is not forced, so
  // within the expiry interval the list may stay above kGreylistMaxEntries.
  if (mainList.count > kGreylistMaxEntries) Expire(false);
  mainList.Sort();
}

void CGreylist::Expire(bool forced) {
  const TimeValue now = readClock();
  if (!forced && now - lastExpiry < kGreylistExpiryInterval) return;
  lastExpiry = now;
  // Walks from the end, so that removing an entry does not shift the ones still to be visited.
  for (int32_t index = mainList.count - 1; index >= 0; index--) {
    CGreylistEntry* entry = mainList.items[index];
    if (entry->IsExpired(now, goodExpiry, badExpiry)) {
      mainList.RemoveAt(index);
      delete entry;
      modified = true;
    }
  }
}

void CGreylist::Rekey() {
  // Brings all entries into one list first, as only the main list is given new keys below.
  MergeRecent();
  for (int32_t index = 0; index < mainList.count; index++) mainList.items[index]->SetMask(mask);
  // The order came from the old keys, so the sorted mark is cleared to make Sort do its work
  // again.
  mainList.sorted = 0;
  mainList.Sort();
}

void CGreylist::RemoveAll() {
  mainList.DeleteAll();
  recentList.DeleteAll();
}

int32_t CGreylist::Save() {
  if (!modified) return 0;
  // Only the main list is written, so recent entries must be moved into it first.
  MergeRecent();
  CStr content;
  content.AppendBytes(kGreylistHeaderLength, kGreylistHeader);
  for (int32_t index = 0; index < mainList.count; index++) {
    const CGreylistEntry& entry = *mainList.items[index];
    // The full address is stored, not the masked one, so that the file can be read back under any
    // mode. A record takes 16 bytes plus both texts: 32 for two texts of 8.
    PutLe(content, entry.ip, 4);
    PutLe(content, static_cast<uint32_t>(entry.firstSeen), 4);
    PutLe(content, entry.attempts, 2);
    PutLe(content, entry.passes, 2);
    const uint16_t senderLength = StoredLength(entry.sender);
    PutLe(content, senderLength, 2);
    content.AppendBytes(senderLength, entry.sender.data());
    const uint16_t recipientLength = StoredLength(entry.recipient);
    PutLe(content, recipientLength, 2);
    content.AppendBytes(recipientLength, entry.recipient.data());
  }
  if (!WriteFileAtomically(path.GetTextOrEmpty(), content.GetData(),
                           static_cast<size_t>(content.GetLength()))) {
    return kGreylistFileError;
  }
  // Cleared only after the write has succeeded, so a failed save is tried again by the next call.
  modified = false;
  return 0;
}

int32_t CGreylist::Load() {
  std::unique_ptr<CStr> content = ReadFileToStr(path.GetTextOrEmpty(), nullptr, nullptr, "rb");
  if (!content || content->GetLength() < kGreylistHeaderLength ||
      memcmp(content->GetData(), kGreylistHeader, kGreylistHeaderLength) != 0) {
    return kGreylistFileError;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(content->GetData());
  const int64_t length = content->GetLength();
  int64_t position = kGreylistHeaderLength;
  int32_t loaded = 0;
  // Stops at the entry limit or at the first incomplete record; the records read before a
  // truncated one are kept and the load still succeeds.
  while (loaded < kGreylistMaxEntries) {
    uint32_t ip = 0, firstSeen = 0, attempts = 0, passes = 0;
    std::string sender, recipient;
    if (!GetLe(data, length, &position, 4, &ip) || !GetLe(data, length, &position, 4, &firstSeen) ||
        !GetLe(data, length, &position, 2, &attempts) ||
        !GetLe(data, length, &position, 2, &passes) ||
        !GetText(data, length, &position, &sender) ||
        !GetText(data, length, &position, &recipient)) {
      break;
    }
    // The constructor computes the key under the current mask, which is how a reload after a mode
    // change converts the entries.
    auto entry = std::make_unique<CGreylistEntry>(ip, mask, sender.c_str(), recipient.c_str());
    entry->firstSeen = static_cast<int32_t>(firstSeen);
    entry->attempts = static_cast<uint16_t>(attempts);
    entry->passes = static_cast<uint16_t>(passes);
    if (mainList.SetAt(-1, entry.get()) < 0) break;
    entry.release();
    loaded++;
  }
  // Reset before Expire, which sets it again if it drops entries, so that the next Save writes the
  // shortened list.
  modified = false;
  Expire(true);
  return 0;
}

bool CGreylist::WriteDump() {
  CStr text;
  for (int32_t index = 0; index < mainList.count; index++) {
    const CGreylistEntry& entry = *mainList.items[index];
    CDateTime seen(entry.firstSeen, true);
    char date[kDateTimeTextSize];
    char time[kDateTimeTextSize];
    seen.FormatDate(date);
    seen.FormatTime(time, false);
    text.AppendIPv4(entry.ip);
    text.AppendFormat("%s %s<%s><%s> %ld %ld\n", date, time, entry.sender.c_str(),
                      entry.recipient.c_str(), static_cast<long>(entry.attempts),
                      static_cast<long>(entry.passes));
  }
  CStr dumpPath(path);
  dumpPath.Append(".txt");
  return WriteFileAtomically(dumpPath.GetTextOrEmpty(), text.GetData(),
                             static_cast<size_t>(text.GetLength()));
}

void CGreylist::Flush() {
  // Needed before the dump, which walks the main list only. The store file itself is not written
  // here.
  MergeRecent();
  WriteDump();
}

int64_t CGreylist::GetMemoryUsage() const {
  int64_t total = sizeof(*this);
  const CGreylistEntryList* lists[] = {&mainList, &recentList};
  for (const CGreylistEntryList* list : lists) {
    for (int32_t index = 0; index < list->count; index++) {
      const CGreylistEntry& entry = *list->items[index];
      // An estimate: the text lengths plus a flat 30 bytes for the rest of each entry.
      total += static_cast<int64_t>(entry.sender.size() + entry.recipient.size()) + 30;
    }
  }
  return total + 30;  // the search entry
}
