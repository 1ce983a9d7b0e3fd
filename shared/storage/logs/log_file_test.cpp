// Tests of CLogFile: the filter, the line form, buffering, rotation, read-back, restart,
// configuration, file modes and the bound on lines waiting for an unwritable file.
#include "shared/storage/logs/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_folder.h"

namespace {

// Points the log folder at a fresh temporary folder for each test. TearDown resets it before the
// folder member is destroyed, so that later tests do not inherit a path that is gone.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    SetLogFolder(folder.Path().c_str());
  }
  void TearDown() override { SetLogFolder(nullptr); }

  std::string PathOf(const std::string& file) const { return folder.Join(file); }
  std::string Read(const std::string& file) const { return ReadTestFile(PathOf(file)); }
  bool Exists(const std::string& file) const { return std::filesystem::exists(PathOf(file)); }

  ScopedTestFolder folder;
};

uint32_t ModeOf(const std::string& path) {
  struct stat status;
  // The mask keeps the permission bits and drops the file type. A failed stat gives 0, which
  // cannot pass for the expected 0600.
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

int CountLines(const std::string& text) {
  int count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

TEST_F(LogFileTest, FilterDecidesByLevelAndKindBitExceptForCriticalLines) {
  struct Case {
    int32_t level;
    uint32_t mask;
    int32_t kind;
    int32_t lineLevel;
    bool written;
  } cases[] = {
      {1, 0, kLogKindMessage, 1, true},        // level 1 passes everything
      {3, 0xFFFF, kLogKindMessage, 4, false},  // above the log's level
      {3, 0xFFFF, kLogKindMessage, 3, true},
      {3, 0xFFFF & ~(1u << kLogKindWarning), kLogKindWarning, 3, false},  // kind bit clear
      {5, 1u << kLogKindError, kLogKindError, 5, true},
      {5, 0xFFFF, 40, 2, false},  // no such kind
  };
  for (const Case& c : cases) {
    // A new log for each case, since the settings are changed in place. Passes only answers, so no
    // file is opened.
    CLogFile log("filter", false, false, false);
    log.level = c.level;
    log.kindMask = c.mask;
    EXPECT_EQ(log.Passes(c.kind, c.lineLevel), c.written)
        << "level " << c.level << " kind " << c.kind << " line level " << c.lineLevel;
  }
}

TEST_F(LogFileTest, CriticalLineIsWrittenAtOnceWithPrefixKindAndCrLf) {
  CLogFile log("app", false, true, true);
  log.level = 1;
  log.kindMask = 0;
  // With an hour's period and a 100 KB size, only the forced flush of a level-1 line can bring
  // text into the file.
  log.flushPeriodSeconds = 3600;
  log.flushSizeKB = 100;
  log.Write(kLogKindError, 2, "not this one");
  log.Write(kLogKindError, 1, "disk full");
  // Read while the log is still alive, so the destructor's flush cannot be what wrote the text.
  // The start line comes along because it was waiting in the same buffer.
  const std::string text = Read("app.log");
  const std::regex expected(
      "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d app Log started\\.\r\n"
      "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Error: disk full\r\n");
  // regex_match must cover the whole text, so the filtered line would make it fail if it had been
  // written.
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  EXPECT_EQ(ModeOf(PathOf("app.log")), 0600u);
}

// A peer's text written or formatted into a line cannot add a line of its own making or
// put a terminal sequence into the file; a TAB of the program's own lines stays. A text
// of several lines written as such gives a line per line, each with its prefix.
TEST_F(LogFileTest, ControlCharactersOfALineAreWrittenEscaped) {
  {
    CLogFile log("peer", false, false, false);
    log.Write(kLogKindMessage, 1, "RCPT TO:<a\x1B[31mb@example.test>\r\n01/01/2030 00:00:00 Forged");
    // The literal is split because a hex escape takes every hex digit that follows, and the "d"
    // would join \x85. The bytes C2 85 are the UTF-8 form of the control character U+0085.
    log.Printf(kLogKindMessage, 1, "\tsender <%s>", "c\xC2\x85" "d\x7F");
    // Gives three log lines: the middle one holds only a CR, which is dropped, and is written as
    // the bare prefix.
    log.WriteLines(kLogKindMessage, 1, "[peer]<-", "250-one\r\n\r\n250 t\x1Bwo\r\n");
    log.WriteLines(kLogKindMessage, 1, "[peer]->", "no line end");
  }
  const std::string text = Read("peer.log");
  // One line from Write, one from Printf, three from the reply and one from the text without a
  // line end. A line break let through in the first text would make it seven.
  EXPECT_EQ(CountLines(text), 6) << text;
  EXPECT_NE(text.find(" [peer]<-250-one\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" [peer]<-\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" [peer]<-250 t\\x1Bwo\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" [peer]->no line end\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" RCPT TO:<a\\x1B[31mb@example.test>\\x0D\\x0A01/01/2030 00:00:00 Forged\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" \tsender <c\\xC2\\x85d\\x7F>\r\n"), std::string::npos) << text;
}

TEST_F(LogFileTest, LinesWaitForTheFlushPeriodOrSizeAndTheEndLineClosesTheLog) {
  {
    CLogFile log("buffered", false, true, false);
    log.flushPeriodSeconds = 3600;
    log.flushSizeKB = 4;
    log.Write(kLogKindMessage, 2, "first");
    EXPECT_EQ(Read("buffered.log"), "");  // opened, nothing written yet
    // The buffer then holds 43 bytes of start line, 27 of "first" and 6022 of this line: 6092
    // bytes, which is 5 whole KB and above the limit of 4.
    log.Write(kLogKindMessage, 2, std::string(6000, 'x').c_str());  // 5 whole KB
    EXPECT_EQ(CountLines(Read("buffered.log")), 3);  // start line, first, the long one
    // Left waiting on purpose: only the destructor's forced flush can bring it into the file,
    // together with the end line.
    log.Write(kLogKindMessage, 2, "last");
  }
  const std::string text = Read("buffered.log");
  ASSERT_EQ(CountLines(text), 5);
  EXPECT_NE(text.find(" last\r\n"), std::string::npos);
  EXPECT_NE(text.rfind(" buffered Log ended.\r\n"), std::string::npos);
}

TEST_F(LogFileTest, ExistingLogReadableByOthersIsNarrowedToOwner) {
  ASSERT_TRUE(WriteTestFile(PathOf("open.log"), "old\r\n"));
  // Set explicitly, so that the starting mode does not depend on the umask or on how the helper
  // creates files.
  chmod(PathOf("open.log").c_str(), 0644);
  CLogFile log("open", false, false, false);
  log.Write(kLogKindMessage, 1, "new");
  EXPECT_EQ(ModeOf(PathOf("open.log")), 0600u);
  // The old text must survive, which shows the file is opened for appending and not truncated.
  EXPECT_EQ(Read("open.log").substr(0, 5), "old\r\n");
}

// A critical line without kind prefix is the 20-byte prefix, the text and CR LF.
constexpr int kPrefixAndCrLf = 22;

TEST_F(LogFileTest, RotatesWhenTheFileReachesTwiceTheMaximumKilobytes) {
  ASSERT_TRUE(WriteTestFile(PathOf("rot0.log"), "zero"));
  ASSERT_TRUE(WriteTestFile(PathOf("rot1.log"), "one"));
  CLogFile log("rot", false, false, false);
  log.maxSizeKB = 1;
  log.history = 2;
  // 2025 letters and 22 bytes of prefix and CR LF make exactly 2047 bytes, the largest size that
  // does not rotate at 1 KB.
  log.Write(kLogKindMessage, 1, std::string(2047 - kPrefixAndCrLf, 'a').c_str());
  EXPECT_EQ(log.GetFileSize(), 2047);
  EXPECT_EQ(Read("rot0.log"), "zero");  // 2047 bytes are 1 KB in whole KB: no rotation

  // 23 more bytes make 2070, or 2 whole KB, and cause a rotation. With history 2, "one" is
  // deleted, "zero" moves to file 1 and the current file becomes file 0.
  log.Write(kLogKindMessage, 1, "b");
  EXPECT_EQ(Read("rot1.log"), "zero");
  EXPECT_EQ(Read("rot0.log").size(), 2047u + 1 + kPrefixAndCrLf);
  // The line that crossed the limit left with the old file, and Rotate has already created an
  // empty current one.
  EXPECT_EQ(Read("rot.log"), "");
  EXPECT_EQ(log.GetFileSize(), 0);
  EXPECT_EQ(ModeOf(PathOf("rot.log")), 0600u);

  // Shows that the file opened by Rotate takes further lines.
  log.Write(kLogKindMessage, 1, "after");
  EXPECT_EQ(CountLines(Read("rot.log")), 1);
}

TEST_F(LogFileTest, HistoryZeroStillKeepsOneHistoryFile) {
  CLogFile log("h0", false, false, false);
  // With a maximum of 0, one whole KB is enough to rotate. Each line below takes 1122 bytes, so
  // both writes cause a rotation.
  log.maxSizeKB = 0;
  log.history = 0;
  log.Write(kLogKindMessage, 1, std::string(1100, 'a').c_str());
  log.Write(kLogKindMessage, 1, std::string(1100, 'b').c_str());
  EXPECT_EQ(Read("h0.log"), "");
  // The second rotation replaced history file 0, so only the later line is left. The name "h0"
  // followed by the number 0 gives "h00.log".
  EXPECT_EQ(Read("h00.log").find('a'), std::string::npos);
  EXPECT_NE(Read("h00.log").find('b'), std::string::npos);
}

TEST_F(LogFileTest, BarePathLogWritesAndRotatesBesideItsName) {
  std::filesystem::create_directories(PathOf("elsewhere"));
  const std::string name = PathOf("elsewhere/bare");
  CLogFile log(name.c_str(), true, false, false);
  log.maxSizeKB = 0;
  log.Write(kLogKindMessage, 1, std::string(1100, 'a').c_str());
  // The current file exists again after the move because Rotate reopens it.
  EXPECT_TRUE(Exists("elsewhere/bare.log"));
  EXPECT_TRUE(Exists("elsewhere/bare0.log"));
  EXPECT_FALSE(Exists("bare.log"));
}

class LogReadBackTest : public LogFileTest {
 protected:
  // Ten critical lines "line 1" .. "line 10" in "rb.log".
  void WriteTenLines(CLogFile& log) {
    // Critical lines are flushed one by one, so the file is complete before any read-back.
    for (int i = 1; i <= 10; i++) log.Write(kLogKindMessage, 1, ("line " + std::to_string(i)).c_str());
  }
};

TEST_F(LogReadBackTest, WithoutFilterAnswersTheLastLinesAfterTheirLineFeed) {
  CLogFile log("rb", false, false, false);
  WriteTenLines(log);
  std::unique_ptr<CStr> three = log.ReadBack(3, nullptr);
  ASSERT_NE(three, nullptr);
  const std::string text = three->GetTextOrEmpty();
  EXPECT_EQ(text[0], '\n');
  // Three lines and the line feed that precedes them make four.
  EXPECT_EQ(CountLines(text), 4);
  EXPECT_NE(text.find(" line 8\r\n"), std::string::npos);
  EXPECT_EQ(text.find(" line 7\r\n"), std::string::npos);

  std::unique_ptr<CStr> all = log.ReadBack(20, "");
  EXPECT_EQ(CountLines(all->GetTextOrEmpty()), 10);  // the first line is never returned
  EXPECT_EQ(std::string(all->GetTextOrEmpty()).find(" line 1\r\n"), std::string::npos);
  // The file is far smaller than one read-back window, so the last window is the whole file.
  EXPECT_EQ(log.ReadBack(-1, nullptr)->GetLength(), static_cast<int32_t>(Read("rb.log").size()));
}

TEST_F(LogReadBackTest, FilterCollectsMatchesFromCurrentAndHistoryFilesOldestFirst) {
  ASSERT_TRUE(WriteTestFile(PathOf("rb0.log"), "older match one\r\nnothing\r\n"));
  ASSERT_TRUE(WriteTestFile(PathOf("rb1.log"), "oldest match\r\n"));
  // There is no file 2, so this one must not be reached although its text matches.
  ASSERT_TRUE(WriteTestFile(PathOf("rb3.log"), "beyond the gap match\r\n"));
  CLogFile log("rb", false, false, false);
  log.Write(kLogKindMessage, 1, "current match");
  log.Write(kLogKindMessage, 1, "current other");

  std::unique_ptr<CStr> all = log.ReadBack(-1, "*match*");
  ASSERT_NE(all, nullptr);
  const std::string text = all->GetTextOrEmpty();
  // "oldest match" with CR LF is 14 characters, and 14 more reach into the next file's line, so
  // the comparison also checks the order of the files.
  EXPECT_EQ(text.substr(0, 28), "oldest match\r\nolder match on");
  EXPECT_NE(text.find("current match\r\n"), std::string::npos);
  EXPECT_EQ(text.find("gap"), std::string::npos);  // history stops at the missing file 2
  EXPECT_EQ(CountLines(text), 3);

  EXPECT_EQ(std::string(log.ReadBack(1, "*match*")->GetTextOrEmpty()).find("older"),
            std::string::npos);
  EXPECT_STREQ(log.ReadBack(5, "*absent*")->GetTextOrEmpty(), "No filter matches");
}

TEST_F(LogReadBackTest, FilterFindsEveryLineAcrossWindowBoundaries) {
  // Lines of varying length over more than three windows: none may be split, lost or
  // counted twice where a window ends.
  std::string content;
  std::string wanted;
  for (int i = 0; content.size() < 3 * kLogReadBackWindow + 5000; i++) {
    // The run of dots grows from 0 to 96 and starts over, so the window ends do not fall at one
    // fixed place within a line.
    const std::string line =
        "entry " + std::to_string(i) + " tag" + std::to_string(i % 7) + std::string(i % 97, '.');
    content += line + "\r\n";
    // The tag runs only from 0 to 6, so "*tag3*" matches exactly the lines collected here and
    // nothing like "tag30".
    if (i % 7 == 3) wanted += line + "\r\n";
  }
  ASSERT_TRUE(WriteTestFile(PathOf("big.log"), content));
  CLogFile log("big", false, false, false);
  std::unique_ptr<CStr> found = log.ReadBack(-1, "*tag3*");
  ASSERT_NE(found, nullptr);
  // Full equality checks the order and the line ends as well as the number of matches.
  EXPECT_EQ(std::string(found->GetTextOrEmpty()), wanted);
}

TEST_F(LogReadBackTest, MissingCurrentFileAnswersNull) {
  // The folder "gone" is never created, so the current file cannot be opened.
  CLogFile log("gone/none", false, false, false);
  EXPECT_EQ(log.ReadBack(3, nullptr), nullptr);
}

TEST_F(LogFileTest, RestartEmptiesTheCurrentFileAndLaterLinesAreAppended) {
  ASSERT_TRUE(WriteTestFile(PathOf("rs0.log"), "kept"));
  CLogFile log("rs", false, false, false);
  log.Write(kLogKindMessage, 1, "before");
  log.Restart();
  EXPECT_EQ(Read("rs.log"), "");
  EXPECT_EQ(log.GetFileSize(), 0);
  log.Write(kLogKindMessage, 1, "after");
  // One line, not two: "before" does not return, and the log goes on writing after the file was
  // emptied.
  EXPECT_EQ(CountLines(Read("rs.log")), 1);
  EXPECT_EQ(Read("rs0.log"), "kept");
}

TEST_F(LogFileTest, ConfigureTakesSettingsAndWritesTheConfigurationMessage) {
  CLogFile log("cfg", false, false, false);
  LogSettings settings;
  settings.level = kLogLevelOff;
  settings.kindMask = (1u << kLogKindError) | (1u << kLogKindWarning);
  settings.maxSizeKB = 10;
  settings.history = 2;
  // Writes no message: the level becomes 1, below the message's Verbose, and the Config bit is
  // clear.
  log.Configure(settings);
  EXPECT_EQ(log.level, kLogLevelCritical);  // "Off" behaves as "Critical"
  EXPECT_EQ(log.maxSizeKB, 10);

  settings.level = kLogLevelVerbose;
  // All six kind bits, which the message shows as "[*]".
  settings.kindMask = 0x3F;
  settings.previousRunUnclean = true;
  log.Configure(settings);
  EXPECT_EQ(log.level, kLogLevelDebug);
  log.Flush(true);
  const std::string text = Read("cfg.log");
  // The message names Verbose although the level ends at Debug, because it is written before the
  // switch.
  EXPECT_NE(text.find("Log configuration (Level Verbose, Types [*], MaxSizeKBytes 10, History 2, "
                      "FlushSizeKBytes 0, Flush Period 0)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Resume log switched to debug"), std::string::npos);

  // From a prefixed section a log without start and end lines stays silent.
  settings.level = kLogLevelFull;
  settings.kindMask = (1u << kLogKindError) | (1u << kLogKindWarning);
  // previousRunUnclean is still set, so a level that stays at Full shows that the debug switch was
  // withheld along with the message.
  log.ConfigureFrom(settings);
  // Forced, so that a line wrongly left in the buffer would show in the file.
  log.Flush(true);
  EXPECT_EQ(Read("cfg.log"), text);
  EXPECT_EQ(log.level, kLogLevelFull);
}

TEST_F(LogFileTest, ConfigurationMessageListsTheKindsOfTheMask) {
  CLogFile log("kinds", false, false, false);
  LogSettings settings;
  settings.level = kLogLevelVerbose;
  settings.kindMask = (1u << kLogKindError) | (1u << kLogKindWarning) | (1u << kLogKindConfig);
  log.Configure(settings);
  log.Flush(true);
  EXPECT_NE(Read("kinds.log").find("Types [Error|Warning|Config]"), std::string::npos);
}

TEST_F(LogFileTest, LinesForAnUnwritableFolderStayBoundedAndLaterOnesArrive) {
  CLogFile log("later/app", false, false, false);
  // Keeps the backlog in app.log: it is over 1024 KB, so the default maximum would move it to a
  // history file as soon as it was written.
  log.maxSizeKB = 100000;
  const std::string line(1000, 'x');
  // Each line takes 1022 bytes, so the 4105th brings the buffer to 4195310 bytes, past the limit
  // of 4194304, and empties it. The remaining 1895 lines wait for the folder.
  for (int i = 0; i < 6000; i++) log.Write(kLogKindMessage, 2, line.c_str());
  std::filesystem::create_directories(PathOf("later"));
  log.Write(kLogKindMessage, 1, "now it works");
  const std::string text = Read("later/app.log");
  EXPECT_LT(text.size(), static_cast<size_t>(kLogUnwritableLimit) + 2048);
  EXPECT_NE(text.find("now it works"), std::string::npos);
}

TEST_F(LogFileTest, MemoryUsageCountsTheFileObjectOnceOpened) {
  CLogFile log("mem", false, false, false);
  const int64_t before = log.GetMemoryUsage();
  log.Write(kLogKindMessage, 1, "x");
  // At least, not exactly: the buffer and the prefix may have grown too. The number is the share
  // counted for an open file.
  EXPECT_GE(log.GetMemoryUsage() - before, 65576);
}

}  // namespace
