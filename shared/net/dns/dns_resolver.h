// CDNSResolver: the system's own DNS client. It answers six kinds of question (MX, DKIM
// key, PTR, A, SPF, TXT), each asked under a text key, as texts; callers never wait: the
// questions are cache entries of its 20 "ThreadLookup" workers (CLookupService), which
// run the queries, and callers poll until the result is there.
//
// Interface:
//   Set-up: CDNSResolver(workerCount); SetServers(list) (takes the list); SetBindAddress
//     (address or null); SetServerPort(port) (53; other ports reach test servers);
//     Init(folderText) writes the roots file "<folderText>mxroots", opens the query log
//     "logs/dnslookup.log" when that file exists, and starts the workers.
//   Typed lookups (0 found, -3 waiting, -4 failure or bad name, -7 empty result; they
//     return at once except the synchronous MX lookup):
//     LookupMX(domain, list, synchronous), LookupA(host, out), LookupTXT(name, out),
//     LookupSPF(domain, out), LookupPTR(reverseName, out), LookupPTRForIP(address, out),
//     LookupDKIMKey(selector, domain, out);
//   DemoteCachedValue(key, value)   moves a host to the end of a cached MX list;
//   Query steps (used by Resolve, public for the synchronous lookup and tests):
//     QueryMX(server, domain, list, transportKind, &timeToLive, stopOwner),
//     Query(type, kind, server, name, out, &timeToLive, stopOwner),
//     LookupTXTDirect(name, out, stopOwner), ResolveMXFromRoots(domain, list,
//     &timeToLive, stopOwner);
//   Resolve, CreateEntry: the lookup service's virtual operations.
//
// Cache keys: MX the domain; DKIM key "<selector>._domainkey.<domain>"; PTR "__ptr__." +
// reverse name; A "__a__." + host; SPF "__spf__." + domain; TXT "__txt__." + name. The
// prefix is stripped before the query is built.
//
// Queries go to the configured servers in order ("ip" or "name", on the server port, or
// "ip:port" / "name:port" on their own port), with RD set, over UDP with TCP when
// truncated (dns_exchange.h); with no server at all, MX questions walk down from the
// root servers (dns_root_walk.h) and the other kinds fail. Failures are cached too, for
// the time to live Resolve chose (60 s network failure, 300 s server failure, 600 s
// empty answer, 1800 s no MX).
//
// Security: replies are matched to queries by random ID, sender and question and read
// with bounded parsers (dns_reply_check.h, dns_name.h); result texts are made of
// printable names, so a hostile answer cannot add entries to the joined lists.
//
// Concurrency: the server list and roots path are fixed before Init; the bind address
// may be replaced while workers run (a lock guards it); query log lines are written
// whole under a lock.
#ifndef SHARED_NET_DNS_DNS_RESOLVER_H
#define SHARED_NET_DNS_DNS_RESOLVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "shared/base/files/disk_file.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/net/dns/dns_exchange.h"
#include "shared/net/dns/lookup_service.h"

class CThread;

inline constexpr int32_t kDNSResolverWorkers = 20;
inline constexpr char kDNSRootsFileSuffix[] = "mxroots";
inline constexpr char kDNSQueryLogPath[] = "logs/dnslookup.log";
inline constexpr int kDNSShortQuerySeconds = 5;   // A, PTR, SPF, DKIM key
inline constexpr int kDNSMXQuerySeconds = 60;
// QueryMX's transport kinds: TCP only, or UDP with TCP on truncation.
inline constexpr int kDNSTransportTCP = 1;
inline constexpr int kDNSTransportUDPThenTCP = 2;

class CDNSResolver : public CLookupService {
 public:
  explicit CDNSResolver(int32_t workerCount = kDNSResolverWorkers);
  ~CDNSResolver() override;

  void SetServers(std::unique_ptr<CXSZList> list);
  void SetBindAddress(const char* address);
  void SetServerPort(int port) { serverPort.store(port); }
  // 0, or -1 when the roots file could not be written (the workers start all the same).
  int Init(const char* folderText);

  int LookupMX(const char* domain, std::unique_ptr<CSZList>& list, int synchronous);
  int LookupA(const char* host, CStr& out);
  int LookupTXT(const char* name, CStr& out);
  int LookupSPF(const char* domain, CStr& out);
  int LookupPTR(const char* reverseName, CStr& out);
  int LookupPTRForIP(const char* address, CStr& out);
  int LookupDKIMKey(const char* selector, const char* domain, CStr& out);
  void DemoteCachedValue(const char* key, const char* value);

  int QueryMX(const char* server, const char* domain, std::unique_ptr<CSZList>& list,
              int transportKind, int32_t* timeToLive, CThread* stopOwner);
  int Query(uint16_t type, int kind, const char* server, const char* name, CStr& out,
            int32_t* timeToLive, CThread* stopOwner);
  int LookupTXTDirect(const char* name, CStr& out, CThread* stopOwner);
  int ResolveMXFromRoots(const char* domain, std::unique_ptr<CSZList>& list,
                         int32_t* timeToLive, CThread* stopOwner);

  int Resolve(CDNSLookupWorker* worker, int kind, const char* key, CStr& out,
              int32_t* timeToLive) override;
  std::unique_ptr<CLookupEntry> CreateEntry(int kind) override;

  const CXSZList* GetServers() const { return servers.get(); }
  const char* GetRootsFilePath() const { return rootsFilePath.GetTextOrEmpty(); }
  bool HasQueryLog() const { return queryLog != nullptr; }

 private:
  bool HasServers() const { return servers && servers->GetCount() > 0; }
  // The transport of one query step; bindHolder keeps the bind address text alive.
  DNSTransport MakeTransport(CThread* stopOwner, CStr& bindHolder) const;
  void LogQuery(const char* label, const char* name);
  bool WriteRootsFile();
  // The typed lookups' common part: the service's answer mapped to 0, -3, -4 or -7.
  int LookupText(int kind, const char* prefix, const char* name, CStr& out);
  int ResolveWithServers(int kind, const char* name, CStr& text, int32_t* timeToLive,
                         CThread* stopOwner);
  int ResolveMX(const char* name, CStr& text, int32_t* timeToLive, CThread* stopOwner);

  std::unique_ptr<CXSZList> servers;
  mutable std::mutex bindLock;
  CStr bindAddress;  // guarded by bindLock; empty: none
  std::atomic<int> serverPort{kDNSPort};
  CXStr rootsFilePath;
  std::mutex logLock;
  std::unique_ptr<CDiskFile> queryLog;
};

#endif  // SHARED_NET_DNS_DNS_RESOLVER_H
