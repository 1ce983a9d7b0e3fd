// Tests of TLS sessions on loopback sockets: our client against our server, and raw
// engines that cut the stream where a session must cope with it (a ClientHello in
// one-byte segments, two records in one receive, data and close_notify together),
// closing in both directions, a socket that takes only part of the records, certificate
// failures with their texts, malformed input, and the archive index variant.
#include "shared/net/tls/tls_session.h"

#include <string>

#include <gtest/gtest.h>

#include "shared/net/tls/testing/tls_test_fixture.h"

namespace {

class TLSSessionTest : public TLSTestFixture {
 protected:
  // A plain client socket with an engine of its own, so the test decides how the bytes
  // are cut.
  void OpenRawClient() {
    rawSocket = ConnectLoopbackClient(listener.port, kSocketAllOptions);
    ASSERT_TRUE(rawSocket);
    rawEngine = GetTLSProvider()->NewClientEngine("localhost", true);
    ASSERT_TRUE(rawEngine);
    server = listener.AcceptWithin(2000);
    ASSERT_TRUE(server);
  }

  std::string TakeRawOutput() {
    std::string bytes(rawEngine->PendingOutput(), '\0');
    bytes.resize(rawEngine->TakeOutput(bytes.data(), bytes.size()));
    return bytes;
  }

  // Sends bytes from the raw client in pieces of pieceSize; after each piece has arrived
  // the server session receives once. Answers false when a receive failed.
  bool FeedServer(const std::string& bytes, size_t pieceSize) {
    for (size_t offset = 0; offset < bytes.size(); offset += pieceSize) {
      const int32_t length = static_cast<int32_t>(std::min(pieceSize, bytes.size() - offset));
      int32_t sent = 0;
      if (rawSocket->Send(bytes.data() + offset, length, &sent) != kNetOk || sent != length) return false;
      CSocketSet set;
      set.Add(server->GetHandle(), 1);
      if (set.SelectRaw(2000) <= 0) return false;
      if (server->Receive(serverReceived) != kNetOk) return false;
    }
    return true;
  }

  // The raw client's handshake to its end, the server session answering.
  bool FinishRawHandshake() {
    return Pump([this] {
      CStr incoming;
      if (rawSocket->Receive(incoming) == kNetOk) {
        rawEngine->FeedInput(incoming.GetData(), static_cast<size_t>(incoming.GetLength()));
      }
      const TlsHandshakeStatus status = rawEngine->Handshake();
      const std::string output = TakeRawOutput();
      int32_t sent = 0;
      if (!output.empty()) rawSocket->Send(output.data(), static_cast<int32_t>(output.size()), &sent);
      return status == TlsHandshakeStatus::kDone &&
             SessionOf(server.get())->GetState() == kTLSStateEstablished &&
             !server->IsTLSWritePending();
    });
  }

  std::unique_ptr<CSocket> rawSocket;
  std::unique_ptr<TlsEngine> rawEngine;
};

TEST_F(TLSSessionTest, OurClientAndServerTalkBothWays) {
  OpenPair("localhost");
  ASSERT_TRUE(Established());
  EXPECT_STREQ(SessionOf(server.get())->GetRequestedServerName(), "localhost");
  EXPECT_STREQ(SessionOf(client.get())->GetProtocolVersion(), "TLSv1.3");

  ASSERT_TRUE(SendAll(*client, "EHLO client\r\n"));
  ASSERT_TRUE(Pump([this] { return serverReceived.GetLength() == 13; }));
  EXPECT_EQ(TextOf(serverReceived), "EHLO client\r\n");

  const std::string reply = TestPatternBytes(100000);
  ASSERT_TRUE(SendAll(*server, reply));
  ASSERT_TRUE(Pump([&] { return clientReceived.GetLength() == static_cast<int32_t>(reply.size()); }));
  EXPECT_EQ(TextOf(clientReceived), reply);
}

TEST_F(TLSSessionTest, AClientHelloInOneByteSegmentsWaitsForTheWholeRecord) {
  OpenRawClient();
  ASSERT_EQ(rawEngine->Handshake(), TlsHandshakeStatus::kWantInput);
  const std::string hello = TakeRawOutput();
  ASSERT_GT(hello.size(), 100u);
  CTLSSession* session = SessionOf(server.get());
  // All but the last byte: the session keeps waiting for the rest of the record.
  ASSERT_TRUE(FeedServer(hello.substr(0, hello.size() - 1), 1));
  EXPECT_EQ(session->GetState(), kTLSStateHandshaking);
  EXPECT_EQ(session->NeedsRead(), 1);
  EXPECT_EQ(session->HasOutput(), 0);
  // The last byte completes it: the server's answer waits to be written.
  ASSERT_TRUE(FeedServer(hello.substr(hello.size() - 1), 1));
  EXPECT_EQ(session->HasOutput(), 1);
  ASSERT_TRUE(FinishRawHandshake());
  EXPECT_EQ(serverReceived.GetLength(), 0);
}

TEST_F(TLSSessionTest, TwoRecordsInOneReceiveAreBothDecryptedAndHandedOutInTurn) {
  OpenRawClient();
  ASSERT_EQ(rawEngine->Handshake(), TlsHandshakeStatus::kWantInput);
  ASSERT_TRUE(FeedServer(TakeRawOutput(), 4096));
  ASSERT_TRUE(FinishRawHandshake());

  ASSERT_TRUE(rawEngine->Write("first", 5));
  ASSERT_TRUE(rawEngine->Write("second", 6));
  const std::string records = TakeRawOutput();
  int32_t sent = 0;
  ASSERT_EQ(rawSocket->Send(records.data(), static_cast<int32_t>(records.size()), &sent), kNetOk);
  ASSERT_EQ(sent, static_cast<int32_t>(records.size()));

  CTLSSession* session = SessionOf(server.get());
  char buffer[4];
  int error = 0;
  int32_t count = 0;
  ASSERT_TRUE(Pump([&] {
    count = session->Receive(server->GetHandle(), buffer, sizeof buffer, &error);
    return count != -1;
  }));
  ASSERT_EQ(count, 4);
  std::string text(buffer, 4);
  // The rest comes without touching the socket: nothing more is on the wire.
  EXPECT_EQ(session->HasPendingPlaintext(), 1);
  EXPECT_EQ(server->HasTLSData(), 1);
  while (session->HasPendingPlaintext()) {
    count = session->Receive(server->GetHandle(), buffer, sizeof buffer, &error);
    ASSERT_GT(count, 0);
    text.append(buffer, static_cast<size_t>(count));
  }
  EXPECT_EQ(text, "firstsecond");
}

TEST_F(TLSSessionTest, ThePeersCloseNotifyHandsOutWhatCameWithItAndEndsTheReadInterest) {
  OpenRawClient();
  ASSERT_EQ(rawEngine->Handshake(), TlsHandshakeStatus::kWantInput);
  ASSERT_TRUE(FeedServer(TakeRawOutput(), 4096));
  ASSERT_TRUE(FinishRawHandshake());

  ASSERT_TRUE(rawEngine->Write("QUIT\r\n", 6));
  ASSERT_TRUE(rawEngine->Shutdown());
  const std::string bytes = TakeRawOutput();
  int32_t sent = 0;
  ASSERT_EQ(rawSocket->Send(bytes.data(), static_cast<int32_t>(bytes.size()), &sent), kNetOk);
  ASSERT_TRUE(Pump([this] { return serverReceived.GetLength() == 6; }));
  EXPECT_EQ(TextOf(serverReceived), "QUIT\r\n");
  EXPECT_EQ(server->IsTLSHandshaking(), 0);  // no read interest left
  EXPECT_EQ(server->HasTLSData(), 0);
}

TEST_F(TLSSessionTest, ClosingSendsCloseNotifyFirstAndFinishesOnTheNextCall) {
  OpenPair("localhost");
  ASSERT_TRUE(Established());
  CTLSSession* session = SessionOf(client.get());
  EXPECT_EQ(session->Close(), 0);  // close_notify built
  EXPECT_EQ(session->HasOutput(), 1);
  EXPECT_EQ(session->Close(), 1);
  // Through the socket: the record goes out before the handle is closed.
  EXPECT_EQ(client->Close(), kNetOk);
  EXPECT_FALSE(client->HasHandle());
  // The server reads the closing notice as the end of the stream, on every receive.
  ASSERT_TRUE(Pump([this] { return serverResult == kNetTLSClosed; }));
  EXPECT_EQ(serverReceived.GetLength(), 0);
  CStr out;
  EXPECT_EQ(server->Receive(out), kNetTLSClosed);

  // A socket whose session still has to write the record answers "try later" once.
  OpenPair("localhost");
  ASSERT_TRUE(Established());
  EXPECT_EQ(server->Close(), kNetTryLater);
  EXPECT_TRUE(server->HasHandle());
  EXPECT_EQ(server->Close(), kNetOk);
}

TEST_F(TLSSessionTest, APeerThatHangsUpStartsTheClose) {
  OpenPair("localhost");
  ASSERT_TRUE(Established());
  server->ShutdownAndClose();  // gone without a closing notice
  CTLSSession* session = SessionOf(client.get());
  ASSERT_TRUE(Pump([&] { return session->GetState() == kTLSStateClosed; }));
  EXPECT_EQ(clientReceived.GetLength(), 0);
  // The next receive reports the closed session rather than idling on a dead socket.
  CStr out;
  int result;
  ASSERT_TRUE(Pump([&] {
    result = client->Receive(out);
    return result != kNetWouldBlock && result != kNetOk;
  }));
  EXPECT_EQ(result, kNetTLSClosed);
}

TEST_F(TLSSessionTest, AFullSendIsTakenWholeAndItsRestGoesOutBeforeNewData) {
  OpenPair("localhost");
  ASSERT_TRUE(Established());
  const std::string data = TestPatternBytes(16384);
  std::string taken;
  bool sawPartial = false;
  // The server does not read: the socket soon takes only part of a piece's records.
  for (int piece = 0; piece < 2000 && !sawPartial; ++piece) {
    int32_t sent = -1;
    ASSERT_EQ(client->Send(data.data(), 16384, &sent), kNetOk);
    ASSERT_TRUE(sent == 16384 || sent == 0) << sent;
    if (sent == 16384) taken += data;
    if (sent == 16384 && client->IsTLSWritePending()) sawPartial = true;
  }
  ASSERT_TRUE(sawPartial);
  // While the rest of the piece waits, no new data is taken.
  int32_t sent = -1;
  ASSERT_EQ(client->Send(data.data(), 16384, &sent), kNetOk);
  EXPECT_EQ(sent, 0);
  // Draining the server: everything taken arrives, in order.
  ASSERT_TRUE(Pump([&] { return serverReceived.GetLength() == static_cast<int32_t>(taken.size()); },
                   10000));
  EXPECT_TRUE(TextOf(serverReceived) == taken);
}

TEST_F(TLSSessionTest, CertificateFailuresReachTheSocketsErrorText) {
  struct Case {
    const char* name;
    const char* host;
    bool trustTestAuthority;
    int allowUnverified;
    const char* text;  // null: the handshake completes
  };
  const Case cases[] = {
      {"verified", "localhost", true, 0, nullptr},
      {"verified by address", "127.0.0.1", true, 0, nullptr},
      {"wrong host", "mail.example.org", true, 0, kTLSWrongPrincipalText},
      {"unknown authority", "localhost", false, 0, kTLSUntrustedRootText},
      {"opportunistic", "mail.example.org", false, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(
                  c.trustTestAuthority ? pki.caCertificate.c_str() : nullptr, nullptr),
              0);
    clientResult = serverResult = kNetOk;
    OpenPair(c.host, c.allowUnverified);
    if (c.text == nullptr) {
      EXPECT_TRUE(Established());
      continue;
    }
    ASSERT_TRUE(Pump([this] { return clientResult != kNetOk; }));
    EXPECT_EQ(clientResult, kNetTLSFailure);
    EXPECT_STREQ(client->GetErrorText().GetTextOrEmpty(), c.text);
    EXPECT_EQ(SessionOf(client.get())->GetState(), kTLSStateFailedClosing);
    // The alert reaches the server, whose handshake fails too.
    ASSERT_TRUE(Pump([this] { return serverResult != kNetOk; }));
    EXPECT_EQ(serverResult, kNetTLSFailure);
    EXPECT_EQ(client->Close(), kNetOk);
  }
}

TEST_F(TLSSessionTest, MalformedInputFailsTheServerForGood) {
  OpenRawClient();
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  int32_t sent = 0;
  ASSERT_EQ(rawSocket->Send(request.data(), static_cast<int32_t>(request.size()), &sent), kNetOk);
  ASSERT_TRUE(Pump([this] { return serverResult != kNetOk; }));
  EXPECT_EQ(serverResult, kNetTLSFailure);
  EXPECT_STREQ(server->GetErrorText().GetTextOrEmpty(), kTLSInvalidTokenText);
  EXPECT_EQ(SessionOf(server.get())->GetState(), kTLSStateFailed);
  CStr out;
  EXPECT_EQ(server->Receive(out), kNetTLSFailure);
  EXPECT_EQ(server->Send("x", 1, &sent), kNetFailure);
}

TEST_F(TLSSessionTest, TheArchiveIndexVariantClosesClientsWithoutAnExchange) {
  SetTLSSessionVariant(TLSSessionVariant::kArchiveIndex);
  OpenPair("mail.example.org");
  ASSERT_TRUE(Pump([this] { return clientResult != kNetOk; }));
  EXPECT_EQ(clientResult, kNetTLSClosed);  // on the very call that failed
  EXPECT_STREQ(client->GetErrorText().GetTextOrEmpty(), kTLSWrongPrincipalText);

  OpenPair("localhost");
  ASSERT_TRUE(Established());
  EXPECT_EQ(SessionOf(client.get())->Close(), 1);
  EXPECT_EQ(client->IsTLSWritePending(), 0);
  // Its server still sends a closing notice: once 0, then 1.
  EXPECT_EQ(SessionOf(server.get())->Close(), 0);
  EXPECT_EQ(SessionOf(server.get())->Close(), 1);
}

TEST_F(TLSSessionTest, ASessionWithoutALoadedCredentialFailsAtItsFirstStep) {
  CTLSCredential empty;
  listener.socket.SetSSL(1, &empty);
  OpenPair("localhost");
  ASSERT_TRUE(Pump([this] { return serverResult != kNetOk; }));
  EXPECT_EQ(serverResult, kNetTLSFailure);
  listener.socket.SetSSL(1, &credential);
}

TEST_F(TLSSessionTest, AcceptedSessionsOutliveTheCredentialTheyStartedWith) {
  auto replaced = std::make_unique<CTLSCredential>();
  uint32_t status = 0;
  ASSERT_EQ(replaced->Load("localhost", &status, nullptr), 0);
  listener.socket.SetSSL(1, replaced.get());
  OpenPair("localhost");
  // A reconfigured listener drops its old credential before the client has spoken.
  listener.socket.SetSSL(1, &credential);
  replaced.reset();
  ASSERT_TRUE(Established());
  ASSERT_TRUE(SendAll(*client, "NOOP\r\n"));
  ASSERT_TRUE(Pump([this] { return serverReceived.GetLength() == 6; }));
}

}  // namespace
