// DNS lookups per second against a local dnsmasq on a loopback port: our resolver's
// polled lookups (cold: names not yet cached, in batches that keep the 20 workers busy,
// and one at a time; cached: the same names again) and one query on the caller's thread,
// side by side with glibc's getaddrinfo aimed at the same server, on one thread and on
// 20 threads at once.
//
// resolv.conf's "nameserver" takes no port, and neither RES_OPTIONS nor LOCALDOMAIN sets
// one; but glibc honours a program's changes to its thread's _res.nsaddr_list, so each
// measuring thread points that at the loopback port before it calls getaddrinfo.
//
// Reading the figures: the resolver's cold lookups are paced by its workers, not by the
// wire (compare ResolverQueryOnCallerThread): a worker serves one lookup per pass, with
// 1 ms and 10 ms pauses between passes while it has work, which bounds 20 workers to
// about 1,800 cold lookups per second. An idle worker wakes as soon as a lookup is
// queued, so a single cold lookup costs about one round trip plus this benchmark's own
// 1 ms polling; callers never block meanwhile.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/dns/dns_resolver.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr int kHostCount = 50000;
// Lookups started together in one round of the cold measurement: all 20 workers busy.
constexpr int kColdBatch = 200;

DnsmasqServer* server = nullptr;
std::string rootsPrefix;

std::string HostName(int index) { return "host" + std::to_string(index) + ".example.test"; }

std::unique_ptr<CDNSResolver> MakeResolver() {
  auto resolver = std::make_unique<CDNSResolver>();
  auto servers = std::make_unique<CXSZList>();
  servers->AddCopy("127.0.0.1");
  resolver->SetServers(std::move(servers));
  resolver->SetServerPort(server->Port());
  resolver->Init(rootsPrefix.c_str());
  return resolver;
}

// Polls every name of the batch until none is waiting; answers how many were found.
int PollBatch(CDNSResolver& resolver, const std::vector<std::string>& names) {
  std::vector<bool> settled(names.size(), false);
  size_t open = names.size();
  int found = 0;
  CStr out;
  while (open > 0) {
    for (size_t index = 0; index < names.size(); index++) {
      if (settled[index]) continue;
      const int result = resolver.LookupA(names[index].c_str(), out);
      if (result == kDNSWaiting) continue;
      settled[index] = true;
      open--;
      if (result == kDNSFound) found++;
    }
    if (open > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return found;
}

// Cold: each round asks kColdBatch names that no worker has cached yet, all at once, and
// polls until every answer is in: the throughput of the 20 workers.
void ResolverColdLookups(benchmark::State& state) {
  auto resolver = MakeResolver();
  int next = 0;
  int found = 0;
  for (auto _ : state) {
    std::vector<std::string> names;
    for (int index = 0; index < kColdBatch; index++) names.push_back(HostName(next++ % kHostCount));
    found += PollBatch(*resolver, names);
  }
  state.SetItemsProcessed(state.iterations() * kColdBatch);
  state.counters["found"] = found;
}

// Cold, one at a time: the latency a caller sees for a name nobody asked before.
void ResolverColdSingleLookup(benchmark::State& state) {
  auto resolver = MakeResolver();
  int next = 0;
  for (auto _ : state) {
    PollBatch(*resolver, {HostName(next++ % kHostCount)});
  }
  state.SetItemsProcessed(state.iterations());
}

// Cached: the answers are in the workers' caches; a lookup is a hash, a lock and a copy.
void ResolverCachedLookups(benchmark::State& state) {
  auto resolver = MakeResolver();
  std::vector<std::string> names;
  for (int index = 0; index < 1000; index++) names.push_back(HostName(index));
  PollBatch(*resolver, names);
  CStr out;
  size_t index = 0;
  int found = 0;
  for (auto _ : state) {
    found += resolver->LookupA(names[index].c_str(), out) == kDNSFound;
    index = (index + 1) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
  if (found != state.iterations()) state.SkipWithError("a cached lookup was not found");
}

// One A query on the caller's thread (the wire path alone: build, UDP exchange, parse).
void ResolverQueryOnCallerThread(benchmark::State& state) {
  auto resolver = MakeResolver();
  CStr out;
  int32_t timeToLive = 0;
  int next = 0;
  for (auto _ : state) {
    const std::string name = HostName(next++ % kHostCount);
    if (resolver->Query(kDNSTypeA, kDNSKindA, "127.0.0.1", name.c_str(), out, &timeToLive,
                        nullptr) != kDNSFound) {
      state.SkipWithError("query failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Aims this thread's glibc resolver at the test server. glibc reads the thread's _res
// for every lookup and rebuilds its configuration when the server list was changed, so
// getaddrinfo's DNS back-end asks the loopback port.
void AimGlibcAtServer() {
  res_init();
  _res.nscount = 1;
  _res.nsaddr_list[0].sin_family = AF_INET;
  _res.nsaddr_list[0].sin_port = htons(static_cast<uint16_t>(server->Port()));
  inet_pton(AF_INET, "127.0.0.1", &_res.nsaddr_list[0].sin_addr);
  _res.options &= ~static_cast<unsigned long>(RES_DNSRCH | RES_DEFNAMES);
}

// glibc getaddrinfo against the same server, IPv4 only (one A query, as our lookup). glibc
// keeps no cache (no nscd here), so every call is a query: cold and "cached" are the
// same for it. With ->Threads(20) it runs 20 lookups at once, like the 20 workers.
void GlibcGetaddrinfo(benchmark::State& state) {
  AimGlibcAtServer();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  int next = static_cast<int>(state.thread_index()) * (kHostCount / 64);
  for (auto _ : state) {
    const std::string name = HostName(next++ % kHostCount);
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
      state.SkipWithError("getaddrinfo failed");
      break;
    }
    freeaddrinfo(result);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ResolverColdLookups)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(ResolverColdSingleLookup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(ResolverCachedLookups)->UseRealTime();
BENCHMARK(ResolverQueryOnCallerThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GlibcGetaddrinfo)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GlibcGetaddrinfo)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(20);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!IsDnsmasqInstalled()) {
    fprintf(stderr, "dns_bench needs dnsmasq (%s)\n", kDnsmasqProgram);
    return 1;
  }
  ScopedTestFolder folder;
  rootsPrefix = folder.Join("bench");
  std::string hosts;
  for (int index = 0; index < kHostCount; index++) {
    hosts += "10." + std::to_string(index / 62500) + "." + std::to_string(index / 250 % 250) + "." +
             std::to_string(index % 250 + 1) + " " + HostName(index) + "\n";
  }
  WriteTestFile(folder.Join("hosts"), hosts);
  // dnsmasq reads the file after it gave up root for "nobody".
  std::filesystem::permissions(folder.Path(), std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  std::filesystem::permissions(folder.Join("hosts"), std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  DnsmasqServer local;
  const std::vector<std::string> records = {"--local-ttl=3600", "--addn-hosts=" + folder.Join("hosts")};
  if (!local.Start(records)) {
    fprintf(stderr, "dnsmasq did not start\n");
    return 1;
  }
  server = &local;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
