// Test helper: asks a lookup again, as a polling caller does, while it answers "waiting"
// (kDNSWaiting), for at most 15 seconds.
//
// Interface: PollLookup(lookup) the first answer other than kDNSWaiting, or kDNSWaiting
// when none came in time.
#ifndef SHARED_NET_DNS_TESTING_POLL_LOOKUP_H
#define SHARED_NET_DNS_TESTING_POLL_LOOKUP_H

#include <chrono>
#include <functional>
#include <thread>

#include "shared/net/dns/dns_results.h"

inline int PollLookup(const std::function<int()>& lookup) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int result = kDNSWaiting;
  while ((result = lookup()) == kDNSWaiting && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result;
}

#endif  // SHARED_NET_DNS_TESTING_POLL_LOOKUP_H
