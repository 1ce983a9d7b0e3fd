// CIPRangeSet: one IPv4 address list (allowed-only, denied, exceptions, trusted ...):
// entries that are addresses or octet patterns (ip_range_pattern.h), and the search for
// the first entry that matches a peer's dotted address.
//
// Interface: construction from an array of entry texts or a CSZList; Find;
// GetMemoryUsage; GetCount, GetPattern, UsesPatterns.
//
// A list of plain addresses only (every entry four plain numbers) compares texts byte for
// byte, so "010.0.0.1" and "10.0.0.1" differ there; as soon as one entry is a pattern,
// every entry is compared octet by octet by its kinds, and numbers by value.
//
// Invariants: 0 <= count; patterns holds count parsed entries (null when count is 0);
// usesPatterns is false exactly when every entry is a plain address; complete is false
// when memory ran out for the entries or for an entry's copy (such entries match
// nothing), so that an owner can refuse to trust a list it did not get whole.
//
// Security: the address usually comes from the socket layer, but the search makes no
// assumption: a text that does not have four dot-separated parts matches no pattern, and
// its parts are read by their leading digits with saturation. Work is linear in the
// entries and the address length; the search allocates only for an address text longer
// than any real one.
#ifndef SHARED_NET_IP_IP_RANGE_SET_H
#define SHARED_NET_IP_IP_RANGE_SET_H

#include <cstdint>
#include <memory>

#include "shared/net/ip/ip_range_pattern.h"

class CSZList;

class CIPRangeSet {
 public:
  // Parses `count` entries (a null entry never matches).
  CIPRangeSet(int32_t count, const char* const* entries);
  // Parses every slot of the list (an empty slot never matches).
  explicit CIPRangeSet(const CSZList& entries);
  virtual ~CIPRangeSet();
  CIPRangeSet(const CIPRangeSet&) = delete;
  CIPRangeSet& operator=(const CIPRangeSet&) = delete;

  // Index of the first entry matching the address text, or -1 (also for a null text).
  int32_t Find(const char* address) const;

  // 16 + for every entry 60 + the length of its text.
  int64_t GetMemoryUsage() const;

  int32_t GetCount() const { return count; }
  const CIPRangePattern* GetPattern(int32_t index) const {
    return index >= 0 && index < count ? &patterns[index] : nullptr;
  }
  bool UsesPatterns() const { return usesPatterns; }
  // False when an entry was lost for want of memory.
  bool IsComplete() const { return complete; }

 private:
  bool Allocate(int32_t entryCount);
  void ParseEntry(int32_t index, const char* entry);
  void NoteKinds();
  int32_t FindText(const char* address) const;
  int32_t FindByOctets(const char* address) const;

  int32_t count = 0;
  std::unique_ptr<CIPRangePattern[]> patterns;
  bool usesPatterns = false;
  bool complete = true;
};

#endif  // SHARED_NET_IP_IP_RANGE_SET_H
