// Tests of folder maintenance: compaction (when it is needed, what it keeps, an empty
// folder, cancellation by a stop or an Expunge, a writer thread working meanwhile
// against a model), the backup that Open puts back, repair from the records (with and
// without a readable map, from damaged data files) and export (.eml files read by
// Python's mailbox module, store files, unsafe folder names).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/threads/thread.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"

namespace {

// Builds real folders on disk, changes them, and compares what comes back with copies kept in
// memory. Add stores messages and records each full text twice: in texts by order of adding, and
// in byUID under the UID the folder gave. A test then removes, flags, compacts, repairs or
// exports, and ExpectMessages checks the result against a map of UID to flags. The store lives in
// the directory f under root, so leftovers of maintenance show as its siblings fcompact, fbackup
// and frepair. Tests that loop over cases empty the disk and open a new folder each time round.
class FolderMaintenanceTest : public ::testing::Test {
 protected:
  std::string Dir() { return root.Join("f") + "/"; }

  // Checks with EXPECT because gtest's ASSERT macros return without a value and so cannot stand in
  // a function that returns one. A failed Open is therefore reported, but the test goes on with
  // the folder.
  std::unique_ptr<CMailFolder> OpenFolder(uint32_t options = kFolderOptionCompress) {
    auto folder = std::make_unique<CMailFolder>();
    EXPECT_EQ(folder->Open(Dir().c_str(), "Sent Items", true, true, options), 0);
    return folder;
  }

  // Adds messages; message i has a body of `bytes` bytes (several records when large).
  std::vector<uint32_t> Add(CMailFolder& folder, int count, size_t bytes = 100, const std::string& tag = "m") {
    std::vector<uint32_t> uids;
    for (int i = 0; i < count; i++) {
      const std::string name = tag + std::to_string(i);
      std::string body;
      while (body.size() < bytes) body += name + " text " + std::to_string(body.size()) + "\r\n";
      texts.push_back(FolderTestMessage(name, body));
      auto email = EmailOver(texts.back());
      // Time 0 stamps the record with the system clock. With saveNow false the map is not written
      // here, and with notRecent false the entry gets kFlagRecent, which is why untouched messages
      // are expected to carry that flag.
      EXPECT_EQ(folder.AddEmail(0, email.get(), 0, true, false), 0);
      // Numbers count from 1 and AddEmail appends its entry, so the number equal to the count is
      // the message just added. That holds only while a single thread adds to the folder.
      uids.push_back(folder.GetUID(folder.GetCount()));
      byUID[uids.back()] = texts.back();
    }
    return uids;
  }

  // Every message reads back as added, with the flags given.
  void ExpectMessages(CMailFolder& folder, const std::map<uint32_t, uint8_t>& flags) {
    // Equal counts, together with every expected UID being found below, prove that the folder
    // holds no extra message.
    ASSERT_EQ(folder.GetCount(), static_cast<int32_t>(flags.size()));
    for (const auto& [uid, expected] : flags) {
      uint8_t got = 0;
      // Flags are taken before the text is read: a fetch takes kFlagRecent off a message, as the
      // writer test's model allows for after a copy, so the other order could spoil the
      // comparison.
      ASSERT_EQ(folder.GetFlagsByUID(uid, got), 0) << uid;
      EXPECT_EQ(got, expected) << uid;
      EXPECT_EQ(ReadBack(folder, uid), byUID[uid]) << uid;
    }
  }

  ScopedTestFolder root;
  std::vector<std::string> texts;
  std::map<uint32_t, std::string> byUID;
};

// Twelve messages of 550000 bytes separate the two conditions. Nine removals free about 4.9 MB,
// far over the size limit, yet are too few; the tenth tips the balance.
TEST_F(FolderMaintenanceTest, NeedsCompactionFromTenRemovedMessagesOverOneMegabyte) {
  auto folder = OpenFolder();
  const std::vector<uint32_t> uids = Add(*folder, 12, 550000);
  for (int i = 0; i < 9; i++) folder->RemoveByUID(uids[static_cast<size_t>(i)]);
  EXPECT_FALSE(folder->NeedsCompaction());
  // Without force (second argument false), Compact returns 0 when there is no need and leaves the
  // list of removed entries as it was.
  EXPECT_EQ(folder->Compact(nullptr, false), 0);
  EXPECT_EQ(folder->GetRemovedEntries().size(), 9u);
  folder->RemoveByUID(uids[9]);
  EXPECT_TRUE(folder->NeedsCompaction());
  EXPECT_GT(folder->Compact(nullptr, false), 0);
  EXPECT_FALSE(folder->NeedsCompaction());
}

TEST_F(FolderMaintenanceTest, CompactionKeepsMessagesFlagsValidityAndAccessListAndFreesTheSpace) {
  auto folder = OpenFolder();
  const std::vector<uint32_t> uids = Add(*folder, 8, 70000);
  Add(*folder, 1, 300000, "big");  // spans three records
  folder->AddFlagsByUID(uids[1], kFlagSeen | kFlagFlagged);
  // Four of the nine messages go, the UIDs 4 to 7, so the survivors have a gap in their UIDs that
  // compaction must not close.
  for (int i = 3; i < 7; i++) folder->RemoveByUID(uids[static_cast<size_t>(i)]);
  folder->GetACL()->Update("ann", "lr");
  folder->SaveAll();
  const uint32_t validity = folder->GetUIDValidity();
  const uint32_t nextUID = folder->GetNextUID();
  std::map<uint32_t, uint8_t> flags;
  // Takes the flags from the folder itself, so the check after reopening shows that compaction
  // changed none of them, whatever they were before.
  for (int32_t n = 1; n <= folder->GetCount(); n++) {
    uint8_t f = 0;
    folder->GetFlags(n, f);
    flags[folder->GetUID(n)] = f;
  }
  // Adds up every file in the folder's directory, map and records alike, so the comparison covers
  // the whole store and not one data file.
  const auto storeBytes = [this] {
    uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Dir())) total += entry.file_size();
    return total;
  };
  const uintmax_t before = storeBytes();

  // A successful Compact returns the message bytes it kept, here the texts of the five survivors.
  // Four removals are below the usual threshold, hence the forced call.
  int64_t expected = 0;
  for (const auto& [uid, f] : flags) expected += static_cast<int64_t>(byUID[uid].size());
  EXPECT_EQ(folder->Compact(nullptr, true), expected);
  EXPECT_FALSE(std::filesystem::exists(root.Join("fcompact")));
  EXPECT_FALSE(std::filesystem::exists(root.Join("fbackup")));
  EXPECT_LT(storeBytes(), before);

  // A second object reads the directory anew, so the checks below see what compaction left on disk
  // and not what the first object holds in memory.
  CMailFolder reopened;
  ASSERT_EQ(reopened.Open(Dir().c_str(), "Sent Items", true, false, kFolderOptionCompress), 0);
  ExpectMessages(reopened, flags);
  EXPECT_TRUE(reopened.GetRemovedEntries().empty());
  EXPECT_EQ(reopened.GetUIDValidity(), validity);
  EXPECT_EQ(reopened.GetNextUID(), nextUID);
  CStr rights;
  EXPECT_EQ(reopened.GetACL()->GetRights("ann", rights), 0);
  EXPECT_STREQ(rights.GetTextOrEmpty(), "lr");
}

TEST_F(FolderMaintenanceTest, CompactingAnEmptiedFolderDropsItsRecordsButNotItsUIDs) {
  auto folder = OpenFolder();
  const std::vector<uint32_t> uids = Add(*folder, 3);
  for (uint32_t uid : uids) folder->MarkDeletedByUID(uid);
  folder->Expunge(nullptr, nullptr);
  // No message is left, so the byte count is 0 even though the work was done. The missing index
  // file, checked next, is what tells this from a compaction that did nothing.
  EXPECT_EQ(folder->Compact(nullptr, true), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir() + "emaildata.bih"));
  // A UID once given out is not given again under the same UID validity.
  const std::vector<uint32_t> next = Add(*folder, 1);
  // Three messages took the UIDs 1 to 3, so the next is 4 although the folder was empty in
  // between.
  EXPECT_EQ(next[0], 4u);
  EXPECT_EQ(ReadBack(*folder, next[0]), byUID[next[0]]);
}

// A compaction stopped by its thread, or cancelled by an Expunge, leaves the folder as
// it was and removes its copy.
TEST_F(FolderMaintenanceTest, InterruptedCompactionLeavesTheFolderAsItWas) {
  for (const bool byExpunge : {false, true}) {
    SCOPED_TRACE(byExpunge ? "expunge" : "stop");
    std::filesystem::remove_all(Dir());
    byUID.clear();
    auto folder = OpenFolder();
    const std::vector<uint32_t> uids = Add(*folder, 30);
    // One removed entry serves as the witness: a finished compaction would clear the removed list,
    // an interrupted one must leave this entry in it.
    folder->RemoveByUID(uids[0]);
    CThread thread("compaction");
    // Starts at -1 because 0 is a real result, that of an interrupted run. The wait below ends
    // when the copy is linked or when Compact has already returned.
    std::atomic<int64_t> result{-1};
    std::thread runner([&] { result = folder->Compact(&thread, true); });
    while (!folder->HasLinkedFolder() && result < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (byExpunge) {
      // Expunge discards the compaction copy before it counts the deleted messages, so it cancels
      // even when it finds none.
      folder->Expunge(nullptr, nullptr);  // nothing is marked deleted: only the cancel
    } else {
      thread.RequestStop();
    }
    runner.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::exists(root.Join("fcompact")));
    EXPECT_EQ(folder->GetRemovedEntries().size(), 1u);
    std::map<uint32_t, uint8_t> flags;
    for (size_t i = 1; i < uids.size(); i++) flags[uids[i]] = kFlagRecent;
    ExpectMessages(*folder, flags);
  }
}

// A writer adds, changes flags, copies out and removes while compactions run; after
// each run the folder equals a model of what the writer did.
TEST_F(FolderMaintenanceTest, CompactionRunsBesideAWriterAndLosesNothing) {
  constexpr int kRuns = 50;
  for (int run = 0; run < kRuns; run++) {
    SCOPED_TRACE(run);
    std::filesystem::remove_all(root.Path());
    std::filesystem::create_directories(root.Path());
    byUID.clear();
    // Even runs compress the records and odd runs store them plain, so both ways of copying meet
    // the writer.
    auto folder = OpenFolder(run % 2 == 0 ? kFolderOptionCompress : 0);
    CMailFolder outside;
    ASSERT_EQ(outside.Open(root.Join("out/").c_str(), "out", true, true, 0), 0);
    std::map<uint32_t, uint8_t> model;
    for (uint32_t uid : Add(*folder, 12, 300)) model[uid] = kFlagRecent;

    std::atomic<bool> writing{true};
    std::atomic<int> completed{0};
    // Compacts over and over until the writer is done, so that the writer's steps can fall at any
    // point of a compaction.
    std::thread compactor([&] {
      while (writing) {
        if (folder->Compact(nullptr, true) > 0) completed++;
      }
    });
    // Seeding with the run number makes the writer's choices the same each time for a given run;
    // only the timing between the threads varies.
    std::mt19937 random(static_cast<uint32_t>(run));
    for (int step = 0; step < 40; step++) {
      // Earlier steps can mark many messages deleted, and one Expunge then takes them all. Without
      // a new message, pick would divide by a model size of zero.
      if (model.empty()) model[Add(*folder, 1)[0]] = kFlagRecent;
      const auto pick = [&] {
        auto at = model.begin();
        std::advance(at, static_cast<long>(random() % model.size()));
        return at->first;
      };
      switch (random() % 7) {
        case 0: {
          const uint32_t uid = Add(*folder, 1, 200 + random() % 3000, "w" + std::to_string(step))[0];
          model[uid] = kFlagRecent;
          break;
        }
        case 1: {
          const uint32_t uid = pick();
          folder->AddFlagsByUID(uid, kFlagSeen);
          model[uid] |= kFlagSeen;
          break;
        }
        case 2: {
          const uint32_t uid = pick();
          // Setting replaces all flags where adding only joins them. It also clears kFlagDeleted,
          // so a message marked earlier survives the next Expunge, and the model must assign here,
          // not combine.
          folder->SetFlagsByUID(uid, kFlagAnswered | kFlagFlagged);
          model[uid] = kFlagAnswered | kFlagFlagged;
          break;
        }
        case 3: {
          const uint32_t uid = pick();
          EXPECT_EQ(folder->CopyMessageTo(uid, &outside, false, false), 0);
          model[uid] &= static_cast<uint8_t>(~kFlagRecent);  // the copy fetched it
          break;
        }
        case 4:
          if (model.size() > 5) {
            const uint32_t uid = pick();
            folder->RemoveByUID(uid);
            model.erase(uid);
          }
          break;
        case 5:
          // An Expunge cancels the running compaction, so it is kept to about one step in 28 (one
          // in seven, then one in four), which leaves other compactions time to finish.
          if (model.size() > 5 && random() % 4 == 0) {
            const uint32_t uid = pick();
            folder->MarkDeletedByUID(uid);
            model[uid] |= kFlagDeleted;
            folder->Expunge(nullptr, nullptr);
            // Expunge takes every marked message, including those marked by earlier steps, so the
            // model drops all of them and not just the one picked here.
            std::erase_if(model, [](const auto& item) { return (item.second & kFlagDeleted) != 0; });
          }
          break;
        // Marks without expunging, so messages with kFlagDeleted stay in the folder and have to
        // come through compaction like the others.
        default: {
          const uint32_t uid = pick();
          folder->MarkDeletedByUID(uid);
          model[uid] |= kFlagDeleted;
          break;
        }
      }
    }
    writing = false;
    compactor.join();
    // Runs alone after the join, with nothing left to cancel it, so the list of removed entries
    // must end up empty whatever happened to the earlier runs.
    folder->Compact(nullptr, true);
    EXPECT_TRUE(folder->GetRemovedEntries().empty());
    ExpectMessages(*folder, model);
  }
}

TEST_F(FolderMaintenanceTest, OpenPutsBackAFolderLeftAsItsBackup) {
  auto folder = OpenFolder();
  const std::vector<uint32_t> uids = Add(*folder, 2);
  folder->Close();
  folder.reset();
  // Leaves only the backup name on disk. OpenFolder then has to find the messages there instead of
  // starting an empty folder.
  std::filesystem::rename(root.Join("f"), root.Join("fbackup"));
  auto reopened = OpenFolder();
  EXPECT_FALSE(std::filesystem::exists(root.Join("fbackup")));
  ExpectMessages(*reopened, {{uids[0], kFlagRecent}, {uids[1], kFlagRecent}});
}

class FolderRepairTest : public FolderMaintenanceTest {
 protected:
  // The base class is built first, so root exists here, and MadeFolder creates the directory
  // before ScopedCurrentFolder receives its path.
  FolderRepairTest() : current(MadeFolder(root.Join("program"))) {}
  static std::string MadeFolder(const std::string& folder) {
    std::filesystem::create_directories(folder);
    return folder;
  }
  // The program folder, where repair keeps its temporary store.
  ScopedCurrentFolder current;
};

// Five live and two removed messages, a map that is readable or missing.
TEST_F(FolderRepairTest, RepairKeepsWhatAReadableMapSaysElseStartsAgainAtUIDOne) {
  for (const bool withMap : {true, false}) {
    SCOPED_TRACE(withMap ? "map" : "no map");
    std::filesystem::remove_all(Dir());
    byUID.clear();
    texts.clear();
    auto folder = OpenFolder(withMap ? kFolderOptionCompress : 0);
    const std::vector<uint32_t> uids = Add(*folder, 7, 150000);
    folder->RemoveByUID(uids[1]);
    folder->RemoveByUID(uids[4]);
    folder->SetFlagsByUID(uids[2], kFlagSeen | kFlagAnswered);
    folder->SaveAll();
    const uint32_t validity = folder->GetUIDValidity();
    folder->Close();
    if (!withMap) std::filesystem::remove(Dir() + kFolderMapFileName);

    // Removing a message changes only the map, not its records. With the map, repair leaves the
    // two removed messages out (7 - 2 = 5); without it nothing tells them apart, and all seven
    // return.
    ASSERT_EQ(folder->Repair(), withMap ? 5 : 7);
    EXPECT_FALSE(std::filesystem::exists(root.Join("frepair")));
    EXPECT_FALSE(std::filesystem::exists(root.Join("fbackup")));
    if (withMap) {
      EXPECT_EQ(folder->GetUIDValidity(), validity);
      ExpectMessages(*folder, {{uids[0], kFlagRecent},
                               {uids[2], kFlagSeen | kFlagAnswered},
                               {uids[3], kFlagRecent},
                               {uids[5], kFlagRecent},
                               {uids[6], kFlagRecent}});
    } else {
      // UIDs start again at 1 and may now name other messages, so the validity has to change; a
      // UID must not repeat within one validity.
      EXPECT_GT(folder->GetUIDValidity(), validity);
      ASSERT_EQ(folder->GetCount(), 7);
      for (int32_t n = 1; n <= 7; n++) {
        EXPECT_EQ(folder->GetUID(n), static_cast<uint32_t>(n));
        uint8_t f = 0;
        folder->GetFlags(n, f);
        // Flags are kept in the map's entries, so without the map the seen and answered flags of
        // the third message are lost too.
        EXPECT_EQ(f, kFlagRecent);
        EXPECT_EQ(ReadBack(*folder, static_cast<uint32_t>(n)), texts[static_cast<size_t>(n - 1)]);
      }
    }
  }
}

// Data files cut short or with bytes flipped: every message whose records are intact
// comes back byte for byte, and no removed message comes back.
TEST_F(FolderRepairTest, RepairOfDamagedDataKeepsEveryIntactMessage) {
  enum Damage { kTruncate, kFlip };
  for (const Damage damage : {kTruncate, kFlip}) {
    SCOPED_TRACE(damage == kTruncate ? "truncated" : "flipped");
    std::filesystem::remove_all(Dir());
    byUID.clear();
    auto folder = OpenFolder(0);  // plain records of several blocks each
    const std::vector<uint32_t> uids = Add(*folder, 12, 5000);
    folder->RemoveByUID(uids[3]);
    folder->RemoveByUID(uids[8]);
    folder->Close();
    const std::string data = Dir() + "emailentrydata0000.bid";
    std::map<uint32_t, uint32_t> recordOf;  // uid -> record id (block number)
    std::map<uint32_t, uint32_t> blocksOf;
    for (int32_t n = 1; n <= folder->GetCount(); n++) {
      CMailFolderMessage* first = nullptr;
      folder->GetMessageByNumber(n, first);
      recordOf[folder->GetUID(n)] = static_cast<uint32_t>(first->position);
      folder->ReleaseMessage(first);
    }
    folder->Close();
    // Damage the message listed fifth: cut the file inside it, or flip a byte of its
    // record marker. Records start at their block (512 bytes, counted from 1).
    const uint32_t victim = folder->GetUID(5);
    // Block 1 starts at offset 0, hence the minus one. A record with id 41 starts at 40 * 512 =
    // 20480, so the file is cut at 20580, or the byte at 20481 is changed.
    const uintmax_t offset = (recordOf[victim] - 1) * 512 + (damage == kTruncate ? 100 : 1);
    if (damage == kTruncate) {
      // Everything from the victim on is gone; the messages before it stay.
      std::filesystem::resize_file(data, offset);
    } else {
      std::fstream file(data, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(offset));
      char byte = 0;
      file.read(&byte, 1);
      // Reading moved the position on by one, and a file stream needs a seek between a read and a
      // write in any case.
      file.seekp(static_cast<std::streamoff>(offset));
      // Exclusive-or with a value other than zero changes the byte whatever it was, so the damage
      // is certain.
      byte = static_cast<char>(byte ^ 0x5A);
      file.write(&byte, 1);
    }
    ASSERT_GT(folder->Repair(), 0);
    std::map<uint32_t, uint8_t> intact;
    for (const auto& [uid, record] : recordOf) {
      // Record ids are block numbers, so after a cut every record with a higher id than the
      // victim's is gone as well. A flipped byte costs only the victim.
      if (uid == victim || (damage == kTruncate && record > recordOf[victim])) continue;
      intact[uid] = kFlagRecent;
    }
    for (const auto& [uid, f] : intact) EXPECT_EQ(ReadBack(*folder, uid), byUID[uid]) << uid;
    // Number 0 means not found, as numbers start at 1. The map was not damaged, so repair can
    // still tell that these two were removed.
    EXPECT_EQ(folder->FindNumberByUID(uids[3]), 0);
    EXPECT_EQ(folder->FindNumberByUID(uids[8]), 0);
    // The damaged message is dropped or comes back whole, never altered.
    if (folder->FindNumberByUID(victim) != 0) {
      EXPECT_EQ(ReadBack(*folder, victim), byUID[victim]);
    }
    // The one extra place is for the victim, should it come back whole; any further message would
    // be one that ought not to exist.
    EXPECT_LE(folder->GetCount(), static_cast<int32_t>(intact.size()) + 1);
  }
}

TEST_F(FolderMaintenanceTest, ExportedEmlFilesEqualTheMessagesAndPythonReadsThemAsMaildir) {
  auto folder = OpenFolder();
  Add(*folder, 2, 100);
  Add(*folder, 1, 300000, "big");
  const std::string cur = root.Join("maildir/cur") + "/";
  // Only new and tmp are made here; cur is left to ExportMessages. Python's Maildir lists both new
  // and cur, and create=False keeps it from making them itself.
  std::filesystem::create_directories(root.Join("maildir/new"));
  std::filesystem::create_directories(root.Join("maildir/tmp"));
  ASSERT_EQ(folder->ExportMessages(cur.c_str(), true, true), 3);
  for (int n = 1; n <= 3; n++) {
    const std::string file = cur + "Sent Items_" + std::to_string(n) + ".eml";
    EXPECT_EQ(ReadTestFile(file), texts[static_cast<size_t>(n - 1)]) << file;
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // Exported mail may be read and written by its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  const ProgramRun python = RunProgram(
      {"python3", "-c",
       "import mailbox,sys\n"
       "box = mailbox.Maildir(sys.argv[1], factory=None, create=False)\n"
       "for key in sorted(box.keys()):\n"
       "    print(len(box.get_bytes(key)), box[key]['Subject'])\n",
       root.Join("maildir")});
  ASSERT_EQ(python.exitCode, 0) << python.errors;
  // Sorted keys follow the file numbers, so the lines come in the order of adding. Python's byte
  // counts must equal the lengths of the original texts.
  EXPECT_EQ(python.output, std::to_string(texts[0].size()) + " m0\n" + std::to_string(texts[1].size()) + " m1\n" +
                               std::to_string(texts[2].size()) + " big0\n");
}

TEST_F(FolderMaintenanceTest, ExportAsStoreFilesStaysInsideItsDirectory) {
  struct Case {
    const char* displayName;
    int32_t result;
    const char* folder;  // where the files land, below the export directory
  };
  // A slash makes a subdirectory and characters such as ':' and '*' become '_'. A name with a '..'
  // part is refused even where, as in Archive/../x, the path would still end inside the export
  // directory.
  const Case cases[] = {
      {"Archive/2024", 2, "Archive/2024/"},
      {"a:b*c", 2, "a_b_c/"},
      {"../../escape", kFolderBadArgument, nullptr},
      {"Archive/../x", kFolderBadArgument, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.displayName);
    std::filesystem::remove_all(root.Path());
    std::filesystem::create_directories(root.Path());
    auto folder = OpenFolder();
    Add(*folder, 2);
    // Changes the display name only; the store stays in the directory f, while the export path is
    // built from the new name.
    folder->SetName(c.displayName);
    const std::string out = root.Join("out/");
    EXPECT_EQ(folder->ExportMessages(out.c_str(), false, false), c.result);
    if (c.folder == nullptr) {
      // A refused name must be noticed before anything is created, so not even the export
      // directory itself may exist.
      EXPECT_FALSE(std::filesystem::exists(out));
      EXPECT_EQ(CountTestFolderEntries(root.Path()), 1);  // the mail folder alone
      continue;
    }
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out + c.folder)) {
      files++;
      EXPECT_NE(ReadTestFile(entry.path().string()).find("Subject: m"), std::string::npos);
    }
    EXPECT_EQ(files, 2u);
    // An existing target gets nothing more.
    EXPECT_EQ(folder->ExportMessages(out.c_str(), false, false), 0);
  }
}

}  // namespace
