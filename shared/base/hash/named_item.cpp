// CNamedItem's key handling (see named_item.h).
#include "shared/base/hash/named_item.h"

#include <cstdlib>
#include <cstring>

// Copies a key with strdup and frees it with the matching free; null passes through both.
CNamedItem::CNamedItem(const char* itemKey, void* itemValue)
    : key(itemKey != nullptr ? strdup(itemKey) : nullptr), value(itemValue) {}

CNamedItem::~CNamedItem() { free(key); }
