// The hash-list self-test (see hash_list_self_test.h).
#include "shared/base/hash/hash_list_self_test.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "shared/base/hash/hash_map.h"

namespace {

constexpr int32_t kBuckets = 1024;
// More items than buckets, so that buckets hold several.
constexpr int32_t kItems = 4096;

void KeyOf(int32_t index, bool upper, char (&key)[32]) {
  std::snprintf(key, sizeof(key), upper ? "KEY-%d-X" : "key-%d-x", static_cast<int>(index));
}

// The values are the items' numbers, so that a walk can tell the order.
void* ValueOf(int32_t index) { return reinterpret_cast<void*>(static_cast<intptr_t>(index) + 1); }

}  // namespace

int32_t HashListSelfTest() {
  CHashMap map(kBuckets);
  char key[32];
  for (int32_t index = 0; index < kItems; ++index) {
    KeyOf(index, index % 2 == 0, key);
    if (map.Add(key, ValueOf(index)) == nullptr) return 0;
  }
  if (map.GetCount() != kItems) return 0;
  for (int32_t index = 0; index < kItems; ++index) {
    KeyOf(index, index % 2 != 0, key);  // the other case than it was added in
    CHashMapItem* item = map.Find(key);
    if (item == nullptr || item->GetValue() != ValueOf(index)) return 0;
  }
  int32_t walked = 0;
  for (CHashMapItem* item = map.GetHead(); item != nullptr; item = item->next, ++walked) {
    if (walked >= kItems || item->GetValue() != ValueOf(walked)) return 0;
  }
  if (walked != kItems) return 0;
  // Every third item out: the rest is still found and walked in order.
  for (int32_t index = 0; index < kItems; index += 3) {
    KeyOf(index, false, key);
    if (!map.Delete(key)) return 0;
  }
  int32_t previous = -1;
  walked = 0;
  for (CHashMapItem* item = map.GetHead(); item != nullptr; item = item->next, ++walked) {
    const auto number = static_cast<int32_t>(reinterpret_cast<intptr_t>(item->GetValue()) - 1);
    if (number <= previous || number % 3 == 0) return 0;
    previous = number;
  }
  for (int32_t index = 0; index < kItems; ++index) {
    KeyOf(index, true, key);
    if ((map.Find(key) == nullptr) != (index % 3 == 0)) return 0;
  }
  if (walked != map.GetCount() || map.GetCount() != kItems - (kItems + 2) / 3) return 0;
  map.DeleteAll();
  return map.GetCount() == 0 && map.GetHead() == nullptr && map.Find("key-1-x") == nullptr ? 1 : 0;
}
