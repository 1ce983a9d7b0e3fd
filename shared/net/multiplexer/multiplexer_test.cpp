// Tests of CMultiplexer's bookkeeping: the pool, the rate shares, kicking connections,
// how failures are coded, the status XML, and how far one pass steps a connection.
#include "shared/net/multiplexer/multiplexer.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/base/lists/sz_list.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/net/socket/testing/loopback_sockets.h"

namespace {

// A connection whose receive fails the way the test says.
class CScriptedConnection : public CMultiplexerConnection {
 public:
  // State 0 is the only state, so the tests make a connection busy with SetState(0) and need no
  // real protocol.
  void CreateStateMachine() override {
    SetStateMachine(std::make_unique<CStayMachine>());
    AddState(std::make_unique<CState>(0, 0, 0, "only"));
  }
  int32_t GetProtocolKind() override { return 0; }
  int32_t Receive(int32_t* received) override {
    // With the default kNetOk the real receive runs; any other scripted result returns without
    // reading from the socket.
    if (receiveResult == kNetOk) return CMultiplexerConnection::Receive(received);
    *received = 0;
    // The error has to be in place before the return, because the code the owner gets depends on
    // both: kNetFailure arrives as kNetRefused when the last error is WSAECONNREFUSED.
    SetSocketLastError(receiveError);
    return receiveResult;
  }
  int32_t receiveResult = kNetOk;
  int receiveError = 0;
};

class CPool : public CMultiplexer {
 public:
  explicit CPool(int32_t count) : CMultiplexer("Pool", count) {}
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override {
    return std::make_unique<CScriptedConnection>();
  }
  // Starts no session, so which connections are busy is decided by the test alone.
  int32_t ActivateConnection(CMultiplexerConnection*, CSocketSet*) override { return 0; }
  // Keeps the text as a std::string, so the tests can compare it after the report has returned.
  int32_t OnConnectionError(CMultiplexerConnection*, int32_t code, const char* text) override {
    errors.emplace_back(code, text);
    return 1;
  }
  // The cast holds because CreateConnection above makes nothing but CScriptedConnection objects.
  CScriptedConnection* At(int32_t index) {
    return static_cast<CScriptedConnection*>(GetConnection(index));
  }
  std::vector<std::pair<int32_t, std::string>> errors;
};

TEST(MultiplexerTest, FillsThePoolOnTheFirstCycle) {
  CPool pool(4);
  EXPECT_EQ(pool.GetObjectCount(), 0);
  // The constructor leaves the pool empty; it is this first Poll that creates the four
  // connections, and it does so even without a socket set.
  EXPECT_EQ(pool.Poll(nullptr), 0);  // nothing busy, nothing to do
  ASSERT_EQ(pool.GetObjectCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    CScriptedConnection* connection = pool.At(i);
    EXPECT_EQ(connection->GetOwner(), &pool);
    EXPECT_EQ(connection->GetStateMachine()->timeoutSeconds, 60);
    // No SetRateLimits call came before, so the default totals are shared: 102400 / 4 = 25600
    // units of 1024 bit/s for receiving, and 128 / 4 = 32 units for sending.
    EXPECT_EQ(connection->GetReceiveLimit(), (102400 / 4) << 10);
    EXPECT_EQ(connection->GetMaxSendLimit(), (128 / 4) << 10);
  }
}

TEST(MultiplexerTest, ShrinkingNeverDeletesABusyConnection) {
  CPool pool(4);
  pool.AdjustConnectionPool();
  std::vector<CMultiplexerConnection*> objects;
  for (int32_t i = 0; i < 4; ++i) objects.push_back(pool.GetConnection(i));
  // Three busy connections against a target of two: the shrink wants to drop two objects but finds
  // only one idle.
  for (int32_t i = 0; i < 3; ++i) objects[static_cast<size_t>(i)]->SetState(0);
  pool.SetConnectionCount(2);
  pool.AdjustConnectionPool();
  ASSERT_EQ(pool.GetObjectCount(), 3);  // only the idle fourth went
  EXPECT_EQ(pool.GetConnection(2), objects[2]);
  // The shares follow the objects that are left, not the count asked for: 102400 / 3 = 34133 in
  // whole units, not 102400 / 2.
  EXPECT_EQ(pool.At(0)->GetReceiveLimit(), (102400 / 3) << 10);
  // The target of two still stands, so the next adjustment finishes the shrink. It removes from
  // the middle, and the later object moves down one index with its address unchanged.
  objects[1]->ResetTimer();  // the second becomes idle
  pool.AdjustConnectionPool();
  ASSERT_EQ(pool.GetObjectCount(), 2);
  EXPECT_EQ(pool.GetConnection(0), objects[0]);
  EXPECT_EQ(pool.GetConnection(1), objects[2]);
}

TEST(MultiplexerTest, SharesTheTotalsAmongTheConnectionsBusyBefore) {
  CPool pool(8);
  pool.SetRateLimits(1000, 100);
  pool.AdjustConnectionPool();
  for (int32_t i = 0; i < 4; ++i) pool.At(i)->SetState(0);
  auto set = std::make_unique<CSocketSet>();
  pool.AddSockets(*set);  // none busy before: the divisor is the number of objects
  EXPECT_EQ(pool.At(0)->GetMaxSendLimit(), (100 / 8) << 10);
  // This count was taken during the call above and becomes the divisor of the next one, which is
  // why the shares below change only after a second AddSockets: 100 / 4 = 25 units, or 25600
  // bit/s.
  EXPECT_EQ(pool.GetActiveCount(), 4);
  pool.AddSockets(*set);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pool.At(i)->GetMaxSendLimit(), 25600);
    EXPECT_EQ(pool.At(i)->GetReceiveLimit(), 250 << 10);
  }
  EXPECT_EQ(pool.At(5)->GetMaxSendLimit(), (100 / 8) << 10);  // idle: untouched
  // A total smaller than the number of busy connections still lets each move.
  pool.SetRateLimits(2, 2);
  // 2 / 4 is 0 in whole units, which would stop the connection altogether; the share is held at
  // one unit, 1024 bit/s.
  pool.AddSockets(*set);
  EXPECT_EQ(pool.At(0)->GetMaxSendLimit(), 1024);
  // A total too large for 32 bits is capped, not wrapped.
  pool.SetRateLimits(8000000, 8000000);
  pool.At(1)->ResetTimer();
  pool.At(2)->ResetTimer();
  pool.At(3)->ResetTimer();
  // Two calls are needed. The first still divides by the four that were busy before, and 2000000
  // << 10 = 2,048,000,000 fits in 32 bits. The second divides by one, and 8000000 << 10 =
  // 8,192,000,000 does not.
  pool.AddSockets(*set);
  pool.AddSockets(*set);
  EXPECT_EQ(pool.At(0)->GetReceiveLimit(), INT32_MAX);
}

TEST(MultiplexerTest, KicksBusyConnectionsByIdIgnoringCase) {
  CPool pool(3);
  pool.AdjustConnectionPool();
  pool.At(0)->SetState(0);
  pool.At(1)->SetState(0);
  CSZList ids;
  std::string first = pool.At(0)->GetId().GetTextOrEmpty();
  for (char& c : first) c = static_cast<char>(toupper(c));
  ids.Add(first.c_str());
  ids.Add(pool.At(2)->GetId().GetTextOrEmpty());  // idle: not counted
  ids.Add("nobody");
  // Of the three ids only the first counts: it matches a busy connection despite its upper case,
  // while the others name an idle connection and none at all.
  EXPECT_EQ(pool.KickConnections(ids), 1);
  EXPECT_FALSE(pool.At(0)->IsActive());
  EXPECT_TRUE(pool.At(1)->IsActive());
}

// One receive failure: result is what Receive returns and error the socket's last error; code and
// text are what OnConnectionError must be given for that pair.
struct FailureCase {
  const char* name;
  int32_t result;
  int error;
  int32_t code;
  const char* text;
};

TEST(MultiplexerTest, CodesReceiveFailuresForTheOwner) {
  // The first three rows return the same kNetFailure, so only the last error tells them apart:
  // aborted and refused get codes of their own, reset keeps the general one. The TLS row carries
  // its meaning in the result, with no socket error set.
  const FailureCase cases[] = {
      {"aborted", kNetFailure, WSAECONNABORTED, -8,
       "The virtual circuit was aborted due to timeout or other failure."},
      {"refused", kNetFailure, WSAECONNREFUSED, kNetRefused, "Connection refused."},
      {"reset", kNetFailure, WSAECONNRESET, kNetFailure, "Connection reset"},
      {"TLS session closed", kNetTLSClosed, 0, kNetTLSClosed, "None"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackListener listener;
    ASSERT_TRUE(listener.Open());
    // The failure is scripted but the socket is real, since Receive is reached only after Select
    // has found a handle ready.
    std::unique_ptr<CSocket> peer = ConnectLoopbackClient(listener.port, kSocketAllOptions);
    ASSERT_NE(peer, nullptr);
    CPool pool(1);
    pool.AdjustConnectionPool();
    CScriptedConnection* connection = pool.At(0);
    connection->Attach(listener.AcceptWithin(2000));
    ASSERT_NE(connection->GetSocket(), nullptr);
    connection->SetState(0);
    connection->SetReceiving(1);
    int32_t sent = 0;
    // This byte makes the accepted socket readable. Without it Select would time out and the
    // scripted Receive would not be called.
    ASSERT_EQ(peer->Send("x", 1, &sent), kNetOk);
    connection->receiveResult = c.result;
    connection->receiveError = c.error;
    auto set = std::make_unique<CSocketSet>();
    // The order matters: AddSockets registers the handle, Select marks what is ready, and
    // ProcessSockets acts on those marks.
    pool.AddSockets(*set);
    ASSERT_EQ(set->Select(1000), 1);
    pool.ProcessSockets(*set);
    ASSERT_EQ(pool.errors.size(), 1u);
    EXPECT_EQ(pool.errors[0].first, c.code);
    EXPECT_EQ(pool.errors[0].second, c.text);
    EXPECT_FALSE(connection->IsActive());  // closed
    // Closing gives up the handle but leaves the socket object attached to the connection, so it
    // can still be asked.
    EXPECT_FALSE(connection->GetSocket()->HasHandle());
  }
}

TEST(MultiplexerTest, WritesTheStatusOfAServer) {
  // A fixed clock makes the times in the XML predictable: the session begins at 5000, and the
  // seven seconds added below show as time 7.
  SetTestSeconds(5000);
  CLineServer server(2);
  // Set by hand instead of calling Open, so the number in the expected text is known.
  server.port = 2525;
  server.AdjustConnectionPool();
  CMultiplexerConnection* busy = server.GetConnection(1);
  busy->Attach(nullptr);
  busy->SetState(0);
  AdvanceTestSeconds(7);
  // The uid is not a fixed text, so the expected string is built from the connection's own id.
  const std::string id = busy->GetId().GetTextOrEmpty();
  CStr xml;
  server.GetStatusXml(0, 0, xml, 1);
  // Only the busy connection gets a connect element. The active count is still 0 beside it,
  // because no AddSockets pass has counted the busy ones yet.
  EXPECT_EQ(std::string(xml.GetTextOrEmpty()),
            "<multiplexer type=\"server\" name=\"LineServer\" mem=\"96\">"
            "<connections sockets=\"2\" created=\"2\" active=\"0\">\r\n"
            "<port type=\"standard\" status=\"disabled\"/>\r\n"
            "<port type=\"ssl\" number=\"2525\" host=\"127.0.0.1\" status=\"listen\"/>\r\n"
            "<connect active=\"true\" uid=\"" + id + "\" client=\"\" recvkbps=\"0\" "
            "sendkbps=\"0\" recv=\"0\" send=\"0\" at=\"5000\" time=\"7\" ssl=\"off\">"
            "line <server></connect>\r\n"
            "</connections>\r\n</multiplexer>\r\n");
}

TEST(MultiplexerTest, WritesTheStatusOfAClientWithoutWrapper) {
  SetTestSeconds(100);
  CPingClient client(1, 1, 0);
  client.AdjustConnectionPool();
  auto* connection = static_cast<CPingClientConnection*>(client.GetConnection(0));
  connection->GetEndpoint().Set("mail.example.com", 995, 1);
  // The ampersand must come out as &amp;amp; in the login attribute, or the XML would not parse.
  connection->GetLogin().userName.SetText("bob&co");
  connection->Attach(nullptr);
  connection->SetState(CPingClientConnection::kSendPing);
  // Drops the ssl attribute that the server's connect element carries in the test above.
  client.SetStatusShowsSsl(0);  // as the archive index service writes it
  CStr xml;
  client.GetStatusXml(1, 0, xml, 0);
  EXPECT_EQ(std::string(xml.GetTextOrEmpty()),
            "<connect active=\"true\" uid=\"" + std::string(connection->GetId().GetTextOrEmpty()) +
                "\" port=\"995\" protocol=\"PING\" login=\"bob&amp;co\" "
                "server=\"mail.example.com\" recvkbps=\"0\" sendkbps=\"0\" recv=\"0\" "
                "send=\"0\" at=\"100\" time=\"0\"></connect>\r\n");
}

TEST(MultiplexerTest, PortStatusFollowsTheServiceState) {
  struct PortCase {
    int32_t port, listening, paused, stopped;
    const char* expected;
  };
  // The rows fix the precedence: stopped and paused each win over a port that is listening,
  // listening then decides between listen and error, and port 0 is disabled even when the service
  // is stopped.
  const PortCase cases[] = {
      {25, 1, 0, 1, "<port type=\"standard\" number=\"25\" host=\"\" status=\"stopped\"/>\r\n"},
      {25, 1, 1, 0, "<port type=\"standard\" number=\"25\" host=\"\" status=\"paused\"/>\r\n"},
      {25, 1, 0, 0, "<port type=\"standard\" number=\"25\" host=\"\" status=\"listen\"/>\r\n"},
      {25, 0, 0, 0, "<port type=\"standard\" number=\"25\" host=\"\" status=\"error\"/>\r\n"},
      {0, 0, 0, 1, "<port type=\"standard\" status=\"disabled\"/>\r\n"},
  };
  for (const PortCase& c : cases) {
    CStr xml;
    CMultiplexer::AppendPortStatusXml(xml, "standard", c.port, "", c.listening, c.paused,
                                      c.stopped);
    EXPECT_STREQ(xml.GetTextOrEmpty(), c.expected);
  }
}

// A TLS session whose closing exchange takes a few rounds.
class CSlowClosingSession : public PassThroughTLSSession {
 public:
  explicit CSlowClosingSession(int rounds) : PassThroughTLSSession(0), left(rounds) {}
  // Counts down before it compares: with four rounds the calls return 0, 0, 0 and then 1.
  int Close() override { return --left > 0 ? 0 : 1; }
  // Output stays pending until the last round, so the session looks unfinished for as long as
  // Close returns 0.
  int HasOutput() const override { return left > 0 ? 1 : 0; }
  int32_t Send(int, const char*, int32_t, int*) override { return 0; }
  int left;
};

std::unique_ptr<CSocketTLSSession> MakeSlowClosingSession(int) {
  return std::make_unique<CSlowClosingSession>(4);
}

TEST(MultiplexerTest, RetriesAPendingTLSCloseWithoutReportingIt) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.Open());
  std::unique_ptr<CSocket> peer = ConnectLoopbackClient(listener.port, kSocketAllOptions);
  CPool pool(1);
  pool.AdjustConnectionPool();
  CScriptedConnection* connection = pool.At(0);
  connection->Attach(listener.AcceptWithin(2000));
  ASSERT_NE(connection->GetSocket(), nullptr);
  // The factory is needed only while StartTLS creates the session; it is set back to null right
  // after, so sessions of later tests do not come from it.
  SetTLSSessionFactory(&MakeSlowClosingSession);
  ASSERT_EQ(connection->GetSocket()->StartTLS(nullptr, 0, nullptr), kNetOk);
  SetTLSSessionFactory(nullptr);
  connection->SetState(0);
  // The first of the session's four rounds: the close is pending, which is neither success nor a
  // failure to report, and the connection stays active so that later passes can retry it.
  ASSERT_EQ(connection->Close(), kNetTryLater);
  ASSERT_TRUE(connection->IsClosing());
  // Ends as soon as the close completes; the bound keeps a close that never finishes from hanging
  // the test.
  for (int pass = 0; pass < 6 && connection->IsActive(); ++pass) {
    auto set = std::make_unique<CSocketSet>();
    pool.AddSockets(*set);
    set->Select(100);
    pool.Poll(set.get());
  }
  // The message is evaluated only when the check fails, so errors[0] is read only if an entry
  // exists.
  EXPECT_TRUE(pool.errors.empty()) << pool.errors[0].first;
  EXPECT_FALSE(connection->IsActive());
  EXPECT_FALSE(connection->IsClosing());
  EXPECT_FALSE(connection->GetSocket()->HasHandle());
}

// A client session whose request states hand over to each other without ever sending.
class CRestlessConnection : public CPingClientConnection {
 public:
  // The returned id is the state to enter next, so ping and quit alternate for ever without
  // touching the socket; steps counts the calls.
  int32_t OnState(CState* state) override {
    ++steps;
    return state->id == kSendPing ? kSendQuit : kSendPing;
  }
  int steps = 0;
};

class CRestlessClient : public CPingClient {
 public:
  CRestlessClient() : CPingClient(1, 1, 0) {}
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override {
    return std::make_unique<CRestlessConnection>();
  }
  int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet*) override {
    // Only the first call starts a session; later ones return 0 and leave the connection as it is.
    if (started++ > 0) return 0;
    connection->SetState(CPingClientConnection::kSendPing);
    return 1;
  }
};

TEST(MultiplexerTest, AStepWithoutIoIsFollowedByTheNextInTheSamePassWithinABound) {
  CRestlessClient client;
  CSocketSet set;
  client.Poll(&set);  // takes the session on
  auto* connection = static_cast<CRestlessConnection*>(client.GetConnection(0));
  ASSERT_TRUE(connection->IsActive());
  // Each state moves on at once, but one pass never runs more than its share: a session
  // that never waits cannot hold the loop.
  for (int pass = 1; pass <= 3; ++pass) {
    set.Clear();
    // The states run inside AddSockets, so no Select is needed. The exact multiple also shows that
    // the Poll above took no step itself.
    client.AddSockets(set);
    EXPECT_EQ(connection->steps, pass * CMultiplexer::kStepsPerTurn);
  }
}

// Nobody accepts here: the kernel completes a loopback connect from the listener's queue, which is
// enough to make the client's socket writable.
TEST(MultiplexerTest, AConnectUnderWayIsWatchedInTheWaitThatFollowsIt) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.Open());
  CPingClient client(1, 1, listener.port);
  CSocketSet set;
  client.Poll(&set);  // takes the session on: its connect state comes next
  set.Clear();
  client.AddSockets(set);
  CMultiplexerConnection* connection = client.GetConnection(0);
  ASSERT_NE(connection->GetSocket(), nullptr);
  // The state has already moved past connecting although the connect may still be under way;
  // sending has to wait until the socket is writable.
  EXPECT_EQ(connection->GetStateId(), CPingClientConnection::kSendPing);
  // The socket is in this pass's wait, which ends when the connect completes, rather than
  // in the next pass's, after a wait for nothing.
  ASSERT_EQ(set.GetHandleCount(), 1);
  EXPECT_EQ(set.Select(5000), 1);
  EXPECT_TRUE(set.IsWritable(connection->GetSocket()->GetHandle()));
}

}  // namespace
