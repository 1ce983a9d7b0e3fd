// Test helper: CTableResolver, a resolver that answers every lookup kind from a table in
// memory instead of asking name servers, so that code which polls the process's
// resolver (SPF, DKIM keys, MX routes) runs against records a test or a fuzzer makes up,
// without a network and without a server process.
//
// Interface:
//   CTableResolver resolver;            one lookup worker; not yet the process's resolver
//   Set(kind, name, text)               the answer text of a kind (kDNSKind..., the texts
//                                       of dns_answer_parser.h: A "a.b.c.d,...", PTR
//                                       "name.,...", TXT and SPF the record, MX the host
//                                       names one per line); names match without regard
//                                       to case; PTR is asked by the reverse name
//                                       ("4.3.2.1.in-addr.arpa"), a DKIM key by
//                                       "<selector>._domainkey.<domain>";
//   Queries()                           how many lookups reached the table so far;
//   InstallTableResolver(resolver)      makes it the process's resolver (DNSSetResolver);
//                                       DNSDeleteResolver() takes it away again.
// A name without an entry fails ("not found"). Answers are cached by the resolver's own
// cache like real ones, so a table is filled before the first lookup.
//
// Concurrency: Resolve runs on the worker's thread; the table is guarded.
#ifndef SHARED_NET_DNS_TESTING_TABLE_RESOLVER_H
#define SHARED_NET_DNS_TESTING_TABLE_RESOLVER_H

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/dns_resolver.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/dns/lookup_service.h"

class CTableResolver : public CDNSResolver {
 public:
  CTableResolver() : CDNSResolver(1) {}
  // Resolve reads the table: the worker stops before the table goes.
  ~CTableResolver() override { StopWorkers(); }

  void Set(int kind, const std::string& name, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    table[{kind, Lower(name)}] = text;
  }
  int Queries() const { return queries.load(); }

  int Resolve(CDNSLookupWorker* worker, int kind, const char* key, CStr& out,
              int32_t* timeToLive) override {
    (void)worker;
    ++queries;
    *timeToLive = 3600;
    std::string name = key != nullptr ? key : "";
    for (const char* prefix : {"__ptr__.", "__a__.", "__spf__.", "__txt__."}) {
      if (name.rfind(prefix, 0) == 0) {
        name.erase(0, std::char_traits<char>::length(prefix));
        break;
      }
    }
    std::lock_guard<std::mutex> guard(lock);
    const auto found = table.find({kind, Lower(name)});
    if (found == table.end() || found->second.empty()) return kServiceLookupFailed;
    out.SetBytes(static_cast<int32_t>(found->second.size()), found->second.data());
    return kServiceLookupFound;
  }

 private:
  static std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  }

  std::mutex lock;
  std::map<std::pair<int, std::string>, std::string> table;
  std::atomic<int> queries{0};
};

inline void InstallTableResolver(std::shared_ptr<CTableResolver> resolver) {
  DNSSetResolver(std::move(resolver));
}

#endif  // SHARED_NET_DNS_TESTING_TABLE_RESOLVER_H
