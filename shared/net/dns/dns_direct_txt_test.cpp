// Tests of the direct TXT query against scripted servers: only the answer from a queried
// server that echoes the random ID and the question counts; the result codes; the TCP
// path and its size limit.
#include "shared/net/dns/dns_direct_txt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/threads/single_lock.h"
#include "shared/net/dns/dns_resolver.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/dns/testing/scripted_dns_server.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

using Handler = ScriptedDNSServer::Handler;

struct Outcome {
  int result;
  std::string text;
};

// Runs one lookup in the calling thread. The single port is the default for all servers, since the
// entries used here name none; servers that are to answer together must therefore share a port
// number on different addresses.
Outcome Ask(const std::vector<const char*>& servers, int port, const char* name) {
  CXSZList list;
  for (const char* server : servers) list.AddCopy(server);
  DNSTransport transport;
  transport.port = port;
  CStr out;
  const int result = QueryTXTDirect(&list, transport, name, out);
  return {result, out.GetTextOrEmpty()};
}

// Wraps a function that makes reply bytes from the query into a handler that sends them. It
// ignores whether the query came over UDP or TCP, so both get the same reply.
Handler AnswerWith(std::function<std::string(const std::string&)> make) {
  return [make](ScriptedDNSServer& self, const std::string& query, bool) { self.Reply(make(query)); };
}

// Answers the name that was asked with a single TXT record; each list element becomes one
// character-string of it.
std::string TXTAnswer(const std::string& query, std::initializer_list<std::string> strings) {
  return TestReply(query).Answer(ReadTestQuestion(query).name, kDNSTypeTXT, 60, TXTData(strings)).Bytes();
}

// Sends five datagrams that must not count before the real one. Each is wrong in one respect only,
// so a missing check would let "p=forged" through as the result. The test also shows that dropping
// a datagram does not end the wait.
TEST(DNSDirectTXT, ForgedDatagramsAreDroppedAndTheRealAnswerTaken) {
  ScriptedDNSServer server([](ScriptedDNSServer& self, const std::string& query, bool) {
    const TestQuestion question = ReadTestQuestion(query);
    const std::string forged = TXTData({"p=forged"});
    // The flipped lowest bit gives an ID that is wrong in every run, although the real ID is
    // random.
    self.Reply(TestReply(query).Id(question.id ^ 1).Answer(question.name, kDNSTypeTXT, 60, forged).Bytes());
    self.ReplyFromOtherPort(TestReply(query).Answer(question.name, kDNSTypeTXT, 60, forged).Bytes());
    // The name is a compression pointer to the offset just behind the query's length. With the
    // question repeated, that is where this answer itself begins, so the name points at itself and
    // must not send the reader round forever.
    self.Reply(TestReply(query).RawAnswer(WireUInt16(0xC000 | static_cast<uint16_t>(query.size())),
                                          kDNSTypeTXT, forged).Bytes());
    // The response bit is clear in these flags, so the message is a query and not a reply.
    self.Reply(TestReply(query).Flags(0x01, 0).Answer(question.name, kDNSTypeTXT, 60, forged).Bytes());
    std::string longName;  // 305 bytes: beyond the 255 a name may have
    for (int index = 0; index < 5; index++) longName += std::string(60, 'n') + ".";
    self.Reply(TestReply(query).Answer(longName, kDNSTypeTXT, 60, forged).Bytes());
    // Two strings, so the expected text also shows that they are joined without a separator.
    self.Reply(TXTAnswer(query, {"v=DKIM1; k=rsa; ", "p=real"}));
  });
  ASSERT_TRUE(server.Start());
  const Outcome outcome = Ask({"127.0.0.1"}, server.Port(), "sel._domainkey.example.test");
  EXPECT_EQ(outcome.result, kDNSFound);
  EXPECT_EQ(outcome.text, "v=DKIM1; k=rsa; p=real");
}

// 255 bytes are the most that one character-string can hold, as its length is a single byte.
std::string Run255(char c) { return std::string(255, c); }

// Each case starts its own server, which gives one fixed kind of reply. A failing response code is
// still a valid reply over UDP, so it decides the result; the text must be empty in every case
// that is not kDNSFound.
TEST(DNSDirectTXT, ResultCodes) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> reply;
    int result;
    std::string text;
  };
  const Case cases[] = {
      {"first record only",
       [](const std::string& q) {
         const std::string name = ReadTestQuestion(q).name;
         // The CNAME in front must be passed over, and the second TXT record must not be joined to
         // the first.
         return TestReply(q).Answer(name, kDNSTypeCNAME, 60, NameData("x.example.test"))
             .Answer(name, kDNSTypeTXT, 60, TXTData({"one", "two"}))
             .Answer(name, kDNSTypeTXT, 60, TXTData({"three"})).Bytes();
       },
       kDNSFound, "onetwo"},
      {"empty first record", [](const std::string& q) { return TXTAnswer(q, {""}); }, kDNSFound, ""},
      {"name error", [](const std::string& q) { return TestReply(q).Flags(0x81, 0x83).Bytes(); },
       kDNSInvalid, ""},
      {"server failure", [](const std::string& q) { return TestReply(q).Flags(0x81, 0x82).Bytes(); },
       kDNSFailure, ""},
      {"no TXT record",
       [](const std::string& q) {
         return TestReply(q).Answer(ReadTestQuestion(q).name, kDNSTypeA, 60, AData(1, 2, 3, 4)).Bytes();
       },
       kDNSEmptyResponse, ""},
      // 4 strings of 255 bytes and one of 3: 1,023 bytes and the closing zero.
      {"exactly fills the text area",
       [](const std::string& q) { return TXTAnswer(q, {Run255('a'), Run255('b'), Run255('c'), Run255('d'), "eee"}); },
       kDNSFound, Run255('a') + Run255('b') + Run255('c') + Run255('d') + "eee"},
      {"one byte too long for the text area",
       [](const std::string& q) { return TXTAnswer(q, {Run255('a'), Run255('b'), Run255('c'), Run255('d'), "eeee"}); },
       kDNSFailure, ""},
  };
  for (const Case& c : cases) {
    ScriptedDNSServer server(AnswerWith(c.reply));
    ASSERT_TRUE(server.Start());
    const Outcome outcome = Ask({"127.0.0.1"}, server.Port(), "key.example.test");
    EXPECT_EQ(outcome.result, c.result) << c.what;
    EXPECT_EQ(outcome.text, c.text) << c.what;
  }
}

TEST(DNSDirectTXT, RefusedNamesAndUnusableServersSendNothing) {
  std::atomic<int> queries{0};
  ScriptedDNSServer server([&queries](ScriptedDNSServer&, const std::string&, bool) { queries++; });
  ASSERT_TRUE(server.Start());
  // A label may have at most 63 bytes, so this one is too long by one.
  const std::string longLabel = std::string(64, 'k') + ".example.test";
  EXPECT_EQ(Ask({"127.0.0.1"}, server.Port(), longLabel.c_str()).result, kDNSFailure);
  EXPECT_EQ(Ask({"127.0.0.1"}, server.Port(), "a\\12.example.test").result, kDNSFailure);
  // Neither entry is a dotted address, so the list of servers to ask ends up empty.
  EXPECT_EQ(Ask({"localhost", ""}, server.Port(), "x.example.test").result, kDNSFailure)
      << "only dotted addresses are asked";
  // The count covers all three lookups: the refusals must come before anything is sent.
  EXPECT_EQ(queries.load(), 0);
}

// The silent server stands first in the list. Asking the servers in turn would spend the whole UDP
// wait on it, whereas asking them at once brings the second server's answer right away.
TEST(DNSDirectTXT, EveryServerIsAskedAndTheFirstAnswerTaken) {
  ScriptedDNSServer silent([](ScriptedDNSServer&, const std::string&, bool) {});
  ASSERT_TRUE(silent.Start("127.0.0.1"));
  ScriptedDNSServer answering(AnswerWith([](const std::string& q) { return TXTAnswer(q, {"p=second"}); }));
  // Takes the port the silent server was given, because the lookup uses one port for both
  // addresses.
  ASSERT_TRUE(answering.Start("127.0.0.2", silent.Port()));
  const Outcome outcome = Ask({"127.0.0.1", "127.0.0.2"}, silent.Port(), "k.example.test");
  EXPECT_EQ(outcome.result, kDNSFound);
  EXPECT_EQ(outcome.text, "p=second");
  // The answer may arrive before the silent server has counted its query, so the count gets up to
  // 100 waits of 10 ms.
  for (int wait = 0; wait < 100 && silent.UDPQueries() == 0; wait++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(silent.UDPQueries(), 1) << "the silent server was asked too";
}

TEST(DNSDirectTXT, TruncationLeadsToTCPWithItsSizeLimit) {
  for (const int strings : {6, 9}) {
    ScriptedDNSServer server([strings](ScriptedDNSServer& self, const std::string& query, bool tcp) {
      if (!tcp) {
        // Over UDP the reply only carries the truncation flag and no record, so the text can come
        // from TCP alone.
        self.Reply(TestReply(query).Flags(0x83, 0x80).Bytes());
        return;
      }
      TestReply reply(query);
      for (int index = 0; index < strings; index++) {
        reply.Answer(ReadTestQuestion(query).name, kDNSTypeTXT, 60, TXTData({std::string(200, 'x')}));
      }
      self.Reply(reply.Bytes());
    });
    ASSERT_TRUE(server.Start());
    const Outcome outcome = Ask({"127.0.0.1"}, server.Port(), "big.example.test");
    // Holds for both sizes: the oversized reply is not asked for a second time.
    EXPECT_EQ(server.TCPQueries(), 1);
    // 6 records of 200 bytes fit the 2,048-byte reply area; 9 do not.
    EXPECT_EQ(outcome.result, strings == 6 ? kDNSFound : kDNSFailure) << strings;
    if (strings == 6) {
      // Six records were sent, but the text is that of the first one only.
      EXPECT_EQ(outcome.text, std::string(200, 'x'));
    }
  }
}

TEST(DNSDirectTXT, AnEmptyFirstRecordIsCachedAsAFailure) {
  ScriptedDNSServer server(AnswerWith([](const std::string& q) { return TXTAnswer(q, {""}); }));
  ASSERT_TRUE(server.Start());
  // Declared before the resolver and therefore destroyed after it, so the folder outlives the
  // resolver that was given a path in it.
  ScopedTestFolder folder;
  CDNSResolver resolver;
  auto servers = std::make_unique<CXSZList>();
  servers->AddCopy("127.0.0.1");
  resolver.SetServers(std::move(servers));
  resolver.SetServerPort(server.Port());
  resolver.Init(folder.Join("test").c_str());
  CStr out;
  int result = kDNSWaiting;
  // The resolver answers kDNSWaiting until the lookup is done, so it is asked again for up to
  // 2,000 passes of 5 ms, about ten seconds.
  for (int pass = 0; pass < 2000 && (result = resolver.LookupTXT("k.example.test", out)) == kDNSWaiting; pass++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The direct query itself reports an empty first record as found; the resolver turns it into a
  // failure.
  EXPECT_EQ(result, kDNSFailure);
  // TXT lookups are stored under the name with a "__txt__." prefix, so the worker and the entry
  // are both looked up by that key.
  CDNSLookupWorker* worker = resolver.GetWorker("__txt__.k.example.test");
  // Held until the end of the test, as the entry is read through a pointer into the worker's data.
  CSingleLock guard(worker->GetLock(), 1);
  CLookupEntry* entry = worker->FindEntry("__txt__.k.example.test");
  ASSERT_NE(entry, nullptr);
  // The clock may tick over a second between the store and this read.
  EXPECT_NEAR(entry->expiry - resolver.Now(), 300, 1);
}

}  // namespace
