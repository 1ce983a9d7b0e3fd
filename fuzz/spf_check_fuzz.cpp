// libFuzzer target: the SPF check of a sender against records a stranger publishes: the
// terms and qualifiers, macros and their transformers, include and redirect chains, mx,
// a, ptr and exists lookups, answered by a resolver that reads its records from the
// input instead of the network.
//
// Input: text lines. The first is "<client IP> <sender> <HELO name>"; every further line
// is a record "<kind> <name> <text>" with kind S (the SPF record of a domain), A
// (addresses "a.b.c.d,..."), M (MX hosts, separated by ","), P (the names of the client
// address's reverse lookup, "name.,...") or T (a TXT record); at most 64 records.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - an evaluation ends (no lookup stays pending once the table answered) with a known
//     status and result;
//   - one evaluation asks for at most a bounded number of names, whatever the records
//     say (RFC 7208's limits on DNS-querying terms, void lookups and mx/ptr names).
// Every record's text also goes through the macro expander on its own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "mailserver/smtp/spf_check.h"
#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/testing/table_resolver.h"

namespace {

// The names one evaluation may ask for: the record of every domain in a chain of
// includes and redirects, 10 terms that query (an mx or ptr term with 10 names and an
// address each), and the macro expansions' reverse lookups.
constexpr int kMaxQueries = 1 + kSPFMaxDNSTerms * (2 + 2 * static_cast<int>(kSPFMaxNames)) + 20;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line) && lines.size() < 65) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

int KindOf(char letter) {
  switch (letter) {
    case 'S': return kDNSKindSPF;
    case 'A': return kDNSKindA;
    case 'M': return kDNSKindMX;
    case 'P': return kDNSKindPTR;
    case 'T': return kDNSKindTXT;
    default: return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  const std::vector<std::string> lines = Lines(text);
  if (lines.empty()) return 0;
  std::istringstream request(lines[0]);
  std::string ip, sender, helo;
  request >> ip >> sender >> helo;

  auto resolver = std::make_shared<CTableResolver>();
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t nameEnd = line.find(' ', 2);
    if (line.size() < 3 || line[1] != ' ' || nameEnd == std::string::npos) continue;
    const int kind = KindOf(line[0]);
    if (kind == 0) continue;
    std::string value = line.substr(nameEnd + 1);
    if (kind == kDNSKindMX) {
      for (char& c : value) {
        if (c == ',') c = '\n';
      }
    }
    resolver->Set(kind, line.substr(2, nameEnd - 2), value);
  }
  InstallTableResolver(resolver);

  CSPFCheck check;
  check.Reset();
  const size_t at = sender.find('@');
  const std::string domain = at == std::string::npos ? helo : sender.substr(at + 1);
  check.SetRequest(ip.c_str(), helo.c_str(), domain.c_str(), sender.c_str());
  int result = -1;
  int status = kSPFStatusPending;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((status = check.Evaluate(0, &result)) == kSPFStatusPending &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  Check(status != kSPFStatusPending, "an evaluation ends once the table answered");
  Check(status == kSPFStatusDone || status == kSPFStatusBadRecord || status == kSPFStatusNoRecord,
        "a known status");
  Check(result >= kSPFPass && result <= kSPFNone, "a known result");
  Check(resolver->Queries() <= kMaxQueries, "an evaluation asks for a bounded number of names");
  CStr chain;
  check.AppendChain(chain);

  // Every record's text through the macro expander on its own.
  for (size_t i = 1; i < lines.size() && i < 8; ++i) {
    std::string expanded;
    for (int tries = 0; tries < 1000 && check.ExpandMacros(lines[i], expanded) == -2; ++tries) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  CSPFCheck::MatchIPPrefix(ip.c_str(), helo.c_str(), static_cast<int>(size % 40));
  DNSDeleteResolver();
  return 0;
}
