// Tests of CZipArchive against real peers: what we write passes `unzip -t`, `zipinfo` and
// Python's zipfile byte for byte; archives made by `zip` and by Python (folders, comments,
// hostile names, links, a bomb) are read and extracted safely.
#include "shared/base/archive/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/base/testing/str_bytes.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs a Python script with arguments; its standard output and error.
std::string RunPython(const ScopedTestFolder& folder, const std::string& script,
                      const std::string& arguments) {
  // The script is written under one fixed name, so a second call in the same test replaces the
  // first. Error output is merged in, so a traceback shows up in the failed comparison with
  // "ok\n".
  WriteTestFile(folder.Join("script.py"), script);
  return RunCommand("python3 " + folder.Join("script.py") + " " + arguments + " 2>&1");
}

// The result is kept beside the data so that a test can check failed or empty entries as well. The
// name is empty when the archive handed none out.
struct ReadEntry {
  int32_t result;
  std::string name;
  std::string data;
};

// Every entry through ReadFirstEntry / ReadNextEntry.
std::vector<ReadEntry> ReadAll(CZipArchive& archive) {
  std::vector<ReadEntry> entries;
  CStr data;
  char* name = nullptr;
  int32_t result = archive.ReadFirstEntry(&data, &name);
  // An empty entry and the end of the list both answer kArchiveNoEntry; only a name shows that
  // there was an entry. The loop therefore ends when the code comes without a name.
  while (result != kArchiveNoEntry || name != nullptr) {
    entries.push_back({result, name != nullptr ? name : "", StrBytes(data)});
    free(name);
    // Without this reset the old pointer would look like a new name at the end of the list, and
    // the loop would go on with freed memory.
    name = nullptr;
    // ReadCurrentEntry clears the text only after opening an entry, so an entry that fails earlier
    // would otherwise be recorded with its predecessor's data.
    data.Empty();
    result = archive.ReadNextEntry(&data, &name);
  }
  return entries;
}

// GoogleTest builds a new fixture object for each test, so tests do not see one another's files.
class ZipArchiveTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running without a usable folder.
  void SetUp() override { ASSERT_TRUE(folder.IsValid()); }
  std::string Path(const std::string& relative) const { return folder.Join(relative); }
  ScopedTestFolder folder;
};

// Four entries are made in the three ways the class offers: from memory, from a file and piece by
// piece. Then unzip, zipinfo, Python and the class's own reader must agree on them, so an error
// shared by our writer and reader cannot hide.
TEST_F(ZipArchiveTest, WhatWeWritePassesUnzipZipinfoAndPython) {
  const std::string big = TestPatternBytes(700000);  // more than two copy pieces
  const std::string text(50000, 'x');
  ASSERT_TRUE(WriteTestFile(Path("source.bin"), big));
  const std::string archivePath = Path("made.zip");
  {
    CZipArchive archive;
    ASSERT_EQ(archive.Open(archivePath.c_str(), kZipOpenCreate), 0);
    archive.SetComment("global comment");
    EXPECT_EQ(archive.AddData("stored.txt", CStr(text.c_str()), "an entry comment", true), 0);
    EXPECT_EQ(archive.AddData("deflated.txt", CStr(text.c_str()), nullptr, false), 0);
    EXPECT_EQ(archive.AddFile("folder/source.bin", Path("source.bin").c_str(), nullptr, false), 0);
    EXPECT_EQ(archive.BeginEntry("pieces.txt"), 0);
    EXPECT_EQ(archive.WriteEntryData(CStr("first piece, ")), 0);
    EXPECT_EQ(archive.WriteEntryData(CStr("second piece")), 0);
    EXPECT_EQ(archive.EndEntry(), 0);
    // During writing the comment comes from the object's own field; nothing has reached the file
    // yet.
    EXPECT_STREQ(archive.GetComment(), "global comment");
    // Close answers 1 for success, unlike the other calls here, which answer 0.
    EXPECT_EQ(archive.Close(), 1);
  }
  EXPECT_NE(RunCommand("unzip -t " + archivePath).find("No errors detected"), std::string::npos);
  const std::string info = RunCommand("zipinfo " + archivePath);
  // zipinfo prints one line per entry with the name last, so the text between the line start and
  // the name holds the method column. If the name is on the first line, rfind answers npos, and
  // adding 1 wraps to 0, the start of the output.
  auto methodOf = [&](const std::string& name) {
    size_t line = info.find(name);
    if (line == std::string::npos) return std::string("missing");
    size_t start = info.rfind('\n', line) + 1;
    return info.substr(start, line - start);
  };
  EXPECT_NE(methodOf("stored.txt").find(" stor "), std::string::npos) << info;
  // zipinfo adds a letter for the deflate level, as in defN, so only the common beginning is
  // matched.
  EXPECT_NE(methodOf("deflated.txt").find(" def"), std::string::npos) << info;
  EXPECT_NE(methodOf("folder/source.bin").find(" def"), std::string::npos) << info;

  ASSERT_TRUE(WriteTestFile(Path("expect.txt"), text));
  // A Python dict keeps its insertion order, so comparing infolist with list(want) also checks the
  // order of the entries. testzip answers None only if no entry has a wrong CRC.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "want = {'stored.txt': open(sys.argv[2], 'rb').read(),\n"
      "        'deflated.txt': open(sys.argv[2], 'rb').read(),\n"
      "        'folder/source.bin': open(sys.argv[3], 'rb').read(),\n"
      "        'pieces.txt': b'first piece, second piece'}\n"
      "assert z.testzip() is None\n"
      "assert [i.filename for i in z.infolist()] == list(want)\n"
      "for name, data in want.items(): assert z.read(name) == data, name\n"
      "assert z.getinfo('stored.txt').compress_type == zipfile.ZIP_STORED\n"
      "assert z.getinfo('deflated.txt').compress_type == zipfile.ZIP_DEFLATED\n"
      "assert z.getinfo('stored.txt').comment == b'an entry comment'\n"
      "assert z.comment == b'global comment'\n"
      "print('ok')\n";
  EXPECT_EQ(RunPython(folder, script, archivePath + " " + Path("expect.txt") + " " +
                                          Path("source.bin")),
            "ok\n");

  CZipArchive reader;
  ASSERT_EQ(reader.Open(archivePath.c_str(), kZipOpenRead), 0);
  EXPECT_STREQ(reader.GetComment(), "global comment");
  // Reading back joins many pieces: the 700000 bytes of source.bin take 85 full pieces of 8192 and
  // a last one of 3680.
  const std::vector<ReadEntry> entries = ReadAll(reader);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "stored.txt");
  EXPECT_EQ(entries[0].data, text);
  EXPECT_EQ(entries[2].name, "folder/source.bin");
  EXPECT_EQ(entries[2].data, big);
  EXPECT_EQ(entries[3].data, "first piece, second piece");
  for (const ReadEntry& entry : entries) EXPECT_EQ(entry.result, 0) << entry.name;
}

// Calls in the wrong state or direction must fail with a code and leave the object usable. The
// same object goes through closed, failed, writing, appending and reading states.
TEST_F(ZipArchiveTest, OpenStatesAndWrongDirections) {
  CZipArchive archive;
  EXPECT_EQ(archive.AddData("x", CStr("x"), nullptr, false), kArchiveNotOpen);
  // Null arguments do no harm here, because the state is checked before anything else.
  EXPECT_EQ(archive.ReadFirstEntry(nullptr, nullptr), kArchiveNotOpen);
  EXPECT_EQ(archive.ExtractAll(Path("x").c_str()), kArchiveNotOpen);
  EXPECT_EQ(archive.GetComment(), nullptr);
  // A failed Open leaves both handles null, so the same object can be opened again below without a
  // Close.
  EXPECT_EQ(archive.Open(Path("missing.zip").c_str(), kZipOpenRead),
            kArchiveCannotOpenForReading);
  EXPECT_EQ(archive.Open(Path("no/such/folder/a.zip").c_str(), kZipOpenCreate),
            kArchiveEntryFailed);

  // A second create while writing keeps the first archive.
  ASSERT_EQ(archive.Open(Path("first.zip").c_str(), kZipOpenCreate), 0);
  // The answer is 0 although the path is ignored; the file checks below show which archive
  // received the entry.
  EXPECT_EQ(archive.Open(Path("second.zip").c_str(), kZipOpenCreate), 0);
  EXPECT_EQ(archive.ReadFirstEntry(nullptr, nullptr), kArchiveNotOpen);
  // An open writer is not enough for WriteEntryData; BeginEntry must have come first.
  EXPECT_EQ(archive.WriteEntryData(CStr("no entry open")), kArchiveNotOpen);
  EXPECT_EQ(archive.AddData("a.txt", CStr("a"), nullptr, false), 0);
  archive.Close();
  EXPECT_TRUE(fs::exists(Path("first.zip")));
  EXPECT_FALSE(fs::exists(Path("second.zip")));

  // Appending adds to the same central directory and keeps the old comment.
  ASSERT_EQ(archive.Open(Path("first.zip").c_str(), kZipOpenAppend), 0);
  EXPECT_EQ(archive.AddData("b.txt", CStr("b"), nullptr, true), 0);
  archive.Close();
  ASSERT_EQ(archive.Open(Path("first.zip").c_str(), kZipOpenRead), 0);
  const std::vector<ReadEntry> entries = ReadAll(archive);
  ASSERT_EQ(entries.size(), 2u);
  // Names and data are joined into one string, so a single comparison covers content and order:
  // "a.txt", "a", "b.txt", "b".
  EXPECT_EQ(entries[0].name + entries[0].data + entries[1].name + entries[1].data, "a.txtab.txtb");
  // No comment was set in either writing session, so the count is 0 and the answer is null rather
  // than an empty text.
  EXPECT_EQ(archive.GetComment(), nullptr);
  EXPECT_EQ(archive.AddData("c", CStr("c"), nullptr, false), kArchiveNotOpen);
}

TEST_F(ZipArchiveTest, AddFileSourcesAndFailedWrites) {
  ASSERT_TRUE(WriteTestFile(Path("readonly.txt"), "read-only content"));
  chmod(Path("readonly.txt").c_str(), 0444);
  // At 2097152 bytes this fills eight of AddFile's copy pieces, far more than stdio is likely to
  // hold back in a buffer.
  ASSERT_TRUE(WriteTestFile(Path("noise.bin"), TestPatternBytes(2 << 20)));
  CZipArchive archive;
  ASSERT_EQ(archive.Open(Path("a.zip").c_str(), kZipOpenCreate), 0);
  // The source is only read, so a read-only file is added like any other.
  EXPECT_EQ(archive.AddFile("readonly.txt", Path("readonly.txt").c_str(), nullptr, false), 0);
  EXPECT_EQ(archive.AddFile("missing.txt", Path("missing.txt").c_str(), nullptr, false),
            kArchiveNoEntry);
  // A folder is turned away by the regular-file check and gets the same code as a missing source.
  EXPECT_EQ(archive.AddFile("folder", folder.Path().c_str(), nullptr, false), kArchiveNoEntry);
  archive.Close();
  ASSERT_EQ(archive.Open(Path("a.zip").c_str(), kZipOpenRead), 0);
  const std::vector<ReadEntry> entries = ReadAll(archive);
  // The two refused sources left nothing behind, because AddFile checks the source before it
  // creates the entry.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].data, "read-only content");
  archive.Close();

  // A disk that is full: the write fails and the add says so.
  CZipArchive full;
  // On Linux /dev/full opens normally and fails on writing with "no space left", so Open succeeds
  // and the failure appears later.
  ASSERT_EQ(full.Open("/dev/full", kZipOpenCreate), 0);
  // Storing without compression sends the full size to the device, so the failure shows during the
  // add and not only at Close.
  EXPECT_EQ(full.AddFile("noise.bin", Path("noise.bin").c_str(), nullptr, true),
            kArchiveShortWrite);
  EXPECT_EQ(full.AddData("noise.bin", CStr(static_cast<int32_t>(2 << 20),
                                           TestPatternBytes(2 << 20).data()),
                         nullptr, true),
            kArchiveShortWrite);
  // Nor can the central directory be written, and closing says so.
  EXPECT_EQ(full.Close(), 0);
}

TEST_F(ZipArchiveTest, ExtractAllCreatesFoldersAndRespectsExistingFiles) {
  CZipArchive archive;
  ASSERT_EQ(archive.Open(Path("tree.zip").c_str(), kZipOpenCreate), 0);
  // A name ending in a slash with no data stands for a folder.
  EXPECT_EQ(archive.AddData("dir/", CStr(), nullptr, true), 0);
  EXPECT_EQ(archive.AddData("dir/inner.txt", CStr("inner"), nullptr, false), 0);
  EXPECT_EQ(archive.AddData("deep/er/leaf.txt", CStr("leaf"), nullptr, false), 0);
  EXPECT_EQ(archive.AddData("empty.txt", CStr(), nullptr, false), 0);
  archive.Close();

  ASSERT_EQ(archive.Open(Path("tree.zip").c_str(), kZipOpenRead), 0);
  const std::string out = Path("out");
  // deep/er has no folder entry of its own, so its folders have to be created for the file inside
  // them.
  EXPECT_EQ(archive.ExtractAll(out.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(out + "/dir"));
  EXPECT_EQ(ReadTestFile(out + "/dir/inner.txt"), "inner");
  EXPECT_EQ(ReadTestFile(out + "/deep/er/leaf.txt"), "leaf");
  EXPECT_TRUE(fs::is_regular_file(out + "/empty.txt"));
  EXPECT_EQ(fs::file_size(out + "/empty.txt"), 0u);

  // Without overwrite an existing file is left alone; a caller's name replaces the entry's.
  EXPECT_EQ(archive.ExtractFirstEntry(out.c_str(), nullptr, false), 0);  // the folder entry
  EXPECT_EQ(archive.ExtractNextEntry(out.c_str(), nullptr, false), kArchiveTargetExists);
  // The refusal above did not move the reader, so this is still dir/inner.txt, now extracted under
  // another name.
  EXPECT_EQ(archive.ExtractCurrentEntry(out.c_str(), "renamed.txt", false), 0);
  EXPECT_EQ(ReadTestFile(out + "/renamed.txt"), "inner");

  // The empty entry reads as "no data" but still names itself.
  char* name = nullptr;
  CStr data;
  // This moves on to deep/er/leaf.txt; the empty entry comes next.
  EXPECT_EQ(archive.ReadNextEntry(&data, &name), 0);
  free(name);
  name = nullptr;
  // The code equals the one for the end of the list, which the last call of this test gets. Only
  // the name that comes with it shows that an entry was there.
  EXPECT_EQ(archive.ReadNextEntry(&data, &name), kArchiveNoEntry);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "empty.txt");
  free(name);
  EXPECT_EQ(archive.ReadNextEntry(&data, nullptr), kArchiveNoEntry);
}

TEST_F(ZipArchiveTest, NamesKeepTheirBytes) {
  // An E9 byte followed by a space or a letter is not valid UTF-8, so any conversion on the way
  // would change the name or fail. The hex escapes end where they should because no hex digit
  // follows them.
  const char* name = "caf\xE9 \x80 r\xE9sum\xE9.txt";
  CZipArchive archive;
  ASSERT_EQ(archive.Open(Path("names.zip").c_str(), kZipOpenCreate), 0);
  EXPECT_EQ(archive.AddData(name, CStr("bytes"), nullptr, false), 0);
  archive.Close();
  ASSERT_EQ(archive.Open(Path("names.zip").c_str(), kZipOpenRead), 0);
  char* read = nullptr;
  // With null for the text only the name is read; the data is not opened.
  EXPECT_EQ(archive.ReadFirstEntry(nullptr, &read), 0);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read, name);
  free(read);
  EXPECT_EQ(archive.ExtractAll(Path("out").c_str()), 0);
  // The file on disk must carry the same raw bytes as the entry name.
  EXPECT_EQ(ReadTestFile(Path("out/") + name), "bytes");
}

TEST_F(ZipArchiveTest, ArchivesMadeByZipAreReadAndExtractedWhole) {
  const std::string tree = Path("tree/");
  fs::create_directories(tree + "sub/deeper");
  // An empty folder exists in the archive only as an entry of its own. If extraction dropped it,
  // diff -r would report the difference.
  fs::create_directories(tree + "empty");
  WriteTestFile(tree + "top.txt", std::string(30000, 't'));
  WriteTestFile(tree + "sub/noise.bin", TestPatternBytes(300000));
  WriteTestFile(tree + "sub/deeper/small", "s");
  const std::string archivePath = Path("by-zip.zip");
  // The -z option takes the archive comment from standard input, hence the echo. The second zip
  // run replaces top.txt with a stored copy, so the archive holds both deflated and stored data.
  const std::string output =
      RunCommand("cd " + tree + " && echo 'comment by zip' | zip -q -r -z " + archivePath +
                 " . -x '.*' && zip -q -0 " + archivePath + " top.txt 2>&1; echo done");
  // A message from the second zip run would come before "done" and fail the comparison.
  ASSERT_EQ(output, "done\n");
  ASSERT_TRUE(fs::exists(archivePath));

  CZipArchive archive;
  ASSERT_EQ(archive.Open(archivePath.c_str(), kZipOpenRead), 0);
  EXPECT_STREQ(archive.GetComment(), "comment by zip");
  const std::string out = Path("out");
  ASSERT_EQ(archive.ExtractAll(out.c_str()), 0);
  // diff prints nothing and succeeds only if both trees match, so the output is exactly "same".
  EXPECT_EQ(RunCommand("diff -r " + tree + " " + out + " && echo same"), "same\n");
}

TEST_F(ZipArchiveTest, HostileEntriesNeverLeaveTheTargetFolder) {
  // Python writes names as given: absolute ones, "..", drive prefixes, a link, next to
  // good entries.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "z.writestr('good.txt', b'good')\n"
      "z.writestr(zipfile.ZipInfo('../escape.txt'), b'bad')\n"
      "z.writestr(zipfile.ZipInfo('/tmp/absolute-qzv.txt'), b'bad')\n"
      "z.writestr(zipfile.ZipInfo('sub/../../escape2.txt'), b'bad')\n"
      "z.writestr(zipfile.ZipInfo('sub\\\\..\\\\..\\\\escape3.txt'), b'bad')\n"
      "z.writestr(zipfile.ZipInfo('C:/escape4.txt'), b'bad')\n"
      "link = zipfile.ZipInfo('link')\n"
      "link.create_system = 3\n"
      "link.external_attr = 0o120777 << 16\n"
      "z.writestr(link, '..')\n"
      "z.writestr('sub/also-good.txt', b'also good')\n"
      "z.close()\n"
      "print('ok')\n";
  const std::string archivePath = Path("hostile.zip");
  ASSERT_EQ(RunPython(folder, script, archivePath), "ok\n");

  // The target lies one level below a folder of its own. A name that climbs one level out, such as
  // "../escape.txt", would land in "target", where the entry count below would reveal it.
  const std::string out = Path("target/out");
  CZipArchive archive;
  ASSERT_EQ(archive.Open(archivePath.c_str(), kZipOpenRead), 0);
  std::vector<int32_t> results;
  int32_t result = archive.ExtractFirstEntry(out.c_str(), nullptr, true);
  // The loop goes on after refusals, since ExtractNextEntry moves forward whatever the previous
  // entry answered.
  while (result != kArchiveNoEntry) {
    results.push_back(result);
    result = archive.ExtractNextEntry(out.c_str(), nullptr, true);
  }
  // One result per entry in the order written: the good file, five refused names, the link that is
  // passed over with 0, and the last good file.
  const std::vector<int32_t> expected = {0, -4, -4, -4, -4, -4, 0, 0};
  EXPECT_EQ(results, expected);
  EXPECT_EQ(ReadTestFile(out + "/good.txt"), "good");
  EXPECT_EQ(ReadTestFile(out + "/sub/also-good.txt"), "also good");
  // symlink_status looks at the link itself; plain exists would follow it and could miss a link
  // that was created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/link")));
  EXPECT_EQ(CountTestFolderEntries(Path("target")), 1);  // only "out"
  EXPECT_FALSE(fs::exists("/tmp/absolute-qzv.txt"));
  // ExtractAll stops at the first refused entry and says why.
  EXPECT_EQ(archive.ExtractAll(out.c_str()), kArchiveCannotCreateOutput);
}

TEST_F(ZipArchiveTest, AByteLimitStopsABomb) {
  // 64 MB of zeros deflate to about 64 KB.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('small.txt', b'small')\n"
      "z.writestr('zeros.bin', bytes(64 << 20))\n"
      "z.close()\n"
      "print('ok')\n";
  const std::string archivePath = Path("bomb.zip");
  ASSERT_EQ(RunPython(folder, script, archivePath), "ok\n");
  // The archive is smaller than the limit set below, so what stops the extraction is the size of
  // the output.
  ASSERT_LT(fs::file_size(archivePath), 1u << 20);

  CZipArchive archive;
  ASSERT_EQ(archive.Open(archivePath.c_str(), kZipOpenRead), 0);
  // The limit is shared across entries: small.txt uses 5 bytes of the 1048576, and zeros.bin has
  // to fit into the rest.
  archive.SetExtractLimit(1 << 20);
  const std::string out = Path("out");
  EXPECT_EQ(archive.ExtractAll(out.c_str()), kArchiveShortWrite);
  EXPECT_EQ(ReadTestFile(out + "/small.txt"), "small");
  // The part written before the limit was reached has been removed again.
  EXPECT_FALSE(fs::exists(out + "/zeros.bin"));
  // The first run used up nearly the whole limit, so it has to be set anew before the next reads.
  archive.SetExtractLimit(1 << 20);
  CStr data;
  // The reader still stands on zeros.bin, the last entry, so there is no next one.
  EXPECT_EQ(archive.ReadNextEntry(&data, nullptr), kArchiveNoEntry);
  EXPECT_EQ(archive.ReadFirstEntry(&data, nullptr), 0);
  EXPECT_EQ(archive.ReadNextEntry(&data, nullptr), kArchiveShortWrite);
  // The text keeps what was read before the stop, which can never exceed the limit.
  EXPECT_LE(data.GetLength(), 1 << 20);
  // Without a limit the entry comes out whole.
  archive.SetExtractLimit(-1);
  // small.txt is still there from the first run; ExtractAll overwrites it.
  EXPECT_EQ(archive.ExtractAll(out.c_str()), 0);
  EXPECT_EQ(fs::file_size(out + "/zeros.bin"), 64u << 20);
}

TEST_F(ZipArchiveTest, EntriesReadPieceByPiece) {
  // These bytes come out as twelve full pieces of 8192 and one of 1696.
  const std::string big = TestPatternBytes(100000);
  CZipArchive archive;
  ASSERT_EQ(archive.Open(Path("a.zip").c_str(), kZipOpenCreate), 0);
  ASSERT_EQ(archive.AddData("big.bin", CStr(static_cast<int32_t>(big.size()), big.data()),
                            nullptr, false),
            0);
  archive.Close();
  ASSERT_EQ(archive.Open(Path("a.zip").c_str(), kZipOpenRead), 0);
  // Null for both arguments reads nothing and only puts the reader on the first entry.
  ASSERT_EQ(archive.ReadFirstEntry(nullptr, nullptr), 0);
  std::string collected;
  int pieces = 0;
  EXPECT_EQ(archive.ReadCurrentEntryPieces([&](const char* bytes, int32_t length) {
    collected.append(bytes, static_cast<size_t>(length));
    ++pieces;
    return true;
  }),
            0);
  EXPECT_EQ(collected, big);
  EXPECT_GT(pieces, 1);
  // The entry is opened again from its start, and a sink that refuses its first piece gives the
  // short-write code.
  EXPECT_EQ(archive.ReadCurrentEntryPieces([](const char*, int32_t) { return false; }),
            kArchiveShortWrite);
}

TEST_F(ZipArchiveTest, DamagedDataIsReportedNotPassedOn) {
  CZipArchive archive;
  ASSERT_EQ(archive.Open(Path("a.zip").c_str(), kZipOpenCreate), 0);
  // Stored data stands in the file as plain text, so the test can find it there and change it.
  ASSERT_EQ(archive.AddData("stored.txt", CStr("0123456789abcdef"), nullptr, true), 0);
  archive.Close();
  std::string bytes = ReadTestFile(Path("a.zip"));
  const size_t at = bytes.find("0123456789abcdef");
  ASSERT_NE(at, std::string::npos);
  // Replacing the digit 3 keeps the length and the archive's structure intact, so only the CRC can
  // reveal the change.
  bytes[at + 3] = 'X';
  ASSERT_TRUE(WriteTestFile(Path("a.zip"), bytes));
  ASSERT_EQ(archive.Open(Path("a.zip").c_str(), kZipOpenRead), 0);
  CStr data;
  EXPECT_EQ(archive.ReadFirstEntry(&data, nullptr), kArchiveEntryFailed);
  EXPECT_EQ(archive.ExtractFirstEntry(Path("out").c_str(), nullptr, true), kArchiveEntryFailed);
}

TEST_F(ZipArchiveTest, SelfExtractorImage) {
  // The image is made by joining bytes without looking into them, so plain filler serves as
  // archive and extractor.
  ASSERT_TRUE(WriteTestFile(Path("a.zip"), std::string(1000, 'z')));
  ASSERT_TRUE(WriteTestFile(Path("extractor"), std::string(5000, 'e')));
  // At 3000 bytes the command is longer than its block, so it must be cut to 2047.
  const std::string longCommand(3000, 'c');
  CZipArchive archive;
  char* image = nullptr;
  int64_t length = 0;
  ASSERT_EQ(archive.BuildSelfExtractor(Path("a.zip").c_str(), &image, &length, false,
                                       0x01020304, Path("extractor").c_str(),
                                       longCommand.c_str()),
            0);
  ASSERT_EQ(length, 5000 + 1000 + 4 + 2048);
  const std::string got(image, static_cast<size_t>(length));
  free(image);
  EXPECT_EQ(got.substr(0, 5000), std::string(5000, 'e'));
  EXPECT_EQ(got.substr(5000, 1000), std::string(1000, 'z'));
  // The value is stored lowest byte first, and the order here pins that layout.
  EXPECT_EQ(got.substr(6000, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(got.substr(6004, 2047), std::string(2047, 'c'));
  // Offset 8051 is the last byte of the 8052-byte image and has to stay 0 as the end of the cut
  // command.
  EXPECT_EQ(got[6004 + 2047], 0);

  // A pointer that is not null would be refused before any file is read, and the expected codes
  // below would not be tested.
  image = nullptr;
  // The archive is read first and is good here, so the missing extractor is what gets reported.
  EXPECT_EQ(archive.BuildSelfExtractor(Path("a.zip").c_str(), &image, &length, false, 0,
                                       Path("no-extractor").c_str(), "x"),
            kArchiveExtractorUnreadable);
  EXPECT_EQ(archive.BuildSelfExtractor(Path("none.zip").c_str(), &image, &length, false, 0,
                                       Path("extractor").c_str(), "x"),
            kArchiveUnreadable);
  EXPECT_EQ(archive.BuildSelfExtractor(Path("a.zip").c_str(), nullptr, &length, false, 0,
                                       Path("extractor").c_str(), "x"),
            kArchiveUnreadable);

  // With deletion asked for, the archive may go only after the output has been written; both
  // effects are checked below.
  ASSERT_EQ(archive.WriteSelfExtractor(Path("a.zip").c_str(), Path("setup").c_str(), true, 7,
                                       Path("extractor").c_str(), "run"),
            0);
  EXPECT_EQ(fs::file_size(Path("setup")), 5000u + 1000 + 4 + 2048);
  EXPECT_FALSE(fs::exists(Path("a.zip")));
  // a.zip was deleted by the call above, so there is nothing left to build from.
  EXPECT_EQ(archive.WriteSelfExtractor(Path("a.zip").c_str(), Path("setup2").c_str(), false, 7,
                                       Path("extractor").c_str(), "run"),
            kArchiveUnreadable);

  // Both source files of the next call exist, so its refusal comes from the object being open.
  ASSERT_EQ(archive.Open(Path("open.zip").c_str(), kZipOpenCreate), 0);
  EXPECT_EQ(archive.WriteSelfExtractor(Path("setup").c_str(), Path("setup3").c_str(), false, 7,
                                       Path("extractor").c_str(), "run"),
            kArchiveUnreadable);
}

}  // namespace
