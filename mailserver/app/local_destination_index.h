// CLocalDestinationIndex: every address the mail server answers for, each with the kind
// of thing behind it (a user mailbox, a group, a route, a responder, a challenge
// sender). The user accounts and the e-mail processes that own addresses fill it; the
// SMTP server asks it whether a recipient is local and what it is.
//
// Interface:
//   Add(address, kind)        registers an address (null or empty: nothing);
//   Remove(address)           releases one registration of that address;
//   Find(address)             the entry that answers for the address, or null: an entry
//                             of exactly that address, else the first wildcard entry
//                             ("*" and "?", case-insensitive) that matches it;
//   Clear()                   deletes every entry;
//   ListAddresses(out, sep)   each stored address followed by sep: the buckets in
//                             bucket order (insertion order within one), then the
//                             wildcard entries in insertion order;
//   GetCount(), TypeName(kind) ("User", "Group", "Route", "Responder",
//                             "Challenge sender"; "User" for any other kind).
//
// Registrations are counted per address: a second registration under another kind
// raises the count (the entry keeps its first kind), the same kind again changes
// nothing, and Remove deletes the entry when its last registration goes. So an address
// held by a user and by a route survives the user's deletion, while a user saved twice
// holds one registration. Add and Remove work on the address as written: an exact
// address covered by a wildcard entry is an entry of its own, so deleting the user
// never takes a registration away from the pattern.
//
// Addresses are stored lower-cased (ASCII). Used on the main-loop thread only.
#ifndef MAILSERVER_APP_LOCAL_DESTINATION_INDEX_H
#define MAILSERVER_APP_LOCAL_DESTINATION_INDEX_H

#include <cstdint>
#include <vector>

#include "shared/base/hash/hash_index.h"

class CStr;

// Destination kinds.
inline constexpr int32_t kDestinationUser = 1;
inline constexpr int32_t kDestinationGroup = 2;
inline constexpr int32_t kDestinationRoute = 3;
inline constexpr int32_t kDestinationResponder = 4;
inline constexpr int32_t kDestinationChallengeSender = 5;

inline constexpr int32_t kDestinationBuckets = 1024;

// One registered address. The key is the address, owned (malloc'ed) and lower-cased by
// the index when stored.
class CLocalDestination {
 public:
  CLocalDestination(const char* address, int32_t kind);
  virtual ~CLocalDestination();
  CLocalDestination(const CLocalDestination&) = delete;
  CLocalDestination& operator=(const CLocalDestination&) = delete;

  int32_t referenceCount = 1;
  char* key = nullptr;
  int32_t kind = kDestinationUser;
};

// The index's table: a case-insensitive hash index whose entries holding "*" or "?" live
// in a wildcard list of their own instead of a bucket. Owns every entry.
class CDestinationHashIndex : public CHashIndex<CLocalDestination> {
 public:
  CDestinationHashIndex();
  ~CDestinationHashIndex() override;

  // The bucket's entry of that address (newest first), else the first wildcard entry
  // that matches the address as a pattern.
  CLocalDestination* Find(const char* key) const override;
  void AddToBucket(CLocalDestination* item) override;
  // Takes the entry stored under exactly this address (ignoring case) out of the table;
  // the caller owns it. Null when there is none.
  CLocalDestination* RemoveFromBucket(const char* key) override;
  void DeleteAllInBuckets() override;
  void ClearBuckets() override;

  // The entry stored under exactly this address (ignoring case), pattern or not; null
  // when there is none.
  CLocalDestination* FindStored(const char* key) const;
  const std::vector<CLocalDestination*>& GetWildcardEntries() const { return wildcards; }

 private:
  std::vector<CLocalDestination*> wildcards;  // owned, insertion order
};

class CLocalDestinationIndex {
 public:
  CLocalDestinationIndex() = default;
  virtual ~CLocalDestinationIndex() = default;
  CLocalDestinationIndex(const CLocalDestinationIndex&) = delete;
  CLocalDestinationIndex& operator=(const CLocalDestinationIndex&) = delete;

  void Add(const char* address, int32_t kind);
  void Remove(const char* address);
  CLocalDestination* Find(const char* address) const { return table.Find(address); }
  void Clear();
  void ListAddresses(CStr& out, const char* separator) const;
  int32_t GetCount() const { return count; }

  static const char* TypeName(int32_t kind);

 private:
  CDestinationHashIndex table;
  int32_t count = 0;
};

// Whether an address is a pattern: it holds "*" or "?".
bool IsDestinationPattern(const char* address);

#endif  // MAILSERVER_APP_LOCAL_DESTINATION_INDEX_H
