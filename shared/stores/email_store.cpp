// CEmailStore: set-up, the operations on e-mails and row states (see email_store.h). The
// reaper thread's work is in email_store_reaper.cpp.
#include "shared/stores/email_store.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "shared/app/config/config.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/objects/object_file_name.h"
#include "shared/stores/email_store_index.h"

namespace {

// The prefix of a listing's uid attribute ends with this mark; the id follows it.
constexpr char kListingIdMark[] = "@#";
constexpr int64_t kSecondsPerDay = 86400;

// The stores alive in the process, so that stores sharing a key name can tell whether a
// row's file lies in any of their folders.
std::mutex registryLock;
// Bare pointers, not owned: the constructor adds a store, the destructor takes it out, and each
// use holds registryLock.
std::vector<CEmailStore*> registry;

// Both stores' locks, taken in address order so that two moves in opposite directions
// cannot wait on each other.
class CStorePairLock {
 public:
  CStorePairLock(CEmailStore* a, CEmailStore* b) {
    // std::less orders any two pointers, which a plain "<" does not promise for unrelated objects.
    CEmailStore* first = std::less<CEmailStore*>()(a, b) ? a : b;
    CEmailStore* second = first == a ? b : a;
    firstLock = std::make_unique<CSingleLock>(&first->GetObjectLock(), 1);
    // A move from a store to itself gives first == second, and then its lock is taken once.
    if (second != first) secondLock = std::make_unique<CSingleLock>(&second->GetObjectLock(), 1);
  }

 private:
  std::unique_ptr<CSingleLock> firstLock;
  std::unique_ptr<CSingleLock> secondLock;
};

}  // namespace

CEmailStore::CEmailStore(const char* name, int32_t isIndexed, CEmailStoreIndex* storeIndex)
    : CThread(kEmailStoreThreadName),
      index(storeIndex != nullptr ? storeIndex : &GetEmailStoreIndex()),
      indexed(isIndexed != 0 ? 1 : 0),
      rowsChangedAt(ReadSystemClock()) {
  keyName.SetText(name != nullptr ? name : "");
  std::lock_guard<std::mutex> guard(registryLock);
  registry.push_back(this);
}

CEmailStore::~CEmailStore() {
  // The thread runs RunOnce on this object, so it is stopped before the store leaves the registry
  // and its members are destroyed.
  Stop();
  std::lock_guard<std::mutex> guard(registryLock);
  registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}

// --- Set-up ----------------------------------------------------------------------------

int32_t CEmailStore::SetNameAndFolder(const char* displayName, const char* folder,
                                      int32_t isIndexed, int32_t /*unused*/) {
  // A copy, because SetFolder may replace the text that GetFolder points to, and the comparison
  // below needs the old one.
  const std::string before(queue.GetFolder());
  queue.SetFolder(folder);
  if (before != queue.GetFolder()) {
    // The kept e-mails' files are in the old folder.
    CSingleLock guard(&GetObjectLock(), 1);
    ForgetAllKept();
  }
  queue.SetPrefix(displayName);
  indexed = isIndexed != 0 ? 1 : 0;
  RegisterInIndex();
  // Comes last because Open reads the folder and the indexed flag set above. A store already
  // failed, idle or passing is not opened again from here.
  return state.load() == kEmailStoreConfigured ? Open() : 0;
}

int32_t CEmailStore::SetIndexed(int32_t flag) {
  indexed = flag != 0 ? 1 : 0;
  RegisterInIndex();
  return state.load() == kEmailStoreConfigured ? Open() : 0;
}

void CEmailStore::RegisterInIndex() {
  if (indexed == 0) return;
  int64_t uid = -1;
  // When registration fails, storeUid keeps its old value, at first -1, and IndexAdd then inserts
  // nothing.
  if (index->RegisterStore(keyName.GetTextOrEmpty(), uid) == kIndexOk) storeUid = uid;
}

int32_t CEmailStore::Configure(CConfig& config, CXMLNode* schema, const char* section,
                               const char* prefix) {
  auto name = [&](const char* suffix) {
    CStr text;
    // The prefix and suffix are joined without a separator: section "Mail" and prefix "In" with
    // "storemax" give "Mail:Instoremax".
    text.Format("%s:%s%s", section != nullptr ? section : "", prefix != nullptr ? prefix : "",
                suffix);
    return text;
  };
  // A setting the schema does not know keeps its default.
  auto readLong = [&](const char* suffix, long fallback) {
    long value = fallback;
    if (config.GetLong(schema, name(suffix).GetTextOrEmpty(), value, nullptr, -1, -1) == -2) {
      value = fallback;
    }
    return value;
  };
  const long maximum = readLong("storemax", kEmailStoreDefaultMax);
  int32_t reap = 0;
  if (config.GetBool(schema, name("storereap").GetTextOrEmpty(), reap, nullptr, -1, -1) == -2) {
    reap = 0;
  }
  // The reap age is read only when reaping is switched on, while the purge age below is read in
  // any case.
  const long reapDays = reap != 0 ? readLong("storereapage", -1) : -1;
  const long purgeDays = readLong("storepurgeage", -1);
  // The settings are read before the lock is taken, so it covers just the assignments.
  CSingleLock guard(&GetObjectLock(), 1);
  storeMax = static_cast<int32_t>(maximum);
  // A negative age is off everywhere.
  reapAge = reap != 0 && reapDays >= 0 ? reapDays * kSecondsPerDay : -1;
  // Days become seconds: 7 gives 604800. Zero stays 0 and is a real age, not "off"; only a
  // negative setting gives -1.
  purgeAge = purgeDays >= 0 ? purgeDays * kSecondsPerDay : -1;
  queue.SetLimit(kEmailStoreQueueLimit);
  return 1;
}

int32_t CEmailStore::Open() {
  const int32_t code = queue.Open();
  if (code != kQueueOk) {
    // Leaves the configured state, so later SetIndexed or SetNameAndFolder calls answer 0 without
    // trying the folder again.
    state.store(kEmailStoreFailed);
    return code;
  }
  if (indexed == 0) {
    state.store(kEmailStoreIdle);
    return kQueueOk;
  }
  // The index is opened and indexedSince read before the thread starts, so its first pass finds
  // both in place.
  if (state.load() == kEmailStoreConfigured) {
    index->Open(1);
    indexedSince = index->GetIndexedSince();
    SetInterval(kEmailStoreTickMs);
    // A second Open finds the thread started and leaves it (state stays 2 until the first
    // pass ends).
    Start(nullptr, 0);
  }
  return kQueueOk;
}

// --- Row states ------------------------------------------------------------------------

int32_t CEmailStore::MarkDeleted(CEmail* email) {
  if (email != nullptr) index->SetStateByUID(email->GetId(), kEmailRowDeleted);
  // The stamp follows the change of state in this and the calls below. Stamped first, a listing
  // read between the two could hold the old state and still pass as current. It is set even for a
  // null e-mail or an index call that fails, which costs a client one needless refresh.
  NoteRowsChanged();
  return 0;
}

int32_t CEmailStore::MarkDeletedList(const CSZList* ids) {
  index->SetStateList(ids, kEmailRowDeleted);
  NoteRowsChanged();
  return 0;
}

int32_t CEmailStore::MarkDeletedByName(const char* id) {
  // The id alone picks the row; no store uid goes along, unlike in PurgeAllDeleted and
  // MarkAllDeleted.
  index->SetStateByUID(id, kEmailRowDeleted);
  NoteRowsChanged();
  return 0;
}

int32_t CEmailStore::UndeleteList(const CSZList* ids) {
  index->SetStateList(ids, kEmailRowActive);
  NoteRowsChanged();
  return 0;
}

int32_t CEmailStore::UndeleteByName(const char* id) {
  index->SetStateByUID(id, kEmailRowActive);
  NoteRowsChanged();
  return 0;
}

int32_t CEmailStore::MarkPurgeList(const CSZList* ids) {
  index->SetStateList(ids, kEmailRowToPurge);
  NoteRowsChanged();
  return 0;
}

int32_t CEmailStore::MarkPurgeByName(const char* id) {
  index->SetStateByUID(id, kEmailRowToPurge);
  NoteRowsChanged();
  return 0;
}

int32_t CEmailStore::PurgeAllDeleted() {
  // Only rows now in the deleted state change, and only those of this store's uid. The files stay
  // until a purge pass takes them.
  index->SetStoreState(storeUid, true, 0, 0, kEmailRowDeleted, kEmailRowToPurge);
  NoteRowsChanged();
  return 0;
}

int32_t CEmailStore::MarkAllDeleted() {
  index->SetStoreState(storeUid, true, 0, 0, kEmailRowActive, kEmailRowDeleted);
  NoteRowsChanged();
  return 0;
}

void CEmailStore::NoteRowsChanged() { rowsChangedAt.store(ReadSystemClock()); }

bool CEmailStore::HasChangedSince(TimeValue since) {
  const TimeValue folderTime = GetPathModifiedTime(queue.GetFolder());
  // The later of the two times decides, and an equal second counts as changed: with rows at 100
  // and the folder at 90, since 100 answers true and 101 false.
  return std::max<TimeValue>(rowsChangedAt.load(), folderTime) >= since;
}

// --- E-mails ---------------------------------------------------------------------------

void CEmailStore::IndexAdd(CEmail* email) {
  if (storeUid > 0) index->InsertEmail(storeUid, email);
}

int32_t CEmailStore::AddEmail(CEmail* email) { return AddEmail(email, nullptr); }

int32_t CEmailStore::AddEmail(CEmail* email, std::shared_ptr<CStoreCommitTicket>* pending) {
  // Room is made and a few due rows are purged before the lock is taken and the new file written,
  // so each add pays for a little of the upkeep.
  EnforceStoreMax();
  PurgeDue(ReadSystemClock(), kEmailStoreAddPurgeCount);
  // The row is written under the lock too, so the reaper never sees the file without it
  // and adds a second one; the row of an indexed store follows a file written here.
  CSingleLock guard(&GetObjectLock(), 1);
  // An indexed store passes no ticket on, so its write is finished when Add returns and the row
  // can follow at once.
  std::shared_ptr<CStoreCommitTicket>* onPool = indexed != 0 ? nullptr : pending;
  const int32_t code = queue.Add(email, onPool);
  // The caller keeps the object, so neither of the store's lists holds the new file and the next
  // read has to walk the folder.
  if (code == kQueueOk) NoteUnheldFile();
  if (code == kQueueOk && indexed != 0) IndexAdd(email);
  // A caller that asked for a ticket gets one here too, already finished and carrying the result
  // of the write.
  if (pending != nullptr && onPool == nullptr) *pending = FinishedTicket(code == kQueueOk);
  return code;
}

int32_t CEmailStore::MoveTo(CEmail* email, CEmailStore* target, int32_t reindex) {
  if (email == nullptr || target == nullptr) return kQueueBadArguments;
  const int32_t code = MoveEmail(email, target, reindex, nullptr);
  if (code == kQueueOk) {
    // The object stays the caller's: the target's file is one that no list of it holds.
    CSingleLock guard(&target->GetObjectLock(), 1);
    target->NoteUnheldFile();
  }
  return code;
}

int32_t CEmailStore::MoveEmail(CEmail* email, CEmailStore* target, int32_t reindex,
                               std::shared_ptr<CStoreCommitTicket>* pending) {
  target->EnforceStoreMax();
  // Copied before the move, so that NoteGone and the index work with the id the e-mail had in this
  // store.
  CStr id;
  id.AssignCString(email->GetId());
  CStorePairLock guard(this, target);
  const int32_t code = queue.MoveTo(email, &target->queue, pending);
  if (code != kQueueOk) return code;
  NoteGone(id.GetTextOrEmpty());
  // With reindex 0 the row follows the file: it changes store when the target is indexed and is
  // dropped when it is not. Otherwise the old row is dropped and IndexAdd makes a new one from the
  // e-mail. A source without an index has no row to take away, so only the target's is added.
  if (indexed != 0 && reindex == 0) {
    if (target->indexed != 0) {
      index->MoveRowToStore(id.GetTextOrEmpty(), target->storeUid);
    } else {
      index->DeleteStoreRowsOfId(storeUid, id.GetTextOrEmpty());
    }
  } else if (indexed != 0) {
    index->DeleteStoreRowsOfId(storeUid, id.GetTextOrEmpty());
    if (target->indexed != 0) target->IndexAdd(email);
  } else if (target->indexed != 0) {
    target->IndexAdd(email);
  }
  return code;
}

void CEmailStore::MoveList(const CSZList* ids, CEmailStore* target) {
  if (ids == nullptr) return;
  if (target == nullptr) {
    index->SetStateList(ids, kEmailRowDeleted);
    return;
  }
  for (int32_t position = 0; position < ids->GetCount(); position++) {
    const char* id = ids->GetAt(position);
    if (id == nullptr || *id == 0) continue;
    // Each e-mail is loaded, moved and then freed here, since MoveTo leaves the object with its
    // caller. Ids that are not found are passed over.
    std::unique_ptr<CEmail> email = FindEmail(id);
    if (email != nullptr) MoveTo(email.get(), target, 0);
  }
}

int32_t CEmailStore::Delete(CEmail* email) {
  if (email == nullptr) return kQueueBadArguments;
  if (indexed != 0) {
    index->SetStateByUID(email->GetId(), kEmailRowToPurge);
    return 0;
  }
  CSingleLock guard(&GetObjectLock(), 1);
  // Copied first, because NoteGone needs the id after the queue has worked on the e-mail.
  CStr id(email->GetId());
  const int32_t code = queue.Delete(email);
  if (code == kQueueOk) NoteGone(id.GetTextOrEmpty());
  return code;
}

int32_t CEmailStore::RemoveByName(const char* id) {
  // RemoveMatching calls this with the lock already held, so the lock must let one thread take it
  // twice.
  CSingleLock guard(&GetObjectLock(), 1);
  ForgetKept(id);
  const int32_t code = queue.DeleteById(id);
  // The row goes only once the file is gone; a failed deletion leaves both in place.
  if (code == kQueueOk && indexed != 0) index->DeleteStoreRowsOfId(storeUid, id);
  return code;
}

int32_t CEmailStore::RemoveMatching(const char* pattern) {
  // An empty pattern removes nothing rather than everything; Empty is the call for that.
  if (pattern == nullptr || *pattern == 0) return 0;
  CSingleLock guard(&GetObjectLock(), 1);
  if (queue.Open() != kQueueOk) return 0;
  CStr head;
  head.Format("%s_", queue.GetPrefix());
  CStr wanted;
  // With prefix "In" and pattern "a*" this looks for "In_a*.qzml"; a hit "In_a.b.qzml" loses "In_"
  // and the part from its last dot, which leaves the id "a.b".
  wanted.Format("%s%s%s", head.GetTextOrEmpty(), pattern, kQzmlExtension);
  CDirectoryScan scan(queue.GetFolder());
  scan.SetPattern(wanted.GetTextOrEmpty());
  scan.SetFlags(kScanFiles);
  // The ids are gathered first and removed after the scan, so the folder does not change under it.
  std::vector<std::string> ids;
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    std::string leaf(PathLeafStart(entry->GetPath()));
    scan.RecycleEntry(&entry);
    if (leaf.size() <= static_cast<size_t>(head.GetLength())) continue;
    leaf.erase(0, static_cast<size_t>(head.GetLength()));
    const size_t dot = leaf.rfind('.');
    if (dot != std::string::npos) leaf.erase(dot);
    ids.push_back(leaf);
  }
  int32_t removed = 0;
  for (const std::string& id : ids) {
    if (RemoveByName(id.c_str()) == kQueueOk) removed++;
  }
  return removed;
}

int32_t CEmailStore::Empty(TimeValue olderThan) {
  CSingleLock guard(&GetObjectLock(), 1);
  ForgetAllKept();
  if (indexed != 0) index->DeleteStoreRows(storeUid);
  NoteRowsChanged();
  return queue.DeleteOlderThan(olderThan);
}

int32_t CEmailStore::RequeueTo(CEmailStore* target) {
  if (target == nullptr) return -1;
  CStorePairLock guard(this, target);
  ForgetAllKept();
  strandedIds.clear();  // every file goes
  // Noted before the move, so that files which arrive before a failure partway are still found by
  // the target's next walk.
  target->NoteUnheldFile();
  return queue.MoveFolderTo(&target->queue) == 0 ? 0 : -1;
}

bool CEmailStore::HasFileFor(const char* id) {
  CXStr path;
  // BuildFileName can form two names for an id, and a file under either one counts.
  if (queue.BuildFileName(path, id, true) && FileExists(path.GetTextOrEmpty())) return true;
  return queue.BuildFileName(path, id, false) && FileExists(path.GetTextOrEmpty());
}

bool CEmailStore::AnyStoreOfKeyHasFile(const char* id) {
  // Held during the file checks, so a store being destroyed waits in its destructor and no pointer
  // in the loop goes stale.
  std::lock_guard<std::mutex> guard(registryLock);
  for (CEmailStore* store : registry) {
    if (store->index == index && store->indexed != 0 && store->storeUid == storeUid &&
        store->HasFileFor(id)) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<CEmail> CEmailStore::FindEmail(const char* id) {
  if (id == nullptr || *id == 0) return nullptr;
  {
    // The caller gets the file's own object: a kept one would go on beside it.
    CSingleLock guard(&GetObjectLock(), 1);
    if (ForgetKept(id)) NoteUnheldFile();
  }
  std::unique_ptr<CStoredObject> object = queue.LoadById(id);
  auto* email = dynamic_cast<CEmail*>(object.get());
  if (email != nullptr) {
    // Ownership passes on only after the cast succeeds; an object of another kind is still freed
    // by its own pointer.
    object.release();
    return std::unique_ptr<CEmail>(email);
  }
  if (indexed != 0 && !HasFileFor(id)) {
    CSingleLock guard(&GetObjectLock(), 1);
    // Looked up again under the lock, since an add or move may have put the file in place after
    // the first check. A file that exists but did not load keeps its row.
    if (!HasFileFor(id)) index->DeleteStoreRowsOfId(storeUid, id);
  }
  return nullptr;
}

int32_t CEmailStore::ReadEmailText(const char* id, CStr& out, int32_t limit) {
  std::unique_ptr<CEmail> email = FindEmail(id);
  if (email == nullptr) return kEmailStoreNotFound;
  CMemoryStream record;
  email->WriteTo(record, limit);
  email.reset();
  // With limit 1000 a record of 1999 bytes passes and one of 2000 is refused. out is emptied only
  // after this check, so a refused call leaves it as it was.
  if (limit != -1 && record.GetLength() >= 2 * static_cast<int64_t>(limit)) {
    return kEmailStoreTooLarge;
  }
  record.Rewind();
  out.Empty();
  record.ReadAll(out);
  return 0;
}

std::unique_ptr<CEmail> CEmailStore::NextEmail(bool first, TimeValue olderThan) {
  // Only reads without an age bound use the kept e-mails; the "older than" reads walk the folder.
  if (keepsHanded && olderThan == -1) return NextKept(first);
  if (!arrivals.empty()) {
    CSingleLock guard(&GetObjectLock(), 1);
    CollectArrivals();
  }
  std::unique_ptr<CStoredObject> object = first ? queue.GetFirst(1) : queue.GetNext(1);
  for (; object != nullptr; object = queue.GetNext(1)) {
    auto* email = dynamic_cast<CEmail*>(object.get());
    if (email == nullptr) continue;  // a record of another kind
    // The bound itself is excluded: with olderThan 500, a file time of 499 is served and 500 is
    // skipped.
    if (olderThan != -1 && email->GetFileTime() >= olderThan) continue;
    object.release();
    return std::unique_ptr<CEmail>(email);
  }
  return nullptr;
}

std::unique_ptr<CEmail> CEmailStore::GetFirstEmail() { return NextEmail(true, -1); }
std::unique_ptr<CEmail> CEmailStore::GetNextEmail() { return NextEmail(false, -1); }
std::unique_ptr<CEmail> CEmailStore::GetFirstOlderThan(TimeValue t) { return NextEmail(true, t); }
std::unique_ptr<CEmail> CEmailStore::GetNextOlderThan(TimeValue t) { return NextEmail(false, t); }

// --- Upkeep and lookups ----------------------------------------------------------------------

void CEmailStore::LogTotals(CLogFile& log) {
  // Tested first, so the four index counts are made only when the log takes the line. The mask 8
  // is 1 << 3, the bit of kind 3.
  if (log.level <= 4 || (log.kindMask & 8) == 0) return;
  // A count that fails is written as -1.
  auto count = [this](int32_t rowState) {
    int64_t rows = -1;
    if (CountByState(rowState, nullptr, rows) != 0) rows = -1;
    return static_cast<long>(rows);
  };
  CStr line;
  line.Format("Store Total: %ld (%ld active, %ld deleted, %ld to purge)", count(-1),
              count(kEmailRowActive), count(kEmailRowDeleted), count(kEmailRowToPurge));
  log.Write(kLogKindMessage, kLogLevelDebug, line.GetTextOrEmpty());
}

void CEmailStore::VacuumIndex() { index->Flush(1); }

int32_t CEmailStore::LookupStoreOfId(const char* text, CStr& key, CStr& id,
                                     CEmailStoreIndex* storeIndex) {
  if (text == nullptr) return -1;
  const char* mark = std::strstr(text, kListingIdMark);
  // The first mark counts: "In@#abc" gives "abc", and text without a mark is taken whole. "In@#"
  // leaves an empty id and answers -1.
  id.AssignCString(mark != nullptr ? mark + std::strlen(kListingIdMark) : text);
  if (id.GetLength() == 0) return -1;
  CEmailStoreIndex& lookIn = storeIndex != nullptr ? *storeIndex : GetEmailStoreIndex();
  CXStr name;
  if (lookIn.LookupStoreOfId(id.GetTextOrEmpty(), name) != 0) return -1;
  // key is written only on success, whereas id already holds the parsed text when the lookup
  // fails.
  key.AssignCString(name.GetTextOrEmpty());
  return 0;
}
