// Tests of the root walk against a small fake hierarchy of scripted servers on loopback
// addresses (root 127.0.0.2, "test." 127.0.0.3, "example.test." 127.0.0.4), with a test
// roots file: delegations followed down to the domain, referral loops cut, depth bounded.
#include "shared/net/dns/dns_root_walk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_resolver.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/dns/testing/scripted_dns_server.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// A server that answers from a table: "<name>/<type>" -> the reply to build; anything
// else gets a name error.
using ReplyMaker = std::function<std::string(const std::string& query)>;

// Runs the walk against scripted servers whose replies come from a table keyed by question name
// and type. Table turns such a map into a server handler, and Referral and Authoritative build the
// NS replies to put in it. The fixture's Serve starts each server on one common port, and MakeWalk
// then writes the roots file and builds a walk for that port, so servers have to be started first.
// The tests check the result codes and also which questions reached each server, since that shows
// where a search was cut.
ScriptedDNSServer::Handler Table(std::map<std::string, ReplyMaker> table) {
  return [table](ScriptedDNSServer& self, const std::string& query, bool) {
    const TestQuestion question = ReadTestQuestion(query);
    const auto found = table.find(question.name + "/" + std::to_string(question.type));
    self.Reply(found != table.end() ? found->second(query)
                                    : TestReply(query).Flags(0x84, 0x03).Bytes());
  };
}

// Puts the NS records in the authority section, which is what makes FindNS and QueryMXAt treat the
// reply as a referral. The list must not be empty, because its first entry also names the glue
// record.
ReplyMaker Referral(const std::string& zone, std::vector<std::string> servers) {
  return [zone, servers](const std::string& query) {
    TestReply reply(query);
    reply.Flags(0x80, 0x00);
    for (const std::string& server : servers) reply.Authority(zone, kDNSTypeNS, 3600, NameData(server));
    // Glue the walk does not use.
    reply.Additional(servers[0], kDNSTypeA, 3600, AData(192, 0, 2, 99));
    return reply.Bytes();
  };
}

// Puts the NS records in the answer section, where FindNS takes them as the final result and ends
// its search.
ReplyMaker Authoritative(const std::string& zone, std::vector<std::string> servers) {
  return [zone, servers](const std::string& query) {
    TestReply reply(query);
    reply.Flags(0x84, 0x00);
    for (const std::string& server : servers) reply.Answer(zone, kDNSTypeNS, 3600, NameData(server));
    return reply.Bytes();
  };
}

class DNSRootWalkTest : public ::testing::Test {
 protected:
  // Starts a server at the address on the shared port (the first one chooses it).
  ScriptedDNSServer& Serve(const char* address, std::map<std::string, ReplyMaker> table) {
    // Held by pointer, so the reference returned below stays valid when later calls make the
    // vector grow.
    servers.push_back(std::make_unique<ScriptedDNSServer>(Table(std::move(table))));
    EXPECT_TRUE(servers.back()->Start(address, port, false)) << address;
    // A walk's transport has a single port for all servers, so each later server must listen on
    // the port that the first one got.
    port = servers.back()->Port();
    return *servers.back();
  }

  // Copies the current port into the transport, so call it after at least one Serve. The walk
  // keeps its own copy of the path, and the temporary string may go.
  CDNSRootWalk MakeWalk() {
    WriteTestFile(folder.Join("testmxroots"), "127.0.0.2.\r\n");
    DNSTransport transport;
    transport.port = port;
    return CDNSRootWalk(folder.Join("testmxroots").c_str(), transport);
  }

  // Builds the second half of a table key, in the same form as Table's lookup: the type number
  // after a slash. Despite the name it serves MX keys too.
  std::string NS(uint16_t type = kDNSTypeNS) { return "/" + std::to_string(type); }

  // The hierarchy of "example.test": root -> "test." -> the domain's own server.
  void ServeExampleHierarchy() {
    root = &Serve("127.0.0.2", {
        {"test." + NS(), Referral("test.", {"127.0.0.3."})},
        {"example.test." + NS(), Referral("test.", {"127.0.0.3."})},
    });
    tld = &Serve("127.0.0.3", {
        {"test." + NS(), Authoritative("test.", {"127.0.0.3."})},
        {"example.test." + NS(), Referral("example.test.", {"127.0.0.9.", "127.0.0.4."})},
    });
    domain = &Serve("127.0.0.4", {
        {"example.test." + NS(), Authoritative("example.test.", {"127.0.0.4."})},
        {"example.test." + NS(kDNSTypeMX),
         [](const std::string& query) {
           // The less preferred host is listed first on purpose: the hosts come out in the right
           // order only if they are sorted by preference, 5 before 10.
           return TestReply(query).Flags(0x84, 0x00)
               .Answer("example.test.", kDNSTypeMX, 700, MXData(10, "mx1.example.test."))
               .Answer("example.test.", kDNSTypeMX, 900, MXData(5, "mx0.example.test."))
               .Bytes();
         }},
    });
  }

  // These three stay null until ServeExampleHierarchy runs; they point into servers, which owns
  // the objects.
  ScriptedDNSServer* root = nullptr;
  ScriptedDNSServer* tld = nullptr;
  ScriptedDNSServer* domain = nullptr;

  ScopedTestFolder folder;
  // 0 lets the first server choose a port.
  int port = 0;
  std::vector<std::unique_ptr<ScriptedDNSServer>> servers;
};

// The root refers "test." to .3, which answers for it and then refers "example.test." to .9 and
// .4. The last server sees its name twice, once for NS and once for MX.
TEST_F(DNSRootWalkTest, WalksDownTheDelegationsAndAsksTheDomainsServers) {
  ServeExampleHierarchy();
  CDNSRootWalk walk = MakeWalk();
  std::unique_ptr<CSZList> hosts;
  int32_t timeToLive = 0;
  ASSERT_EQ(walk.ResolveMXFromRoots("example.test", hosts, &timeToLive), kDNSFound);
  ASSERT_TRUE(hosts);
  ASSERT_EQ(hosts->GetCount(), 2);
  EXPECT_STREQ(hosts->GetAt(0), "mx0.example.test");
  EXPECT_STREQ(hosts->GetAt(1), "mx1.example.test");
  EXPECT_EQ(timeToLive, 700);
  EXPECT_EQ(root->Questions(), std::vector<std::string>{"test."});
  EXPECT_EQ(tld->Questions(), (std::vector<std::string>{"test.", "example.test."}));
  // 127.0.0.9 is listed first but nothing answers there; the walk goes on to .4.
  EXPECT_EQ(domain->Questions(), (std::vector<std::string>{"example.test.", "example.test."}));
}

TEST_F(DNSRootWalkTest, AResolverWithoutServersWalksFromItsRootsFile) {
  ServeExampleHierarchy();
  CDNSResolver resolver;
  resolver.SetServerPort(port);
  resolver.Init(folder.Join("test").c_str());
  // Init wrote the root servers' names; the test points the walk at its own root.
  WriteTestFile(folder.Join("testmxroots"), "127.0.0.2.\r\n");
  std::unique_ptr<CSZList> hosts;
  int result = kDNSWaiting;
  // Each call either reports that the lookup is still waiting or gives the final result. 2000
  // passes of 5 ms bound the sleeping to about 10 seconds, so a stuck lookup fails the test
  // instead of hanging it.
  for (int pass = 0; pass < 2000 && (result = resolver.LookupMX("example.test", hosts, 0)) == kDNSWaiting;
       pass++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(result, kDNSFound);
  ASSERT_EQ(hosts->GetCount(), 2);
  EXPECT_STREQ(hosts->GetAt(0), "mx0.example.test");
  EXPECT_STREQ(hosts->GetAt(1), "mx1.example.test");
  std::unique_ptr<CSZList> direct;
  EXPECT_EQ(resolver.LookupMX("example.test", direct, 1), kDNSFound) << "synchronous walk";
  EXPECT_EQ(direct->GetCount(), 2);
}

// Server .3 refers to .5, and .5 back to .3 and to itself. Both are marked as asked by then, so
// the stack runs empty and the search ends.
TEST_F(DNSRootWalkTest, ReferralsThatLoopEndTheBranch) {
  Serve("127.0.0.2", {{"test." + NS(), Authoritative("test.", {"127.0.0.3."})}});
  ScriptedDNSServer& tld = Serve("127.0.0.3", {
      {"loop.test." + NS(), Referral("loop.test.", {"127.0.0.5."})},
      {"loop.test." + NS(kDNSTypeMX), Referral("loop.test.", {"127.0.0.5."})},
  });
  ScriptedDNSServer& looping = Serve("127.0.0.5", {
      {"loop.test." + NS(), Referral("loop.test.", {"127.0.0.3.", "127.0.0.5."})},
      {"loop.test." + NS(kDNSTypeMX), Referral("loop.test.", {"127.0.0.3.", "127.0.0.5."})},
  });
  CDNSRootWalk walk = MakeWalk();
  EXPECT_EQ(walk.FindNS("127.0.0.3.", "loop.test.", *std::make_unique<CSZList>()), kDNSNoNameServer);
  std::unique_ptr<CSZList> hosts;
  int32_t timeToLive = 0;
  // The NS search for "loop.test." fails again here, so the walk stays with .3, the server of
  // "test.", and asks it for MX. That search loops in the same way, and no host is found.
  EXPECT_EQ(walk.ResolveMXFromRoots("loop.test", hosts, &timeToLive), kDNSNoMX);
  // The list is created only when hosts are appended, so a failed resolution leaves the pointer
  // null.
  EXPECT_EQ(hosts, nullptr);
  // FindNS once and the walk once: each server is asked once per search and zone.
  EXPECT_EQ(looping.UDPQueries(), 3) << "two NS searches and one MX search";
  EXPECT_EQ(tld.UDPQueries(), 3);
}

TEST_F(DNSRootWalkTest, ReferralChainsAreFollowedOnlySoDeep) {
  // 127.0.0.10 refers to .11, which refers to .12, and so on.
  std::vector<ScriptedDNSServer*> chain;
  // With a depth limit of 8 this starts 12 servers, .10 to .21, three more than the search may
  // reach.
  for (int index = 10; index < 10 + kRootWalkMaxDepth + 4; index++) {
    const std::string next = "127.0.0." + std::to_string(index + 1) + ".";
    const std::string address = "127.0.0." + std::to_string(index);
    chain.push_back(&Serve(address.c_str(), {{"deep.test." + NS(), Referral("deep.test.", {next})}}));
  }
  CDNSRootWalk walk = MakeWalk();
  CSZList found;
  EXPECT_EQ(walk.FindNS("127.0.0.10.", "deep.test.", found), kDNSNoNameServer);
  for (size_t depth = 0; depth < chain.size(); depth++) {
    // The start is depth 0, so depths 0 to 8 make nine servers with one query each, .10 to .18;
    // .19 and later must see none.
    EXPECT_EQ(chain[depth]->UDPQueries(), depth <= static_cast<size_t>(kRootWalkMaxDepth) ? 1 : 0)
        << "depth " << depth;
  }
}

// No server is started, because the roots file is opened before the first query. The code must
// come through as it is, not turned into the general walk failure.
TEST_F(DNSRootWalkTest, AMissingRootsFileFailsTheWalk) {
  DNSTransport transport;
  CDNSRootWalk walk(folder.Join("missingmxroots").c_str(), transport);
  std::unique_ptr<CSZList> hosts;
  int32_t timeToLive = 0;
  EXPECT_EQ(walk.ResolveMXFromRoots("example.test", hosts, &timeToLive), kDNSOpenFileFailed);
}

}  // namespace
