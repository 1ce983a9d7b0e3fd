// Tests of the query exchanges against scripted servers: forged and malformed datagrams
// are dropped while the real answer behind them is taken, truncation leads to TCP, and
// no wait outlasts its time-out or a stop request.
#include "shared/net/dns/dns_exchange.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/threads/thread.h"
#include "shared/net/dns/dns_answer_parser.h"
#include "shared/net/dns/dns_query.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/dns/dns_socket_io.h"
#include "shared/net/dns/testing/scripted_dns_server.h"

namespace {

// Runs the exchange functions against ScriptedDNSServer instances on the loopback address, whose
// callbacks build each reply from the query they receive. A test makes a Query with MakeQuery,
// points a DNSTransport at the server's port with TransportTo, and then checks the return value,
// the parsed addresses and how many queries the server counted. Elapsed time is measured where an
// early or bounded end matters. The last tests cover server entry parsing and socket options
// without exchanging a query.
struct Query {
  uint8_t bytes[kDNSQueryBufferSize];
  int32_t length;
};

Query MakeQuery(const char* name, uint16_t type) {
  Query query;
  query.length = BuildDNSQuery(name, type, true, NewDNSQueryId(), query.bytes, sizeof query.bytes);
  return query;
}

// The parser's return value is not looked at; a reply that does not parse shows up as text that
// differs from the expected addresses.
std::string AddressesIn(const CStr& reply) {
  CStr text;
  int32_t ttl = 0;
  ParseDNSAnswer(reinterpret_cast<const uint8_t*>(reply.GetData()), reply.GetLength(), kDNSKindA,
                 text, &ttl);
  return text.GetTextOrEmpty();
}

// Only the port differs from the defaults, so these exchanges have no stop owner and no chosen
// local address.
DNSTransport TransportTo(const ScriptedDNSServer& server) {
  DNSTransport transport;
  transport.port = server.Port();
  return transport;
}

// Every kind of datagram a hostile or broken server might send first.
void SendHostileDatagrams(ScriptedDNSServer& server, const std::string& query) {
  const std::string evil = AData(6, 6, 6, 6);
  const TestQuestion question = ReadTestQuestion(query);
  // XOR with a nonzero constant guarantees an ID different from the query's.
  server.Reply(TestReply(query).Id(question.id ^ 0x5A5A).Answer(question.name, kDNSTypeA, 60, evil).Bytes());
  // The content is entirely right here; only the sender's port gives it away.
  server.ReplyFromOtherPort(TestReply(query).Answer(question.name, kDNSTypeA, 60, evil).Bytes());
  // The answer's owner starts right behind the echoed question: a pointer to itself.
  const auto ownerOffset = static_cast<uint16_t>(query.size());
  // The two top bits of 0xC000 mark a compression pointer and the low 14 hold the offset: behind a
  // 34-byte query it is 0xC022, which points at byte 34, the pointer itself.
  server.Reply(TestReply(query).RawAnswer(WireUInt16(0xC000 | ownerOffset), kDNSTypeA, evil).Bytes());
  std::string longName;
  // Each label is within the limit of 63, but five of them take 5 * 61 + 1 = 306 bytes on the
  // wire, over the 255 allowed for a whole name.
  for (int index = 0; index < 5; index++) longName += std::string(60, 'x') + ".";
  server.Reply(TestReply(query).Answer(longName, kDNSTypeA, 60, evil).Bytes());
  // A CNAME whose target name points back at its own first label.
  const auto dataOffset =
      static_cast<uint16_t>(query.size() + EncodeTestName(question.name).size() + 10);
  // The 10 in the offset skips type, class, TTL and data length (2 + 2 + 4 + 2). The target is the
  // label "z" followed by a pointer back to it, so a reader that follows pointers without a limit
  // would never finish.
  server.Reply(TestReply(query).Answer(question.name, kDNSTypeCNAME, 60,
                                       "\x01z" + WireUInt16(0xC000 | dataOffset)).Bytes());
  std::string otherQuery = query;
  // The header is followed by the label's length byte, so + 1 reaches its first letter: 'w' (0x77)
  // becomes 'v' (0x76). The ID still matches, which leaves the question as the only difference.
  otherQuery[kDNSHeaderSize + 1] ^= 0x01;  // another first letter: another question
  server.Reply(TestReply(otherQuery).Answer(question.name, kDNSTypeA, 60, evil).Bytes());
  // 0x81 marks a response with recursion desired, while the zero second byte leaves recursion
  // available clear.
  server.Reply(TestReply(query).Flags(0x81, 0x00).Answer(question.name, kDNSTypeA, 60, evil).Bytes());
  // Two answers are announced and one is present, so reading the second would run past the end.
  server.Reply(TestReply(query).ClaimAnswers(2).Answer(question.name, kDNSTypeA, 60, evil).Bytes());
  // The explicit length is needed because the leading zero byte would otherwise end the string at
  // once. Two bytes hold an ID and nothing more of the header.
  server.Reply(std::string("\x00\x01", 2));
}

TEST(DNSExchange, HostileDatagramsAreDroppedAndTheRealAnswerTaken) {
  ScriptedDNSServer server([](ScriptedDNSServer& self, const std::string& query, bool) {
    SendHostileDatagrams(self, query);
    self.Reply(TestReply(query).Answer(ReadTestQuestion(query).name, kDNSTypeA, 60,
                                       AData(192, 0, 2, 7)).Bytes());
  });
  ASSERT_TRUE(server.Start());
  const Query query = MakeQuery("www.example.test", kDNSTypeA);
  CStr reply;
  // Starts as true so that the check below proves the call clears it.
  bool truncated = true;
  ASSERT_EQ(DNSExchangeUDP("127.0.0.1", TransportTo(server), query.bytes, query.length, 5, &reply,
                           &truncated), 0);
  EXPECT_FALSE(truncated);
  EXPECT_EQ(AddressesIn(reply), "192.0.2.7");
  // A count of one shows that dropped datagrams do not use up a try.
  EXPECT_EQ(server.UDPQueries(), 1) << "the real answer came within the first try";
}

TEST(DNSExchange, OnlyHostileDatagramsMeanNoReply) {
  ScriptedDNSServer server([](ScriptedDNSServer& self, const std::string& query, bool) {
    SendHostileDatagrams(self, query);
  });
  ASSERT_TRUE(server.Start());
  const Query query = MakeQuery("www.example.test", kDNSTypeA);
  CStr reply;
  bool truncated = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DNSExchangeUDP("127.0.0.1", TransportTo(server), query.bytes, query.length, 1, &reply,
                           &truncated), -1);
  EXPECT_FALSE(truncated);
  EXPECT_EQ(server.UDPQueries(), kDNSUDPTries);
  // Three tries of 1 second make about 3 seconds; waits restarted by each dropped datagram could
  // go beyond that.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(DNSExchange, TruncatedRepliesAreAskedThreeTimesThenOverTCP) {
  ScriptedDNSServer server([](ScriptedDNSServer& self, const std::string& query, bool tcp) {
    const std::string name = ReadTestQuestion(query).name;
    if (!tcp) {
      // 0x83 is a response with the truncated and recursion desired bits set, and 0x80 is
      // recursion available. Without the latter the reply could be refused before its truncation
      // counted.
      self.Reply(TestReply(query).Flags(0x83, 0x80).Bytes());
      return;
    }
    TestReply reply(query);
    // Even with compressed names a record takes 16 bytes, so 40 of them need at least 640, more
    // than the 512 of a classic UDP reply.
    for (int index = 0; index < 40; index++) {
      reply.Answer(name, kDNSTypeA, 60, AData(10, 0, 0, static_cast<uint8_t>(index)));
    }
    self.Reply(reply.Bytes());
  });
  ASSERT_TRUE(server.Start());
  const Query query = MakeQuery("many.example.test", kDNSTypeA);
  CStr reply;
  ASSERT_EQ(DNSExchange("127.0.0.1", TransportTo(server), query.bytes, query.length, 5, &reply), 0);
  EXPECT_EQ(server.UDPQueries(), 3);
  EXPECT_EQ(server.TCPQueries(), 1);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(AddressesIn(reply).rfind("10.0.0.0,10.0.0.1,", 0), 0u);
  EXPECT_GT(reply.GetLength(), 512);
}

TEST(DNSExchange, BadTCPRepliesFail) {
  // Puts the correct 2-byte length in front, so that the cases using it fail on the message and
  // not on the framing.
  auto framed = [](const std::string& bytes) {
    return WireUInt16(static_cast<uint16_t>(bytes.size())) + bytes;
  };
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> stream;  // what the server writes
  };
  const Case cases[] = {
      {"other ID", [&](const std::string& q) { return framed(TestReply(q).Id(1).Bytes()); }},
      {"malformed", [&](const std::string& q) { return framed(TestReply(q).ClaimAnswers(1).Bytes()); }},
      {"shorter than announced, then closed",
       [](const std::string& q) {
         const std::string reply = TestReply(q).Bytes();
         // Announces 40 bytes more than follow, so the read ends when the connection closes and
         // not when the length is in.
         return WireUInt16(static_cast<uint16_t>(reply.size() + 40)) + reply;
       }},
      {"announced length below a header",
       [](const std::string&) { return WireUInt16(5) + std::string(5, '\0'); }},
  };
  for (const Case& c : cases) {
    ScriptedDNSServer server([&c](ScriptedDNSServer& self, const std::string& query, bool) {
      // The stream already carries its own length, wrong or right, and goes out as it is.
      self.ReplyRaw(c.stream(query));
    });
    ASSERT_TRUE(server.Start());
    const Query query = MakeQuery("example.test", kDNSTypeA);
    CStr reply;
    constexpr int kTimeOutSeconds = 3;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DNSExchangeTCP("127.0.0.1", TransportTo(server), query.bytes, query.length,
                             kTimeOutSeconds, &reply), -1)
        << c.what;
    // Failed on the reply, not by the time-out, which takes all of its time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kTimeOutSeconds)) << c.what;
  }
}

TEST(DNSExchange, AStopRequestEndsTheWait) {
  ScriptedDNSServer silent([](ScriptedDNSServer&, const std::string&, bool) {});
  ASSERT_TRUE(silent.Start());
  CThread owner("stopper");
  // The stop is requested before the exchange begins, so DNSExchangeUDP leaves its loop ahead of
  // the first send and, with truncated false, no TCP follows.
  owner.RequestStop();
  DNSTransport transport = TransportTo(silent);
  transport.stopOwner = &owner;
  const Query query = MakeQuery("example.test", kDNSTypeA);
  CStr reply;
  constexpr int kTimeOutSeconds = 60;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DNSExchange("127.0.0.1", transport, query.bytes, query.length, kTimeOutSeconds, &reply), -1);
  // Ended by the stop, not by the time-out, which takes all of its time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kTimeOutSeconds));
  // The null address is never reached: an empty entry already fails in SplitDNSServerEntry.
  EXPECT_FALSE(ResolveDNSServer("", 53, nullptr));
}

TEST(DNSExchange, ServerEntriesMayCarryTheirPort) {
  const struct {
    const char* entry;
    bool valid;
    const char* host;
    int port;
  } cases[] = {{"127.0.0.1", true, "127.0.0.1", 53},     {"127.0.0.1:5353", true, "127.0.0.1", 5353},
               {"ns.example.:65535", true, "ns.example.", 65535}, {"127.0.0.1:1", true, "127.0.0.1", 1},
               {"127.0.0.1:0", false, "", 0},            {"127.0.0.1:65536", false, "", 0},
               {"127.0.0.1:", false, "", 0},             {"127.0.0.1:53x", false, "", 0},
               {"127.0.0.1:-53", false, "", 0},          {"127.0.0.1:1:2", false, "", 0},
               {":53", false, "", 0},                    {"", false, "", 0},
               {"127.0.0.1:000053", false, "", 0}};
  for (const auto& c : cases) {
    std::string host;
    // Preset to 53, so the entry without a port also shows that the split leaves the given port
    // alone.
    int port = 53;
    EXPECT_EQ(SplitDNSServerEntry(c.entry, &host, &port), c.valid) << c.entry;
    // After a failure the outputs mean nothing: ":53", for one, has already emptied host when it
    // is refused.
    if (!c.valid) continue;
    EXPECT_EQ(host, c.host) << c.entry;
    EXPECT_EQ(port, c.port) << c.entry;
  }
  SocketAddress address;
  // Dotted addresses need no name lookup, so these checks do not depend on the machine's resolver.
  ASSERT_TRUE(ResolveDNSServer("127.0.0.1:5353", 53, &address));
  EXPECT_EQ(SocketAddressPort(address), 5353) << "the entry's port wins over the transport's";
  ASSERT_TRUE(ResolveDNSServer("127.0.0.1", 5300, &address));
  EXPECT_EQ(SocketAddressPort(address), 5300);
  EXPECT_FALSE(ResolveDNSServer("127.0.0.1:x", 53, &address));
}

// With SO_REUSEADDR the kernel may give a client socket the very port a server holds
// (a test server on an ephemeral port: the query then came back to the asking socket
// itself, about once in 15,000 queries), so DNS sockets never set it.
TEST(DNSExchange, SocketsShareNoLocalPort) {
  ScriptedDNSServer listening([](ScriptedDNSServer&, const std::string&, bool) {});
  ASSERT_TRUE(listening.Start());
  SocketAddress server;
  ASSERT_TRUE(ResolveDNSServer("127.0.0.1", listening.Port(), &server));
  for (int kind : {kSocketDatagram, kSocketStream}) {
    CSocket socket;
    ASSERT_TRUE(OpenDNSSocket(socket, kind, server, "127.0.0.1")) << kind;
    // Starts at -1 so that the 0 expected below can only come from getsockopt.
    int reuse = -1;
    socklen_t size = sizeof reuse;
    ASSERT_EQ(getsockopt(socket.GetHandle(), SOL_SOCKET, SO_REUSEADDR, &reuse, &size), 0);
    EXPECT_EQ(reuse, 0) << kind;
  }
}

}  // namespace
