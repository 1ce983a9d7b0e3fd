// The kill test of the UID cache: a child process reconciles server lists and records new
// UIDs (journal appends and whole-file saves) in a loop and is killed with SIGKILL at a
// random moment; after each restart every UID the child had recorded is still known, each
// exactly once, and the cache file is never empty or without its version line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "mailserver/retrieval/eml_uid_cache.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr int kRounds = 20;
constexpr int kBatch = 40;

std::string Key(int number) { return "u" + std::to_string(number); }

void AddToList(CEmlUIDList& list, int number) {
  auto* entry = new CEmlUIDMsg(nullptr);
  entry->SetUid(Key(number).c_str());
  list.SetAt(-1, entry);
}

// key -> how often the cache file names it.
std::map<std::string, int> FileKeys(std::string text) {
  if (text.rfind(kUidCacheVersionLine, 0) == 0) text.erase(0, sizeof(kUidCacheVersionLine) - 1);
  std::map<std::string, int> keys;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    item.erase(0, item.find_first_not_of(" \r\n"));
    const size_t colon = item.find(':');
    if (colon != std::string::npos) keys[item.substr(0, colon)]++;
    start = end + 1;
  }
  return keys;
}

// The child: batches of new UIDs, each told to the parent once recorded; never returns.
[[noreturn]] void Workload(const std::string& path, int first, int reportFd, uint32_t seed) {
  std::mt19937 random(seed);
  for (int start = first;; start += kBatch) {
    CEmlUIDCache cache;
    cache.Configure(1, 1, 0);
    cache.SetPaths(path.c_str());
    CEmlUIDList server;
    // Some UIDs the cache knows, then the new batch.
    for (int number = start > 5 ? start - 5 : 0; number < start + kBatch; ++number) AddToList(server, number);
    cache.Reconcile(ReadSystemClock(), &server, false, nullptr);
    for (int32_t index = 0; index < server.count; ++index) {
      cache.AddUid(server.items[index]->GetUid(), ReadSystemClock());
      const int32_t number = std::stoi(std::string(server.items[index]->GetUid()).substr(1));
      if (write(reportFd, &number, sizeof(number)) != sizeof(number)) _exit(3);
      if (random() % 8 == 0) cache.Save();
    }
    cache.Save();
  }
}

TEST(EmlUidCacheKill, RecordedUidsSurviveSigkill) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("alice@pop.example.uid");
  std::mt19937 random(std::random_device{}());
  int recorded = -1;  // the highest UID number any child reported as recorded
  for (int round = 0; round < kRounds; ++round) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const uint32_t seed = random();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      Workload(path, recorded + 1, pipeFds[1], seed);
    }
    close(pipeFds[1]);
    // The child's own speed decides how much it records before the kill.
    const int32_t killAfterMs = SanitizerScaledMs(10 + static_cast<int32_t>(random() % 200));
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    int32_t number = 0;
    while (read(pipeFds[0], &number, sizeof(number)) == sizeof(number)) {
      if (number > recorded) recorded = number;
    }
    close(pipeFds[0]);

    const std::string text = ReadTestFile(path);
    if (!text.empty()) {
      EXPECT_EQ(text.rfind(kUidCacheVersionLine, 0), 0u) << "round " << round;
    }
    CEmlUIDCache cache;
    cache.Configure(1, 1, 0);
    cache.SetPaths(path.c_str());
    CEmlUIDList server;
    for (int known = 0; known <= recorded; ++known) AddToList(server, known);
    ASSERT_EQ(cache.Reconcile(ReadSystemClock(), &server, false, nullptr), 0);
    ASSERT_EQ(server.count, 0) << "round " << round << ": " << server.items[0]->GetUid() << " was lost";
    // The reconcile merged the journal into the file: one item per key.
    const std::map<std::string, int> keys = FileKeys(ReadTestFile(path));
    for (int known = 0; known <= recorded; ++known) {
      const auto found = keys.find(Key(known));
      ASSERT_NE(found, keys.end()) << Key(known);
      EXPECT_EQ(found->second, 1) << Key(known);
    }
  }
  EXPECT_GT(recorded, kBatch) << "the children recorded too little to test anything";
}

}  // namespace
