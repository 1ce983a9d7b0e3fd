// CQueryReplyCache: the query port's replies to searches, kept under their request target so
// that paging and repeated searches do not search again, within bounds: at most a number of
// entries and of bytes (keys and replies), the oldest going first to make room; a reply larger
// than a set share is never kept (a full listing of the archive would push out every page the
// viewers use, for one reuse at best); an entry older than the lifetime is stale.
//
// Interface: CQueryReplyCache(entryLimit, byteLimit, largestReply, lifetime);
//   LookUp(key, refresh, now, &reply) -> true with the fresh reply; a stale entry, and with
//   refresh any entry of the key, is removed; Store(key, reply, now); Clear(); GetCount();
//   GetBytes().
//
// Concurrency: every member takes the cache's lock; searches store from worker threads.
#ifndef ARCHIVEINDEX_SERVERS_QUERY_REPLY_CACHE_H
#define ARCHIVEINDEX_SERVERS_QUERY_REPLY_CACHE_H

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

#include "shared/base/threads/critical_section.h"
#include "shared/base/time/time_value.h"

class CQueryReplyCache {
 public:
  CQueryReplyCache(size_t entryLimit, size_t byteLimit, size_t largestReply, TimeValue lifetime);
  CQueryReplyCache(const CQueryReplyCache&) = delete;
  CQueryReplyCache& operator=(const CQueryReplyCache&) = delete;

  bool LookUp(const std::string& key, bool refresh, TimeValue now, std::string& reply);
  void Store(const std::string& key, std::string reply, TimeValue now);
  void Clear();
  size_t GetCount() const;
  size_t GetBytes() const;

 private:
  struct Entry {
    TimeValue created;
    std::string text;
    std::list<std::string>::iterator age;  // its place in `order`
  };
  using Entries = std::unordered_map<std::string, Entry>;
  void Remove(Entries::iterator entry);
  static size_t SizeOf(const std::string& key, const std::string& text) { return key.size() + text.size(); }

  const size_t entryLimit;
  const size_t byteLimit;
  const size_t largestReply;
  const TimeValue lifetime;
  mutable CCriticalSection lock;  // guards the members below
  std::list<std::string> order;   // the keys, oldest first
  Entries entries;
  size_t bytes = 0;
};

#endif  // ARCHIVEINDEX_SERVERS_QUERY_REPLY_CACHE_H
