// The "-iplocator" tool of the mail server: it builds the IP location file from an
// IP-to-country CSV list, loads it back and looks up one address or a sample.
//
// Interface:
//   TestIPLocationLookup(csvPath, dataPath, address, &out) and
//   TestIPLocationTiming(csvPath, dataPath, &out) -> 0, or the failing step's result
//   (ImportCSV, Save or Load). Both import the list (csvPath; null or empty: the
//   built-in source path kIPLocationSourceCsv), save the table to dataPath, load it
//   again, then look up the address, or 100 random addresses; out says what was found
//   ("<address> <code> <name>", or the count found and the time taken).
#ifndef SHARED_NET_IP_IP_LOCATION_SELF_TEST_H
#define SHARED_NET_IP_IP_LOCATION_SELF_TEST_H

#include <cstdint>

#include "shared/base/strings/str.h"

// Where the list is looked for when none is named, from the program folder.
inline constexpr char kIPLocationSourceCsv[] = "../../shared/net/iptocountry.csv";
inline constexpr int32_t kIPLocationTimingLookups = 100;

int32_t TestIPLocationLookup(const char* csvPath, const char* dataPath, const char* address, CStr& out);
int32_t TestIPLocationTiming(const char* csvPath, const char* dataPath, CStr& out);

#endif  // SHARED_NET_IP_IP_LOCATION_SELF_TEST_H
