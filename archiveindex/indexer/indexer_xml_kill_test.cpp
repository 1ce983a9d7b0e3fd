// The kill test of the indexer with its XML document index: a child process drops files
// of item records into the hot folder while its indexer thread indexes and commits them,
// and is killed with SIGKILL at a random moment; after each restart the index opens,
// every queued file has exactly one pending job and every pending job its file, every
// stored record equals its source, every record seen stored after an earlier kill is
// still there under the same id, and the next record id lies above every stored one.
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

#include "archiveindex/indexer/indexer_thread.h"
#include "archiveindex/testing/kill_rounds.h"
#include "shared/base/threads/single_lock.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 20;
constexpr int kRecordsPerFile = 5;
constexpr int kRecordLimit = 2000;
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string Record(const std::string& uid) {
  return "<item uid=\"" + uid + "\"><name>record " + uid + "</name><size>" + std::to_string(uid.size()) +
         "</size></item>";
}

std::unique_ptr<CIndexerThread> MakeIndexer(const ScopedTestFolder& root) {
  auto indexer = std::make_unique<CIndexerThread>();
  indexer->SetRootFolder(root.Path().c_str());
  indexer->Setup(root.Join("archive/").c_str(), "", root.Join("archive/xmlindex/").c_str(),
                 root.Join("archive/indexqueue/").c_str(), 2, 250);
  indexer->CreateIndexes(nullptr, std::make_unique<CXmlDocumentIndex>());
  indexer->SetNice(0);
  indexer->SetHotFolder(root.Join("hot").c_str());
  return indexer;
}

// The child's loop; it never returns (the parent kills it).
[[noreturn]] void Workload(const ScopedTestFolder& root, int round, int records, uint32_t seed) {
  std::mt19937 random(seed);
  std::unique_ptr<CIndexerThread> indexer = MakeIndexer(root);
  indexer->Start(nullptr, 0);
  for (int file = 0;; ++file) {
    const int burst = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < burst && records > 0; ++i, ++file) {
      std::string text = std::string(kDeclaration) + "\n<items>\n";
      for (int r = 0; r < kRecordsPerFile; ++r) {
        text += Record("r" + std::to_string(round) + "-" + std::to_string(file) + "-" + std::to_string(r)) + "\n";
      }
      records -= kRecordsPerFile;
      // Made under another name, so that the hot folder never shows half a file.
      const std::string name = "f" + std::to_string(round) + "-" + std::to_string(file);
      WriteTestFile(root.Join("in/" + name + ".tmp"), text + "</items>\n");
      fs::rename(root.Join("in/" + name + ".tmp"), root.Join("hot/" + name + ".xml"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
  }
}

TEST(IndexerXmlKill, StoredRecordsSurviveSigkillAndKeepTheirIds) {
  ScopedTestFolder root;
  SetLogFolder(root.Join("logs").c_str());
  for (const char* folder : {"in", "hot", "logs"}) fs::create_directories(root.Join(folder));
  std::mt19937 random(std::random_device{}());
  std::map<uint64_t, std::string> seen;  // record id -> uid, as stored after an earlier kill
  for (int round = 0; round < kRounds; round++) {
    const uint32_t seed = random();
    ASSERT_TRUE(KillChildAtRandom(random, [&] { Workload(root, round, kRecordLimit / kRounds, seed); }))
        << "round " << round << " seed " << seed;

    std::unique_ptr<CIndexerThread> indexer = MakeIndexer(root);
    indexer->OnInit();
    CXmlDocumentIndex* index = indexer->GetXmlIndex();
    ASSERT_TRUE(index->IsOpen()) << index->GetLastErrorText() << ", round " << round << ", seed " << seed;

    // Every queued file has one job, every job its file.
    std::multiset<std::string> jobFiles;
    ASSERT_TRUE(PendingJobFiles(*indexer, jobFiles)) << "round " << round << ", seed " << seed;
    std::multiset<std::string> queued;
    for (const auto& entry : fs::directory_iterator(root.Join("archive/indexqueue/"))) {
      queued.insert(entry.path().string());
    }
    EXPECT_EQ(jobFiles, queued) << "round " << round << ", seed " << seed;

    // Every stored record is its source; ids stay with their records.
    std::map<uint64_t, std::string> stored;
    uint64_t highest = 0;
    {
      CSingleLock held(&index->GetIndexLock(), 1);
      for (CXmlIndexEntry* entry = index->FirstDocument(); entry != nullptr; entry = index->NextDocument(entry)) {
        const std::string text = entry->GetText()->GetTextOrEmpty();
        const size_t start = text.find("uid=\"");
        ASSERT_NE(start, std::string::npos) << text;
        const std::string uid = text.substr(start + 5, text.find('"', start + 5) - start - 5);
        EXPECT_EQ(text, std::string(kDeclaration) + Record(uid)) << "round " << round << ", seed " << seed;
        EXPECT_TRUE(stored.emplace(entry->GetRecordId(), uid).second) << entry->GetRecordId();
        highest = std::max(highest, entry->GetRecordId());
      }
      EXPECT_GT(index->GetHeader().nextRecordId, highest) << "round " << round << ", seed " << seed;
    }
    for (const auto& [id, uid] : seen) {
      const auto found = stored.find(id);
      EXPECT_TRUE(found != stored.end() && found->second == uid)
          << "record " << id << " (" << uid << ") lost, round " << round << ", seed " << seed;
    }
    seen = stored;
    if (HasFailure()) break;
  }
  EXPECT_FALSE(seen.empty());
  SetLogFolder(nullptr);
}

}  // namespace
