// Tests of CClientConnection and its state machine: the connect and its failure texts,
// close and disconnect of a client session, and the request/response drive.
#include "shared/net/multiplexer/client_connection.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/net/socket/testing/loopback_sockets.h"

namespace {

// One failing endpoint and the exact error text Connect must give for it. An empty bindHost means
// that no bind is attempted.
struct ConnectFailure {
  const char* name;
  const char* host;
  int32_t ssl;
  const char* bindHost;
  const char* text;
};

class ClientConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener.Open());
    client.Init();
    client.SetOwner(&owner);
  }

  LoopbackListener listener;
  // The owner is declared before the client, which keeps a pointer to it, and is therefore
  // destroyed after it.
  CPingClient owner{1, 0, 0};
  CPingClientConnection client;
};

TEST_F(ClientConnectionTest, ConnectFailuresSayWhatFailed) {
  // TLS endpoints need a TLS layer to get as far as binding.
  SetTLSSessionFactory(&MakePassThroughTLSSession);
  const ConnectFailure cases[] = {
      {"TLS, empty host", "", 1, "", "Couldn't connect to empty hostname"},
      {"plain, empty host", "", 0, "", "Couldn't connect socket"},
      {"plain, foreign bind address", "127.0.0.1", 0, "192.0.2.1",
       "Couldn't bind socket to 192.0.2.1"},
      {"TLS, foreign bind address", "127.0.0.1", 1, "192.0.2.1",
       "Couldn't bind SSL socket to 192.0.2.1"},
  };
  for (const ConnectFailure& c : cases) {
    SCOPED_TRACE(c.name);
    client.GetEndpoint().Set(c.host, listener.port, c.ssl);
    client.GetEndpoint().SetBindHost(c.bindHost);
    char* text = nullptr;
    EXPECT_NE(client.Connect(&text), kNetOk);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    // Connect hands over a malloc'ed text, which the caller has to free.
    free(text);
    // Connect works on a local candidate socket and attaches it only on success. A failure
    // therefore leaves no socket, no connected flag, and the endpoint still marked as changed.
    EXPECT_EQ(client.GetSocket(), nullptr);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(client.GetEndpoint().changed);
  }
  SetTLSSessionFactory(nullptr);
  // Without a TLS layer a TLS endpoint fails rather than talk in plain text.
  client.GetEndpoint().Set("127.0.0.1", listener.port, 1);
  // The last case left its foreign bind address in the endpoint; it is cleared so that only the
  // missing TLS layer can be the cause of the failure.
  client.GetEndpoint().SetBindHost("");
  char* text = nullptr;
  EXPECT_NE(client.Connect(&text), kNetOk);
  EXPECT_STREQ(text, "Couldn't connect SSL socket");
  free(text);
}

TEST_F(ClientConnectionTest, ConnectAttachesTheSocketAndClearsTheChange) {
  client.GetEndpoint().Set("127.0.0.1", listener.port, 0);
  char* text = nullptr;
  ASSERT_EQ(client.Connect(&text), kNetOk);
  // Connect sets the text to null on entry, so a success never leaves an old pointer to be freed.
  EXPECT_EQ(text, nullptr);
  EXPECT_TRUE(client.IsConnected());
  ASSERT_NE(client.GetSocket(), nullptr);
  EXPECT_FALSE(client.GetEndpoint().changed);
  // Connect only starts the connection, so the accept is what proves that it reached the listener.
  EXPECT_NE(listener.AcceptWithin(2000), nullptr);

  CStr name;
  client.GetTrafficLogName(name);
  // Nothing separates the protocol name from the host; the underscore stands only before the port.
  EXPECT_STREQ(name.GetTextOrEmpty(), ("PING127.0.0.1_" + std::to_string(listener.port) + ".log").c_str());
}

TEST_F(ClientConnectionTest, CloseLeavesTheMachineAndDisconnectEndsTheSession) {
  client.GetEndpoint().Set("127.0.0.1", listener.port, 0);
  // Setting a state without stepping the machine makes it active, so the checks can tell Close,
  // which leaves it so, from Disconnect, which resets it.
  client.SetState(CPingClientConnection::kSendPing);
  char* text = nullptr;
  ASSERT_EQ(client.Connect(&text), kNetOk);
  client.SetReceiving(1);
  EXPECT_EQ(client.Close(), kNetOk);
  EXPECT_TRUE(client.IsActive());  // the session's states decide what follows
  EXPECT_FALSE(client.IsConnected());
  EXPECT_FALSE(client.IsReceiving());
  EXPECT_EQ(owner.finished, 0);

  // Disconnect notifies the owner before it resets the machine and closes, and it ignores the
  // result of Close, so it also works on a session that is closed already. Its return value is the
  // machine's disconnect state.
  EXPECT_EQ(client.Disconnect(5), CPingClientConnection::kDisconnect);
  EXPECT_FALSE(client.IsActive());
  EXPECT_EQ(owner.finished, 1);  // the owner heard of it
  CPingClientConnection orphan;
  orphan.Init();
  EXPECT_EQ(orphan.Close(), kNetFailure);  // no socket
}

TEST_F(ClientConnectionTest, AFailedConnectIsReportedAndTheStateStays) {
  // The empty host fails inside Connect before any network traffic, so port 25 is never contacted.
  client.GetEndpoint().Set("", 25, 0);
  client.SetState(CPingClientConnection::kConnect);
  client.StepMachine();
  EXPECT_EQ(client.GetStateId(), CPingClientConnection::kConnect);
  ASSERT_EQ(owner.errors.size(), 1u);
  EXPECT_EQ(owner.errors[0].first, kNetNoHostName);
  EXPECT_EQ(owner.errors[0].second, "Couldn't connect socket");
}

TEST_F(ClientConnectionTest, AwaitsACompleteResponseThenMovesOn) {
  client.GetEndpoint().Set("127.0.0.1", listener.port, 0);
  client.SetState(CPingClientConnection::kConnect);
  client.StepMachine();
  ASSERT_EQ(client.GetStateId(), CPingClientConnection::kSendPing);
  EXPECT_TRUE(client.IsSending());
  std::unique_ptr<CServerSocket> server = listener.AcceptWithin(2000);
  ASSERT_NE(server, nullptr);
  // No multiplexer runs here: the test moves the bytes and steps the machine itself, and it
  // switches sending off by hand before each step.
  client.SetSending(0);
  client.StepMachine();  // queues PING and waits for the answer
  EXPECT_EQ(client.GetStateId(), CPingClientConnection::kAwaitPong);
  EXPECT_EQ(client.GetStateMachine()->awaitingResponse, 1);
  int32_t sent = 0;
  ASSERT_EQ(client.Send(&sent), kNetOk);
  EXPECT_EQ(sent, 6);
  client.SetSending(0);
  client.StepMachine();  // nothing yet: receiving is switched on
  EXPECT_TRUE(client.IsReceiving());
  EXPECT_EQ(client.GetStateId(), CPingClientConnection::kAwaitPong);

  // The answer arrives in two pieces. After "PO" the response is incomplete and the state must
  // stay; the bytes remain in the receive buffer, so "NG" with its line end completes the same
  // response.
  ASSERT_EQ(server->SendBlocking(2, 2, "PO", 2), 0);
  ASSERT_EQ(WaitReadable(client.GetSocket()->GetHandle(), 1000), 1);
  int32_t received = 0;
  ASSERT_EQ(client.Receive(&received), kNetOk);
  client.StepMachine();
  EXPECT_EQ(client.GetStateId(), CPingClientConnection::kAwaitPong);
  ASSERT_EQ(server->SendBlocking(2, 2, "NG\r\n", 4), 0);
  ASSERT_EQ(WaitReadable(client.GetSocket()->GetHandle(), 1000), 1);
  ASSERT_EQ(client.Receive(&received), kNetOk);
  client.StepMachine();
  EXPECT_EQ(client.GetStateId(), CPingClientConnection::kSendQuit);
  // Both pieces together count as one answer, so the incomplete step did not reach the response
  // handler.
  EXPECT_EQ(client.answers, 1);
  EXPECT_EQ(client.GetStateMachine()->awaitingResponse, 0);
  EXPECT_FALSE(client.IsReceiving());  // leaving a state stops reading
}

TEST_F(ClientConnectionTest, AnAnswerThatNeverEndsEndsTheSession) {
  client.SetMaxResponseBytes(4096);
  client.GetEndpoint().Set("127.0.0.1", listener.port, 0);
  client.SetState(CPingClientConnection::kConnect);
  client.StepMachine();
  std::unique_ptr<CServerSocket> server = listener.AcceptWithin(2000);
  ASSERT_NE(server, nullptr);
  client.SetSending(0);
  client.StepMachine();  // PING queued, awaiting
  client.SetSending(0);
  client.StepMachine();  // reading
  // 5000 bytes without a line end exceed the limit of 4096 set above, while the default limit of
  // 1048576 would let them pass.
  const std::string endless(5000, 'P');
  ASSERT_EQ(server->SendBlocking(2, 2, endless.data(), 5000), 0);
  // TCP may deliver the bytes in several pieces, so the loop reads until all 5000 are in. Each
  // Receive succeeds even beyond 4096; the limit takes effect only when the machine is stepped.
  while (client.BytesReceived() < 5000) {
    ASSERT_EQ(WaitReadable(client.GetSocket()->GetHandle(), 1000), 1);
    int32_t received = 0;
    ASSERT_EQ(client.Receive(&received), kNetOk);
  }
  client.StepMachine();
  EXPECT_EQ(client.GetStateId(), CPingClientConnection::kDisconnect);
  // The session ends with the oversized data dropped from the buffer and one error reported to the
  // owner.
  EXPECT_EQ(client.GetReceiveBuffer().GetLength(), 0);
  ASSERT_EQ(owner.errors.size(), 1u);
  EXPECT_EQ(owner.errors[0].first, kNetOutOfMemory);
  EXPECT_EQ(owner.errors[0].second, "Response too long");
}

}  // namespace
