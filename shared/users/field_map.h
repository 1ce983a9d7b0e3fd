// The import field map: which directory attributes a user import reads besides its own,
// and under which user field each is stored ("users:userimportfieldmap", entries written
// "attribute:field").
//
// Interface: CFieldMapEntry (key = the attribute name, target = the field name);
//   CFieldMapHashIndex, the map (case-insensitive, in entry order); BuildFieldMap(entries,
//   &map, &attributes): both null when no entry is usable (an entry without ":" or with
//   nothing after it is skipped); MappedFieldName(map, attribute): the field an attribute
//   goes to (the attribute's own name when the map has none for it).
#ifndef SHARED_USERS_FIELD_MAP_H
#define SHARED_USERS_FIELD_MAP_H

#include <cstdint>
#include <memory>

#include "shared/base/hash/hash_list.h"
#include "shared/base/hash/named_item.h"
#include "shared/base/lists/linked_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

inline constexpr int32_t kFieldMapBuckets = 1024;

class CFieldMapEntry : public CNamedItem, public CLinked<CFieldMapEntry> {
 public:
  CFieldMapEntry(const char* source, const char* targetField)
      : CNamedItem(source, nullptr), target(targetField) {}
  CStr target;
};

class CFieldMapHashIndex : public CHashList<CFieldMapEntry> {
 public:
  CFieldMapHashIndex() : CHashList<CFieldMapEntry>(kFieldMapBuckets) {}
};

void BuildFieldMap(const CSZList* entries, std::unique_ptr<CFieldMapHashIndex>& map,
                   std::unique_ptr<CSZList>& attributes);
const char* MappedFieldName(const CFieldMapHashIndex* map, const char* attribute);

#endif  // SHARED_USERS_FIELD_MAP_H
