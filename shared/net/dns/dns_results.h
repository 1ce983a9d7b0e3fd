// The result codes and lookup kinds of the DNS client, and their texts for logs and
// replies.
//
// Interface:
//   kDNS... result codes      0 found, -3 waiting (ask again later), -4 failure, -7 empty
//                             answer and the finer codes of the query steps below;
//   kDNSKind... lookup kinds  MX, DKIM key, PTR, A, SPF, TXT (the cache entries' kinds);
//   DNSResultText(code)       a constant text for a result code ("Unknown" for codes
//                             without a text); the caller does not free it.
#ifndef SHARED_NET_DNS_DNS_RESULTS_H
#define SHARED_NET_DNS_DNS_RESULTS_H

inline constexpr int kDNSFound = 0;
inline constexpr int kDNSUnknownError = -1;     // a step failed: socket, no reply, memory
inline constexpr int kDNSServiceFailure = -2;   // the lookup service's stored failure
inline constexpr int kDNSWaiting = -3;          // queued or running
inline constexpr int kDNSFailure = -4;
inline constexpr int kDNSInvalid = -5;
inline constexpr int kDNSBadResponse = -6;      // response code 1 or 6-15, malformed reply
inline constexpr int kDNSEmptyResponse = -7;    // no answer records, or an empty result
inline constexpr int kDNSNoMX = -8;
inline constexpr int kDNSNoNameServer = -9;
inline constexpr int kDNSCreateFileFailed = -10;
inline constexpr int kDNSOpenFileFailed = -11;
inline constexpr int kDNSServerFailure = -12;   // response code 2, 4 or 5
inline constexpr int kDNSNameError = -13;       // response code 3
inline constexpr int kDNSNothingOfKind = -14;   // usable answer without the asked records

inline constexpr int kDNSKindMX = 1;
inline constexpr int kDNSKindDKIMKey = 2;
inline constexpr int kDNSKindPTR = 3;
inline constexpr int kDNSKindA = 4;
inline constexpr int kDNSKindSPF = 5;
inline constexpr int kDNSKindTXT = 6;

const char* DNSResultText(int code);

#endif  // SHARED_NET_DNS_DNS_RESULTS_H
