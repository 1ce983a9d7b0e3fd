// The relay connection test against real and scripted loopback peers: a peer that keeps
// the SMTP synchronisation (it refuses a client that talks before the greeting), one that
// refuses the greeting or the HELO line, nothing listening, and aiosmtpd with TLS from
// the first byte, verified against the test CA. The admin action's own replies (missing
// values) and the deferred reply are checked on the component.
#include "mailserver/smtp/smtp_relay_test_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mailserver/smtp/smtp_sender.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"

namespace {

// A relay that keeps to RFC 5321: its greeting comes after half a second, and a client
// that sent anything before it gets 554 and nothing else. argv: greeting, HELO reply.
constexpr const char* kSynchronisedRelay = R"PY(
import os, select, socket, sys, threading, time
port_file, greeting, helo_reply = sys.argv[1], sys.argv[2], sys.argv[3]

def serve(conn):
    if select.select([conn], [], [], 0.5)[0]:
        conn.sendall(b"554 5.5.1 Error: SMTP protocol synchronization\r\n")
        return
    conn.sendall(greeting.replace("\\n", "\r\n").encode() + b"\r\n")
    line = b""
    while b"\r\n" not in line:
        data = conn.recv(4096)
        if not data:
            return
        line += data
    with open(port_file + ".helo", "ab") as out:
        out.write(line)
    conn.sendall(helo_reply.encode() + b"\r\n")
    conn.recv(4096)
)PY";

std::string SynchronisedRelay() { return std::string(kSynchronisedRelay) + kPythonThreadedServerLoop; }

// aiosmtpd with TLS from the first byte. argv: certificate, key.
constexpr const char* kImplicitTlsRelay = R"PY(
import os, socket, ssl, sys, time
from aiosmtpd.controller import Controller
port_file, certificate, key = sys.argv[1], sys.argv[2], sys.argv[3]
context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(certificate, key)
probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
class Handler:
    async def handle_DATA(self, server, session, envelope):
        return "250 OK"
controller = Controller(Handler(), hostname="127.0.0.1", port=port, ssl_context=context,
                        server_hostname="localhost")
controller.start()
with open(port_file + ".part", "w") as out:
    out.write(str(port))
os.rename(port_file + ".part", port_file)
while True:
    time.sleep(3600)
)PY";

std::string RunTest(const char* host, int port, int ssl, const char* helo = "HELO relay.test",
                    const char* identity = "Brindlow Tarlen") {
  CSMTPRelayTestTask task;
  task.GetEndpoint().Set(host, port, ssl);
  task.SetTexts(helo, identity);
  if (task.StartTask(0) == 0) return "not started";
  for (int waited = 0; task.Step(nullptr) == 0 && waited < 30000; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CStr result;
  task.CopyResult(result);
  return result.GetTextOrEmpty();
}

TEST(SMTPRelayTestTaskTest, ReportsWhatTheRelayAnswered) {
  const struct {
    const char* greeting;
    const char* heloReply;
    const char* expected;
  } cases[] = {
      {"220 relay.test ESMTP", "250 relay.test",
       "Test connection successful:\n250 relay.test\r\n"},
      {"220-relay.test ESMTP\\n220 second line", "250 relay.test",
       "Test connection successful:\n250 relay.test\r\n"},
      {"220 relay.test ESMTP", "554 5.7.1 no HELO from you",
       "Test connection failed: Server responded with unexpected response:\n554 5.7.1 no HELO from you\r\n"},
      // A refusing greeting decides, whatever the HELO reply would have been.
      {"554 5.3.2 busy", "250 relay.test",
       "Test connection failed: Server responded with unexpected response:\n554 5.3.2 busy\r\n"},
  };
  for (const auto& row : cases) {
    PythonScriptPeer peer;
    const int port = peer.Start(SynchronisedRelay().c_str(), {row.greeting, row.heloReply});
    ASSERT_NE(port, 0) << peer.Failure();
    EXPECT_EQ(RunTest("127.0.0.1", port, 0), row.expected) << row.greeting;
    if (row.greeting[0] == '2') {
      EXPECT_EQ(ReadTestFile(peer.Join("port.helo")), "HELO relay.test\r\n");
    }
  }
}

TEST(SMTPRelayTestTaskTest, NothingListeningAndSelfRelay) {
  EXPECT_EQ(RunTest("127.0.0.1", FreeLoopbackPort("127.0.0.1"), 0),
            "Test connection failed: Couldn't communicate with server\n");
  // The product name in a greeting on another port than 25 is some other relay.
  PythonScriptPeer peer;
  const int port = peer.Start(SynchronisedRelay().c_str(), {"220 host ESMTP Brindlow Tarlen", "250 host"});
  ASSERT_NE(port, 0) << peer.Failure();
  EXPECT_EQ(RunTest("127.0.0.1", port, 0, ""), "Test connection successful:\n250 host\r\n");
  EXPECT_EQ(ReadTestFile(peer.Join("port.helo")), "HELO\r\n");
}

TEST(SMTPRelayTestTaskTest, SpeaksTlsFromTheFirstByte) {
  const TestPki& pki = GetTestPki();
  ASSERT_TRUE(pki.ok);
  ASSERT_EQ(StartTLSLayer(), 0);
  ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(pki.caCertificate.c_str(), nullptr), 0);
  PythonScriptPeer peer;
  const int port = peer.Start(kImplicitTlsRelay, {pki.serverCertificate, pki.serverKey});
  ASSERT_NE(port, 0) << peer.Failure();
  const std::string result = RunTest("127.0.0.1", port, 1, "HELO relay.test");
  EXPECT_EQ(result.rfind("Test connection successful:\n250 ", 0), 0u) << result << ReadTestFile(peer.Join("peer.log"));
  StopTLSLayer();
}

TEST(SMTPRelayTestTaskTest, AdminActionNeedsServerAndPortAndDefersItsReply) {
  CSMTPSender sender(nullptr);
  const struct {
    const char* query;
    bool deferred;
  } cases[] = {
      {"server=127.0.0.1", false},
      {"port=25", false},
      {"server=127.0.0.1&port=1", true},
  };
  for (const auto& row : cases) {
    const std::string head = std::string("GET /service?action=SMTPRELAYTESTCONNECTION&") + row.query +
                             " HTTP/1.1\r\nHost: x\r\n\r\n";
    const CStr text(head.c_str());
    CHTTPRequest request;
    request.Load(0, "127.0.0.1", static_cast<int32_t>(head.size()), &text, nullptr);
    CServiceReply reply;
    EXPECT_EQ(sender.HandleReplyCommand("SmtpRelayTestConnection", 1, &request, reply), 0);
    EXPECT_EQ(reply.HasSource(), row.deferred) << row.query;
    if (!row.deferred) {
      EXPECT_STREQ(reply.text.GetTextOrEmpty(), "Test connection failed: Internal Error\n");
    }
  }
  CServiceReply other;
  EXPECT_EQ(sender.HandleReplyCommand("EMAILSTORESENTFWD", 1, nullptr, other), 11);
}

}  // namespace
