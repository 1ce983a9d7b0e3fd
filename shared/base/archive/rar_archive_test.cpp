// Tests of CRarArchive on RAR4 and RAR5 archives with stored entries (testdata/
// make_rar_fixtures.py writes them from the published formats), checked against the
// listings of `bsdtar -tf` and `lsar`.
#include "shared/base/archive/rar_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "shared/base/archive/extraction_target.h"
#include "shared/base/archive/zip_archive.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

#include "shared/base/archive/testdata/rar_fixtures.inc"

// The size is kept beside the pointer because archive bytes may contain zeros, which would end a C
// string early.
struct Fixture {
  const char* fileName;
  const unsigned char* bytes;
  size_t size;
};
const Fixture kFixtures[] = {
    {"old_format_stored.rar", kOldFormatStoredRar, sizeof kOldFormatStoredRar},
    {"new_format_stored.rar", kNewFormatStoredRar, sizeof kNewFormatStoredRar},
};

// A final newline adds no empty last line, so command output compares directly with a list of
// names.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class RarArchiveTest : public ::testing::Test {
 protected:
  // The archives are written anew for each test, so files that one test adds do not change the
  // counts TestRarArchives gives in another.
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    for (const Fixture& fixture : kFixtures) {
      ASSERT_TRUE(WriteTestFile(folder.Join(fixture.fileName),
                                std::string(reinterpret_cast<const char*>(fixture.bytes),
                                            fixture.size)));
    }
  }
  ScopedTestFolder folder;
};

TEST_F(RarArchiveTest, FirstNameAgreesWithBsdtarAndLsar) {
  for (const Fixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.fileName);
    const std::string path = folder.Join(fixture.fileName);
    const std::vector<std::string> bsdtar = Lines(RunCommand("bsdtar -tf " + path));
    // lsar prints the archive's own line first.
    std::vector<std::string> lsar = Lines(RunCommand("lsar " + path));
    // This must stop the test, since erasing the first element of an empty vector is undefined.
    ASSERT_FALSE(lsar.empty());
    lsar.erase(lsar.begin());
    const std::vector<std::string> expected = {"first entry.txt", "second.txt"};
    EXPECT_EQ(bsdtar, expected);
    EXPECT_EQ(lsar, expected);

    CRarArchive archive;
    ASSERT_EQ(archive.Open(path.c_str()), 0);
    CXStr name;
    EXPECT_EQ(archive.GetCurrentName(name), 0);
    EXPECT_STREQ(name.GetTextOrEmpty(), "first entry.txt");
    EXPECT_EQ(archive.GetNextName(), -3);
    EXPECT_EQ(archive.Close(), 1);
    // The first Close dropped the open data, so a second one has nothing to close and answers 0,
    // and asking for a name answers -1.
    EXPECT_EQ(archive.Close(), 0);
    EXPECT_EQ(archive.GetCurrentName(name), -1);
  }
}

TEST_F(RarArchiveTest, HeadersAndEntriesReadToTheEnd) {
  for (const Fixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.fileName);
    CRarArchive archive;
    ASSERT_EQ(archive.Open(folder.Join(fixture.fileName).c_str()), 0);
    RarHeaderData header;
    ASSERT_EQ(archive.ReadHeader(&header), 0);
    EXPECT_STREQ(header.fileName, "first entry.txt");
    EXPECT_EQ(header.wideFileName[0], u'f');
    EXPECT_EQ(header.unpackedSize, 24u);
    // Each fixture extracts into its own new folder, so the second cannot pass on a file left by
    // the first.
    const std::string out = folder.Join(std::string("out-") + fixture.fileName);
    // With every name argument null, the file takes the entry's own name. Its text is 24 bytes
    // long including the newline, matching unpackedSize above.
    EXPECT_EQ(archive.ProcessFile(kRarExtract, out.c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ReadTestFile(out + "/first entry.txt"), "The first stored entry.\n");
    ASSERT_EQ(archive.ReadHeader(&header), 0);
    EXPECT_STREQ(header.fileName, "second.txt");
    // A test reads the data through without a target, which leaves the reader ready for the next
    // header.
    EXPECT_EQ(archive.ProcessFile(kRarTest, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(archive.ReadHeader(&header), kRarEndOfArchive);
    // The old text proves that GetCurrentName empties the name even at the end of the archive,
    // where it still answers 0 because the archive is open.
    CXStr name("stale");
    EXPECT_EQ(archive.GetCurrentName(name), 0);
    EXPECT_EQ(name.GetLength(), 0);
  }
  // The folders made above also end in ".rar"; they are not counted as failures because
  // directories are skipped.
  EXPECT_EQ(TestRarArchives(folder.Path().c_str()), 0);
}

TEST_F(RarArchiveTest, WhatIsNoRarArchiveAnswersMinusFour) {
  // A valid archive of another format shows that the content decides, not the file name.
  CZipArchive zip;
  ASSERT_EQ(zip.Open(folder.Join("zip-named.rar").c_str(), kZipOpenCreate), 0);
  ASSERT_EQ(zip.AddData("inside.txt", CStr("inside"), nullptr, false), 0);
  zip.Close();
  ASSERT_TRUE(WriteTestFile(folder.Join("empty.rar"), ""));
  for (const char* name : {"zip-named.rar", "empty.rar", "missing.rar"}) {
    SCOPED_TRACE(name);
    CRarArchive archive;
    EXPECT_EQ(archive.Open(folder.Join(name).c_str()), -4);
    CXStr entry;
    EXPECT_EQ(archive.GetCurrentName(entry), -1);
  }
  // missing.rar is not in the folder listing, so it adds nothing, and the two fixtures written by
  // SetUp still pass.
  EXPECT_EQ(TestRarArchives(folder.Path().c_str()), 2);  // the zip and the empty file
}

TEST(RarResultToCode, LibraryErrorClasses) {
  // Each pair is a library class and its expected code. 7 and 255 have no constant and, like 1 and
  // 4, check the default of -4.
  const std::pair<int32_t, int32_t> cases[] = {{0, 0},  {2, -7}, {5, -7},  {3, -9},
                                               {6, -5}, {9, -5}, {8, -10}, {4, -4},
                                               {1, -4}, {7, -4}, {255, -4}};
  for (const auto& [exitCode, code] : cases) EXPECT_EQ(RarResultToCode(exitCode), code) << exitCode;
}

}  // namespace
