// The hive listings of the command line (see honeypot_hive_tools.h).
#include "mailserver/spam/honeypot_hive_tools.h"

#include <memory>

#include "mailserver/spam/honeypot_hive.h"
#include "mailserver/spam/spam_blocker.h"

namespace {

// Turns a hive's binary tables into text dumps, on a hive built for the one call. Load must come
// before WriteTextDumps, which writes what is in memory.
void ListBees(const char* folder) {
  auto hive = std::make_unique<CHoneypotHive>();
  hive->Configure(folder, -1);
  hive->Load();
  hive->WriteTextDumps();
}

}  // namespace

void HoneypotListBees() { ListBees(kLocalHiveFolder); }

void HoneypotListGlobalBees() { ListBees(kGlobalHiveFolder); }

void HoneypotThresholdGlobalBees() {
  {
    // The inner scope deletes this hive, which saves it, before the next one opens the same
    // folder.
    auto pruning = std::make_unique<CHoneypotHive>();
    pruning->Configure(kGlobalHiveFolder, -1);
    pruning->Prune(kGlobalHivePruneMinSpam);
  }
  auto hive = std::make_unique<CHoneypotHive>();
  hive->Configure(kGlobalHiveFolder, -1);
  hive->Prune(kGlobalHivePruneMinSpam);
  hive->Load();
  hive->WriteTextDumps();
}
