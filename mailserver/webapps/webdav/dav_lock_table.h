// CDAVLockTable: the locks of one collection, found by path and by token in logarithmic
// time, so that a listing that looks up the lock of each of its entries, and a client that
// makes many locks, cost every other request nothing noticeable.
//
// Interface:
//   FindByPath(path) -> the lock of exactly that path (normalised first; case counts),
//       null when none; FindByToken(token) -> the lock with that token, null when none;
//       a lock found past its timeout is dropped and not answered;
//   FindCovering(path) -> the lock that covers the path: its own, else the nearest
//       ancestor's lock of infinite depth; null when none;
//   CollectProtecting(path, withMembers, out) adds every lock a change of the path must
//       answer to: the covering locks (its own and every ancestor's of infinite depth),
//       and with withMembers also the parent's lock of any depth (its member list
//       changes) and every lock below the path (they go with it);
//   Add(lock) -> the lock kept, null (the lock dropped) when its path or its token is
//       taken already; Remove(lock) -> the lock taken out, null when it is not here;
//   RemoveAtAndBelow(path) the locks of a resource that is gone, and of all below it;
//   DropExpired(now) every lock past its timeout leaves;
//   GetCount(), IsEmpty(); CountHeldBy(user) the locks the user holds ("" counts the
//       locks nobody holds, the anonymous clients' ones);
//   ForEachBelow(path, visit) calls visit(lock) for every lock strictly below the path.
//
// Invariant: byToken holds exactly the locks of byPath, each under its own token, and
// every lock's path is normalised (NormaliseDAVPath) and is its key in byPath.
//
// Concurrency: the main loop's thread only.
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_LOCK_TABLE_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_LOCK_TABLE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/webapps/webdav/dav_lockable.h"
#include "shared/base/time/time_value.h"

class CDAVLockTable {
 public:
  CDAVLockTable() = default;
  ~CDAVLockTable() = default;
  CDAVLockTable(const CDAVLockTable&) = delete;
  CDAVLockTable& operator=(const CDAVLockTable&) = delete;

  CDAVLockable* FindByPath(const char* lockPath, TimeValue now);
  CDAVLockable* FindByToken(const char* lockToken, TimeValue now);
  CDAVLockable* FindCovering(const char* resourcePath, TimeValue now);
  void CollectProtecting(const char* resourcePath, bool withMembers, TimeValue now,
                         std::vector<CDAVLockable*>& out);
  CDAVLockable* Add(std::unique_ptr<CDAVLockable> lock);
  std::unique_ptr<CDAVLockable> Remove(CDAVLockable* lock);
  void RemoveAtAndBelow(const char* resourcePath);
  void DropExpired(TimeValue now);
  size_t GetCount() const { return byPath.size(); }
  bool IsEmpty() const { return byPath.empty(); }
  int32_t CountHeldBy(const char* userName);
  void ForEachBelow(const char* resourcePath,
                    const std::function<void(const CDAVLockable&)>& visit) const;

 private:
  // The lock under the key, dropped (and null) when past its timeout.
  CDAVLockable* Live(std::map<std::string, std::unique_ptr<CDAVLockable>>::iterator at,
                     TimeValue now);
  // The keys strictly below a normalised path begin with this.
  static std::string MemberPrefix(const std::string& normalised);

  std::map<std::string, std::unique_ptr<CDAVLockable>> byPath;
  std::map<std::string, CDAVLockable*> byToken;
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_LOCK_TABLE_H
