// CDAVLockable: a WebDAV lock, and the base of every collection (a collection is a
// lockable resource: its owner, URI, name and access list live in the same fields).
//
// Interface:
//   CreateLock(name, path, now) -> a new lock on the path: not yet locked, timeout
//       604800 s, no holders (an in-memory list), the token "opaquelocktoken:" +
//       base64("<md5 hex of path and time>:<time>");
//   NormaliseDAVPath(path)  a leading "/" ensured, a trailing "/" removed (the root
//       stays "/");
//   IsExpired(now)  a lock with a finite timeout that was not refreshed within it;
//   Refresh(now)  the timeout counts from now;
//   WriteActiveLock() -> the lock's "activelock" element (prefix "a:"): write,
//       exclusive, the owner (unprefixed, in the "DAV:" namespace), the token in an
//       href, depth 0 and the timeout ("Infinite, Second-4100000000" or "Second-n");
//   fields: locked, owner, path, token, timeout (seconds, -1 infinite), name, holders
//       (the users holding the lock, with their rights letters; for a collection the
//       access list the request layer enforces), refreshed.
//
// Locks are advisory: they are reported and they decide LOCK and UNLOCK, but no other
// method checks them. They are kept in memory only.
//
// RFCs: 4918 sections 6, 9.10, 14.1 (activelock).
//
// Security: tokens are not secrets (every PROPFIND shows them); who may refresh or
// release a lock is decided by its holders list (dav_collection.h).
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_LOCKABLE_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_LOCKABLE_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CDataACL;
class CXMLNode;

// Seconds a new lock lasts (one week), and the text of an infinite timeout.
inline constexpr int32_t kDAVLockDefaultTimeout = 604800;
inline constexpr char kDAVInfiniteTimeoutText[] = "Infinite, Second-4100000000";
inline constexpr char kDAVLockTokenScheme[] = "opaquelocktoken:";

void NormaliseDAVPath(CStr& path);

class CDAVLockable {
 public:
  CDAVLockable();
  virtual ~CDAVLockable();
  CDAVLockable(const CDAVLockable&) = delete;
  CDAVLockable& operator=(const CDAVLockable&) = delete;

  static std::unique_ptr<CDAVLockable> CreateLock(const char* lockName, const char* lockPath,
                                                  TimeValue now);

  bool IsExpired(TimeValue now) const;
  void Refresh(TimeValue now) { refreshed = now; }
  std::unique_ptr<CXMLNode> WriteActiveLock() const;

  int32_t locked = 0;
  CStr owner;
  CStr path;
  CStr token;
  int32_t timeout = kDAVLockDefaultTimeout;
  CStr name;
  std::unique_ptr<CDataACL> holders;
  // When the lock was taken or last refreshed; its timeout counts from here.
  TimeValue refreshed = 0;
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_LOCKABLE_H
