// How fast the downloader brings a mailbox into the pipeline: the SpamAssassin corpus
// (6,046 messages) in the INBOX of a Dovecot on loopback, downloaded by the POP3 reader's
// manager from a POP3 account and from an IMAP account (keep) into a Recv and an In store
// on disk, each record on the disk before the next message, beside fetchmail handing each
// message to an mda that writes it to a file (no fsync). Each side runs in a process of
// its own with a Dovecot of its own (isolated main). Reported: messages and bytes per
// second.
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
#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/pop3_client.h"
#include "mailserver/retrieval/pop3_manager.h"
#include "mailserver/retrieval/testing/dovecot_server.h"
#include "shared/app/config/config.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index.h"

namespace {

// A Dovecot with POP3 whose INBOX holds the corpus, written straight into the Maildir.
bool FillServer(DovecotServer& server, int64_t* totalBytes) {
  const std::vector<std::string>& corpus = SpamAssassinMessages();
  DovecotOptions options;
  options.pop3 = true;
  if (corpus.empty() || !server.Start(options)) return false;
  *totalBytes = 0;
  const std::filesystem::path base = server.Maildir();
  for (const char* part : {"cur", "new", "tmp"}) std::filesystem::create_directories(base / part);
  for (size_t index = 0; index < corpus.size(); ++index) {
    std::ofstream(base / "new" / (std::to_string(index) + ".bench"), std::ios::binary) << corpus[index];
    *totalBytes += static_cast<int64_t>(corpus[index].size());
  }
  RunCommand("chown -R " + server.MailOwner() + " '" + server.Maildir() + "'");
  server.Doveadm("force-resync -u alice INBOX");
  return true;
}

size_t CountFiles(const std::string& folder) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) count += entry.is_regular_file();
  return count;
}

// One download of the whole INBOX by an account of the protocol (0 POP3, 1 IMAP).
void DownloadOurs(benchmark::State& state) {
  const bool imap = state.range(0) != 0;
  DovecotServer server;
  int64_t total = 0;
  if (!FillServer(server, &total)) {
    state.SkipWithError("corpus or Dovecot not available");
    return;
  }
  RegisterEmailObjectType();
  StartTLSLayer();
  CXMLDocument schema;
  CStr problem;
  if (schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &problem) != 0) {
    state.SkipWithError("schema not readable");
    return;
  }
  const size_t expected = SpamAssassinMessages().size();
  int64_t messages = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ScopedTestFolder work;
    ScopedCurrentFolder inWork(work.Path());
    CEmailStoreIndex index;
    index.SetPath(work.Join("index.db").c_str());
    CEmailStore recv("", 0, &index);
    CEmailStore in("", 0, &index);
    recv.SetNameAndFolder("Recv Store", work.Join("recv").c_str(), 0, -1);
    in.SetNameAndFolder("In Store", work.Join("in").c_str(), 0, -1);
    CPOP3Manager manager;
    manager.SetContext(nullptr, &recv, &in, nullptr);
    CConfig config;
    const std::string settings =
        std::string("[POP3Reader]\nconnections=1\nmaxrecvbps=2000000000\naccount0_enable=yes\n") +
        "account0_email=bench@site.test\naccount0_name=alice\naccount0_server=127.0.0.1\naccount0_port=" +
        std::to_string(imap ? server.Port() : server.Pop3Port()) + "\naccount0_prot=" + (imap ? "IMAP" : "POP3") +
        "\naccount0_allowplainlogin=yes\naccount0_schedule=1000\n";
    config.SetText(settings.c_str());
    manager.Configure(config, schema.root.get());
    manager.accounts[0]->login.Set(0, server.User(), server.Password(), 0, nullptr);
    state.ResumeTiming();
    CSocketSet set;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while ((manager.accounts[0]->lastCheck == 0 || manager.accounts[0]->IsBusy()) &&
           std::chrono::steady_clock::now() < deadline) {
      set.Clear();
      manager.GetPOP3Client().AddSockets(set);
      manager.GetIMAPClient().AddSockets(set);
      set.Select(20);
      manager.GetPOP3Client().Poll(&set);
      manager.GetIMAPClient().Poll(&set);
    }
    state.PauseTiming();
    const size_t arrived = CountFiles(work.Join("in"));
    state.ResumeTiming();
    if (arrived != expected) {
      state.SkipWithError(("not every message arrived: " + std::to_string(arrived)).c_str());
      break;
    }
    messages += static_cast<int64_t>(arrived);
    bytes += total;
  }
  StopTLSLayer();
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(bytes);
}

// fetchmail over POP3 or IMAP, keeping the messages, each handed to an mda writing a file.
void DownloadFetchmail(benchmark::State& state) {
  const bool imap = state.range(0) != 0;
  DovecotServer server;
  int64_t total = 0;
  if (!FillServer(server, &total)) {
    state.SkipWithError("corpus or Dovecot not available");
    return;
  }
  ScopedTestFolder work;
  const std::string rc = work.Join("fetchmailrc");
  const std::string target = work.Join("mail");
  WriteTestFile(rc, std::string("poll 127.0.0.1 protocol ") + (imap ? "IMAP" : "POP3") + " port " +
                        std::to_string(imap ? server.Port() : server.Pop3Port()) + " user \"alice\" password '" + server.Password() + "' keep fetchall sslproto '' mda \"/bin/sh -c 'cat > " + target +
                        "/$$'\"\n");
  std::filesystem::permissions(rc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  int64_t messages = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    state.ResumeTiming();
    const std::string output =
        RunCommand("fetchmail -s -f '" + rc + "' -i '" + work.Join("ids") + "' --pidfile '" + work.Join("pid") +
                   "' 2>&1");
    state.PauseTiming();
    const size_t count = CountFiles(target);
    state.ResumeTiming();
    if (count < SpamAssassinMessages().size()) {
      state.SkipWithError(("fetchmail fetched too little: " + output.substr(0, 300)).c_str());
      break;
    }
    messages += static_cast<int64_t>(count);
    bytes += total;
  }
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(bytes);
}

}  // namespace

BENCHMARK(DownloadOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// fetchmail starts its mda once per message, some ten messages a second here: one pass each.
BENCHMARK(DownloadFetchmail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

QZV_ISOLATED_BENCHMARK_MAIN();
