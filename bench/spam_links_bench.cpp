// The spam filter's link walker and honeypot hive, on the SpamAssassin public corpus
// (bench/spam_assassin_corpus.h): every link of every message taken with GetNextLink
// (plain mode, over the whole message text) in MB/s, beside `grep -oE` printing every
// http(s) link of the same files in the same run; and look-ups per second in a hive IP
// table filled to its full size (262,144 records), beside std::unordered_map::find over
// the same keys. The goal is faster than grep.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/spam_assassin_corpus.h"
#include "bench/timed_child.h"
#include "mailserver/spam/honeypot_hive.h"
#include "mailserver/spam/spam_link_tests.h"

namespace {

int64_t CorpusBytes(const std::vector<std::string>& messages) {
  int64_t bytes = 0;
  for (const std::string& message : messages) bytes += static_cast<int64_t>(message.size());
  return bytes;
}

void BM_OursLinkWalker(benchmark::State& state) {
  const std::vector<std::string>& messages = SpamAssassinMessages();
  if (messages.empty()) {
    state.SkipWithError("corpus not available (npm missing?)");
    return;
  }
  int64_t links = 0;
  for (auto _ : state) {
    for (const std::string& message : messages) {
      CLinkWalk walk(message.c_str());
      int32_t https = 0;
      int32_t redirect = 0;
      int32_t image = 0;
      while (char* link = GetNextLink(false, walk, &https, &redirect, &image, nullptr, nullptr)) {
        links++;
        std::free(link);
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * CorpusBytes(messages));
  state.counters["links"] = static_cast<double>(links) / static_cast<double>(state.iterations());
}

// grep over the corpus files themselves; its output goes to /dev/null.
void BM_GrepLinks(benchmark::State& state) {
  const std::filesystem::path data = SpamAssassinDataFolder();
  if (data.empty()) {
    state.SkipWithError("corpus not available (npm missing?)");
    return;
  }
  const std::vector<std::string> command = {
      "sh", "-c", "LC_ALL=C grep -rhoE --include='*.txt' 'https?://[^] !\"()<>,'\"'\"'[:cntrl:]]+' . >/dev/null"};
  for (auto _ : state) {
    const double seconds = RunTimedChild(command, data.string(), 120000);
    if (seconds < 0) {
      state.SkipWithError("grep failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * CorpusBytes(SpamAssassinMessages()));
}

constexpr int32_t kHiveRecords = 262144;

std::vector<std::string> HiveAddresses() {
  std::vector<std::string> addresses;
  for (int32_t i = 0; i < kHiveRecords; i++) {
    addresses.push_back("198." + std::to_string(18 + (i >> 16)) + "." + std::to_string((i >> 8) & 255) + "." +
                        std::to_string(i & 255));
  }
  return addresses;
}

// The table is read from a file of full size, as a running hive loads it.
void BM_OursHiveLookups(benchmark::State& state) {
  static const std::vector<std::string> addresses = HiveAddresses();
  std::vector<uint32_t> keys;
  for (const std::string& address : addresses) keys.push_back(IpKey(address.c_str()));
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "qzv_bench_beesip.dat";
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
      state.SkipWithError("cannot write the table file");
      return;
    }
    // Little-endian key and value, spam count 3 and a time stamp.
    for (uint32_t key : keys) {
      const uint32_t record[2] = {key, 3u | (0x6553u << 16)};
      std::fwrite(record, sizeof record, 1, out);
    }
    std::fclose(out);
  }
  CBeeTable table(BeeKind::kIp);
  table.Load(file.c_str());
  std::filesystem::remove(file);
  int64_t found = 0;
  for (auto _ : state) {
    for (uint32_t key : keys) found += table.Find(key) != nullptr;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
  state.counters["records"] = table.GetRecordCount();
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_UnorderedMapLookups(benchmark::State& state) {
  static const std::vector<std::string> addresses = HiveAddresses();
  std::unordered_map<uint32_t, uint32_t> table;
  std::vector<uint32_t> keys;
  for (const std::string& address : addresses) {
    keys.push_back(IpKey(address.c_str()));
    table[keys.back()] = 1;
  }
  int64_t found = 0;
  for (auto _ : state) {
    for (uint32_t key : keys) found += table.find(key) != table.end();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

// Wall time, as grep is timed.
BENCHMARK(BM_OursLinkWalker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepLinks)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_OursHiveLookups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapLookups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
