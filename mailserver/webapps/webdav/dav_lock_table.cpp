// The locks of a collection by path and by token (see dav_lock_table.h).
#include "mailserver/webapps/webdav/dav_lock_table.h"

#include <utility>

#include "shared/base/lists/sz_list.h"
#include "shared/stores/folders/data_acl.h"

namespace {

// Keeps locks in two maps that must change together: byPath owns each lock under its normalised
// path, byToken leads from the token to the same lock. Single lookups go through Live, which
// erases an expired entry from both, so even a find can destroy a lock that a caller still points
// to. As byPath is sorted, everything below a path is one contiguous run of keys starting with
// MemberPrefix, and the subtree methods walk that run.
std::string LockTableKey(const char* path) {
  CStr normalised(path);
  NormaliseDAVPath(normalised);
  return normalised.GetTextOrEmpty();
}

bool IsHeldByAnyone(CDAVLockable& lock) {
  const CSZList* entries = lock.holders != nullptr ? lock.holders->GetEntries() : nullptr;
  return entries != nullptr && entries->GetCount() > 0;
}

// The path one level up ("" above the root).
std::string ParentLockPath(const std::string& path) {
  if (path.size() <= 1) return "";
  // "/dav/f" gives "/dav" and "/dav" gives "/"; without the case for slash 0 the result would be
  // empty and the climbing loops would stop before they test the root.
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The closing slash keeps "/dav/f" from taking in "/dav/fx". The root already ends in one, and
// "//" would match no normalised member.
std::string CDAVLockTable::MemberPrefix(const std::string& normalised) {
  return normalised == "/" ? normalised : normalised + "/";
}

CDAVLockable* CDAVLockTable::Live(
    std::map<std::string, std::unique_ptr<CDAVLockable>>::iterator at, TimeValue now) {
  if (at == byPath.end()) return nullptr;
  CDAVLockable* lock = at->second.get();
  // A client that crashed while it held a lock must not block the path for ever.
  if (!lock->IsExpired(now)) return lock;
  // The token entry goes first, since its key is read from the lock that the next line destroys.
  byToken.erase(lock->token.GetTextOrEmpty());
  byPath.erase(at);
  return nullptr;
}

CDAVLockable* CDAVLockTable::FindByPath(const char* lockPath, TimeValue now) {
  if (lockPath == nullptr || *lockPath == 0) return nullptr;
  return Live(byPath.find(LockTableKey(lockPath)), now);
}

CDAVLockable* CDAVLockTable::FindByToken(const char* lockToken, TimeValue now) {
  if (lockToken == nullptr || *lockToken == 0) return nullptr;
  const auto found = byToken.find(lockToken);
  if (found == byToken.end()) return nullptr;
  // The detour through the path gives Live the byPath iterator it needs to drop an expired lock.
  return Live(byPath.find(found->second->path.GetTextOrEmpty()), now);
}

CDAVLockable* CDAVLockTable::FindCovering(const char* resourcePath, TimeValue now) {
  if (resourcePath == nullptr || *resourcePath == 0) return nullptr;
  std::string path = LockTableKey(resourcePath);
  // A lock on the resource itself counts whatever its depth; those further up count only when
  // infinite, and the nearest one wins.
  if (CDAVLockable* own = Live(byPath.find(path), now)) return own;
  for (path = ParentLockPath(path); !path.empty(); path = ParentLockPath(path)) {
    CDAVLockable* lock = Live(byPath.find(path), now);
    if (lock != nullptr && lock->depth == kDAVInfiniteDepth) return lock;
  }
  return nullptr;
}

void CDAVLockTable::CollectProtecting(const char* resourcePath, bool withMembers, TimeValue now,
                                      std::vector<CDAVLockable*>& out) {
  if (resourcePath == nullptr || *resourcePath == 0) return;
  const std::string path = LockTableKey(resourcePath);
  if (CDAVLockable* own = Live(byPath.find(path), now)) out.push_back(own);
  bool parent = true;
  for (std::string above = ParentLockPath(path); !above.empty(); above = ParentLockPath(above)) {
    CDAVLockable* lock = Live(byPath.find(above), now);
    // A change to the member list also touches the direct parent, so there a depth 0 lock counts:
    // creating /dav/e/x needs the lock of /dav/e, but not a depth 0 lock of /dav.
    if (lock != nullptr && (lock->depth == kDAVInfiniteDepth || (parent && withMembers))) {
      out.push_back(lock);
    }
    parent = false;
  }
  if (!withMembers) return;
  const std::string prefix = MemberPrefix(path);
  // Expired locks are skipped here, not erased: going through Live would invalidate the iterator
  // that the loop advances.
  for (auto at = byPath.lower_bound(prefix);
       at != byPath.end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at) {
    if (!at->second->IsExpired(now)) out.push_back(at->second.get());
  }
}

// The path must already be normalised, because lookups normalise theirs and the key is taken as it
// stands. An expired lock still occupies its path and token until it is dropped. On refusal the
// lock passed in is destroyed.
CDAVLockable* CDAVLockTable::Add(std::unique_ptr<CDAVLockable> lock) {
  const std::string key = lock->path.GetTextOrEmpty();
  const std::string token = lock->token.GetTextOrEmpty();
  // A token that is only the scheme (the random source failed) would be every such lock's.
  if (byPath.count(key) > 0 || byToken.count(token) > 0 ||
      token.size() <= sizeof kDAVLockTokenScheme - 1) {
    return nullptr;
  }
  CDAVLockable* kept = lock.get();
  byToken[token] = kept;
  byPath[key] = std::move(lock);
  return kept;
}

std::unique_ptr<CDAVLockable> CDAVLockTable::Remove(CDAVLockable* lock) {
  if (lock == nullptr) return nullptr;
  const auto at = byPath.find(lock->path.GetTextOrEmpty());
  // The address is compared too, so another lock that now has this path is not removed in its
  // place. The pointer must still be alive, as its path is read first.
  if (at == byPath.end() || at->second.get() != lock) return nullptr;
  // Ownership is taken before the erase, so the token can still be read afterwards and the caller
  // receives the lock.
  std::unique_ptr<CDAVLockable> removed = std::move(at->second);
  byPath.erase(at);
  byToken.erase(removed->token.GetTextOrEmpty());
  return removed;
}

void CDAVLockTable::RemoveAtAndBelow(const char* resourcePath) {
  if (resourcePath == nullptr || *resourcePath == 0) return;
  const std::string path = LockTableKey(resourcePath);
  if (const auto own = byPath.find(path); own != byPath.end()) Remove(own->second.get());
  const std::string prefix = MemberPrefix(path);
  auto at = byPath.lower_bound(prefix);
  while (at != byPath.end() && at->first.compare(0, prefix.size(), prefix) == 0) {
    byToken.erase(at->second->token.GetTextOrEmpty());
    at = byPath.erase(at);
  }
}

void CDAVLockTable::DropExpired(TimeValue now) {
  for (auto at = byPath.begin(); at != byPath.end();) {
    if (!at->second->IsExpired(now)) {
      ++at;
      continue;
    }
    byToken.erase(at->second->token.GetTextOrEmpty());
    at = byPath.erase(at);
  }
}

// A null or empty name counts the locks that nobody holds. Expired locks count until they are
// erased, so a limit check needs DropExpired first.
int32_t CDAVLockTable::CountHeldBy(const char* userName) {
  const bool anonymous = userName == nullptr || *userName == 0;
  int32_t count = 0;
  for (auto& [path, lock] : byPath) {
    CStr rights;
    if (anonymous ? !IsHeldByAnyone(*lock) : lock->holders->GetRights(userName, rights) == 0) ++count;
  }
  return count;
}

void CDAVLockTable::ForEachBelow(const char* resourcePath,
                                 const std::function<void(const CDAVLockable&)>& visit) const {
  if (resourcePath == nullptr || *resourcePath == 0) return;
  const std::string prefix = MemberPrefix(LockTableKey(resourcePath));
  // Expired locks are visited too. The visitor must not cause a removal from the table, since the
  // iterator stands on the visited entry.
  for (auto at = byPath.lower_bound(prefix);
       at != byPath.end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at) {
    visit(*at->second);
  }
}
