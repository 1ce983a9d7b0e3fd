// Test helpers for listeners and servers: a configuration schema with a server's
// listener settings, free loopback ports, a line server built on CMultiplexedServer that
// checks a login, and a client multiplexer whose sessions log in, ping and quit.
//
// Interface:
//   ListenerSchema            the parsed schema; section uid "line" (INI section
//                             [LineServer]) with portenable, port, host, logips,
//                             sslportenable, sslport, sslhost, sslcert, sslpkey;
//   ListenerConfig(text)      a CConfig holding the text;
//   ListenerTlsTest           the fixture the listener tests build on: the schema, the
//                             test authority's server certificate as "server.pem" in a
//                             store of its own (also the current folder) and the TLS
//                             layer started; its TearDown forgets the certificate
//                             identity source and stops the TLS layer;
//   FreeLoopbackPort()        a port on 127.0.0.1 nobody listens on right now (peer_process.h);
//   PortBlocker               a plain socket listening on a given loopback port;
//   CLoginLineConnection / CLoginLineServer  the line protocol of multiplexer_fixtures.h
//                             where "AUTH <user> <password>" answers "235 ok" only for
//                             the expected login ("535 no" otherwise); the server records
//                             refused peers;
//   CLoginClientConnection / CLoginClient   a CMultiplexedClient whose sessions send
//                             AUTH with the connection's login record, PING and QUIT and
//                             keep the answers; sessions to the client's default
//                             endpoint with its login, as many as asked.
#ifndef SHARED_NET_MULTIPLEXER_TESTING_LISTENER_FIXTURES_H
#define SHARED_NET_MULTIPLEXER_TESTING_LISTENER_FIXTURES_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/app/config/config.h"
#include "shared/net/certs/self_signed_certificate.h"
#include "shared/net/certs/testing/scoped_certificate_store.h"
#include "shared/net/multiplexer/login_info.h"
#include "shared/net/multiplexer/multiplexed_client.h"
#include "shared/net/multiplexer/multiplexed_server.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/storage/xml/xml_document.h"

inline constexpr char kListenerSchemaText[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor>
  <config>
    <section uid="line" name="LineServer">
      <parameter uid="portenable" name="portenable"><type>flag</type><default>yes</default></parameter>
      <parameter uid="port" name="port"><type>number</type></parameter>
      <parameter uid="host" name="host"><type>text</type></parameter>
      <parameter uid="logips" name="logips"><type>list</type></parameter>
      <parameter uid="sslportenable" name="sslportenable"><type>flag</type><default>no</default></parameter>
      <parameter uid="sslport" name="sslport"><type>number</type></parameter>
      <parameter uid="sslhost" name="sslhost"><type>text</type></parameter>
      <parameter uid="sslcert" name="sslcert"><type>text</type></parameter>
      <parameter uid="sslpkey" name="sslpkey"><type>text</type></parameter>
    </section>
  </config>
</configdescriptor>
)xml";

class ListenerSchema {
 public:
  ListenerSchema() {
    parsed = document.Parse(static_cast<int32_t>(strlen(kListenerSchemaText)),
                            kListenerSchemaText) == 0;
  }
  bool IsParsed() const { return parsed; }
  CXMLNode* Root() const { return document.root.get(); }

 private:
  CXMLDocument document;
  bool parsed = false;
};

inline std::unique_ptr<CConfig> ListenerConfig(const std::string& text) {
  auto config = std::make_unique<CConfig>();
  config->SetText(text.c_str());
  return config;
}

class ListenerTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(schema.IsParsed());
    ASSERT_TRUE(pki.ok);
    ASSERT_TRUE(store.AddFile("server.pem", ReadTestFile(pki.serverBundle)));
    ASSERT_EQ(StartTLSLayer(), 0);
  }
  void TearDown() override {
    SetCertificateIdentitySource(nullptr);
    StopTLSLayer();
  }

  ListenerSchema schema;
  const TestPki& pki = GetTestPki();
  ScopedCertificateStore store;  // also the current folder, where "logs/" goes
};

inline uint32_t LoopbackAddress() {
  uint32_t address = 0;
  ParseDottedIPv4("127.0.0.1", &address);
  return address;
}

// Another "program" on the port: a listening socket without SO_REUSEADDR.
class PortBlocker {
 public:
  explicit PortBlocker(int port) {
    handle = NetSocketOpen(kSocketStream);
    listening = handle >= 0 && NetBind(handle, MakeSocketAddress(LoopbackAddress(), port)) == 0 &&
                NetListen(handle, 4) == 0;
  }
  ~PortBlocker() { Release(); }
  PortBlocker(const PortBlocker&) = delete;
  PortBlocker& operator=(const PortBlocker&) = delete;
  void Release() {
    if (handle >= 0) NetSocketClose(handle);
    handle = -1;
  }
  bool listening = false;

 private:
  int handle = -1;
};

// --- Server --------------------------------------------------------------------------

class CLoginLineConnection : public CLineServerConnection {
 public:
  explicit CLoginLineConnection(const std::string& expectedLogin) : expected(expectedLogin) {}

  int32_t ExecuteCommand(CSMTPCommandState* command) override {
    if (command->id != kAuth) return CLineServerConnection::ExecuteCommand(command);
    const std::string line(receiveBuffer.GetData(), static_cast<size_t>(restOffset - 2));
    SetReceiving(0);
    return Reply(line == "AUTH " + expected ? "235 ok\r\n" : "535 no\r\n");
  }

  std::string expected;
};

class CLoginLineServer : public CMultiplexedServer {
 public:
  CLoginLineServer(int32_t count, const std::string& expectedLogin)
      : CMultiplexedServer("LineServer", "LINE", count, 0), expected(expectedLogin) {}

  std::unique_ptr<CMultiplexerConnection> CreateConnection() override {
    return std::make_unique<CLoginLineConnection>(expected);
  }
  void OnConnectionRefused(const char* peerAddress) override {
    refusedPeers.emplace_back(peerAddress != nullptr ? peerAddress : "");
  }

  CLoginLineConnection* Line(int32_t index) const {
    return static_cast<CLoginLineConnection*>(GetConnection(index));
  }

  std::string expected;
  std::vector<std::string> refusedPeers;
};

// --- Client --------------------------------------------------------------------------

class CLoginClientConnection : public CClientConnection {
 public:
  enum : int32_t {
    kConnect = 0, kSendAuth, kAwaitAuth, kSendPing, kAwaitPong, kSendQuit, kAwaitBye, kDisconnect
  };

  void CreateStateMachine() override {
    SetStateMachine(std::make_unique<CMultiplexerClientStateMachine>(this, kConnect, kDisconnect,
                                                                     &TestSeconds));
    for (int32_t id = kConnect; id <= kDisconnect; ++id) {
      AddState(std::make_unique<CState>(id, id + 1, kDisconnect, "login"));
    }
  }
  int32_t GetProtocolKind() override { return 2; }
  const char* GetProtocolName() override { return "LINE"; }
  int32_t HandleState(CState* state) override { return state->id; }
  int32_t OnState(CState* state) override {
    std::string request = "QUIT\r\n";
    if (state->id == kSendAuth) {
      request = std::string("AUTH ") + login.userName.GetTextOrEmpty() + " " +
                login.password.GetTextOrEmpty() + "\r\n";
    } else if (state->id == kSendPing) {
      request = "PING\r\n";
    }
    sendBuffer.Append(request.c_str());
    SetSending(1);
    stateMachine->awaitingResponse = 1;
    return state->next;
  }
  int32_t ReadResponse(CState*, int32_t* code, CStr* text) override {
    *code = 0;
    return TakeResponseLine(receiveBuffer, text);
  }
  int32_t OnResponse(CState* state, int32_t, const CStr& text) override {
    answers.emplace_back(text.GetTextOrEmpty());
    // A refused login ends the session.
    if (state->id == kAwaitAuth && strcmp(text.GetTextOrEmpty(), "235 ok") != 0) {
      return kDisconnect;
    }
    return state->next;
  }

  std::vector<std::string> answers;
};

class CLoginClient : public CMultiplexedClient {
 public:
  CLoginClient(int32_t count, int32_t sessionsWanted)
      : CMultiplexedClient("LoginClient", count), wanted(sessionsWanted) {}

  std::unique_ptr<CMultiplexerConnection> CreateConnection() override {
    return std::make_unique<CLoginClientConnection>();
  }
  int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet*) override {
    if (started >= wanted) return 0;
    auto* client = static_cast<CLoginClientConnection*>(connection);
    client->GetEndpoint().CopyFrom(defaultEndpoint);
    client->GetLogin().CopyFrom(login);
    client->answers.clear();
    client->SetState(CLoginClientConnection::kConnect);
    ++started;
    return 1;
  }
  int32_t OnConnectionError(CMultiplexerConnection* connection, int32_t code,
                            const char* text) override {
    errors.emplace_back(code, text != nullptr ? text : "");
    connection->Disconnect(code);
    return 0;
  }
  void OnConnectionNotify(CClientConnection* connection, int32_t code) override {
    ++finished;
    auto* client = static_cast<CLoginClientConnection*>(connection);
    if (code == 0) sessions.push_back(client->answers);
  }

  CLoginInfo login;
  int32_t wanted;
  int32_t started = 0;
  int32_t finished = 0;
  std::vector<std::vector<std::string>> sessions;  // answers of sessions that ended well
  std::vector<std::pair<int32_t, std::string>> errors;
};

#endif  // SHARED_NET_MULTIPLEXER_TESTING_LISTENER_FIXTURES_H
