// CDNSResolver: the typed lookups that callers poll, and the demotion of a cached MX host
// (see dns_resolver.h).
#include <cstring>
#include <string>
#include <vector>

#include "shared/base/threads/single_lock.h"
#include "shared/net/dns/dns_resolver.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/ip/ipv4_text.h"

namespace {

// Turns typed questions into text keys for the lookup service, and its cached texts back into
// typed results. The single-text lookups build their key or name and meet in LookupText, which
// asks the service and maps its answer. LookupMX goes its own way because it returns a list: it
// splits the cached text into hosts or, when synchronous, runs the query steps on the caller's
// thread. DemoteCachedValue reorders that same cached text under the worker's lock, so later polls
// see the new host order.
constexpr char kPrefixPTR[] = "__ptr__.";
constexpr char kPrefixA[] = "__a__.";
constexpr char kPrefixSPF[] = "__spf__.";
constexpr char kPrefixTXT[] = "__txt__.";
constexpr char kReverseZone[] = ".in-addr.arpa";
constexpr char kDomainKeyLabel[] = "_domainkey.";

bool IsEmptyName(const char* name) { return name == nullptr || *name == 0; }

// The lookup service's answer as a typed lookup's result.
int MapServiceResult(int serviceResult) {
  if (serviceResult == kServiceLookupPending) return kDNSWaiting;
  if (serviceResult != kServiceLookupFound) return kDNSFailure;
  return kDNSFound;
}

// Empty parts are kept: "a\nb\n" gives "a", "b" and "", and an empty text gives one empty line.
// text must not be null.
std::vector<std::string> SplitLines(const char* text) {
  std::vector<std::string> lines;
  const char* start = text;
  for (;;) {
    const char* end = strchr(start, '\n');
    lines.emplace_back(start, end != nullptr ? static_cast<size_t>(end - start) : strlen(start));
    if (end == nullptr) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

// out changes when the service has a found result, even an empty one, which clears it and returns
// kDNSEmptyResponse. While waiting or after a failure it keeps its old text.
int CDNSResolver::LookupText(int kind, const char* prefix, const char* name, CStr& out) {
  if (IsEmptyName(name)) return kDNSFailure;
  CStr key(prefix);
  key.Append(name);
  CStr text;
  const int result = MapServiceResult(Lookup(kind, key.GetTextOrEmpty(), text));
  if (result != kDNSFound) return result;
  out.Assign(text);
  return text.GetLength() > 0 ? kDNSFound : kDNSEmptyResponse;
}

// On the cached path and with configured servers, list is replaced on success alone, so a caller
// that polls keeps its earlier hosts until new ones are there.
int CDNSResolver::LookupMX(const char* domain, std::unique_ptr<CSZList>& list,
                           int synchronous) {
  if (IsEmptyName(domain)) return kDNSFailure;
  if (synchronous == 0) {
    CStr text;
    const int result = MapServiceResult(Lookup(kDNSKindMX, domain, text));
    if (result != kDNSFound) return result;
    auto hosts = std::make_unique<CSZList>();
    for (const std::string& line : SplitLines(text.GetTextOrEmpty())) {
      if (!line.empty()) hosts->Add(line.c_str());
    }
    if (hosts->GetCount() == 0) return kDNSFailure;
    list = std::move(hosts);
    return kDNSFound;
  }
  // Synchronous: on the caller's thread, without the cache.
  int32_t timeToLive = 0;
  if (!HasServers()) return ResolveMXFromRoots(domain, list, &timeToLive, nullptr);
  int last = kDNSUnknownError;
  for (int32_t index = 0; index < GetServers()->GetCount(); index++) {
    // A fresh list for each server, so hosts from a failed attempt cannot mix with those of the
    // next.
    std::unique_ptr<CSZList> hosts;
    last = QueryMX(GetServers()->GetAt(index), domain, hosts, kDNSTransportUDPThenTCP,
                   &timeToLive, nullptr);
    if (last != kDNSFound) continue;
    // Here the first server that answers kDNSFound ends the search even if no host is left,
    // whereas ResolveMX would go on to the next server.
    if (!hosts || hosts->GetCount() == 0) return kDNSInvalid;
    list = std::move(hosts);
    return kDNSFound;
  }
  return last;
}

int CDNSResolver::LookupA(const char* host, CStr& out) {
  return LookupText(kDNSKindA, kPrefixA, host, out);
}

int CDNSResolver::LookupTXT(const char* name, CStr& out) {
  return LookupText(kDNSKindTXT, kPrefixTXT, name, out);
}

int CDNSResolver::LookupSPF(const char* domain, CStr& out) {
  return LookupText(kDNSKindSPF, kPrefixSPF, domain, out);
}

int CDNSResolver::LookupPTR(const char* reverseName, CStr& out) {
  const int result = LookupText(kDNSKindPTR, kPrefixPTR, reverseName, out);
  // Only the text's last name loses its full stop: "a.example.,b.example".
  if (result == kDNSFound && out.LastChar() == '.') out.KeepMid(0, out.GetLength() - 1);
  return result;
}

int CDNSResolver::LookupPTRForIP(const char* address, CStr& out) {
  if (IsEmptyName(address)) return kDNSFailure;
  CStr reverseName;
  ReverseDottedName(address, reverseName);
  reverseName.Append(kReverseZone);
  return LookupPTR(reverseName.GetTextOrEmpty(), out);
}

// Selector "sel" and domain "example.test" give "sel._domainkey.example.test"; an empty selector
// gives "_domainkey.example.test". The whole name serves as the key, without a prefix.
int CDNSResolver::LookupDKIMKey(const char* selector, const char* domain, CStr& out) {
  if (IsEmptyName(domain)) return kDNSFailure;
  CStr key;
  if (!IsEmptyName(selector)) {
    key.Append(selector);
    key.Append(".");
  }
  key.Append(kDomainKeyLabel);
  key.Append(domain);
  return LookupText(kDNSKindDKIMKey, "", key.GetTextOrEmpty(), out);
}

void CDNSResolver::DemoteCachedValue(const char* key, const char* value) {
  if (IsEmptyName(key) || value == nullptr) return;
  CDNSLookupWorker* worker = GetWorker(key);
  if (worker == nullptr) return;
  // Held from the search to SetValue, because the entry and its text are shared with the worker's
  // thread and with polling callers.
  CSingleLock guard(worker->GetLock(), 1);
  CLookupEntry* entry = worker->FindEntry(key);
  if (entry == nullptr || entry->value == nullptr) return;
  std::vector<std::string> lines = SplitLines(entry->value);
  if (lines.size() < 2) return;
  // Stops before the last line, since a host already at the end needs no move. Whole lines are
  // compared, case included, and the first match is moved: demoting "a" in "a\nb\nc" gives
  // "b\nc\na".
  for (size_t index = 0; index + 1 < lines.size(); index++) {
    if (lines[index] != value) continue;
    std::string moved = std::move(lines[index]);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
    lines.push_back(std::move(moved));
    std::string joined;
    for (size_t line = 0; line < lines.size(); line++) {
      if (line > 0) joined += '\n';
      joined += lines[line];
    }
    entry->SetValue(joined.c_str());
    return;
  }
}
