// The protocol side of a WebDAV collection: its lock list, LOCK and UNLOCK (see
// dav_collection.h).
#include "mailserver/webapps/webdav/dav_collection.h"

#include <algorithm>
#include <cstring>

#include "mailserver/webapps/webdav/dav_member_listing.h"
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
constexpr char kDepthHeader[] = "Depth:";

// The depth of a new lock: "0" asks for the resource alone; anything else (infinity, and
// no header at all) for everything below it too.
int32_t LockDepthOf(const char* text) {
  if (text == nullptr) return kDAVInfiniteDepth;
  CStr value(text);
  value.Trim();
  return std::strcmp(value.GetTextOrEmpty(), "0") == 0 ? 0 : kDAVInfiniteDepth;
}

bool HasHolders(const CDAVLockable& lock) {
  const CSZList* entries = lock.holders != nullptr ? lock.holders->GetEntries() : nullptr;
  return entries != nullptr && entries->GetCount() > 0;
}

// The text of the LOCK body's owner element; an owner given as an href gives its text.
// False when the text is longer than a lock keeps.
bool OwnerText(const CXMLNode* owner, CStr& out) {
  out.Empty();
  if (owner == nullptr) return true;
  out.Assign(*owner);
  out.Trim();
  if (out.GetLength() == 0 && owner->GetFirstChild() != nullptr) {
    out.Assign(*owner->GetFirstChild());
    out.Trim();
  }
  return out.GetLength() <= kDAVMaxLockOwnerBytes;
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

CDAVLockable* CDAVCollection::FindLockByPath(const char* lockPath) {
  return locks.FindByPath(lockPath, GetCachedTime());
}

CDAVLockable* CDAVCollection::FindLockByToken(const char* lockToken) {
  return locks.FindByToken(lockToken, GetCachedTime());
}

CDAVLockable* CDAVCollection::FindCoveringLock(const char* resourcePath) {
  return locks.FindCovering(resourcePath, GetCachedTime());
}

CDAVLockable* CDAVCollection::AddLock(const char* lockPath) {
  return locks.Add(CDAVLockable::CreateLock(lockPath, lockPath, GetCachedTime()));
}

std::unique_ptr<CDAVLockable> CDAVCollection::RemoveLock(CDAVLockable* lock) {
  return locks.Remove(lock);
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

int32_t CDAVCollection::CheckLocksSubmitted(const char* userName,
                                            const std::vector<std::string>& tokens,
                                            const CStr& resourcePath, bool withMembers) {
  std::vector<CDAVLockable*> protecting;
  locks.CollectProtecting(resourcePath.GetTextOrEmpty(), withMembers, GetCachedTime(), protecting);
  for (CDAVLockable* lock : protecting) {
    const bool named =
        std::find(tokens.begin(), tokens.end(), lock->token.GetTextOrEmpty()) != tokens.end();
    // A token is no secret (PROPFIND shows it): only a holder may use it.
    CStr rights;
    const bool holder = !HasHolders(*lock) ||
                        (*userName != 0 && lock->holders->GetRights(userName, rights) == 0);
    if (!named || !holder) return 423;
  }
  return 0;
}

int32_t CDAVCollection::GetResourceState(const CStr&, CStr* entityTag) {
  if (entityTag != nullptr) entityTag->Empty();
  return kDAVResourceUnknown;
}

std::unique_ptr<CDAVMemberListing> CDAVCollection::ListMembers(CHTTPRequest&, const CStr&,
                                                               const char*, const CXMLNode*) {
  return nullptr;
}

int32_t CDAVCollection::Lock(CWebSession* session, const CStr& lockPath, CHTTPRequest& request,
                             CXMLNode* lockInfo, bool isLock, CDAVLockable** lock) {
  *lock = nullptr;
  return isLock ? TakeLock(session, lockPath, request, lockInfo, lock)
                : GiveUpLock(session, request);
}

int32_t CDAVCollection::AdmitNewLock(const CStr& lockPath, int32_t depth, const char* userName) {
  // Every lock here is exclusive: one on the path or above it that reaches it, or (for a
  // lock that reaches down) one below, is a conflict, whoever holds it.
  if (FindCoveringLock(lockPath.GetTextOrEmpty()) != nullptr) return 423;
  if (depth == kDAVInfiniteDepth) {
    bool below = false;
    locks.ForEachBelow(lockPath.GetTextOrEmpty(), [&below](const CDAVLockable&) { below = true; });
    if (below) return 423;
  }
  // Locks live for days: without limits one client could fill the memory with them.
  locks.DropExpired(GetCachedTime());
  if (locks.GetCount() >= kDAVMaxLocksPerCollection) return 503;
  if (locks.CountHeldBy(userName) >= kDAVMaxLocksPerUser) return 503;
  return 0;
}

int32_t CDAVCollection::TakeLock(CWebSession* session, const CStr& lockPath,
                                 CHTTPRequest& request, CXMLNode* lockInfo,
                                 CDAVLockable** lockOut) {
  const char* rights = kDAVWriteLockRights;
  char letter = 'w';
  int32_t status = 200;
  const char* user = SessionUserName(session);
  CStr ownerText;
  if (lockInfo != nullptr) {
    const CXMLNode* lockType = FindDAVChild(lockInfo, "locktype");
    if (!OwnerText(FindDAVChild(lockInfo, "owner"), ownerText)) return 400;
    if (FindDAVChild(lockType, "write") == nullptr && FindDAVChild(lockType, "read") != nullptr) {
      rights = kDAVReadLockRights;
      letter = 'r';
    }
  }
  // A refresh names its lock in the If header.
  CDAVLockable* lock = nullptr;
  const char* ifValue = request.GetHeader(sizeof kIfHeader - 1, kIfHeader);
  if (ifValue != nullptr && *ifValue != 0) {
    CStr token;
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
    const int32_t depth = LockDepthOf(request.GetHeader(sizeof kDepthHeader - 1, kDepthHeader));
    if (const int32_t refused = AdmitNewLock(lockPath, depth, user)) return refused;
    lock = AddLock(lockPath.GetTextOrEmpty());
    // Only a token that could not be made leaves the path free and still no lock.
    if (lock == nullptr) return 503;
    // A lock on an unmapped URL makes the resource, empty (RFC 4918 7.3); made only once
    // the lock is granted, and the lock given up again when it cannot be made, so that a
    // refused LOCK leaves neither behind.
    status = EnsureResource(lockPath);
    if (status != 200 && status != 201) {
      RemoveLock(lock);
      return status;
    }
    lock->locked = 1;
    lock->depth = depth;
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
