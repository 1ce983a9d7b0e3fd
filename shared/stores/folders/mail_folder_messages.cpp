// The mail folder's additions, copies, removals and Expunge.
#include <algorithm>
#include <cstring>
#include <string>

#include "shared/base/compression/compressed_str.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/stores/folders/folder_lock_order.h"
#include "shared/stores/folders/mail_folder.h"

namespace {

// The summary bits of a message: attachment, importance, sensitivity, reply or forward.
uint32_t ComputeInfoBits(CEmail& email) {
  uint32_t info = 0;
  for (CMimePart* part = email.FindFirstAttachment(kAttachMessages); part != nullptr;
       part = email.FindNextAttachment(part, kAttachMessages)) {
    const char* name = part->GetAttachmentName();
    if (name != nullptr && StrFindNoCaseN(name, "winmail.dat", 11) != nullptr) continue;
    if (part->FindHeaderLine(11, "Content-ID:") != nullptr) continue;
    info |= kInfoAttachment;
    break;
  }
  const int32_t importance = email.GetImportance();
  if (importance < 0) info |= kInfoLowImportance;
  if (importance > 0) info |= kInfoHighImportance;
  static constexpr uint32_t kSensitivityBits[] = {0, kInfoPersonal, kInfoPrivate, kInfoConfidential};
  const int32_t sensitivity = email.GetSensitivity();
  if (sensitivity >= 1 && sensitivity <= 3) info |= kSensitivityBits[sensitivity];
  if (email.IsReply() != 0) {
    info |= kInfoReply;
  } else if (email.IsForward() != 0) {
    info |= kInfoForward;
  }
  return info;
}

// The e-mail's output cut into record texts of at most kFolderRecordText bytes.
class COutputPieces {
 public:
  explicit COutputPieces(CEmail& source) : email(source) { email.RewindOutput(); }

  // text = the next piece; true when more text follows it.
  bool Next(CCompressedStr& text) {
    while (!ended && carry.size() <= static_cast<size_t>(kFolderRecordText)) {
      std::unique_ptr<CStr> chunk = email.GetNextOutputChunk();
      if (!chunk) {
        ended = true;
      } else {
        carry.append(chunk->GetTextOrEmpty(), static_cast<size_t>(chunk->GetLength()));
      }
    }
    const size_t take = std::min(carry.size(), static_cast<size_t>(kFolderRecordText));
    text.SetBytes(static_cast<int32_t>(take), carry.data());
    carry.erase(0, take);
    return !carry.empty();
  }

 private:
  CEmail& email;
  std::string carry;
  bool ended = false;
};

bool BeginsWithCompressionMarker(const CStr& text) {
  return text.GetLength() >= kCompressedMarkerLength &&
         (std::memcmp(text.GetTextOrEmpty(), kCompressedMarkerPlain, kCompressedMarkerLength) == 0 ||
          std::memcmp(text.GetTextOrEmpty(), kCompressedMarkerKinded, kCompressedMarkerLength) == 0);
}

}  // namespace

void CMailFolder::EnsureUIDRoom() {
  if (nextUID <= kFolderUIDMask) return;
  // UIDs must not repeat within one UID validity: start again under a new one. A
  // running compaction copies by UID and cannot follow, so it is cancelled.
  DiscardCompactionCopy();
  RenumberUIDs();
}

void CMailFolder::CountStoreUse() {
  if (storeUses <= kFolderStoreUsesPerTrim - 1) {
    storeUses++;
    return;
  }
  store->MergePending(true);
  store->Trim(2, 0, true);
  storeUses = 0;
}

uint64_t CMailFolder::StoreRecord(const char* name, uint32_t time, CCompressedStr& text, bool compressed,
                                  bool moreFollows) {
  // Readers tell compressed text by its marker, so plain text that begins with one is
  // stored compressed too; stored plain it would read back as damaged.
  if (!compressed && ((options & kFolderOptionCompress) != 0 || BeginsWithCompressionMarker(text))) {
    if (text.Compress(kCompressBuiltInDictionary) != kCompressOk && BeginsWithCompressionMarker(text)) return 0;
  }
  CMailFolderMessage* record = store->NewEntry();
  // A sender the record cannot hold whole is left out: cut, it would be another address
  // (mostly one without its domain). SMTP never takes one that long (a path is at most 256
  // octets).
  record->name.assign(name != nullptr && strlen(name) <= kMailFolderMessageMaxName ? name : "");
  record->word = time;
  record->data.assign(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  record->key = moreFollows ? store->BlocksFor(record->StoredSize()) : 0;
  record->dirty = 1;
  const uint64_t position = store->StoreEntry(record, true, false, false);
  if (position == 0) {
    store->ReleaseEntry(record);
    return 0;
  }
  if (store->LastWriteResult() != 0) return 0;
  CountStoreUse();
  return position;
}

int32_t CMailFolder::FinishSaveNow(size_t entryIndex, uint32_t nextUIDBefore) {
  if (store->Flush() && SaveMapUnlocked()) return kFolderOk;
  // Reported as failed, so the message must not appear later either.
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(entryIndex));
  nextUID = nextUIDBefore;
  MarkChanged();
  return kFolderStoreUnavailable;
}

int32_t CMailFolder::AddEmailSimple(CEmail* email, uint8_t flags, bool saveNow, bool notRecent) {
  return AddEmail(0, email, flags, saveNow, notRecent);
}

int32_t CMailFolder::AddEmail(int64_t time, CEmail* email, uint8_t flags, bool saveNow, bool notRecent) {
  if (email == nullptr) return kFolderBadArgument;
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  if (OpenRecordStoreUnlocked() != kFolderOk) return kFolderStoreUnavailable;
  EnsureUIDRoom();
  CMailFolderEntry entry;
  entry.info = ComputeInfoBits(*email);
  const char* sender = email->GetSenderAddress(true);
  const uint32_t recordTime = static_cast<uint32_t>(time != 0 ? time : ReadSystemClock());

  COutputPieces pieces(*email);
  CCompressedStr text;
  bool more = pieces.Next(text);
  uint64_t total = static_cast<uint64_t>(text.GetLength());
  const uint64_t first = StoreRecord(sender, recordTime, text, false, more);
  if (first == 0) return kFolderStoreUnavailable;
  // Each continuation lands right behind its predecessor, where the predecessor's
  // distance points.
  uint64_t expected = store->GetNextPosition();
  while (more) {
    more = pieces.Next(text);
    total += static_cast<uint64_t>(text.GetLength());
    const uint64_t position = StoreRecord("", 0, text, false, more);
    if (position == 0 || position != expected) return kFolderStoreUnavailable;
    expected = store->GetNextPosition();
  }

  const uint32_t nextUIDBefore = nextUID;
  const uint8_t entryFlags = static_cast<uint8_t>(flags | (notRecent ? 0 : kFlagRecent));
  entry.word = (nextUID & kFolderUIDMask) | (uint32_t{entryFlags} << 24);
  nextUID++;
  entry.recordId = static_cast<uint32_t>(first);
  entry.size = static_cast<uint32_t>(total);
  if (!entries.empty() && entries.back().GetUID() >= entry.GetUID()) sorted = false;
  if (entries.empty()) sorted = true;
  entries.push_back(entry);
  MarkChanged();
  lastChange = ReadSystemClock();
  return saveNow ? FinishSaveNow(entries.size() - 1, nextUIDBefore) : kFolderOk;
}

int32_t CMailFolder::CopyMessageTo(uint32_t uid, CMailFolder* target, bool saveNow, bool keepUID) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  return CopyMessageToLocked(uid, target, saveNow, keepUID);
}

int32_t CMailFolder::CopyMessageToLocked(uint32_t uid, CMailFolder* target, bool saveNow, bool keepUID) {
  if (target == nullptr) return kFolderBadArgument;
  CMailFolderMessage* first = nullptr;
  if (FetchMessageUnlocked(uid, first) != kFolderOk) return kFolderNotFound;
  const CMailFolderEntry entry = entries[static_cast<size_t>(IndexOfUID(uid))];
  const uint32_t flagsOrWord = keepUID ? entry.word : entry.GetFlags();
  const int32_t result = target->InsertCopiedMessage(this, first, flagsOrWord, entry.size, saveNow, entry.info, keepUID);
  ReleaseMessage(first);
  return result;
}

int32_t CMailFolder::InsertCopiedMessage(CMailFolder* source, CMailFolderMessage* first, uint32_t flagsOrWord,
                                         uint32_t size, bool saveNow, uint32_t info, bool keepUID) {
  if (source == nullptr || first == nullptr) return kFolderBadArgument;
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  if (OpenRecordStoreUnlocked() != kFolderOk) return kFolderStoreUnavailable;
  const bool keep = keepUID && (flagsOrWord & kFolderUIDMask) != 0;
  if (!keep) EnsureUIDRoom();

  // A compressing target takes the text as stored (plain text compressed on the way);
  // otherwise the text goes in plain.
  bool compressed = false;
  const auto textOf = [this, &compressed](const CMailFolderMessage& record, CCompressedStr& text) {
    const int32_t read = (options & kFolderOptionCompress) != 0 ? record.GetTextUnchecked(text) : record.GetText(text);
    compressed = (options & kFolderOptionCompress) != 0 && read == 1;
    return read >= 0;
  };
  CCompressedStr text;
  if (!textOf(*first, text)) return kFolderNotFound;
  const uint64_t position = StoreRecord(first->name.c_str(), first->word, text, compressed, first->key != 0);
  if (position == 0) return kFolderStoreUnavailable;
  uint64_t expected = store->GetNextPosition();
  bool more = first->key != 0;
  CMailFolderMessage* part = nullptr;
  while (more) {
    // A chain that breaks off before its last record would leave the copy pointing at
    // whatever is stored next: such a copy is not added.
    if (source->GetNextPart(first, part) != kFolderOk) return kFolderNotFound;
    more = part->key != 0;
    if (!textOf(*part, text)) {
      source->ReleaseMessage(part);
      return kFolderNotFound;
    }
    const uint64_t next = StoreRecord("", 0, text, compressed, more);
    if (next == 0 || next != expected) {
      source->ReleaseMessage(part);
      return kFolderStoreUnavailable;
    }
    expected = store->GetNextPosition();
  }
  if (part != nullptr) source->ReleaseMessage(part);

  const uint32_t nextUIDBefore = nextUID;
  CMailFolderEntry entry;
  if (keep) {
    entry.word = flagsOrWord;
    if ((options & kFolderOptionCompress) == 0) entry.SetFlags(entry.GetFlags() | kFlagCopiedWithUID);
    if (entry.GetUID() >= nextUID) nextUID = entry.GetUID() + 1;
  } else {
    entry.word = (nextUID & kFolderUIDMask) | ((flagsOrWord & 0xFF) << 24);
    nextUID++;
  }
  entry.recordId = static_cast<uint32_t>(position);
  entry.size = size;
  entry.info = info;
  if (!entries.empty() && entries.back().GetUID() >= entry.GetUID()) sorted = false;
  if (entries.empty()) sorted = true;
  entries.push_back(entry);
  MarkChanged();
  lastChange = ReadSystemClock();
  return saveNow ? FinishSaveNow(entries.size() - 1, nextUIDBefore) : kFolderOk;
}

int32_t CMailFolder::AddMessageEntry(const CMailFolderEntry& entry) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  if (!entries.empty() && entries.back().GetUID() >= entry.GetUID()) sorted = false;
  entries.push_back(entry);
  MarkChanged();
  return static_cast<int32_t>(entries.size());
}

void CMailFolder::RemoveEntryAt(int32_t position) {
  if (position < 0 || position >= static_cast<int32_t>(entries.size())) return;
  removedEntries.push_back(entries[static_cast<size_t>(position)]);
  entries.erase(entries.begin() + position);
  // Copied entries before the cursor shift down by one; the next one to copy stays.
  if (compactionCursor > position) compactionCursor--;
  MarkChanged();
}

int32_t CMailFolder::RemoveByUID(uint32_t uid) {
  {
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    LoadMapUnlocked();
    const int32_t index = IndexOfUID(uid);
    if (index < 0) return kFolderNotFound;
    RemoveEntryAt(index);
    SaveMapUnlocked();
  }
  RepeatOnCopy([uid](CMailFolder& copy) { copy.RemoveByUID(uid); });
  return kFolderOk;
}

int32_t CMailFolder::RemoveByNumber(int32_t number) {
  uint32_t uid = 0;
  {
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    LoadMapUnlocked();
    if (!ValidNumber(number)) return kFolderNotFound;
    uid = entries[static_cast<size_t>(number - 1)].GetUID();
    RemoveEntryAt(number - 1);
    SaveMapUnlocked();
  }
  // The copy's numbering need not match this folder's: the same message goes by UID.
  RepeatOnCopy([uid](CMailFolder& copy) { copy.RemoveByUID(uid); });
  return kFolderOk;
}

int32_t CMailFolder::Expunge(int32_t* count, std::unique_ptr<uint32_t[]>* numbers) {
  // A running compaction cannot follow an expunge: it stops without replacing the folder.
  DiscardCompactionCopy();
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  if (count != nullptr) *count = 0;
  const int32_t deleted = CountFlagged(kFlagDeleted);
  if (deleted == 0) return kFolderOk;
  if (numbers != nullptr) *numbers = std::make_unique<uint32_t[]>(static_cast<size_t>(deleted));
  std::vector<CMailFolderEntry> kept;
  kept.reserve(entries.size() - static_cast<size_t>(deleted));
  int32_t listed = 0;
  for (const CMailFolderEntry& entry : entries) {
    if ((entry.GetFlags() & kFlagDeleted) == 0) {
      kept.push_back(entry);
      continue;
    }
    // The number at that moment: its position after the removals before it.
    const int32_t position = static_cast<int32_t>(kept.size());
    if (numbers != nullptr) (*numbers)[static_cast<size_t>(listed)] = static_cast<uint32_t>(position + 1);
    listed++;
    removedEntries.push_back(entry);
    if (compactionCursor > position) compactionCursor--;
  }
  entries.swap(kept);
  if (count != nullptr) *count = listed;
  MarkChanged();
  SaveMapUnlocked();
  return kFolderOk;
}
