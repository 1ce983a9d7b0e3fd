// The iterative MX resolution from the root servers (see dns_root_walk.h).
#include "shared/net/dns/dns_root_walk.h"

#include <utility>
#include <vector>

#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_answer_parser.h"
#include "shared/net/dns/dns_mx_list.h"
#include "shared/net/dns/dns_query.h"
#include "shared/net/dns/dns_reply_reader.h"
#include "shared/net/dns/dns_results.h"
#include "shared/platform/file_system.h"

namespace {

// The (server, zone) pairs asked in one search; both compared without regard to case.
class CVisitedList {
 public:
  void Add(const char* server, const char* zone) { pairs.emplace_back(server, zone); }
  bool Contains(const char* server, const char* zone) const {
    for (const auto& pair : pairs) {
      if (CompareTextNoCase(pair.first.c_str(), server) == 0 &&
          CompareTextNoCase(pair.second.c_str(), zone) == 0) {
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs;
};

struct PendingServer {
  std::string name;
  int depth;
};

// The NS names of one section of a reply; false for a malformed reply.
bool CollectNameServers(const CStr& reply, int section, CSZList& names) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(reply.GetData());
  CDNSReplyReader reader(bytes, reply.GetLength());
  if (!reader.Start()) return false;
  DNSRecord record;
  int step = 0;
  while ((step = reader.Next(&record)) == 1) {
    if (reader.GetSection() != section || record.type != kDNSTypeNS) continue;
    CStr name;
    if (!ReadRecordName(bytes, reply.GetLength(), record, &name)) return false;
    if (name.IsNotEmpty()) names.Add(name.GetTextOrEmpty());
  }
  return step == 0;
}

int ResponseCodeOf(const CStr& reply) {
  DNSHeader header;
  if (!ReadDNSHeader(reinterpret_cast<const uint8_t*>(reply.GetData()), reply.GetLength(),
                     &header)) {
    return -1;
  }
  return header.ResponseCode();
}

int AnswerCountOf(const CStr& reply) {
  DNSHeader header;
  ReadDNSHeader(reinterpret_cast<const uint8_t*>(reply.GetData()), reply.GetLength(), &header);
  return header.answerCount;
}

// Pushes the referral's servers that were not asked for the zone yet, so that the first
// listed is taken first.
void PushReferrals(const CSZList& names, const char* zone, int depth,
                   const CVisitedList& visited, std::vector<PendingServer>& stack) {
  if (depth > kRootWalkMaxDepth) return;
  for (int32_t index = names.GetCount() - 1; index >= 0; index--) {
    const char* name = names.GetAt(index);
    if (name != nullptr && !visited.Contains(name, zone)) stack.push_back({name, depth});
  }
}

bool ReadServerLines(const char* path, CSZList& servers) {
  FsScopedStream stream(FsOpenStream(path, "rt"));
  if (!stream) return false;
  char line[kRootWalkMaxLine + 1];
  while (ReadLineNoNewline(line, sizeof line, stream.get()) != nullptr) {
    if (line[0] != 0) servers.Add(line);
  }
  return true;
}

}  // namespace

CDNSRootWalk::CDNSRootWalk(const char* rootsFilePath, const DNSTransport& walkTransport)
    : rootsPath(rootsFilePath != nullptr ? rootsFilePath : ""), transport(walkTransport) {}

int CDNSRootWalk::Ask(const char* server, const char* zone, uint16_t type, CStr& reply) {
  uint8_t query[kDNSQueryBufferSize];
  const int32_t length = BuildDNSQuery(zone, type, false, NewDNSQueryId(), query, sizeof query);
  if (length < 0) return -1;
  return DNSExchange(server, transport, query, length, kRootWalkTimeoutSeconds, &reply);
}

int CDNSRootWalk::FindNS(const char* server, const char* zone, CSZList& nameServers) {
  CVisitedList visited;
  std::vector<PendingServer> stack{{server != nullptr ? server : "", 0}};
  int result = kDNSUnknownError;
  bool referred = false;
  for (int queries = 0; !stack.empty() && queries < kRootWalkMaxQueries; queries++) {
    if (transport.IsStopRequested()) return kDNSUnknownError;
    const PendingServer current = stack.back();
    stack.pop_back();
    if (current.depth > 0 && visited.Contains(current.name.c_str(), zone)) continue;
    CStr reply;
    if (Ask(current.name.c_str(), zone, kDNSTypeNS, reply) != 0) {
      if (!referred) result = kDNSUnknownError;
      continue;
    }
    CSZList answers;
    CSZList referrals;
    if (ResponseCodeOf(reply) != 0 ||
        !CollectNameServers(reply, kDNSAnswerSection, answers) ||
        !CollectNameServers(reply, kDNSAuthoritySection, referrals)) {
      if (!referred) result = kDNSBadResponse;
      continue;
    }
    if (answers.GetCount() > 0) {
      nameServers.AddAll(&answers);
      return kDNSFound;
    }
    if (referrals.GetCount() == 0) {
      if (!referred) result = kDNSBadResponse;
      continue;
    }
    visited.Add(current.name.c_str(), zone);
    referred = true;
    PushReferrals(referrals, zone, current.depth + 1, visited, stack);
  }
  return referred ? kDNSNoNameServer : result;
}

int CDNSRootWalk::QueryMXAt(const char* server, const char* zone, CStr& text,
                            int32_t* timeToLive) {
  CVisitedList visited;
  std::vector<PendingServer> stack{{server != nullptr ? server : "", 0}};
  int result = kDNSUnknownError;
  for (int queries = 0; !stack.empty() && queries < kRootWalkMaxQueries; queries++) {
    if (transport.IsStopRequested()) return kDNSUnknownError;
    const PendingServer current = stack.back();
    stack.pop_back();
    if (current.depth > 0 && visited.Contains(current.name.c_str(), zone)) continue;
    CStr reply;
    if (Ask(current.name.c_str(), zone, kDNSTypeMX, reply) != 0) continue;
    visited.Add(current.name.c_str(), zone);
    result = kDNSBadResponse;
    if (ResponseCodeOf(reply) != 0) continue;
    if (AnswerCountOf(reply) > 0) {
      CStr answer;
      if (ParseDNSAnswer(reinterpret_cast<const uint8_t*>(reply.GetData()), reply.GetLength(),
                         kDNSKindMX, answer, timeToLive) != kDNSFound) {
        continue;
      }
      text.Assign(answer);
      return kDNSFound;
    }
    CSZList referrals;
    if (!CollectNameServers(reply, kDNSAuthoritySection, referrals)) continue;
    PushReferrals(referrals, zone, current.depth + 1, visited, stack);
  }
  return result;
}

int CDNSRootWalk::WalkNSFromRoots(const char* domain, CSZList& nameServers) {
  auto current = std::make_unique<CSZList>();
  if (!ReadServerLines(rootsPath.c_str(), *current)) return kDNSOpenFileFailed;
  CStr domainText(domain != nullptr ? domain : "");
  std::unique_ptr<CSZList> labels = domainText.Tokenize(". \t", 8, nullptr, false, false, false);
  std::string zone;
  for (int32_t index = labels ? labels->GetCount() - 1 : -1; index >= 0; index--) {
    zone = std::string(labels->GetAt(index)) + "." + zone;
    auto next = std::make_unique<CSZList>();
    int result = kDNSUnknownError;
    for (int32_t server = 0; server < current->GetCount() && result != kDNSFound; server++) {
      if (transport.IsStopRequested()) return kDNSUnknownError;
      result = FindNS(current->GetAt(server), zone.c_str(), *next);
    }
    // No server of this level knew the zone: the closest zone reached is the answer.
    if (result != kDNSFound) break;
    current = std::move(next);
  }
  nameServers.AddAll(current.get());
  return kDNSFound;
}

int CDNSRootWalk::ResolveMXFromRoots(const char* domain, std::unique_ptr<CSZList>& list,
                                     int32_t* timeToLive) {
  CSZList nameServers;
  const int walked = WalkNSFromRoots(domain, nameServers);
  if (walked == kDNSOpenFileFailed) return kDNSOpenFileFailed;
  if (walked < 0) return kDNSUnknownError;
  for (int32_t index = 0; index < nameServers.GetCount(); index++) {
    if (transport.IsStopRequested()) break;
    CStr text;
    if (QueryMXAt(nameServers.GetAt(index), domain, text, timeToLive) == kDNSFound) {
      AppendMXHosts(text.GetTextOrEmpty(), list);
      return kDNSFound;
    }
  }
  return kDNSNoMX;
}
