// Importing a Maildir into the archive, beside the peers that read the same Maildir, in
// the same run: the SpamAssassin corpus (6,046 messages) is written into a Maildir by a
// private Dovecot (IMAP APPEND through its pre-authenticated imap program, one session
// fed through a pipe: Dovecot refuses a plain file as its input), then
//   Ours     the built mail server with "archiver:radioexchange" maildir and
//            "archiver:nice" 0, archiving into the kovra beside it: from the importer's
//            "Iterating mailboxes" log line to the last e-mail kovra's index counts (its
//            index port's "info"; the count settles once every batch is committed). The
//            corpus holds messages with equal Message-IDs, which kovra keeps once: the
//            figure counts the messages read, the e-mails kovra holds are "indexed";
//   Notmuch  `notmuch new` on the same Maildir (reading, parsing and indexing every
//            message into its Xapian database);
//   CopyTree `cp -a` of the Maildir: the I/O floor.
// Figures: messages per second ("items_per_second") and MB/s of message bytes
// ("bytes_per_second"), each over wall-clock time; every side reads the Maildir from the
// page cache alike (it was just written). One iteration per side: the import takes
// seconds.
//
// Run: maildir_import_bench. QZV_MAILDIR_BENCH_MESSAGES (all when not set) takes the
// first that many corpus messages.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/spam_assassin_corpus.h"
#include "mailserver/application/testing/kovra_beside.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/run_program.h"
#include "shared/stores/folders/testing/dovecot_peer.h"
#include "shared/platform/testing/fallback_services.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct CorpusMaildir {
  ScopedTestFolder folder;
  std::string maildir;  // Dovecot's Maildir root
  int messages = 0;
  int64_t bytes = 0;
  std::string failure;
};

// The corpus written into a Maildir by Dovecot.
void WriteCorpusMaildir(CorpusMaildir& made) {
  std::vector<std::string> messages = SpamAssassinCrLfMessages();
  if (const char* count = std::getenv("QZV_MAILDIR_BENCH_MESSAGES")) {
    messages.resize(std::min(messages.size(), static_cast<size_t>(std::atoi(count))));
  }
  if (messages.empty()) {
    made.failure = "the SpamAssassin corpus could not be fetched";
    return;
  }
  DovecotPeer dovecot(made.folder.Join("dovecot"), false, "maildir");
  if (!dovecot.Problem().empty()) {
    made.failure = dovecot.Problem();
    return;
  }
  const std::string script = made.folder.Join("append.imap");
  {
    std::ofstream out(script, std::ios::binary);
    int tag = 0;
    for (const std::string& message : messages) {
      out << "a" << tag++ << " APPEND INBOX {" << message.size() << "+}\r\n" << message << "\r\n";
      made.bytes += static_cast<int64_t>(message.size());
    }
    out << "z LOGOUT\r\n";
  }
  dovecot.GiveToPeer(script);
  const ProgramRun run =
      RunProgram({"sh", "-c", "cat \"$0\" | " + dovecot.ImapShellCommand() + " >/dev/null", script}, 1800000);
  made.maildir = dovecot.MailFolder();
  int64_t files = 0;
  std::error_code error;
  for (const char* sub : {"/cur", "/new"}) {
    for (const auto& entry : std::filesystem::directory_iterator(made.maildir + sub, error))
      files += entry.is_regular_file();
  }
  made.messages = static_cast<int>(files);
  if (run.exitCode != 0 || made.messages != static_cast<int>(messages.size())) {
    made.failure = "Dovecot stored " + std::to_string(made.messages) + " of " + std::to_string(messages.size()) +
                   " messages: " + run.errors;
  }
}

// Written once per process.
CorpusMaildir& Corpus() {
  static CorpusMaildir corpus;
  static const bool written = (WriteCorpusMaildir(corpus), true);
  (void)written;
  return corpus;
}

void Finish(benchmark::State& state, const CorpusMaildir& corpus) {
  state.SetItemsProcessed(state.iterations() * corpus.messages);
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
}

void Ours(benchmark::State& state) {
  CorpusMaildir& corpus = Corpus();
  if (!corpus.failure.empty()) {
    state.SkipWithError(corpus.failure.c_str());
    return;
  }
  UseFallbackServices();
  int indexed = 0;
  for (auto _ : state) {
    ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, "Brindlow Tarlen");
    int kovraAdminPort = 0;
    std::string failure = PlaceKovraBeside(program, QZV_KOVRA_PATH, &kovraAdminPort);
    const std::string maildirs = std::filesystem::path(corpus.maildir).parent_path().string();
    if (failure.empty() &&
        !WriteTestFile(program.Path("brindlowtarlen.cfg"),
                       "[SMTPServer]\r\nport=" + std::to_string(program.SMTPPort()) +
                           "\r\n[SMTPSender]\r\nmainswitch=no\r\n" +
                           ArchiverSettings(program, kovraAdminPort,
                                            "nice=0\r\nradioexchange=maildir\r\nmaildirnew="
                                            "yes\r\nmaildirfolders=" +
                                                maildirs + "\r\n") +
                           "[Service]\r\nport=" + std::to_string(program.AdminPort()) + "\r\nhost=127.0.0.1\r\n")) {
      failure = "the settings could not be written";
    }
    if (failure.empty() && program.Start() <= 0) failure = "the mail server did not start";
    const std::string log = program.Path("logs/Archiver.log");
    const auto waitStart = Clock::now();
    while (failure.empty() && ReadTestFile(log).find("MailDirImport Iterating mailboxes") == std::string::npos) {
      if (SecondsSince(waitStart) > 120) failure = "the importer did not start:\n" + ReadTestFile(log);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Done once kovra's count stayed put for 10 s; the time is that of its last change.
    const auto start = Clock::now();
    auto lastChange = start;
    double seconds = 0;
    indexed = 0;
    while (failure.empty() && std::chrono::duration<double>(Clock::now() - lastChange).count() < 10) {
      const int now = KovraIndexedEmails(program.IndexPort());
      if (now > indexed) {
        indexed = now;
        lastChange = Clock::now();
        seconds = std::chrono::duration<double>(lastChange - start).count();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.SetIterationTime(seconds);
    StopProgramAndKovra(program);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    if (indexed == 0) {
      state.SkipWithError("kovra indexed nothing");
      break;
    }
  }
  state.counters["indexed"] = indexed;
  Finish(state, corpus);
}

void Notmuch(benchmark::State& state) {
  CorpusMaildir& corpus = Corpus();
  if (!corpus.failure.empty()) {
    state.SkipWithError(corpus.failure.c_str());
    return;
  }
  for (auto _ : state) {
    // notmuch keeps its database in the mail root; a new one for every run.
    std::filesystem::remove_all(corpus.maildir + "/.notmuch");
    const std::string config = corpus.folder.Join("notmuch-config");
    WriteTestFile(config, "[database]\npath=" + corpus.maildir +
                              "\n[user]\nname=Bench\nprimary_email=bench@"
                              "example.org\n[new]\ntags=inbox;\n");
    const std::string environment = "NOTMUCH_CONFIG=" + config;
    const auto start = Clock::now();
    const ProgramRun run = RunProgram({"env", environment, "notmuch", "new", "--quiet"}, 1800000);
    const double seconds = SecondsSince(start);
    state.SetIterationTime(seconds);
    if (run.exitCode != 0) {
      state.SkipWithError(("notmuch new failed: " + run.errors).c_str());
      break;
    }
  }
  std::filesystem::remove_all(corpus.maildir + "/.notmuch");
  Finish(state, corpus);
}

void CopyTree(benchmark::State& state) {
  CorpusMaildir& corpus = Corpus();
  if (!corpus.failure.empty()) {
    state.SkipWithError(corpus.failure.c_str());
    return;
  }
  const std::string copy = corpus.folder.Join("copy");
  for (auto _ : state) {
    std::filesystem::remove_all(copy);
    const auto start = Clock::now();
    const ProgramRun run = RunProgram({"cp", "-a", corpus.maildir, copy}, 1800000);
    state.SetIterationTime(SecondsSince(start));
    if (run.exitCode != 0) {
      state.SkipWithError(("cp -a failed: " + run.errors).c_str());
      break;
    }
  }
  std::filesystem::remove_all(copy);
  Finish(state, corpus);
}

}  // namespace

BENCHMARK(Ours)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Notmuch)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(CopyTree)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
