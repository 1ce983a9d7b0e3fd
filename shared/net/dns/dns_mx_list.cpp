// MX hosts from an MX answer text (see dns_mx_list.h).
#include "shared/net/dns/dns_mx_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


namespace {

struct MXEntry {
  long preference;
  std::string host;
};

// Loopback and "this host" exchanges would make the server deliver to itself.
bool IsLocalExchange(const std::string& host) {
  return host.compare(0, 4, "127.") == 0 || host.compare(0, 7, "0.0.0.0") == 0;
}

// One "preference:exchange." entry; false for one without a colon or with an exchange
// that is to be dropped.
bool ParseEntry(const char* start, size_t length, MXEntry* entry) {
  std::string text(start, length);
  if (!text.empty() && text.back() == '.') text.pop_back();
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  entry->preference = strtol(text.c_str(), nullptr, 10);
  entry->host = text.substr(colon + 1);
  return !entry->host.empty() && !IsLocalExchange(entry->host);
}

}  // namespace

int32_t AppendMXHosts(const char* text, std::unique_ptr<CSZList>& list) {
  if (text == nullptr) return 0;
  std::vector<MXEntry> entries;
  const char* start = text;
  for (;;) {
    const char* end = strchr(start, ',');
    const size_t length = end != nullptr ? static_cast<size_t>(end - start) : strlen(start);
    MXEntry entry;
    if (length > 0 && ParseEntry(start, length, &entry)) entries.push_back(std::move(entry));
    if (end == nullptr) break;
    start = end + 1;
  }
  if (entries.empty()) return 0;
  std::stable_sort(entries.begin(), entries.end(), [](const MXEntry& a, const MXEntry& b) {
    return a.preference < b.preference;
  });
  if (!list) list = std::make_unique<CSZList>();
  int32_t added = 0;
  for (const MXEntry& entry : entries) {
    if (list->Add(entry.host.c_str()) >= 0) added++;
  }
  return added;
}
