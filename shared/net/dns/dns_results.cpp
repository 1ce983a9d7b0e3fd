// Texts of the DNS result codes.
#include "shared/net/dns/dns_results.h"

// Turns a result code into a constant text through one switch. The service failure, server
// failure, name error and nothing-of-kind codes have no case here, so they read "Unknown", as does
// a number outside the set.
const char* DNSResultText(int code) {
  switch (code) {
    case kDNSFound: return "Success";
    case kDNSUnknownError: return "Unknown DNS Lookup Error";
    case kDNSWaiting: return "Waiting for response";
    case kDNSFailure: return "Failure";
    case kDNSInvalid: return "Invalid";
    case kDNSBadResponse: return "Bad DNS Response";
    case kDNSEmptyResponse: return "Empty DNS Response";
    case kDNSNoMX: return "MX not defined for domain";
    case kDNSNoNameServer: return "NS not found";
    case kDNSCreateFileFailed: return "Failed to create file";
    case kDNSOpenFileFailed: return "Failed to open file";
    default: return "Unknown";
  }
}
