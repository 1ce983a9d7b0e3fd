// The query port's bounded reply cache (see query_reply_cache.h).
#include "archiveindex/servers/query_reply_cache.h"

#include <utility>

#include "shared/base/threads/single_lock.h"

CQueryReplyCache::CQueryReplyCache(size_t entryLimit, size_t byteLimit, size_t largestReply,
                                   TimeValue lifetime)
    : entryLimit(entryLimit), byteLimit(byteLimit), largestReply(largestReply), lifetime(lifetime) {}

bool CQueryReplyCache::LookUp(const std::string& key, bool refresh, TimeValue now, std::string& reply) {
  CSingleLock held(&lock, 1);
  auto found = entries.find(key);
  if (found == entries.end()) return false;
  // An age equal to the lifetime is already stale: with a lifetime of 300, an entry stored at 1000
  // is served at 1299 and removed at 1300.
  if (refresh || now - found->second.created >= lifetime) {
    Remove(found);
    return false;
  }
  reply = found->second.text;
  return true;
}

void CQueryReplyCache::Store(const std::string& key, std::string reply, TimeValue now) {
  CSingleLock held(&lock, 1);
  // The old entry goes before the size check, so a new reply too large to keep still ends the old
  // one.
  if (auto found = entries.find(key); found != entries.end()) Remove(found);
  const size_t size = SizeOf(key, reply);
  if (reply.size() > largestReply || size > byteLimit) return;
  // With a byte limit of 1000 and ten entries of 100, a new 400 drops the four oldest.
  while (!order.empty() && (entries.size() >= entryLimit || bytes + size > byteLimit)) {
    Remove(entries.find(order.front()));
  }
  // The key is queued first because the entry keeps the iterator to its place in the list.
  order.push_back(key);
  entries.emplace(key, Entry{now, std::move(reply), std::prev(order.end())});
  bytes += size;
}

void CQueryReplyCache::Clear() {
  CSingleLock held(&lock, 1);
  entries.clear();
  order.clear();
  bytes = 0;
}

size_t CQueryReplyCache::GetCount() const {
  CSingleLock held(&lock, 1);
  return entries.size();
}

size_t CQueryReplyCache::GetBytes() const {
  CSingleLock held(&lock, 1);
  return bytes;
}

// Callers hold the lock; the size is subtracted while the entry's key and text still exist.
void CQueryReplyCache::Remove(Entries::iterator entry) {
  bytes -= SizeOf(entry->first, entry->second.text);
  order.erase(entry->second.age);
  entries.erase(entry);
}
