// E-mails through an indexed store beside the disk's own ceiling, in the same run:
//   StoreAddAndFiveMoves  AddEmail into the first of six indexed stores, then MoveTo
//                         through the other five (each move rewrites the record, as the
//                         pipeline's moves of stored e-mails do, and re-points its row);
//                         with the argument 0 the same stores without index rows;
//   PlainWriteFsyncRename the same six record files written under a temporary name,
//                         fsynced and renamed into the six folders, the old one removed
//                         after each step: what the files alone cost.
// Both write to a fresh folder under /tmp; items per second is e-mails per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index.h"

namespace {

constexpr int kStores = 6;

const char kMessage[] =
    "From: Ann <ann@example.org>\r\nTo: bob@example.net\r\nSubject: quarterly figures\r\n"
    "Date: Sun, 13 Dec 2026 10:00:00 +0000\r\nMessage-ID: <1@example.org>\r\n\r\n"
    "A body of a few lines, as most mail is.\r\nSecond line.\r\nThird line.\r\n";

std::string FreshFolder(const char* name) {
  std::string folder = std::string("/tmp/qzv-email-store-bench-") + name + "-" +
                       std::to_string(getpid()) + "/";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::unique_ptr<CEmail> MakeEmail(int64_t n) {
  auto email = std::make_unique<CEmail>();
  email->SetId(("bench" + std::to_string(n)).c_str());
  email->SetSender("ann@example.org");
  email->AddRecipient("bob@example.net");
  email->AddRecipient("carl@example.net");
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(static_cast<int32_t>(sizeof kMessage - 1), kMessage);
  stream->Rewind();
  email->AttachMessage(std::move(stream));
  return email;
}

// state.range(0): 1 indexed stores, 0 the same stores without index (the files' share).
void StoreAddAndFiveMoves(benchmark::State& state) {
  RegisterEmailObjectType();
  const int32_t indexed = static_cast<int32_t>(state.range(0));
  const std::string root = FreshFolder(indexed != 0 ? "store" : "unindexed");
  CEmailStoreIndex index;
  index.SetPath((root + "data/emailstore.db").c_str());
  std::unique_ptr<CEmailStore> stores[kStores];
  for (int s = 0; s < kStores; s++) {
    const std::string name = "S" + std::to_string(s);
    stores[s] = std::make_unique<CEmailStore>(name.c_str(), indexed, &index);
    stores[s]->SetNameAndFolder(name.c_str(), (root + name).c_str(), indexed, -1);
  }
  int64_t n = 0;
  for (auto _ : state) {
    std::unique_ptr<CEmail> email = MakeEmail(n++);
    if (stores[0]->AddEmail(email.get()) != kQueueOk) state.SkipWithError("AddEmail failed");
    for (int s = 1; s < kStores; s++) {
      if (stores[s - 1]->MoveTo(email.get(), stores[s].get(), 0) != kQueueOk) {
        state.SkipWithError("MoveTo failed");
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  for (auto& store : stores) store.reset();
  index.Flush(1);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

bool WriteFsyncRename(const std::string& folder, const std::string& name, const CStr& bytes) {
  const std::string temporary = folder + "qzpart" + name;
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.GetTextOrEmpty(), static_cast<size_t>(bytes.GetLength())) ==
                      bytes.GetLength() &&
                  fsync(fd) == 0;
  close(fd);
  return ok && rename(temporary.c_str(), (folder + name).c_str()) == 0;
}

void PlainWriteFsyncRename(benchmark::State& state) {
  const std::string root = FreshFolder("plain");
  std::string folders[kStores];
  for (int s = 0; s < kStores; s++) {
    folders[s] = root + "S" + std::to_string(s) + "/";
    std::filesystem::create_directories(folders[s]);
  }
  // The same record bytes the store writes.
  CStr record;
  {
    std::unique_ptr<CEmail> email = MakeEmail(0);
    CMemoryStream out;
    email->WriteTo(out, -1);
    out.Rewind();
    out.ReadAll(record);
  }
  int64_t n = 0;
  for (auto _ : state) {
    const std::string name = "S_bench" + std::to_string(n++) + ".qzml";
    for (int s = 0; s < kStores; s++) {
      if (!WriteFsyncRename(folders[s], name, record)) state.SkipWithError("write failed");
      if (s > 0) unlink((folders[s - 1] + name).c_str());
    }
  }
  state.SetItemsProcessed(state.iterations());
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

BENCHMARK(StoreAddAndFiveMoves)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(PlainWriteFsyncRename)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
