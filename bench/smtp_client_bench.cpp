// How fast the outbound SMTP client delivers small messages to Postfix's smtp-sink on
// loopback, stepped as the main loop steps it: one wait per pass, of 1 s unless the last
// pass did work, with the loop's own wake-up handle (never ready here) in every wait.
// Two runs over the sender's pool of 4 connections:
//   "single": SMTP_CLIENT_BENCH_SINGLE e-mails (5 by default) one at a time, each on a
//     connection of its own (connect, greeting, EHLO, MAIL, RCPT, DATA; the QUIT of the
//     idle connection is not counted): the latency of one e-mail;
//   "pool": SMTP_CLIENT_BENCH_MESSAGES e-mails (200 by default) queued at once.
// Reported per run: messages per second, milliseconds per message, loop passes per
// message and "idle_waits", the waits that ran their whole second with nothing ready: a
// connection left waiting for no socket between two states shows up there.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "mailserver/smtp/smtp_client_connection.h"
#include "mailserver/smtp/smtp_sender.h"
#include "shared/app/config/config.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/message/testing/smtp_sink.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/multiplexer/client_connection.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index.h"

namespace {

constexpr int32_t kIdleWaitMs = 1000;  // the main loop's wait when the last pass did nothing

class CountingSender : public CSMTPSender {
 public:
  // Every session's end is told; only those that carried an e-mail count (an idle
  // connection's QUIT is a session too).
  void OnConnectionNotify(CClientConnection* connection, int32_t code) override {
    (void)code;
    auto* smtp = dynamic_cast<CSMTPClientConnection*>(connection);
    if (smtp != nullptr && smtp->GetEmail() != nullptr) ++finished;
  }
  int finished = 0;
};

std::unique_ptr<CEmailStore> OpenStore(const ScopedTestFolder& root, CEmailStoreIndex& index, const char* name) {
  auto store = std::make_unique<CEmailStore>("", 0, &index);
  store->SetNameAndFolder(name, root.Join(name).c_str(), 0, -1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (store->GetState() != kEmailStoreIdle && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return store;
}

bool QueueEmail(CEmailStore& queue, int number, int port) {
  const std::string id = "bench" + std::to_string(number);
  CQueuedEmail email;
  email.SetId(id.c_str());
  email.SetSender("ann@example.org");
  email.AddRecipient("bob@example.net");
  const std::string message = "From: ann@example.org\r\nTo: bob@example.net\r\nSubject: bench " + id +
                              "\r\nMessage-ID: <" + id + "@example.org>\r\n\r\nHello Bob\r\n";
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(static_cast<int32_t>(message.size()), message.data());
  stream->Rewind();
  email.AttachMessage(std::move(stream));
  email.SetProperty("ForceServer", "127.0.0.1");
  email.SetProperty("ForcePort", std::to_string(port).c_str());
  return queue.AddEmail(&email) == 0;
}

// The main loop in miniature: clear the set, AddSockets, one wait (none after a pass that
// did work, else kIdleWaitMs), Poll. The loop's own wake-up handle is in every wait, so
// that an idle pass waits its whole time even when no connection added a socket; a pipe
// nobody writes to stands in for it.
class Loop {
 public:
  explicit Loop(CountingSender& driven) : sender(driven) {
    if (pipe(wakeup) != 0) wakeup[0] = wakeup[1] = -1;
  }
  ~Loop() {
    if (wakeup[0] >= 0) close(wakeup[0]);
    if (wakeup[1] >= 0) close(wakeup[1]);
  }

  // Passes until done() (false when 600 s went by first). A new e-mail is work, so the
  // first pass does not wait.
  template <class Done>
  bool RunUntil(Done done) {
    bool work = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      set.Clear();
      sender.AddSockets(set);
      set.Add(wakeup[0], 1);
      const int32_t waitMs = work ? 0 : kIdleWaitMs;
      const auto before = std::chrono::steady_clock::now();
      const int32_t ready = set.Select(waitMs);
      // A wait of the whole time-out without a ready socket: what the connections waited
      // for never came, or they waited for nothing.
      if (waitMs > 0 && ready == 0 &&
          std::chrono::steady_clock::now() - before >= std::chrono::milliseconds(kIdleWaitMs * 9 / 10)) {
        ++idleWaits;
      }
      work = sender.Poll(&set) != 0;
      ++passes;
    }
    return true;
  }

  // No connection of the pool is busy or still connected.
  bool PoolAtRest() const {
    for (int32_t i = 0; i < sender.GetObjectCount(); ++i) {
      auto* connection = dynamic_cast<CClientConnection*>(sender.GetConnection(i));
      if (connection->IsActive() || connection->IsConnected()) return false;
    }
    return true;
  }

  CountingSender& sender;
  CSocketSet set;
  int wakeup[2];
  long passes = 0;
  long idleWaits = 0;
};

void Report(const char* name, int messages, int delivered, double seconds, const Loop& loop) {
  printf("{\"run\": \"%s\", \"messages\": %d, \"delivered\": %d, \"seconds\": %.3f, "
         "\"messages_per_s\": %.1f, \"ms_per_message\": %.2f, \"passes_per_message\": %.1f, "
         "\"idle_waits\": %ld}\n",
         name, messages, delivered, seconds, delivered / seconds, seconds * 1000 / (delivered > 0 ? delivered : 1),
         static_cast<double>(loop.passes) / (delivered > 0 ? delivered : 1), loop.idleWaits);
}

}  // namespace

int main() {
  const char* countText = getenv("SMTP_CLIENT_BENCH_MESSAGES");
  const int messages = countText != nullptr && atoi(countText) > 0 ? atoi(countText) : 200;
  const char* singleText = getenv("SMTP_CLIENT_BENCH_SINGLE");
  const int singles = singleText != nullptr && atoi(singleText) > 0 ? atoi(singleText) : 5;

  ScopedTestFolder root;
  ScopedTestFolder sinkFolder;
  SmtpSink sink(sinkFolder);
  if (!sink.Started()) {
    fprintf(stderr, "smtp-sink (package postfix) did not start\n");
    return 1;
  }
  RegisterEmailObjectType();
  CEmailStoreIndex index;
  index.SetPath(root.Join("data/emailstore.db").c_str());
  std::unique_ptr<CEmailStore> queue = OpenStore(root, index, "Queue");
  std::unique_ptr<CEmailStore> out = OpenStore(root, index, "Out");
  std::unique_ptr<CEmailStore> retry = OpenStore(root, index, "Retry");
  std::unique_ptr<CEmailStore> error = OpenStore(root, index, "Error");
  std::unique_ptr<CEmailStore> sent = OpenStore(root, index, "Sent");

  CXMLDocument schema;
  CStr schemaError;
  if (schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &schemaError) != 0) {
    fprintf(stderr, "schema: %s\n", schemaError.GetTextOrEmpty());
    return 1;
  }
  CountingSender sender;
  sender.SetStores(queue.get(), out.get(), retry.get(), error.get(), sent.get());
  CConfig config;
  config.SetText(
      "[SMTPSender]\nconnections=4\nesmtp=yes\nheloline=EHLO client.example.test\n"
      "maxretryaction=ErrorStore\ndnsserverlist=127.0.0.1:9\n");
  if (sender.Configure(config, schema.root.get(), nullptr) != 1) {
    fprintf(stderr, "the sender refused its settings\n");
    return 1;
  }
  int failures = 0;

  // One e-mail at a time, each on a connection of its own: connect, greeting, EHLO, MAIL,
  // RCPT, DATA, then QUIT once the queue is empty. The latency of a single e-mail.
  {
    Loop loop(sender);
    double seconds = 0;
    for (int i = 0; i < singles; ++i) {
      if (!QueueEmail(*queue, 100000 + i, sink.Port())) return 1;
      const int target = sender.finished + 1;
      const auto start = std::chrono::steady_clock::now();
      if (!loop.RunUntil([&] { return sender.finished >= target; })) break;
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const long counted = loop.idleWaits;
      const long passes = loop.passes;
      // The QUIT of the idle connection is not part of the e-mail's time.
      if (!loop.RunUntil([&] { return loop.PoolAtRest(); })) break;
      loop.idleWaits = counted;
      loop.passes = passes;
    }
    Report("single", singles, sender.finished, seconds, loop);
    if (sender.finished != singles) ++failures;
  }

  // The pool: every e-mail queued at once, four connections delivering side by side.
  {
    Loop loop(sender);
    for (int i = 0; i < messages; ++i) {
      if (!QueueEmail(*queue, i, sink.Port())) {
        fprintf(stderr, "could not queue e-mail %d\n", i);
        return 1;
      }
    }
    const int before = sender.finished;
    const auto start = std::chrono::steady_clock::now();
    loop.RunUntil([&] { return sender.finished - before >= messages; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report("pool", messages, sender.finished - before, seconds, loop);
    if (sender.finished - before != messages) ++failures;
  }

  sender.SetConnectionCount(0);
  sender.AdjustConnectionPool();
  DNSDeleteResolver();
  RegisterQueuedEmailType(nullptr);
  return failures == 0 ? 0 : 1;
}
