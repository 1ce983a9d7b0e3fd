// CEmailStore: e-mails handed on loaded (AcceptRecord, HandOver) and served from memory
// to the store's next reader (see "Handing e-mails on" in email_store.h).
#include <algorithm>
#include <cstring>
#include <utility>

#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/stores/email_store.h"

void CEmailStore::SetWriterPool(CStoreWriterPool* pool) {
  writerPool = pool;
  queue.SetWriterPool(pool);
}

void CEmailStore::SetKeepsHandedEmails(bool keep) {
  CSingleLock guard(&GetObjectLock(), 1);
  keepsHanded = keep && indexed == 0;
  if (!keepsHanded) ForgetAllKept();
}

std::shared_ptr<CStoreCommitTicket> CEmailStore::AcceptRecord(std::unique_ptr<CEmail> email) {
  auto ticket = std::make_shared<CStoreCommitTicket>();
  CXStr path;
  CStoreCommit commit;
  // An e-mail whose record cannot be sealed takes its temporary file with it.
  if (email == nullptr || !queue.BuildFileName(path, email->GetId(), true) ||
      email->SealRecord(&commit) != 0) {
    ticket->Finish(false);
    return ticket;
  }
  commit.to = path.GetTextOrEmpty();
  email->SetPath(commit.to.c_str());
  email->SetFileTime(GetCachedTime());
  CSingleLock guard(&GetObjectLock(), 1);
  if (indexed != 0 || writerPool == nullptr) {
    bool replaced = false;
    const bool done = RunStoreCommit(commit, true, &replaced);
    if (done && !replaced) queue.CountArrival(email->GetSize());
    if (done && indexed != 0) IndexAdd(email.get());
    ticket->Finish(done);
    if (done) Adopt(std::move(email), nullptr, false);
    return ticket;
  }
  ticket = writerPool->Submit(std::move(commit));
  Adopt(std::move(email), ticket, true);
  return ticket;
}

int32_t CEmailStore::HandOver(std::unique_ptr<CEmail>& email, CEmailStore* target,
                              int32_t reindex) {
  if (email == nullptr || target == nullptr) return kQueueBadArguments;
  if (indexed != 0 || target->keepsHanded == false) {
    const int32_t code = MoveTo(email.get(), target, reindex);
    if (code == kQueueOk) email.reset();
    return code;
  }
  std::shared_ptr<CStoreCommitTicket> pending;
  const int32_t code = MoveEmail(email.get(), target, reindex, &pending);
  if (code != kQueueOk) return code;
  if (pending != nullptr && !pending->IsFinished()) {
    // The file stays here until the commit has put the new state into the target; this
    // store's walks pass over it meanwhile, so that nobody is given it twice.
    CSingleLock guard(&GetObjectLock(), 1);
    // A store that hands on but is never read (the Process store) lets go of the e-mails
    // that left it here, or their entries would pile up for as long as the program runs.
    CollectArrivals();
    Arrival leaving;
    leaving.id = email->GetId();
    leaving.ticket = pending;
    leaving.departing = true;
    heldIds.insert(leaving.id);
    arrivals.push_back(std::move(leaving));
  }
  CSingleLock guard(&target->GetObjectLock(), 1);
  target->Adopt(std::move(email), std::move(pending), false);
  return kQueueOk;
}

bool CEmailStore::HasArrivals() {
  CSingleLock guard(&GetObjectLock(), 1);
  if (!kept.empty()) return true;
  return std::any_of(arrivals.begin(), arrivals.end(),
                     [](const Arrival& arrival) { return arrival.ticket->IsFinished(); });
}

void CEmailStore::ServeLater(std::unique_ptr<CEmail> email) {
  if (email == nullptr) return;
  CSingleLock guard(&GetObjectLock(), 1);
  if (servedId == email->GetId()) servedId.clear();
  Keep(std::move(email));
}

std::unique_ptr<CEmail> CEmailStore::TakeKept(const char* id, bool& arriving) {
  arriving = false;
  if (id == nullptr) return nullptr;
  CSingleLock guard(&GetObjectLock(), 1);
  CollectArrivals();
  if (heldIds.count(id) == 0) return nullptr;
  auto found = FindKept(id);
  if (found == kept.end()) {
    arriving = true;
    return nullptr;
  }
  std::unique_ptr<CEmail> email = std::move(*found);
  kept.erase(found);
  heldIds.erase(id);
  return email;
}

// --- Kept e-mails -------------------------------------------------------------------------

void CEmailStore::Adopt(std::unique_ptr<CEmail> email,
                        std::shared_ptr<CStoreCommitTicket> pending, bool countOnArrival) {
  if (pending != nullptr && !pending->IsFinished()) {
    Arrival arrival;
    arrival.id = email->GetId();
    arrival.size = email->GetSize();
    arrival.countOnArrival = countOnArrival;
    arrival.ticket = std::move(pending);
    const size_t held = static_cast<size_t>(std::count_if(
        arrivals.begin(), arrivals.end(), [](const Arrival& each) { return each.email != nullptr; }));
    if (keepsHanded && held < kKeptEmailsMax) arrival.email = std::move(email);
    heldIds.insert(arrival.id);
    arrivals.push_back(std::move(arrival));
    return;
  }
  if (pending != nullptr && !pending->Succeeded()) {
    // A move's rewrite failed: the file stayed in the store it was to leave.
    NoteUnheldFile();
    return;
  }
  if (countOnArrival) queue.CountArrival(email->GetSize());
  Keep(std::move(email));
}

void CEmailStore::Keep(std::unique_ptr<CEmail> email) {
  if (!keepsHanded || kept.size() >= kKeptEmailsMax) {
    NoteUnheldFile();
    return;
  }
  heldIds.insert(email->GetId());
  kept.push_back(std::move(email));
}

void CEmailStore::CollectArrivals() {
  for (auto arrival = arrivals.begin(); arrival != arrivals.end();) {
    if (!arrival->ticket->IsFinished()) {
      ++arrival;
      continue;
    }
    heldIds.erase(arrival->id);
    if (!arrival->ticket->Succeeded()) {
      // A failed record left nothing; a move's failed rewrite left the file where it was
      // (a leaving e-mail's here, where nobody holds it any more).
      if (!arrival->countOnArrival) NoteUnheldFile();
      if (arrival->departing) NoteStranded(arrival->id.c_str());
    } else {
      if (arrival->countOnArrival) queue.CountArrival(arrival->size);
      if (arrival->email != nullptr) {
        Keep(std::move(arrival->email));
      } else {
        NoteUnheldFile();
      }
    }
    arrival = arrivals.erase(arrival);
  }
}

std::unique_ptr<CEmail> CEmailStore::NextKept(bool first) {
  CSingleLock guard(&GetObjectLock(), 1);
  CollectArrivals();
  // The e-mail served last is still in the folder: its reader let it go.
  if (!servedId.empty()) {
    servedId.clear();
    NoteUnheldFile();
  }
  // Files that others put into the folder are found, if late. The clock itself: an idle
  // loop reads the cached one too rarely for it to move.
  const TimeValue now = ReadSystemClock();
  if (unheldChanges == cleanAt && now - lastWalkEnd >= kKeptRewalkSeconds) NoteUnheldFile();
  if (first) walking = false;
  // A walk that was under way when files came may have listed the folder before them:
  // it is followed by one fresh walk.
  for (int32_t walks = 0; walks < 2 && unheldChanges != cleanAt; ++walks) {
    std::unique_ptr<CStoredObject> object;
    if (walking) {
      object = queue.GetNext(1);
    } else {
      walking = true;
      walkStart = unheldChanges;
      object = queue.GetFirst(1);
      walks++;
    }
    for (; object != nullptr; object = queue.GetNext(1)) {
      auto* email = dynamic_cast<CEmail*>(object.get());
      if (email == nullptr || heldIds.count(email->GetId()) != 0) continue;
      object.release();
      servedId = email->GetId();
      return std::unique_ptr<CEmail>(email);
    }
    walking = false;
    lastWalkEnd = now;
    if (unheldChanges == walkStart) cleanAt = walkStart;
  }
  if (kept.empty()) return nullptr;
  std::unique_ptr<CEmail> email = std::move(kept.front());
  kept.pop_front();
  heldIds.erase(email->GetId());
  servedId = email->GetId();
  return email;
}

std::deque<std::unique_ptr<CEmail>>::iterator CEmailStore::FindKept(const char* id) {
  return std::find_if(kept.begin(), kept.end(), [id](const std::unique_ptr<CEmail>& email) {
    return email->GetId() != nullptr && std::strcmp(email->GetId(), id) == 0;
  });
}

bool CEmailStore::ForgetKept(const char* id) {
  if (id == nullptr) return false;
  auto found = FindKept(id);
  if (found == kept.end()) return false;
  heldIds.erase(id);
  kept.erase(found);
  return true;
}

void CEmailStore::ForgetAllKept() {
  for (const auto& email : kept) heldIds.erase(email->GetId());
  kept.clear();
  NoteUnheldFile();
}

void CEmailStore::NoteGone(const char* id) {
  if (id != nullptr && servedId == id) servedId.clear();
}
