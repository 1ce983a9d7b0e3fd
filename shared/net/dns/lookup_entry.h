// CLookupEntry: one cached lookup of a CLookupService worker: the key asked for, its
// state, and once done the result and the value with an expiry time.
//
// Interface: the public fields below (guarded by the owning worker's lock), SetKey,
// SetValue, GetValue. An entry is pending while done is 0 (queued, running, or waiting
// for another try), then done with result and expiry.
//
// Ownership: key and value are C-heap texts owned by the entry; callers only ever get
// copies of the value, so deleting an entry never affects them.
#ifndef SHARED_NET_DNS_LOOKUP_ENTRY_H
#define SHARED_NET_DNS_LOOKUP_ENTRY_H

#include <cstdint>

#include "shared/base/lists/linked_list.h"
#include "shared/base/time/time_value.h"

class CLookupEntry : public CLinked<CLookupEntry> {
 public:
  explicit CLookupEntry(int entryKind) : kind(entryKind) {}
  ~CLookupEntry() override;
  CLookupEntry(const CLookupEntry&) = delete;
  CLookupEntry& operator=(const CLookupEntry&) = delete;

  virtual const char* GetValue() const { return value; }

  // Copies; false when memory ran out (the old text then stays).
  bool SetKey(const char* text);
  // Copies the text (null or empty: no value); false when memory ran out (no value).
  bool SetValue(const char* text);
  void FreeValue();

  char* key = nullptr;     // owned; lower case once the entry is in a worker's cache
  char* value = nullptr;   // owned, or null
  int32_t done = 0;
  TimeValue expiry = 0;    // 0: none
  int32_t result = -1;     // 0 found; anything else failed
  int32_t retries = 0;     // "ask again" answers since the last completion
  int32_t served = 0;      // a caller has read the answer since it completed
  int32_t kind;
};

#endif  // SHARED_NET_DNS_LOOKUP_ENTRY_H
