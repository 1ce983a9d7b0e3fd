// One query, one server: UDP, TCP and the fall-back between them (see dns_exchange.h).
#include "shared/net/dns/dns_exchange.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_reply_check.h"
#include "shared/net/dns/dns_socket_io.h"
#include "shared/net/socket/network_startup.h"
#include "shared/net/socket/socket.h"

namespace {

// Asks one server one question and hands back only a reply that CheckDNSReply accepts for that
// exact query. DNSExchange tries DNSExchangeUDP first and moves to DNSExchangeTCP only when the
// truncated flag comes back set. Both resolve the server entry and open a socket of their own, so
// nothing is shared between calls except the caller's reply and flag. AwaitDatagram does the
// waiting for a single UDP try.
constexpr int32_t kDatagramArea = 65536;

// Negative time-outs count as zero. The widening comes before the multiplication, because
// 3,000,000 seconds in milliseconds would not fit in 32 bits.
int64_t DeadlineAfter(int seconds) {
  return DNSNowMs() + static_cast<int64_t>(seconds < 0 ? 0 : seconds) * 1000;
}

bool QueryAsksRecursion(const uint8_t* query, int32_t length) {
  return length > 2 && (query[2] & kDNSFlagRecursionDesired) != 0;
}

enum class TryOutcome { kReply, kTruncated, kNothing };

// One try: waits until the deadline for a datagram that is the reply, dropping every
// other one. A receive error (an ICMP refusal on the connected socket) ends the try.
TryOutcome AwaitDatagram(CSocket& socket, const SocketAddress& server, const uint8_t* query,
                         int32_t queryLength, int64_t deadlineMs, const DNSTransport& transport,
                         uint8_t* area, CStr* reply) {
  const bool requireRecursion = QueryAsksRecursion(query, queryLength);
  PollHandle entry;
  entry.handle = socket.GetHandle();
  entry.wanted = kPollReadable;
  for (;;) {
    entry.happened = 0;
    // The deadline is absolute, so dropped datagrams do not extend the try: with 5 seconds
    // allowed, junk arriving after 4 leaves 1.
    if (WaitDNSSockets(&entry, 1, deadlineMs, transport) <= 0) return TryOutcome::kNothing;
    SocketAddress sender;
    const int32_t received = NetReceiveFrom(socket.GetHandle(), area, kDatagramArea, &sender);
    if (received < 0) {
      // Neither error says anything about the server: there was no datagram to read after all, or
      // one too large for the area. The wait resumes under the same deadline.
      if (SocketLastError() == WSAEWOULDBLOCK || SocketLastError() == WSAEMSGSIZE) continue;
      return TryOutcome::kNothing;
    }
    if (!IsSameDNSEndpoint(sender, server)) continue;
    switch (CheckDNSReply(query, queryLength, area, received, requireRecursion)) {
      case DNSReplyCheck::kAccepted:
        reply->SetBytes(received, area);
        // A length mismatch means the copy into reply did not succeed, and the try then counts as
        // unanswered.
        return reply->GetLength() == received ? TryOutcome::kReply : TryOutcome::kNothing;
      case DNSReplyCheck::kTruncated:
        return TryOutcome::kTruncated;
      case DNSReplyCheck::kRejected:
        // Leaves only the switch; the loop goes on waiting.
        break;
    }
  }
}

}  // namespace

bool SplitDNSServerEntry(const char* entry, std::string* host, int* port) {
  if (entry == nullptr) return false;
  const char* colon = strchr(entry, ':');
  if (colon == nullptr) {
    host->assign(entry);
    return !host->empty();
  }
  // Server entries are IPv4 addresses or names, so a colon can only bring a port.
  const char* digits = colon + 1;
  // Five digits at most keep value far from overflow and also refuse padded ports such as
  // "000053"; 65536 gets through here and fails the range check below.
  if (*digits == 0 || strlen(digits) > 5) return false;
  int value = 0;
  for (const char* c = digits; *c != 0; c++) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
  }
  if (value < 1 || value > 65535) return false;
  host->assign(entry, static_cast<size_t>(colon - entry));
  if (host->empty()) return false;
  *port = value;
  return true;
}

bool ResolveDNSServer(const char* server, int port, SocketAddress* address) {
  std::string name;
  // port is this function's own copy, overwritten only when the entry names one.
  if (!SplitDNSServerEntry(server, &name, &port)) return false;
  // Server names from the roots file and from referrals are absolute ("ns.example.").
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  uint32_t networkAddress = 0;
  if (ParseDottedIPv4(name.c_str(), &networkAddress)) {
    *address = MakeSocketAddress(networkAddress, port);
    return true;
  }
  if (LookupHostAddress(name.c_str(), port, address, 1) != kLookupFound) return false;
  *address = MakeSocketAddress(address->address, port);
  return true;
}

// The tries share one socket and the same query bytes, so a late answer to the first try is still
// accepted during the second. Each try has its own deadline: a time-out of 5 seconds can take 15.
int DNSExchangeUDP(const char* server, const DNSTransport& transport, const uint8_t* query,
                   int32_t queryLength, int timeoutSeconds, CStr* reply, bool* truncated) {
  *truncated = false;
  SocketAddress address;
  if (!ResolveDNSServer(server, transport.port, &address)) return -1;
  CSocket socket;
  if (!OpenDNSSocket(socket, kSocketDatagram, address, transport.bindAddress)) return -1;
  std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[kDatagramArea]);
  if (!area) return -1;
  for (int attempt = 0; attempt < kDNSUDPTries; attempt++) {
    if (transport.IsStopRequested()) break;
    int error = 0;
    if (socket.SendRaw(reinterpret_cast<const char*>(query), queryLength, &error) !=
        queryLength) {
      break;
    }
    const TryOutcome outcome = AwaitDatagram(socket, address, query, queryLength,
                                             DeadlineAfter(timeoutSeconds), transport,
                                             area.get(), reply);
    if (outcome == TryOutcome::kReply) return 0;
    // The flag stays set while the remaining tries run, so a later whole reply can return 0 with
    // truncated still true.
    if (outcome == TryOutcome::kTruncated) *truncated = true;
  }
  return -1;
}

int DNSExchangeTCP(const char* server, const DNSTransport& transport, const uint8_t* query,
                   int32_t queryLength, int timeoutSeconds, CStr* reply) {
  SocketAddress address;
  if (transport.IsStopRequested() || !ResolveDNSServer(server, transport.port, &address)) {
    return -1;
  }
  CSocket socket;
  if (!OpenDNSSocket(socket, kSocketStream, address, transport.bindAddress)) return -1;
  // Received into a local first, so the caller's reply stays untouched unless the check accepts
  // the message.
  CStr message;
  if (DNSTCPRoundTrip(socket, query, queryLength, DeadlineAfter(timeoutSeconds),
                      kDNSMaxMessageSize, transport, &message) != 0) {
    return -1;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(message.GetData());
  // A reply truncated even over TCP cannot be read whole; it is no answer.
  if (CheckDNSReply(query, queryLength, bytes, message.GetLength(),
                    QueryAsksRecursion(query, queryLength)) != DNSReplyCheck::kAccepted) {
    return -1;
  }
  reply->TakeBuffer(message);
  return 0;
}

int DNSExchange(const char* server, const DNSTransport& transport, const uint8_t* query,
                int32_t queryLength, int timeoutSeconds, CStr* reply) {
  bool truncated = false;
  if (DNSExchangeUDP(server, transport, query, queryLength, timeoutSeconds, reply,
                     &truncated) == 0) {
    return 0;
  }
  // Silence or a refusal ends here, so a server that does not answer costs no further TCP wait.
  if (!truncated) return -1;
  return DNSExchangeTCP(server, transport, query, queryLength, timeoutSeconds, reply);
}
