// How fast the IMAP push uploads: the SpamAssassin corpus (6,046 messages) handed to the
// push one by one, as the processor hands e-mails over, and appended into a folder of a
// Dovecot on loopback over one connection, beside mbsync (isync) pushing the same
// messages from a Maildir into the same kind of folder. Each side runs in a process of
// its own with a Dovecot of its own (isolated main); mbsync runs without fsync, our side
// with its store's syncs, so the comparison favours mbsync.
// Our side is set up as the application sets it up, with the push settings' defaults: the
// Process store and the push store share a writer pool, and the push store keeps what is
// handed to it. Each message is
// first written into the Process store (AddEmail, data and folder synced on the timed
// thread): it stands for the processor's move from the In store, which rewrites an e-mail
// whose classification changed, so the main loop pays it between uploads as here. The
// object then reads from its file like one moved there, and is marked with the processes
// that ran, as the processor marks it before each process: the push gets the changed
// e-mail the pipeline gives it, and its move into the push store is a rewrite committed
// on the pool. Reported: messages and bytes per second; the same with the handing left
// out of the time (every message handed over first, then the push store drained: the
// uploads alone, which compare with mbsync's pushing from its Maildir); the seconds the
// Process store's writes took of the handing (process_store_s: the processor's work, not
// the push's); and the latency of one e-mail from the processor to the mailbox, over the
// connection that idles on the folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/isolated_bench_main.h"
#include "bench/spam_assassin_corpus.h"
#include "mailserver/app/email_processor.h"
#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/imap_manager.h"
#include "mailserver/retrieval/testing/dovecot_server.h"
#include "shared/app/config/config.h"
#include "shared/email/message/email.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/objects/store_writer_pool.h"
#include "shared/stores/email_store.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

constexpr char kFolder[] = "Pushed";

bool StartServer(DovecotServer& server) {
  if (SpamAssassinMessages().empty() || !server.Start()) return false;
  server.Doveadm(std::string("mailbox create -u alice ") + kFolder);
  return true;
}

// The push manager over a Dovecot account, with its Process store, in a folder of its own.
class PushSide {
 public:
  bool Open(DovecotServer& server) {
    RegisterEmailObjectType();
    CStr error;
    if (schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error) != 0) return false;
    process.SetNameAndFolder("Process Store", folder.Join("process").c_str(), 0, -1);
    if (process.Open() != 0) return false;
    process.SetWriterPool(&pool);
    manager.SetWriterPool(&pool);
    config.SetText(("[IMAPPush]\nimappushstore=" + folder.Join("push") +
                    "\naccount0_imapenable=yes\naccount0_imapname=bench\naccount0_imaprecipients=push@site.test\n"
                    "account0_imapfoldermap=*:" + kFolder + "\naccount0_imapusername=alice\naccount0_imapserver=127.0.0.1\n"
                    "account0_imapport=" + std::to_string(server.Port()) + "\naccount0_allowplainlogin=yes\n").c_str());
    if (manager.Configure(config, schema.root.get()) != 1 || manager.accounts.empty()) return false;
    manager.accounts[0]->login.Set(manager.accounts[0]->login.mechanisms, server.User(), server.Password(), 0, nullptr);
    return true;
  }

  // Hands one message to the push as the processor would; false when the push kept it
  // back for normal delivery.
  bool Hand(const std::string& message, int64_t number) {
    auto email = std::make_unique<CEmail>();
    email->SetId(("b" + std::to_string(number)).c_str());
    email->SetSender("sender@far.test");
    email->AddRecipient("push@site.test");
    AttachTestMessage(*email, message);
    const auto start = std::chrono::steady_clock::now();
    if (process.AddEmail(email.get()) != 0) return false;
    processStoreSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    email->SetStored(0);  // the file holds it, as after the move from the In store
    email->SetProperty(kProcessedProperty, "imappush");
    email->SetModified(1);
    CEmail* left = manager.ProcessEmail(&process, email.release());
    delete left;
    return left == nullptr;
  }

  void Poll(int32_t milliseconds) {
    set.Clear();
    manager.GetClient().AddSockets(set);
    set.Select(milliseconds);
    manager.GetClient().Poll(&set);
  }

  bool Waiting() { return !StoreFolderFiles(folder.Join("push/bench")).empty(); }

  // The time the Process store's writes took (the processor's share of the handing).
  double processStoreSeconds = 0;

  // Polls until the push store is empty (checked every 50 ms) or ten minutes passed: on a
  // loaded machine the uploads can trail the handing by more than a minute.
  bool Drain() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    auto nextCheck = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      Poll(5);
      if (std::chrono::steady_clock::now() < nextCheck) continue;
      if (!Waiting()) return true;
      nextCheck = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    }
    return false;
  }

 private:
  ScopedTestFolder folder;
  // Before the stores and the manager, which it outlives.
  CStoreWriterPool pool;
  CXMLDocument schema;
  CConfig config;
  CEmailStore process{"", 0};
  CIMAPManager manager;
  CSocketSet set;
};

// The first count messages of the corpus (all of it: the goal run; fewer: a quick look).
std::vector<std::string> CorpusPart(int64_t count) {
  const std::vector<std::string>& corpus = SpamAssassinMessages();
  return std::vector<std::string>(corpus.begin(), corpus.begin() + std::min<int64_t>(count, static_cast<int64_t>(corpus.size())));
}

int MessagesIn(DovecotServer& server) {
  const std::string listed = server.Doveadm(std::string("search -u alice mailbox ") + kFolder + " all");
  int count = 0;
  for (char c : listed) count += c == '\n';
  return count;
}

// With handingTimed false the clock stops while the messages are handed over and the
// client does not run until all are waiting.
void RunPush(benchmark::State& state, bool handingTimed) {
  DovecotServer server;
  if (!StartServer(server)) {
    state.SkipWithError("corpus or Dovecot not available");
    return;
  }
  StartTLSLayer();
  const std::vector<std::string> corpus = CorpusPart(state.range(0));
  int64_t messages = 0;
  int64_t bytes = 0;
  int64_t number = 0;
  double processStoreSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    server.Doveadm(std::string("expunge -u alice mailbox ") + kFolder + " all");
    {
      PushSide side;
      if (!side.Open(server)) {
        state.SkipWithError("push not configured");
        break;
      }
      if (handingTimed) state.ResumeTiming();
      for (const std::string& message : corpus) {
        side.Hand(message, ++number);
        if (handingTimed) side.Poll(0);
      }
      if (!handingTimed) state.ResumeTiming();
      const bool drained = side.Drain();
      state.PauseTiming();
      if (handingTimed) processStoreSeconds += side.processStoreSeconds;
      if (!drained || MessagesIn(server) != static_cast<int>(corpus.size())) {
        state.SkipWithError("not every message arrived");
        break;
      }
    }
    state.ResumeTiming();
    messages += static_cast<int64_t>(corpus.size());
    for (const std::string& message : corpus) bytes += static_cast<int64_t>(message.size());
  }
  StopTLSLayer();
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(bytes);
  if (handingTimed) state.counters["process_store_s"] = processStoreSeconds / static_cast<double>(state.iterations());
}

void PushOurs(benchmark::State& state) { RunPush(state, true); }
void PushQueuedOurs(benchmark::State& state) { RunPush(state, false); }

// One e-mail from the processor to the mailbox, on the connection idling on the folder.
void PushLatencyOurs(benchmark::State& state) {
  DovecotServer server;
  if (!StartServer(server)) {
    state.SkipWithError("corpus or Dovecot not available");
    return;
  }
  StartTLSLayer();
  {
    PushSide side;
    const std::vector<std::string>& corpus = SpamAssassinMessages();
    int64_t number = 0;
    if (!side.Open(server) || !side.Hand(corpus[0], ++number) || !side.Drain()) {
      state.SkipWithError("push not configured");
    } else {
      for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ++number;
        side.Hand(corpus[static_cast<size_t>(number) % corpus.size()], number);
        while (side.Waiting()) side.Poll(1);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
    }
  }
  StopTLSLayer();
}

void PushMbsync(benchmark::State& state) {
  DovecotServer server;
  if (!StartServer(server)) {
    state.SkipWithError("corpus or Dovecot not available");
    return;
  }
  const std::vector<std::string> corpus = CorpusPart(state.range(0));
  ScopedTestFolder work;
  WriteTestFile(work.Join("password"), server.Password());
  const std::string config = work.Join("mbsyncrc");
  const std::string source = work.Join("mail");
  int64_t messages = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    server.Doveadm(std::string("expunge -u alice mailbox ") + kFolder + " all");
    std::filesystem::remove_all(source);
    for (const char* part : {"cur", "new", "tmp"}) std::filesystem::create_directories(source + "/" + kFolder + "/" + part);
    int64_t total = 0;
    for (size_t index = 0; index < corpus.size(); ++index) {
      std::ofstream(source + "/" + kFolder + "/new/" + std::to_string(index) + ".bench", std::ios::binary)
          << corpus[index];
      total += static_cast<int64_t>(corpus[index].size());
    }
    WriteTestFile(config, "FSync no\n\nIMAPAccount bench\nHost 127.0.0.1\nPort " + std::to_string(server.Port()) +
                              "\nUser alice\nPassCmd \"cat " + work.Join("password") +
                              "\"\nSSLType None\nAuthMechs LOGIN\n\nIMAPStore remote\nAccount bench\n\n"
                              "MaildirStore local\nPath " + source + "/\nInbox " + source +
                              "/INBOX\nSubFolders Verbatim\n\nChannel bench\nFar :remote:\nNear :local:\n"
                              "Patterns " + kFolder + "\nCreate Far\nSync Push\nSyncState *\n");
    state.ResumeTiming();
    const std::string output = RunCommand("mbsync -q -c '" + config + "' bench 2>&1");
    state.PauseTiming();
    const int arrived = MessagesIn(server);
    state.ResumeTiming();
    if (arrived != static_cast<int>(corpus.size())) {
      state.SkipWithError(("mbsync pushed " + std::to_string(arrived) + ": " + output).c_str());
      break;
    }
    messages += arrived;
    bytes += total;
  }
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(bytes);
}

}  // namespace

// The whole corpus is timed once (after the isolated main's warm-up, itself a whole push):
// each push takes minutes, and a loaded machine must still finish the side inside the
// isolated main's time-out, or the side prints no result at all. The part is timed thrice.
BENCHMARK(PushOurs)->Arg(6046)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(PushOurs)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PushQueuedOurs)->Arg(6046)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(PushMbsync)->Arg(6046)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(PushMbsync)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PushLatencyOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

QZV_ISOLATED_BENCHMARK_MAIN();
