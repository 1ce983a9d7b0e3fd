// The whois question (RFC 3912): the domain and a line feed go to TCP port 43 of the
// server responsible for the domain's ending; the server answers with text and closes.
// A reply that names another server with "Whois Server:" sends the question on to it.
//
// Interface:
//   WhoisServerForDomain(domain)   the server of the first table ending the domain has
//                                  (byte-exact), else "whois.networksolutions.com";
//   WhoisQuery(worker, kind, domain, reply, &timeToLive[, port]) -> 0 with the reply of
//                                  the last server asked, or -2: the Resolve operation of
//                                  the whois lookup service (the worker, the kind and the
//                                  time to live are not used; port 43 unless a test says
//                                  otherwise).
//
// Security: the domain is sent only when it is a plain host name, so that it cannot
// carry a second question. A reply is cut at 1 MB and a receive ends after 60 s without
// data or 600 s in all. At most 5 referrals are followed, and a referral to a server
// already asked ends the chain (a server that names itself would be asked without end);
// the last reply is then the answer.
#ifndef SHARED_NET_DNS_WHOIS_QUERY_H
#define SHARED_NET_DNS_WHOIS_QUERY_H

#include <cstdint>

class CDNSLookupWorker;
class CStr;

inline constexpr int kWhoisPort = 43;
inline constexpr int32_t kWhoisMaxReplyBytes = 1048576;
inline constexpr int32_t kWhoisMaxReferrals = 5;
inline constexpr int kWhoisWaitSeconds = 60;
inline constexpr int kWhoisIdleSeconds = 600;
inline constexpr char kWhoisReferralLabel[] = "Whois Server:";
inline constexpr char kWhoisDefaultServer[] = "whois.networksolutions.com";

inline constexpr int kWhoisFound = 0;
inline constexpr int kWhoisFailed = -2;

const char* WhoisServerForDomain(const char* domain);

int WhoisQuery(CDNSLookupWorker* worker, int kind, const char* domain, CStr& reply,
               int32_t* timeToLive, int port = kWhoisPort);

#endif  // SHARED_NET_DNS_WHOIS_QUERY_H
