// The protocol side of a WebDAV collection: its lock list, LOCK and UNLOCK (see
// dav_collection.h).
#include "mailserver/webapps/webdav/dav_collection.h"

#include <algorithm>
#include <cstring>

#include "mailserver/webapps/webdav/dav_request_values.h"
#include "mailserver/webapps/webdav/dav_xml_names.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/stores/folders/data_acl.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/http/http_request.h"

namespace {

constexpr char kIfHeader[] = "If:";
constexpr char kLockTokenHeader[] = "Lock-Token:";
constexpr char kTimeoutHeader[] = "Timeout:";

bool HasHolders(const CDAVLockable& lock) {
  const CSZList* entries = lock.holders != nullptr ? lock.holders->GetEntries() : nullptr;
  return entries != nullptr && entries->GetCount() > 0;
}

// The text of the LOCK body's owner element; an owner given as an href gives its text.
void OwnerText(const CXMLNode* owner, CStr& out) {
  out.Empty();
  if (owner == nullptr) return;
  out.Assign(*owner);
  out.Trim();
  if (out.GetLength() == 0 && owner->GetFirstChild() != nullptr) {
    out.Assign(*owner->GetFirstChild());
    out.Trim();
  }
}

}  // namespace

const char* SessionUserName(const CWebSession* session) {
  if (session == nullptr || session->GetUser() == nullptr) return "";
  const char* name = session->GetUser()->GetName();
  return name != nullptr ? name : "";
}

CDAVCollection::~CDAVCollection() = default;

// No report is supported.
int32_t CDAVCollection::Report(CWebSession*, CHTTPRequest&, const CStr&, const char*, int32_t,
                               CXMLNode*, CDAVResponseList&) {
  return 501;
}

int32_t CDAVCollection::EnsureResource(const CStr&) { return 200; }

void CDAVCollection::SetURI(const char* uri) {
  path.AssignCString(uri);
  NormaliseDAVPath(path);
}

bool CDAVCollection::IsCollectionRoot(const CStr& requestPath) const {
  CStr normalised(requestPath);
  NormaliseDAVPath(normalised);
  return normalised.GetLength() == path.GetLength() &&
         CompareTextNoCase(normalised.GetTextOrEmpty(), path.GetTextOrEmpty()) == 0;
}

void CDAVCollection::DropExpiredLocks() {
  // A client that crashed while it held a lock must not block the path for ever.
  const TimeValue now = GetCachedTime();
  locks.erase(std::remove_if(locks.begin(), locks.end(),
                             [now](const std::unique_ptr<CDAVLockable>& lock) {
                               return lock->IsExpired(now);
                             }),
              locks.end());
}

CDAVLockable* CDAVCollection::FindLockByPath(const char* lockPath) {
  if (lockPath == nullptr || *lockPath == 0) return nullptr;
  DropExpiredLocks();
  CStr wanted(lockPath);
  NormaliseDAVPath(wanted);
  for (const auto& lock : locks) {
    if (std::strcmp(lock->path.GetTextOrEmpty(), wanted.GetTextOrEmpty()) == 0) return lock.get();
  }
  return nullptr;
}

CDAVLockable* CDAVCollection::FindLockByToken(const char* lockToken) {
  if (lockToken == nullptr || *lockToken == 0) return nullptr;
  DropExpiredLocks();
  for (const auto& lock : locks) {
    if (std::strcmp(lock->token.GetTextOrEmpty(), lockToken) == 0) return lock.get();
  }
  return nullptr;
}

CDAVLockable* CDAVCollection::AddLock(const char* lockPath) {
  locks.push_back(CDAVLockable::CreateLock(lockPath, lockPath, GetCachedTime()));
  return locks.back().get();
}

std::unique_ptr<CDAVLockable> CDAVCollection::RemoveLock(CDAVLockable* lock) {
  for (auto it = locks.begin(); it != locks.end(); ++it) {
    if (it->get() == lock) {
      std::unique_ptr<CDAVLockable> removed = std::move(*it);
      locks.erase(it);
      return removed;
    }
  }
  return nullptr;
}

bool CDAVCollection::ReleaseLock(CDAVLockable* lock, const char* userName) {
  if (lock == nullptr) return false;
  if (HasHolders(*lock)) {
    if (userName == nullptr || *userName == 0 || lock->holders->RemoveUser(userName) != 0) {
      return false;
    }
    if (HasHolders(*lock)) return true;
  }
  RemoveLock(lock);
  return true;
}

int32_t CDAVCollection::Lock(CWebSession* session, const CStr& lockPath, CHTTPRequest& request,
                             CXMLNode* lockInfo, bool isLock, CDAVLockable** lock) {
  *lock = nullptr;
  return isLock ? TakeLock(session, lockPath, request, lockInfo, lock)
                : GiveUpLock(session, request);
}

int32_t CDAVCollection::TakeLock(CWebSession* session, const CStr& lockPath,
                                 CHTTPRequest& request, CXMLNode* lockInfo,
                                 CDAVLockable** lockOut) {
  const char* rights = kDAVWriteLockRights;
  char letter = 'w';
  int32_t status = 200;
  const char* user = SessionUserName(session);
  CStr ownerText;
  CDAVLockable* lock = nullptr;
  if (lockInfo != nullptr) {
    const CXMLNode* lockType = FindDAVChild(lockInfo, "locktype");
    OwnerText(FindDAVChild(lockInfo, "owner"), ownerText);
    lock = FindLockByPath(lockPath.GetTextOrEmpty());
    if (FindDAVChild(lockType, "write") == nullptr && FindDAVChild(lockType, "read") != nullptr) {
      rights = kDAVReadLockRights;
      letter = 'r';
    }
  }
  const char* ifValue = request.GetHeader(sizeof kIfHeader - 1, kIfHeader);
  CStr token;
  if (ifValue != nullptr && *ifValue != 0) {
    ExtractDAVLockToken(ifValue, token);
    lock = FindLockByToken(token.GetTextOrEmpty());
  }
  if (lock != nullptr) {
    if (!lock->locked) return 423;
    if (*user != 0) {
      if (!lock->holders->HasRight(user, letter)) return 423;
      // A refresh without a body keeps the owner it had.
      if (lockInfo != nullptr) lock->owner.Assign(ownerText);
    }
  } else {
    // A lock on an unmapped URL makes the resource, empty (RFC 4918 7.3).
    status = EnsureResource(lockPath);
    if (status != 200 && status != 201) return status;
    lock = AddLock(lockPath.GetTextOrEmpty());
    lock->locked = 1;
    lock->owner.Assign(ownerText);
    if (*user != 0) lock->holders->Update(user, rights);
  }
  lock->Refresh(GetCachedTime());
  ApplyDAVTimeout(request.GetHeader(sizeof kTimeoutHeader - 1, kTimeoutHeader), lock->timeout);
  *lockOut = lock;
  return status;
}

int32_t CDAVCollection::GiveUpLock(CWebSession* session, CHTTPRequest& request) {
  const char* value = request.GetHeader(sizeof kLockTokenHeader - 1, kLockTokenHeader);
  if (value == nullptr) return 400;
  CStr token;
  ExtractDAVLockToken(value, token);
  CDAVLockable* lock = FindLockByToken(token.GetTextOrEmpty());
  if (lock == nullptr) return 403;
  return ReleaseLock(lock, SessionUserName(session)) ? 204 : 401;
}
