// Mail throughput and latency of the built mail server, as a user runs it (the program in
// a program folder of its own with a .cfg, on free loopback ports), beside a private
// Postfix instance in the same run:
//   receive  `smtp-source -s <sessions> -m 20000 -l 5120` against our SMTP server with the
//            pipeline idle (the SMTP sender switched off, so the mail only goes from the
//            In store to the Queue store): messages per second accepted;
//   relay    smtp-source -> our SMTP server -> our SMTP sender -> `smtp-sink`, every
//            recipient routed to the sink (smtpsender:domainroutes): messages per second
//            accepted and delivered (counted by the sink), and the peak PSS of our process;
//            once more at the first session count with our sender at its own connection
//            limit;
//   latency  one session sending one message at a time, each once the one before reached
//            the sink, so that the server is idle when it comes: median and 99th
//            percentile from the end of the data to the 250, and from the 250 to the
//            message's arrival at the sink;
//   syscalls the relay under `strace -c -f` (attached to every process of the server's
//            tree, with their threads): system calls, fsyncs, renames, opens and folder reads per
//            message delivered;
//   blocker  the relay with the blocker off and with 200 disallowed subject and content
//            phrases, beside Postfix without and with header_checks and body_checks (regexp
//            tables) holding the same phrases as REJECT rules: the delivered rate of each
//            and the share of it that the checks cost;
//   archive  receive with the archiver off and on (the archiver handing every e-mail to the
//            kovra it starts from the program folder, with its e-mail index on): messages
//            per second accepted on each side, and on the archiving side the e-mails per
//            second kovra indexed (counted through its index port's "info"), from a
//            round's start to the count reaching all that round's messages; the archiving
//            server's PSS leaves out kovra (its child), whose own peak is in a note.
// The Postfix side is the same chain through Postfix (smtp-source -> Postfix -> the
// sink, relayhost [127.0.0.1]:<sink>); its figures stand beside every mode. Postfix's
// master needs root: without it only our side runs, and the output says why.
//
// All servers run from the start; each first takes a warm-up load that is not measured,
// then the measured messages go to them in rounds (a quarter each by default), the
// servers taking turns in an order that rotates, so that a machine whose speed drifts
// weighs on every side alike. Accepted per second is the messages smtp-source had
// answered 250 over its wall time; delivered per second the messages counted at the sink
// over the time from a round's first connection to its last arrival, summed over the
// rounds; PSS the largest sum over the server's process tree, sampled every 100 ms.
//
// Run: smtp_relay_bench [receive|relay|latency|syscalls|blocker|archive] (all of them when
// not named).
// SMTP_BENCH_MESSAGES (default 20000), SMTP_BENCH_SESSIONS (a list, "20,100": the
// throughput modes and archive run once for each), SMTP_BENCH_LENGTH (5120) set the load,
// SMTP_BENCH_ROUNDS (4) the rounds, SMTP_BENCH_WARMUP (500) the warm-up,
// SMTP_BENCH_LATENCY_MESSAGES (200) and SMTP_BENCH_SYSCALL_MESSAGES (2000, at the first
// session count), SMTP_BENCH_BLOCKER_MESSAGES (5000) and SMTP_BENCH_BLOCKER_PHRASES (200)
// the other modes' loads, SMTP_BENCH_ARCHIVE_NICE the archiver's nice setting (1 when not
// set, so that neither the archiver nor kovra's indexer pauses between e-mails and the figure
// is their own pace; the program's default, 50, paces them), SMTP_BENCH_CONNECTIONS the program's
// smtpserver:connections and smtpsender:connections (100, Postfix's default process
// limit, when not set, as the server turns away a client beyond its connections; 0 the
// program's own), and
// SMTP_BENCH_PROGRAM another build of the program to measure (its schema and code
// tables beside it), for the figures of an older version in the same conditions.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/smtp_bench_support.h"
#include "mailserver/application/testing/kovra_beside.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/fallback_services.h"

namespace {

constexpr int32_t kStartTimeoutMs = 20000;
// As many connections as Postfix's default process limit allows it.
constexpr int kDefaultConnections = 100;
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
  // Deliveries fell behind (the sink had not had them all at the end of the wait): the
  // side's later rounds are not run, and its figures are those of the rounds it ran.
  bool behind = false;
  int rounds = 0;
  double peakPssMiB = 0;
  std::string note;
};

// One server under load: where smtp-source sends, whose memory counts, and the sink
// that counts its deliveries (none when it delivers nothing).
struct Side {
  int port = 0;
  int pid = 0;
  std::string recipient;
  const ArrivalCounter* sink = nullptr;
  const char* arrivedAt = "the sink";  // where the counter counts, for the notes
  std::unique_ptr<PssSampler> sampler;
  Figures figures;

  bool Ready() const { return figures.failure.empty() && port > 0; }
};

size_t CountStoreFiles(const std::string& folder) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".qzml") count++;
  }
  return count;
}

// A load not measured, so that both servers meet the measured rounds warm.
void WarmUp(Side& side, const SmtpLoad& load, int warmup) {
  if (!side.Ready() || warmup <= 0) return;
  const SourceRun warm = RunSmtpSource(side.port, kSender, side.recipient,
                                       SmtpLoad{load.sessions, warmup, load.length}, interrupted);
  if (!warm.finished || warm.warnings > 0) {
    side.figures.failure = "the warm-up failed: " + warm.output.substr(0, 600);
    return;
  }
  if (side.sink != nullptr) {
    // A slow sender may still work on the warm-up: its arrivals then count in the first
    // round, as throughput all the same.
    side.sink->WaitForDeliveries(warmup, BenchClock::now(), interrupted);
    if (side.sink->Delivered() < warmup) {
      side.figures.note += std::to_string(warmup - side.sink->Delivered()) +
                           " warm-up messages were still on their way. ";
    }
  }
}

// One measured round against a side: accepted figures from smtp-source, delivered ones
// from the sink (from the round's start to its last arrival).
void MeasureRound(Side& side, const SmtpLoad& round) {
  Figures& figures = side.figures;
  if (!side.Ready() || figures.behind || interrupted) return;
  const int deliveredBefore = side.sink != nullptr ? side.sink->Delivered() : 0;
  const auto start = BenchClock::now();
  const SourceRun run = RunSmtpSource(side.port, kSender, side.recipient, round, interrupted);
  if (interrupted) return;
  // smtp-source gives up on a refused connection or command: the count of what was sent
  // is lost then, and so are the side's figures.
  if (!run.finished) {
    figures.failure = "smtp-source failed: " + run.output.substr(0, 600);
    return;
  }
  figures.rounds++;
  figures.acceptSeconds += run.seconds;
  figures.accepted += round.messages - run.warnings;
  if (run.warnings > 0) figures.note += "smtp-source: " + run.output.substr(0, 400);
  if (side.sink == nullptr) return;
  const int expected = deliveredBefore + round.messages - run.warnings;
  figures.deliverSeconds += side.sink->WaitForDeliveries(expected, start, interrupted);
  const int arrived = side.sink->Delivered();
  figures.delivered += arrived - deliveredBefore;
  if (arrived < expected) {
    figures.behind = true;
    figures.note += std::to_string(expected - arrived) + " messages of round " +
                    std::to_string(figures.rounds) + " had not reached " + side.arrivedAt + " when the wait ended (" +
                    std::to_string(kDeliveryLimitSeconds) + " s at most, " +
                    std::to_string(kDeliveryStallSeconds) + " s without an arrival): the figures are those of " +
                    std::to_string(figures.rounds) + " round(s). ";
  }
}

void FinishSide(Side& side) {
  if (side.sampler != nullptr) {
    side.sampler->Stop();
    side.figures.peakPssMiB = side.sampler->PeakMiB();
  }
}

// Our program with the mode's settings; the side's failure says why it did not start.
// extraSettings: further sections of the .cfg (the blocker mode's policy); senderDefault:
// the sender keeps its own connection limit (the server takes connections all the same).
void StartOurs(bool relay, int connections, ProgramUnderTest& program, SmtpSinkPeer& sink,
               Side& side, const std::string& extraSettings = "", bool senderDefault = false) {
  if (relay && !sink.Start()) {
    side.figures.failure = "smtp-sink did not start: " + sink.Failure();
    return;
  }
  const std::string connectionSetting =
      connections > 0 ? "connections=" + std::to_string(connections) + "\r\n" : "";
  // Receiving: mail for a local domain, the sender off so that nothing leaves the Queue
  // store. Relaying: the loopback client is on the relay list, and the remote domain's
  // mail goes to the sink.
  std::string settings = "[SMTPServer]\r\nport=" + std::to_string(program.SMTPPort()) +
                         "\r\nsslportenable=no\r\ndomains=" + kLocalDomain + "\r\n" +
                         connectionSetting;
  if (relay) {
    settings += "allowedrelayip=127.0.0.1\r\n[SMTPSender]\r\n" + (senderDefault ? "" : connectionSetting) +
                "domainroutes=" + kRemoteDomain + ":127.0.0.1:" + std::to_string(sink.Port()) +
                "\r\n";
  } else {
    settings += "[SMTPSender]\r\nmainswitch=no\r\n";
  }
  settings += "[Service]\r\nport=" + std::to_string(program.AdminPort()) + "\r\nhost=127.0.0.1\r\n" +
              extraSettings;
  int pid = 0;
  if (!program.IsReady() || !WriteTestFile(program.Path("brindlowtarlen.cfg"), settings) ||
      (pid = program.Start()) <= 0 || !program.WaitForLog("Starting processing", kStartTimeoutMs) ||
      !AwaitChildListening(&pid, "127.0.0.1", program.SMTPPort(), 2000, 10)) {
    side.figures.failure = "the mail server did not start:\n" + program.LogText();
    return;
  }
  side.port = program.SMTPPort();
  side.pid = program.Pid();
  side.recipient = std::string("bench@") + (relay ? kRemoteDomain : kLocalDomain);
  if (relay) {
    side.sink = &sink;
    side.figures.delivered = 0;
  }
}

// Every message answered 250 is a record: they are counted once the processor has moved
// the In store on (a file in the middle of a move could be seen twice or not at all).
void CheckStoredRecords(const ProgramUnderTest& program, int sent, Side& side) {
  if (!side.Ready()) return;
  const auto start = BenchClock::now();
  while (!interrupted && SecondsSince(start) < kDrainSeconds &&
         CountStoreFiles(program.Path("emailin")) + CountStoreFiles(program.Path("emailprocess")) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const size_t stored =
      CountStoreFiles(program.Path("emailqueue")) + CountStoreFiles(program.Path("emailerror"));
  if (stored != static_cast<size_t>(sent)) {
    side.figures.note += "stored " + std::to_string(stored) + " records for " +
                         std::to_string(sent) + " messages sent. ";
  }
}

void StopOurs(ProgramUnderTest& program) {
  if (program.Pid() <= 0) return;
  program.Signal(SIGTERM);
  ChildExit exit;
  program.WaitForExit(&exit, kStartTimeoutMs);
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

void PrintHeader(const char* title, const char* arrivedColumn) {
  printf("\n%s\n", title);
  printf("%-16s %17s %18s %14s\n", "", "accepted msg/s (n)", arrivedColumn, "peak PSS MiB");
}

void PrintTable(const char* title, const Figures& ours, const Figures& postfix) {
  PrintHeader(title, "delivered msg/s (n)");
  PrintRow("brindlowtarlen", ours);
  PrintRow("Postfix", postfix);
  PrintRatio(ours, postfix);
  fflush(stdout);
}

// The program measured: the one built beside the benchmark, or SMTP_BENCH_PROGRAM (another
// build, with its schema and code tables beside it) for a figure of an older version.
std::string ProgramPath() {
  const char* other = getenv("SMTP_BENCH_PROGRAM");
  return other != nullptr && *other != 0 ? other : QZV_BRINDLOWTARLEN_PATH;
}

// Our relay and the private Postfix, each with its own sink, started for a measurement.
struct RelayPair {
  ProgramUnderTest program{ProgramPath(), "Brindlow Tarlen"};
  SmtpSinkPeer ourSink;
  SmtpSinkPeer postfixSink;
  PrivatePostfix postfix;
  Side ours;
  Side theirs;

  // withOurs false: Postfix alone.
  void Start(int connections, bool withOurs = true, bool senderDefault = false) {
    if (withOurs) StartOurs(true, connections, program, ourSink, ours, "", senderDefault);
    theirs.figures.failure = PrivatePostfix::CanRun();
    if (!theirs.figures.failure.empty()) return;
    if (!postfixSink.Start()) {
      theirs.figures.failure = "smtp-sink did not start: " + postfixSink.Failure();
    } else if (!postfix.Start(postfixSink.Port())) {
      theirs.figures.failure = postfix.Failure();
    } else {
      theirs.port = postfix.Port();
      theirs.pid = postfix.MasterPid();
      theirs.recipient = std::string("bench@") + kRemoteDomain;
      theirs.sink = &postfixSink;
      theirs.figures.delivered = 0;
    }
  }
  void Stop() {
    postfix.Stop();
    StopOurs(program);
  }
};

void RunThroughput(const std::string& mode, const SmtpLoad& load, int warmup, int rounds,
                   int connections, bool senderDefault = false) {
  printf("\nsmtp-source -s %d -m %d -l %d on 127.0.0.1, in %d rounds per side taken in turns"
         " (after a warm-up of %d messages); connections: %s\n",
         load.sessions, load.messages, load.length, rounds, warmup,
         connections <= 0 ? "the program's defaults"
         : senderDefault  ? (std::to_string(connections) + ", the SMTP sender its default").c_str()
                          : std::to_string(connections).c_str());
  fflush(stdout);
  // Every server runs from the start, and the load goes to them in turns, round by
  // round, so that a machine whose speed drifts during the run weighs on all sides alike.
  const bool measureReceive = mode != "relay";
  const bool measureRelay = mode != "receive";
  ProgramUnderTest receiveProgram(ProgramPath(), "Brindlow Tarlen");
  SmtpSinkPeer unusedSink;
  Side receive;
  RelayPair pair;
  if (measureReceive) StartOurs(false, connections, receiveProgram, unusedSink, receive);
  pair.Start(connections, measureRelay, senderDefault);
  std::vector<Side*> sides;
  if (measureReceive) sides.push_back(&receive);
  sides.push_back(&pair.theirs);
  if (measureRelay) sides.push_back(&pair.ours);
  for (Side* side : sides) {
    WarmUp(*side, load, warmup);
    if (side->Ready()) side->sampler = std::make_unique<PssSampler>(side->pid);
  }
  for (int round = 0; round < rounds && !interrupted; round++) {
    const int messages = load.messages / rounds + (round < load.messages % rounds ? 1 : 0);
    const SmtpLoad roundLoad{load.sessions, messages, load.length};
    for (size_t turn = 0; turn < sides.size(); turn++) {
      MeasureRound(*sides[(turn + round) % sides.size()], roundLoad);
    }
  }
  for (Side* side : sides) FinishSide(*side);
  if (measureReceive && !interrupted) CheckStoredRecords(receiveProgram, load.messages + warmup, receive);
  if (pair.theirs.Ready() && !interrupted) {
    const int queued = pair.postfix.Accepted();
    if (queued != load.messages + warmup) {
      pair.theirs.figures.note += "Postfix queued " + std::to_string(queued) + " messages for " +
                                  std::to_string(load.messages + warmup) + " sent. ";
    }
  }
  pair.Stop();
  StopOurs(receiveProgram);
  if (interrupted) return;
  if (measureReceive) {
    PrintTable("receive: accepted into the In store, the sender off (Postfix: relaying to smtp-sink)",
               receive.figures, pair.theirs.figures);
  }
  if (measureRelay) {
    PrintTable("relay: smtp-source -> server -> smtp-sink", pair.ours.figures, pair.theirs.figures);
  }
}

// --- Archiving --------------------------------------------------------------------------------

// The archiving side's messages count once kovra has indexed them.
class KovraIndexCounter : public ArrivalCounter {
 public:
  explicit KovraIndexCounter(int indexPort) : port(indexPort) {}
  int Delivered() const override {
    // A moment without an answer (kovra busy committing) keeps the last count.
    const int now = KovraIndexedEmails(port);
    if (now > last) last = now;
    return last;
  }

 private:
  int port;
  mutable int last = 0;
};

// Our program with the archiver on: kovra beside it in the program folder (the archiver
// installs and starts it), its e-mail index on, its ports free ones; every direction of
// SMTP mail archived. Ready once kovra's index port counts its e-mails.
void StartArchiving(int connections, int nice, ProgramUnderTest& program, Side& side) {
  UseFallbackServices();
  int kovraAdminPort = 0;
  const std::string failure = PlaceKovraBeside(program, QZV_KOVRA_PATH, &kovraAdminPort);
  if (!failure.empty()) {
    side.figures.failure = failure;
    return;
  }
  SmtpSinkPeer unused;
  StartOurs(false, connections, program, unused, side,
            ArchiverSettings(program, kovraAdminPort, "nice=" + std::to_string(nice) + "\r\n"));
  if (!side.Ready()) return;
  // Mail archived while kovra's indexer still starts would wait for the archiver's next
  // configuration: the load comes once the index port answers.
  const auto start = BenchClock::now();
  while (!interrupted && KovraIndexedEmails(program.IndexPort()) < 0 && SecondsSince(start) < 120) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (KovraIndexedEmails(program.IndexPort()) < 0) {
    side.figures.failure = "kovra's index port did not answer:\n" + ReadTestFile(program.Path("logs/Archiver.log"));
    side.port = 0;
  }
}

void StopArchiving(ProgramUnderTest& program) {
  StopOurs(program);
  StopLeftoverKovra(program);
}

// Our server receiving with the archiver off and on (both with the sender off, as in
// receive), and Postfix relaying to a sink: accepted per second on each side, and on the
// archiving side the e-mails per second kovra indexed (a round's indexing ends when the
// count reached all it was sent).
void RunArchive(const SmtpLoad& load, int warmup, int rounds, int connections, int nice) {
  printf("\narchive: smtp-source -s %d -m %d -l %d into our server with archiving off and on (archiver nice=%d),"
         " in %d rounds per side taken in turns (after a warm-up of %d messages)\n",
         load.sessions, load.messages, load.length, nice, rounds, warmup);
  fflush(stdout);
  ProgramUnderTest plainProgram(ProgramPath(), "Brindlow Tarlen");
  ProgramUnderTest archivingProgram(ProgramPath(), "Brindlow Tarlen");
  SmtpSinkPeer unusedSink;
  Side plain;
  Side archiving;
  StartOurs(false, connections, plainProgram, unusedSink, plain);
  StartArchiving(connections, nice, archivingProgram, archiving);
  KovraIndexCounter indexed(archivingProgram.IndexPort());
  if (archiving.Ready()) {
    archiving.sink = &indexed;
    archiving.arrivedAt = "kovra's index";
    archiving.figures.delivered = 0;
  }
  RelayPair pair;
  pair.Start(connections, false);
  Side* sides[] = {&plain, &archiving, &pair.theirs};
  // kovra runs as the archiving server's child: the server's figure leaves it out, and
  // its own peak stands in a note.
  std::unique_ptr<PssSampler> kovraPss;
  for (Side* side : sides) {
    WarmUp(*side, load, warmup);
    if (!side->Ready()) continue;
    const bool archives = side == &archiving;
    side->sampler = std::make_unique<PssSampler>(side->pid, archives ? PssScope{PssScope::kAllBut, "kovra"} : PssScope{});
    if (archives) kovraPss = std::make_unique<PssSampler>(side->pid, PssScope{PssScope::kOnly, "kovra"});
  }
  for (int round = 0; round < rounds && !interrupted; round++) {
    const int messages = load.messages / rounds + (round < load.messages % rounds ? 1 : 0);
    for (size_t turn = 0; turn < 3; turn++) {
      MeasureRound(*sides[(turn + round) % 3], SmtpLoad{load.sessions, messages, load.length});
    }
  }
  for (Side* side : sides) FinishSide(*side);
  if (kovraPss != nullptr) {
    kovraPss->Stop();
    char figure[96];
    snprintf(figure, sizeof(figure), "kovra's own peak PSS %.1f MiB. ", kovraPss->PeakMiB());
    archiving.figures.note += figure;
  }
  if (!interrupted) {
    // A side whose indexing fell behind ran fewer rounds: what it accepted counts.
    CheckStoredRecords(plainProgram, plain.figures.accepted + warmup, plain);
    CheckStoredRecords(archivingProgram, archiving.figures.accepted + warmup, archiving);
  }
  // Every e-mail stored is indexed once, also those still queued when the rounds ended.
  if (archiving.Ready() && !interrupted) {
    indexed.WaitForDeliveries(archiving.figures.accepted + warmup, BenchClock::now(), interrupted);
  }
  if (archiving.Ready() && indexed.Delivered() != archiving.figures.accepted + warmup) {
    archiving.figures.note += "kovra indexed " + std::to_string(indexed.Delivered()) + " e-mails for " +
                              std::to_string(archiving.figures.accepted + warmup) + " accepted. ";
  }
  pair.Stop();
  StopOurs(plainProgram);
  StopArchiving(archivingProgram);
  if (interrupted) return;
  PrintHeader("archive: accepted with the archiver off and on, indexed in kovra (Postfix: relaying to smtp-sink;"
              " PSS: the mail server's processes, not kovra's)",
              "indexed msg/s (n)");
  PrintRow("archiving off", plain.figures);
  PrintRow("archiving on", archiving.figures);
  PrintRow("Postfix", pair.theirs.figures);
  // Accepted rates side by side (the last column of Postfix is its deliveries, not an index).
  const auto acceptedRatio = [](const char* name, const Figures& side, const Figures& base) {
    const double baseRate = Rate(base.accepted, base.acceptSeconds);
    if (!side.failure.empty() || !base.failure.empty() || baseRate <= 0) return;
    printf("%-16s %13.0f%%\n", name, Rate(side.accepted, side.acceptSeconds) / baseRate * 100);
  };
  acceptedRatio("on/off", archiving.figures, plain.figures);
  acceptedRatio("off/Postfix", plain.figures, pair.theirs.figures);
  acceptedRatio("on/Postfix", archiving.figures, pair.theirs.figures);
  fflush(stdout);
}

// --- One message at a time -------------------------------------------------------------------

struct Latencies {
  std::vector<double> toReply;    // end of the data -> the 250
  std::vector<double> toArrival;  // the 250 -> the message counted at the sink
  int failed = 0;
};

// Sends count messages over one session, each once the one before has arrived, so that the
// server is idle whenever a message comes.
void MeasureOneByOne(const Side& side, int count, int length, Latencies& out) {
  if (!side.Ready() || side.sink == nullptr) return;
  SmtpSession session;
  if (!session.Open(side.port)) {
    out.failed += count;
    return;
  }
  std::string message = "From: <" + std::string(kSender) + ">\r\nTo: <" + side.recipient +
                        ">\r\nSubject: latency\r\n\r\n";
  while (static_cast<int>(message.size()) < length) message += std::string(76, 'x') + "\r\n";
  for (int number = 0; number < count && !interrupted; number++) {
    const int before = side.sink->Delivered();
    std::string reply;
    const double toReply = session.Send(kSender, side.recipient, message, &reply);
    const auto replied = BenchClock::now();
    if (toReply < 0) {
      out.failed++;
      continue;
    }
    while (side.sink->Delivered() <= before && SecondsSince(replied) < kDeliveryStallSeconds) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (side.sink->Delivered() <= before) {
      out.failed++;
      continue;
    }
    out.toReply.push_back(toReply);
    out.toArrival.push_back(SecondsSince(replied));
  }
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  return values[at];
}

void PrintLatencyRow(const char* name, const Side& side, const Latencies& figures) {
  if (!side.figures.failure.empty()) {
    printf("%-16s not measured: %s\n", name, side.figures.failure.c_str());
    return;
  }
  printf("%-16s %9.2f %9.2f %11.2f %9.2f %8d %6d\n", name, Percentile(figures.toReply, 0.5) * 1000,
         Percentile(figures.toReply, 0.99) * 1000, Percentile(figures.toArrival, 0.5) * 1000,
         Percentile(figures.toArrival, 0.99) * 1000, static_cast<int>(figures.toReply.size()),
         figures.failed);
}

void RunLatency(int messages, int length, int rounds, int connections) {
  printf("\none session (-s 1), %d messages of %d bytes each once the one before arrived, in %d"
         " rounds per side taken in turns\n",
         messages, length, rounds);
  fflush(stdout);
  RelayPair pair;
  pair.Start(connections);
  Side* sides[] = {&pair.ours, &pair.theirs};
  Latencies figures[2];
  for (Side* side : sides) {
    Latencies warm;
    MeasureOneByOne(*side, 10, length, warm);
  }
  for (int round = 0; round < rounds && !interrupted; round++) {
    for (int turn = 0; turn < 2; turn++) {
      const int which = (turn + round) % 2;
      MeasureOneByOne(*sides[which], messages / rounds, length, figures[which]);
    }
  }
  pair.Stop();
  if (interrupted) return;
  printf("%-16s %19s %21s %15s\n", "", "DATA end -> 250 ms", "250 -> at the sink ms", "");
  printf("%-16s %9s %9s %11s %9s %8s %6s\n", "", "median", "99th", "median", "99th", "n", "failed");
  PrintLatencyRow("brindlowtarlen", pair.ours, figures[0]);
  PrintLatencyRow("Postfix", pair.theirs, figures[1]);
  fflush(stdout);
}

// --- System calls ----------------------------------------------------------------------------

void PrintSyscallRow(const char* name, const Side& side, const SyscallCounter::Counts& counts,
                     int messages) {
  if (!side.figures.failure.empty() || !counts.ok || messages <= 0) {
    printf("%-16s not measured: %s\n", name,
           side.figures.failure.empty() ? "strace gave no count" : side.figures.failure.c_str());
    return;
  }
  auto count = [&](const char* call) {
    const auto found = counts.byName.find(call);
    return found == counts.byName.end() ? 0L : found->second;
  };
  const double perMessage = static_cast<double>(messages);
  printf("%-16s %10.1f %8.2f %9.2f %9.2f %9.2f\n", name, counts.total / perMessage,
         (count("fsync") + count("fdatasync")) / perMessage, count("rename") / perMessage,
         count("openat") / perMessage, count("getdents64") / perMessage);
  std::vector<std::pair<long, std::string>> top;
  for (const auto& [call, calls] : counts.byName) top.emplace_back(calls, call);
  std::sort(top.rbegin(), top.rend());
  printf("%-16s most:", "");
  for (size_t at = 0; at < top.size() && at < 8; at++) {
    printf(" %s %.1f", top[at].second.c_str(), top[at].first / perMessage);
  }
  printf("\n");
}

void RunSyscalls(const SmtpLoad& load, int warmup, int connections) {
  printf("\nsystem calls per message (strace -c -f over every process of the server), relaying"
         " smtp-source -s %d -m %d -l %d to smtp-sink\n",
         load.sessions, load.messages, load.length);
  fflush(stdout);
  if (access(kStracePath, X_OK) != 0) {
    printf("not measured: %s is missing (sh scripts/install-deps.sh bench)\n", kStracePath);
    return;
  }
  RelayPair pair;
  pair.Start(connections);
  Side* sides[] = {&pair.ours, &pair.theirs};
  SyscallCounter::Counts counts[2];
  int delivered[2] = {0, 0};
  for (int which = 0; which < 2 && !interrupted; which++) {
    Side& side = *sides[which];
    WarmUp(side, load, warmup);
    if (!side.Ready()) continue;
    SyscallCounter counter;
    if (!counter.Start(side.pid)) {
      side.figures.failure = "strace did not start";
      continue;
    }
    const int before = side.sink->Delivered();
    const auto start = BenchClock::now();
    const SourceRun run = RunSmtpSource(side.port, kSender, side.recipient, load, interrupted);
    side.sink->WaitForDeliveries(before + load.messages, start, interrupted);
    // The last deliveries' filing follows the sink's answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    counts[which] = counter.Stop();
    delivered[which] = side.sink->Delivered() - before;
    if (!run.finished) side.figures.failure = "smtp-source failed: " + run.output.substr(0, 300);
  }
  pair.Stop();
  if (interrupted) return;
  printf("%-16s %10s %8s %9s %9s %9s\n", "", "calls", "fsyncs", "renames", "opens", "getdents");
  PrintSyscallRow("brindlowtarlen", pair.ours, counts[0], delivered[0]);
  PrintSyscallRow("Postfix", pair.theirs, counts[1], delivered[1]);
  fflush(stdout);
}

// --- Policy checks ---------------------------------------------------------------------------

// The phrases both policies look for: none is in smtp-source's messages, so every message
// is scanned whole and passes.
std::vector<std::string> PolicyPhrases(int count) {
  static const char* const kWords[] = {"offer", "winner", "bargain", "pharmacy", "casino", "crypto",
                                       "invoice", "urgent", "lottery", "discount"};
  std::vector<std::string> phrases;
  for (int number = 0; number < count; number++) {
    phrases.push_back(std::string(kWords[number % 10]) + " " + kWords[(number / 10) % 10] + " code" +
                      std::to_string(1000 + number));
  }
  return phrases;
}

// Our blocker with the phrases as disallowed subject and content phrases ("\r\n" between
// the lines of a setting), or switched off.
std::string BlockerSettings(const std::vector<std::string>& phrases) {
  if (phrases.empty()) return "[Blocker]\r\nmainswitch=no\r\n";
  std::string lines;
  for (const std::string& phrase : phrases) lines += (lines.empty() ? "" : "\\r\\n") + phrase;
  return "[Blocker]\r\nmainswitch=yes\r\ndisallowphrasessubject=\"" + lines +
         "\"\r\ndisallowphrasescontent=\"" + lines + "\"\r\n";
}

// Postfix's header_checks (the Subject line) and body_checks with the same phrases.
std::vector<std::pair<std::string, std::string>> PostfixChecks(const std::vector<std::string>& phrases) {
  std::string headers;
  std::string body;
  for (const std::string& phrase : phrases) {
    headers += "/^Subject:.*" + phrase + "/ REJECT\n";
    body += "/" + phrase + "/ REJECT\n";
  }
  return {{"header_checks", headers}, {"body_checks", body}};
}

// The cost of a check: the share of the delivered rate that switching it on takes.
double CheckCost(const Figures& off, const Figures& on) {
  const double offRate = Rate(off.delivered, off.deliverSeconds);
  return offRate > 0 ? 1 - Rate(on.delivered, on.deliverSeconds) / offRate : 0;
}

// Our relay with the blocker off and on, and Postfix without and with its checks, all
// relaying to sinks of their own. Our blocker runs after the 250 (in the pipeline, before
// the SMTP sender), Postfix's checks before it, so the measure is the delivered rate.
void RunBlocker(const SmtpLoad& load, int phraseCount, int warmup, int rounds, int connections) {
  printf("\nblocker: %d subject and %d content phrases, none met; smtp-source -s %d -m %d -l %d through"
         " each relay to a sink of its own, in %d rounds per side taken in turns\n",
         phraseCount, phraseCount, load.sessions, load.messages, load.length, rounds);
  fflush(stdout);
  const std::vector<std::string> phrases = PolicyPhrases(phraseCount);
  ProgramUnderTest plainProgram(ProgramPath(), "Brindlow Tarlen");
  ProgramUnderTest blockerProgram(ProgramPath(), "Brindlow Tarlen");
  SmtpSinkPeer plainSink;
  SmtpSinkPeer blockerSink;
  Side plain;
  Side blocker;
  StartOurs(true, connections, plainProgram, plainSink, plain, BlockerSettings({}));
  StartOurs(true, connections, blockerProgram, blockerSink, blocker, BlockerSettings(phrases));
  PrivatePostfix plainPostfix;
  PrivatePostfix checkingPostfix;
  SmtpSinkPeer plainPostfixSink;
  SmtpSinkPeer checkingPostfixSink;
  Side postfix;
  Side checking;
  const struct {
    PrivatePostfix* instance;
    SmtpSinkPeer* sink;
    Side* side;
    std::vector<std::pair<std::string, std::string>> tables;
  } postfixSides[] = {{&plainPostfix, &plainPostfixSink, &postfix, {}},
                      {&checkingPostfix, &checkingPostfixSink, &checking, PostfixChecks(phrases)}};
  for (const auto& entry : postfixSides) {
    Side& side = *entry.side;
    side.figures.failure = PrivatePostfix::CanRun();
    if (!side.figures.failure.empty()) continue;
    if (!entry.sink->Start()) {
      side.figures.failure = "smtp-sink did not start: " + entry.sink->Failure();
    } else if (!entry.instance->Start(entry.sink->Port(), entry.tables)) {
      side.figures.failure = entry.instance->Failure();
    } else {
      side.port = entry.instance->Port();
      side.pid = entry.instance->MasterPid();
      side.recipient = std::string("bench@") + kRemoteDomain;
      side.sink = entry.sink;
      side.figures.delivered = 0;
    }
  }
  Side* sides[] = {&plain, &blocker, &postfix, &checking};
  for (Side* side : sides) WarmUp(*side, load, warmup);
  for (int round = 0; round < rounds && !interrupted; round++) {
    const int messages = load.messages / rounds + (round < load.messages % rounds ? 1 : 0);
    for (size_t turn = 0; turn < 4; turn++) {
      MeasureRound(*sides[(turn + round) % 4], SmtpLoad{load.sessions, messages, load.length});
    }
  }
  plainPostfix.Stop();
  checkingPostfix.Stop();
  StopOurs(plainProgram);
  StopOurs(blockerProgram);
  if (interrupted) return;
  printf("%-24s %17s %18s\n", "", "accepted msg/s (n)", "delivered msg/s (n)");
  const struct {
    const char* name;
    const Side* side;
  } rows[] = {{"brindlowtarlen", &plain},
              {"brindlowtarlen blocker", &blocker},
              {"Postfix", &postfix},
              {"Postfix checks", &checking}};
  for (const auto& row : rows) {
    const Figures& figures = row.side->figures;
    if (!figures.failure.empty()) {
      printf("%-24s not measured: %s\n", row.name, figures.failure.c_str());
      continue;
    }
    printf("%-24s %10.0f (%d) %11.0f (%d)\n", row.name, Rate(figures.accepted, figures.acceptSeconds),
           figures.accepted, Rate(figures.delivered, figures.deliverSeconds), figures.delivered);
    if (!figures.note.empty()) printf("%-24s note: %s\n", "", figures.note.c_str());
  }
  if (plain.figures.failure.empty() && blocker.figures.failure.empty()) {
    printf("%-24s %9.1f%% of the delivered rate\n", "cost of the blocker", CheckCost(plain.figures, blocker.figures) * 100);
  }
  if (postfix.figures.failure.empty() && checking.figures.failure.empty()) {
    printf("%-24s %9.1f%% of the delivered rate\n", "cost of Postfix's checks",
           CheckCost(postfix.figures, checking.figures) * 100);
  }
  fflush(stdout);
}

// "20,100" -> {20, 100}; the fallback when the text gives none.
std::vector<int> NumberList(const char* name, std::vector<int> fallback) {
  const char* text = getenv(name);
  if (text == nullptr || *text == 0) return fallback;
  std::vector<int> numbers;
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    if (atoi(item.c_str()) > 0) numbers.push_back(atoi(item.c_str()));
  }
  return numbers.empty() ? fallback : numbers;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!mode.empty() && mode != "receive" && mode != "relay" && mode != "latency" &&
      mode != "syscalls" && mode != "blocker" && mode != "archive") {
    fprintf(stderr, "usage: %s [receive|relay|latency|syscalls|blocker|archive]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // An interrupted run still stops the servers and removes their folders.
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  const std::vector<int> sessions = NumberList("SMTP_BENCH_SESSIONS", {20, 100});
  const int messages = EnvironmentNumber("SMTP_BENCH_MESSAGES", 20000);
  const int length = EnvironmentNumber("SMTP_BENCH_LENGTH", 5120);
  const int warmup = EnvironmentNumber("SMTP_BENCH_WARMUP", 500, 0);
  const int connections = EnvironmentNumber("SMTP_BENCH_CONNECTIONS", kDefaultConnections, 0);
  const int rounds = std::min(EnvironmentNumber("SMTP_BENCH_ROUNDS", 4), messages);
  for (const char* tool : {kSmtpSourcePath, kSmtpSinkPath}) {
    if (access(tool, X_OK) != 0) {
      fprintf(stderr, "%s is missing: run sh scripts/install-deps.sh bench\n", tool);
      return 1;
    }
  }
  printf("program: %s\n", ProgramPath().c_str());
  if (mode.empty() || mode == "receive" || mode == "relay") {
    for (int count : sessions) {
      if (!interrupted) RunThroughput(mode, SmtpLoad{count, messages, length}, warmup, rounds, connections);
    }
    // The relay once more with our SMTP sender at its own connection limit (4), at the
    // first session count.
    if (mode != "receive" && connections != 0 && !interrupted) {
      RunThroughput("relay", SmtpLoad{sessions.front(), messages, length}, warmup, rounds, connections, true);
    }
  }
  if ((mode.empty() || mode == "latency") && !interrupted) {
    RunLatency(EnvironmentNumber("SMTP_BENCH_LATENCY_MESSAGES", 200), length, rounds, connections);
  }
  if ((mode.empty() || mode == "syscalls") && !interrupted) {
    RunSyscalls(SmtpLoad{sessions.front(), EnvironmentNumber("SMTP_BENCH_SYSCALL_MESSAGES", 2000), length},
                warmup, connections);
  }
  if ((mode.empty() || mode == "blocker") && !interrupted) {
    RunBlocker(SmtpLoad{sessions.front(), EnvironmentNumber("SMTP_BENCH_BLOCKER_MESSAGES", 5000), length},
               EnvironmentNumber("SMTP_BENCH_BLOCKER_PHRASES", 200), warmup, rounds, connections);
  }
  if (mode.empty() || mode == "archive") {
    for (int count : sessions) {
      if (!interrupted) {
        RunArchive(SmtpLoad{count, messages, length}, warmup, rounds, connections,
                   EnvironmentNumber("SMTP_BENCH_ARCHIVE_NICE", 1));
      }
    }
  }
  if (interrupted) {
    fprintf(stderr, "interrupted\n");
    return 1;
  }
  return 0;
}
