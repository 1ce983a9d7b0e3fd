// Tests of the HTTP server's connections over loopback with a raw client: keep-alive and
// pipelining, when a connection closes (HTTP/1.0, "Connection: close" either way, a body
// that ends with the connection, a client that closed its side), refused requests,
// chunked bodies, "100 Continue", OPTIONS, URL handlers, challenges and the request dump;
// the head's deadline and the request's pace, the room slow clients make for others, and
// the waiting room, where a client cut for its pace waits behind the next newcomer.
#include "shared/web/http/http_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shared/net/ip/peer_network.h"
#include "shared/net/multiplexer/client_pace.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/multiplexer/testing/listener_fixtures.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/http_server_connection.h"
#include "shared/web/http/testing/http_server_fixture.h"

namespace {

class HTTPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetTempFolder((folder.Path() + "temp/http/").c_str());
    server.SetHost("127.0.0.1");
    server.SetPort(FreeLoopbackPort());
    server.SetRequestDumpPath((folder.Path() + "httprequest.txt").c_str());
  }
  void Start() {
    ASSERT_EQ(server.StartListening(), 0);
    loop.Start(&server);
  }
  void Connect(CRawClient& client) { ASSERT_TRUE(client.Connect(server.GetBoundPort())); }
  std::string Exchange(const std::string& request, int responses = 1) {
    CRawClient client;
    EXPECT_TRUE(client.Connect(server.GetBoundPort()));
    client.Send(request);
    return client.ReadResponses(responses);
  }

  ScopedTestFolder folder;
  CPageServer server;
  CServerLoop loop;
};

// Connections whose state machines read a clock the test moves forward.
std::atomic<TimeValue> clockShift{0};
TimeValue ShiftedClock() { return ReadSystemClock() + clockShift.load(); }

class CShiftedClockConnection : public CHTTPServerConnection {
 public:
  using CHTTPServerConnection::CHTTPServerConnection;
  void CreateStateMachine() override {
    CHTTPServerConnection::CreateStateMachine();
    GetStateMachine()->secondsSource = &ShiftedClock;
  }
};

class CShiftedClockServer : public CPageServer {
 public:
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override {
    return std::make_unique<CShiftedClockConnection>(this);
  }
};

// A server of `connections` connections on that clock, run on its loop; the clock is
// back to the real one after each test.
class HTTPServerShiftedClockTest : public ::testing::Test {
 protected:
  void Start(int32_t connections) {
    server.SetTempFolder((folder.Path() + "temp/http/").c_str());
    server.SetHost("127.0.0.1");
    server.SetPort(FreeLoopbackPort());
    server.SetConnectionCount(connections);
    ASSERT_EQ(server.StartListening(), 0);
    loop.Start(&server);
  }
  void TearDown() override {
    loop.Stop();
    clockShift = 0;
  }

  ScopedTestFolder folder;
  CShiftedClockServer server;
  CServerLoop loop;
};

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(HTTPServerTest, KeepsTheConnectionAndAnswersPipelinedRequestsInOrder) {
  Start();
  CRawClient client;
  Connect(client);
  client.Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\nGET /nothing HTTP/1.1\r\nHost: a\r\n\r\n");
  const std::string two = client.ReadResponses(2);
  EXPECT_EQ(two.find("HTTP/1.1 200"), 0u) << two;
  EXPECT_LT(two.find("hello"), two.find("HTTP/1.1 404"));
  EXPECT_FALSE(client.closed);
  client.Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(Count(client.ReadResponses(3), "hello"), 2);
  EXPECT_FALSE(client.closed);
}

// The loop's pass in miniature, run on the test's thread: clear, add, wait, poll.
void RunOnePass(CHTTPServer& server) {
  auto set = std::make_unique<CSocketSet>();
  server.AddSockets(*set);
  set->Select(1000);
  server.Poll(set.get());
}

// A request that is there when its connection is accepted is answered in that same pass,
// and a kept connection reads its next request in the pass after its answer; a closing
// one is closed in the pass that answers.
TEST_F(HTTPServerTest, AnswersInThePassThatReadsTheRequest) {
  ASSERT_EQ(server.StartListening(), 0);
  CRawClient kept;
  Connect(kept);
  kept.Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  RunOnePass(server);
  EXPECT_EQ(Count(kept.ReadResponses(1, 200), "hello"), 1);
  kept.Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  RunOnePass(server);
  EXPECT_EQ(Count(kept.ReadResponses(2, 200), "hello"), 2);
  EXPECT_FALSE(kept.closed);

  CRawClient closing;
  Connect(closing);
  closing.Send("GET /hello HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  RunOnePass(server);
  EXPECT_TRUE(closing.WaitClosed(200));
  EXPECT_EQ(Count(closing.received, "hello"), 1);
}

TEST_F(HTTPServerTest, ClosesWhenEitherSideSaysSo) {
  Start();
  const struct {
    const char* name;
    const char* request;
    const char* expected;
  } cases[] = {
      {"HTTP/1.0", "GET /hello HTTP/1.0\r\n\r\n", "hello"},
      {"client close", "GET /hello HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "hello"},
      {"response close", "GET /close HTTP/1.1\r\nHost: a\r\n\r\n", "bye"},
      {"body ends at close", "GET /nolength HTTP/1.1\r\nHost: a\r\n\r\n", "until close"},
      {"options", "OPTIONS /any HTTP/1.1\r\nHost: a\r\n\r\n", "Allow: GET,POST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRawClient client;
    Connect(client);
    client.Send(c.request);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_NE(client.received.find(c.expected), std::string::npos) << client.received;
    // Whoever decided, the client is told.
    EXPECT_EQ(Count(client.received, "Connection: close\r\n"), 1) << client.received;
  }
}

TEST_F(HTTPServerTest, AnswersARequestWhoseClientClosedItsSide) {
  Start();
  CRawClient client;
  Connect(client);
  client.Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  client.ShutdownSend();
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_NE(client.received.find("hello"), std::string::npos);
  // An incomplete request of a closed client is dropped without an answer.
  CRawClient partial;
  Connect(partial);
  partial.Send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc");
  partial.ShutdownSend();
  EXPECT_TRUE(partial.WaitClosed());
  EXPECT_EQ(partial.received, "");
}

TEST_F(HTTPServerTest, RefusesBadRequestsAndCloses) {
  CHTTPRequestLimits limits;
  limits.maxHeadBytes = 2048;
  limits.maxBodyBytes = 1000;
  server.SetRequestLimits(limits);
  Start();
  const std::string longHeader = "X-Long: " + std::string(3000, 'x') + "\r\n";
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"length and chunked",
       "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400"},
      {"two lengths", "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
       "HTTP/1.1 400"},
      {"head too large", "GET /hello HTTP/1.1\r\nHost: a\r\n" + longHeader + "\r\n", "HTTP/1.1 431"},
      {"body too large", "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5000\r\n\r\n",
       "HTTP/1.1 413"},
      {"version", "GET /hello HTTP/2.0\r\nHost: a\r\n\r\n", "HTTP/1.1 505"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRawClient client;
    Connect(client);
    client.Send(c.request);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(client.received.rfind(c.status, 0), 0u) << client.received;
  }
  loop.Stop();
  EXPECT_EQ(server.handled, 0);
}

TEST_F(HTTPServerTest, ChunkedBodyEndsAtTheZeroChunk) {
  Start();
  CRawClient client;
  Connect(client);
  client.Send("POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel");
  EXPECT_EQ(client.ReadResponses(1, 200), "");  // nothing until the body is complete
  client.Send("lo\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\nGET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  const std::string both = client.ReadResponses(2);
  EXPECT_NE(both.find("length=11 md5=" + Md5Of("hello world", 11)), std::string::npos) << both;
  EXPECT_NE(both.find("\r\n\r\nhello"), std::string::npos);
}

TEST_F(HTTPServerTest, SendsContinueBeforeTheBody) {
  Start();
  CRawClient client;
  Connect(client);
  client.Send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client.ReadResponses(1), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("12345");
  EXPECT_NE(client.ReadResponses(2).find("length=5"), std::string::npos);
}

// A form body far larger than one read from the socket, sent at once or after "100
// Continue", is read whole and every variable in it arrives.
TEST_F(HTTPServerTest, ReadsAFormBodyLargerThanOneRead) {
  Start();
  std::string body;
  int32_t fields = 0;
  while (body.size() < 64 * 1024) {
    body += (fields > 0 ? "&path=" : "path=") + std::string("%2Fvar%2Fspool%2Fmail%2F") +
            std::string(200, 'a' + fields % 26);
    ++fields;
  }
  for (const bool expectContinue : {false, true}) {
    SCOPED_TRACE(expectContinue ? "after 100 Continue" : "at once");
    CRawClient client;
    Connect(client);
    const std::string head = "POST /form HTTP/1.1\r\nHost: a\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                             (expectContinue ? "Expect: 100-continue\r\n" : "") + "\r\n";
    if (expectContinue) {
      client.Send(head);
      ASSERT_EQ(client.ReadResponses(1), "HTTP/1.1 100 Continue\r\n\r\n");
      client.Send(body);
    } else {
      client.Send(head + body);
    }
    const std::string answer = client.ReadResponses(expectContinue ? 2 : 1);
    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 300);
    EXPECT_EQ(Count(answer, "path=%2Fvar%2Fspool%2Fmail%2F"), fields);
  }
}

TEST_F(HTTPServerTest, HandlerThatWritesNothingGetsAnErrorForTheClient) {
  Start();
  const std::string answer = Exchange("GET /silent HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 500", 0), 0u) << answer;
}

class PrefixHandler : public CURLHandler {
 public:
  PrefixHandler(CHTTPServer* server, const char* prefix, int32_t status)
      : CURLHandler(server), answer(status) {
    SetPrefix(prefix);
  }
  int32_t Handle(CWebSession*, CHTTPRequest&, CSendBuffer& response, int32_t&) override {
    if (answer == kURLHandlerNotTaken) return answer;
    return CPageServer::Text(response, answer, GetPrefix().GetTextOrEmpty(), 1);
  }
  int32_t answer;
};

TEST_F(HTTPServerTest, OffersRequestsToTheLongestPrefixFirst) {
  server.AddURLHandler(std::make_unique<PrefixHandler>(&server, "/h", 200));
  server.AddURLHandler(std::make_unique<PrefixHandler>(&server, "/hello/deep", 200));
  server.AddURLHandler(std::make_unique<PrefixHandler>(&server, "/hello/declined", 501));
  Start();
  EXPECT_NE(Exchange("GET /hello/deep/x HTTP/1.1\r\nHost: a\r\n\r\n").find("\r\n\r\n/hello/deep"),
            std::string::npos);
  EXPECT_NE(Exchange("GET /hello/declined HTTP/1.1\r\nHost: a\r\n\r\n").find("\r\n\r\n/h"),
            std::string::npos);
  EXPECT_NE(Exchange("GET /other HTTP/1.1\r\nHost: a\r\n\r\n").find("404"), std::string::npos);
}

TEST_F(HTTPServerTest, PageAsksForAChallenge) {
  server.SetConfiguredLogin("admin", "pw");
  Start();
  const std::string answer = Exchange("GET /secret HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer;
  EXPECT_NE(answer.find("WWW-Authenticate: Digest realm=\""), std::string::npos);
}

TEST_F(HTTPServerTest, RequestDumpMasksCredentialsAndIsPrivate) {
  server.dumpRequests = 1;
  Start();
  const std::string body = "user=a&QZV_PASSWORD=hunter2&setusrpassword1=x2&note=ok";
  Exchange("POST /echo?password=topsecret&a=1 HTTP/1.1\r\nHost: a\r\n"
           "Authorization: Basic YWxpY2U6d29uZGVy\r\nCookie: s=abc\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
  loop.Stop();
  const std::string path = server.GetRequestDumpPath().GetTextOrEmpty();
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  const std::string dump = content.str();
  for (const char* secret : {"topsecret", "hunter2", "x2", "YWxpY2U6d29uZGVy", "s=abc"}) {
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret << " in " << dump;
  }
  EXPECT_NE(dump.find("note=ok"), std::string::npos) << dump;
  EXPECT_NE(dump.find("POST /echo?password=***&a=1"), std::string::npos) << dump;
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(HTTPServerTest, StartClearsLeftoversOfThePrivateTempFolder) {
  const std::string temp = folder.Join("temp/http/");
  ASSERT_EQ(mkdir(folder.Join("temp").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  ASSERT_TRUE(WriteTestFile(temp + "left.tmp", "x"));
  Start();
  loop.Stop();
  struct stat status;
  EXPECT_NE(stat((temp + "left.tmp").c_str(), &status), 0);
  // A folder that does not exist yet is made private.
  CPageServer fresh;
  fresh.SetTempFolder(folder.Join("other/http/").c_str());
  fresh.SetHost("127.0.0.1");
  fresh.SetPort(FreeLoopbackPort());
  ASSERT_EQ(fresh.StartListening(), 0);
  ASSERT_EQ(stat(folder.Join("other/http/").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// A head trickled a line at a time, or left unfinished, is dropped without an answer
// 10 s after its first byte. A request must keep 64 KB per minute after its first
// minute: one trickled a byte at a time is dropped without an answer a minute after its
// first byte, while one that sent 64 KB has a second minute, however slowly it sends then.
TEST_F(HTTPServerShiftedClockTest, AHeadMustArriveWithinTenSecondsAndARequestKeepItsPace) {
  ASSERT_NO_FATAL_FAILURE(Start(8));
  CRawClient head;
  ASSERT_TRUE(head.Connect(server.GetBoundPort()));
  head.Send("GET /hello HTTP/1.1\r\n");
  EXPECT_FALSE(head.WaitClosed(300));
  clockShift = CHTTPServerConnection::kHeadSeconds / 2;
  head.Send("Host: a\r\n");
  EXPECT_FALSE(head.WaitClosed(300));
  // Past the head's deadline, with no further byte.
  clockShift = CHTTPServerConnection::kHeadSeconds + 1;
  EXPECT_TRUE(head.WaitClosed(5000));
  EXPECT_EQ(head.received, "");

  clockShift = 0;
  const std::string post = "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 200000\r\n\r\n";
  CRawClient trickling;
  ASSERT_TRUE(trickling.Connect(server.GetBoundPort()));
  trickling.Send(post + "ab");
  CRawClient paced;
  ASSERT_TRUE(paced.Connect(server.GetBoundPort()));
  paced.Send(post + std::string(CClientPace::kPaceBytes, 'x'));
  EXPECT_FALSE(trickling.WaitClosed(300));
  // A byte now and then keeps both from falling silent (the machine's own time-out).
  const TimeValue minute = 60;
  for (const TimeValue shift : {minute / 2, minute + 1, 2 * minute - 10, 2 * minute + 5}) {
    clockShift = shift;
    if (!trickling.closed) trickling.Send("c");
    paced.Send("c");
    // The trickling request is dropped past its first minute; the paced one past its
    // second.
    EXPECT_EQ(trickling.WaitClosed(shift > minute ? 5000 : 300), shift > minute) << shift;
    EXPECT_EQ(paced.WaitClosed(shift > 2 * minute ? 5000 : 300), shift > 2 * minute) << shift;
  }
  EXPECT_EQ(trickling.received, "");
  EXPECT_EQ(paced.received, "");
}

// Slow clients of one address fill the pool and queue for more; a client of another
// address is answered at once, not when their heads time out: a slow one of the address
// holding more than its share makes room.
TEST_F(HTTPServerTest, SlowClientsOfOneAddressCannotLockOthersOut) {
  Start();
  std::vector<std::unique_ptr<CRawClient>> slow;
  for (int number = 0; number < 16; ++number) {
    slow.push_back(std::make_unique<CRawClient>());
    ASSERT_TRUE(slow.back()->Connect(server.GetBoundPort(), "127.0.0.2"));
    // The first ones are in the pool for sure: they were answered once.
    if (number < 8) {
      slow.back()->Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
      ASSERT_NE(slow.back()->ReadResponses(1).find("hello"), std::string::npos) << number;
    }
    slow.back()->Send("GET /hello HTTP/1.1\r\nHost: a\r\nX-Slow: 1\r\n");
  }
  const auto start = std::chrono::steady_clock::now();
  CRawClient other;
  ASSERT_TRUE(other.Connect(server.GetBoundPort()));
  other.Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_NE(other.ReadResponses(1, 8000).find("hello"), std::string::npos) << other.received;
  // Well before the slow heads' deadline would have freed the pool.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(CHTTPServerConnection::kHeadSeconds / 2));
}

// Slow bodies from several addresses, one connection each, fill the pool beside an
// upload that keeps a normal pace: each newcomer is answered at once, a slow body
// making room for it, and the upload keeps its connection throughout.
TEST_F(HTTPServerShiftedClockTest, SlowBodiesFromManyAddressesMakeRoomAndANormalPaceKeepsItsPlace) {
  ASSERT_NO_FATAL_FAILURE(Start(4));
  const std::string post = "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000\r\n";
  // Each is in the pool for sure once it was answered, and its request under way once
  // its head got "100 Continue".
  auto join = [&](CRawClient& client, const std::string& from, const std::string& body) {
    ASSERT_TRUE(client.Connect(server.GetBoundPort(), from.c_str()));
    client.Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_NE(client.ReadResponses(1).find("hello"), std::string::npos) << from;
    client.Send(post + "Expect: 100-continue\r\n\r\n");
    ASSERT_NE(client.ReadResponses(2).find("100 Continue"), std::string::npos) << from;
    client.Send(body);
  };
  CRawClient upload;
  ASSERT_NO_FATAL_FAILURE(join(upload, "127.0.0.2", std::string(CClientPace::kPaceBytes, 'x')));
  CRawClient slow[3];
  for (int index = 0; index < 3; ++index) {
    ASSERT_NO_FATAL_FAILURE(join(slow[index], "127.0.0." + std::to_string(3 + index), "x"));
  }
  // Ten seconds later the slow ones are far behind the pace, the upload, which has not
  // stalled for as long as a rate-limited client may pause, ahead of it; nobody is past
  // the time-out yet.
  clockShift = 10;
  CRawClient newcomers[3];
  for (int index = 0; index < 3; ++index) {
    const auto start = std::chrono::steady_clock::now();
    const std::string from = "127.0.0." + std::to_string(10 + index);
    ASSERT_TRUE(newcomers[index].Connect(server.GetBoundPort(), from.c_str()));
    // Answered, then holding its connection with a request begun at a normal pace.
    newcomers[index].Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n" + post + "\r\nx");
    EXPECT_NE(newcomers[index].ReadResponses(1, 5000).find("hello"), std::string::npos) << index;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << index;
  }
  for (int index = 0; index < 3; ++index) EXPECT_TRUE(slow[index].WaitClosed(2000)) << index;
  EXPECT_FALSE(upload.WaitClosed(300));
}

// Bodies from three addresses sent at 1,200 bytes a second, above 64 KB a minute but far
// below any link's pace, fill the pool beside an upload of 10 KB a second: a newcomer is
// answered, one slow body making room for it, never the upload.
TEST_F(HTTPServerShiftedClockTest, BodiesFarBelowALinksPaceMakeRoomAndAnUploadAtOneKeepsItsPlace) {
  ASSERT_NO_FATAL_FAILURE(Start(4));
  const std::string post = "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000\r\nExpect: 100-continue\r\n\r\n";
  // Each is in the pool for sure once it was answered, and its request under way once
  // its head got "100 Continue"; its body is ten seconds' worth at its pace.
  auto join = [&](CRawClient& client, const std::string& from, size_t bodyBytes) {
    ASSERT_TRUE(client.Connect(server.GetBoundPort(), from.c_str()));
    client.Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_NE(client.ReadResponses(1).find("hello"), std::string::npos) << from;
    client.Send(post);
    ASSERT_NE(client.ReadResponses(2).find("100 Continue"), std::string::npos) << from;
    client.Send(std::string(bodyBytes, 'x'));
  };
  CRawClient upload;
  ASSERT_NO_FATAL_FAILURE(join(upload, "127.0.0.2", 100000));
  CRawClient slow[3];
  for (int index = 0; index < 3; ++index) {
    ASSERT_NO_FATAL_FAILURE(join(slow[index], "127.0.0." + std::to_string(3 + index), 12000));
  }
  clockShift = 10;
  for (CRawClient& client : slow) client.Send(std::string(120, 'x'));
  upload.Send(std::string(1000, 'x'));
  CRawClient newcomer;
  ASSERT_TRUE(newcomer.Connect(server.GetBoundPort(), "127.0.0.10"));
  newcomer.Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_NE(newcomer.ReadResponses(1, 5000).find("hello"), std::string::npos);
  int closed = 0;
  for (CRawClient& client : slow) closed += client.WaitClosed(300) ? 1 : 0;
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(upload.WaitClosed(300));
}

// Two bodies far behind the pace fill a pool of two, and a newcomer is answered, one of
// them making room. Its client comes back at once, before a second newcomer: the
// connection the first newcomer leaves serves the second, and then a colleague of the
// same address, while the cut client's reconnect waits in the waiting room until its
// hold-off is over, and is served then.
TEST_F(HTTPServerShiftedClockTest, AClientCutForItsPaceWaitsBehindTheNextNewcomer) {
  ASSERT_NO_FATAL_FAILURE(Start(2));
  const std::string post =
      "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000\r\nExpect: 100-continue\r\n\r\n";
  const std::string page = "GET /hello HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  CRawClient slow[2];
  for (int index = 0; index < 2; ++index) {
    ASSERT_TRUE(slow[index].Connect(server.GetBoundPort(), ("127.0.0." + std::to_string(2 + index)).c_str()));
    slow[index].Send(post);
    ASSERT_NE(slow[index].ReadResponses(1).find("100 Continue"), std::string::npos) << index;
    slow[index].Send("x");
  }
  clockShift = 30;
  CRawClient first;
  ASSERT_TRUE(first.Connect(server.GetBoundPort(), "127.0.0.10"));
  first.Send(page);
  ASSERT_NE(first.ReadResponses(1, 5000).find("hello"), std::string::npos);
  const int cut = slow[0].WaitClosed(2000) ? 0 : 1;
  ASSERT_TRUE(slow[cut].WaitClosed(2000));
  CRawClient back;
  ASSERT_TRUE(back.Connect(server.GetBoundPort(), ("127.0.0." + std::to_string(2 + cut)).c_str()));
  back.Send(page);
  CRawClient second;
  ASSERT_TRUE(second.Connect(server.GetBoundPort(), "127.0.0.11"));
  second.Send(page);
  EXPECT_NE(second.ReadResponses(1, 5000).find("hello"), std::string::npos);
  // A colleague behind the same address (an office) is not the cut client's reconnect:
  // served in its turn, as the other address was, while the reconnect still waits.
  CRawClient colleague;
  ASSERT_TRUE(colleague.Connect(server.GetBoundPort(), ("127.0.0." + std::to_string(2 + cut)).c_str()));
  colleague.Send(page);
  EXPECT_NE(colleague.ReadResponses(1, 5000).find("hello"), std::string::npos);
  EXPECT_EQ(back.ReadResponses(1, 300), "");
  EXPECT_NE(back.ReadResponses(1, (CMultiplexedServer::kHoldOffSeconds + 5) * 1000).find("hello"), std::string::npos);
}

// A server that caps strangers and reads each loopback address 127.a.b.c as 10.a.b.c, a
// routed address whose /24 is its network, as a server facing the world sees its peers.
class CRoutedPeersServer : public CPageServer {
 public:
  CRoutedPeersServer() { capsStrangers = true; }
  std::string NetworkOf(const char* peerAddress) const override {
    return PeerNetworkOf(("10." + std::string(peerAddress).substr(4)).c_str());
  }
};

// A CRoutedPeersServer listening on a free loopback port, served by a loop of its own
// (stopped before the server goes).
struct RoutedPeersUnderTest {
  bool Start() {
    server.SetTempFolder((folder.Path() + "temp/http/").c_str());
    server.SetHost("127.0.0.1");
    server.SetPort(FreeLoopbackPort());
    if (server.StartListening() != 0) return false;
    loop.Start(&server);
    return true;
  }

  ScopedTestFolder folder;
  CRoutedPeersServer server;
  CServerLoop loop;
};

// Eight bodies at a normal pace (their first 16 KB at once) hold the pool of eight, and a
// newcomer comes. Of one /24, eight addresses hold more than their network's share: the
// newest gives way whatever its pace and the newcomer of another /24 is answered; of
// eight /24s, each holds its share and the newcomer waits (the control). An address
// holds two of the eight at most (a quarter): its third connection waits while another
// address's is answered.
TEST(HTTPServerSharesTest, ANetworkAndAnAddressEachHoldTheirShareWhateverTheirPace) {
  const std::string post =
      "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000\r\nExpect: 100-continue\r\n\r\n";
  const struct {
    const char* name;
    bool oneNetwork;
  } rows[] = {{"eight addresses of one /24", true}, {"eight addresses of eight /24s", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RoutedPeersUnderTest run;
    ASSERT_TRUE(run.Start());
    CRawClient bodies[8];
    for (int index = 0; index < 8; ++index) {
      const std::string from = row.oneNetwork ? "127.0.8." + std::to_string(1 + index)
                                              : "127.0." + std::to_string(10 + index) + ".1";
      ASSERT_TRUE(bodies[index].Connect(run.server.GetBoundPort(), from.c_str()));
      bodies[index].Send(post);
      ASSERT_NE(bodies[index].ReadResponses(1).find("100 Continue"), std::string::npos) << index;
      bodies[index].Send(std::string(CClientPace::kPaceBytes / 4, 'x'));
    }
    CRawClient newcomer;
    ASSERT_TRUE(newcomer.Connect(run.server.GetBoundPort(), "127.0.9.1"));
    newcomer.Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    if (row.oneNetwork) {
      EXPECT_NE(newcomer.ReadResponses(1, 5000).find("hello"), std::string::npos);
      EXPECT_TRUE(bodies[7].WaitClosed(2000));
      for (int index = 0; index < 7; ++index) EXPECT_FALSE(bodies[index].WaitClosed(100)) << index;
    } else {
      EXPECT_EQ(newcomer.ReadResponses(1, 1000), "");
      for (int index = 0; index < 8; ++index) EXPECT_FALSE(bodies[index].WaitClosed(100)) << index;
    }
    run.loop.Stop();
  }
  RoutedPeersUnderTest run;
  ASSERT_TRUE(run.Start());
  CRawClient held[3];
  for (int index = 0; index < 3; ++index) {
    ASSERT_TRUE(held[index].Connect(run.server.GetBoundPort(), "127.0.8.1"));
    held[index].Send(index < 2 ? post : "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    if (index < 2) {
      ASSERT_NE(held[index].ReadResponses(1).find("100 Continue"), std::string::npos) << index;
    }
  }
  CRawClient other;
  ASSERT_TRUE(other.Connect(run.server.GetBoundPort(), "127.0.8.2"));
  other.Send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_NE(other.ReadResponses(1, 5000).find("hello"), std::string::npos);
  EXPECT_EQ(held[2].ReadResponses(1, 300), "");
  // Once one of its connections ends, its third is served.
  held[0].Send(std::string(1000000, 'x'));
  EXPECT_NE(held[0].ReadResponses(2, 5000).find("length=1000000"), std::string::npos);
  held[0].ShutdownSend();
  EXPECT_NE(held[2].ReadResponses(1, 5000).find("hello"), std::string::npos);
  run.loop.Stop();
}

TEST_F(HTTPServerTest, CountsTheRequestRate) {
  Start();
  Exchange("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  loop.Stop();
  EXPECT_GE(server.GetRequestsPerMinute(), 60);
}

}  // namespace
