// The iterative MX resolution from the root servers (see dns_root_walk.h).
#include "shared/net/dns/dns_root_walk.h"

#include <string>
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

// Resolves a domain's MX hosts by asking servers one after another, beginning with those in the
// roots file. ResolveMXFromRoots first has WalkNSFromRoots descend label by label, with one FindNS
// search per server until one succeeds, and then runs QueryMXAt against the name servers found.
// Each such search has its own CServerStack, which holds the servers still to ask with their
// referral depth, so loops, depth and budget are judged per search. A stop request is looked at
// before each server is asked.
struct Pending {
  std::string name;
  int depth = 0;
};

// The servers still to ask in one search for one zone, the one pushed last first, and
// the servers already asked. Every server taken counts against kRootWalkMaxQueries, a
// passed-over one too, so that no referral loop outlives the budget.
class CServerStack {
 public:
  // A null server becomes an empty name, since a std::string must not be built from null. The
  // start has depth 0, so the servers it refers to get depth 1.
  explicit CServerStack(const char* server) : pending{{server != nullptr ? server : "", 0}} {}

  // The next server not asked yet into *next; false when none is left or the budget is
  // spent.
  bool Next(Pending* next) {
    while (!pending.empty() && taken < kRootWalkMaxQueries) {
      ++taken;
      *next = std::move(pending.back());
      pending.pop_back();
      // Two referrals can push the same server before it is asked, so the check made when pushing
      // is not enough and is repeated here.
      if (next->depth == 0 || !WasAsked(next->name.c_str())) return true;
    }
    return false;
  }

  void MarkAsked(const std::string& name) { asked.push_back(name); }

  // Pushes the referral's servers not asked yet, so that the first listed is taken first.
  void PushReferrals(const CSZList& names, int depth) {
    // Servers at depth 8 are still pushed; the referrals they give in turn would be depth 9 and
    // are dropped.
    if (depth > kRootWalkMaxDepth) return;
    // Runs backwards because Next takes from the end: for a referral listing A, B the loop pushes
    // B, then A, and A comes out first.
    for (int32_t index = names.GetCount() - 1; index >= 0; index--) {
      const char* name = names.GetAt(index);
      if (name != nullptr && !WasAsked(name)) pending.push_back({name, depth});
    }
  }

 private:
  bool WasAsked(const char* name) const {
    for (const std::string& server : asked) {
      // DNS names do not distinguish case, so a loop spelled in other capitals is still
      // recognised.
      if (CompareTextNoCase(server.c_str(), name) == 0) return true;
    }
    return false;
  }

  std::vector<Pending> pending;
  std::vector<std::string> asked;
  int taken = 0;
};

// The NS names of one section of a reply; false for a malformed reply.
bool CollectNameServers(const CStr& reply, int section, CSZList& names) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(reply.GetData());
  CDNSReplyReader reader(bytes, reply.GetLength());
  if (!reader.Start()) return false;
  DNSRecord record;
  int step = 0;
  // The loop ends on the first value other than 1, and only 0 counts as a proper end. Names added
  // before a malformed record stay in the list, so a caller must drop the list when this returns
  // false.
  while ((step = reader.Next(&record)) == 1) {
    if (reader.GetSection() != section || record.type != kDNSTypeNS) continue;
    CStr name;
    if (!ReadRecordName(bytes, reply.GetLength(), record, &name)) return false;
    if (name.IsNotEmpty()) names.Add(name.GetTextOrEmpty());
  }
  return step == 0;
}

// An unreadable header gives -1, so a caller's single test against 0 covers both a broken reply
// and a server's error code.
int ResponseCodeOf(const CStr& reply) {
  DNSHeader header;
  if (!ReadDNSHeader(reinterpret_cast<const uint8_t*>(reply.GetData()), reply.GetLength(),
                     &header)) {
    return -1;
  }
  return header.ResponseCode();
}

// Call this only after ResponseCodeOf gave 0: that proves the header readable, which is why the
// read is not checked again here.
int AnswerCountOf(const CStr& reply) {
  DNSHeader header;
  ReadDNSHeader(reinterpret_cast<const uint8_t*>(reply.GetData()), reply.GetLength(), &header);
  return header.answerCount;
}

// False means that the file did not open. A file with only empty lines gives true and no servers;
// the walk then stops at the first label and ends with an empty name server list.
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
  CServerStack servers(server);
  int result = kDNSUnknownError;
  bool referred = false;
  Pending current;
  while (servers.Next(&current)) {
    if (transport.IsStopRequested()) return kDNSUnknownError;
    CStr reply;
    // A server that failed is not marked as asked, so a later referral may bring it up again; each
    // such try uses up budget.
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
    servers.MarkAsked(current.name);
    referred = true;
    servers.PushReferrals(referrals, current.depth + 1);
  }
  // Until a referral arrives only the starting server is in the stack, so result holds that
  // server's own failure. After one, every later failure counts as a referral that led nowhere.
  return referred ? kDNSNoNameServer : result;
}

int CDNSRootWalk::QueryMXAt(const char* server, const char* zone, CStr& text,
                            int32_t* timeToLive) {
  CServerStack servers(server);
  int result = kDNSUnknownError;
  Pending current;
  while (servers.Next(&current)) {
    if (transport.IsStopRequested()) return kDNSUnknownError;
    CStr reply;
    if (Ask(current.name.c_str(), zone, kDNSTypeMX, reply) != 0) continue;
    servers.MarkAsked(current.name);
    // From the first reply on, the search can no longer end as "no reply", even if all later
    // servers stay silent.
    result = kDNSBadResponse;
    if (ResponseCodeOf(reply) != 0) continue;
    if (AnswerCountOf(reply) > 0) {
      // Parsed into a local, so that text is assigned only from an answer that parsed fully.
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
    servers.PushReferrals(referrals, current.depth + 1);
  }
  return result;
}

int CDNSRootWalk::WalkNSFromRoots(const char* domain, CSZList& nameServers) {
  // Holds the servers of the level reached so far: first the roots, then those of each zone found.
  // It is replaced only after a success, so a failed level leaves the closest zone's servers in
  // place.
  auto current = std::make_unique<CSZList>();
  if (!ReadServerLines(rootsPath.c_str(), *current)) return kDNSOpenFileFailed;
  CStr domainText(domain != nullptr ? domain : "");
  std::unique_ptr<CSZList> labels = domainText.Tokenize(". \t", 8, nullptr, false, false, false);
  std::string zone;
  // Labels are taken from the last to the first: "example.test" gives zone "test." and then
  // "example.test.". Without labels the loop is skipped and the roots themselves are the result.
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
    // The first name server that gives an MX answer decides; the ones after it are not asked, and
    // list is untouched if none does.
    if (QueryMXAt(nameServers.GetAt(index), domain, text, timeToLive) == kDNSFound) {
      AppendMXHosts(text.GetTextOrEmpty(), list);
      return kDNSFound;
    }
  }
  return kDNSNoMX;
}
