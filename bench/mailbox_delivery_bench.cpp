// Deliveries into per-user mailboxes beside Dovecot's, in the same run: corpus messages
// (SpamAssassin, CR LF line ends) delivered round robin to 1,000 mailboxes of the mail
// root (CMailRoot::DeliverEmail, as the pipeline delivers), and the same messages stored
// with `doveadm save` into 1,000 mailboxes of a private Dovecot (mdbox with zlib, fsync
// kept). doveadm save is one process per message, as a delivery agent runs; its figure
// includes that start. Both rates are per wall-clock second. Each side runs in a process
// of its own (QZV_ISOLATED_BENCHMARK_MAIN), so the peak resident set ("peak_rss_MB": ours
// of the benchmark process, Dovecot's the largest of its processes) is each side's own and
// shows the mail root's 32 MiB rule at work. Only the messages delivered are read, and
// "start_rss_MB" is ours before the first delivery (the messages and the empty mailboxes
// in memory, and what the allocator kept of the warm-up pass); "counted_MB" is the memory
// the root counts for its mailboxes after the last delivery (what the rule acts on).
// QZV_MAILBOX_BENCH_MESSAGES changes the number of deliveries (3,000; the first that many
// corpus messages, repeated when there are fewer).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/isolated_bench_main.h"
#include "bench/spam_assassin_corpus.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/stores/folders/testing/dovecot_peer.h"
#include "shared/stores/mailboxes/mail_root.h"

namespace {

constexpr int kMailboxes = 1000;

int DeliveryCount() {
  const char* count = std::getenv("QZV_MAILBOX_BENCH_MESSAGES");
  return count != nullptr ? std::atoi(count) : 3000;
}

double PeakMegabytes(int who) {
  rusage usage {};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The resident set now, from /proc/self/status.
double CurrentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// The first `count` corpus messages (all when there are fewer), with CR LF line ends.
std::vector<std::string> DeliveredMessages(int count) {
  std::vector<std::filesystem::path> files = SpamAssassinMessageFiles();
  files.resize(std::min(files.size(), static_cast<size_t>(count)));
  std::vector<std::string> messages = ReadFilesInOrder(files);
  for (std::string& message : messages) message = WithCrLfLineEnds(message);
  return messages;
}

std::string Folder(const char* side) {
  return "/tmp/qzv-mailbox-bench-" + std::to_string(getpid()) + "-" + side + "/";
}

void MailRootDeliver(benchmark::State& state) {
  const int count = DeliveryCount();
  const std::vector<std::string> corpus = DeliveredMessages(count);
  if (corpus.empty()) {
    state.SkipWithError("the SpamAssassin corpus could not be fetched");
    return;
  }
  const std::string folder = Folder("root");
  double startMegabytes = 0;
  double countedMegabytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    auto root = std::make_unique<CMailRoot>();
    root->SetCreateOnDelivery(true);
    root->Open(folder.c_str());
    for (int box = 0; box < kMailboxes; box++) root->CreateMailbox("example.org", ("user" + std::to_string(box)).c_str());
    startMegabytes = CurrentMegabytes();
    state.ResumeTiming();
    for (int i = 0; i < count; i++) {
      auto email = EmailOverBytes(corpus[static_cast<size_t>(i) % corpus.size()]);
      const std::string local = "user" + std::to_string(i % kMailboxes);
      if (root->DeliverEmail("example.org", local.c_str(), *email) != kMailboxOk) {
        state.SkipWithError("a delivery failed");
        break;
      }
    }
    state.PauseTiming();
    countedMegabytes = static_cast<double>(root->GetStatusXml(nullptr)) / 1048576.0;
    state.ResumeTiming();
    root->CloseAll();
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(folder);
  state.counters["start_rss_MB"] = startMegabytes;
  state.counters["counted_MB"] = countedMegabytes;
  state.counters["peak_rss_MB"] = PeakMegabytes(RUSAGE_SELF);
  state.SetItemsProcessed(state.iterations() * count);
}

void DoveadmSave(benchmark::State& state) {
  const int count = DeliveryCount();
  const std::vector<std::string> corpus = DeliveredMessages(count);
  if (corpus.empty()) {
    state.SkipWithError("the SpamAssassin corpus could not be fetched");
    return;
  }
  const std::string folder = Folder("dovecot");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    DovecotPeer dovecot(folder + "peer", true);
    if (!dovecot.Problem().empty()) {
      state.SkipWithError(dovecot.Problem().c_str());
      break;
    }
    std::vector<std::string> create = {"mailbox", "create"};
    for (int box = 0; box < kMailboxes; box++) create.push_back("user" + std::to_string(box));
    dovecot.Doveadm(create);
    const std::string messages = folder + "messages/";
    std::filesystem::create_directories(messages);
    for (size_t i = 0; i < corpus.size(); i++) {
      std::FILE* file = std::fopen((messages + std::to_string(i)).c_str(), "wb");
      std::fwrite(corpus[i].data(), 1, corpus[i].size(), file);
      std::fclose(file);
    }
    state.ResumeTiming();
    double seconds = 0;
    for (int i = 0; i < count; i++) {
      const std::string input = messages + std::to_string(static_cast<size_t>(i) % corpus.size());
      const auto start = std::chrono::steady_clock::now();
      const ProgramRun run =
          dovecot.Doveadm({"save", "-m", "user" + std::to_string(i % kMailboxes)}, false, 60000, input);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (run.exitCode != 0) {
        state.SkipWithError(("doveadm save: " + run.errors).c_str());
        break;
      }
    }
    state.SetIterationTime(seconds);
  }
  std::filesystem::remove_all(folder);
  state.counters["peak_rss_MB"] = PeakMegabytes(RUSAGE_CHILDREN);
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(MailRootDeliver)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DoveadmSave)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

QZV_ISOLATED_BENCHMARK_MAIN();
