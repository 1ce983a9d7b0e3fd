// CResponderIndex: responders and their aliases in the bucket and wildcard table.
#include "mailserver/app/processes/responder_index.h"

#include "shared/base/lists/pattern_list.h"

// Owns the responders in a list and files table entries that point at them, so a key and its
// aliases lead to the same object.
void CResponderIndex::AddEntry(const char* address, int32_t kind, CResponderDefinition* responder) {
  if (address == nullptr || *address == 0) return;
  table.AddToBucket(new CEntry(address, kind, responder));
}

void CResponderIndex::Add(std::unique_ptr<CResponderDefinition> responder) {
  // The raw pointer is taken before the move empties the unique_ptr.
  CResponderDefinition* target = responder.get();
  responders.push_back(std::move(responder));
  AddEntry(target->GetKey(), kResponderEntry, target);
  for (const auto& rule : target->rules) {
    if (rule->recipientMatches == nullptr) continue;
    // Patterns a, b and c give aliases for b and c only.
    for (int32_t i = 1; i < rule->recipientMatches->GetCount(); i++) {
      AddEntry(rule->recipientMatches->GetAt(i), kResponderAlias, target);
    }
  }
}

CResponderDefinition* CResponderIndex::Find(const char* address) const {
  if (address == nullptr || *address == 0) return nullptr;
  auto* entry = static_cast<CEntry*>(table.Find(address));
  return entry != nullptr ? entry->responder : nullptr;
}
