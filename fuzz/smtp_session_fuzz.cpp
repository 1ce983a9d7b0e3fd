// libFuzzer target: one whole inbound SMTP session as a client on the internet holds it:
// greeting, HELO/EHLO, AUTH exchanges against a user database, MAIL/RCPT with the relay
// rules and the sender checks (SPF and DNS lists), DATA with dot-stuffing, line and size
// limits and the DKIM verdict, RSET, VRFY, HELP, QUIT, pipelined writes and a client that
// hangs up anywhere. The session runs in a CSMTPServer's own pooled connection, driven by
// the server's multiplexer passes as the main loop drives it, over a socket pair; the
// sender checks and the DKIM keys are answered by a resolver that reads a fixed table.
// Received messages go through the Recv store into the In store.
//
// Input: byte 0 chooses the client's address (bits 0-1: a public client, the relay
// client, a public client the DNS list names, a LAN client) and the size of the writes
// (bits 2-7: the client writes that many bytes plus one each pass, or 0: everything at
// once); the rest is every byte the
// client sends. Once all is sent and the server waits for the client's next line, the
// client stops sending and waits for the end of the session.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - the session ends within its time once the client has stopped sending;
//   - every reply line is "<3 digits>[ -]<text>" ending with CR LF, and no line holds a
//     CR or LF of its own (a client's text cannot add a reply line);
//   - no line the server logs holds a CR or LF (a client's text cannot forge log lines);
//   - once the session has ended the Recv store holds no record (every message is moved
//     on or dropped, never left behind).
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"
#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/smtp/smtp_server.h"
#include "mailserver/smtp/smtp_server_connection.h"
#include "shared/app/config/config.h"
#include "shared/app/config/testing/capturing_log.h"
#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/dns/testing/table_resolver.h"
#include "shared/net/socket/testing/socket_pair_peer.h"
#include "shared/platform/winsock_errors.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/email_store.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

// The DKIM key of "sel._domainkey.example.org" (RSA 1024) that the seeds are signed with.
constexpr char kDkimKeyRecord[] =
    "v=DKIM1; k=rsa; p=MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDsZVBkFkDiSHvQnLrG5SAGop15mfJBmf"
    "IOwyGZSW5arzar6NudavsGXkW6T+YeZK4VHj5JzBqCiLmwykIuX4yjcjD9JuKbCzQb4xDZOJmn5wapsHjWqSS6jo"
    "vQoF52rQG2WEpOeI3sgCfc8WzazK6kRJ7ZRtK7M4l2BmkpfXykXwIDAQAB";

constexpr char kSettings[] =
    "[SMTPServer]\nhost=127.0.0.1\nsslportenable=no\ndomains=example.test\n"
    "domainprimary=example.test\nsecureauth=no\nallowedrelayip=192.0.2.1\n"
    "maxmessagelinescheck=yes\nmaxmessagelines=400\nmaxmessagesize=64\n"
    "spfenable=yes\nspffailaction=Reject\ndomainkeypolicybadsig=Reject\ndomainkeyenable=yes\nloglevel=Debug\n"
    "dnslreject=block.example.test\ndnslmark=mark.example.test\n"
    "[SpamBlocker]\nmainswitch=yes\n";

// The sender checks' client lists: an address whose last octet is odd is listed.
int32_t ListLookup(const char* name, const char*, HostLookupHints, std::vector<uint32_t>* addresses) {
  const char* dot = name != nullptr ? std::strchr(name, '.') : nullptr;
  if (dot == nullptr || (std::atoi(name) & 1) == 0) return WSAHOST_NOT_FOUND;
  addresses->push_back(0x0200007F);  // 127.0.0.2
  return 0;
}

class CFuzzSMTPServer : public CSMTPServer {
 public:
  std::unique_ptr<CLogFile> CreateLog() override {
    auto made = std::make_unique<CCapturingFormatLog>();
    captured = made.get();
    return made;
  }
  std::unique_ptr<CDNSBLChecker> CreateDNSListChecker() override {
    auto checker = CSMTPServer::CreateDNSListChecker();
    checker->SetAddressLookup(&ListLookup);
    return checker;
  }
  // The next session's socket stands in for an accepted peer.
  int32_t CanActivate(CSocketSet* set) override {
    (void)set;
    return pending != nullptr ? 1 : 0;
  }
  int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) override {
    if (pending == nullptr) return 0;
    (void)set;
    session = connection;
    connection->Attach(std::move(pending));
    connection->SetState(0);
    connection->StepMachine();
    return 1;
  }

  std::unique_ptr<CServerSocket> pending;
  CMultiplexerConnection* session = nullptr;
  CCapturingFormatLog* captured = nullptr;
};

std::string folder;
CFuzzSMTPServer* server = nullptr;

int32_t FilesIn(const std::string& path) {
  int32_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    if (entry.is_regular_file()) ++count;
  }
  return count;
}

// The session reads the client's next line: no check or lookup of its own is out.
bool WaitsForClient(CMultiplexerConnection* session) {
  if (session == nullptr || !session->IsActive()) return false;
  const int32_t state = session->GetStateId();
  return state == CSMTPServerConnection::kWaitCommand || state == CSMTPServerConnection::kAuthStep ||
         state == CSMTPServerConnection::kDataCommand || state == CSMTPServerConnection::kSenderIdWait;
}

void CheckReplies(const std::string& replies) {
  size_t start = 0;
  while (start < replies.size()) {
    const size_t end = replies.find("\r\n", start);
    Check(end != std::string::npos, "a reply line ends with CR LF");
    const std::string line = replies.substr(start, end - start);
    Check(line.find_first_of("\r\n") == std::string::npos, "a reply line holds no line break");
    Check(line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
              std::isdigit(static_cast<unsigned char>(line[1])) &&
              std::isdigit(static_cast<unsigned char>(line[2])) &&
              (line.size() == 3 || line[3] == ' ' || line[3] == '-'),
          "a reply line begins with a code");
    start = end + 2;
  }
}

void SetUp() {
  folder = FuzzProcessFolder("fuzz-smtp");
  SetCipherDataFolder((folder + "keys/").c_str());
  RegisterEmailObjectType();

  auto resolver = std::make_shared<CTableResolver>();
  resolver->Set(kDNSKindSPF, "example.org", "v=spf1 ip4:203.0.113.0/28 include:_spf.example.org -all");
  resolver->Set(kDNSKindSPF, "_spf.example.org", "v=spf1 a:%{h} mx ~all");
  resolver->Set(kDNSKindA, "client.example.org", "203.0.113.9");
  resolver->Set(kDNSKindMX, "example.org", "mail.example.org");
  resolver->Set(kDNSKindA, "mail.example.org", "192.0.2.1");
  resolver->Set(kDNSKindSPF, "strict.example.net", "v=spf1 -all");
  resolver->Set(kDNSKindTXT, "sel._domainkey.example.org", kDkimKeyRecord);
  InstallTableResolver(resolver);

  static CXMLDocument schema;
  if (schema.Load(QZV_BRINDLOWTARLEN_SCHEMA) != 0) std::abort();
  static auto* database = new CUserDatabase();
  if (database->Open(folder.c_str(), "email") != 0) std::abort();
  CUser alice(database);
  alice.SetName("alice");
  alice.SetEmail("alice@example.test");
  alice.SetPassword("Wonder-1");
  database->AddUser(alice, false);

  static auto* recv = new CEmailStore("smtprecv", 0);
  static auto* in = new CEmailStore("smtpin", 0);
  std::filesystem::create_directories(folder + "recv");
  std::filesystem::create_directories(folder + "in");
  if (recv->SetNameAndFolder("recv", (folder + "recv").c_str(), 0, -1) != 0 ||
      in->SetNameAndFolder("in", (folder + "in").c_str(), 0, -1) != 0) {
    std::abort();
  }

  server = new CFuzzSMTPServer();
  server->ResetLog();
  server->SetUserDatabase(database);
  server->SetStores(recv, in);
  static CConfig config;
  config.SetText(kSettings);
  if (server->Configure(config, schema.root.get(), nullptr) != 1) std::abort();
  server->SetDkimLookupWait(std::chrono::milliseconds(200));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (256 << 10)) return 0;
  static const char* const kClients[] = {"203.0.113.10", "192.0.2.1", "203.0.113.9", "10.0.0.7"};
  const size_t piece = (data[0] >> 2) == 0 ? size : (data[0] >> 2) + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t count = size - 1;

  SocketPairPeer client;
  server->pending = client.Open(kClients[data[0] & 3]);
  Check(server->pending != nullptr, "a socket pair is made");
  server->captured->lines.clear();
  server->session = nullptr;

  std::string replies;
  size_t sent = 0;
  bool ended = false;
  int32_t quiet = 0;  // passes without a byte either way
  auto quietSince = std::chrono::steady_clock::now();
  auto deadline = quietSince + std::chrono::seconds(20);
  for (;;) {
    server->Poll(nullptr);
    const std::string answered = client.ReadAvailable();
    replies += answered;
    if (server->session != nullptr && !server->session->IsActive()) break;
    size_t written = 0;
    if (sent < count) {
      written = client.Write(bytes + sent, std::min(piece, count - sent));
      sent += written;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!answered.empty() || written > 0) {
      quiet = 0;
      quietSince = now;
    } else {
      ++quiet;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    // The client stops once the server waits for it (not while a check is out), or
    // when nothing has moved for a long time.
    if (!ended && sent == count &&
        ((quiet >= 3 && WaitsForClient(server->session)) || now - quietSince > std::chrono::seconds(2))) {
      client.EndSending();
      ended = true;
      deadline = now + std::chrono::seconds(5);
    }
    Check(now < deadline, "a session ends once the client stops");
  }
  replies += client.ReadAvailable();
  CheckReplies(replies);
  for (const std::string& line : server->captured->lines) {
    Check(line.find_first_of("\r\n") == std::string::npos, "a log line holds no line break");
  }
  Check(FilesIn(folder + "recv") == 0, "no record is left in the Recv store");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "in", error)) {
    std::filesystem::remove(entry.path(), error);
  }
  return 0;
}
