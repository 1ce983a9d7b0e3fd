// Tests of a web folder's file operations: URL mapping (hostile paths too), the quota and
// the usage count in bytes (also counted off the caller's thread), DELETE (a folder a few
// entries at a time), COPY and MOVE with Overwrite and the kinds of source and target,
// PROPPATCH, and the hrefs and properties of listings.
#include "mailserver/webapps/webfolders/web_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mailserver/webapps/webdav/testing/dav_requests.h"
#include "mailserver/webapps/webfolders/web_folder_removals.h"
#include "mailserver/webapps/webfolders/web_folder_tree_removal.h"
#include "mailserver/webapps/webfolders/web_folder_usage_counter.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/date_parse.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/folders/data_acl.h"

namespace {

namespace fs = std::filesystem;

class WebFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root.Join("share/sub"));
    fs::create_directories(root.Join("shareX"));
    collection.SetURI("/Docs");
    collection.SetPath(root.Join("share").c_str());
    collection.quota = 0;
  }

  int32_t Put(const std::string& path, const std::string& body) {
    CDAVRequest request("PUT", path, "", body);
    CSZList allow;
    return collection.Put(nullptr, CStr(path.c_str()), request.request(), allow);
  }

  int32_t CopyMove(const std::string& from, const std::string& to, bool isCopy,
                   const std::string& headers = "") {
    CDAVRequest request(isCopy ? "COPY" : "MOVE", from, headers);
    return collection.CopyMove(nullptr, CStr(from.c_str()), CStr(to.c_str()), request.request(),
                               isCopy);
  }

  std::string List(const std::string& path, int32_t depth, const std::string& agent = "",
                   const std::string& requested = "") {
    CDAVRequest request("PROPFIND", path, agent.empty() ? "" : "User-Agent: " + agent + "\r\n");
    CXMLDocument document(1);
    CXMLNode* properties = nullptr;
    if (!requested.empty()) {
      const std::string text = "<D:prop xmlns:D=\"DAV:\">" + requested + "</D:prop>";
      document.Parse(static_cast<int32_t>(text.size()), text.c_str());
      properties = document.root->GetFirstChild();
    }
    CDAVResponseList responses;
    const int32_t status = collection.List(nullptr, request.request(), CStr(path.c_str()),
                                           "http://h/Docs", depth, properties, responses);
    // The listed resource first, then its members, which come in the file system's order.
    std::vector<std::string> hrefs;
    for (const auto& response : responses) hrefs.emplace_back(response->href.GetTextOrEmpty());
    if (!hrefs.empty()) std::sort(hrefs.begin() + 1, hrefs.end());
    std::string out = std::to_string(status);
    for (const std::string& href : hrefs) out += " " + href;
    return out;
  }

  ScopedTestFolder root;
  CWebFolder collection;
};

TEST_F(WebFolderTest, MapsOnlyPlainPathsInsideTheFolder) {
  WriteTestFile(root.Join("secret"), "s");
  WriteTestFile(root.Join("share/sub/inner.txt"), "i");
  fs::create_symlink(root.Join("secret"), root.Join("share/to-secret"));
  fs::create_directory_symlink(root.Join("shareX"), root.Join("share/to-sibling"));
  fs::create_symlink(root.Join("share/sub/inner.txt"), root.Join("share/to-inner"));
  fs::create_symlink(root.Join("shareX/not-yet"), root.Join("share/dangling"));
  const std::string folder = root.Join("share/");
  const struct {
    const char* url;
    const char* mapped;  // null: refused
  } cases[] = {
      {"/Docs", ""},
      {"/docs/", ""},
      {"/DOCS/sub/inner.txt", "sub/inner.txt"},
      {"/Docs/new file+1.txt", "new file+1.txt"},
      {"/Docs//sub", "sub"},
      {"/Docs/sub/", "sub"},
      {"/Docs/sub\\inner.txt", nullptr},
      {"/Docs/\\sub", nullptr},
      {"/Docs/to-inner", "to-inner"},
      {"/Docs/../secret", nullptr},
      {"/Docs/sub/../../secret", nullptr},
      {"/Docs/./sub", nullptr},
      {"/Docs/sub//inner.txt", nullptr},
      {"/Docs/to-secret", nullptr},
      {"/Docs/to-sibling/x", nullptr},
      {"/Docs/dangling", nullptr},
      {"/Docs/..", nullptr},
  };
  for (const auto& c : cases) {
    CStr out;
    const int32_t mapped = collection.MapPath(CStr(c.url), out);
    EXPECT_EQ(mapped, c.mapped != nullptr ? 1 : 0) << c.url;
    if (c.mapped != nullptr) {
      std::string expected = folder + c.mapped;
      if (expected.back() == '/') expected.pop_back();
      EXPECT_EQ(out.GetTextOrEmpty(), expected) << c.url;
    }
  }
  CWebFolder unset;
  CStr out;
  EXPECT_EQ(unset.MapPath(CStr("/x"), out), 0);
}

// The hidden place of removals is reached by no spelling: its name in any letter case
// is refused wherever it stands, and so is another name for the same folder (here a
// link, as a file system that folds "\u017f" to "s" would give one). Names that merely
// look alike still map.
TEST_F(WebFolderTest, NoSpellingReachesTheHiddenPlace) {
  const std::string hidden = root.Join("share/") + kWebFolderRemovalsName;
  fs::create_directories(hidden + "/7");
  WriteTestFile(hidden + "/7/secret.txt", "s");
  fs::create_directory_symlink(hidden, root.Join("share/.webfolder-removal\u017f"));
  const struct {
    const char* url;
    bool mapped;
  } cases[] = {
      {"/Docs/.webfolder-removals/7/secret.txt", false},
      {"/Docs/.WEBFOLDER-REMOVALS/7/secret.txt", false},
      {"/Docs/.Webfolder-Removals", false},
      {"/Docs/sub/.WebFolder-Removals/new", false},
      {"/Docs/.webfolder-removal\u017f/7/secret.txt", false},
      {"/Docs/.webfolder-removal\u017f", false},
      {"/Docs/.webfolder-removals-old", true},
      {"/Docs/webfolder-removals", true},
      {"/Docs/sub/new.txt", true},
  };
  for (const auto& c : cases) {
    CStr out;
    EXPECT_EQ(collection.MapPath(CStr(c.url), out), c.mapped ? 1 : 0) << c.url;
  }
}

// A count pauses the removals inside the folder it walks and no other: a tree deleted in
// another folder while the count runs is removed before the count ends, and one deleted
// in the counted folder (the control) waits whole until it has ended.
TEST_F(WebFolderTest, ACountPausesOnlyTheRemovalsOfItsOwnFolder) {
  CWebFolderRemovals removals;
  for (const char* name : {"counted", "other"}) {
    const std::string doomed = root.Join(name) + "/doomed/";
    fs::create_directories(doomed);
    for (int n = 0; n < 500; ++n) WriteTestFile(doomed + "f" + std::to_string(n), "x");
  }
  const auto hidden = [&](const char* name) { return root.Join(name) + "/" + kWebFolderRemovalsName; };
  bool otherEnded = false;
  size_t countedLeft = 0;
  removals.CountStill((root.Join("counted") + "/").c_str(), [&] {
    EXPECT_EQ(removals.Hide((root.Join("counted") + "/").c_str(), {root.Join("counted") + "/doomed"}).moved, 1);
    EXPECT_EQ(removals.Hide((root.Join("other") + "/").c_str(), {root.Join("other") + "/doomed"}).moved, 1);
    otherEnded = WaitFor([&] { return !fs::exists(hidden("other")); }, 60000);
    size_t entries = 0;
    for (auto at = fs::recursive_directory_iterator(hidden("counted")); at != fs::recursive_directory_iterator(); ++at) {
      ++entries;
    }
    countedLeft = entries;
  });
  EXPECT_TRUE(otherEnded);
  // The removal's folder, the tree's folder and its files.
  EXPECT_EQ(countedLeft, 2u + 500u);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(hidden("counted")); }, 60000));
}

// A hidden place the worker finds empty while a count walks its folder stays only until
// the count ends: the worker is woken then, not left to its long idle rest. The removal
// in another folder shows that the worker passed over the counted one during the count.
TEST_F(WebFolderTest, AHiddenPlaceKeptForACountGoesWhenTheCountEnds) {
  CWebFolderRemovals removals;
  const auto hidden = [&](const char* name) { return root.Join(name) + "/" + kWebFolderRemovalsName; };
  bool otherEnded = false;
  bool countedKept = false;
  fs::create_directories(root.Join("counted"));
  fs::create_directories(root.Join("other"));
  removals.CountStill((root.Join("counted") + "/").c_str(), [&] {
    // Hidden places as a stop left them: an empty one, and one with a removal in it.
    fs::create_directories(hidden("counted"));
    fs::create_directories(hidden("other") + "/9/left");
    WriteTestFile(hidden("other") + "/9/left/over.txt", "left over");
    removals.Resume((root.Join("counted") + "/").c_str());
    removals.Resume((root.Join("other") + "/").c_str());
    otherEnded = WaitFor([&] { return !fs::exists(hidden("other")); });
    countedKept = fs::exists(hidden("counted"));
  });
  ASSERT_TRUE(otherEnded);
  EXPECT_TRUE(countedKept);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(hidden("counted")); }));
}

TEST_F(WebFolderTest, WritesThatAddBytesStayBelowTheQuotaCountedInBytes) {
  WriteTestFile(root.Join("share/old.bin"), std::string(1000, 'o'));
  WriteTestFile(root.Join("share/big.bin"), std::string(10 * 1024, 'b'));
  collection.RecountUsage();
  // The files' bytes and a 4,096-byte block for sub and each file.
  EXPECT_EQ(collection.GetUsedBytes(), 11240 + 3 * 4096);
  EXPECT_EQ(collection.usedKB, 22);
  EXPECT_EQ(collection.count, 4);  // the folder, sub, two files
  EXPECT_GT(collection.modutc, 0);

  // 3,000 bytes over 1,000: 2,000 more.
  EXPECT_EQ(Put("/Docs/old.bin", std::string(3000, 'n')), 200);
  EXPECT_EQ(collection.GetUsedBytes(), 25528);
  EXPECT_EQ(collection.usedKB, 24);
  EXPECT_EQ(ReadTestFile(root.Join("share/old.bin")), std::string(3000, 'n'));

  // 30 KB are 30,720 bytes: a new file's bytes and block reaching them exactly are
  // refused, one byte short are not, and a refused write leaves the folder as it was.
  collection.quota = 30;
  EXPECT_EQ(Put("/Docs/new.bin", std::string(1096, 'x')), 507);
  EXPECT_FALSE(fs::exists(root.Join("share/new.bin")));
  EXPECT_EQ(Put("/Docs/new.bin", std::string(1095, 'x')), 201);
  EXPECT_EQ(Put("/Docs/new.bin", std::string(1096, 'x')), 507);
  EXPECT_EQ(ReadTestFile(root.Join("share/new.bin")), std::string(1095, 'x'));
  EXPECT_EQ(CopyMove("/Docs/old.bin", "/Docs/copy.bin", true), 507);
  EXPECT_EQ(Put("/Docs/empty.txt", ""), 507);  // its block alone
  EXPECT_FALSE(fs::exists(root.Join("share/copy.bin")));
  EXPECT_FALSE(fs::exists(root.Join("share/empty.txt")));
  // Writes that shrink the folder always pass.
  EXPECT_EQ(Put("/Docs/big.bin", ""), 200);
  EXPECT_EQ(collection.GetUsedBytes(), 20479);

  // The count follows each write: an empty file its block, a move nothing; a copy counts
  // its bytes and block, less those of the file it replaces; a move onto a file takes
  // that file's away.
  collection.quota = 0;
  EXPECT_EQ(Put("/Docs/empty.txt", ""), 201);
  EXPECT_EQ(CopyMove("/Docs/old.bin", "/Docs/sub/old.bin", false), 200);
  EXPECT_EQ(collection.GetUsedBytes(), 24575);
  EXPECT_EQ(CopyMove("/Docs/sub/old.bin", "/Docs/copy.bin", true), 200);
  EXPECT_EQ(collection.GetUsedBytes(), 31671);
  EXPECT_EQ(CopyMove("/Docs/new.bin", "/Docs/copy.bin", true), 200);
  EXPECT_EQ(collection.GetUsedBytes(), 29766);
  EXPECT_EQ(CopyMove("/Docs/new.bin", "/Docs/sub/old.bin", false), 200);
  EXPECT_EQ(collection.GetUsedBytes(), 22670);
  EXPECT_EQ(CopyMove("/Docs/copy.bin", "/Docs/copy.bin", false), 200);
  EXPECT_EQ(collection.GetUsedBytes(), 22670);
  // The count kept is the count made.
  collection.RecountUsage();
  EXPECT_EQ(collection.GetUsedBytes(), 22670);

  // PUT onto a folder or outside: refused; into a missing folder: a conflict, and no
  // folder is made.
  EXPECT_EQ(Put("/Docs/sub", "x"), 403);
  EXPECT_EQ(Put("/Docs/none/x.txt", "x"), 409);
  EXPECT_FALSE(fs::exists(root.Join("share/none")));
  EXPECT_EQ(Put("/Docs/../escape.txt", "x"), 403);
  EXPECT_FALSE(fs::exists(root.Join("escape.txt")));
}

// Holds the counter's worker after each count until the test lets it go on, so that a
// count asked meanwhile stays queued, its walk not begun.
class CountGate {
 public:
  void AfterCount() {
    std::unique_lock<std::mutex> hold(lock);
    ++counted;
    changed.notify_all();
    changed.wait(hold, [this] { return permits > 0; });
    --permits;
  }
  bool WaitForCounts(int wanted) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::minutes(1), [&] { return counted >= wanted; });
  }
  void Let(int more) {
    std::lock_guard<std::mutex> hold(lock);
    permits += more;
    changed.notify_all();
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  int counted = 0;
  int permits = 0;
};

// With a counter the folder is counted on the counter's thread: until the count is done
// writes are judged on the last known count (nothing for a folder never counted; files
// laid on the disk behind the folder's back are not in it yet), and the count, once done,
// holds those files and every write made before its walk began, each once.
TEST_F(WebFolderTest, ACountOffTheLoopLeavesWritesTheLastKnownCount) {
  WriteTestFile(root.Join("share/a.bin"), std::string(1000, 'a'));
  CountGate gate;
  CWebFolderUsageCounter counter([&gate] { gate.AfterCount(); });
  // Whatever the test's end, the gate opens before the counter stops.
  struct Opener {
    CountGate& gate;
    ~Opener() { gate.Let(1000); }
  } opener{gate};
  // A count of another folder keeps the worker at the gate.
  const std::shared_ptr<CWebFolderRecount> other = counter.Ask(root.Join("shareX").c_str(), nullptr);
  ASSERT_TRUE(gate.WaitForCounts(1));
  collection.SetUsageCounter(&counter);

  EXPECT_EQ(collection.GetUsedBytes(), 0);
  ASSERT_NE(collection.GetFirstCount(), nullptr);
  EXPECT_EQ(Put("/Docs/new.txt", "0123456789"), 201);
  EXPECT_EQ(collection.GetUsedBytes(), 10 + 4096);
  gate.Let(1);
  ASSERT_TRUE(gate.WaitForCounts(2));
  // a.bin, new.txt and sub.
  const int64_t first = 1000 + 10 + 3 * 4096;
  EXPECT_EQ(collection.GetUsedBytes(), first);
  EXPECT_EQ(collection.count, 4);
  EXPECT_EQ(collection.GetFirstCount(), nullptr);

  WriteTestFile(root.Join("share/behind.bin"), std::string(500, 'b'));
  collection.RefreshUsage();
  EXPECT_EQ(collection.GetUsedBytes(), first);
  EXPECT_EQ(Put("/Docs/c.txt", std::string(20, 'c')), 201);
  EXPECT_EQ(collection.GetUsedBytes(), first + 20 + 4096);
  EXPECT_EQ(collection.GetFirstCount(), nullptr);  // counted before: nothing to wait for
  gate.Let(1);
  ASSERT_TRUE(gate.WaitForCounts(3));
  const int64_t second = first + 500 + 4096 + 20 + 4096;
  EXPECT_EQ(collection.GetUsedBytes(), second);
  collection.RecountUsage();
  EXPECT_EQ(collection.GetUsedBytes(), second);

  // Emptied behind its back (as WEBFOLDERCLEAR does), the folder counts from nothing.
  for (const char* name : {"a.bin", "new.txt", "behind.bin", "c.txt"}) fs::remove(root.Join("share/") + name);
  collection.usedKB = -1;
  EXPECT_EQ(collection.GetUsedBytes(), 0);
  EXPECT_EQ(Put("/Docs/d.txt", "d"), 201);
  gate.Let(1);
  ASSERT_TRUE(gate.WaitForCounts(4));
  EXPECT_EQ(collection.GetUsedBytes(), 1 + 2 * 4096);  // d.txt and sub
}

TEST_F(WebFolderTest, PutReplacesTheWholeFileAndKeepsItsMode) {
  const std::string path = root.Join("share/doc.txt");
  WriteTestFile(path, "first version");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(Put("/Docs/doc.txt", "second"), 200);
  EXPECT_EQ(ReadTestFile(path), "second");
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  // No temporary file is left beside it.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(root.Join("share"))) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // sub and doc.txt
}

TEST_F(WebFolderTest, MkColAndDelete) {
  CDAVRequest mkcol("MKCOL", "/Docs/a/b");
  // No parent is made: the missing one is a conflict.
  EXPECT_EQ(collection.MkCol(nullptr, CStr("/Docs/a/b"), mkcol.request()), 409);
  EXPECT_FALSE(fs::exists(root.Join("share/a")));
  EXPECT_EQ(collection.MkCol(nullptr, CStr("/Docs/a"), mkcol.request()), 200);
  EXPECT_EQ(collection.MkCol(nullptr, CStr("/Docs/a/b"), mkcol.request()), 200);
  EXPECT_TRUE(fs::is_directory(root.Join("share/a/b")));
  EXPECT_EQ(collection.MkCol(nullptr, CStr("/Docs/a/b"), mkcol.request()), 405);
  WriteTestFile(root.Join("share/plain"), "p");
  EXPECT_EQ(collection.MkCol(nullptr, CStr("/Docs/plain"), mkcol.request()), 405);
  EXPECT_EQ(collection.MkCol(nullptr, CStr("/Docs/../made"), mkcol.request()), 403);
  EXPECT_FALSE(fs::exists(root.Join("made")));

  WriteTestFile(root.Join("share/a/b/f.bin"), std::string(4096, 'f'));
  collection.RecountUsage();
  const int32_t before = collection.usedKB;
  CDAVRequest del("DELETE", "/Docs/a");
  EXPECT_EQ(collection.Delete(nullptr, CStr("/Docs/a"), del.request()), 200);
  EXPECT_FALSE(fs::exists(root.Join("share/a")));
  EXPECT_EQ(collection.usedKB, before - 16);  // the file's bytes, and a block for a, b and the file
  EXPECT_EQ(collection.Delete(nullptr, CStr("/Docs/a"), del.request()), 404);
  EXPECT_EQ(collection.Delete(nullptr, CStr("/Docs/plain"), del.request()), 200);
  EXPECT_EQ(collection.Delete(nullptr, CStr("/Docs/"), del.request()), 403);
  EXPECT_TRUE(fs::exists(root.Join("share")));
}

TEST_F(WebFolderTest, DeleteWithIfReleasesTheLockAndDeletes) {
  WriteTestFile(root.Join("share/locked.txt"), "l");
  CDAVLockable* lock = collection.AddLock("/Docs/locked.txt");
  lock->locked = 1;
  lock->holders->Update("alice", "w");
  const std::string ifHeader = std::string("If: (<") + lock->token.GetTextOrEmpty() + ">)\r\n";
  std::unique_ptr<CWebSession> bob = SessionOf("bob");
  std::unique_ptr<CWebSession> alice = SessionOf("alice");
  {
    // The request layer enforces locks (webdav_server.h); called directly, bob's delete goes
    // through, and alice's lock stays hers.
    CDAVRequest request("DELETE", "/Docs/locked.txt", ifHeader);
    EXPECT_EQ(collection.Delete(bob.get(), CStr("/Docs/locked.txt"), request.request()), 200);
    EXPECT_EQ(collection.locks.GetCount(), 1u);
  }
  WriteTestFile(root.Join("share/locked.txt"), "l");
  {
    CDAVRequest request("DELETE", "/Docs/locked.txt", ifHeader);
    EXPECT_EQ(collection.Delete(alice.get(), CStr("/Docs/locked.txt"), request.request()), 200);
    EXPECT_TRUE(collection.locks.IsEmpty());
    EXPECT_FALSE(fs::exists(root.Join("share/locked.txt")));
  }
}

TEST_F(WebFolderTest, CopyAndMoveHonourOverwrite) {
  WriteTestFile(root.Join("share/a.txt"), "a");
  WriteTestFile(root.Join("share/b.txt"), "b");
  EXPECT_EQ(CopyMove("/Docs/a.txt", "/Docs/b.txt", true, "Overwrite: F\r\n"), 412);
  EXPECT_EQ(CopyMove("/Docs/a.txt", "/Docs/b.txt", false, "Overwrite: F\r\n"), 412);
  EXPECT_EQ(ReadTestFile(root.Join("share/b.txt")), "b");
  EXPECT_EQ(CopyMove("/Docs/a.txt", "/Docs/b.txt", true), 200);
  EXPECT_EQ(ReadTestFile(root.Join("share/b.txt")), "a");
  EXPECT_EQ(CopyMove("/Docs/a.txt", "/Docs/new/deep/c.txt", true, "Overwrite: F\r\n"), 409);
  EXPECT_EQ(CopyMove("/Docs/a.txt", "/Docs/new/deep/c.txt", false), 409);
  EXPECT_FALSE(fs::exists(root.Join("share/new")));
  fs::create_directories(root.Join("share/new/deep"));
  EXPECT_EQ(CopyMove("/Docs/a.txt", "/Docs/new/deep/c.txt", true, "Overwrite: F\r\n"), 200);
  EXPECT_EQ(ReadTestFile(root.Join("share/new/deep/c.txt")), "a");
  EXPECT_EQ(CopyMove("/Docs/a.txt", "/Docs/moved.txt", false), 200);
  EXPECT_FALSE(fs::exists(root.Join("share/a.txt")));
  EXPECT_EQ(CopyMove("/Docs/sub", "/Docs/sub2", false), 200);  // folders move whole
  EXPECT_TRUE(fs::is_directory(root.Join("share/sub2")));
  EXPECT_EQ(CopyMove("/Docs/sub2", "/Docs/sub3", true), 403);  // COPY takes single files
  EXPECT_EQ(CopyMove("/Docs/missing", "/Docs/x", true), 403);
  EXPECT_EQ(CopyMove("/Docs/moved.txt", "/Docs/../out.txt", false), 403);
  EXPECT_FALSE(fs::exists(root.Join("out.txt")));
}

// The kinds of source and target decide at once, before anything is counted or moved:
// only a file is copied, a file never replaces a folder nor a folder a file, and a
// folder replaces only an empty one. Refusals leave the folder and its count as they
// were; a folder moved onto an empty one takes that one's block away.
TEST_F(WebFolderTest, TheKindsDecideCopyAndMoveOntoFolders) {
  WriteTestFile(root.Join("share/f.txt"), "file");
  WriteTestFile(root.Join("share/sub/kept.txt"), "kept");
  fs::create_directories(root.Join("share/empty"));
  fs::create_directories(root.Join("share/tree/inner"));
  fs::create_directory_symlink("sub", root.Join("share/sub-link"));
  collection.RecountUsage();
  const int64_t before = collection.GetUsedBytes();
  const struct {
    const char* from;
    const char* to;
    bool isCopy;
  } refused[] = {
      {"/Docs/f.txt", "/Docs/sub", true},     {"/Docs/f.txt", "/Docs/sub", false},
      {"/Docs/f.txt", "/Docs/empty", true},   {"/Docs/f.txt", "/Docs/empty", false},
      {"/Docs/tree", "/Docs/sub", false},     {"/Docs/tree", "/Docs/f.txt", false},
      {"/Docs/tree", "/Docs/empty", true},    {"/Docs/sub-link", "/Docs/copy", true},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(CopyMove(c.from, c.to, c.isCopy), 403) << c.from << " " << c.to << " " << c.isCopy;
  }
  EXPECT_EQ(ReadTestFile(root.Join("share/sub/kept.txt")), "kept");
  EXPECT_EQ(ReadTestFile(root.Join("share/f.txt")), "file");
  EXPECT_TRUE(fs::is_directory(root.Join("share/tree/inner")));
  EXPECT_FALSE(fs::exists(root.Join("share/copy")));
  EXPECT_EQ(collection.GetUsedBytes(), before);

  EXPECT_EQ(CopyMove("/Docs/tree", "/Docs/empty", false), 200);
  EXPECT_TRUE(fs::is_directory(root.Join("share/empty/inner")));
  EXPECT_EQ(collection.GetUsedBytes(), before - 4096);
  collection.RecountUsage();
  EXPECT_EQ(collection.GetUsedBytes(), before - 4096);
}

// A folder is removed a few entries at a time: nothing goes before the first step, what
// it took away grows with each step, links in the tree go as links (what they point to
// stays), and the folder itself goes last.
TEST_F(WebFolderTest, AFolderIsRemovedAFewEntriesAtATime) {
  WriteTestFile(root.Join("share/sub/kept.txt"), "kept");
  for (const char* name : {"doomed/a.bin", "doomed/deep/b.bin", "doomed/deep/deeper/c.bin", "doomed/d/e.bin"}) {
    fs::create_directories(fs::path(root.Join("share/") + name).parent_path());
    WriteTestFile(root.Join("share/") + name, std::string(1000, 'x'));
  }
  fs::create_directory_symlink("../sub", root.Join("share/doomed/to-sub"));
  fs::create_symlink("../sub/kept.txt", root.Join("share/doomed/deep/to-kept"));
  collection.RecountUsage();
  const int64_t before = collection.GetUsedBytes();
  auto taken = std::make_shared<int64_t>(0);
  CWebFolderTreeRemoval removal(root.Join("share/doomed").c_str(), taken);
  EXPECT_TRUE(fs::exists(root.Join("share/doomed/a.bin")));
  int steps = 0;
  int64_t last = 0;
  while (removal.Next(2)) {
    ++steps;
    EXPECT_GE(*taken, last);
    last = *taken;
    ASSERT_LT(steps, 100);
  }
  EXPECT_GT(steps, 3);
  EXPECT_EQ(removal.GetStatus(), 200);
  EXPECT_FALSE(fs::exists(root.Join("share/doomed")));
  EXPECT_EQ(ReadTestFile(root.Join("share/sub/kept.txt")), "kept");
  // Four files of 1,000 bytes, and a block for each of them, the two links and the four
  // folders.
  EXPECT_EQ(*taken, 4000 + 10 * 4096);
  // A collection without a remover removes a folder whole on DELETE, and the count
  // follows.
  fs::create_directories(root.Join("share/again/x"));
  CDAVRequest request("DELETE", "/Docs/again");
  EXPECT_EQ(collection.Delete(nullptr, CStr("/Docs/again"), request.request()), 200);
  EXPECT_FALSE(fs::exists(root.Join("share/again")));
  EXPECT_EQ(collection.GetUsedBytes(), before - 2 * 4096);
}

// A DELETE never adds to the usage (the hidden place of removals and its folders cost
// nothing), and a small folder is removed before the DELETE is answered: a write the
// quota had no room for fits right after it. A large folder gives its room back as the
// remover takes it away, and the usage ends as the disk's. Before, the hidden place's two
// folders were charged until the remover ran, so a full folder stayed full right after
// a DELETE.
TEST_F(WebFolderTest, ADeletedFolderGivesItsRoomBackAtOnce) {
  CWebFolderRemovals removals;
  collection.SetRemovals(&removals);
  fs::create_directories(root.Join("share/small/in"));
  fs::create_directories(root.Join("share/large"));
  for (int n = 0; n < 500; ++n) WriteTestFile(root.Join("share/large/") + std::to_string(n), "");
  collection.RecountUsage();
  const int64_t before = collection.GetUsedBytes();
  collection.quota = static_cast<int32_t>((before + kWebFolderEntryBytes) / 1024);
  EXPECT_EQ(Put("/Docs/new.txt", ""), 507);
  CDAVRequest request("DELETE", "/Docs/small");
  EXPECT_EQ(collection.Delete(nullptr, CStr("/Docs/small"), request.request()), 200);
  EXPECT_EQ(collection.GetUsedBytes(), before - 2 * kWebFolderEntryBytes);
  EXPECT_EQ(Put("/Docs/new.txt", ""), 201);
  EXPECT_EQ(collection.Delete(nullptr, CStr("/Docs/large"), request.request()), 200);
  EXPECT_LE(collection.GetUsedBytes(), before - kWebFolderEntryBytes);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(root.Join("share/") + kWebFolderRemovalsName); }));
  // sub and new.txt.
  EXPECT_EQ(collection.GetUsedBytes(), 2 * kWebFolderEntryBytes);
}

TEST_F(WebFolderTest, PropPatchAcceptsAndSetsTheModificationTime) {
  WriteTestFile(root.Join("share/p.txt"), "p");
  const std::string body =
      "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:set><D:prop>"
      "<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified><Z:color>red</Z:color>"
      "</D:prop></D:set><D:remove><D:prop><Z:size/></D:prop></D:remove></D:propertyupdate>";
  CXMLDocument document(1);
  ASSERT_EQ(document.Parse(static_cast<int32_t>(body.size()), body.c_str()), 0);
  CDAVRequest request("PROPPATCH", "/Docs/p.txt");
  CDAVResponse response("http://h/Docs/p.txt");
  ASSERT_EQ(collection.PropPatch(nullptr, request.request(), CStr("/Docs/p.txt"),
                                 document.root.get(), response),
            200);
  ASSERT_EQ(response.propStats.size(), 3u);
  EXPECT_EQ(response.propStats[0]->GetStatus(), 200);
  EXPECT_STREQ(response.propStats[0]->GetFirstChild()->GetName(), "getlastmodified");
  EXPECT_EQ(response.propStats[1]->GetStatus(), 200);
  EXPECT_STREQ(response.propStats[1]->GetFirstChild()->GetName(), "color");
  EXPECT_EQ(response.propStats[2]->GetStatus(), 403);
  struct stat status {};
  ASSERT_EQ(stat(root.Join("share/p.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 784111777);

  // A text that is no date: the start of 1970.
  const std::string noDate =
      "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><D:getlastmodified>soon"
      "</D:getlastmodified></D:prop></D:set></D:propertyupdate>";
  CXMLDocument second(1);
  ASSERT_EQ(second.Parse(static_cast<int32_t>(noDate.size()), noDate.c_str()), 0);
  CDAVResponse again("http://h/Docs/p.txt");
  EXPECT_EQ(collection.PropPatch(nullptr, request.request(), CStr("/Docs/p.txt"),
                                 second.root.get(), again),
            200);
  ASSERT_EQ(stat(root.Join("share/p.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 0);
  CDAVResponse missing("x");
  EXPECT_EQ(collection.PropPatch(nullptr, request.request(), CStr("/Docs/none"),
                                 second.root.get(), missing),
            404);
}

TEST_F(WebFolderTest, ListingHrefsAndDepth) {
  WriteTestFile(root.Join("share/a b&c.txt"), "1");
  WriteTestFile(root.Join("share/no-extension"), "2");
  WriteTestFile(root.Join("share/sub/inner.txt"), "3");
  fs::create_directories(root.Join("share/f\xC3\xBCr #1"));
  EXPECT_EQ(List("/Docs", 0), "200 http://h/Docs");
  EXPECT_EQ(List("/Docs/", 1),
            "200 http://h/Docs http://h/Docs/a%20b%26c.txt "
            "http://h/Docs/f%C3%BCr%20%231 http://h/Docs/no-extension http://h/Docs/sub");
  EXPECT_EQ(List("/Docs/sub", 1), "200 http://h/Docs/sub http://h/Docs/sub/inner.txt");
  EXPECT_EQ(List("/Docs/sub/inner.txt", 1), "200 http://h/Docs/sub/inner.txt");
  EXPECT_EQ(List("/Docs/missing", 1), "404");
  EXPECT_EQ(List("/Docs/../", 1), "403");
  // Darwin clients get names unencoded (the writer still escapes them for XML).
  EXPECT_EQ(List("/Docs/", 1, "WebDAVFS/3.0 (03008000) Darwin/21.0.0 (x86_64)"),
            "200 http://h/Docs http://h/Docs/a b&c.txt http://h/Docs/f\xC3\xBCr #1 "
            "http://h/Docs/no-extension http://h/Docs/sub");
}

TEST_F(WebFolderTest, ListedFilesReportTheirOwnLocks) {
  WriteTestFile(root.Join("share/l.txt"), "1");
  WriteTestFile(root.Join("share/m.txt"), "2");
  CDAVLockable* lock = collection.AddLock("/Docs/l.txt");
  lock->locked = 1;
  CDAVRequest request("PROPFIND", "/Docs/");
  CDAVResponseList responses;
  const std::string wanted = "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery/></D:prop>";
  CXMLDocument document(1);
  document.Parse(static_cast<int32_t>(wanted.size()), wanted.c_str());
  ASSERT_EQ(collection.List(nullptr, request.request(), CStr("/Docs/"), "http://h/Docs", 1,
                            document.root->GetFirstChild(), responses),
            200);
  ASSERT_EQ(responses.size(), 4u);  // the folder, l.txt, m.txt, sub
  auto lockDiscoveryOf = [&](const std::string& href) -> const CXMLNode* {
    for (const auto& response : responses) {
      if (href == response->href.GetTextOrEmpty()) return response->propStats[0]->GetFirstChild();
    }
    return nullptr;
  };
  ASSERT_NE(lockDiscoveryOf("http://h/Docs/l.txt"), nullptr);
  EXPECT_NE(lockDiscoveryOf("http://h/Docs/l.txt")->GetFirstChild(), nullptr);
  ASSERT_NE(lockDiscoveryOf("http://h/Docs/m.txt"), nullptr);
  EXPECT_EQ(lockDiscoveryOf("http://h/Docs/m.txt")->GetFirstChild(), nullptr);
}

}  // namespace
