// Folder searches beside Dovecot's, in the same run, over the same 10,000 messages (the
// SpamAssassin corpus repeated, CR LF line ends): our mail folder searched with IMAP
// SEARCH keys through the folder search (parse, then every message tested as a session
// does), and a private Dovecot (mdbox with zlib, no full-text index) searched with
// `doveadm search` on the same key. Each side answers with the number of messages found,
// which must agree for SUBJECT (BODY counts differ by design: our BODY reads the first
// text part of a multipart message, Dovecot every part); the figures are milliseconds per
// whole-folder search after a warm-up. Dovecot's include one process start per search.
// QZV_SEARCH_BENCH_MESSAGES shrinks the folder for a quick look.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/spam_assassin_corpus.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/folders/testing/dovecot_peer.h"
#include "shared/stores/search/imap_search.h"
#include "shared/stores/search/search_message.h"

namespace {

const char* const kKeys[] = {"SUBJECT money", "BODY unsubscribe"};

int MessageCount() {
  const char* count = std::getenv("QZV_SEARCH_BENCH_MESSAGES");
  return count != nullptr ? std::atoi(count) : 10000;
}

struct Bench {
  Bench() : root("/tmp/qzv-search-bench-" + std::to_string(getpid()) + "/") {
    const std::vector<std::string> corpus = SpamAssassinCrLfMessages();
    if (corpus.empty()) {
      problem = "the SpamAssassin corpus could not be fetched";
      return;
    }
    dovecot = std::make_unique<DovecotPeer>(root + "dovecot", true);
    if (!dovecot->Problem().empty()) {
      problem = dovecot->Problem();
      return;
    }
    std::filesystem::create_directories(root);
    if (folder.Open((root + "folder/").c_str(), "INBOX", true, true, kFolderOptionCompress) != 0) {
      problem = "the mail folder could not be opened";
      return;
    }
    const std::string source = root + "dovecot/source/";
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(source + sub);
    for (int i = 0; i < MessageCount(); i++) {
      const std::string& message = corpus[static_cast<size_t>(i) % corpus.size()];
      auto email = EmailOverBytes(message);
      if (folder.AddEmail(0, email.get(), 0, false, false) != 0) {
        problem = "AddEmail failed";
        return;
      }
      char name[48];
      std::snprintf(name, sizeof name, "cur/%09d.bench:2,", i);
      std::FILE* file = std::fopen((source + name).c_str(), "wb");
      bool written = file != nullptr && std::fwrite(message.data(), 1, message.size(), file) == message.size();
      if (file != nullptr && std::fclose(file) != 0) written = false;
      if (!written) {
        problem = "a message file could not be written";
        return;
      }
    }
    folder.SaveAll();
    dovecot->GiveToPeer(root + "dovecot");
    const ProgramRun run = dovecot->Doveadm({"import", "maildir:" + source, "", "ALL"});
    if (run.exitCode != 0) problem = "doveadm import: " + run.errors;
    std::filesystem::remove_all(source);
  }
  ~Bench() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::string root;
  std::string problem;
  CMailFolder folder;
  std::unique_ptr<DovecotPeer> dovecot;
  int64_t foldersFound[2] = {-1, -1};  // per key, from the folder search
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

bool Ready(benchmark::State& state) {
  if (Shared().problem.empty()) return true;
  state.SkipWithError(Shared().problem.c_str());
  return false;
}

int64_t FolderSearchCount(CMailFolder& folder, const char* key) {
  CFolderSearch search;
  if (search.Parse(key) != 0) return -1;
  CSearchMessage message("bench", nullptr);
  message.SetFolder(&folder);
  int64_t found = 0;
  for (int32_t number = 1; number <= folder.GetCount(); number++) {
    CMailFolderMessage* first = nullptr;
    if (folder.GetMessageByNumber(number, first) != kFolderOk) return -1;
    message.Reset(number, first);
    if (search.GetCriteria().Evaluate(message)) found++;
    folder.ReleaseMessage(first);
  }
  return found;
}

void FolderSearch(benchmark::State& state) {
  if (!Ready(state)) return;
  const char* key = kKeys[state.range(0)];
  state.SetLabel(key);
  int64_t found = FolderSearchCount(Shared().folder, key);  // warm-up
  for (auto _ : state) found = FolderSearchCount(Shared().folder, key);
  if (found < 0) state.SkipWithError("the folder search failed");
  Shared().foldersFound[state.range(0)] = found;
  state.counters["found"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * MessageCount());
}

void DoveadmSearch(benchmark::State& state) {
  if (!Ready(state)) return;
  const char* key = kKeys[state.range(0)];
  state.SetLabel(key);
  std::vector<std::string> arguments = {"search", "mailbox", "INBOX"};
  std::istringstream words(key);
  for (std::string word; words >> word;) arguments.push_back(word);
  Shared().dovecot->Doveadm(arguments);  // warm-up
  int64_t found = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = Shared().dovecot->Doveadm(arguments);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (run.exitCode != 0) state.SkipWithError(("doveadm search: " + run.errors).c_str());
    found = 0;
    for (char c : run.output) found += c == '\n';
  }
  const int64_t ours = Shared().foldersFound[state.range(0)];
  if (state.range(0) == 0 && ours >= 0 && ours != found) state.SkipWithError("the two sides found different messages");
  state.counters["found"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * MessageCount());
}

// Each search takes a second or more: one untimed search to warm up, then a fixed count
// per row, so that no figure rests on one cold search. Both sides are timed by the wall
// clock.
BENCHMARK(FolderSearch)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DoveadmSearch)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
