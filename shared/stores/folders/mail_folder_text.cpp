// The mail folder's message text: records fetched and pinned, the record chain of a
// message, and a message loaded as an e-mail (whole, or up to its first text part).
#include <cstring>

#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/email/message/email.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/stores/email_store.h"
#include "shared/stores/folders/folder_lock_order.h"
#include "shared/stores/folders/mail_folder.h"

namespace {

// The leading newline ties a match to the start of a line, so the same words inside a line are
// passed over.
constexpr char kContentTypeLine[] = "\nContent-Type:";
constexpr int32_t kContentTypeLineLength = sizeof kContentTypeLine - 1;

// The next "\nContent-Type:" line (any case) at or after from; null when none.
const char* FindContentTypeLine(const CStr& text, const char* from) {
  const char* end = text.GetTextOrEmpty() + text.GetLength();
  for (const char* at = from; end - at >= kContentTypeLineLength; at++) {
    // Jumping from newline to newline tests line starts instead of every character. The length
    // left is checked again afterwards because `at` has moved, and the comparison must not run
    // past the text.
    at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (at == nullptr || end - at < kContentTypeLineLength) return nullptr;
    if (AsciiMemEqualNoCase(at, kContentTypeLine, kContentTypeLineLength)) return at;
  }
  return nullptr;
}

// Whether the value of the Content-Type line at `line` begins with the text (any case).
bool ContentTypeBegins(const CStr& text, const char* line, const char* prefix) {
  const char* end = text.GetTextOrEmpty() + text.GetLength();
  const char* value = line + kContentTypeLineLength;
  while (value < end && (*value == ' ' || *value == '\t')) value++;
  const int32_t length = static_cast<int32_t>(std::strlen(prefix));
  // A prefix match lets parameters follow: text/plain also accepts "text/plain; charset=utf-8".
  return end - value >= length && AsciiMemEqualNoCase(value, prefix, length);
}

// How far a load with a content-type prefix reads: the state carried from record to
// record.
struct PrefixScan {
  const char* prefix;
  bool bodyFound = false;

  // After writing a record's text: true when the next record is wanted.
  bool ReadOn(const CStr& text, bool firstRecord) {
    bool multipart = false;
    // Searching on from line + 1 steps past the newline just matched, which would otherwise be
    // found again without end.
    for (const char* line = FindContentTypeLine(text, text.GetTextOrEmpty()); line != nullptr;
         line = FindContentTypeLine(text, line + 1)) {
      if (bodyFound) return false;  // a further part follows the body in this record
      if (ContentTypeBegins(text, line, prefix)) {
        bodyFound = true;
      } else if (ContentTypeBegins(text, line, "multipart")) {
        multipart = true;
      }
    }
    // The wanted part has begun and no other has followed it, so its text may run on into the next
    // record.
    if (bodyFound) return true;
    // Without a match, a first record that shows no multipart line ends the reading, as there are
    // no parts to look for; after a later record the search goes on.
    return firstRecord ? multipart : true;
  }
};

}  // namespace

void BuildDottedName(const char* name, const char* displayName, CStr& out) {
  out.AssignCString(name);
  out.AppendChar('.');
  out.Append(displayName);
  out.AppendChar('.');
  // Done last, so that separators from both names are replaced. The trailing dot is for the number
  // that LoadEmail appends.
  SanitiseFileName(out, false, false);
}

// The caller holds the folder lock. A record handed out is counted in its own pinCount and in
// pinnedRecords, and has to go back through ReleaseMessage: Repair refuses to run while
// pinnedRecords is above 0.
CMailFolderMessage* CMailFolder::LoadRecord(uint64_t position, bool countUse) {
  if (position == 0 || OpenRecordStoreUnlocked() != kFolderOk) return nullptr;
  CMailFolderMessage* record = store->GetEntry(position, false);
  if (record == nullptr) return nullptr;
  record->pinCount++;
  pinnedRecords++;
  if (countUse) CountStoreUse();
  return record;
}

int32_t CMailFolder::GetMessageByNumber(int32_t number, CMailFolderMessage*& record) {
  record = nullptr;
  {
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    LoadMapUnlocked();
    if (!ValidNumber(number)) return kFolderNotFound;
    record = LoadRecord(entries[static_cast<size_t>(number - 1)].recordId, true);
    if (record != nullptr) return kFolderOk;
    // An unreadable message makes the folder need compaction, which rebuilds it.
    CFolderLockGuard link(linkLock, LockLevel(kLinkLockLevel));
    // The link lock guards this field and is taken while the folder lock is held; the opposite
    // order elsewhere could deadlock.
    damaged = true;
  }
  return kFolderNotFound;
}

// Unlike GetMessageByNumber, a record that cannot be loaded does not mark the folder damaged, and
// the load is not counted as a use of the store.
int32_t CMailFolder::GetMessageByUID(uint32_t uid, CMailFolderMessage*& record) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  record = nullptr;
  const int32_t index = IndexOfUID(uid);
  if (index < 0) return kFolderNotFound;
  record = LoadRecord(entries[static_cast<size_t>(index)].recordId, false);
  return record != nullptr ? kFolderOk : kFolderNotFound;
}

int32_t CMailFolder::FetchMessage(uint32_t uid, CMailFolderMessage*& record) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  return FetchMessageUnlocked(uid, record);
}

// The caller holds the folder lock, which protects the reference into `entries`. The recent flag
// is cleared after the record has loaded, so a failed fetch leaves the message recent.
int32_t CMailFolder::FetchMessageUnlocked(uint32_t uid, CMailFolderMessage*& record) {
  LoadMapUnlocked();
  record = nullptr;
  const int32_t index = IndexOfUID(uid);
  if (index < 0) return kFolderNotFound;
  CMailFolderEntry& entry = entries[static_cast<size_t>(index)];
  record = LoadRecord(entry.recordId, true);
  if (record == nullptr) return kFolderNotFound;
  // A fetched message is no longer recent; the map keeps that until its next save.
  entry.SetFlags(entry.GetFlags() & ~kFlagRecent);
  return kFolderOk;
}

// A walk starts with `part` null and passes it back unchanged; when the chain ends or a record
// fails to load, it comes back null with nothing left to release.
int32_t CMailFolder::GetNextPart(CMailFolderMessage* first, CMailFolderMessage*& part) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  const CMailFolderMessage* previous = part != nullptr ? part : first;
  if (previous == nullptr) return kFolderNotFound;
  // The key is the distance to the next record and 0 in the last one: a record at 100 with key 40
  // continues at 140. Both values are read before the release below, after which the record is no
  // longer pinned.
  const uint64_t distance = previous->key;
  const uint64_t position = previous->position + distance;
  if (part != nullptr) {
    // ReleaseMessage takes the folder lock again, so the lock has to allow a second entry by the
    // thread that holds it.
    ReleaseMessage(part);
    part = nullptr;
  }
  if (distance == 0) return kFolderNotFound;
  part = LoadRecord(position, true);
  return part != nullptr ? kFolderOk : kFolderNotFound;
}

void CMailFolder::ReleaseMessage(CMailFolderMessage* record) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  if (record == nullptr || record->pinCount <= 0) return;
  record->pinCount--;
  if (pinnedRecords > 0) pinnedRecords--;
}

std::unique_ptr<CEmail> CMailFolder::LoadEmail(CEmailStore* emailStore, const char* name, int32_t number,
                                               CMailFolderMessage* first, const char* contentTypePrefix,
                                               int32_t headerFields) {
  CStr fileName;
  BuildDottedName(name != nullptr ? name : "", GetName(), fileName);
  fileName.AppendInt(number);
  std::unique_ptr<CByteStream> stream;
  if (emailStore != nullptr) {
    // An e-mail found in the store under this name is returned without reading the folder, so
    // `first` may be null in that case.
    if (std::unique_ptr<CEmail> existing = emailStore->FindEmail(fileName.GetTextOrEmpty())) {
      existing->BoundHeaderFields(headerFields);
      return existing;
    }
    if (first == nullptr) return nullptr;
    stream = emailStore->GetQueue().CreateItemFile(kQzmlEmailTypeWord, fileName.GetTextOrEmpty());
    if (!stream) return nullptr;
  } else {
    if (first == nullptr) return nullptr;
    stream = std::make_unique<CMemoryStream>();
  }

  PrefixScan scan{contentTypePrefix};
  CStr text;
  if (first->GetText(text) < 0) return nullptr;
  stream->Write(text.GetLength(), text.GetTextOrEmpty());
  bool more = contentTypePrefix == nullptr || scan.ReadOn(text, true);
  CMailFolderMessage* part = nullptr;
  while (more && GetNextPart(first, part) == kFolderOk) {
    // An unreadable later record ends the text there and keeps what was written, while an
    // unreadable first one gives no e-mail.
    if (part->GetText(text) < 0) break;
    stream->Write(text.GetLength(), text.GetTextOrEmpty());
    more = contentTypePrefix == nullptr || scan.ReadOn(text, false);
  }
  // After a break or a stop by the scan the last part is still pinned; at the end of the chain
  // GetNextPart has already set it to null.
  if (part != nullptr) ReleaseMessage(part);

  auto email = std::make_unique<CEmail>();
  email->SetId(fileName.GetTextOrEmpty());
  email->BoundHeaderFields(headerFields);
  if (emailStore != nullptr) {
    if (email->AttachWrittenStream(std::move(stream)) != 0 || email->WriteStoreFile() != 0) return nullptr;
  } else {
    // Writing left the stream at its end, and the message has to be read from its start.
    stream->Rewind();
    email->AttachMessage(std::move(stream));
  }
  return email;
}
