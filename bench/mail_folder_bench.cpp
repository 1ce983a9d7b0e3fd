// Mail folders beside Dovecot (mdbox with zlib, doveadm on its own configuration) in the
// same run, over the SpamAssassin corpus repeated to 100,000 messages (CR LF line ends):
//   FolderAdd/<n>/<save every>   n additions, the map saved after every message (1) or
//                                every 100; with save-every 1 at growing n the cost of
//                                rewriting the whole map on each saved change shows;
//   DoveadmImport                the same 100k messages imported from a maildir;
//   FolderOpenCountFetch         open, count unseen, read every message's text;
//   DoveadmFetch                 doveadm fetch of every message's text;
//   FolderCompact                compaction (no pause) after 30% of the messages were
//                                removed; bytes per second are the bytes copied;
//   DoveadmPurge                 doveadm purge after the same share was expunged.
// Disk sizes of both stores are reported as counters. The benchmarks run once each, in
// this order, because each works on what the one before left (Dovecot runs in processes
// of its own anyway); QZV_FOLDER_BENCH_MESSAGES shrinks the set for a quick look.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/spam_assassin_corpus.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/folders/testing/dovecot_peer.h"

namespace {

int MessageCount() {
  const char* count = std::getenv("QZV_FOLDER_BENCH_MESSAGES");
  return count != nullptr ? std::atoi(count) : 100000;
}

uintmax_t TreeBytes(const std::string& folder) {
  uintmax_t total = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error)) total += it->file_size(error);
  }
  return total;
}

struct Bench {
  Bench() : root("/tmp/qzv-folder-bench-" + std::to_string(getpid()) + "/") {
    std::filesystem::create_directories(root);
    for (const auto& group : std::filesystem::directory_iterator(SpamAssassinDataFolder())) {
      if (!group.is_directory()) continue;
      std::vector<std::filesystem::path> files;
      for (const auto& file : std::filesystem::directory_iterator(group.path())) {
        if (file.path().extension() == ".txt") files.push_back(file.path());
      }
      for (std::string& message : ReadFilesInOrder(files)) corpus.push_back(WithCrLfLineEnds(message));
    }
    dovecot = std::make_unique<DovecotPeer>(root + "dovecot", true);
  }
  ~Bench() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  const std::string& Message(int i) const { return corpus[static_cast<size_t>(i) % corpus.size()]; }
  std::string Folder() const { return root + "folder/"; }

  std::string root;
  std::vector<std::string> corpus;
  std::unique_ptr<DovecotPeer> dovecot;
  int64_t liveBytes = 0;
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

bool Ready(benchmark::State& state) {
  if (Shared().corpus.empty()) {
    state.SkipWithError("the SpamAssassin corpus could not be fetched");
    return false;
  }
  if (!Shared().dovecot->Problem().empty()) {
    state.SkipWithError(Shared().dovecot->Problem().c_str());
    return false;
  }
  return true;
}

void FolderAdd(benchmark::State& state) {
  if (!Ready(state)) return;
  const int count = state.range(0) != 0 ? static_cast<int>(state.range(0)) : MessageCount();
  const int saveEvery = static_cast<int>(state.range(1));
  for (auto _ : state) {
    const std::string folderPath = Shared().root + "add/";
    std::filesystem::remove_all(folderPath);
    auto start = std::chrono::steady_clock::now();
    {
      CMailFolder folder;
      folder.Open(folderPath.c_str(), "INBOX", true, true, kFolderOptionCompress);
      for (int i = 0; i < count; i++) {
        auto email = EmailOverBytes(Shared().Message(i));
        if (folder.AddEmail(0, email.get(), 0, i % saveEvery == saveEvery - 1, false) != 0) {
          state.SkipWithError("AddEmail failed");
          break;
        }
      }
      folder.SaveAll();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["disk_MB"] = static_cast<double>(TreeBytes(folderPath)) / 1e6;
    if (count == MessageCount() && saveEvery == 100) {
      std::filesystem::remove_all(Shared().Folder());
      std::filesystem::rename(folderPath, Shared().Folder());
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void DoveadmImport(benchmark::State& state) {
  if (!Ready(state)) return;
  DovecotPeer& dovecot = *Shared().dovecot;
  const std::string source = Shared().root + "dovecot/source/";
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(source + sub);
  for (int i = 0; i < MessageCount(); i++) {
    char name[48];
    std::snprintf(name, sizeof name, "cur/%09d.bench:2,", i);
    std::FILE* file = std::fopen((source + name).c_str(), "wb");
    std::fwrite(Shared().Message(i).data(), 1, Shared().Message(i).size(), file);
    std::fclose(file);
  }
  dovecot.GiveToPeer(Shared().root + "dovecot");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = dovecot.Doveadm({"import", "maildir:" + source, "", "ALL"});
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (run.exitCode != 0) state.SkipWithError(("doveadm import: " + run.errors).c_str());
  }
  std::filesystem::remove_all(source);
  state.counters["disk_MB"] = static_cast<double>(TreeBytes(dovecot.MailFolder())) / 1e6;
  state.SetItemsProcessed(state.iterations() * MessageCount());
}

void FolderOpenCountFetch(benchmark::State& state) {
  if (!Ready(state)) return;
  int64_t bytes = 0;
  for (auto _ : state) {
    CMailFolder folder;
    folder.Open(Shared().Folder().c_str(), "INBOX", true, false, kFolderOptionCompress);
    int32_t first = 0;
    benchmark::DoNotOptimize(folder.FirstUnseenNumber(first));
    CStr text;
    for (int32_t number = 1; number <= folder.GetCount(); number++) {
      CMailFolderMessage* record = nullptr;
      if (folder.GetMessageByNumber(number, record) != kFolderOk) continue;
      record->GetText(text);
      bytes += text.GetLength();
      CMailFolderMessage* part = nullptr;
      while (folder.GetNextPart(record, part) == kFolderOk) {
        part->GetText(text);
        bytes += text.GetLength();
      }
      folder.ReleaseMessage(record);
    }
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * MessageCount());
}

void DoveadmFetch(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = Shared().dovecot->Doveadm({"-f", "flow", "fetch", "text", "mailbox", "INBOX", "ALL"}, true);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (run.exitCode != 0) state.SkipWithError(("doveadm fetch: " + run.errors).c_str());
  }
  state.SetItemsProcessed(state.iterations() * MessageCount());
}

// Every message whose position is picked by a fixed seed: the same 30% on both sides.
std::vector<uint32_t> RemovedUIDs() {
  std::mt19937 random(2026);
  std::vector<uint32_t> uids;
  for (int i = 1; i <= MessageCount(); i++) {
    if (random() % 10 < 3) uids.push_back(static_cast<uint32_t>(i));
  }
  return uids;
}

void FolderCompact(benchmark::State& state) {
  if (!Ready(state)) return;
  int64_t copied = 0;
  for (auto _ : state) {
    CMailFolder folder;
    folder.Open(Shared().Folder().c_str(), "INBOX", true, false, kFolderOptionCompress);
    // AddFlagsByUID changes the map in memory only; Expunge saves it once.
    for (uint32_t uid : RemovedUIDs()) folder.AddFlagsByUID(uid, kFlagDeleted);
    folder.Expunge(nullptr, nullptr);
    const uintmax_t before = TreeBytes(Shared().Folder());
    const auto start = std::chrono::steady_clock::now();
    copied = folder.Compact(nullptr, true);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["disk_MB_before"] = static_cast<double>(before) / 1e6;
    state.counters["disk_MB_after"] = static_cast<double>(TreeBytes(Shared().Folder())) / 1e6;
  }
  state.SetBytesProcessed(copied);
}

void DoveadmPurge(benchmark::State& state) {
  if (!Ready(state)) return;
  DovecotPeer& dovecot = *Shared().dovecot;
  std::string set;
  for (uint32_t uid : RemovedUIDs()) set += (set.empty() ? "" : ",") + std::to_string(uid);
  // The search set goes in pieces: one argument of 300 KB is more than a command line holds.
  int64_t live = 0;
  for (size_t at = 0; at < set.size();) {
    size_t end = std::min(set.size(), at + 60000);
    while (end < set.size() && set[end] != ',') end++;
    dovecot.Doveadm({"expunge", "mailbox", "INBOX", "uid", set.substr(at, end - at)});
    at = end + 1;
  }
  for (int i = 0; i < MessageCount(); i++) live += static_cast<int64_t>(Shared().Message(i).size());
  for (uint32_t uid : RemovedUIDs()) live -= static_cast<int64_t>(Shared().Message(static_cast<int>(uid) - 1).size());
  for (auto _ : state) {
    const uintmax_t before = TreeBytes(dovecot.MailFolder());
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = dovecot.Doveadm({"purge"});
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (run.exitCode != 0) state.SkipWithError(("doveadm purge: " + run.errors).c_str());
    state.counters["disk_MB_before"] = static_cast<double>(before) / 1e6;
    state.counters["disk_MB_after"] = static_cast<double>(TreeBytes(dovecot.MailFolder())) / 1e6;
  }
  // The live messages' bytes, the measure the folder's compaction reports.
  state.SetBytesProcessed(live);
}

BENCHMARK(FolderAdd)->Args({1000, 1})->Args({4000, 1})->Args({16000, 1})->Args({0, 100})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DoveadmImport)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FolderOpenCountFetch)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DoveadmFetch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FolderCompact)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DoveadmPurge)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
