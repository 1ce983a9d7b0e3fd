// The "-iplocator" tool (see ip_location_self_test.h).
#include "shared/net/ip/ip_location_self_test.h"

#include <chrono>
#include <cstdio>
#include <random>

#include "shared/net/ip/ip_location.h"

namespace {

// Import, save, load: the table as the program would read it, or the failing result.
int32_t BuildAndReload(const char* csvPath, const char* dataPath, CIPLocation& loaded, CStr& out) {
  // The pointer is tested before its first character is read, so null and "" both fall back to the
  // built-in path; the same name then appears in the failure text.
  const char* source = csvPath != nullptr && *csvPath != 0 ? csvPath : kIPLocationSourceCsv;
  // The built table goes away on return; the caller's answers come from the table read back from
  // disk, so a fault in Save or Load shows up in them.
  CIPLocation built;
  int32_t result = built.ImportCSV(source);
  if (result != kIPLocationOk) {
    out.Format("No ranges read from %s (%d)", source, result);
    return result;
  }
  result = built.Save(dataPath);
  if (result != kIPLocationOk) {
    out.Format("%s could not be written (%d)", dataPath, result);
    return result;
  }
  result = loaded.Load(dataPath);
  // On success out stays as it was, because the callers write their own text there.
  if (result != kIPLocationOk) out.Format("%s could not be read back (%d)", dataPath, result);
  return result;
}

}  // namespace

int32_t TestIPLocationLookup(const char* csvPath, const char* dataPath, const char* address, CStr& out) {
  CIPLocation table;
  const int32_t result = BuildAndReload(csvPath, dataPath, table, out);
  if (result != kIPLocationOk) return result;
  int32_t index = 0;
  // The index from Lookup is a location slot, not a range number, so it goes straight into
  // GetLocation; it is used only after a successful lookup.
  const CIPLocationRecord* record = table.Lookup(address, &index) == kIPLocationOk ? table.GetLocation(index) : nullptr;
  if (record == nullptr) {
    out.Format("%s not found", address != nullptr ? address : "");
  } else {
    out.Format("%s %s %s", address, record->code.GetTextOrEmpty(), record->name.GetTextOrEmpty());
  }
  // An address that is not found is still a completed run: the text says so, and a failing result
  // is kept for the build and reload steps.
  return kIPLocationOk;
}

int32_t TestIPLocationTiming(const char* csvPath, const char* dataPath, CStr& out) {
  CIPLocation table;
  const int32_t result = BuildAndReload(csvPath, dataPath, table, out);
  if (result != kIPLocationOk) return result;
  // A new seed on each run means that the number found differs from run to run.
  std::mt19937 random(static_cast<uint32_t>(std::random_device{}()));
  // Both bounds are inclusive, so octets run from 0 to 254 and 255 is never drawn.
  std::uniform_int_distribution<long> octet(0, 254);
  int32_t found = 0;
  // The clock starts after the table is loaded, but drawing and formatting the addresses is part
  // of the time measured.
  const auto start = std::chrono::steady_clock::now();
  for (int32_t round = 0; round < kIPLocationTimingLookups; round++) {
    char address[32];
    std::snprintf(address, sizeof address, "%ld.%ld.%ld.%ld", octet(random), octet(random), octet(random),
                  octet(random));
    int32_t index = 0;
    if (table.Lookup(address, &index) == kIPLocationOk) found++;
  }
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  out.Format("%d ranges; %d of %d random addresses found in %lld us", table.GetRangeCount(), found,
             kIPLocationTimingLookups, static_cast<long long>(micros));
  return kIPLocationOk;
}
