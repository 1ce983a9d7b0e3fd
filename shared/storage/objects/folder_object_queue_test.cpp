// Tests of CFolderObjectQueue: naming, counting, iteration, bad files, pops, deletes and
// moves, against real folders.
#include "shared/storage/objects/folder_object_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/os/diagnostic_log.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/file_system.h"
#include "shared/platform/named_lock_path.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/object_file_writer.h"
#include "shared/storage/objects/qzml_buffer_object.h"
#include "shared/storage/objects/testing/test_email_object.h"

namespace {

namespace fs = std::filesystem;

// The `error_code` overload makes a folder that does not exist an empty set instead of an
// exception. Every entry's name is kept, temporary files too, so comparing the whole set also
// proves that no partial write was left behind.
std::set<std::string> FileNames(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The `ASSERT` returns from this helper only; the calling test goes on after a failure. Access and
// modification time are both set to `time`.
void SetModifiedTime(const std::string& path, TimeValue time) {
  ASSERT_EQ(FsSetTimes(path.c_str(), time, time), FsError::kNone);
}

// Walks the whole folder once, as a store's worker does.
int Drain(CFolderObjectQueue& queue) {
  int objects = 0;
  // Each pass loads its object and drops it, so the result counts objects handed out, not files.
  // Bad files met on the way are set aside as a side effect of the walk.
  for (auto object = queue.GetFirst(1); object != nullptr; object = queue.GetNext(1)) ++objects;
  return objects;
}

// Permissions do not stop root; tests of unwritable or unreadable files skip then.
bool PermissionsApply() { return geteuid() != 0; }

// Members are built in declaration order: `folder` and `badFolder` need `root`, and `queue` needs
// `folder`, so the order must stay. Building the queue touches no folder, because opening waits
// for the first operation; a test can therefore place files before the first count is taken.
class FolderObjectQueueTest : public ::testing::Test {
 protected:
  std::string QueueFile(const std::string& leaf) const { return folder + leaf; }

  // Writes a finished e-mail file as another program would have put it there.
  void PlaceEmail(const std::string& leaf, const std::string& id, const std::string& payload) {
    // No queue operation may have run yet, so the folder has to be made here. The file goes in
    // without the queue knowing: a queue already open does not count it until it recounts.
    fs::create_directories(folder);
    ASSERT_TRUE(WriteTestFile(QueueFile(leaf), TestEmailFileBytes(id, payload)));
  }

  ScopedTestEmailType emailType;
  ScopedTestFolder root;
  std::string folder = root.Join("queue/");
  std::string badFolder = root.Join("bad/");
  CFolderObjectQueue queue{"in", folder.c_str(), 1};
};

TEST_F(FolderObjectQueueTest, MissingFolderIsCreatedAndAddWritesTheNamedFile) {
  // Asking for the count opens the queue, and the opening is what creates the folder checked on
  // the next line.
  EXPECT_EQ(queue.GetCount(), 0);
  EXPECT_TRUE(fs::is_directory(folder));
  CTestEmail email("abc", "hello");
  ASSERT_EQ(queue.Add(&email), kQueueOk);
  EXPECT_EQ(FileNames(folder), std::set<std::string>{"in_abc.qzml"});
  EXPECT_EQ(ReadTestFile(QueueFile("in_abc.qzml")), TestEmailFileBytes("abc", "hello"));
  // The header is 26 characters: 8 for the mark, 8 for the padded type word and 10 for the
  // right-aligned length. The length covers what follows the header: 4 for the identifier line, 8
  // for the checksum, 1 for the line end and 5 for "hello" make 18.
  EXPECT_EQ(ReadTestFile(QueueFile("in_abc.qzml")).substr(0, 26),
            "QZVML100EMAIL           18");  // "abc\n", checksum, "\n", payload
  EXPECT_EQ(queue.GetCount(), 1);
  // The size total counts payload characters only: 5 for "hello", not the 44 of the whole file.
  EXPECT_EQ(queue.GetTotalSize(), 5);
  // A successful `Add` leaves the object stored and unmodified. Move tests depend on this, because
  // the two flags decide how `MoveTo` proceeds.
  EXPECT_EQ(email.IsStored(), 1);
  EXPECT_EQ(email.IsModified(), 0);

  // Writing the same identifier again replaces the file and counts it once.
  email.payload = "hello again";
  ASSERT_EQ(queue.Add(&email), kQueueOk);
  EXPECT_EQ(queue.GetCount(), 1);
  EXPECT_EQ(FileNames(folder).size(), 1u);

  // A second queue on the same folder has no running figure to lean on, so its count comes from
  // scanning the files.
  CFolderObjectQueue reopened("in", folder.c_str(), 1);
  EXPECT_EQ(reopened.GetCount(), 1);
}

TEST_F(FolderObjectQueueTest, UnconfiguredOrUncreatableQueuesRefuse) {
  CFolderObjectQueue bare;
  EXPECT_EQ(bare.Open(), kQueueNotConfigured);
  EXPECT_EQ(bare.Open(), kQueueFolderFailed);  // stays failed
  // A new folder or prefix clears the failed state, so the opening below is really tried again.
  bare.SetFolder(folder.c_str());
  bare.SetPrefix("in");
  EXPECT_EQ(bare.Open(), kQueueOk);

  // A plain file stands where a parent folder is needed, so creating the folder fails for root as
  // well, without relying on permissions.
  ASSERT_TRUE(WriteTestFile(root.Join("file"), "x"));
  CFolderObjectQueue blocked("in", root.Join("file/sub").c_str(), 1);
  CTestEmail email("a", "b");
  EXPECT_EQ(blocked.Add(&email), kQueueFolderFailed);
  // Iteration has no error code to give: a queue that cannot be opened answers null, just as an
  // empty one does.
  EXPECT_EQ(blocked.GetFirst(1), nullptr);
}

TEST_F(FolderObjectQueueTest, IdentifiersAreMadeFileSafeAndFoundAgain) {
  struct IdCase {
    const char* id;
    const char* leaf;
  };
  // Each character here that is neither letter nor digit becomes one '_'. For "../up" the three
  // characters give "___up", and with the prefix and its separator "in____up". Two identifiers can
  // therefore share a name: "a.b" and "a_b" both lead to "in_a_b.qzml".
  const IdCase cases[] = {
      {"a.b", "in_a_b.qzml"},
      {"x-y z", "in_x_y_z.qzml"},
      {"../up", "in____up.qzml"},
      {"<m@host>", "in__m_host_.qzml"},
  };
  for (const IdCase& c : cases) {
    CTestEmail email(c.id, "p");
    ASSERT_EQ(queue.Add(&email), kQueueOk) << c.id;
    EXPECT_TRUE(fs::exists(QueueFile(c.leaf))) << c.leaf;
    std::unique_ptr<CStoredObject> loaded = queue.LoadById(c.id);
    ASSERT_NE(AsTestEmail(loaded), nullptr) << c.id;
    // The identifier comes back in its original spelling although the file name has lost it, so it
    // is read from the file's content.
    EXPECT_EQ(AsTestEmail(loaded)->id, c.id);
    EXPECT_EQ(loaded->GetPath(), QueueFile(c.leaf));
  }
  // A file named with the '.' kept is found by the second attempt.
  PlaceEmail("in_old.style.qzml", "old.style", "p");
  std::unique_ptr<CStoredObject> old = queue.LoadById("old.style");
  ASSERT_NE(AsTestEmail(old), nullptr);
  EXPECT_EQ(old->GetPath(), QueueFile("in_old.style.qzml"));
  EXPECT_EQ(queue.LoadById("absent"), nullptr);
  EXPECT_EQ(queue.LoadById(nullptr), nullptr);
}

TEST_F(FolderObjectQueueTest, LimitStopsAddsAndMovesIntoAFullQueue) {
  queue.SetLimit(2);
  CTestEmail a("a", "1"), b("b", "2"), c("c", "3");
  ASSERT_EQ(queue.Add(&a), kQueueOk);
  ASSERT_EQ(queue.Add(&b), kQueueOk);
  EXPECT_FALSE(queue.HasRoom());
  // The refusal comes before anything is written, as the missing file below shows.
  EXPECT_EQ(queue.Add(&c), kQueueFull);
  EXPECT_FALSE(fs::exists(QueueFile("in_c.qzml")));

  CFolderObjectQueue source("in", root.Join("source/").c_str(), 1);
  ASSERT_EQ(source.Add(&c), kQueueOk);
  // `Add` set the stored flag, which would make `MoveTo` write the object anew. With the flag
  // cleared this is the plain rename, and a full target must refuse that too, leaving the file and
  // both counts as they were.
  c.SetStored(0);
  EXPECT_EQ(source.MoveTo(&c, &queue), kQueueFull);
  EXPECT_TRUE(fs::exists(root.Join("source/in_c.qzml")));
  EXPECT_EQ(source.GetCount(), 1);
  EXPECT_EQ(queue.GetCount(), 2);

  queue.SetLimit(kQueueUnlimited);
  EXPECT_EQ(queue.Add(&c), kQueueOk);
  EXPECT_EQ(queue.GetCount(), 3);
}

TEST_F(FolderObjectQueueTest, FailedWritesAreNotCountedAndLeaveNoFile) {
  CTestEmail good("good", "x");
  ASSERT_EQ(queue.Add(&good), kQueueOk);
  // This payload makes the test object fail while it is being written, after the file has been
  // begun. The folder listing below shows that the temporary file is gone as well.
  CTestEmail failing("bad", "FAIL-WRITE");
  EXPECT_EQ(queue.Add(&failing), kQueueFileFailed);
  CTestEmail noId("", "x");
  EXPECT_EQ(queue.Add(&noId), kQueueBadArguments);
  EXPECT_EQ(queue.Add(nullptr), kQueueBadArguments);
  EXPECT_EQ(queue.GetCount(), 1);
  EXPECT_EQ(queue.GetTotalSize(), 1);
  EXPECT_EQ(FileNames(folder), std::set<std::string>{"in_good.qzml"});

  if (PermissionsApply()) {
    // Without the write right the folder can still be listed and entered, but no temporary file
    // can be created in it. The checks up to the restoring call are `EXPECT`, so a failure does
    // not leave the folder read-only.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    CTestEmail blocked("blocked", "x");
    EXPECT_EQ(queue.Add(&blocked), kQueueFileFailed);
    EXPECT_EQ(queue.GetCount(), 1);
    fs::permissions(folder, fs::perms::owner_all);
  }
}

TEST_F(FolderObjectQueueTest, IterationNormalisesNamesAndPassesOverForeignFiles) {
  // The three files cover both outcomes of renaming: "in_x.y.qzml" can take its clean name
  // "in_x_y.qzml", while "in_k.v.qzml" cannot, because "in_k_v.qzml" already holds another object.
  PlaceEmail("in_x.y.qzml", "x.y", "first");
  PlaceEmail("in_k.v.qzml", "k.v", "kept");
  PlaceEmail("in_k_v.qzml", "k_v", "other");      // the clean name is taken
  ASSERT_TRUE(WriteTestFile(QueueFile("note.dat"), "unknown kind"));
  ASSERT_TRUE(WriteTestFile(QueueFile("readme"), "no extension"));
  ASSERT_TRUE(WriteTestFile(QueueFile("letter.txt"), "text"));

  std::set<std::string> ids;
  std::unique_ptr<CStoredObject> object = queue.GetFirst(1);
  for (; object != nullptr; object = queue.GetNext(1)) {
    if (CTestEmail* email = AsTestEmail(object)) {
      ids.insert(email->id);
      EXPECT_NE(object->GetFileTime(), 0);
    } else {
      // Only "letter.txt" with its 4 bytes may arrive here. "note.dat" matches the scan pattern
      // but is 12 bytes long, so it would fail the size check if it were handed out; "readme" has
      // no '.' and is not matched at all.
      ASSERT_NE(dynamic_cast<CQzmlBufferObject*>(object.get()), nullptr);
      EXPECT_EQ(object->GetSize(), 4);
    }
  }
  EXPECT_EQ(ids, (std::set<std::string>{"x.y", "k.v", "k_v"}));
  std::set<std::string> names = FileNames(folder);
  EXPECT_TRUE(names.count("in_x_y.qzml"));
  EXPECT_FALSE(names.count("in_x.y.qzml"));
  EXPECT_TRUE(names.count("in_k.v.qzml"));  // never renamed over another object
  EXPECT_TRUE(names.count("note.dat"));
  EXPECT_TRUE(names.count("readme"));
  EXPECT_FALSE(fs::exists(badFolder));

  // With the rename flag 0 the walk loads the file but leaves its '.' in the name.
  CFolderObjectQueue plain("in", folder.c_str(), 0);
  PlaceEmail("in_p.q.qzml", "p.q", "x");
  Drain(plain);
  EXPECT_TRUE(fs::exists(QueueFile("in_p.q.qzml")));
}

TEST_F(FolderObjectQueueTest, BadFilesAreMovedAsideNeverDeleted) {
  std::string foreign = TestEmailFileBytes("f", "x");
  // Positions 8 to 15 hold the type word. The rest of the file stays whole, so the type word alone
  // makes it bad.
  foreign.replace(8, 8, "NOTE    ");
  ASSERT_TRUE(fs::create_directories(folder));
  ASSERT_TRUE(WriteTestFile(QueueFile("in_1.qzml"), foreign));
  // Only 20 characters, fewer than the 26 of a complete header.
  ASSERT_TRUE(WriteTestFile(QueueFile("in_2.qzml"), "QZVML100EMAIL     12"));  // cut short
  ASSERT_TRUE(WriteTestFile(QueueFile("in_3.eml"), "FAIL-IMPORT"));
  PlaceEmail("in_4.qzml", "4", "good");

  // The three bad files are passed over inside `GetFirst` and `GetNext`, wherever the listing puts
  // them, so the caller meets only "4" and then the end.
  std::unique_ptr<CStoredObject> object = queue.GetFirst(1);
  ASSERT_NE(AsTestEmail(object), nullptr);
  EXPECT_EQ(AsTestEmail(object)->id, "4");
  EXPECT_EQ(queue.GetNext(1), nullptr);
  EXPECT_EQ(FileNames(folder), std::set<std::string>{"in_4.qzml"});
  EXPECT_EQ(FileNames(badFolder),
            (std::set<std::string>{"in_1.qzml", "in_2.qzml", "in_3.eml"}));
  EXPECT_EQ(ReadTestFile(badFolder + "in_1.qzml"), foreign);
  EXPECT_EQ(queue.GetCount(), 1);  // the moved files left the count

  // A second bad file of the same name keeps the first; an alternative folder wins.
  ASSERT_TRUE(WriteTestFile(QueueFile("in_1.qzml"), "junk"));
  EXPECT_EQ(Drain(queue), 1);
  EXPECT_EQ(ReadTestFile(badFolder + "in_1.qzml"), foreign);
  EXPECT_EQ(ReadTestFile(badFolder + "in_1.qzml(0)"), "junk");
  // Given without a trailing separator; the file still has to land inside the folder and not
  // beside it under a joined name.
  queue.SetAlternativeFolder(root.Join("quarantine").c_str());
  ASSERT_TRUE(WriteTestFile(QueueFile("in_5.qzml"), "junk"));
  EXPECT_EQ(Drain(queue), 1);
  EXPECT_EQ(FileNames(root.Join("quarantine/")), std::set<std::string>{"in_5.qzml"});

  // With the bad-file flag cleared a bad file stays where it is.
  queue.SetBadFileFlag(0);
  ASSERT_TRUE(WriteTestFile(QueueFile("in_6.qzml"), "junk"));
  EXPECT_EQ(Drain(queue), 1);
  EXPECT_TRUE(fs::exists(QueueFile("in_6.qzml")));

  if (PermissionsApply()) {
    // The flag is set again so that "in_7.qzml" staying in place can only come from the failed
    // open. Such a file was never read, so it cannot be judged bad.
    queue.SetBadFileFlag(1);
    PlaceEmail("in_7.qzml", "7", "unreadable");
    fs::permissions(QueueFile("in_7.qzml"), fs::perms::none);
    Drain(queue);
    EXPECT_TRUE(fs::exists(QueueFile("in_7.qzml")));
    EXPECT_FALSE(fs::exists(root.Join("quarantine/in_7.qzml")));
  }
}

// Kept at namespace scope because `CollectDiagnostic` is a plain function that receives only the
// line and has no other way to reach a test's data.
std::vector<std::string> diagnosticLines;
void CollectDiagnostic(const char* line) { diagnosticLines.emplace_back(line); }

// A file that cannot be opened for the moment (here: no descriptor left) is not bad: it
// stays in the queue and the next walk loads it. Every file set aside is logged.
TEST_F(FolderObjectQueueTest, PassingOpenFailureKeepsTheFileAndSetAsideIsLogged) {
  PlaceEmail("in_1.qzml", "1", "good");
  ASSERT_TRUE(WriteTestFile(QueueFile("in_2.qzml"), "junk"));
  ASSERT_EQ(queue.GetCount(), 2);  // opened (the scan made) before descriptors run out
  diagnosticLines.clear();
  SetDiagnosticLogSink(CollectDiagnostic);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit narrow = saved;
  // Only the soft limit is lowered, which a process may raise again up to the hard limit without
  // special rights. A small limit also keeps the loop that uses up the descriptors short.
  narrow.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &narrow), 0);
  std::vector<int> held;
  for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) {
    held.push_back(fd);
  }
  // The result is only stored here and checked after the descriptors are released: listing a
  // folder needs a descriptor itself, so `FileNames` would come back empty now.
  int loaded = Drain(queue);
  for (int fd : held) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(loaded, 0);
  // Even the junk file stays: it could not be opened, so nothing was known about its content.
  EXPECT_EQ(FileNames(folder), (std::set<std::string>{"in_1.qzml", "in_2.qzml"}));
  EXPECT_FALSE(fs::exists(badFolder));
  EXPECT_TRUE(diagnosticLines.empty());

  EXPECT_EQ(Drain(queue), 1);
  EXPECT_EQ(FileNames(badFolder), std::set<std::string>{"in_2.qzml"});
  SetDiagnosticLogSink(nullptr);
  ASSERT_EQ(diagnosticLines.size(), 1U);
  EXPECT_NE(diagnosticLines[0].find("in_2.qzml"), std::string::npos);
  EXPECT_NE(diagnosticLines[0].find("set aside"), std::string::npos);
}

TEST_F(FolderObjectQueueTest, TemporaryFilesAreNeverObjectsAndStaleOnesGo) {
  PlaceEmail("in_a.qzml", "a", "x");
  // Neither name contains a '.', so the scan pattern "*.*" passes them by. Both files have the
  // same content and differ only in age, which is what decides whether they are removed.
  const std::string fresh = QueueFile("qzpart0000000000000001");
  const std::string stale = QueueFile("qzpart0000000000000002");
  ASSERT_TRUE(WriteTestFile(fresh, "QZVML100EMAIL   LLLLLLLLLLhalf"));
  ASSERT_TRUE(WriteTestFile(stale, "QZVML100EMAIL   LLLLLLLLLLhalf"));
  // Three days, well past the one day after which opening removes a temporary file.
  SetModifiedTime(stale, ReadSystemClock() - 3 * 24 * 3600);

  // This first access opens the queue, which removes the stale file and counts the objects; the
  // fresh temporary file is left out of the count.
  EXPECT_EQ(queue.GetCount(), 1);
  EXPECT_TRUE(fs::exists(fresh));  // may belong to a writer at work
  EXPECT_FALSE(fs::exists(stale));
  std::unique_ptr<CStoredObject> object = queue.GetFirst(1);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(queue.GetNext(1), nullptr);
  EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(FolderObjectQueueTest, PopTakesTheObjectOutWithItsFile) {
  CTestEmail email("only", "12345");
  ASSERT_EQ(queue.Add(&email), kQueueOk);
  std::unique_ptr<CStoredObject> popped = queue.PopFirst();
  ASSERT_NE(AsTestEmail(popped), nullptr);
  // The payload must be usable although the object's file has already left the folder.
  EXPECT_EQ(AsTestEmail(popped)->payload, "12345");
  EXPECT_TRUE(FileNames(folder).empty());
  EXPECT_EQ(queue.GetCount(), 0);
  EXPECT_EQ(queue.GetTotalSize(), 0);
  EXPECT_EQ(queue.PopFirst(), nullptr);
  EXPECT_EQ(queue.PopNext(), nullptr);
}

// A queue whose files of some identifiers cannot be removed.
class StuckFolderQueue : public CFolderObjectQueue {
 public:
  using CFolderObjectQueue::CFolderObjectQueue;
  // Overriding `Delete` works because the pops remove the file through this virtual slot. The
  // failure is imitated without touching the file or the counts.
  int32_t Delete(CStoredObject* object) override {
    const char* id = object->GetId();
    // `rfind` with position 0 can match only at the start, so "stuck1" is refused while "a-stuck"
    // is deleted normally.
    if (id != nullptr && std::string(id).rfind("stuck", 0) == 0) return kQueueFileFailed;
    return CFolderObjectQueue::Delete(object);
  }
};

TEST_F(FolderObjectQueueTest, PopNeverHandsOutAnObjectWhoseFileStays) {
  StuckFolderQueue stuck("in", folder.c_str(), 1);
  for (const char* id : {"a-stuck", "b", "stuck1", "stuck2"}) {
    CTestEmail email(id, "x");
    ASSERT_EQ(stuck.Add(&email), kQueueOk);
  }
  // The pops follow the folder's listing order: "in_a_stuck.qzml" comes first, then "in_b.qzml",
  // and the stuck files last.
  std::unique_ptr<CStoredObject> first = stuck.PopFirst();
  ASSERT_NE(AsTestEmail(first), nullptr);
  EXPECT_EQ(AsTestEmail(first)->id, "a-stuck");
  std::unique_ptr<CStoredObject> second = stuck.PopNext();
  ASSERT_NE(AsTestEmail(second), nullptr);
  EXPECT_EQ(AsTestEmail(second)->id, "b");
  EXPECT_EQ(stuck.PopNext(), nullptr);  // the stuck ones are passed over
  EXPECT_EQ(FileNames(folder), (std::set<std::string>{"in_stuck1.qzml", "in_stuck2.qzml"}));
  EXPECT_EQ(stuck.GetCount(), 2);
}

TEST_F(FolderObjectQueueTest, DeletesReportMissingFilesAndKeepCountsTrue) {
  CTestEmail a("a", "aaa"), b("b", "bb");
  ASSERT_EQ(queue.Add(&a), kQueueOk);
  ASSERT_EQ(queue.Add(&b), kQueueOk);
  ASSERT_TRUE(fs::remove(QueueFile("in_a.qzml")));  // gone behind the queue's back
  EXPECT_EQ(queue.Delete(&a), kQueueFileFailed);
  // The count drops only when this queue removes a file itself, so a file lost to someone else
  // stays counted. The size total works the same way: 3 + 2 characters less the 2 of "b" leaves 3.
  EXPECT_EQ(queue.GetCount(), 2);
  EXPECT_EQ(queue.DeleteById("a"), kQueueFileFailed);
  EXPECT_EQ(queue.GetCount(), 2);
  EXPECT_EQ(queue.Delete(&b), kQueueOk);
  EXPECT_EQ(queue.GetCount(), 1);
  EXPECT_EQ(queue.GetTotalSize(), 3);

  // An object loaded from another queue: deleting it here never touches that file.
  CFolderObjectQueue other("in", root.Join("other/").c_str(), 1);
  ASSERT_EQ(other.Add(&b), kQueueOk);
  std::unique_ptr<CStoredObject> fromOther = other.LoadById("b");
  ASSERT_NE(fromOther, nullptr);
  // The object's path lies outside this queue's folder and is ignored. The name built from its
  // identifier, "in_b.qzml", is then looked for here, where that file was deleted above, so the
  // answer is a failure.
  EXPECT_EQ(queue.Delete(fromOther.get()), kQueueFileFailed);
  EXPECT_TRUE(fs::exists(root.Join("other/in_b.qzml")));
}

TEST_F(FolderObjectQueueTest, ByIdOperations) {
  for (const char* id : {"1", "2", "3"}) {
    CTestEmail email(id, "x");
    ASSERT_EQ(queue.Add(&email), kQueueOk);
  }
  EXPECT_EQ(queue.DeleteById("1"), kQueueOk);
  EXPECT_FALSE(fs::exists(QueueFile("in_1.qzml")));
  // Without an alternative folder the file goes to the bad-file folder, never away.
  EXPECT_EQ(queue.MoveToAltFolderById("2"), kQueueOk);
  EXPECT_TRUE(fs::exists(badFolder + "in_2.qzml"));
  EXPECT_EQ(queue.MoveToAltFolderById("2"), kQueueFileFailed);
  EXPECT_EQ(queue.MarkDeletedById("3"), kQueueOk);
  EXPECT_EQ(FileNames(folder), std::set<std::string>{"Deleted_3.qzml"});
  // The file no longer carries the queue's prefix, so the same identifier does not find it a
  // second time.
  EXPECT_EQ(queue.MarkDeletedById("3"), kQueueFileFailed);
  // Each of the three successful operations took one off the running count, although
  // "Deleted_3.qzml" still lies in the folder.
  EXPECT_EQ(queue.GetCount(), 0);

  // The backslash must come back as '/', the separator that the rest of the path handling uses.
  queue.SetAlternativeFolder(root.Join("alt\\").c_str());
  EXPECT_STREQ(queue.GetAlternativeFolder(), root.Join("alt/").c_str());
  CTestEmail four("4", "x");
  ASSERT_EQ(queue.Add(&four), kQueueOk);
  EXPECT_EQ(queue.MoveToAltFolderById("4"), kQueueOk);
  EXPECT_TRUE(fs::exists(root.Join("alt/in_4.qzml")));
}

TEST_F(FolderObjectQueueTest, MarkDeletedReplacesOnlyTheLeadingPrefix) {
  // The prefix also occurs in the folder's name and in the identifier.
  CFolderObjectQueue inbox("in", root.Join("inbox/").c_str(), 1);
  // The path ends in "inbox/in_within.qzml". Replacing the first "in" found would hit the folder's
  // name, and replacing each one would also turn the identifier into "withDeleted".
  CTestEmail email("within", "x");
  ASSERT_EQ(inbox.Add(&email), kQueueOk);
  EXPECT_EQ(inbox.MarkDeletedById("within"), kQueueOk);
  EXPECT_EQ(FileNames(root.Join("inbox/")), std::set<std::string>{"Deleted_within.qzml"});
}

class FolderQueueMoveTest : public FolderObjectQueueTest {
 protected:
  // An object as a queue hands it out: read from its file, neither flag set.
  std::unique_ptr<CStoredObject> Placed(const std::string& id, const std::string& payload) {
    // The added object carries the stored flag, so it is dropped and the file loaded again; the
    // fresh object has neither flag and reads from its file. Tests set a flag afterwards to choose
    // the kind of move.
    CTestEmail email(id, payload);
    EXPECT_EQ(queue.Add(&email), kQueueOk);
    return queue.LoadById(id.c_str());
  }

  std::string targetFolder = root.Join("target/");
  // The prefix differs from the source's, so a moved file must get a newly built name: "in_m.qzml"
  // becomes "out_m.qzml". The target is declared after its folder text, which it is built from.
  CFolderObjectQueue target{"out", targetFolder.c_str(), 1};
};

TEST_F(FolderQueueMoveTest, UnchangedObjectMovesItsFile) {
  std::unique_ptr<CStoredObject> object = Placed("m", "mail");
  ASSERT_EQ(object->IsStored(), 0);
  ASSERT_EQ(queue.MoveTo(object.get(), &target), kQueueOk);
  EXPECT_TRUE(FileNames(folder).empty());
  EXPECT_EQ(FileNames(targetFolder), std::set<std::string>{"out_m.qzml"});
  EXPECT_EQ(queue.GetCount(), 0);
  EXPECT_EQ(queue.GetTotalSize(), 0);
  EXPECT_EQ(target.GetCount(), 1);
  EXPECT_EQ(target.GetTotalSize(), 4);
  EXPECT_EQ(object->GetPath(), targetFolder + "out_m.qzml");
  EXPECT_NE(object->GetReader(), nullptr);
  // The object's path now lies in the target, and no "in_m.qzml" is left under the source's own
  // naming, so there is no file to move.
  EXPECT_EQ(queue.MoveTo(object.get(), &target), kQueueFileFailed);  // nothing left here
  EXPECT_EQ(queue.MoveTo(nullptr, &target), kQueueBadArguments);
  EXPECT_EQ(queue.MoveTo(object.get(), nullptr), kQueueBadArguments);
}

TEST_F(FolderQueueMoveTest, StoredObjectIsWrittenAnew) {
  std::unique_ptr<CStoredObject> object = Placed("s", "old");
  // The change exists only in memory. Renaming the old file would lose it, so the stored flag must
  // lead to a fresh write.
  AsTestEmail(object)->payload = "new state";
  object->SetStored(1);
  ASSERT_EQ(queue.MoveTo(object.get(), &target), kQueueOk);
  EXPECT_TRUE(FileNames(folder).empty());
  EXPECT_EQ(ReadTestFile(targetFolder + "out_s.qzml"), TestEmailFileBytes("s", "new state"));
  EXPECT_EQ(queue.GetCount(), 0);
  EXPECT_EQ(target.GetCount(), 1);
}

TEST_F(FolderQueueMoveTest, ModifiedObjectReachesTheTargetOnlyInItsNewState) {
  std::unique_ptr<CStoredObject> object = Placed("d", "old");
  AsTestEmail(object)->payload = "new";
  object->SetModified(1);
  ASSERT_EQ(queue.MoveTo(object.get(), &target), kQueueOk);
  EXPECT_TRUE(FileNames(folder).empty());
  EXPECT_EQ(ReadTestFile(targetFolder + "out_d.qzml"), TestEmailFileBytes("d", "new"));
  EXPECT_EQ(object->GetPath(), targetFolder + "out_d.qzml");
  EXPECT_EQ(target.GetCount(), 1);
  EXPECT_EQ(target.GetTotalSize(), 3);

  // The rewrite of the new state fails: the answer says so, and the file stays where it
  // was in its old state; the target never holds the state before the change.
  std::unique_ptr<CStoredObject> failing = Placed("f", "old");
  AsTestEmail(failing)->payload = "FAIL-WRITE";
  failing->SetModified(1);
  EXPECT_EQ(queue.MoveTo(failing.get(), &target), kQueueFileFailed);
  EXPECT_EQ(FileNames(targetFolder), std::set<std::string>{"out_d.qzml"});
  EXPECT_EQ(ReadTestFile(folder + "in_f.qzml"), TestEmailFileBytes("f", "old"));
  EXPECT_EQ(queue.GetCount(), 1);
  EXPECT_EQ(target.GetCount(), 1);
  // The running count could agree by mistake; a newly opened queue counts the files themselves.
  CFolderObjectQueue recount("out", targetFolder.c_str(), 1);
  EXPECT_EQ(recount.GetCount(), 1);
}

TEST_F(FolderQueueMoveTest, MoveIntoItselfKeepsTheFile) {
  std::unique_ptr<CStoredObject> object = Placed("self", "x");
  EXPECT_EQ(queue.MoveTo(object.get(), &queue), kQueueOk);
  // With the stored flag the object is written anew and its old file removed. Here both are the
  // same path, so removing the old file after the write would destroy the only copy.
  object->SetStored(1);
  EXPECT_EQ(queue.MoveTo(object.get(), &queue), kQueueOk);
  EXPECT_EQ(FileNames(folder), std::set<std::string>{"in_self.qzml"});
  EXPECT_EQ(queue.GetCount(), 1);
}

TEST_F(FolderQueueMoveTest, WholeFolderMovesAndCopies) {
  // The returned object is discarded at once; only the file it leaves in the folder matters here.
  Placed("1", "x");
  Placed("2", "y");
  EXPECT_EQ(queue.CopyFolderToPath(root.Join("copy").c_str()), kQueueOk);
  EXPECT_EQ(FileNames(root.Join("copy/")), (std::set<std::string>{"in_1.qzml", "in_2.qzml"}));
  EXPECT_EQ(queue.MoveFolderTo(&target), kQueueOk);
  EXPECT_TRUE(FileNames(folder).empty());
  // Both counts are taken from the folders again after the move, not adjusted file by file.
  EXPECT_EQ(queue.GetCount(), 0);
  EXPECT_EQ(target.GetCount(), 2);
}

TEST_F(FolderObjectQueueTest, SkipAndDeleteOlderThan) {
  const TimeValue now = ReadSystemClock();
  const char* ids[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    PlaceEmail(std::string("in_") + ids[i] + ".qzml", ids[i], "x");
    // The files are dated `now` - 3000, - 2000 and - 1000, so the limit `now` - 1500 used below
    // falls between "b" and "c".
    SetModifiedTime(QueueFile(std::string("in_") + ids[i] + ".qzml"), now - 3000 + 1000 * i);
  }
  EXPECT_EQ(queue.Skip(0), 0);
  EXPECT_EQ(queue.Skip(-2), 0);
  EXPECT_EQ(queue.Skip(-1), 4);  // three files and the step that met the end
  // After the end was met, the next step starts the walk over: two steps pass "a" and "b", which
  // leaves "c" for `GetNext`.
  EXPECT_EQ(queue.Skip(2), 2);
  EXPECT_EQ(AsTestEmail(queue.GetNext(1))->id, "c");
  // Rewinds the walk and takes "a". The skip below then needs two steps: "b" is older than the
  // limit, and "c" is the first file late enough.
  queue.GetFirst(0);
  EXPECT_EQ(queue.SkipUntilTime(now - 1500), 2);  // stops behind "c"
  EXPECT_EQ(queue.GetNext(1), nullptr);
  queue.GetFirst(0);
  // From behind "a" the steps are "b", "c" and the one that meets the end, which counts too.
  EXPECT_EQ(queue.SkipUntilTime(-1), 3);

  EXPECT_EQ(queue.DeleteOlderThan(now - 1500), 2);
  EXPECT_EQ(FileNames(folder), std::set<std::string>{"in_c.qzml"});
  EXPECT_EQ(queue.GetCount(), 1);
  PlaceEmail("in_d.qzml", "d", "x");
  const std::string temporary = QueueFile("qzpart00000000000000ff");
  ASSERT_TRUE(WriteTestFile(temporary, "x"));
  EXPECT_EQ(queue.DeleteOlderThan(-1), 1);  // the count, which has not seen "d"
  // Deleting everything means object files only; "c" and the uncounted "d" go, but a temporary
  // file may belong to a write in progress and stays.
  EXPECT_EQ(FileNames(folder), std::set<std::string>{"qzpart00000000000000ff"});
  EXPECT_EQ(queue.GetCount(), 0);
}

TEST_F(FolderObjectQueueTest, CreateItemFileAppearsWhenTheCallerCloses) {
  std::unique_ptr<CFileStream> stream = queue.CreateItemFile("EMAIL", "new");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetLength(), 26);
  ASSERT_EQ(stream->WriteText("content"), kStreamOk);
  EXPECT_FALSE(fs::exists(QueueFile("in_new.qzml")));
  // The length field starts at 16, behind the mark and the type word, each 8 long. The value is 33
  // - 26 = 7. It has to be written before `Close`, since closing gives the file its final name.
  ASSERT_EQ(stream->WriteLengthField(16, stream->GetLength() - 26), kStreamOk);
  ASSERT_EQ(stream->Close(), kStreamOk);
  EXPECT_EQ(ReadTestFile(QueueFile("in_new.qzml")), "QZVML100EMAIL            7content");

  std::unique_ptr<CFileStream> abandoned = queue.CreateItemFile("EMAIL   ", "gone");
  ASSERT_NE(abandoned, nullptr);
  EXPECT_EQ(abandoned->Delete(), kStreamOk);
  EXPECT_EQ(FileNames(folder), std::set<std::string>{"in_new.qzml"});
  // Eleven characters do not fit the eight of the type word, and the call is refused rather than
  // the word cut.
  EXPECT_EQ(queue.CreateItemFile("TOOLONGWORD", "x"), nullptr);
  EXPECT_EQ(queue.CreateItemFile("EMAIL   ", ""), nullptr);

  std::unique_ptr<CFileStream> reader = queue.OpenItemFile("new");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->GetLength(), 33);
  EXPECT_EQ(queue.OpenItemFile("absent"), nullptr);
}

TEST_F(FolderObjectQueueTest, ThreadsAddingTogetherKeepTheCount) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        // The thread number in the identifier keeps all 100 names apart, so no `Add` replaces
        // another thread's file and each one has to raise the count.
        CTestEmail email(std::to_string(t) + "-" + std::to_string(i), "xy");
        EXPECT_EQ(queue.Add(&email), kQueueOk);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(queue.GetCount(), kThreads * kEach);
  EXPECT_EQ(queue.GetTotalSize(), 2 * kThreads * kEach);
  EXPECT_EQ(FileNames(folder).size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(FolderObjectQueueTest, LockingChoices) {
  CSyncObject* original = queue.GetLock();
  queue.EnableLocking(0);
  // A zero flag changes nothing: the lock the queue already has stays in use.
  EXPECT_EQ(queue.GetLock(), original);
  queue.EnableLocking(1);
  EXPECT_NE(queue.GetLock(), nullptr);
  CFolderObjectQueue bare;
  EXPECT_FALSE(bare.UseSharedMutex());

  // Processes sharing the folder: a named mutex over it, kept in the data folder.
  SetNamedLockDataFolder(root.Join("data/").c_str());
  EXPECT_TRUE(queue.UseSharedMutex());
  CTestEmail email("shared", "x");
  EXPECT_EQ(queue.Add(&email), kQueueOk);
  // A pop runs other locking operations while it holds the lock, so the shared mutex must let the
  // same thread take it again.
  EXPECT_NE(queue.PopFirst(), nullptr);
  EXPECT_FALSE(fs::is_empty(root.Join("data/locks/")));
  SetNamedLockDataFolder(nullptr);
}

TEST_F(FolderObjectQueueTest, BadFileFolderLiesBesideTheQueue) {
  CXStr out;
  queue.GetBadFileFolder(out);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()), badFolder);
  // A relative folder of one part has no parent text, so the result is "bad/" without a leading
  // folder.
  CFolderObjectQueue relative("in", "spool", 1);
  relative.GetBadFileFolder(out);
  EXPECT_STREQ(out.GetTextOrEmpty(), "bad/");
  // Beside "/var/q/bad/" the bad-file folder would be the queue's own folder, and bad files would
  // never leave it. It is therefore placed one level deeper. Nothing is created, as neither queue
  // is opened.
  CFolderObjectQueue named("in", "/var/q/bad", 1);
  named.GetBadFileFolder(out);
  EXPECT_STREQ(out.GetTextOrEmpty(), "/var/q/bad/bad/");
}

}  // namespace
