// The whois client against a whois server in Python on loopback addresses 127.0.0.1 to
// 127.0.0.8 (one port; a reply per address and question, each question logged): the
// server table, replies as Debian's whois client gets them, referral chains and their
// ends, the reply limit, names that are not host names, and lookups through the service
// with their files and records.
#include "shared/net/dns/whois_query.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/time/date_parse.h"
#include "shared/net/dns/testing/whois_replies.h"
#include "shared/net/dns/whois_lookup_service.h"
#include "shared/net/host/host_info.h"
#include "shared/net/host/testing/fake_address_lookup.h"
#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// argv: port file, reply folder, question log. The reply to a question on an address is
// the file "<address>_<question>" of the reply folder; without one the connection closes
// at once.
constexpr const char* kWhoisServerScript = R"PY(
import os, socket, sys, threading
port_file, replies, log_path = sys.argv[1:4]
addresses = ['127.0.0.%d' % n for n in range(1, 9)]
def listen_on_all():
    while True:
        sockets = []
        try:
            for address in addresses:
                listener = socket.socket()
                listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                sockets.append(listener)
                listener.bind((address, sockets[0].getsockname()[1] if len(sockets) > 1 else 0))
                listener.listen(16)
            return sockets
        except OSError:
            for listener in sockets:
                listener.close()
lock = threading.Lock()
def serve(connection):
    with connection:
        data = b''
        while b'\n' not in data:
            chunk = connection.recv(4096)
            if not chunk:
                break
            data += chunk
        question = data.split(b'\n')[0].strip().decode('latin-1')
        local = connection.getsockname()[0]
        with lock, open(log_path, 'a') as log:
            log.write('%s %s\n' % (local, question))
        path = os.path.join(replies, '%s_%s' % (local, question))
        if os.path.isfile(path):
            with open(path, 'rb') as reply:
                connection.sendall(reply.read())
def accept(listener):
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection,), daemon=True).start()
sockets = listen_on_all()
for listener in sockets:
    threading.Thread(target=accept, args=(listener,), daemon=True).start()
with open(port_file + '.tmp', 'w') as out:
    out.write(str(sockets[0].getsockname()[1]))
os.rename(port_file + '.tmp', port_file)
threading.Event().wait()
)PY";

// Runs the whois client and the lookup service against a local Python server that plays eight
// whois servers. The fixture starts it, maps whois host names to its loopback addresses through a
// fake address lookup and installs that lookup for the whole process. A test first stores replies
// with Reply, then asks through Query or the service, and reads with Asked which servers got which
// question. The server table alone is tested without the fixture.
class WhoisQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.IsValid());
    std::filesystem::create_directories(scratch.Join("replies"));
    // Only two of the script's three arguments are given here; the port file in front of them
    // comes from the peer. The port returned is the one that all eight addresses share.
    port = server.Start(kWhoisServerScript, {scratch.Join("replies"), scratch.Join("asked.log")});
    // A fatal failure in SetUp keeps the test body from running, so no test asks a server that did
    // not start.
    ASSERT_GT(port, 0) << server.Failure();
    FakeAddressLookup::Reset();
    const char* const names[] = {"whois.networksolutions.com", "whois.one.test", "whois.two.test",
                                 "whois.three.test", "whois.four.test", "whois.five.test",
                                 "whois.six.test", "whois.seven.test"};
    for (int index = 0; index < 8; index++) {
      FakeAddressLookup::Answer(names[index], 0, {TestAddress(Loopback(index + 1).c_str())});
    }
    FakeAddressLookup::Answer("whois.nic.fr", 0, {TestAddress("127.0.0.1")});
    auto hostInfo = std::make_unique<CHostInfo>(kProcessLookupSlots);
    // Must come before the object is handed over, as the move leaves hostInfo null.
    hostInfo->SetAddressLookup(FakeAddressLookup::Lookup);
    SetProcessHostInfo(std::move(hostInfo));
  }
  // The host info is shared by the whole process, so it is taken away again before another test
  // could resolve names through the fake.
  void TearDown() override { SetProcessHostInfo(nullptr); }

  static std::string Loopback(int number) { return "127.0.0." + std::to_string(number); }
  void Reply(int server, const std::string& domain, const std::string& text) {
    ASSERT_TRUE(WriteTestFile(scratch.Join("replies/" + Loopback(server) + "_" + domain), text));
  }
  int Query(const char* domain, CStr& reply) {
    int32_t timeToLive = 60;
    // The worker, the kind and the time to live are placeholders that WhoisQuery ignores; the port
    // leads to the script instead of port 43.
    return WhoisQuery(nullptr, 0, domain, reply, &timeToLive, port);
  }
  // The servers asked, in order ("<address> <question>" each).
  std::vector<std::string> Asked() {
    std::vector<std::string> lines;
    std::string all = ReadTestFile(scratch.Join("asked.log"));
    // Takes one complete line per round and cuts it off the front. The script closes the log
    // before it replies or hangs up, so the question of a finished query is already in it.
    for (size_t end; (end = all.find('\n')) != std::string::npos; all.erase(0, end + 1)) {
      lines.push_back(all.substr(0, end));
    }
    return lines;
  }

  // Members are destroyed in reverse order, so the server goes before the folder that holds its
  // replies and its log.
  ScopedTestFolder scratch;
  PythonScriptPeer server;
  int port = 0;
};

TEST(WhoisServerForDomainTest, TheFirstEndingInTableOrderWins) {
  const struct {
    const char* domain;
    const char* server;
  } cases[] = {
      {"example.com", "whois.networksolutions.com"}, {"example.net", "whois.networksolutions.com"},
      {"example.co.uk", "whois.nic.uk"},            {"example.gov.uk", "whois.ja.net"},
      {"example.ac.uk", "whois.ja.net"},            {"example.uk", "whois.networksolutions.com"},
      {"example.us", "whois.nic.us"},               {"example.fr", "whois.nic.fr"},
      {"example.be", "whois.dns.be"},               {"example.info", "whois.afilias.info"},
      {"example.biz", "whois.neulevel.biz"},        {"example.org", "whois.publicinterestregistry.net"},
      {"example.mil", "whois.nic.mil"},             {"example.gov", "whois.nic.gov"},
      {"example.edu", "whois.educause.net"},        {"example.no", "whois.norid.no"},
      {"example.Org", "whois.networksolutions.com"},  // endings compare byte for byte
      {"org", "whois.networksolutions.com"},          {"", "whois.networksolutions.com"},
  };
  // "example.uk" falls to the default because only longer endings with "uk" are listed, and "org"
  // because its 3 bytes are fewer than the 4 of ".org".
  for (const auto& c : cases) EXPECT_STREQ(WhoisServerForDomain(c.domain), c.server) << c.domain;
}

// Debian's whois client, pointed at the same server, prints the same text.
TEST_F(WhoisQueryTest, TheReplyIsTheTextDebiansWhoisClientGets) {
  const struct {
    const char* domain;
    const char* reply;
  } cases[] = {
      {"example.com", kWhoisRegistrarReply},
      {"sponsored.com", kWhoisSponsoringBizReply},
      {"example.fr", kWhoisMaintainerReply},
      {"agent.com", kWhoisAgentReply},
  };
  // The domains end in .com or .fr, whose servers both lead to 127.0.0.1. This is why the
  // sponsoring reply of a .biz registry is served for a .com name: whois.neulevel.biz has no
  // address in the fixture.
  for (const auto& c : cases) {
    Reply(1, c.domain, c.reply);
    CStr reply;
    ASSERT_EQ(Query(c.domain, reply), kWhoisFound) << c.domain;
    EXPECT_STREQ(reply.GetTextOrEmpty(), c.reply) << c.domain;
    // Needs the whois program on the machine. It is given the address and port directly, so
    // neither the fake lookup nor the server table takes part in its answer.
    const ProgramRun debian =
        RunProgram({"whois", "-h", "127.0.0.1", "-p", std::to_string(port), c.domain}, 30000);
    ASSERT_EQ(debian.exitCode, 0) << c.domain << debian.errors;
    EXPECT_EQ(debian.output, std::string(reply.GetTextOrEmpty())) << c.domain;
  }
}

TEST_F(WhoisQueryTest, ReferralChainsEndAtTheAnswerOrWhereTheyWouldGoRound) {
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> replies;  // server number, reply
    int result;
    std::string reply;
    // Server numbers in the order asked. In "seven servers" the sixth is reached after five
    // referrals, so its reply is returned although it names a seventh, which must not appear here.
    // An unknown server is missing because its name has no address; a silent one is listed because
    // it got the question.
    std::vector<int> asked;
  } cases[] = {
      {"one referral", {{1, "Whois Server: whois.one.test\r\n"}, {2, "Registrar: ONE\n"}},
       kWhoisFound, "Registrar: ONE\n", {1, 2}},
      {"referral with blanks", {{1, "x\nWhois Server:   whois.two.test  \nrest"}, {3, "final"}},
       kWhoisFound, "final", {1, 3}},
      {"self-referral", {{1, "Whois Server: WHOIS.networksolutions.com\nRegistrar: SELF\n"}},
       kWhoisFound, "Whois Server: WHOIS.networksolutions.com\nRegistrar: SELF\n", {1}},
      {"round trip", {{1, "Whois Server: whois.one.test\n"}, {2, "Whois Server: whois.networksolutions.com\n"}},
       kWhoisFound, "Whois Server: whois.networksolutions.com\n", {1, 2}},
      {"seven servers",
       {{1, "Whois Server: whois.one.test\n"}, {2, "Whois Server: whois.two.test\n"},
        {3, "Whois Server: whois.three.test\n"}, {4, "Whois Server: whois.four.test\n"},
        {5, "Whois Server: whois.five.test\n"}, {6, "Whois Server: whois.six.test\n"},
        {7, "Whois Server: whois.seven.test\n"}, {8, "end"}},
       kWhoisFound, "Whois Server: whois.six.test\n", {1, 2, 3, 4, 5, 6}},
      {"no line end behind the referral", {{1, "Whois Server: whois.one.test"}}, kWhoisFailed, "", {1}},
      {"an empty referral", {{1, "Whois Server: \n"}}, kWhoisFailed, "", {1}},
      {"an unknown server", {{1, "Whois Server: whois.unknown.test\n"}}, kWhoisFailed, "", {1}},
      {"a silent referral", {{1, "Whois Server: whois.one.test\n"}}, kWhoisFailed, "", {1, 2}},
      {"no reply", {}, kWhoisFailed, "", {1}},
  };
  int number = 0;
  for (const auto& c : cases) {
    // A domain of its own for each case, since reply files stay in the folder and those of an
    // earlier case would otherwise answer. The ending .com makes each chain start at server 1.
    const std::string domain = "case" + std::to_string(++number) + ".com";
    for (const auto& [server, text] : c.replies) Reply(server, domain, text);
    // The log grows over all the cases, so only the lines added after this count belong to the
    // present one.
    const size_t before = Asked().size();
    // Filled beforehand to show that a failed query empties the caller's text.
    CStr reply("left over");
    EXPECT_EQ(Query(domain.c_str(), reply), c.result) << c.name;
    EXPECT_EQ(std::string(reply.GetTextOrEmpty()), c.reply) << c.name;
    std::vector<std::string> expected;
    for (int server : c.asked) expected.push_back(Loopback(server) + " " + domain);
    const std::vector<std::string> asked = Asked();
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<long>(before), asked.end()), expected)
        << c.name;
  }
}

TEST_F(WhoisQueryTest, AReplyStopsAtOneMegabyte) {
  // One and a half times the limit, 1572864 bytes, of which the last 524288 must be dropped. The
  // cut reply still counts as found.
  Reply(1, "big.com", std::string(3 * kWhoisMaxReplyBytes / 2, 'w'));
  CStr reply;
  ASSERT_EQ(Query("big.com", reply), kWhoisFound);
  EXPECT_EQ(reply.GetLength(), kWhoisMaxReplyBytes);
}

TEST_F(WhoisQueryTest, OnlyHostNamesAreAskedForOrNameAFile) {
  // The first label has 249 bytes, so the limit tested here is the length of the whole name: 253
  // bytes pass, and the 254 of the last refused name do not.
  const std::string longest = std::string(249, 'a') + ".com";  // 253 bytes: asked
  CStr reply;
  EXPECT_EQ(Query(longest.c_str(), reply), kWhoisFailed) << "the server has no reply to it";
  // The service writes below the current folder, so this keeps its files in the scratch folder,
  // where the checks at the end look for them.
  ScopedCurrentFolder inScratch(scratch.Path());
  CWhoisLookupService service(2);
  service.SetPort(port);
  const std::vector<std::string> refused = {"", "../../outside.com", "a/b.com", "x.com\r\nother.com",
                                            "x.com other.com", "a" + longest};
  for (const std::string& domain : refused) {
    // Each name is tried on both paths, the bare query and the service, as the service also makes
    // a file name of the domain.
    EXPECT_EQ(Query(domain.c_str(), reply), kWhoisFailed) << domain;
    CWhoisRecord record;
    EXPECT_EQ(service.WhoisLookup(domain.c_str(), record), kServiceLookupFailed) << domain;
  }
  EXPECT_EQ(Query(nullptr, reply), kWhoisFailed);
  // The longest name failed like the refused ones, but it was sent; the log is what tells the two
  // kinds of failure apart.
  EXPECT_EQ(Asked().size(), 1u) << "only the longest host name was asked";
  EXPECT_FALSE(std::filesystem::exists(scratch.Join("temp")));
  // Where "../../outside.com" would land if it were joined to "temp/whois/": two levels up, in the
  // scratch folder itself.
  EXPECT_FALSE(std::filesystem::exists(scratch.Join("outside.com.txt")));
}

TEST_F(WhoisQueryTest, LookupsWriteTheReplyFileAndFillTheRecordOnce) {
  Reply(1, "example.com", kWhoisRegistrarReply);
  // Server 1 only refers chain.com to server 2, so the file and the record must come from the
  // second reply and not from the referral.
  Reply(1, "chain.com", "Whois Server: whois.one.test\n");
  Reply(2, "chain.com", kWhoisSponsoringInfoReply);
  ScopedCurrentFolder inScratch(scratch.Path());
  CWhoisLookupService service(2);
  service.SetPort(port);
  EXPECT_EQ(WhoisLookupBlocking(service, "example.com"), kServiceLookupFound);
  EXPECT_EQ(WhoisLookupBlocking(service, "chain.com"), kServiceLookupFound);
  // No reply is stored for this name, so the server hangs up without a word; the lookup fails and
  // must leave no file.
  EXPECT_EQ(WhoisLookupBlocking(service, "nothing.com"), kServiceLookupFailed);
  EXPECT_EQ(ReadTestFile(scratch.Join("temp/whois/example.com.txt")), kWhoisRegistrarReply);
  EXPECT_EQ(ReadTestFile(scratch.Join("temp/whois/chain.com.txt")), kWhoisSponsoringInfoReply);
  EXPECT_FALSE(std::filesystem::exists(scratch.Join("temp/whois/nothing.com.txt")));
  struct stat folder {};
  ASSERT_EQ(stat(scratch.Join("temp/whois").c_str(), &folder), 0);
  // The mask drops the file type bits and leaves the permissions: the folder is open to its owner
  // only.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // Answered from the cache: the records fill without asking again.
  const size_t asked = Asked().size();
  CWhoisRecord record;
  // Written in another case than in the first lookup, so the cached answer must be found without
  // regard to case.
  ASSERT_EQ(service.WhoisLookup("EXAMPLE.com", record), kServiceLookupFound);
  EXPECT_STREQ(record.registrar.GetTextOrEmpty(), "NETWORK SOLUTIONS, LLC.");
  EXPECT_STREQ(record.registrant.GetTextOrEmpty(), "Example Corp");
  EXPECT_EQ(record.created, ParseDateTime("15-Jan-1995"));
  CWhoisRecord chained;
  ASSERT_EQ(service.WhoisLookup("chain.com", chained), kServiceLookupFound);
  EXPECT_STREQ(chained.registrar.GetTextOrEmpty(), "Example Registrar LLC (R123-LRMS)");
  EXPECT_STREQ(chained.registrant.GetTextOrEmpty(), "Info Holdings");
  EXPECT_EQ(chained.expires, ParseDateTime("31-Jul-2029"));
  EXPECT_EQ(Asked().size(), asked);
}

}  // namespace
