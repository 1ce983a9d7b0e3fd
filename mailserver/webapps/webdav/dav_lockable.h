// CDAVLockable: a WebDAV lock, and the base of every collection (a collection is a
// lockable resource: its owner, URI, name and access list live in the same fields).
//
// Interface:
//   CreateLock(name, path, now) -> a new lock on the path: not yet locked, timeout
//       604800 s, depth 0, no holders (an in-memory list), the token
//       "opaquelocktoken:" + a random UUID (RFC 4122 version 4; "opaquelocktoken:" alone
//       when the system's random source fails);
//   CopyForAnswer() -> a lock with the same fields and no holders, for an answer that
//       is written after the request (a streamed listing);
//   NormaliseDAVPath(path)  a leading "/" ensured, a trailing "/" removed (the root
//       stays "/");
//   IsExpired(now)  a lock with a finite timeout that was not refreshed within it;
//   Refresh(now)  the timeout counts from now;
//   WriteActiveLock() -> the lock's "activelock" element (prefix "a:"): write,
//       exclusive, the owner (unprefixed, in the "DAV:" namespace), the token in an
//       href, the depth ("0" or "infinity") and the timeout ("Infinite,
//       Second-4100000000" or "Second-n");
//   fields: locked, owner, path, token, timeout (seconds, -1 infinite), depth (0, or
//       kDAVInfiniteDepth: the lock covers everything below its path too), name, holders
//       (the users holding the lock, with their rights letters; for a collection the
//       access list the request layer enforces), refreshed.
//
// Locks are kept in memory only; the request layer refuses changes under a lock whose
// token the client does not submit (webdav_server.h).
//
// RFCs: 4918 sections 6, 9.10, 14.1 (activelock); 4122 (UUID).
//
// Security: tokens are random, so two locks never share one and none can be guessed
// before it is handed out; they are still no secrets (every PROPFIND shows them), so who
// may use, refresh or release a lock is decided by its holders list (dav_collection.h).
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_LOCKABLE_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_LOCKABLE_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CDataACL;
class CXMLNode;

// Seconds a new lock lasts (one week), also the longest any lock is granted (a LOCK
// asking for "Infinite" gets it), and the text of an infinite timeout.
inline constexpr int32_t kDAVLockDefaultTimeout = 604800;
inline constexpr char kDAVInfiniteTimeoutText[] = "Infinite, Second-4100000000";
inline constexpr char kDAVLockTokenScheme[] = "opaquelocktoken:";
// The depth of a lock that covers its resource and everything below it.
inline constexpr int32_t kDAVInfiniteDepth = -1;
// The longest owner text a lock keeps, in bytes: the owner is kept for the lock's life and
// written into every listing of its folder. Clients name a user or a URL there.
inline constexpr int32_t kDAVMaxLockOwnerBytes = 4096;

void NormaliseDAVPath(CStr& path);

class CDAVLockable {
 public:
  CDAVLockable();
  virtual ~CDAVLockable();
  CDAVLockable(const CDAVLockable&) = delete;
  CDAVLockable& operator=(const CDAVLockable&) = delete;

  static std::unique_ptr<CDAVLockable> CreateLock(const char* lockName, const char* lockPath,
                                                  TimeValue now);

  std::unique_ptr<CDAVLockable> CopyForAnswer() const;
  bool IsExpired(TimeValue now) const;
  void Refresh(TimeValue now) { refreshed = now; }
  std::unique_ptr<CXMLNode> WriteActiveLock() const;

  int32_t locked = 0;
  CStr owner;
  CStr path;
  CStr token;
  int32_t timeout = kDAVLockDefaultTimeout;
  int32_t depth = 0;
  CStr name;
  std::unique_ptr<CDataACL> holders;
  // When the lock was taken or last refreshed; its timeout counts from here.
  TimeValue refreshed = 0;
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_LOCKABLE_H
