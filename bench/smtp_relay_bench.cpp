// Mail throughput of the built mail server, as a user runs it (the program in a program
// folder of its own with a .cfg, on free loopback ports), beside a private Postfix
// instance in the same run:
//   receive  `smtp-source -s 20 -m 20000 -l 5120` against our SMTP server with the
//            pipeline idle (the SMTP sender switched off, so the mail only goes from the
//            In store to the Queue store): messages per second accepted;
//   relay    smtp-source -> our SMTP server -> our SMTP sender -> `smtp-sink`, every
//            recipient routed to the sink (smtpsender:domainroutes): messages per second
//            accepted and delivered (counted by the sink), and the peak PSS of our process.
// The Postfix side is the same chain through Postfix (smtp-source -> Postfix -> the
// sink, relayhost [127.0.0.1]:<sink>); its figures stand beside both modes. Postfix's
// master needs root: without it only our side runs, and the output says why.
//
// Accepted per second is the messages smtp-source had answered 250 over its wall time;
// delivered per second the messages counted at the sink over the time from the first
// connection to the last arrival; PSS the largest sum over the server's process tree,
// sampled every 100 ms while it works. Each side first takes a warm-up load that is not
// measured.
//
// Run: smtp_relay_bench [receive|relay] (both when not named). SMTP_BENCH_MESSAGES
// (default 20000), SMTP_BENCH_SESSIONS (20), SMTP_BENCH_LENGTH (5120) set the load,
// SMTP_BENCH_WARMUP (500) the warm-up, SMTP_BENCH_CONNECTIONS the program's
// smtpserver:connections and smtpsender:connections (its defaults when not set).
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/smtp_bench_support.h"
#include "shared/app/application/testing/program_under_test.h"

namespace {

constexpr int32_t kStartTimeoutMs = 20000;
// How long the processor may take to empty the In store after the load.
constexpr int kDrainSeconds = 300;
// The sender is one of the site's own addresses: relaying, the server sends it out for a
// client of its relay list, as a gateway does for its site.
constexpr char kLocalDomain[] = "local.bench.test";
constexpr char kSender[] = "source@local.bench.test";
constexpr char kRemoteDomain[] = "remote.bench.test";

std::atomic<bool> interrupted{false};

void OnSignal(int) { interrupted = true; }

int EnvironmentNumber(const char* name, int fallback, int least = 1) {
  const char* text = getenv(name);
  return text != nullptr && *text != 0 && atoi(text) >= least ? atoi(text) : fallback;
}

struct Figures {
  std::string failure;  // why the side has no figures
  int accepted = 0;
  double acceptSeconds = 0;
  int delivered = -1;   // -1: not measured in this mode
  double deliverSeconds = 0;
  double peakPssMiB = 0;
  std::string note;
};

size_t CountStoreFiles(const std::string& folder) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".qzml") count++;
  }
  return count;
}

// One measured load (after its warm-up) against a server on port: accepted figures from
// smtp-source, delivered ones from the sink when there is one.
void MeasureLoad(int port, const std::string& recipient, const SmtpLoad& load, int warmup,
                 int serverPid, const SmtpSinkPeer* sink, Figures* figures) {
  if (warmup > 0) {
    const SourceRun warm = RunSmtpSource(port, kSender, recipient,
                                         SmtpLoad{load.sessions, warmup, load.length}, interrupted);
    if (!warm.finished || warm.warnings > 0) {
      figures->failure = "the warm-up failed: " + warm.output.substr(0, 600);
      return;
    }
    if (sink != nullptr) sink->WaitForDeliveries(warmup, BenchClock::now(), interrupted);
  }
  const int deliveredBefore = sink != nullptr ? sink->Delivered() : 0;
  PssSampler sampler(serverPid);
  const auto start = BenchClock::now();
  const SourceRun run = RunSmtpSource(port, kSender, recipient, load, interrupted);
  if (!run.finished && run.output == "interrupted") {
    figures->failure = "interrupted";
    return;
  }
  figures->acceptSeconds = run.seconds;
  figures->accepted = load.messages - run.warnings;
  if (run.warnings > 0 || !run.finished) {
    figures->note += "smtp-source: " + run.output.substr(0, 400);
  }
  if (sink != nullptr) {
    figures->deliverSeconds =
        sink->WaitForDeliveries(deliveredBefore + figures->accepted, start, interrupted);
    figures->delivered = sink->Delivered() - deliveredBefore;
    if (figures->delivered < figures->accepted) {
      figures->note += std::to_string(figures->accepted - figures->delivered) +
                       " accepted messages did not reach the sink (none came for " +
                       std::to_string(kDeliveryStallSeconds) + " s). ";
    }
  }
  sampler.Stop();
  figures->peakPssMiB = sampler.PeakMiB();
}

Figures RunOurs(bool relay, const SmtpLoad& load, int warmup, int connections) {
  Figures figures;
  SmtpSinkPeer sink;
  if (relay && !sink.Start()) {
    figures.failure = "smtp-sink did not start: " + sink.Failure();
    return figures;
  }
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, "Brindlow Tarlen");
  const std::string connectionSetting =
      connections > 0 ? "connections=" + std::to_string(connections) + "\r\n" : "";
  // Receiving: mail for a local domain, the sender off so that nothing leaves the Queue
  // store. Relaying: the loopback client is on the relay list, and the remote domain's
  // mail goes to the sink.
  std::string settings = "[SMTPServer]\r\nport=" + std::to_string(program.SMTPPort()) +
                         "\r\nsslportenable=no\r\ndomains=" + kLocalDomain + "\r\n" +
                         connectionSetting;
  if (relay) {
    settings += "allowedrelayip=127.0.0.1\r\n[SMTPSender]\r\n" + connectionSetting +
                "domainroutes=" + kRemoteDomain + ":127.0.0.1:" + std::to_string(sink.Port()) +
                "\r\n";
  } else {
    settings += "[SMTPSender]\r\nmainswitch=no\r\n";
  }
  settings += "[Service]\r\nport=" + std::to_string(program.AdminPort()) + "\r\nhost=127.0.0.1\r\n";
  int pid = 0;
  if (!program.IsReady() || !WriteTestFile(program.Path("brindlowtarlen.cfg"), settings) ||
      (pid = program.Start()) <= 0 || !program.WaitForLog("Starting processing", kStartTimeoutMs) ||
      !AwaitChildListening(&pid, "127.0.0.1", program.SMTPPort(), 2000, 10)) {
    figures.failure = "the mail server did not start:\n" + program.LogText();
    return figures;
  }
  const std::string recipient =
      std::string("bench@") + (relay ? kRemoteDomain : kLocalDomain);
  MeasureLoad(program.SMTPPort(), recipient, load, warmup, program.Pid(), relay ? &sink : nullptr,
              &figures);
  if (!relay && figures.failure.empty()) {
    // Every message answered 250 is a record: count them once the processor has moved
    // the In store on (a file in the middle of a move could be seen twice or not at all).
    const auto start = BenchClock::now();
    while (!interrupted && SecondsSince(start) < kDrainSeconds &&
           CountStoreFiles(program.Path("emailin")) + CountStoreFiles(program.Path("emailprocess")) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const size_t stored = CountStoreFiles(program.Path("emailqueue")) +
                          CountStoreFiles(program.Path("emailerror"));
    const size_t expected = static_cast<size_t>(load.messages + warmup);
    if (stored != expected) {
      figures.note += "stored " + std::to_string(stored) + " records for " +
                      std::to_string(expected) + " messages sent. ";
    }
  }
  program.Signal(SIGTERM);
  ChildExit exit;
  program.WaitForExit(&exit, kStartTimeoutMs);
  return figures;
}

Figures RunPostfix(const SmtpLoad& load, int warmup) {
  Figures figures;
  figures.failure = PrivatePostfix::CanRun();
  if (!figures.failure.empty()) return figures;
  SmtpSinkPeer sink;
  if (!sink.Start()) {
    figures.failure = "smtp-sink did not start: " + sink.Failure();
    return figures;
  }
  PrivatePostfix postfix;
  if (!postfix.Start(sink.Port())) {
    figures.failure = postfix.Failure();
    return figures;
  }
  MeasureLoad(postfix.Port(), std::string("bench@") + kRemoteDomain, load, warmup,
              postfix.MasterPid(), &sink, &figures);
  const int queued = postfix.Accepted();
  if (figures.failure.empty() && queued != load.messages + warmup) {
    figures.note += "Postfix queued " + std::to_string(queued) + " messages for " +
                    std::to_string(load.messages + warmup) + " sent. ";
  }
  postfix.Stop();
  return figures;
}

double Rate(int count, double seconds) { return seconds > 0 ? count / seconds : 0; }

void PrintRow(const char* name, const Figures& figures) {
  if (!figures.failure.empty()) {
    printf("%-16s not measured: %s\n", name, figures.failure.c_str());
    return;
  }
  char delivered[64] = "-";
  if (figures.delivered >= 0) {
    snprintf(delivered, sizeof delivered, "%.0f (%d)",
             Rate(figures.delivered, figures.deliverSeconds), figures.delivered);
  }
  printf("%-16s %10.0f (%d) %18s %14.1f\n", name, Rate(figures.accepted, figures.acceptSeconds),
         figures.accepted, delivered, figures.peakPssMiB);
  if (!figures.note.empty()) printf("%-16s note: %s\n", "", figures.note.c_str());
}

void PrintRatio(const Figures& ours, const Figures& postfix) {
  if (!ours.failure.empty() || !postfix.failure.empty()) return;
  const double acceptedRatio = Rate(postfix.accepted, postfix.acceptSeconds) > 0
                                   ? Rate(ours.accepted, ours.acceptSeconds) /
                                         Rate(postfix.accepted, postfix.acceptSeconds)
                                   : 0;
  printf("%-16s %13.0f%%", "ours/Postfix", acceptedRatio * 100);
  if (ours.delivered >= 0 && postfix.delivered > 0 && Rate(postfix.delivered, postfix.deliverSeconds) > 0) {
    printf(" %18.0f%%", Rate(ours.delivered, ours.deliverSeconds) /
                            Rate(postfix.delivered, postfix.deliverSeconds) * 100);
  } else {
    printf(" %19s", "");
  }
  if (postfix.peakPssMiB > 0) printf(" %13.0f%%", ours.peakPssMiB / postfix.peakPssMiB * 100);
  printf("\n");
}

void PrintTable(const char* title, const Figures& ours, const Figures& postfix) {
  printf("\n%s\n", title);
  printf("%-16s %17s %18s %14s\n", "", "accepted msg/s (n)", "delivered msg/s (n)", "peak PSS MiB");
  PrintRow("brindlowtarlen", ours);
  PrintRow("Postfix", postfix);
  PrintRatio(ours, postfix);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!mode.empty() && mode != "receive" && mode != "relay") {
    fprintf(stderr, "usage: %s [receive|relay]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // An interrupted run still stops the servers and removes their folders.
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  const SmtpLoad load{EnvironmentNumber("SMTP_BENCH_SESSIONS", 20),
                      EnvironmentNumber("SMTP_BENCH_MESSAGES", 20000),
                      EnvironmentNumber("SMTP_BENCH_LENGTH", 5120)};
  const int warmup = EnvironmentNumber("SMTP_BENCH_WARMUP", 500, 0);
  const int connections = EnvironmentNumber("SMTP_BENCH_CONNECTIONS", 0);
  for (const char* tool : {kSmtpSourcePath, kSmtpSinkPath}) {
    if (access(tool, X_OK) != 0) {
      fprintf(stderr, "%s is missing: run sh scripts/install-deps.sh bench\n", tool);
      return 1;
    }
  }
  printf("smtp-source -s %d -m %d -l %d on 127.0.0.1 (after a warm-up of %d messages);"
         " connections: %s\n",
         load.sessions, load.messages, load.length, warmup,
         connections > 0 ? std::to_string(connections).c_str() : "the program's defaults");
  fflush(stdout);

  Figures receive;
  Figures relay;
  Figures postfix;
  if (mode != "relay") receive = RunOurs(false, load, warmup, connections);
  if (!interrupted) postfix = RunPostfix(load, warmup);
  if (mode != "receive" && !interrupted) relay = RunOurs(true, load, warmup, connections);
  if (mode != "relay") {
    PrintTable("receive: accepted into the In store, the sender off (Postfix: relaying to smtp-sink)",
               receive, postfix);
  }
  if (mode != "receive") {
    PrintTable("relay: smtp-source -> server -> smtp-sink", relay, postfix);
  }
  return interrupted ? 1 : 0;
}
