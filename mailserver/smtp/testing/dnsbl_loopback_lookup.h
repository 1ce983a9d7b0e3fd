// Test helper: the address resolver that a CDNSBLChecker's lookup slots use in tests, an A
// query to the DnsmasqServer of the test on 127.0.0.1.
//
// Interface: set dnsblTestPort to the server's port and hand DNSBLLoopbackLookup to
//   CDNSBLChecker::SetAddressLookup. While dnsblHoldSlowNames is set, names containing
//   "slow" wait in their slot, so that the list check stays pending for as long as the
//   test wants.
#ifndef MAILSERVER_SMTP_TESTING_DNSBL_LOOPBACK_LOOKUP_H
#define MAILSERVER_SMTP_TESTING_DNSBL_LOOPBACK_LOOKUP_H

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/dns/dns_answer_parser.h"
#include "shared/net/dns/dns_exchange.h"
#include "shared/net/dns/dns_query.h"
#include "shared/net/dns/dns_results.h"
#include "shared/platform/host_address_lookup.h"
#include "shared/platform/winsock_errors.h"

inline std::atomic<int> dnsblTestPort{0};
inline std::atomic<bool> dnsblHoldSlowNames{false};

inline int32_t DNSBLLoopbackLookup(const char* name, const char*, HostLookupHints,
                                   std::vector<uint32_t>* addresses) {
  while (strstr(name, "slow") != nullptr && dnsblHoldSlowNames.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  uint8_t query[kDNSQueryBufferSize];
  const int32_t length = BuildDNSQuery(name, kDNSTypeA, false, NewDNSQueryId(), query, sizeof query);
  if (length < 0) return WSAHOST_NOT_FOUND;
  DNSTransport transport;
  transport.port = dnsblTestPort.load();
  CStr reply;
  bool truncated = false;
  if (DNSExchangeUDP("127.0.0.1", transport, query, length, 2, &reply, &truncated) != 0) {
    return WSAHOST_NOT_FOUND;
  }
  CStr text;
  int32_t ttl = 0;
  if (ParseDNSAnswer(reinterpret_cast<const uint8_t*>(reply.GetData()), reply.GetLength(),
                     kDNSKindA, text, &ttl) != 0) {
    return WSAHOST_NOT_FOUND;
  }
  std::string all = text.GetTextOrEmpty();
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    uint32_t address = 0;
    if (ParseInetAddress(all.substr(start, end - start).c_str(), &address)) {
      addresses->push_back(address);
    }
    start = end + 1;
  }
  return addresses->empty() ? WSAHOST_NOT_FOUND : 0;
}

#endif  // MAILSERVER_SMTP_TESTING_DNSBL_LOOPBACK_LOOKUP_H
