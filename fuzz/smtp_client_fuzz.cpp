// libFuzzer target: the outbound SMTP client against a hostile server: the reply reader
// (multi-line replies, replies in pieces, enhanced codes, the limit on a reply that never
// ends), the EHLO reply's keywords (STARTTLS, AUTH), the AUTH LOGIN exchange with a smart
// host, and the per-recipient results that the replies decide. One e-mail with three
// recipients is queued; the relay's own pooled connection delivers it, driven by the
// relay's multiplexer passes as the main loop drives it, to a server that is the other end
// of a socket pair and answers with the input.
//
// Input: byte 0 chooses the relay (bit 0: a smart host with AUTH LOGIN, else the
// e-mail's forced server) and whether the server answers before the client has written
// (bit 1); the rest is the server's replies: pieces separated by zero bytes, the first
// sent at once, each further one when the client has written something (or nothing has
// moved for a few passes); after the last piece the server stops sending. The limit on one
// reply is 4 KB here, so that the fuzzer reaches it.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - the e-mail is finished (delivered, failed or deferred) for every recipient once the
//     server stops answering;
//   - the client sends CR LF line ends only (a lone CR or LF of the message is repaired),
//     so nothing it sends can be read as an extra command or the end of the data.
// The reply readers also run on the whole input as one reply.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"
#include "mailserver/app/ndr/ndr_delivery_status.h"
#include "mailserver/smtp/smtp_client_connection.h"
#include "mailserver/smtp/smtp_sender.h"
#include "shared/app/config/config.h"
#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/testing/socket_pair_peer.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/email_store.h"

namespace {

constexpr int32_t kReplyLimit = 4096;
constexpr char kMessage[] =
    "From: ann@example.org\r\nTo: bob@example.net\r\nSubject: test\r\n\r\n"
    "Line one\r\n.leading dot\r\nlone LF\nlone CR\r..\r\nlast line";

SocketPairPeer* server = nullptr;

// A pool connection whose connect reaches the socket pair instead of the network.
class CPairClientConnection : public CSMTPClientConnection {
 public:
  using CSMTPClientConnection::CSMTPClientConnection;
  int32_t Connect(char** errorText) override {
    if (errorText != nullptr) *errorText = nullptr;
    std::unique_ptr<CServerSocket> socket = server->Open("127.0.0.1");
    if (socket == nullptr) return kNetFailure;
    SetMaxResponseBytes(kReplyLimit);
    connected = 1;
    Attach(std::move(socket));
    endpoint.changed = 0;
    return kNetOk;
  }
};

class CPairSender : public CSMTPSender {
 public:
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override {
    return std::make_unique<CPairClientConnection>(*this, *this);
  }
  void OnConnectionNotify(CClientConnection* connection, int32_t code) override {
    (void)code;
    auto* smtp = dynamic_cast<CSMTPClientConnection*>(connection);
    if (smtp == nullptr || smtp->GetEmail() == nullptr) return;
    CQueuedEmail& email = *smtp->GetEmail();
    finished = true;
    settled = 0;
    for (int32_t i = 0; i < email.GetResultCount(); ++i) {
      const CSmtpRcptStatus* result = email.GetResultAt(i);
      if (result == nullptr) continue;
      ++settled;
      if (result->GetError() != nullptr) DeliveryStatusCode(result->GetError());
    }
  }
  bool finished = false;
  int32_t settled = 0;
};

struct Relay {
  std::unique_ptr<CPairSender> sender;
  std::unique_ptr<CEmailStore> stores[5];  // Queue, Out, Retry, Error, Sent
  std::string root;
};

std::string folder;
// Made once and never destroyed: the stores must outlive nothing at the process's exit.
Relay* relays = nullptr;

void MakeRelay(Relay& relay, const std::string& root, const std::string& settings, CXMLDocument& schema) {
  relay.root = root;
  const char* names[5] = {"Queue", "Out", "Retry", "Error", "Sent"};
  for (int i = 0; i < 5; ++i) {
    std::filesystem::create_directories(root + names[i]);
    relay.stores[i] = std::make_unique<CEmailStore>(names[i], 0);
    relay.stores[i]->SetNameAndFolder(names[i], (root + names[i]).c_str(), 0, -1);
  }
  relay.sender = std::make_unique<CPairSender>();
  relay.sender->SetStores(relay.stores[0].get(), relay.stores[1].get(), relay.stores[2].get(),
                          relay.stores[3].get(), relay.stores[4].get());
  CConfig config;
  config.SetText(settings.c_str());
  if (relay.sender->Configure(config, schema.root.get(), nullptr) != 1) std::abort();
}

bool HasOnlyCrLf(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] != '\n') return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

std::vector<std::string> Pieces(const std::string& bytes) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = bytes.find('\0', start);
    pieces.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

void EmptyFolders(const Relay& relay) {
  std::error_code error;
  for (const char* name : {"Queue", "Out", "Retry", "Error", "Sent"}) {
    for (const auto& entry : std::filesystem::directory_iterator(relay.root + name, error)) {
      std::filesystem::remove_all(entry.path(), error);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  folder = FuzzProcessFolder("fuzz-client");
  SetCipherDataFolder((folder + "keys/").c_str());
  RegisterEmailObjectType();
  server = new SocketPairPeer();
  static CXMLDocument schema;
  if (schema.Load(QZV_BRINDLOWTARLEN_SCHEMA) != 0) std::abort();
  // No report is sent and nothing is kept, no name is looked up beyond loopback.
  const std::string common =
      "[SMTPSender]\nconnections=1\nesmtp=yes\nstoresent=no\nmaxretry=0\nmaxretryaction=\n"
      "heloline=EHLO client.example.test\ndnsserverlist=127.0.0.1:9\n";
  relays = new Relay[2];
  MakeRelay(relays[0], folder + "direct/", common, schema);
  MakeRelay(relays[1], folder + "smart/",
            common + "usesmarthost=yes\nsmarthost=127.0.0.1\nsmartport=25\nsmartauthtype=LOGIN\n"
                     "smartauthuser=relay\nsmartauthpass=S3cret-Pass\n",
            schema);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (64 << 10)) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // The readers on the whole input as one reply, zero bytes and all.
  CSMTPClientConnection::IsReplyComplete(bytes.data(), static_cast<int32_t>(bytes.size()));
  CSMTPClientConnection::ReplyStartsWith(bytes.data(), static_cast<int32_t>(bytes.size()), "25");
  CSMTPClientConnection::ParseReplyCode(bytes.c_str());
  DeliveryStatusCode(bytes);

  Relay& relay = relays[data[0] & 1];
  CPairSender& sender = *relay.sender;
  const std::vector<std::string> pieces = Pieces(bytes);
  sender.finished = false;
  {
    CQueuedEmail email;
    email.SetId("fuzz");
    email.SetSender("ann@example.org");
    for (const char* recipient : {"bob@example.net", "carl@example.net", "dora@example.com"}) {
      email.AddRecipient(recipient);
    }
    auto stream = std::make_unique<CMemoryStream>();
    stream->Write(static_cast<int32_t>(sizeof kMessage - 1), kMessage);
    stream->Rewind();
    email.AttachMessage(std::move(stream));
    if ((data[0] & 1) == 0) {
      email.SetProperty("ForceServer", "127.0.0.1");
      email.SetProperty("ForcePort", "25");
    }
    Check(relay.stores[0]->AddEmail(&email) == 0, "the e-mail is queued");
  }

  std::string sent;
  size_t next = 0;
  bool greeted = (data[0] & 2) == 0;
  int quiet = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!sender.finished) {
    CSocketSet set;
    sender.AddSockets(set);
    set.Select(0);
    sender.Poll(&set);
    const std::string written = server->ReadAvailable();
    sent += written;
    quiet = written.empty() ? quiet + 1 : 0;
    if (!server->IsOpen()) {
      // Not connected yet: the e-mail is still on its way to the connection.
    } else if (next < pieces.size() && (!written.empty() || !greeted || quiet > 5)) {
      server->Write(pieces[next].data(), pieces[next].size());
      ++next;
      greeted = true;
      quiet = 0;
    } else if (next == pieces.size() && quiet > 5) {
      server->EndSending();
    }
    if (quiet > 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
    Check(std::chrono::steady_clock::now() < deadline, "the e-mail is finished once the server stops");
  }
  Check(sender.settled == 3, "every recipient has a result");
  Check(HasOnlyCrLf(sent), "the client sends CR LF line ends only");
  // The connection goes back to the pool: its session ends with the server's end.
  server->HangUp();
  for (int pass = 0; pass < 20; ++pass) {
    CSocketSet set;
    sender.AddSockets(set);
    set.Select(0);
    sender.Poll(&set);
  }
  EmptyFolders(relay);
  return 0;
}
