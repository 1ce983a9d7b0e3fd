// Tests of CDirectoryScan against what find and ls see on a tree built by the test: the
// walk's names, kinds and order, flags and patterns, the reuse of spare entries, tree
// copies compared byte for byte, moves, pattern copies and deletes, counts, times, and
// the timing self-test.
#include "shared/base/files/directory_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "shared/base/files/directory_scan_self_test.h"
#include "shared/base/files/testing/test_tree.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

using test_tree::BuildTree;
using test_tree::Find;
using test_tree::SplitNul;

// Collects what one ForEach run hands to Record, as names relative to root so that they compare
// directly with Find's output. Root must be spelled exactly as the scan spells its own path,
// trailing '/' included, because Record compares it as text and cuts paths by its length.
struct Seen {
  std::string root;
  std::set<std::string> files;
  std::set<std::string> folders;
  int self = 0;
};

// A ForEachCallback; user must point to a Seen whose root is already set. It copies the path text
// and keeps no pointer to the item, since the walk may reuse or delete the item afterwards.
void Record(CFileSystemItem* item, void* user) {
  auto* seen = static_cast<Seen*>(user);
  std::string path = item->GetPathOrEmpty();
  // ForEach also passes the scan itself, which is counted apart. Returning here also keeps an
  // empty relative name from reaching the size() - 1 below, which would wrap around.
  if (path == seen->root) {
    ++seen->self;
    return;
  }
  // With root "/t/" the path "/t/Sub/one.txt" becomes "Sub/one.txt".
  std::string relative = path.substr(seen->root.size());
  if (item->GetKind() == kItemKindFile) {
    seen->files.insert(relative);
  } else {
    seen->folders.insert(relative.substr(0, relative.size() - 1));  // without its '/'
  }
}

// The names one walk of the folder hands out, in order.
std::vector<std::string> WalkNames(CDirectoryScan& scan) {
  std::vector<std::string> names;
  // RecycleEntry sets entry to null inside the body, but the loop step assigns the result of Next
  // before the condition is tested, so the walk does not stop early.
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    // The name is copied before the entry goes back, because recycling releases the entry and its
    // path.
    std::string path = entry->GetPathOrEmpty();
    // A folder's path ends in '/'; left there, the search for the last '/' below would yield an
    // empty name. "/t/Sub/" is cut to "/t/Sub" and then gives "Sub".
    if (!path.empty() && path.back() == '/') path.pop_back();
    names.push_back(path.substr(path.find_last_of('/') + 1));
    scan.RecycleEntry(&entry);
  }
  return names;
}

TEST(DirectoryScan, RecursiveWalkSeesWhatFindSees) {
  ScopedTestFolder folder;
  BuildTree(folder.Path());
  // One link to a file and one to a folder: both have to turn up among the files, and nothing may
  // be listed beneath the second.
  fs::create_symlink(folder.Join("a.txt"), folder.Join("link to file"));
  fs::create_directory_symlink(folder.Join("Sub"), folder.Join("link to folder"));
  Seen seen;
  seen.root = folder.Path();
  CDirectoryScan scan(folder.Path().c_str());
  scan.ForEach(Record, &seen, true);
  // Links are file entries and are never walked into.
  EXPECT_EQ(seen.files, Find(folder.Path(), "\\( -type f -o -type l \\)"));
  EXPECT_EQ(seen.folders, Find(folder.Path(), "-type d"));
  // The scanned folder reaches the callback exactly once and is left out of seen.folders, so
  // CountFolders below is also expected not to count it.
  EXPECT_EQ(seen.self, 1);
  EXPECT_EQ(scan.CountFiles(true), static_cast<int32_t>(seen.files.size()));
  EXPECT_EQ(scan.CountFolders(true), static_cast<int32_t>(seen.folders.size()));
  EXPECT_EQ(scan.CountFiles(false),
            static_cast<int32_t>(Find(folder.Path(), "-maxdepth 1 \\( -type f -o -type l \\)")
                                     .size()));
}

TEST(DirectoryScan, NamesComeSortedIgnoringCase) {
  ScopedTestFolder folder;
  BuildTree(folder.Path());
  CDirectoryScan scan(folder.Path().c_str());
  std::vector<std::string> names = WalkNames(scan);
  // ls lists the same names; the walk's order is the case-insensitive one.
  std::vector<std::string> listed =
      SplitNul(RunCommand("cd '" + folder.Path() + "' && ls -A1 --zero 2>/dev/null || "
                          "find . -mindepth 1 -maxdepth 1 -printf '%f\\0'"));
  // Multisets drop the order, which ls and the scan choose differently, but still show a name that
  // was returned twice.
  std::multiset<std::string> a(names.begin(), names.end());
  std::multiset<std::string> b(listed.begin(), listed.end());
  EXPECT_EQ(a, b);
  // Byte order would put "B.TXT" and "Sub" before "a.txt". Ignoring case, "b folder" precedes
  // "B.TXT" because a space sorts before '.'. The escape \x01 ends at the 'n', which is no hex
  // digit.
  std::vector<std::string> expected = {"a.txt", "b folder", "B.TXT", "c.log", "ctl\x01name",
                                       "empty", "Sub", "with space.txt"};
  EXPECT_EQ(names, expected);
  // The count survives the end of the walk, and the final null is not counted.
  EXPECT_EQ(scan.GetEntryCount(), 8);
}

TEST(DirectoryScan, FlagsAndPatterns) {
  ScopedTestFolder folder;
  BuildTree(folder.Path());
  CDirectoryScan scan(folder.Path().c_str());
  scan.SetFlags(kScanFiles);
  EXPECT_EQ(WalkNames(scan),
            (std::vector<std::string>{"a.txt", "B.TXT", "c.log", "ctl\x01name", "with space.txt"}));
  scan.SetFlags(kScanFolders);
  scan.SetPattern("*.txt");  // filters files only
  // No folder name matches "*.txt", yet all three are returned, while the flags keep out the
  // files.
  EXPECT_EQ(WalkNames(scan), (std::vector<std::string>{"b folder", "empty", "Sub"}));
  scan.SetFlags(kScanDefaultFlags);
  scan.SetPattern("*.TXT + *space*");  // every part must match, ignoring case
  // "a.txt" and "B.TXT" match the first part but not "*space*"; only "with space.txt" matches
  // both. The folders pass unfiltered.
  EXPECT_EQ(WalkNames(scan),
            (std::vector<std::string>{"b folder", "empty", "Sub", "with space.txt"}));
  scan.SetPattern(nullptr);
  EXPECT_EQ(WalkNames(scan).size(), 8u);
}

TEST(DirectoryScan, RootAndEmptyPathsAreNotWalked) {
  CDirectoryScan root("/");
  EXPECT_EQ(root.First(), nullptr);
  // The literal holds two backslashes, which become '/' separators, so this is another spelling of
  // the root and is refused like it.
  CDirectoryScan doubled("\\\\");
  EXPECT_EQ(doubled.First(), nullptr);
  CDirectoryScan none;
  EXPECT_EQ(none.First(), nullptr);
  EXPECT_FALSE(none.SetFolder(""));
  // The count is still -1 because no walk was ever opened; the missing folder below gives 0
  // instead.
  EXPECT_EQ(none.GetEntryCount(), -1);
  CDirectoryScan empty("");
  // Unlike a scan built without a path, an empty string gets the trailing '/' and so turns into
  // the root, which First refuses.
  EXPECT_STREQ(empty.GetPath(), "/");
  EXPECT_EQ(empty.First(), nullptr);
  ScopedTestFolder folder;
  CDirectoryScan missing(folder.Join("missing").c_str());
  EXPECT_EQ(missing.First(), nullptr);
  EXPECT_EQ(missing.GetEntryCount(), 0);
  CDirectoryScan fresh(folder.Path().c_str());
  EXPECT_TRUE(fresh.IsEmpty());
  ASSERT_TRUE(WriteTestFile(folder.Join("x"), ""));
  // The same object answers differently after the file is written, so IsEmpty must read the folder
  // again on each call and not keep an earlier listing.
  EXPECT_FALSE(fresh.IsEmpty());
  EXPECT_TRUE(fresh.Exists());
  EXPECT_FALSE(missing.Exists());
}

// SetFolder answers whether there is a folder to read; the path is set either way.
TEST(DirectoryScan, SetFolderAnswersWhetherTheFolderCanBeRead) {
  ScopedTestFolder folder;
  fs::create_directory(folder.Join("present"));
  ASSERT_TRUE(WriteTestFile(folder.Join("file"), "x"));
  // A trailing '/' in the given name makes no difference, and a regular file does not pass as a
  // readable folder.
  const struct {
    const char* name;
    bool readable;
  } cases[] = {{"present", true}, {"present/", true}, {"missing", false}, {"file", false}};
  for (const auto& test : cases) {
    CDirectoryScan scan;
    EXPECT_EQ(scan.SetFolder(folder.Join(test.name).c_str()), test.readable) << test.name;
  }
  CDirectoryScan missing;
  missing.SetFolder(folder.Join("missing").c_str());
  EXPECT_STREQ(missing.GetPath(), (folder.Join("missing") + "/").c_str());
}

TEST(DirectoryScan, SpareEntriesAreReused) {
  ScopedTestFolder folder;
  for (const char* name : {"d1", "d2", "d3"}) fs::create_directory(folder.Join(name));
  for (const char* name : {"f1", "f2"}) ASSERT_TRUE(WriteTestFile(folder.Join(name), name));
  CDirectoryScan scan(folder.Path().c_str());
  scan.SetFlags(kScanFiles);
  CFileSystemItem* first = scan.First();
  ASSERT_NE(first, nullptr);
  // RecycleEntry clears the pointer it is given, so the address is remembered separately to
  // recognise the object when it returns.
  CFileSystemItem* kept = first;
  scan.RecycleEntry(&first);
  EXPECT_EQ(first, nullptr);
  CFileSystemItem* second = scan.Next();
  EXPECT_EQ(second, kept);  // the same object with the next path
  EXPECT_STREQ(second->GetPath(), folder.Join("f2").c_str());
  scan.RecycleEntry(&second);

  scan.SetFlags(kScanFolders);
  // First starts over with the new flags although the file walk was never run to its null end.
  CFileSystemItem* d1 = scan.First();
  ASSERT_NE(d1, nullptr);
  CFileSystemItem* keptFolder = d1;
  scan.RecycleEntry(&d1);
  CFileSystemItem* d2 = scan.Next();
  EXPECT_EQ(d2, keptFolder);
  EXPECT_STREQ(d2->GetPath(), folder.Join("d2/").c_str());
  // The spare slot is empty while d2 is out: the next folder is a new object.
  CFileSystemItem* d3 = scan.Next();
  ASSERT_NE(d3, nullptr);
  // Both entries are alive at this point, so different addresses prove that they are different
  // objects.
  EXPECT_NE(d3, d2);
  scan.RecycleEntry(&d2);
  // The spare held until now is d2, which keptFolder also points to; neither may be used after
  // this call.
  scan.RecycleEntry(&d3);  // replaces (deletes) the spare
  EXPECT_EQ(scan.Next(), nullptr);
  // First restarted the count, and only returned entries are counted: d1, d2 and d3, not the two
  // files passed over.
  EXPECT_EQ(scan.GetEntryCount(), 3);
  scan.RecycleEntry(&d3);  // null: nothing
}

TEST(DirectoryScan, TreeCopiesAreExact) {
  ScopedTestFolder folder;
  std::string source = folder.Join("source/");
  BuildTree(source);
  CDirectoryScan scan(source.c_str());
  EXPECT_TRUE(scan.CopyTo(folder.Join("copy").c_str(), true, false, true, 0700));
  // diff prints nothing and succeeds only when the trees are equal, so any difference adds output
  // or suppresses "same".
  EXPECT_EQ(RunCommand("diff -r '" + source + "' '" + folder.Join("copy") + "' && echo same"),
            "same\n");
  EXPECT_TRUE(fs::is_directory(folder.Join("copy/empty")));  // empty folders too
  // Only the leading folder part of a path is mapped, even when it occurs again inside.
  fs::create_directories(source + "Sub/source");
  ASSERT_TRUE(WriteTestFile(source + "Sub/source/inner", "i"));
  EXPECT_TRUE(scan.CopyTo(folder.Join("copy2").c_str(), true, false, true, 0700));
  // The entry "source/Sub/source/inner" must map to "copy2/Sub/source/inner"; replacing the inner
  // "source" as well would put the file elsewhere.
  EXPECT_EQ(ReadTestFile(folder.Join("copy2/Sub/source/inner")), "i");
}

TEST(DirectoryScan, TreeMoves) {
  ScopedTestFolder folder;
  std::string source = folder.Join("source/");
  BuildTree(source);
  // Listed before the move, because afterwards the source has no files left to compare with.
  std::set<std::string> files = Find(source, "-type f");
  CDirectoryScan scan(source.c_str());
  EXPECT_TRUE(scan.MoveTo(folder.Join("target").c_str(), true, false, true, 0700));
  EXPECT_EQ(Find(folder.Join("target"), "-type f"), files);
  EXPECT_TRUE(Find(source, "-type f").empty());
  EXPECT_TRUE(fs::is_directory(source + "Sub/deeper"));  // the emptied folders stay
  // A target that cannot be made fails the move.
  ASSERT_TRUE(WriteTestFile(folder.Join("blocker"), "x"));
  CDirectoryScan other(folder.Join("target").c_str());
  // "blocker" is a regular file, so no folder can be created beneath it and creating the target
  // fails.
  EXPECT_FALSE(other.MoveTo(folder.Join("blocker/sub").c_str(), true, false, true, 0700));
}

TEST(DirectoryScan, MatchingFiles) {
  ScopedTestFolder folder;
  BuildTree(folder.Join("tree/"));
  CDirectoryScan scan(folder.Join("tree").c_str());
  // Pattern and flags differ from their defaults, so the checks below can tell restored values
  // from reset ones.
  scan.SetPattern("*.log");
  scan.SetFlags(kScanFolders | kScanFiles);
  EXPECT_TRUE(scan.CopyMatchingFiles("*.txt", folder.Join("texts").c_str()));
  // "B.TXT" matches regardless of case, and "Sub/one.txt" is absent because sub-folders are not
  // entered.
  EXPECT_EQ(Find(folder.Join("texts"), "-type f"),
            (std::set<std::string>{"a.txt", "B.TXT", "with space.txt"}));
  EXPECT_STREQ(scan.GetPattern(), "*.log");  // pattern and flags are given back
  EXPECT_EQ(scan.GetFlags(), kScanFolders | kScanFiles);
  EXPECT_TRUE(scan.DeleteMatchingFiles("*.TXT"));
  EXPECT_FALSE(fs::exists(folder.Join("tree/a.txt")));
  EXPECT_FALSE(fs::exists(folder.Join("tree/B.TXT")));
  EXPECT_TRUE(fs::exists(folder.Join("tree/Sub/one.txt")));
  EXPECT_TRUE(fs::exists(folder.Join("tree/c.log")));
  // A target that cannot be created makes the copy fail.
  ASSERT_TRUE(WriteTestFile(folder.Join("blocker"), "x"));
  // "c.log" is still in the folder, so "*" has at least one file whose copy must fail.
  EXPECT_FALSE(scan.CopyMatchingFiles("*", folder.Join("blocker/sub").c_str()));
}

TEST(DirectoryScan, ModifiedTimeWithEntries) {
  ScopedTestFolder folder;
  fs::create_directory(folder.Join("d"));
  ASSERT_TRUE(WriteTestFile(folder.Join("d/new"), "x"));
  ASSERT_TRUE(WriteTestFile(folder.Join("d/old"), "x"));
  ASSERT_EQ(FsSetTimes(folder.Join("d/new").c_str(), 2000000000, 2000000000), FsError::kNone);
  ASSERT_EQ(FsSetTimes(folder.Join("d/old").c_str(), 1000, 1000), FsError::kNone);
  // The folder's time is set last, since creating the files inside it changes its last-write time.
  ASSERT_EQ(FsSetTimes(folder.Join("d").c_str(), 1500000000, 1500000000), FsError::kNone);
  CDirectoryScan scan(folder.Join("d").c_str());
  int32_t count = 0;
  EXPECT_EQ(scan.GetModifiedTime(false, &count), 1500000000);
  EXPECT_EQ(count, 0);
  // The newest item, 2000000000, replaces the folder's 1500000000; "old" with 1000 changes
  // nothing.
  EXPECT_EQ(scan.GetModifiedTime(true, &count), 2000000000);
  EXPECT_EQ(count, 4);  // ".", "..", new, old
  CDirectoryScan none;
  EXPECT_EQ(none.GetModifiedTime(true, nullptr), 0);
}

TEST(DirectoryScan, SelfTestRunsOnAnyFolder) {
  ScopedTestFolder folder;
  BuildTree(folder.Path());
  CStr report;
  // The answer is the single walk's eight top-level entries, whatever number of walks is asked
  // for.
  EXPECT_EQ(TestDirectoryScan(report, folder.Path().c_str(), 20), 8);
  std::string text = report.GetTextOrEmpty();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  // 20 walks of 8 entries make 160.
  EXPECT_NE(text.find("20 walks, 160 entries"), std::string::npos) << text;
  CStr missing;
  EXPECT_EQ(TestDirectoryScan(missing, folder.Join("none").c_str(), 2), 0);
}

}  // namespace
