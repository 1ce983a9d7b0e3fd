// The kill test of the e-mail stores: a child process adds, moves, deletes and purges
// e-mails in a loop and is killed with SIGKILL at a random moment; after each restart
// every file of an indexed store has exactly one row in that store and every row a file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/time/cached_clock.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

// Each round forks a child that works on two indexed stores and one plain store until the parent
// kills it, then opens the same folder and database again in the parent and compares file names
// with table rows. Folder and database live through all the rounds, so a later round also starts
// from what earlier kills left behind. Only the two indexed stores are compared; the plain one
// gives moves a source and a target without rows.
constexpr int kRounds = 20;

// The three stores point into the index, which is declared first so that it is built before them
// and destroyed after them.
struct Stores {
  Stores(const ScopedTestFolder& root, const std::string& dbPath) {
    index.SetPath(dbPath.c_str());
    a = std::make_unique<CEmailStore>("a", 1, &index);
    b = std::make_unique<CEmailStore>("b", 1, &index);
    plain = std::make_unique<CEmailStore>("", 0, &index);
    a->SetNameAndFolder("A", root.Join("A").c_str(), 1, -1);
    b->SetNameAndFolder("B", root.Join("B").c_str(), 1, -1);
    plain->SetNameAndFolder("P", root.Join("P").c_str(), 0, -1);
  }
  // The stores go before the flush, so none of them is left to use the index while it finishes. A
  // killed child never gets here.
  ~Stores() {
    a.reset();
    b.reset();
    plain.reset();
    index.Flush(1);
  }
  CEmailStoreIndex index;
  std::unique_ptr<CEmailStore> a;
  std::unique_ptr<CEmailStore> b;
  std::unique_ptr<CEmailStore> plain;
};

// The child's loop; it never returns (the parent kills it).
[[noreturn]] void Workload(const ScopedTestFolder& root, const std::string& dbPath, int round,
                           uint32_t seed) {
  RegisterEmailObjectType();
  Stores stores(root, dbPath);
  // The seed fixes the sequence of random choices, but not the moment of the kill.
  std::mt19937 random(seed);
  // Small batches as well as the full size, so kills fall before and after commits.
  stores.index.batchMaxOps = 3 + static_cast<int32_t>(random() % kEmailStoreBatchOps);
  CEmailStore* all[] = {stores.a.get(), stores.b.get(), stores.plain.get()};
  std::vector<std::string> ids;
  for (int n = 0;; n++) {
    // The round number keeps ids apart from those of earlier rounds whose files are still in the
    // folders.
    const std::string id = "r" + std::to_string(round) + "n" + std::to_string(n);
    auto email = MakeTestEmail(id, "s@example.org", {"r@example.net"});
    all[random() % 3]->AddEmail(email.get());
    ids.push_back(id);
    for (int move = 0; move < 3; move++) {
      const std::string& pick = ids[random() % ids.size()];
      CEmailStore* from = all[random() % 3];
      auto found = from->FindEmail(pick.c_str());
      // The picked id may be in another store or already deleted, so a miss is normal.
      if (found == nullptr) continue;
      const uint32_t what = random() % 10;
      if (what < 7) {
        // The target is drawn from all three stores and can be the source itself.
        from->MoveTo(found.get(), all[random() % 3], static_cast<int32_t>(random() % 2));
      } else if (what < 9) {
        from->Delete(found.get());
      } else {
        from->RemoveByName(pick.c_str());
      }
    }
    // The modulus 2 leaves out the plain store.
    if (n % 7 == 0) all[random() % 2]->PurgeDue(ReadSystemClock(), 4);
  }
}

// id -> number of files (from the names "<prefix>_<id>.qzml").
std::map<std::string, int> FileIds(const std::string& folder, const std::string& prefix) {
  std::map<std::string, int> ids;
  for (const std::string& name : StoreFolderFiles(folder)) {
    const std::string head = prefix + "_";
    // The length check keeps the subtraction below from going under zero. With prefix A,
    // "A_r0n5.qzml" has 11 characters, and 11 - 2 - 5 leaves the 4 of "r0n5".
    if (name.rfind(head, 0) != 0 || name.size() < head.size() + 5) continue;
    ids[name.substr(head.size(), name.size() - head.size() - 5)]++;
  }
  return ids;
}

std::map<std::string, int> RowIds(const std::string& dbPath, int64_t storeUid) {
  std::map<std::string, int> ids;
  for (const std::string& id :
       SqlTexts(dbPath, "SELECT szUID FROM tabEmailHeaders WHERE uidStore=" +
                            std::to_string(storeUid))) {
    ids[id]++;
  }
  return ids;
}

TEST(EmailStoreKill, EveryFileHasOneRowAndEveryRowAFileAfterSigkill) {
  ScopedTestFolder root;
  const std::string dbPath = root.Join("data/emailstore.db");
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < kRounds; round++) {
    const uint32_t seed = random();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) Workload(root, dbPath, round, seed);
    // The delay is 20 to 419 milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 400));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Fails if the child had already exited by itself, since the round would then have tested no
    // kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " seed " << seed;

    RegisterEmailObjectType();
    {
      // The scope closes these stores and their index before the next fork, so no open SQLite
      // connection is carried into a child.
      Stores stores(root, dbPath);
      ASSERT_TRUE(WaitStoreIdle(*stores.a));
      ASSERT_TRUE(WaitStoreIdle(*stores.b));
      // RowIds reads the database by its path, not through this index, so pending rows must be
      // committed first.
      stores.index.CommitTransaction();
      for (auto [store, prefix] : {std::pair{stores.a.get(), "A"}, std::pair{stores.b.get(), "B"}}) {
        std::map<std::string, int> files = FileIds(root.Join(prefix), prefix);
        std::map<std::string, int> rows = RowIds(dbPath, store->GetStoreUid());
        EXPECT_EQ(files, rows) << "store " << prefix << ", round " << round << ", seed " << seed;
        // The maps are compared with their counts, so one row for an id here also means one file.
        for (const auto& [id, count] : rows) EXPECT_EQ(count, 1) << id;
      }
    }
    RegisterQueuedEmailType(nullptr);
  }
}

}  // namespace
