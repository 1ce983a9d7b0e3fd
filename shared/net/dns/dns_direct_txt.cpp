// The direct TXT query (see dns_direct_txt.h).
#include "shared/net/dns/dns_direct_txt.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_query.h"
#include "shared/net/dns/dns_reply_check.h"
#include "shared/net/dns/dns_reply_reader.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/dns/dns_socket_io.h"
#include "shared/net/socket/socket.h"

namespace {

// Looks up a TXT record by asking the configured servers directly. The server list is first
// reduced to dotted addresses, and the query is sent to all of them over UDP. A reply that is
// missing or not fully accepted leads to TCP, where the servers are asked in turn. Both paths use
// the same query bytes, against which replies are checked, and the accepted reply goes to one
// reader that takes its first TXT record. Each DirectServer owns its UDP socket, which must stay
// open while the replies are awaited.
struct DirectServer {
  SocketAddress address;
  std::unique_ptr<CSocket> socket;
};

// The configured servers that are dotted addresses (with their own port when the entry
// names one), in order.
std::vector<DirectServer> DottedServers(const CXSZList* servers, int port) {
  std::vector<DirectServer> result;
  // A null list gives no servers, and the lookup then ends without sending anything.
  for (int32_t index = 0; servers != nullptr && index < servers->GetCount(); index++) {
    uint32_t networkAddress = 0;
    std::string host;
    int entryPort = port;
    // The default port is passed in and stays in force when the entry names none.
    if (!SplitDNSServerEntry(servers->GetAt(index), &host, &entryPort) ||
        !ParseDottedIPv4(host.c_str(), &networkAddress)) {
      continue;
    }
    DirectServer server;
    server.address = MakeSocketAddress(networkAddress, entryPort);
    result.push_back(std::move(server));
  }
  return result;
}

// Sends the query to every server over UDP and waits for the first reply that counts.
// Answers the check of the reply taken (kRejected when none came).
DNSReplyCheck AskOverUDP(std::vector<DirectServer>& servers, const DNSTransport& transport,
                         const uint8_t* query, int32_t queryLength, CStr* reply) {
  std::vector<PollHandle> entries;
  std::vector<DirectServer*> owners;
  for (DirectServer& server : servers) {
    server.socket = std::make_unique<CSocket>();
    if (!OpenDNSSocket(*server.socket, kSocketDatagram, server.address,
                       transport.bindAddress)) {
      // A server whose socket cannot be opened gets no entry, so it is not waited for; TCP may
      // still try it.
      continue;
    }
    int error = 0;
    // A failed send ends the UDP attempt, as the network is then not usable.
    if (server.socket->SendRaw(reinterpret_cast<const char*>(query), queryLength, &error) !=
        queryLength) {
      return DNSReplyCheck::kRejected;
    }
    PollHandle entry;
    entry.handle = server.socket->GetHandle();
    entry.wanted = kPollReadable;
    entries.push_back(entry);
    // Owners and entries grow together, so one index names the same server in both. The pointers
    // stay valid because the servers vector is not resized here.
    owners.push_back(&server);
  }
  if (entries.empty()) return DNSReplyCheck::kRejected;
  uint8_t area[kDirectTXTMaxReply];
  // One deadline covers the whole wait. It is not moved when a datagram is dropped, so a stream of
  // useless replies cannot prolong the lookup.
  const int64_t deadline = DNSNowMs() + int64_t{kDirectTXTUDPSeconds} * 1000;
  for (;;) {
    bool anyOpen = false;
    for (PollHandle& entry : entries) {
      entry.happened = 0;
      // A handle of -1 marks a server given up after a receive error; once all are, waiting longer
      // would bring nothing.
      anyOpen = anyOpen || entry.handle >= 0;
    }
    if (!anyOpen) return DNSReplyCheck::kRejected;
    if (WaitDNSSockets(entries.data(), static_cast<int32_t>(entries.size()), deadline,
                       transport) <= 0) {
      return DNSReplyCheck::kRejected;
    }
    for (size_t index = 0; index < entries.size(); index++) {
      if (entries[index].happened == 0) continue;
      SocketAddress sender;
      const int32_t received =
          NetReceiveFrom(entries[index].handle, area, kDirectTXTMaxReply, &sender);
      if (received < 0) {
        const int error = SocketLastError();
        // An oversized datagram is dropped; a refusal from one server leaves the others
        // to wait for.
        if (error != WSAEWOULDBLOCK && error != WSAEMSGSIZE) entries[index].handle = -1;
        continue;
      }
      // The sockets may receive from elsewhere, so address and port are compared with the server
      // that this very socket asked.
      if (!IsSameDNSEndpoint(sender, owners[index]->address)) continue;
      const DNSReplyCheck check = CheckDNSReply(query, queryLength, area, received, false);
      if (check == DNSReplyCheck::kRejected) continue;
      // Reached for an accepted reply and for a truncated one; the caller tells them apart by the
      // returned check.
      reply->SetBytes(received, area);
      return check;
    }
  }
}

// Tries the servers one after the other until one gives an accepted reply. A failed connection, a
// failed exchange or a reply that does not pass the check moves on to the next server, and a stop
// request ends the search between servers.
bool AskOverTCP(const std::vector<DirectServer>& servers, const DNSTransport& transport,
                const uint8_t* query, int32_t queryLength, CStr* reply) {
  for (const DirectServer& server : servers) {
    if (transport.IsStopRequested()) return false;
    CSocket socket;
    if (!OpenDNSSocket(socket, kSocketStream, server.address, transport.bindAddress)) continue;
    CStr message;
    // Computed inside the loop, so a slow server does not use up the time of the next one.
    const int64_t deadline = DNSNowMs() + int64_t{kDirectTXTTCPSeconds} * 1000;
    if (DNSTCPRoundTrip(socket, query, queryLength, deadline, kDirectTXTMaxReply, transport,
                        &message) != 0) {
      continue;
    }
    if (CheckDNSReply(query, queryLength, reinterpret_cast<const uint8_t*>(message.GetData()),
                      message.GetLength(), false) != DNSReplyCheck::kAccepted) {
      continue;
    }
    reply->TakeBuffer(message);
    return true;
  }
  return false;
}

// The first TXT record of the answer section, its strings joined into out.
int ReadFirstTXTRecord(const uint8_t* reply, int32_t length, CStr& out) {
  CDNSReplyReader reader(reply, length);
  if (!reader.Start()) return kDNSFailure;
  const int responseCode = reader.GetHeader().ResponseCode();
  // A name error is told apart from the other codes, which all count as plain failure.
  if (responseCode == 3) return kDNSInvalid;
  if (responseCode != 0) return kDNSFailure;
  DNSRecord record;
  int step = 0;
  while ((step = reader.Next(&record)) == 1 && reader.GetSection() == kDNSAnswerSection) {
    if (record.type != kDNSTypeTXT) continue;
    CStr text;
    if (!ReadTXTStrings(reply, length, record, &text)) return kDNSFailure;
    // The text and its closing zero must fit the text area.
    if (text.GetLength() + 1 > kDirectTXTTextArea) return kDNSFailure;
    out.Assign(text);
    // Leaves at the first TXT record, even an empty one; later records are not looked at.
    return kDNSFound;
  }
  // A negative step is a malformed reply; otherwise the answer section ended without a TXT record.
  return step < 0 ? kDNSFailure : kDNSEmptyResponse;
}

}  // namespace

int QueryTXTDirect(const CXSZList* servers, const DNSTransport& transport, const char* name,
                   CStr& out) {
  uint8_t query[kDNSQueryBufferSize];
  const int32_t queryLength =
      BuildDirectTXTQuery(name, NewDNSQueryId(), query, kDNSQueryBufferSize);
  // A name that cannot be put into a query is refused before any socket is opened.
  if (queryLength < 0) return kDNSFailure;

  std::vector<DirectServer> dotted = DottedServers(servers, transport.port);
  CStr reply;
  const DNSReplyCheck udp = AskOverUDP(dotted, transport, query, queryLength, &reply);
  bool answered = udp == DNSReplyCheck::kAccepted;
  if (!answered) {
    // A truncated UDP reply may have left its bytes here.
    reply.Empty();
    answered = AskOverTCP(dotted, transport, query, queryLength, &reply);
  }
  // Reads the last socket error, so no other socket call may be put between the failed attempts
  // and this line.
  if (!answered) return SocketLastError() == WSATRY_AGAIN ? kDNSWaiting : kDNSFailure;
  return ReadFirstTXTRecord(reinterpret_cast<const uint8_t*>(reply.GetData()),
                            reply.GetLength(), out);
}
