// The honeypot hive's command-line tools, run from the program folder: the text dumps of
// the local hive (data/hive) or the global one (data/hive/global), and the global hive
// reduced to its pure spam records before its dumps are written.
//
// Interface:
//   HoneypotListBees()              Configure(data/hive, -1), Load, WriteTextDumps;
//   HoneypotListGlobalBees()        the same on data/hive/global;
//   HoneypotThresholdGlobalBees()   data/hive/global pruned to the records without a
//       non-spam count and with more than 4 spam counts (restamped now), then loaded
//       again and dumped.
// Each hive is saved as it is deleted, as the hive always is.
#ifndef MAILSERVER_SPAM_HONEYPOT_HIVE_TOOLS_H
#define MAILSERVER_SPAM_HONEYPOT_HIVE_TOOLS_H

#include <cstdint>

// The spam counts a global record must pass to stay through HoneypotThresholdGlobalBees.
inline constexpr int32_t kGlobalHivePruneMinSpam = 4;

void HoneypotListBees();
void HoneypotListGlobalBees();
void HoneypotThresholdGlobalBees();

#endif  // MAILSERVER_SPAM_HONEYPOT_HIVE_TOOLS_H
