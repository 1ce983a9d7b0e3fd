// The kill test of the indexer: a child process queues e-mail files in bursts while its
// indexer thread indexes and commits them, and is killed with SIGKILL at a random moment;
// after each restart every queued file has exactly one pending job, every pending job its
// file, and every document the child ever made is still somewhere: with its sender, in
// the queue or committed to the index.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archiveindex/indexer/index_jobs.h"
#include "archiveindex/indexer/indexer_thread.h"
#include "archiveindex/testing/kill_rounds.h"
#include "archiveindex/testing/test_document_index.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 20;

std::unique_ptr<CIndexerThread> MakeIndexer(const ScopedTestFolder& root) {
  auto indexer = std::make_unique<CIndexerThread>();
  indexer->SetRootFolder(root.Path().c_str());
  indexer->Setup(root.Join("archive/").c_str(), root.Join("archive/emlindex/").c_str(), "",
                 root.Join("archive/indexqueue/").c_str(), 2, 250);
  indexer->CreateIndexes(std::make_unique<CTestDocumentIndex>());
  indexer->SetNice(0);
  return indexer;
}

// The child's loop; it never returns (the parent kills it).
[[noreturn]] void Workload(const ScopedTestFolder& root, int round, uint32_t seed) {
  std::mt19937 random(seed);
  std::unique_ptr<CIndexerThread> indexer = MakeIndexer(root);
  indexer->Start(nullptr, 0);
  for (int n = 0;;) {
    const int burst = 1 + static_cast<int>(random() % 20);
    for (int i = 0; i < burst; i++, n++) {
      const std::string token = "doc-" + std::to_string(round) + "-" + std::to_string(n);
      // Made under a temporary name, so that a kill never leaves half a document.
      const std::string temporary = root.Join("in/" + token + ".tmp");
      const std::string source = root.Join("in/" + token + ".eml");
      WriteTestFile(temporary, token);
      fs::rename(temporary, source);
      indexer->QueueDocumentFile(source.c_str(), nullptr, nullptr, nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 2500));
  }
}

std::set<std::string> FolderContents(const std::string& folder, const std::string& extension) {
  std::set<std::string> contents;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == extension) contents.insert(ReadTestFile(entry.path()));
  }
  return contents;
}

TEST(IndexerKill, EveryQueuedFileHasOneJobAndNoDocumentIsLostAfterSigkill) {
  ScopedTestFolder root;
  SetLogFolder(root.Join("logs").c_str());
  fs::create_directories(root.Join("in"));
  fs::create_directories(root.Join("logs"));
  std::mt19937 random(std::random_device{}());
  std::map<int, int> made;  // round -> highest document number seen
  for (int round = 0; round < kRounds; round++) {
    const uint32_t seed = random();
    ASSERT_TRUE(KillChildAtRandom(random, [&] { Workload(root, round, seed); })) << "round " << round << " seed " << seed;

    std::unique_ptr<CIndexerThread> indexer = MakeIndexer(root);
    indexer->OnInit();
    const std::string queue = root.Join("archive/indexqueue/");
    std::multiset<std::string> jobFiles;
    ASSERT_TRUE(PendingJobFiles(*indexer, jobFiles)) << "round " << round << ", seed " << seed;
    for (const std::string& path : jobFiles) {
      EXPECT_TRUE(fs::exists(path)) << path << ", round " << round << ", seed " << seed;
    }
    std::multiset<std::string> queued;
    for (const auto& entry : fs::directory_iterator(queue)) queued.insert(entry.path().string());
    EXPECT_EQ(jobFiles, queued) << "round " << round << ", seed " << seed;

    std::set<std::string> found = FolderContents(root.Join("in"), ".eml");
    for (const std::string& content : FolderContents(queue, ".eml")) found.insert(content);
    for (const std::string& content : Documents(DocumentsDatabase(root.Join("archive/emlindex/")))) {
      found.insert(content);
    }
    for (const std::string& token : found) {
      const size_t dash = token.rfind('-');
      const int tokenRound = std::stoi(token.substr(4, dash - 4));
      made[tokenRound] = std::max(made[tokenRound], std::stoi(token.substr(dash + 1)));
    }
    for (const auto& [madeRound, highest] : made) {
      for (int n = 0; n < highest; n++) {
        const std::string token = "doc-" + std::to_string(madeRound) + "-" + std::to_string(n);
        EXPECT_EQ(found.count(token), 1u) << token << " lost, round " << round << ", seed " << seed;
      }
    }
    if (HasFailure()) break;
  }
  SetLogFolder(nullptr);
}

}  // namespace
