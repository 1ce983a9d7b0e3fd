// CWebSessionTable: insertion with purge and cap, lookup by id text, deletion.
#include "shared/web/auth/web_session_table.h"

#include <cstring>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/web/auth/user_lookup.h"

// Owns the sessions of a server and controls how they enter, are found and leave. CreateSession
// builds a session and hands it to AddSession, which purges expired ones, makes room among those
// without a user, inserts and then tells the observer. FindSession turns a client's id text back
// into a key and deletes a session that has expired or lost its user. Deletions of stored sessions
// go through Remove, which keeps the count and the observer in step. The destructor uses it too,
// so the observer must outlive the table.
CWebSessionTable::CWebSessionTable(CWebSessionObserver* sessionObserver)
    : sessions(kBuckets), observer(sessionObserver) {}

CWebSessionTable::~CWebSessionTable() { DeleteAllSessions(); }

void CWebSessionTable::DeleteAllSessions() {
  // Every session goes the same way as one deleted on its own, so the observer sees all.
  std::vector<CWebSession*> all;
  // The pointers are collected first because Remove shifts bucket items, which would upset a walk
  // still in progress.
  ForEachSession([&all](CWebSession* session) { all.push_back(session); });
  for (CWebSession* session : all) Remove(session);
}

bool CWebSessionTable::IsExpired(const CWebSession* session, TimeValue now) const {
  // The limit itself still counts as alive: with 900 seconds, a session idle for 900 stays and one
  // idle for 901 is expired.
  return session->keepLoggedIn == 0 && now - session->lastAccess > expirySeconds;
}

CWebSession* CWebSessionTable::CreateSession(std::unique_ptr<CUserAccount> user,
                                             const char* peerAddress, TimeValue now) {
  auto session = std::make_unique<CWebSession>();
  if (user != nullptr) {
    user->SetIPText(peerAddress != nullptr ? peerAddress : "");
    user->SetLastLogin(now);
    session->SetUser(std::move(user));
  }
  // On failure the session is destroyed here together with the user that was moved into it, so the
  // caller gets neither back.
  if (!session->NewSessionId(now)) return nullptr;
  return AddSession(std::move(session), now);
}

CWebSession* CWebSessionTable::AddSession(std::unique_ptr<CWebSession> session, TimeValue now) {
  if (session == nullptr || session->key == nullptr) return nullptr;
  // The purge runs before the cap is applied, so live pending sessions are not dropped for places
  // that expired ones still hold.
  int32_t pending = PurgeExpired(now);
  // Only a new session without a user has to make room. With a cap of 3 and 3 pending, one is
  // dropped and the insertion brings the number back to 3.
  if (session->GetUser() == nullptr) {
    // Pending sessions that keep their login are never dropped; past the cap with only
    // those left, the new one still goes in.
    while (pending >= maxPending && DropOldestPending()) --pending;
  }
  CWebSession* raw = session.release();
  sessions.AddToBucket(raw);
  if (sessions.Find(raw->key) != raw) {
    delete raw;  // the bucket could not grow
    return nullptr;
  }
  ++count;
  if (observer != nullptr) observer->OnSessionAdded(raw);
  return raw;
}

CWebSession* CWebSessionTable::FindSession(const char* idText, bool touch, CUserLookup* users,
                                           TimeValue now) {
  if (idText == nullptr || *idText == 0) return nullptr;
  CStr decoded(idText);
  decoded.FromBase64();
  // Only the part before the last comma is used for the lookup; the time behind it is not compared
  // with anything.
  char* comma = decoded.FindLastText(",");
  if (comma == nullptr) return nullptr;
  *comma = 0;
  CWebSession* session = sessions.Find(decoded.GetTextOrEmpty());
  if (session == nullptr) return nullptr;
  if (IsExpired(session, now)) {
    Remove(session);
    return nullptr;
  }
  // A pending session is returned before the touch, so repeated lookups cannot prolong its life.
  // It has no user to check either.
  if (session->GetUser() == nullptr) return session;
  if (users != nullptr) {
    // The account found serves only to show that the name still exists; the session keeps its own
    // user object. With users null this check is skipped.
    std::unique_ptr<CUserAccount> stillThere = users->FindUser(session->GetUser()->GetName(), 0);
    if (stillThere == nullptr) {
      Remove(session);
      return nullptr;
    }
  }
  if (touch) session->lastAccess = now;
  return session;
}

CWebSession* CWebSessionTable::FindBasicSession(const char* userName, TimeValue now) {
  if (userName == nullptr || *userName == 0) return nullptr;
  CWebSession* found = nullptr;
  // The walk cannot stop early, so the test for a null found keeps the first match. The user name
  // must match exactly, including case.
  ForEachSession([&](CWebSession* session) {
    // An expired one is left to the next purge.
    if (found == nullptr && session->basicLogin != 0 && session->GetUser() != nullptr &&
        strcmp(session->GetUser()->GetName(), userName) == 0 && !IsExpired(session, now)) {
      found = session;
    }
  });
  return found;
}

void CWebSessionTable::DeleteSession(CWebSession** session) {
  if (session == nullptr || *session == nullptr) return;
  Remove(*session);
  *session = nullptr;
}

int32_t CWebSessionTable::GetPendingCount() const {
  int32_t pending = 0;
  ForEachSession([&pending](const CWebSession* session) {
    if (session->GetUser() == nullptr) ++pending;
  });
  return pending;
}

int32_t CWebSessionTable::PurgeExpired(TimeValue now) {
  // Expired sessions are gathered during the walk and removed after it, as the walk must not see
  // the table change. The pending number leaves them out but includes pending sessions with the
  // keep-logged-in flag.
  std::vector<CWebSession*> expired;
  int32_t pending = 0;
  ForEachSession([&](CWebSession* session) {
    if (IsExpired(session, now)) {
      expired.push_back(session);
    } else if (session->GetUser() == nullptr) {
      ++pending;
    }
  });
  for (CWebSession* session : expired) Remove(session);
  return pending;
}

bool CWebSessionTable::DropOldestPending() {
  CWebSession* oldest = nullptr;
  ForEachSession([&oldest](CWebSession* session) {
    if (session->GetUser() != nullptr || session->keepLoggedIn != 0) return;
    // The strict comparison keeps the first one met when several share the oldest access time.
    if (oldest == nullptr || session->lastAccess < oldest->lastAccess) oldest = session;
  });
  if (oldest == nullptr) return false;
  Remove(oldest);
  return true;
}

void CWebSessionTable::Remove(CWebSession* session) {
  // Take out exactly this object (keys are unique, but a lookup must not pick another).
  const int32_t bucketIndex =
      HashKeyText(session->key, sessions.caseSensitive != 0, sessions.GetBucketCount());
  // The bucket is worked out from the session's present key, so that key must be the one it was
  // inserted under.
  auto* bucket = sessions.GetBucket(bucketIndex);
  for (int32_t i = 0; bucket != nullptr && i < bucket->count; ++i) {
    if (bucket->items[i].item == session) {
      bucket->RemoveAt(i);
      --count;
      break;
    }
  }
  // The observer hears of it while the object is still readable, but the session is already out of
  // the table and the count lowered.
  if (observer != nullptr) observer->OnSessionDeleted(session);
  delete session;
}
