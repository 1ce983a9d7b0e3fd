// Tests of CBinStore: sharing decisions against `fdupes` on files with many duplicates
// and made checksum collisions, every key checked with `sha256sum`, compressed content
// through `unzip -t`, the counters, "binstore.dat" (xmllint), statistics and searches.
#include "shared/storage/binstore/bin_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/base/archive/zip_archive.h"
#include "shared/base/files/file_queries.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/binstore/bin_store_crc.h"
#include "shared/storage/binstore/bin_store_query.h"

namespace {

namespace fs = std::filesystem;

// Returns a copy of the text, so the result stays usable after the CXStr is filled again or goes
// out of scope, as with the dataPath of each loop turn below.
std::string Str(const CXStr& text) { return text.GetTextOrEmpty(); }

// sha256sum of many files in one run: path -> digest.
std::map<std::string, std::string> Sha256Of(const std::vector<std::string>& paths) {
  // The output is split at white space and the paths are put between single quotes, so a path must
  // hold neither a space nor a quote. A file for which no line is printed has no entry in the map.
  std::map<std::string, std::string> digests;
  // Runs of at most 500 paths keep each command line bounded: 2,000 sources take four runs,
  // starting at 0, 500, 1000 and 1500.
  for (size_t first = 0; first < paths.size(); first += 500) {
    std::string command = "sha256sum";
    for (size_t i = first; i < paths.size() && i < first + 500; ++i) {
      command += " '" + paths[i] + "'";
    }
    std::istringstream lines(RunCommand(command));
    std::string digest;
    std::string path;
    while (lines >> digest >> path) digests[path] = digest;
  }
  return digests;
}

// Gives each test a folder of its own with a "sources" folder for input files and a path for the
// store's data. The data folder is only named here; creating it is left to the store's Init, which
// one of the tests checks.
class BinStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test writes to a path built from
    // an invalid folder.
    ASSERT_TRUE(folder.IsValid());
    data = folder.Join("data");
    fs::create_directories(folder.Join("sources"));
  }
  // Returns the full path, which a test needs afterwards: AddFile consumes the file at that path,
  // while AddFileCopy leaves it there to be compared.
  std::string Source(const std::string& name, const std::string& content) {
    const std::string path = folder.Join("sources/" + name);
    WriteTestFile(path, content);
    return path;
  }
  ScopedTestFolder folder;
  std::string data;
};

// Adds with AddFileCopy, so that all sources are still there when fdupes groups them and sha256sum
// reads them. The parallel vectors sources, keys and later extracted share one index per added
// item.
TEST_F(BinStoreTest, SharingAgreesWithFdupesAndEveryKeyGivesItsBytes) {
  CBinStore store;
  ASSERT_EQ(store.Init(data.c_str(), folder.Join("temp").c_str()), 0);
  // 2,000 files: 300 distinct contents, many repeated; files that differ only in the last
  // byte of a 0xFFFF block (equal size and checksum); one-byte files (checksum 0).
  std::vector<std::string> contents;
  // 37 and 3000 have no common factor, so the 300 pattern lengths all differ, within 200 to 3199
  // bytes. Content 100, for example, has 200 + 3700 % 3000 = 900 pattern bytes and then "100".
  for (int i = 0; i < 300; ++i) {
    contents.push_back(TestPatternBytes(200 + (i * 37) % 3000) + std::to_string(i));
  }
  // 0xFFFE is 65,534 bytes, so the letter added next is byte 65,535, the last of the first 0xFFFF
  // block, and "tail" starts the second block. Each of these contents is 65,539 bytes long.
  const std::string block = TestPatternBytes(0xFFFE);
  for (char last : {'a', 'b', 'c', 'd'}) contents.push_back(block + last + "tail");
  for (char only : {'x', 'y', 'z'}) contents.push_back(std::string(1, only));

  std::vector<std::string> sources;
  std::vector<std::string> keys;
  std::map<std::string, int> answers;
  for (int i = 0; i < 2000; ++i) {
    // There are 300 + 4 + 3 = 307 contents, and 7919 has no common factor with 307, so each run of
    // 307 turns uses every content once in a scattered order (turn 1 takes number 244). Over 2,000
    // turns each content comes up six or seven times.
    const std::string& content = contents[(i * 7919) % contents.size()];
    const std::string source = Source("file" + std::to_string(i) + ".dat", content);
    CStr key;
    // The last argument asks for compression. Since 307 is no multiple of 5, the same content
    // arrives both with and without the request (turn 0 asks, turn 307 does not), and it must be
    // shared all the same.
    const int32_t result = store.AddFileCopy(("item" + std::to_string(i) + ".dat").c_str(),
                                             source.c_str(), "", "", &key, nullptr, nullptr,
                                             i % 5 == 0);
    // 0 means that a new data file was made, 1 that an existing one was shared; every other answer
    // is an error.
    ASSERT_TRUE(result == 0 || result == 1) << result;
    ++answers[result == 0 ? "new" : "shared"];
    sources.push_back(source);
    keys.push_back(key.GetTextOrEmpty());
  }
  // The made collisions really collide.
  int32_t crcA = 0;
  int32_t crcB = 0;
  ComputeFileCRC(Source("ca", block + "a" + "tail").c_str(), &crcA);
  ComputeFileCRC(Source("cb", block + "b" + "tail").c_str(), &crcB);
  // Without equal checksums the four block contents would not test that the store compares bytes
  // when size and checksum agree.
  ASSERT_EQ(crcA, crcB);
  // These two repeat contents that are already among the sources. Left in place, they would join
  // fdupes' groups but be unknown to the store, and the comparison would fail.
  fs::remove(folder.Join("sources/ca"));
  fs::remove(folder.Join("sources/cb"));

  // Which sources share a data file, by the store and by fdupes.
  std::map<std::string, std::set<std::string>> byDataPath;
  std::vector<std::string> dataFiles;
  std::vector<std::string> extracted;
  for (size_t i = 0; i < keys.size(); ++i) {
    CXStr dataPath;
    CStr ctype;
    ASSERT_EQ(store.GetItemPath(keys[i].c_str(), nullptr, &ctype, &dataPath), 0);
    // Sources whose keys lead to the same data path form one group, which is the store's own view
    // of what is a duplicate.
    byDataPath[Str(dataPath)].insert(sources[i]);
    std::string bytesPath = Str(dataPath);
    // The data file is then an archive whose digest cannot equal the source's, so the entry is
    // unpacked under the item's index and that file is hashed instead.
    if (strcmp(ctype.GetTextOrEmpty(), kBinStoreZippedContentType) == 0) {
      // Compressed content: its one entry is the item.
      bytesPath = folder.Join("inflated/" + std::to_string(i));
      CZipArchive archive;
      ASSERT_EQ(archive.Open(Str(dataPath).c_str(), kZipOpenRead), 0);
      ASSERT_EQ(archive.ExtractFirstEntry(folder.Join("inflated").c_str(),
                                          std::to_string(i).c_str(), true),
                0);
    }
    extracted.push_back(bytesPath);
  }
  // Only the first use of a content may make a data file: 307 new ones, and 2000 - 307 = 1693
  // shared.
  EXPECT_EQ(answers["new"], static_cast<int>(contents.size()));
  EXPECT_EQ(answers["shared"], 2000 - static_cast<int>(contents.size()));
  // Sets of sets make the comparison independent of the order in which groups and members are
  // found. Groups of one are dropped because fdupes does not report them. Two colliding contents
  // wrongly merged would show as one group too large, a missed duplicate as a group too small.
  std::set<std::set<std::string>> ours;
  for (const auto& [path, group] : byDataPath) {
    if (group.size() > 1) ours.insert(group);
  }
  std::set<std::set<std::string>> theirs;
  std::istringstream fdupes(RunCommand("fdupes -q -r " + folder.Join("sources")));
  std::set<std::string> group;
  std::string line;
  // fdupes prints one path per line and a blank line between groups, so a blank line closes the
  // group collected so far.
  while (std::getline(fdupes, line)) {
    if (line.empty()) {
      if (!group.empty()) theirs.insert(group);
      group.clear();
    } else {
      group.insert(line);
    }
  }
  // Keeps the last group when the output does not end with a blank line.
  if (!group.empty()) theirs.insert(group);
  // Empty output, as when fdupes cannot run, stops the test here rather than appearing as a
  // difference in grouping.
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(ours, theirs);

  // Every key gives exactly the bytes that were added.
  std::map<std::string, std::string> added = Sha256Of(sources);
  std::map<std::string, std::string> stored = Sha256Of(extracted);
  for (size_t i = 0; i < sources.size(); ++i) {
    // Looking up a path without a digest gives an empty string. Without this check two missing
    // digests would count as equal bytes.
    ASSERT_FALSE(added[sources[i]].empty());
    EXPECT_EQ(stored[extracted[i]], added[sources[i]]) << sources[i];
  }
  // Compressed contents are sound archives.
  int zipped = 0;
  for (const auto& [path, members] : byDataPath) {
    // The increment is reached only for ".zip" paths, so zipped counts all of them while only the
    // first five are handed to unzip.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".zip") == 0 && zipped++ < 5) {
      EXPECT_NE(RunCommand("unzip -t '" + path + "'").find("No errors detected"),
                std::string::npos);
    }
  }
  // Makes sure that some content was really stored compressed; otherwise the loop above could pass
  // without checking one archive.
  EXPECT_GT(zipped, 0);
  // The counter counts added items, not data files: 2,000 although only 307 contents are stored.
  EXPECT_EQ(store.files, 2000);
}

// Uses AddFile, which takes the source away both when the content is new and when it is shared. It
// then checks the refusals, which must leave the counters alone, and last the counters as a second
// store reads them.
TEST_F(BinStoreTest, AddingTheSameFileTwiceSharesOneDataFile) {
  CBinStore store;
  ASSERT_EQ(store.Init(data.c_str(), folder.Join("temp").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_NE(store.start, 0);
  const std::string content = TestPatternBytes(5000);
  CStr first;
  CStr second;
  std::unique_ptr<CBinStoreFile> file;
  EXPECT_EQ(store.AddFile("a.bin", Source("a1", content).c_str(), "application/octet-stream",
                          "", &first, nullptr, nullptr, false, &file),
            0);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(fs::exists(folder.Join("sources/a1")));  // consumed
  CXStr name;
  int64_t size = 0;
  EXPECT_EQ(store.AddFile("b.bin", Source("a2", content).c_str(), "application/octet-stream", "",
                          &second, &name, &size, false, nullptr),
            1);
  EXPECT_FALSE(fs::exists(folder.Join("sources/a2")));
  EXPECT_EQ(Str(name), "b.bin");
  EXPECT_EQ(size, 5000);
  // Sharing is by content only; each added item still gets a key of its own.
  EXPECT_NE(std::string(first.GetTextOrEmpty()), second.GetTextOrEmpty());
  EXPECT_EQ(store.files, 2);
  EXPECT_EQ(store.live, 2);
  EXPECT_EQ(store.sizeKB, 8);
  int dataFiles = 0;
  // Walks all sub-folders and counts by the extension ".bin", which leaves out the store's own
  // files such as "binstore.dat".
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.is_regular_file() && entry.path().extension() == ".bin") ++dataFiles;
  }
  EXPECT_EQ(dataFiles, 1);
  EXPECT_EQ(store.AddFile("missing", folder.Join("none").c_str(), "", "", nullptr, nullptr,
                          nullptr, false, nullptr),
            kBinStoreMissing);
  EXPECT_EQ(store.AddFile("empty", "", "", "", nullptr, nullptr, nullptr, false, nullptr),
            kBinStoreBadArgument);
  // 2 GB and more do not fit the 32-bit sizes of names and files (a sparse file).
  const std::string huge = Source("huge.iso", "");
  // 1ull << 31 is 2,147,483,648, one more than the largest signed 32-bit value. Resizing gives the
  // file that length without writing its bytes.
  fs::resize_file(huge, 1ull << 31);
  EXPECT_EQ(store.AddFile("huge.iso", huge.c_str(), "", "", nullptr, nullptr, nullptr, false,
                          nullptr),
            kBinStoreTooLarge);
  // A refused file is not consumed, unlike an added one, and files stays at 2.
  EXPECT_TRUE(fs::exists(huge));
  EXPECT_EQ(store.files, 2);

  // The counters survive in "binstore.dat", which xmllint accepts.
  const std::string statePath = data + "/binstore.dat";
  // Error output is joined in and "valid" is printed only on success, so any complaint makes the
  // text differ.
  EXPECT_EQ(RunCommand("xmllint --noout " + statePath + " 2>&1 && echo valid"), "valid\n");
  // The first store still exists at this point, so the counters must reach the file while it is in
  // use and not only when it is destroyed.
  CBinStore reopened;
  ASSERT_EQ(reopened.Init(data.c_str(), folder.Join("temp").c_str()), 0);
  EXPECT_EQ(reopened.files, 2);
  EXPECT_EQ(reopened.sizeKB, 8);
  EXPECT_EQ(reopened.start, store.start);
}

TEST_F(BinStoreTest, CompressedContentAndExport) {
  CBinStore store;
  ASSERT_EQ(store.Init(data.c_str(), folder.Join("temp").c_str()), 0);
  // One repeated letter compresses well, and 20,000 bytes cannot be mistaken for the size of the
  // archive.
  const std::string content(20000, 'z');
  CStr key;
  ASSERT_EQ(store.AddFileCopy("report.doc", Source("r", content).c_str(), "application/msword",
                              "<x/>", &key, nullptr, nullptr, true),
            0);
  CXStr name;
  CStr ctype;
  int64_t size = 0;
  TimeValue time = 0;
  CXStr ext;
  CStr xml;
  CXStr dataPath;
  ASSERT_EQ(store.GetItem(key.GetTextOrEmpty(), &name, &ctype, &size, &time, &ext, &xml, &dataPath),
            0);
  EXPECT_EQ(Str(name), "report.doc");
  // The type given on adding was "application/msword"; for compressed content the answer is the
  // archive's type. Name, extension and size still describe the item as it was added.
  EXPECT_STREQ(ctype.GetTextOrEmpty(), "application/x-zip-compressed");
  EXPECT_EQ(size, 20000);
  struct stat sourceStatus;
  ASSERT_EQ(stat(folder.Join("sources/r").c_str(), &sourceStatus), 0);
  // The time is that of the source file, which can still be read here because AddFileCopy left it
  // in place.
  EXPECT_EQ(time, static_cast<TimeValue>(sourceStatus.st_mtime));
  EXPECT_EQ(Str(ext), "doc");
  EXPECT_STREQ(xml.GetTextOrEmpty(), "<x/>\n");
  EXPECT_EQ(Str(dataPath).substr(Str(dataPath).size() - 4), ".zip");
  EXPECT_NE(RunCommand("unzip -t " + Str(dataPath)).find("No errors detected"), std::string::npos);

  // A second instance: exporting one copies the content out; the other keeps it.
  CStr other;
  // Answers 1 although name, type and XML all differ from the first item, since only the bytes
  // decide.
  ASSERT_EQ(store.AddFileCopy("copy.doc", Source("r2", content).c_str(), "", "", &other, nullptr,
                              nullptr, true),
            1);
  const std::string exportFolder = folder.Join("export");
  fs::create_directories(exportFolder);
  EXPECT_EQ(store.RemoveItem(key.GetTextOrEmpty(), exportFolder.c_str(), true), 0);
  // The exported file carries the name of the data file, ending in ".zip", not the item's name
  // "report.doc".
  EXPECT_TRUE(fs::exists(exportFolder + "/" + fs::path(Str(dataPath)).filename().string()));
  EXPECT_TRUE(fs::exists(Str(dataPath)));
  // This was the last instance, so the data file leaves the store. The export folder already holds
  // a file of that name from the first removal, and the call still succeeds.
  EXPECT_EQ(store.RemoveItem(other.GetTextOrEmpty(), exportFolder.c_str(), true), 0);
  EXPECT_FALSE(fs::exists(Str(dataPath)));
}

TEST_F(BinStoreTest, ClearStatisticsAndState) {
  CBinStore store;
  ASSERT_EQ(store.Init(data.c_str(), folder.Join("temp").c_str()), 0);
  CStr statistics;
  store.WriteStatistics(statistics);
  // With nothing added, one day, and every KB of free space is a day left.
  const std::string text = statistics.GetTextOrEmpty();
  // Cuts the value out of the first stat element with that name, up to the next quote: from <stat
  // name="days" value="1" it returns "1". An absent name gives "missing", which no expected value
  // equals.
  auto value = [&](const std::string& name) {
    const std::string marker = "<stat name=\"" + name + "\" value=\"";
    const size_t at = text.find(marker);
    if (at == std::string::npos) return std::string("missing");
    const size_t from = at + marker.size();
    return text.substr(from, text.find('"', from) - from);
  };
  EXPECT_EQ(value("days"), "1");
  EXPECT_EQ(value("files"), "0");
  EXPECT_EQ(value("diskdaysleft"), value("diskspace"));
  EXPECT_GT(std::stoll(value("diskspace")), 0);
  int64_t total = 0;
  int64_t used = 0;
  int64_t freeKB = 0;
  ASSERT_TRUE(GetDiskSpaceKB(data.c_str(), &total, &used, &freeKB));
  // Free space can change between the two readings, so they may differ by 1024 * 64 KB, which is
  // 64 MB.
  EXPECT_NEAR(static_cast<double>(std::stoll(value("diskspace"))), static_cast<double>(freeKB),
              1024.0 * 64);

  CStr key;
  ASSERT_EQ(store.AddFileCopy("a.txt", Source("a", std::string(3000, 'a')).c_str(), "", "", &key,
                              nullptr, nullptr, false),
            0);
  // With a sub-path the counters go to zero but the data stays and the key still finds its file.
  // Only the call with null further down deletes the contents.
  EXPECT_EQ(store.Clear("x"), kBinStoreSubPathGiven);
  EXPECT_EQ(store.files, 0);
  EXPECT_EQ(store.sizeKB, 0);
  CXStr dataPath;
  EXPECT_EQ(store.GetDataPath(key.GetTextOrEmpty(), &dataPath), 0);  // nothing deleted
  EXPECT_EQ(store.Clear(nullptr), 0);
  EXPECT_EQ(store.GetDataPath(key.GetTextOrEmpty(), &dataPath), kBinStoreMissing);
  EXPECT_EQ(store.PurgeOlderThan(10, true), kBinStoreSubPathGiven);
  EXPECT_EQ(store.PurgeOlderThan(3600, false), 0);
}

// Adds invoice0, photo1, invoice2 and so on to photo7, with sizes from 1000 to 1700 in steps of
// 100. Letter and length differ each time, so nothing is shared and each content has exactly one
// instance.
TEST_F(BinStoreTest, SearchesAndTheirPages) {
  CBinStore store;
  ASSERT_EQ(store.Init(data.c_str(), folder.Join("temp").c_str()), 0);
  for (int i = 0; i < 8; ++i) {
    CStr key;
    const std::string name = (i % 2 == 0 ? "invoice" : "photo") + std::to_string(i) + ".pdf";
    ASSERT_EQ(store.AddFileCopy(name.c_str(),
                                Source(name, std::string(1000 + 100 * i, 'a' + i)).c_str(), "",
                                i == 4 ? "<tag>special</tag>" : "", &key, nullptr, nullptr, false),
              0);
  }
  int visited = 0;
  store.ForEachFile([&](CBinStoreFile& file) {
    ++visited;
    EXPECT_EQ(file.GetInstanceCount(), 1);
  });
  EXPECT_EQ(visited, 8);

  CBinStoreQuery flagsOnly(&store);
  flagsOnly.requiredFlags = kBinStoreFileStoredAsIs;
  flagsOnly.count = 10;
  EXPECT_EQ(flagsOnly.Run(), -1);

  CBinStoreQuery byName(&store);
  // The names are in lower case, so this pattern finds them only if case is ignored.
  byName.namePattern.AssignCString("INVOICE*");
  byName.count = 10;
  ASSERT_EQ(byName.Run(), 0);
  EXPECT_EQ(byName.results.size(), 4u);
  for (const auto& result : byName.results) {
    ASSERT_EQ(result->selected.count, 1);
    // rfind with position 0 can match only at the start, so a result of 0 means that the name
    // begins with "invoice".
    EXPECT_EQ(std::string(result->GetInstanceName(result->selected.items[0])).rfind("invoice", 0),
              0u);
  }

  CBinStoreQuery byXml(&store);
  // Patterns must match the whole XML text, so a star is needed on both sides of the word.
  byXml.xmlPattern.AssignCString("*SPECIAL*");
  byXml.count = 10;
  ASSERT_EQ(byXml.Run(), 0);
  ASSERT_EQ(byXml.results.size(), 1u);
  EXPECT_STREQ(byXml.results[0]->GetInstanceName(0), "invoice4.pdf");

  CBinStoreQuery bySize(&store);
  // 1250 lies between two of the sizes, while 1500 is exactly the size of photo5 and shows that
  // the upper limit is included.
  bySize.minSize = 1250;
  bySize.maxSize = 1500;
  bySize.count = 10;
  ASSERT_EQ(bySize.Run(), 0);
  EXPECT_EQ(bySize.results.size(), 3u);  // 1300, 1400, 1500

  // A page: start 2 and count 3 keep the third to fifth matches, and the walk stops at
  // the fifth.
  CBinStoreQuery page(&store);
  // This pattern is meant to match all eight contents; it serves as the criterion that a query
  // needs, so that only the paging limits the result.
  page.metaPattern.AssignCString("*.meta");
  page.start = 2;
  page.count = 3;
  ASSERT_EQ(page.Run(), 0);
  EXPECT_EQ(page.results.size(), 3u);
  // The count includes the two matches passed over: AddResult drops those met while matched is 0
  // and 1, and keeps those met at 2, 3 and 4. The walk ends there, so matched is 5 and not 8.
  EXPECT_EQ(page.matched, 5);
}

}  // namespace
