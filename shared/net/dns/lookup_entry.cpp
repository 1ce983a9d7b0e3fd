// CLookupEntry (see lookup_entry.h).
#include "shared/net/dns/lookup_entry.h"

#include <cstdlib>
#include <cstring>

CLookupEntry::~CLookupEntry() {
  free(key);
  free(value);
}

bool CLookupEntry::SetKey(const char* text) {
  // Copied before the old key is freed, so text may be the current key itself; a null text is
  // stored as an empty string, never as null.
  char* copy = strdup(text != nullptr ? text : "");
  if (copy == nullptr) return false;
  free(key);
  key = copy;
  return true;
}

bool CLookupEntry::SetValue(const char* text) {
  FreeValue();
  if (text == nullptr || *text == 0) return true;
  value = strdup(text);
  return value != nullptr;
}

void CLookupEntry::FreeValue() {
  free(value);
  value = nullptr;
}
