// The IP location table beside libGeoIP, both over the ranges of the GeoIP country
// database (geoip-database): lookups of random addresses, as text and as numbers, and
// the time to load the table from its file. The goal is lookups within 5x of libGeoIP.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "shared/net/ip/ip_location.h"
#include "shared/net/ip/testing/geoip_country_oracle.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr int kAddresses = 4096;

// The location file built once from the database's ranges, and the addresses looked up.
struct Fixture {
  Fixture() {
    if (!oracle.Ok()) {
      std::fprintf(stderr, "%s (geoip-database) is missing\n", kGeoIPCountryDatabase);
      std::exit(1);
    }
    const std::string csv = folder.Join("geoip.csv");
    oracle.WriteCsv(csv);
    CIPLocation built;
    if (built.ImportCSV(csv.c_str()) != 0 || built.Save(file.c_str()) != 0 || table.Load(file.c_str()) != 0) {
      std::fprintf(stderr, "the location file could not be built\n");
      std::exit(1);
    }
    std::mt19937 random(42);
    for (int index = 0; index < kAddresses; index++) {
      const uint32_t address = static_cast<uint32_t>(random());
      numbers.push_back(address);
      char text[20];
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255, (address >> 8) & 255,
                    address & 255);
      texts.emplace_back(text);
    }
  }

  ScopedTestFolder folder;
  GeoIPCountryOracle oracle;
  std::string file = folder.Join("iplocation.dat");
  CIPLocation table;
  std::vector<uint32_t> numbers;
  std::vector<std::string> texts;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void IPLocationLookupText(benchmark::State& state) {
  Fixture& fixture = Shared();
  size_t next = 0;
  for (auto _ : state) {
    int32_t index = 0;
    benchmark::DoNotOptimize(fixture.table.Lookup(fixture.texts[next++ % kAddresses].c_str(), &index));
    benchmark::DoNotOptimize(index);
  }
  state.counters["ranges"] = fixture.table.GetRangeCount();
}

void GeoIPLookupText(benchmark::State& state) {
  Fixture& fixture = Shared();
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        GeoIP_country_code_by_addr(fixture.oracle.Database(), fixture.texts[next++ % kAddresses].c_str()));
  }
}

void IPLocationLookupNumber(benchmark::State& state) {
  Fixture& fixture = Shared();
  size_t next = 0;
  for (auto _ : state) {
    int32_t index = 0;
    benchmark::DoNotOptimize(fixture.table.LookupNumber(fixture.numbers[next++ % kAddresses], &index));
    benchmark::DoNotOptimize(index);
  }
}

void GeoIPLookupNumber(benchmark::State& state) {
  Fixture& fixture = Shared();
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        GeoIP_country_code_by_ipnum(fixture.oracle.Database(), fixture.numbers[next++ % kAddresses]));
  }
}

// Loading: our file (decompression, records, the index) beside libGeoIP reading its
// database into memory.
void IPLocationLoad(benchmark::State& state) {
  Fixture& fixture = Shared();
  for (auto _ : state) {
    CIPLocation table;
    benchmark::DoNotOptimize(table.Load(fixture.file.c_str()));
  }
}

void GeoIPOpen(benchmark::State& state) {
  Shared();
  for (auto _ : state) {
    GeoIP* database = GeoIP_open(kGeoIPCountryDatabase, GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
    benchmark::DoNotOptimize(database);
    GeoIP_delete(database);
  }
}

BENCHMARK(IPLocationLookupText);
BENCHMARK(GeoIPLookupText);
BENCHMARK(IPLocationLookupNumber);
BENCHMARK(GeoIPLookupNumber);
BENCHMARK(IPLocationLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(GeoIPOpen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
