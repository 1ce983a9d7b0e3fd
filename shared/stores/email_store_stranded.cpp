// CEmailStore: e-mails whose move out of the store failed, given back to the pipeline
// while the program runs (see "Stranded e-mails" in email_store.h).
#include <string>
#include <utility>
#include <vector>

#include "shared/base/threads/single_lock.h"
#include "shared/email/message/email.h"
#include "shared/stores/email_store.h"

void CEmailStore::SetRecoveryStore(CEmailStore* store) {
  CSingleLock guard(&GetObjectLock(), 1);
  recoveryStore = store;
  if (store == nullptr) strandedIds.clear();
}

void CEmailStore::NoteStranded(const char* id) {
  if (id == nullptr || *id == 0) return;
  CSingleLock guard(&GetObjectLock(), 1);
  if (recoveryStore != nullptr) strandedIds.insert(id);
}

int32_t CEmailStore::RequeueStranded(std::vector<std::string>& moved) {
  std::vector<std::string> due;
  CEmailStore* target = nullptr;
  {
    CSingleLock guard(&GetObjectLock(), 1);
    CollectArrivals();
    target = recoveryStore;
    if (target == nullptr) return 0;
    for (auto id = strandedIds.begin(); id != strandedIds.end();) {
      // Handed on again and still under way, or kept: its holder decides.
      if (heldIds.count(*id) != 0) {
        ++id;
        continue;
      }
      due.push_back(*id);
      id = strandedIds.erase(id);
    }
  }
  for (const std::string& id : due) {
    // Loaded as the file is, so that the move is a rename, which needs no room on the disk.
    std::unique_ptr<CEmail> email = FindEmail(id.c_str());
    if (email == nullptr) continue;  // it left after all, or was deleted
    if (MoveTo(email.get(), target, 0) == 0) {
      moved.push_back(id);
    } else {
      NoteStranded(id.c_str());
    }
  }
  CSingleLock guard(&GetObjectLock(), 1);
  return static_cast<int32_t>(strandedIds.size());
}
