// CEmailStore's "EmailStore" thread: the first pass that makes the index rows agree with
// the folder, the idle tick that commits the index's batch in time, the ageing and purging
// of e-mails, and the store maximum.
#include <memory>

#include "shared/base/lists/fixed_array.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index.h"

namespace {

// The full pass rests this long after every fifth e-mail, so that a large folder does not
// keep the store lock from the main loop.
constexpr int32_t kPassRestEvery = 5;
constexpr int32_t kPassRestMs = 5;

}  // namespace

int32_t CEmailStore::RunOnce() {
  if (state.load() != kEmailStoreIdle) {
    FullPass();
    return 1;
  }
  // The tick: the index's batch never waits for a next write to be committed.
  index->CommitIfDue();
  const TimeValue now = ReadSystemClock();
  if (!IsStopRequested() && now >= nextPurge) {
    const int32_t found = PurgeDue(now, kEmailStoreIdlePurgeCount);
    nextPurge = now + (found != 0 ? kEmailStorePurgeAgainSeconds : kEmailStorePurgeIdleSeconds);
  }
  return 1;
}

void CEmailStore::FullPass() {
  const TimeValue now = ReadSystemClock();
  TimeValue reapCut = -1;
  TimeValue purgeCut = -1;
  std::unique_ptr<CEmail> email;
  {
    CSingleLock guard(&GetObjectLock(), 1);
    if (reapAge >= 0) reapCut = now - reapAge;
    if (reapAge >= 0 && purgeAge >= 0) purgeCut = now - purgeAge - reapAge;
    email = GetFirstOlderThan(now + 1);
    state.store(kEmailStorePassing);
  }
  int32_t seen = 0;
  while (email != nullptr && !IsStopRequested()) {
    seen++;
    {
      // Every file is looked at, not only those written since the last commit: a file
      // moved in by rename keeps its old time, and its row may be the one lost.
      CSingleLock guard(&GetObjectLock(), 1);
      const char* id = email->GetId();
      if (HasFileFor(id) && !index->HasRow(storeUid, id)) {
        IndexAdd(email.get());
        const TimeValue fileTime = email->GetFileTime();
        if (reapCut != -1 && fileTime != 0) {
          if (purgeCut != -1 && fileTime < purgeCut) {
            index->SetStateByUID(id, kEmailRowToPurge);
          } else if (fileTime < reapCut) {
            index->SetStateByUID(id, kEmailRowDeleted);
          }
        }
      }
    }
    email.reset();
    {
      CSingleLock guard(&GetObjectLock(), 1);
      email = GetNextOlderThan(now + 1);
      if (reapCut == -1 && reapAge >= 0) reapCut = now - reapAge;
    }
    if (seen % kPassRestEvery == 0) SleepUnlessStopped(kPassRestMs);
  }
  if (IsStopRequested()) return;
  DropRowsWithoutFiles();
  index->CommitTransaction();
  CSingleLock guard(&GetObjectLock(), 1);
  state.store(kEmailStoreIdle);
  NoteRowsChanged();
}

void CEmailStore::DropRowsWithoutFiles() {
  CInt64FixedArray uids(0);
  CSZList ids;
  if (index->ListStoreRows(storeUid, uids, ids) != kIndexOk) return;
  for (int32_t position = 0; position < uids.count && !IsStopRequested(); position++) {
    const char* id = ids.GetAt(position);
    CSingleLock guard(&GetObjectLock(), 1);
    if (id != nullptr && AnyStoreOfKeyHasFile(id)) continue;
    // A row moved to another store meanwhile is not this store's to drop.
    index->DeleteRowIfInStore(uids.items[position], storeUid);
  }
}

void CEmailStore::EnforceStoreMax() {
  if (indexed == 0) return;
  int32_t count = 0;
  int32_t maximum = 0;
  {
    CSingleLock guard(&GetObjectLock(), 1);
    count = queue.GetCount();
    maximum = storeMax;
  }
  // A maximum of 0 (or less) is no limit.
  if (maximum <= 0 || count < maximum) return;
  int64_t active = 0;
  if (CountByState(kEmailRowActive, nullptr, active) != 0 || active < maximum) return;
  index->SetStoreState(storeUid, false, static_cast<int32_t>(active - maximum + 1), 0,
                       kEmailRowActive, kEmailRowDeleted);
}

int32_t CEmailStore::PurgeDue(TimeValue now, int32_t n) {
  if (indexed == 0) return 0;
  TimeValue reapCut = -1;
  TimeValue purgeCut = -1;
  {
    CSingleLock guard(&GetObjectLock(), 1);
    if (reapAge >= 0) reapCut = now - reapAge;
    if (purgeAge >= 0) purgeCut = now - purgeAge;
  }
  if (reapCut > 0) {
    index->SetStoreState(storeUid, false, 0, reapCut, kEmailRowActive, kEmailRowDeleted);
  }
  if (purgeCut > 0) {
    index->SetStoreState(storeUid, false, 0, purgeCut, kEmailRowDeleted, kEmailRowToPurge);
  }
  CInt64FixedArray uids(0);
  CSZList ids;
  if (index->SelectPurgeBatch(storeUid, n, uids, ids) != kIndexOk || uids.count == 0) return 0;
  index->DeleteRowsByIds(uids);
  for (int32_t position = 0; position < ids.GetCount(); position++) {
    const char* id = ids.GetAt(position);
    if (id != nullptr && *id != 0) queue.DeleteById(id);
  }
  return 1;
}
