// Tests of the TLS engines, client against server in memory: verification of chain and
// host name with each failure told apart, verification switched off, malformed input,
// data, SNI and close_notify, and trust anchors in a hashed folder like the system's.
#include "shared/platform/tls_engine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/platform/testing/test_pki.h"

namespace {

// Output may exceed one block, so it is moved until TakeOutput answers 0. The function returns
// void because ASSERT_TRUE needs that.
void MoveOutput(TlsEngine& from, TlsEngine& to) {
  char block[4096];
  size_t count;
  while ((count = from.TakeOutput(block, sizeof block)) > 0) ASSERT_TRUE(to.FeedInput(block, count));
}

struct HandshakeOutcome {
  TlsHandshakeStatus client = TlsHandshakeStatus::kWantInput;
  TlsHandshakeStatus server = TlsHandshakeStatus::kWantInput;
};

// The client steps first because the server has nothing to answer before the ClientHello. In a
// usual TLS 1.3 run, round one carries the hello and the server's flight, and round two finishes
// both sides. The limit of ten keeps a stalled pair from looping forever.
HandshakeOutcome RunHandshake(TlsEngine& client, TlsEngine& server) {
  HandshakeOutcome outcome;
  for (int round = 0; round < 10; ++round) {
    outcome.client = client.Handshake();
    MoveOutput(client, server);
    outcome.server = server.Handshake();
    // Output is moved before the statuses are looked at, so alerts from a failed side are
    // delivered as well.
    MoveOutput(server, client);
    if (outcome.client == TlsHandshakeStatus::kFailed || outcome.server == TlsHandshakeStatus::kFailed) break;
    if (outcome.client == TlsHandshakeStatus::kDone && outcome.server == TlsHandshakeStatus::kDone) break;
  }
  return outcome;
}

std::unique_ptr<StoredCertificate> LoadPem(const std::string& path) {
  const std::string text = ReadTestFile(path);
  return StoredCertificate::FromPem(text.data(), text.size());
}

class TlsEngineTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test gets contexts of its own. The server's certificate object
  // may go at the end of this method, as the context holds its own references.
  void SetUp() override {
    const TestPki& pki = GetTestPki();
    ASSERT_TRUE(pki.ok);
    std::unique_ptr<StoredCertificate> certificate = LoadPem(pki.serverBundle);
    ASSERT_TRUE(certificate);
    TlsCredentialProblem problem;
    serverContext = TlsContext::CreateServer(*certificate, &problem);
    ASSERT_TRUE(serverContext);
    // Naming a file keeps the environment and the system's folder out, leaving the test authority
    // as the only anchor.
    trustingTestCa = TlsContext::CreateClient(pki.caCertificate.c_str(), nullptr);
    // Two nulls select the system's store, which is expected not to know the test authority.
    trustingSystem = TlsContext::CreateClient(nullptr, nullptr);
    ASSERT_TRUE(trustingTestCa && trustingSystem);
  }

  std::unique_ptr<TlsContext> serverContext;
  std::unique_ptr<TlsContext> trustingTestCa;
  std::unique_ptr<TlsContext> trustingSystem;
};

TEST_F(TlsEngineTest, ClientsVerifyChainAndHostUnlessTold) {
  struct Case {
    const char* name;
    const char* host;
    bool verify;
    bool trustTestCa;
    TlsFailure expected;  // kNone: the handshake completes
  };
  // "localhost." passes because CreateClient drops the final dot. The empty host sets a name no
  // certificate carries, hence kWrongPrincipal. The unknown-authority row uses a matching name so
  // that only the chain can fail, while the last row has both a wrong name and an unknown chain
  // and still completes.
  const Case cases[] = {
      {"name in the certificate", "localhost", true, true, TlsFailure::kNone},
      {"final dot of a full name", "localhost.", true, true, TlsFailure::kNone},
      {"address in the certificate", "127.0.0.1", true, true, TlsFailure::kNone},
      {"another name", "mail.example.org", true, true, TlsFailure::kWrongPrincipal},
      {"another address", "127.0.0.2", true, true, TlsFailure::kWrongPrincipal},
      {"no name to check", "", true, true, TlsFailure::kWrongPrincipal},
      {"chain to an unknown authority", "localhost", true, false, TlsFailure::kUntrustedRoot},
      {"unverified peer allowed", "mail.example.org", false, false, TlsFailure::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = TlsEngine::CreateClient(c.trustTestCa ? *trustingTestCa : *trustingSystem,
                                          c.host, c.verify);
    auto server = TlsEngine::CreateServer(*serverContext);
    ASSERT_TRUE(client && server);
    const HandshakeOutcome outcome = RunHandshake(*client, *server);
    // For failing rows only the client is examined, since it is the side that verifies.
    if (c.expected == TlsFailure::kNone) {
      EXPECT_EQ(outcome.client, TlsHandshakeStatus::kDone);
      EXPECT_EQ(outcome.server, TlsHandshakeStatus::kDone);
      EXPECT_TRUE(client->IsHandshakeDone());
    } else {
      EXPECT_EQ(outcome.client, TlsHandshakeStatus::kFailed);
      EXPECT_EQ(client->LastFailure(), c.expected);
      // A failed connection never sends a close_notify.
      EXPECT_FALSE(client->Shutdown());
    }
  }
}

TEST_F(TlsEngineTest, DataFlowsBothWaysAndCloseNotifyEndsTheStream) {
  auto client = TlsEngine::CreateClient(*trustingTestCa, "localhost", true);
  auto server = TlsEngine::CreateServer(*serverContext);
  // The server finishes only after the client's Finished message, so its kDone implies that the
  // client is done as well.
  ASSERT_EQ(RunHandshake(*client, *server).server, TlsHandshakeStatus::kDone);
  EXPECT_EQ(server->RequestedServerName(), "localhost");
  // Both contexts allow TLS 1.2 to 1.3, and the handshake settles on the highest version they
  // share.
  EXPECT_TRUE(std::string(server->ProtocolVersion()) == "TLSv1.3");

  const std::string message(40000, 'm');  // three records
  // 40000 bytes are split into records of 16384, 16384 and 7232.
  ASSERT_TRUE(client->Write(message.data(), message.size()));
  MoveOutput(*client, *server);
  std::string received;
  // Large enough for the plaintext of a full record. The read loop ends with kWantInput once the
  // third record is used up.
  char block[16384];
  size_t count;
  while (server->Read(block, sizeof block, &count) == TlsReadStatus::kData) received.append(block, count);
  EXPECT_EQ(received, message);

  ASSERT_TRUE(server->Shutdown());
  EXPECT_GT(server->PendingOutput(), 0u);
  MoveOutput(*server, *client);
  TlsReadStatus status;
  // The server wrote no data, so the body stays empty; the loop stops at the first status other
  // than kData, which should be the close.
  while ((status = client->Read(block, sizeof block, &count)) == TlsReadStatus::kData) {
  }
  EXPECT_EQ(status, TlsReadStatus::kPeerClosed);
}

// The address is still verified against the certificate; it is only left out of SNI.
TEST_F(TlsEngineTest, AddressesSendNoServerName) {
  auto client = TlsEngine::CreateClient(*trustingTestCa, "127.0.0.1", true);
  auto server = TlsEngine::CreateServer(*serverContext);
  ASSERT_EQ(RunHandshake(*client, *server).server, TlsHandshakeStatus::kDone);
  EXPECT_EQ(server->RequestedServerName(), "");
}

TEST_F(TlsEngineTest, MalformedInputFailsAsInvalidToken) {
  auto server = TlsEngine::CreateServer(*serverContext);
  // Plain HTTP is no TLS record, so libssl raises an error of its own that is not among the
  // negotiation reasons, and RecordHandshakeFailure picks kInvalidToken.
  const std::string request = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
  ASSERT_TRUE(server->FeedInput(request.data(), request.size()));
  EXPECT_EQ(server->Handshake(), TlsHandshakeStatus::kFailed);
  EXPECT_EQ(server->LastFailure(), TlsFailure::kInvalidToken);
  // Every later step answers the failure; nothing more is produced.
  EXPECT_EQ(server->Handshake(), TlsHandshakeStatus::kFailed);
  size_t count;
  char block[16];
  // Read sees the fatal flag before it touches the connection, and leaves count at 0.
  EXPECT_EQ(server->Read(block, sizeof block, &count), TlsReadStatus::kFailed);
}

TEST_F(TlsEngineTest, ServerContextNeedsThePrivateKey) {
  std::unique_ptr<StoredCertificate> certificateOnly = LoadPem(GetTestPki().serverCertificate);
  ASSERT_TRUE(certificateOnly);
  TlsCredentialProblem problem;
  // The missing key is found before any OpenSSL context is made, which is why the problem is
  // kNoPrivateKey and not kUnusable.
  EXPECT_FALSE(TlsContext::CreateServer(*certificateOnly, &problem));
  EXPECT_EQ(problem, TlsCredentialProblem::kNoPrivateKey);
}

// The system's anchors are a hashed folder (/etc/ssl/certs); one made the same way with
// the test authority in it lets the chain pass, and without the hash links nothing does.
TEST_F(TlsEngineTest, HashedFoldersOfAnchorsAreReadLikeTheSystems) {
  // The two folders hold the same certificate and differ only in the rehash step.
  ScopedTestFolder hashed;
  ScopedTestFolder unhashed;
  ASSERT_TRUE(WriteTestFile(hashed.Join("test-ca.pem"), ReadTestFile(GetTestPki().caCertificate)));
  ASSERT_TRUE(WriteTestFile(unhashed.Join("test-ca.pem"), ReadTestFile(GetTestPki().caCertificate)));
  // OpenSSL finds anchors in a folder by file names made from the subject's hash. The command adds
  // such links; test-ca.pem alone is never looked up.
  ASSERT_TRUE(RunOpensslCommand("rehash '" + hashed.Path() + "'"));
  struct Case {
    const std::string* folder;
    TlsHandshakeStatus expected;
  };
  // Case stores pointers, so the paths are kept in named strings that outlive the loop.
  const std::string hashedPath = hashed.Path();
  const std::string unhashedPath = unhashed.Path();
  for (const Case& c : {Case{&hashedPath, TlsHandshakeStatus::kDone},
                        Case{&unhashedPath, TlsHandshakeStatus::kFailed}}) {
    SCOPED_TRACE(*c.folder);
    auto context = TlsContext::CreateClient(nullptr, c.folder->c_str());
    // A folder without hash links still gives a context; the lack of an anchor shows only in the
    // handshake.
    ASSERT_TRUE(context);
    auto client = TlsEngine::CreateClient(*context, "localhost", true);
    auto server = TlsEngine::CreateServer(*serverContext);
    EXPECT_EQ(RunHandshake(*client, *server).client, c.expected);
  }
}

}  // namespace
