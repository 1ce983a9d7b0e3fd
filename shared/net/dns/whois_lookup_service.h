// CWhoisLookupService: whois lookups on worker threads with their replies cached like DNS
// answers (a CLookupService whose Resolve is WhoisQuery), each successful reply kept in
// "./temp/whois/<domain>.txt" and read into a whois record. No component asks for whois
// data; the service is there for tools and tests.
//
// Interface:
//   CWhoisLookupService(workerCount)    no workers until the first lookup;
//   SetPort(port)                        the whois port (43; tests use their own);
//   WhoisLookup(domain, record) -> 0 with the file written and the record filled, -1
//                                        pending (ask again later), -2 failed;
//   WhoisLookupBlocking(service, domain) -> the final result of WhoisLookup, asked every
//                                        100 ms until it is no longer pending.
//
// Security: the domain names a file, so only plain host names (letters, digits, '-' and
// '.', at most 253 bytes) are looked up at all; any other text fails (-2) before it is
// queued or reaches the file system. The folder is created with mode 0700.
#ifndef SHARED_NET_DNS_WHOIS_LOOKUP_SERVICE_H
#define SHARED_NET_DNS_WHOIS_LOOKUP_SERVICE_H

#include <atomic>
#include <cstdint>

#include "shared/net/dns/lookup_service.h"
#include "shared/net/dns/whois_parse.h"
#include "shared/net/dns/whois_query.h"

inline constexpr char kWhoisFolder[] = "./temp/whois/";
inline constexpr int kWhoisLookupKind = 0;
inline constexpr int32_t kWhoisPollMs = 100;

class CWhoisLookupService : public CLookupService {
 public:
  explicit CWhoisLookupService(int32_t workerCount);
  ~CWhoisLookupService() override;

  int Resolve(CDNSLookupWorker* worker, int kind, const char* key, CStr& out,
              int32_t* timeToLive) override;

  int WhoisLookup(const char* domain, CWhoisRecord& record);

  void SetPort(int whoisPort) { port = whoisPort; }

 private:
  std::atomic<int> port{kWhoisPort};
};

int WhoisLookupBlocking(CWhoisLookupService& service, const char* domain);

#endif  // SHARED_NET_DNS_WHOIS_LOOKUP_SERVICE_H
