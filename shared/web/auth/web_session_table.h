// CWebSessionTable: the web sessions of one HTTP server, keyed by session key, with
// expiry, a cap on sessions that nobody has logged into yet, and the check that a
// session's user still exists.
//
// Interface:
//   CWebSessionTable(observer)  observer (not owned, may be null) hears OnSessionAdded
//                         after an insertion and OnSessionDeleted before a deletion;
//   CreateSession(user, peer, now) -> the new session (owned by the table) or null when
//                         no random key could be had; with a user, the user's last IP and
//                         last login are set and the user moves into the session;
//   AddSession(session, now)  purges expired sessions, makes room below the pending cap,
//                         inserts; answers the session or null (then it was deleted);
//   FindSession(idText, touch, users, now)  the session of a client's id text (Base64 of
//                         "<key>,<time>"), or null: unknown, expired (then deleted) or
//                         its user gone from the directory (then deleted);
//   FindBasicSession(userName, now)  a live session made by a Basic login of that user;
//   DeleteSession(&session), GetCount, GetPendingCount, SetExpiry.
//
// Expiry: a session without the keep-logged-in flag that was not used for longer than
// the expiry (900 s) is dropped by a lookup or the purge of an insertion. Sessions
// without a user (Digest challenges waiting for their answer) are not touched by
// lookups, so they expire that long after the challenge.
//
// Security: every unauthenticated request that is challenged creates a pending session,
// so their number is capped (kMaxPendingSessions): past the cap the least recently used
// pending session is dropped, never a logged-in one. Keys are random (web_session.h), so
// a lookup by a guessed id finds nothing.
#ifndef SHARED_WEB_AUTH_WEB_SESSION_TABLE_H
#define SHARED_WEB_AUTH_WEB_SESSION_TABLE_H

#include <cstdint>
#include <memory>

#include "shared/base/hash/hash_index.h"
#include "shared/base/time/time_value.h"
#include "shared/web/auth/web_session.h"

class CUserLookup;

class CWebSessionObserver {
 public:
  virtual ~CWebSessionObserver() = default;
  virtual void OnSessionAdded(CWebSession* session) = 0;
  virtual void OnSessionDeleted(CWebSession* session) = 0;
};

class CWebSessionTable {
 public:
  static constexpr int32_t kBuckets = 1024;
  static constexpr int32_t kDefaultExpirySeconds = 900;
  static constexpr int32_t kMaxPendingSessions = 4096;

  explicit CWebSessionTable(CWebSessionObserver* observer);
  ~CWebSessionTable();
  CWebSessionTable(const CWebSessionTable&) = delete;
  CWebSessionTable& operator=(const CWebSessionTable&) = delete;

  CWebSession* CreateSession(std::unique_ptr<CUserAccount> user, const char* peerAddress,
                             TimeValue now);
  CWebSession* AddSession(std::unique_ptr<CWebSession> session, TimeValue now);
  CWebSession* FindSession(const char* idText, bool touch, CUserLookup* users, TimeValue now);
  CWebSession* FindBasicSession(const char* userName, TimeValue now);
  void DeleteSession(CWebSession** session);
  // Deletes every session, each told to the observer as one deleted on its own.
  void DeleteAllSessions();

  int32_t GetCount() const { return count; }
  // Sessions without a user (a walk over the table).
  int32_t GetPendingCount() const;
  void SetExpiry(int32_t seconds) { expirySeconds = seconds; }
  int32_t GetExpiry() const { return expirySeconds; }
  void SetMaxPending(int32_t limit) { maxPending = limit; }

 private:
  bool IsExpired(const CWebSession* session, TimeValue now) const;
  // Calls visit(session) for every session; visit must not change the table.
  template <typename Visit>
  void ForEachSession(Visit&& visit) const {
    for (int32_t b = 0; b < sessions.GetBucketCount(); ++b) {
      const auto* bucket = sessions.GetBucket(b);
      for (int32_t i = 0; bucket != nullptr && i < bucket->count; ++i) visit(bucket->items[i].item);
    }
  }
  // Removes the expired sessions; answers the pending sessions left.
  int32_t PurgeExpired(TimeValue now);
  // Removes the least recently used pending session without the keep-logged-in flag;
  // false when there is none.
  bool DropOldestPending();
  // Takes the session out of the table, tells the observer and deletes it.
  void Remove(CWebSession* session);

  CHashIndex<CWebSession> sessions;
  CWebSessionObserver* observer;  // not owned
  int32_t expirySeconds = kDefaultExpirySeconds;
  int32_t maxPending = kMaxPendingSessions;
  int32_t count = 0;
};

#endif  // SHARED_WEB_AUTH_WEB_SESSION_TABLE_H
