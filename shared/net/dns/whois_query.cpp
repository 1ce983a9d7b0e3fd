// The whois question and its referral chain (see whois_query.h).
#include "shared/net/dns/whois_query.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/net/host/host_name_text.h"
#include "shared/net/socket/net_results.h"
#include "shared/net/socket/socket.h"

namespace {

// Asks whois servers about a domain and follows the servers that their replies name. WhoisQuery
// checks the name, takes the first server from the ending table and then loops: AskServer makes
// one connection for one question, and the reply is searched for the label that leads to the next
// server. The caller's reply is both working buffer and result, so each server's text replaces the
// one before it, and a failed query leaves it empty.
struct WhoisServerEnding {
  std::string_view ending;
  const char* server;
};

// Tested in this order; the first ending that matches wins.
constexpr WhoisServerEnding kWhoisServers[] = {
    {".com", "whois.networksolutions.com"},
    {".net", "whois.networksolutions.com"},
    {".co.uk", "whois.nic.uk"},
    {".us", "whois.nic.us"},
    {".fr", "whois.nic.fr"},
    {".be", "whois.dns.be"},
    {".info", "whois.afilias.info"},
    {".biz", "whois.neulevel.biz"},
    {".org", "whois.publicinterestregistry.net"},
    {".mil", "whois.nic.mil"},
    {".gov", "whois.nic.gov"},
    {".gov.uk", "whois.ja.net"},
    {".ac.uk", "whois.ja.net"},
    {".edu", "whois.educause.net"},
    {".no", "whois.norid.no"},
};

constexpr int kWhoisSocketOptions = kSocketKeepAlive | kSocketDontLinger | kSocketReuseAddress;

// The reply of one server (at most 1 MB); empty when it could not be asked or said
// nothing. The socket is closed before the answer is returned.
void AskServer(const char* server, int port, const char* domain, CStr& reply) {
  reply.Empty();
  CSocket socket;
  if (socket.Create(kWhoisSocketOptions, kSocketStream) != kNetOk) return;
  if (socket.Connect(server, port, 1) != kNetOk) return;
  CStr question(domain);
  question.AppendChar('\n');
  if (socket.SendBlocking(kWhoisWaitSeconds, kWhoisIdleSeconds, question.GetTextOrEmpty(),
                          question.GetLength()) == kNetOk) {
    char* data = nullptr;
    int32_t length = 0;
    // The result code is not used: the bytes that arrived count as the reply, and a receive
    // without data leaves it empty, which WhoisQuery takes as failure.
    socket.ReceiveBlocking(kWhoisWaitSeconds, kWhoisIdleSeconds, &data, &length, 0,
                           kWhoisMaxReplyBytes);
    if (data != nullptr) reply.SetBytes(std::min(length, kWhoisMaxReplyBytes), data);
    free(data);
  }
  socket.ShutdownAndClose();
}

bool WasAsked(const std::vector<std::string>& asked, const std::string& server) {
  return std::any_of(asked.begin(), asked.end(), [&](const std::string& name) {
    return strcasecmp(name.c_str(), server.c_str()) == 0;
  });
}

}  // namespace

const char* WhoisServerForDomain(const char* domain) {
  const std::string_view text(domain != nullptr ? domain : "");
  // No ending in the table is the tail of another, so the order decides nothing yet; an added
  // ".uk" would have to stand behind ".co.uk", ".gov.uk" and ".ac.uk" or it would take their
  // domains.
  for (const WhoisServerEnding& entry : kWhoisServers) {
    if (text.size() >= entry.ending.size() &&
        text.substr(text.size() - entry.ending.size()) == entry.ending) {
      return entry.server;
    }
  }
  return kWhoisDefaultServer;
}

int WhoisQuery(CDNSLookupWorker* /*worker*/, int /*kind*/, const char* domain, CStr& reply,
               int32_t* /*timeToLive*/, int port) {
  reply.Empty();
  if (domain == nullptr || !IsHostNameText(domain)) return kWhoisFailed;
  std::vector<std::string> asked;
  std::string server = WhoisServerForDomain(domain);
  // Counts the referrals followed so far: the first server is asked at 0 and the sixth at 5, where
  // a further referral is not followed, so one query asks at most six servers.
  for (int32_t referrals = 0;; referrals++) {
    asked.push_back(server);
    AskServer(server.c_str(), port, domain, reply);
    // A silent server fails the whole query even at the end of a chain, since the text of the
    // server before it is already overwritten.
    if (reply.GetLength() == 0) return kWhoisFailed;
    const std::string_view text(reply.GetTextOrEmpty(), static_cast<size_t>(reply.GetLength()));
    const size_t label = text.find(kWhoisReferralLabel);
    if (label == std::string_view::npos) return kWhoisFound;
    const size_t start = label + std::strlen(kWhoisReferralLabel);
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      reply.Empty();
      return kWhoisFailed;
    }
    // Copied out, because the next AskServer overwrites the buffer that text points into. "Whois
    // Server:   whois.two.test  " followed by a line feed gives "whois.two.test" once trimmed.
    CStr nextText(static_cast<int32_t>(end - start), text.data() + start);
    nextText.Trim();
    const std::string next(nextText.GetTextOrEmpty());
    if (next.empty()) {
      reply.Empty();
      return kWhoisFailed;
    }
    // The chain ends here; this server's reply is the best answer there is.
    if (referrals == kWhoisMaxReferrals || WasAsked(asked, next)) return kWhoisFound;
    server = next;
  }
}
