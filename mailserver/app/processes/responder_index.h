// CResponderIndex: the system responders by address. A case-insensitive table of 1024
// buckets with the addresses holding "*" or "?" in a list of their own (the table of the
// local destination index): a lookup tries the exact bucket, newest entry first, and then
// the wildcard entries in order.
//
// Interface:
//   Add(responder)   takes the responder over: an entry under its key (kind 1), and for
//                    each of its rules an alias (kind 0) for every recipient pattern of
//                    the rule except the first;
//   Find(address)    the responder the address leads to (through an alias or not), or
//                    null;
//   GetCount(), GetResponder(i)  the responders in the order they were added.
//
// Ownership: the index owns the responders; its entries only point at them.
#ifndef MAILSERVER_APP_PROCESSES_RESPONDER_INDEX_H
#define MAILSERVER_APP_PROCESSES_RESPONDER_INDEX_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/app/processes/responder_definition.h"

// Entry kinds.
inline constexpr int32_t kResponderAlias = 0;
inline constexpr int32_t kResponderEntry = 1;

class CResponderIndex {
 public:
  void Add(std::unique_ptr<CResponderDefinition> responder);
  CResponderDefinition* Find(const char* address) const;
  int32_t GetCount() const { return static_cast<int32_t>(responders.size()); }
  CResponderDefinition* GetResponder(int32_t index) const { return responders[static_cast<size_t>(index)].get(); }

 private:
  class CEntry : public CLocalDestination {
   public:
    CEntry(const char* address, int32_t kind, CResponderDefinition* target)
        : CLocalDestination(address, kind), responder(target) {}
    CResponderDefinition* responder;  // owned by the index's list
  };
  void AddEntry(const char* address, int32_t kind, CResponderDefinition* responder);

  std::vector<std::unique_ptr<CResponderDefinition>> responders;
  CDestinationHashIndex table;  // owns the entries
};

#endif  // MAILSERVER_APP_PROCESSES_RESPONDER_INDEX_H
