// CDNSResolver: set-up, the query steps and Resolve (see dns_resolver.h). The typed
// lookups are in dns_resolver_lookups.cpp.
#include "shared/net/dns/dns_resolver.h"

#include <cstring>

#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/net/dns/dns_answer_parser.h"
#include "shared/net/dns/dns_direct_txt.h"
#include "shared/net/dns/dns_mx_list.h"
#include "shared/net/dns/dns_query.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/dns/dns_root_walk.h"

namespace {

// The root servers the walk starts from when no server is configured, in asking order.
constexpr const char* kRootServerNames[] = {
    "a.root-servers.net.", "h.root-servers.net.", "c.root-servers.net.", "g.root-servers.net.",
    "f.root-servers.net.", "b.root-servers.net.", "j.root-servers.net.", "k.root-servers.net.",
    "l.root-servers.net.", "m.root-servers.net.", "i.root-servers.net.", "e.root-servers.net.",
    "d.root-servers.net."};

// These spellings have to match the prefixes that the typed lookups put in front of their names. A
// prefix missing here would stay in the name and be sent to the server as part of the question.
constexpr const char* kKeyPrefixes[] = {"__ptr__.", "__a__.", "__spf__.", "__txt__."};

// The time to live Resolve starts from; an answer's own TTL replaces it.
constexpr int32_t kResolveDefaultTimeToLive = 1800;

// The result points into key and is no copy, so it lives as long as key does. At most one prefix
// goes: "__a__.host.example" gives "host.example", while an MX key such as "example.test" comes
// back whole.
const char* StripKeyPrefix(const char* key) {
  for (const char* prefix : kKeyPrefixes) {
    const size_t length = strlen(prefix);
    if (strncmp(key, prefix, length) == 0) return key + length;
  }
  return key;
}

const char* KindLabel(int kind) {
  switch (kind) {
    case kDNSKindMX: return "MX:";
    case kDNSKindDKIMKey: return "DKEY:";
    case kDNSKindPTR: return "PTR:";
    case kDNSKindA: return "A:";
    case kDNSKindSPF: return "SPF:";
    case kDNSKindTXT: return "TXT:";
    default: return "None";
  }
}

// What a lookup that found no text stores, by the last step's result: the service's
// result and the time to live of the negative entry.
int NegativeResult(int last, int32_t* timeToLive) {
  switch (last) {
    // Resolve comes here when the text is empty, so "found" means that a step succeeded and still
    // left nothing to store, as when AppendMXHosts keeps none of the hosts of an MX reply.
    case kDNSFound:
    case kDNSServerFailure:
      *timeToLive = 300;
      return kServiceLookupFailed;
    case kDNSNameError:
      *timeToLive = 300;
      return kServiceLookupPending;
    // A found result without text: LookupText turns it into kDNSEmptyResponse, so callers can tell
    // "no such record" from a failed query.
    case kDNSNothingOfKind:
      *timeToLive = 600;
      return kServiceLookupFound;
    case kDNSNoMX:
      *timeToLive = 1800;
      return kServiceLookupFailed;
    case kDNSEmptyResponse:
    case kDNSBadResponse:
      *timeToLive = 600;
      return kServiceLookupFailed;
    // Takes in failed exchanges and runs in which no server was asked. The short time lets the
    // question be asked again soon after an outage.
    default:
      *timeToLive = 60;
      return kServiceLookupFailed;
  }
}

}  // namespace

CDNSResolver::CDNSResolver(int32_t workerCount) : CLookupService(workerCount, 0) {}

CDNSResolver::~CDNSResolver() {
  // Resolve runs on the workers and reads this object's members: the workers go first.
  StopWorkers();
}

// Replaces the list without a lock, although the query steps read it on the workers. Init also
// writes its entries to the roots file, so the list has to be in place before Init.
void CDNSResolver::SetServers(std::unique_ptr<CXSZList> list) { servers = std::move(list); }

// Works from the next query step on: a step already running holds its own copy of the address,
// made by MakeTransport.
void CDNSResolver::SetBindAddress(const char* address) {
  std::lock_guard<std::mutex> guard(bindLock);
  bindAddress.AssignCString(address);
}

// Copies the bind address into the caller's bindHolder under the lock and points the transport at
// that copy, so SetBindAddress can replace the member during an exchange. The caller has to keep
// bindHolder until the exchange is over.
DNSTransport CDNSResolver::MakeTransport(CThread* stopOwner, CStr& bindHolder) const {
  {
    std::lock_guard<std::mutex> guard(bindLock);
    bindHolder.AssignCString(bindAddress.GetTextOrEmpty());
  }
  DNSTransport transport;
  transport.port = serverPort.load();
  transport.bindAddress = bindHolder.GetTextOrEmpty();
  transport.stopOwner = stopOwner;
  return transport;
}

bool CDNSResolver::WriteRootsFile() {
  CStr text;
  if (HasServers()) {
    for (int32_t index = 0; index < servers->GetCount(); index++) {
      const char* server = servers->GetAt(index);
      // A null entry still gives a line, holding just the full stop, the same as an empty entry.
      text.Append(server != nullptr ? server : "");
      text.Append(".\r\n");
    }
  } else {
    for (const char* root : kRootServerNames) {
      text.Append(root);
      text.Append("\r\n");
    }
  }
  return WriteFileData(rootsFilePath.GetTextOrEmpty(), text.GetLength(), text.GetTextOrEmpty(),
                       "wb", 1, 0) == text.GetLength();
}

// The roots path, the roots file and queryLog are settled before StartWorkers, because the workers
// use them without a lock. Starting the workers earlier would let a query race with these
// assignments.
int CDNSResolver::Init(const char* folderText) {
  rootsFilePath.SetText(folderText != nullptr ? folderText : "");
  rootsFilePath.Append(kDNSRootsFileSuffix);
  const bool written = WriteRootsFile();
  // The log is switched on by creating the file; the resolver never creates it.
  if (FileExists(kDNSQueryLogPath)) {
    auto log = std::make_unique<CDiskFile>(kDNSQueryLogPath);
    // A log that cannot be opened is dropped: queryLog stays null and LogQuery does nothing.
    if (log->Open(4)) queryLog = std::move(log);
  }
  StartWorkers();
  return written ? 0 : -1;
}

// The null check needs no lock because queryLog is set in Init, before the workers run. The line
// is put together outside the lock, which then covers the write alone.
void CDNSResolver::LogQuery(const char* label, const char* name) {
  if (!queryLog) return;
  CStr line(label);
  line.Append(name);
  line.Append("\n");
  std::lock_guard<std::mutex> guard(logLock);
  queryLog->WriteStr(line, true);
}

std::unique_ptr<CLookupEntry> CDNSResolver::CreateEntry(int kind) {
  return std::make_unique<CLookupEntry>(kind);
}

// Asks one server and adds the hosts of its reply to list, which may come in null. kDNSFound says
// that the reply held MX text, not that a host was kept, so callers check the list too. Negative
// parser results are passed on as they are.
int CDNSResolver::QueryMX(const char* server, const char* domain,
                          std::unique_ptr<CSZList>& list, int transportKind,
                          int32_t* timeToLive, CThread* stopOwner) {
  LogQuery("MX:", domain);
  uint8_t query[kDNSQueryBufferSize];
  const int32_t length = BuildDNSQuery(domain, kDNSTypeMX, true, NewDNSQueryId(), query,
                                       kDNSQueryBufferSize);
  // The name could not be made into a query, and nothing has been sent yet.
  if (length < 0) return kDNSBadResponse;
  CStr bindHolder;
  const DNSTransport transport = MakeTransport(stopOwner, bindHolder);
  CStr reply;
  // A failed exchange is reported as kDNSUnknownError over TCP alone and as kDNSFailure otherwise.
  if (transportKind == kDNSTransportTCP) {
    if (DNSExchangeTCP(server, transport, query, length, kDNSMXQuerySeconds, &reply) != 0) {
      return kDNSUnknownError;
    }
  } else if (DNSExchange(server, transport, query, length, kDNSMXQuerySeconds, &reply) != 0) {
    return kDNSFailure;
  }
  CStr text;
  const int parsed = ParseDNSAnswer(reinterpret_cast<const uint8_t*>(reply.GetData()),
                                    reply.GetLength(), kDNSKindMX, text, timeToLive);
  if (parsed < 0) return parsed;
  if (text.GetLength() == 0) return kDNSNoMX;
  AppendMXHosts(text.GetTextOrEmpty(), list);
  return kDNSFound;
}

// The record type and the kind are separate because SPF and DKIM keys are both asked as TXT; kind
// tells the parser which text to take from the reply. out is written on kDNSFound and left alone
// otherwise.
int CDNSResolver::Query(uint16_t type, int kind, const char* server, const char* name,
                        CStr& out, int32_t* timeToLive, CThread* stopOwner) {
  LogQuery(KindLabel(kind), name);
  uint8_t query[kDNSQueryBufferSize];
  const int32_t length =
      BuildDNSQuery(name, type, true, NewDNSQueryId(), query, kDNSQueryBufferSize);
  if (length < 0) return kDNSBadResponse;
  CStr bindHolder;
  const DNSTransport transport = MakeTransport(stopOwner, bindHolder);
  CStr reply;
  if (DNSExchange(server, transport, query, length, kDNSShortQuerySeconds, &reply) != 0) {
    return kDNSFailure;
  }
  CStr text;
  const int parsed = ParseDNSAnswer(reinterpret_cast<const uint8_t*>(reply.GetData()),
                                    reply.GetLength(), kind, text, timeToLive);
  // A name error goes on to the length check. A name that does not exist, with no text in the
  // reply, thus ends as kDNSNothingOfKind, which Resolve reports as an empty found result for 600
  // s.
  if (parsed != kDNSFound && parsed != kDNSNameError) return parsed;
  if (text.GetLength() == 0) return kDNSNothingOfKind;
  out.Assign(text);
  return kDNSFound;
}

// Has no time to live to fill in, so Resolve returns its starting 1800 s with a TXT text found
// this way.
int CDNSResolver::LookupTXTDirect(const char* name, CStr& out, CThread* stopOwner) {
  CStr bindHolder;
  return QueryTXTDirect(servers.get(), MakeTransport(stopOwner, bindHolder), name, out);
}

// Walks from the roots path that Init sets, so Init has to come first. bindHolder is declared
// before walk and therefore outlives it.
int CDNSResolver::ResolveMXFromRoots(const char* domain, std::unique_ptr<CSZList>& list,
                                     int32_t* timeToLive, CThread* stopOwner) {
  CStr bindHolder;
  CDNSRootWalk walk(rootsFilePath.GetTextOrEmpty(), MakeTransport(stopOwner, bindHolder));
  return walk.ResolveMXFromRoots(domain, list, timeToLive);
}

// Asks the configured servers in order until one gives a text; answers the last step's
// result (-1 when no server was asked).
int CDNSResolver::ResolveWithServers(int kind, const char* name, CStr& text,
                                     int32_t* timeToLive, CThread* stopOwner) {
  int last = kDNSUnknownError;
  for (int32_t index = 0; index < servers->GetCount(); index++) {
    // Asked before each server, so a stopping worker begins no further query. A null stopOwner
    // means that there is no thread to ask.
    if (stopOwner != nullptr && stopOwner->IsStopRequested() != 0) break;
    const char* server = servers->GetAt(index);
    // Skipped entries leave last as it was: a list holding just "" ends with kDNSUnknownError,
    // hence a 60 s failure.
    if (server == nullptr || *server == 0) continue;
    CStr answer;
    switch (kind) {
      case kDNSKindTXT:
        // The direct query asks every server itself; another run is another chance.
        last = LookupTXTDirect(name, answer, stopOwner);
        break;
      case kDNSKindPTR:
        last = Query(kDNSTypePTR, kind, server, name, answer, timeToLive, stopOwner);
        break;
      case kDNSKindA:
        last = Query(kDNSTypeA, kind, server, name, answer, timeToLive, stopOwner);
        break;
      default:
        // SPF and DKIM key questions: both are kept in TXT records.
        last = Query(kDNSTypeTXT, kind, server, name, answer, timeToLive, stopOwner);
        break;
    }
    if (last == kDNSFound && answer.GetLength() > 0) {
      text.Assign(answer);
      break;
    }
  }
  // Each server asked overwrites last, so the final one decides the negative entry: a server
  // failure followed by a failed exchange gives 60 s, not 300 s.
  return last;
}

int CDNSResolver::ResolveMX(const char* name, CStr& text, int32_t* timeToLive,
                            CThread* stopOwner) {
  std::unique_ptr<CSZList> list;
  int last = kDNSUnknownError;
  if (HasServers()) {
    for (int32_t index = 0; index < servers->GetCount(); index++) {
      if (stopOwner != nullptr && stopOwner->IsStopRequested() != 0) break;
      const char* server = servers->GetAt(index);
      if (server == nullptr || *server == 0) continue;
      last = QueryMX(server, name, list, kDNSTransportUDPThenTCP, timeToLive, stopOwner);
      // A reply that left no host in the list does not end the search; the next server is asked.
      if (last == kDNSFound && list && list->GetCount() > 0) break;
    }
  } else {
    last = ResolveMXFromRoots(name, list, timeToLive, stopOwner);
  }
  // One host a line in list order, the form that LookupMX and DemoteCachedValue split again.
  if (list && list->GetCount() > 0) list->Join(text, "\n", false, false);
  return last;
}

// Picks the path by kind and then judges by the text, not by the last step's result. On a negative
// result out is not touched and NegativeResult replaces the time to live.
int CDNSResolver::Resolve(CDNSLookupWorker* worker, int kind, const char* key, CStr& out,
                          int32_t* timeToLive) {
  *timeToLive = kResolveDefaultTimeToLive;
  CThread* stopOwner = worker != nullptr ? &worker->GetThread() : nullptr;
  const char* name = StripKeyPrefix(key != nullptr ? key : "");
  CStr text;
  int last = kDNSUnknownError;
  // Kinds outside the known range are treated as MX, which relies on kDNSKindMX being the lowest
  // value and kDNSKindTXT the highest. Without servers the other kinds skip both branches and keep
  // kDNSUnknownError.
  if (kind == kDNSKindMX || kind < kDNSKindMX || kind > kDNSKindTXT) {
    last = ResolveMX(name, text, timeToLive, stopOwner);
  } else if (HasServers()) {
    last = ResolveWithServers(kind, name, text, timeToLive, stopOwner);
  }
  if (text.GetLength() > 0) {
    out.Assign(text);
    return kServiceLookupFound;
  }
  return NegativeResult(last, timeToLive);
}
