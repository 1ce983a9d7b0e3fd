// The import field map built from its setting, and the look-up of an attribute's field.
#include "shared/users/field_map.h"

#include <cstring>

void BuildFieldMap(const CSZList* entries, std::unique_ptr<CFieldMapHashIndex>& map,
                   std::unique_ptr<CSZList>& attributes) {
  map.reset();
  attributes.reset();
  for (int32_t index = 0; entries != nullptr && index < entries->GetCount(); index++) {
    const char* entry = entries->GetAt(index);
    const char* colon = entry != nullptr ? std::strchr(entry, ':') : nullptr;
    // The split is at the first colon, so "a:b:c" stores attribute a under the field "b:c". An
    // entry that begins with a colon has no attribute name and is skipped as well.
    if (colon == nullptr || colon[1] == 0 || colon == entry) continue;
    CStr source;
    source.AppendBytes(static_cast<int32_t>(colon - entry), entry);
    // Both outputs are created together at the first usable entry, so a caller finds either both
    // null or both filled.
    if (map == nullptr) {
      map = std::make_unique<CFieldMapHashIndex>();
      attributes = std::make_unique<CSZList>();
    }
    map->AddItemAtTail(new CFieldMapEntry(source.GetTextOrEmpty(), colon + 1), 1, 1);
    attributes->Add(source.GetTextOrEmpty());
  }
}

const char* MappedFieldName(const CFieldMapHashIndex* map, const char* attribute) {
  const CFieldMapEntry* entry = map != nullptr ? map->Find(attribute) : nullptr;
  // An entry with an empty target counts as no mapping, and the caller's own pointer is returned.
  if (entry != nullptr && entry->target.GetLength() > 0) return entry->target.GetTextOrEmpty();
  return attribute;
}
