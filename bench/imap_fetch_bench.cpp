// How fast the IMAP client fetches a whole account: the SpamAssassin corpus (6,046
// messages) spread over 8 folders of a Dovecot on loopback, fetched over 1 connection (one
// job walking the folders) and over 8 (a job per folder), beside mbsync (isync) pulling
// the same account into a Maildir. Each side runs in a process of its own with a Dovecot
// of its own (isolated main); the messages go to memory on our side and to files on
// mbsync's (without fsync). Reported: messages per second and bytes per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/isolated_bench_main.h"
#include "bench/spam_assassin_corpus.h"
#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/testing/dovecot_server.h"
#include "shared/email/message/email.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/tls/tls_layer.h"

namespace {

// Also the number of jobs when more than one connection is used, so it matches the Arg(8)
// registered at the end.
constexpr int kFolders = 8;

// Receives what the client fetches and only counts it, so no storage work enters the timing. The
// benchmark reads the totals once the client is gone.
class CountingManager : public CEmailProtClientManager {
 public:
  // The message is not moved out of the reference, so it stays with the caller.
  int32_t DeliverMessage(const char*, const char*, const char*, CEmlUIDMsg*, std::unique_ptr<CEmail>& email,
                         const char*, const char*) override {
    ++messages;
    bytes += email->GetRawLength();
    return 0;
  }
  void ReportJobError(const char*, const char*, CEmlJob* job) override {
    std::fprintf(stderr, "job error %d %s\n", static_cast<int>(job->error), job->errorText.GetTextOrEmpty());
    ++errors;
  }
  int64_t messages = 0;
  int64_t bytes = 0;
  int errors = 0;
};

// A Dovecot whose folders F1..F8 hold the corpus, written straight into the Maildir.
bool FillServer(DovecotServer& server, int64_t* totalBytes) {
  const std::vector<std::string>& corpus = SpamAssassinMessages();
  if (corpus.empty() || !server.Start()) return false;
  *totalBytes = 0;
  for (int folder = 0; folder < kFolders; ++folder) {
    // In this Maildir layout a subfolder is a directory with a leading dot, so F1 lies in .F1,
    // with cur, new and tmp inside.
    const std::filesystem::path base = server.Maildir() + "/.F" + std::to_string(folder + 1);
    for (const char* part : {"cur", "new", "tmp"}) std::filesystem::create_directories(base / part);
  }
  for (size_t index = 0; index < corpus.size(); ++index) {
    // Messages are dealt out in turn: index 0 and 8 go to F1, index 13 to F6. With 6,046 messages
    // F1 to F6 get 756 each, F7 and F8 755.
    const std::filesystem::path base = server.Maildir() + "/.F" + std::to_string(index % kFolders + 1);
    std::ofstream(base / "new" / (std::to_string(index) + ".bench"), std::ios::binary) << corpus[index];
    *totalBytes += static_cast<int64_t>(corpus[index].size());
  }
  // The files were created by the benchmark's own user. They are handed to the mail owner after
  // the last write and before doveadm works on them.
  RunCommand("chown -R " + server.MailOwner() + " '" + server.Maildir() + "'");
  for (int folder = 0; folder < kFolders; ++folder) {
    server.Doveadm("mailbox subscribe -u alice F" + std::to_string(folder + 1));
    // Builds the folder's index from the files now, so that the first timed fetch does not pay for
    // it.
    server.Doveadm("force-resync -u alice F" + std::to_string(folder + 1));
  }
  return true;
}

// The server is filled once and serves all iterations, so a fetch has to leave the messages in
// place; otherwise the count check fails from the second iteration on.
void FetchOurs(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  DovecotServer server;
  int64_t total = 0;
  if (!FillServer(server, &total)) {
    state.SkipWithError("corpus or Dovecot not available");
    return;
  }
  StartTLSLayer();
  int64_t messages = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    // New for each iteration, so the counts start at zero. It stands outside the inner block
    // because the client and its jobs hold a pointer to it and have to be destroyed first.
    CountingManager manager;
    {
      CIMAPClient client(&manager, nullptr);
      client.SetConnectionCount(connections);
      const int jobsWanted = connections == 1 ? 1 : kFolders;
      for (int index = 0; index < jobsWanted; ++index) {
        auto* job = new CIMAPJob(&manager, "bench", nullptr);
        job->endpoint.Set("127.0.0.1", server.Port(), 0);
        job->login.Set(0, server.User(), server.Password(), 0, nullptr);
        job->allowPlainLogin = 1;
        // A single job matches all folders with "F*"; otherwise job 0 takes F1, job 1 F2, up to
        // F8.
        job->AddFolderFetchOps(connections == 1 ? "F*" : ("F" + std::to_string(index + 1)).c_str(), nullptr,
                               kActionKeep, false, false);
        job->AddClosingOp();
        CEmlJob* queued = job;
        client.QueueJob(&queued);
      }
      CSocketSet set;
      // The set is rebuilt on each pass, since the sockets to wait for change as jobs proceed.
      // Select has to come before Poll, which reads its results from the set.
      while (client.HasJobs()) {
        set.Clear();
        client.AddSockets(set);
        set.Select(20);
        client.Poll(&set);
      }
    }
    // An exact match is asked for, so a message delivered twice fails the run just as a missing
    // one does.
    if (manager.errors != 0 || manager.messages != static_cast<int64_t>(SpamAssassinMessages().size())) {
      state.SkipWithError("not every message arrived");
      break;
    }
    messages += manager.messages;
    bytes += manager.bytes;
  }
  StopTLSLayer();
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(bytes);
}

void FetchMbsync(benchmark::State& state) {
  DovecotServer server;
  int64_t total = 0;
  if (!FillServer(server, &total)) {
    state.SkipWithError("corpus or Dovecot not available");
    return;
  }
  ScopedTestFolder work;
  // mbsync gets the password through PassCmd, which prints this file with cat.
  WriteTestFile(work.Join("password"), server.Password());
  const std::string config = work.Join("mbsyncrc");
  int64_t messages = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    // Clearing the target and writing the configuration are not timed. With "SyncState *" mbsync
    // keeps its state inside the local mailboxes, so removing the target also makes it fetch
    // everything again.
    state.PauseTiming();
    const std::string target = work.Join("mail");
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    // Without fsync, as our side writes to memory: both measure the fetch, not the disk.
    WriteTestFile(config, "FSync no\n\nIMAPAccount bench\nHost 127.0.0.1\nPort " + std::to_string(server.Port()) +
                              "\nUser alice\nPassCmd \"cat " + work.Join("password") +
                              "\"\nSSLType None\nAuthMechs LOGIN\n\nIMAPStore remote\nAccount bench\n\n"
                              "MaildirStore local\nPath " + target + "/\nInbox " + target +
                              "/INBOX\nSubFolders Verbatim\n\nChannel bench\nFar :remote:\nNear :local:\n"
                              "Patterns F*\nCreate Near\nSync Pull\nSyncState *\n");
    state.ResumeTiming();
    // The whole process is timed, its start included. The output is kept only for the error
    // message below.
    const std::string output = RunCommand("mbsync -q -c '" + config + "' bench 2>&1");
    state.PauseTiming();
    int64_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
      // Counts messages only: names with a leading dot are bookkeeping files such as mbsync's
      // state, and files in tmp are not fully delivered.
      if (entry.is_regular_file() && entry.path().parent_path().filename() != "tmp" &&
          entry.path().filename().string().rfind(".", 0) != 0) {
        ++count;
      }
    }
    // Timing has to run again before the loop goes on or is left, as each pause needs its resume.
    state.ResumeTiming();
    if (count < static_cast<int64_t>(SpamAssassinMessages().size())) {
      state.SkipWithError(("mbsync fetched too little: " + output).c_str());
      break;
    }
    messages += count;
    // Taken from the corpus as written to the server, not from the files mbsync stored.
    bytes += total;
  }
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(bytes);
}

}  // namespace

// Real time is used because much of the work happens in other processes, Dovecot and mbsync, whose
// processor time is not counted here.
BENCHMARK(FetchOurs)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FetchMbsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

QZV_ISOLATED_BENCHMARK_MAIN();
