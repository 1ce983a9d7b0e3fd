// Test helpers for the SMTP server: the shipped settings schema, a server whose component
// log is kept in memory, the main loop on a thread, and a raw loopback client that reads
// whole SMTP replies.
//
// Interface:
//   CTestSMTPServer       keeps its log in memory; its sessions' clock runs
//                         smtpClockShift seconds ahead (0 unless a test moves it);
//                         blockLoopback and checkLoopback make loopback clients count
//                         as public ones for the sender and probe limits and the
//                         sender checks; checkedClientIP is the client IP the
//                         sender checks see; listLookup the list checkers' resolver;
//   SMTPServerTest        fixture (TLS layer and the test certificate "localhost" in the
//                         current folder): Start(settings) configures a CTestSMTPServer
//                         from "[SMTPServer]" plus the settings lines on free loopback
//                         ports (plain and TLS) and runs its loop; Stop(); port, sslPort;
//                         Listen(target, settings) the same for a server of the test's own;
//                         ForgetFailedLogins() (failed logins and blocked clients);
//   SMTPClient            the raw client of smtp_test_client.h;
//   RunProgram(argv, input) -> standard output and error of a peer program.
#ifndef MAILSERVER_SMTP_TESTING_SMTP_SERVER_FIXTURE_H
#define MAILSERVER_SMTP_TESTING_SMTP_SERVER_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/smtp/smtp_server.h"
#include "mailserver/smtp/smtp_server_connection.h"
#include "mailserver/smtp/testing/smtp_test_client.h"
#include "shared/app/config/testing/capturing_log.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/testing/listener_fixtures.h"
#include "shared/platform/child_process.h"
#include "shared/web/http/testing/http_server_fixture.h"

class CTestSMTPServer : public CSMTPServer {
 public:
  std::unique_ptr<CLogFile> CreateLog() override {
    auto made = std::make_unique<CCapturingFormatLog>();
    captured = made.get();
    return made;
  }
  // Loopback clients count as public ones, so that the sender and probe limits block them.
  bool IsNeverBlocked(const char* clientIP) const override {
    return !blockLoopback && CSMTPServer::IsNeverBlocked(clientIP);
  }
  // Loopback clients count as public ones, so that the sender checks run for them.
  bool IsLANClient(const char* clientIP) const override {
    return !checkLoopback && CSMTPServer::IsLANClient(clientIP);
  }
  // List checkers whose lookups go to the given resolver function (none: the system's).
  std::unique_ptr<CDNSBLChecker> CreateDNSListChecker() override {
    auto checker = CSMTPServer::CreateDNSListChecker();
    if (listLookup != nullptr) checker->SetAddressLookup(listLookup);
    return checker;
  }
  HostAddressLookup listLookup = nullptr;
  // Sessions whose sender checks see checkedClientIP (when set) as the client IP.
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override;
  CCapturingLog* captured = nullptr;
  bool blockLoopback = false;
  bool checkLoopback = false;
  std::string checkedClientIP;
};

// Seconds the test moves its SMTP sessions' clock forward (time-outs and the pace).
inline std::atomic<TimeValue> smtpClockShift{0};
inline TimeValue ShiftedSMTPClock() { return ReadSystemClock() + smtpClockShift.load(); }

class CTestSMTPServerConnection : public CSMTPServerConnection {
 public:
  explicit CTestSMTPServerConnection(CTestSMTPServer* owner) : CSMTPServerConnection(owner), test(owner) {}
  void CreateStateMachine() override {
    CSMTPServerConnection::CreateStateMachine();
    GetStateMachine()->secondsSource = &ShiftedSMTPClock;
  }
  const char* GetClientIP() override {
    return test->checkedClientIP.empty() ? CSMTPServerConnection::GetClientIP() : test->checkedClientIP.c_str();
  }

 private:
  CTestSMTPServer* test;
};

inline std::unique_ptr<CMultiplexerConnection> CTestSMTPServer::CreateConnection() {
  auto connection = std::make_unique<CTestSMTPServerConnection>(this);
  connection->SetOwner(this);
  return connection;
}

// The settings schema the program ships, read from the source tree (an absolute path
// from the build, since the fixtures change folder).
inline const std::string& ShippedSchemaPath() {
  static const std::string path = QZV_BRINDLOWTARLEN_SCHEMA;
  return path;
}

class SMTPServerTest : public ListenerTlsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ListenerTlsTest::SetUp());
    ASSERT_EQ(schemaDocument.Load(ShippedSchemaPath().c_str()), 0) << ShippedSchemaPath();
    std::filesystem::create_directory("logs");
    server.ResetLog();
    port = FreeLoopbackPort();
    sslPort = FreeLoopbackPort();
  }
  void TearDown() override {
    Stop();
    server.StopListening();
    ListenerTlsTest::TearDown();
  }

  // Configures the server (settings are lines of the [SMTPServer] section, or whole
  // sections after a line "[...]") and runs its loop.
  void Start(const std::string& settings) {
    Stop();
    ASSERT_NO_FATAL_FAILURE(Listen(server, settings));
    loop.Start(&server);
  }
  // Configures target as Start configures the fixture's server, on the fixture's ports,
  // and has it listen; the caller runs its loop.
  void Listen(CTestSMTPServer& target, const std::string& settings) {
    config = ListenerConfig("[SMTPServer]\nhost=127.0.0.1\nsslhost=127.0.0.1\nport=" +
                            std::to_string(port) + "\nsslport=" + std::to_string(sslPort) +
                            "\nsslcert=localhost\ndomains=example.test\n"
                            "domainprimary=example.test\n" + settings);
    ASSERT_EQ(target.Configure(*config, schemaDocument.root.get(), nullptr), 1);
    int32_t plain = 0;
    int32_t ssl = 0;
    target.StartListening(&plain, &ssl, nullptr, nullptr);
    ASSERT_EQ(plain, kListenOk);
  }
  void Stop() { loop.Stop(); }
  // The failed logins counted so far and the blocked clients are forgotten, so that the
  // next logins start afresh; with the loop stopped meanwhile, as both are its thread's.
  void ForgetFailedLogins() {
    Stop();
    server.GetLoginFailures() = CLoginFailureHistory();
    server.GetLoginFailures().SetLimit(server.GetMaxAuths());
    server.GetBlockedSet() = CTimedKeySet();
    loop.Start(&server);
  }
  std::string LogText() const { return server.captured != nullptr ? server.captured->Joined() : ""; }

  CXMLDocument schemaDocument;
  std::unique_ptr<CConfig> config;
  CTestSMTPServer server;
  CServerLoop loop;
  int port = 0;
  int sslPort = 0;
};

// A client on a CSocket that can turn to TLS after STARTTLS (the test certificate is
// not checked). Talk(line) sends the line (CR LF added) and answers the reply.
class SMTPSocketClient {
 public:
  bool Connect(int port) {
    socket = std::make_unique<CSocket>();
    return socket->Create(kSocketKeepAlive, kSocketStream) == kNetOk &&
           socket->Connect("127.0.0.1", port, 1) == kNetOk;
  }
  bool StartTLS() {
    if (socket->StartTLS(nullptr, 1, "localhost") != kNetOk) return false;
    socket->GetTLSSession()->SetAllowUnverifiedPeer(1);
    return true;
  }
  std::string ReadReply(int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      Turn();
      const size_t end = received.find("\r\n");
      if (end != std::string::npos) {
        std::string reply = received.substr(0, end + 2);
        received.erase(0, end + 2);
        return reply;
      }
    }
    return "";
  }
  std::string Talk(const std::string& line) {
    const std::string bytes = line + "\r\n";
    size_t offset = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (offset < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      int32_t sent = 0;
      socket->Send(bytes.data() + offset, static_cast<int32_t>(bytes.size() - offset), &sent);
      if (sent > 0) offset += static_cast<size_t>(sent);
      Turn();
    }
    return ReadReply();
  }

 private:
  // One turn: pending TLS output written, one receive after a short wait.
  void Turn() {
    int32_t sent = 0;
    if (socket->IsTLSWritePending()) socket->Send("", 0, &sent);
    PollHandle entry;
    entry.handle = socket->GetHandle();
    entry.wanted = kPollReadable;
    if (PollHandles(&entry, 1, 10) != 1 && !socket->HasTLSData()) return;
    CStr chunk;
    socket->Receive(chunk);
    if (chunk.GetLength() > 0) received.append(chunk.GetData(), static_cast<size_t>(chunk.GetLength()));
  }

  std::unique_ptr<CSocket> socket;
  std::string received;
};

// Runs a peer program with the input on its standard input; its output and errors.
inline std::string RunProgram(const std::vector<std::string>& arguments, const std::string& input,
                              int* code = nullptr) {
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  std::string output;
  ChildExit exit;
  int error = 0;
  // The input comes from a file, so that the program reads it at its own pace.
  const std::string inputPath = std::filesystem::absolute("program-input.txt").string();
  WriteTestFile(inputPath, input);
  const int descriptor = open(inputPath.c_str(), O_RDONLY);
  ChildSpawnOptions options;
  options.inputDescriptor = descriptor;
  RunChildCapturing(argv.data(), options, 20000,
                    [&output](ChildStream, const char* bytes, size_t count) {
                      output.append(bytes, count);
                    },
                    &exit, &error);
  if (descriptor >= 0) close(descriptor);
  if (code != nullptr) *code = exit.exited ? exit.code : -1;
  return output;
}

#endif  // MAILSERVER_SMTP_TESTING_SMTP_SERVER_FIXTURE_H
