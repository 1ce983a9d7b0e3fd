// Hash-table lookups against std::unordered_map: 100k keys of the shape the system keys
// its tables with (identifiers and tokens), looked up in random order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/base/hash/hash_map.h"

namespace {

constexpr int kKeyCount = 100000;

struct Keys {
  std::vector<std::string> texts;
  std::vector<int> lookupOrder;
};

const Keys& TestKeys() {
  static const Keys keys = [] {
    Keys made;
    std::mt19937 random(20261213);
    char text[48];
    for (int i = 0; i < kKeyCount; ++i) {
      snprintf(text, sizeof text, "session-%08x-%d", static_cast<unsigned>(random()), i);
      made.texts.emplace_back(text);
    }
    for (int i = 0; i < kKeyCount; ++i) made.lookupOrder.push_back(i);
    std::shuffle(made.lookupOrder.begin(), made.lookupOrder.end(), random);
    return made;
  }();
  return keys;
}

// Our tables have a bucket count fixed at construction; give it the one the standard map
// grows to for the same keys, so that both run at the same load factor.
int32_t StandardBucketCount() {
  std::unordered_map<std::string, void*> reference;
  for (const std::string& text : TestKeys().texts) reference.emplace(text, nullptr);
  return static_cast<int32_t>(reference.bucket_count());
}

void CHashMapFind(benchmark::State& state) {
  const Keys& keys = TestKeys();
  CHashMap table(StandardBucketCount());
  for (const std::string& text : keys.texts) table.Add(text.c_str(), nullptr);
  size_t found = 0;
  for (auto _ : state) {
    for (int index : keys.lookupOrder) found += table.Find(keys.texts[index].c_str()) != nullptr;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void UnorderedMapFind(benchmark::State& state) {
  const Keys& keys = TestKeys();
  std::unordered_map<std::string, void*> table;
  for (const std::string& text : keys.texts) table.emplace(text, nullptr);
  size_t found = 0;
  for (auto _ : state) {
    for (int index : keys.lookupOrder) found += table.find(keys.texts[index]) != table.end();
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}

BENCHMARK(CHashMapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(UnorderedMapFind)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
