// Expected results of address lists and access decisions, generated from Python's
// ipaddress by gen_ip_list_vectors.py (ip_list_vectors.inc) and shared by the tests of
// CIPRangeSet and CIPAccessList.
#ifndef SHARED_NET_IP_TESTDATA_IP_LIST_VECTORS_H
#define SHARED_NET_IP_TESTDATA_IP_LIST_VECTORS_H

#include <cstdint>
#include <span>

// entries: the list's entries separated by one blank.
struct SetVector {
  const char* entries;
  const char* address;
  int32_t index;  // of the first matching entry, -1 for none
};

// A null list is absent; "" is present but empty.
struct AccessVector {
  const char* allowOnly;
  const char* deny;
  const char* exceptions;
  const char* address;
  bool allowed;
  bool explicitMatch;
};

std::span<const SetVector> IPSetVectors();
std::span<const AccessVector> IPAccessVectors();

#endif  // SHARED_NET_IP_TESTDATA_IP_LIST_VECTORS_H
