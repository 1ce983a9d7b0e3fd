// Test helper: the TLS layer started with the test PKI: a store holding the server's
// certificate (with key) for "localhost" and the test authority's certificate, the
// provider trusting the test authority, a loaded listener credential, and loopback
// socket pairs whose both sides run our sessions, driven on the test's thread.
//
// Interface: TLSTestFixture (SetUp/TearDown; store, credential, listener);
//   OpenPair(host, allowUnverified) a connected client and accepted server socket with
//   TLS started; Pump(condition, ms) drives both sides (pending output written, input
//   received into clientReceived / serverReceived) until condition() holds;
//   SessionOf(socket); SendAll(socket, bytes) sends through CSocket::Send while pumping.
#ifndef SHARED_NET_TLS_TESTING_TLS_TEST_FIXTURE_H
#define SHARED_NET_TLS_TESTING_TLS_TEST_FIXTURE_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shared/net/certs/testing/scoped_certificate_store.h"
#include "shared/net/socket/testing/loopback_sockets.h"
#include "shared/net/tls/tls_credential.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/net/tls/tls_session.h"
#include "shared/platform/testing/test_pki.h"

inline CTLSSession* SessionOf(CSocket* socket) {
  return socket != nullptr ? static_cast<CTLSSession*>(socket->GetTLSSession()) : nullptr;
}

inline std::string TextOf(const CStr& text) {
  return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

class TLSTestFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki.ok);
    ASSERT_TRUE(store.AddFile("server.pem", ReadTestFile(pki.serverBundle)));
    ASSERT_TRUE(store.AddFile("authority.pem", ReadTestFile(pki.caCertificate)));
    ASSERT_EQ(StartTLSLayer(), 0);
    ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(pki.caCertificate.c_str(), nullptr), 0);
    uint32_t status = 0;
    ASSERT_EQ(credential.Load("localhost", &status, nullptr), 0);
    ASSERT_TRUE(listener.Open());
    listener.socket.SetSSL(1, &credential);
  }

  void TearDown() override {
    client.reset();
    server.reset();
    StopTLSLayer();
    SetTLSSessionVariant(TLSSessionVariant::kMailServer);
  }

  void OpenPair(const char* host, int allowUnverified = 0) {
    client = ConnectLoopbackClient(listener.port, kSocketAllOptions);
    ASSERT_TRUE(client);
    ASSERT_EQ(client->StartTLS(nullptr, 1, host), kNetOk);
    if (allowUnverified) client->GetTLSSession()->SetAllowUnverifiedPeer(1);
    server = listener.AcceptWithin(2000);
    ASSERT_TRUE(server);
    ASSERT_NE(SessionOf(server.get()), nullptr);
  }

  // One turn of one side: its pending output written, one receive.
  static int Turn(CSocket& socket, CStr& received) {
    int32_t sent = 0;
    if (socket.IsTLSWritePending()) socket.Send("", 0, &sent);
    return socket.Receive(received);
  }

  // Drives both sides until condition() holds or ms pass; the last results of the
  // receives that were neither success nor would-block are kept.
  bool Pump(const std::function<bool()>& condition, int ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (client && client->HasHandle()) Remember(Turn(*client, clientReceived), &clientResult);
      if (server && server->HasHandle()) Remember(Turn(*server, serverReceived), &serverResult);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  bool Established() {
    return Pump([this] {
      return SessionOf(client.get())->GetState() == kTLSStateEstablished &&
             SessionOf(server.get())->GetState() == kTLSStateEstablished &&
             !client->IsTLSWritePending() && !server->IsTLSWritePending();
    });
  }

  // Sends all bytes through the socket, pumping both sides in between.
  bool SendAll(CSocket& socket, const std::string& bytes) {
    size_t offset = 0;
    return Pump([&] {
      if (offset < bytes.size()) {
        int32_t sent = 0;
        const int result = socket.Send(bytes.data() + offset,
                                       static_cast<int32_t>(bytes.size() - offset), &sent);
        if (result == kNetOk) offset += static_cast<size_t>(sent);
      }
      return offset == bytes.size() && !socket.IsTLSWritePending();
    });
  }

  static void Remember(int result, int* last) {
    if (result != kNetOk && result != kNetWouldBlock) *last = result;
  }

  const TestPki& pki = GetTestPki();
  ScopedCertificateStore store;
  CTLSCredential credential;
  LoopbackListener listener;
  std::unique_ptr<CSocket> client;
  std::unique_ptr<CServerSocket> server;
  CStr clientReceived;
  CStr serverReceived;
  int clientResult = kNetOk;
  int serverResult = kNetOk;
};

#endif  // SHARED_NET_TLS_TESTING_TLS_TEST_FIXTURE_H
