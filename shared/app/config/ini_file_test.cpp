// Tests of CIniFile: the byte-exact written form, lookups with the default section,
// duplicates, the lines that parsing keeps, drops and reports, the byte-order mark, the
// writes the file form cannot hold, and loading and saving files.
#include "shared/app/config/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "shared/app/config/testing/capturing_log.h"
#include "shared/app/config/testing/ini_file_text.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

std::string Read(CIniFile& ini, const char* section, const char* key,
                 const char* defaultText = "dflt", int32_t* result = nullptr) {
  CStr out;
  const int32_t code = ini.GetString(section, key, out, defaultText);
  if (result != nullptr) *result = code;
  return out.GetTextOrEmpty();
}

TEST(IniFile, WritesLfLinesWithAnEmptyLineAfterEachSectionAndOneAtTheEnd) {
  CIniFile ini;
  ASSERT_EQ(ini.SetText("[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"), 0);
  EXPECT_EQ(IniFileText(ini), "[A]\nx=1\n\n[B]\ny=2\n\n\n");
  EXPECT_EQ(ini.GetCount(), 2);
  EXPECT_EQ(Read(ini, "a", "X"), "1");
}

TEST(IniFile, KeepsCommentsAndSpellingAndDropsWhatTheFormCannotKeep) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      // a comment inside a section is a free line; the line before the first header goes
      {"lost\n[Sec]\n; note\nk=v\n", "[Sec]\n; note\nk=v\n\n\n"},
      // blanks around key and value are kept as they stand
      {"[S]\n key = v \n", "[S]\n key = v \n\n\n"},
      // x==y is key x with value =y; a line that begins with '=' disappears
      {"[S]\nx==y\n=gone\n", "[S]\nx==y\n\n\n"},
      // a header without lines is not written; names keep their case
      {"[Empty]\n[MiXed]\nk=\n", "[MiXed]\nk=\n\n\n"},
      // text behind ']' is the first line; a header without ']' loses its section
      {"[A] ; c\nk=1\n[broken\nz=9\n", "[A]\n ; c\nk=1\n\n\n"},
  };
  for (const Case& c : cases) {
    CIniFile ini;
    ini.SetText(c.text);
    EXPECT_EQ(IniFileText(ini), c.written) << c.text;
  }
}

TEST(IniFile, BlanksAroundKeyAndValue) {
  CIniFile ini;
  ini.SetText("[S]\n key = v \n");
  int32_t result = 0;
  EXPECT_EQ(Read(ini, "S", "key", "none", &result), "none");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Read(ini, "S", " key ", "none", &result), "v");
  EXPECT_EQ(result, 0);
}

TEST(IniFile, DuplicateKeysReadTheLaterAndDeleteTheEarlier) {
  CIniFile ini;
  ini.SetText("[S]\nName=first\nNAME=second\n");
  EXPECT_EQ(Read(ini, "S", "name"), "second");
  EXPECT_EQ(IniFileText(ini), "[S]\nName=first\nNAME=second\n\n\n");
  EXPECT_EQ(ini.DeleteKey("S", "name"), 0);
  EXPECT_EQ(IniFileText(ini), "[S]\nNAME=second\n\n\n");
  EXPECT_EQ(ini.DeleteKey("S", "name"), 0);
  EXPECT_EQ(ini.DeleteKey("S", "name"), -2);  // lines table there, key gone
  EXPECT_EQ(ini.DeleteKey("Fresh", "name"), 0);  // no lines at all
  EXPECT_EQ(ini.DeleteKey("S", ""), -2);
}

TEST(IniFile, DefaultSectionSuppliesMissingKeysAndMissingSections) {
  CIniFile ini;
  ini.SetText("[Default]\nshared=d\nboth=d\n[S]\nboth=s\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    int32_t result;
  } cases[] = {
      {"S", "both", "s", 0},         {"S", "shared", "d", 0},
      {"Nowhere", "shared", "d", 0}, {"Nowhere", "missing", "dflt", -1},
      {"S", "missing", "dflt", -1},
  };
  for (const Case& c : cases) {
    int32_t result = 99;
    EXPECT_EQ(Read(ini, c.section, c.key, "dflt", &result), c.value) << c.section << c.key;
    EXPECT_EQ(result, c.result) << c.section << c.key;
  }
  // Only a section named exactly "Default" is the fallback.
  CIniFile lower;
  lower.SetText("[default]\nshared=d\n");
  int32_t result = 0;
  EXPECT_EQ(Read(lower, "Nowhere", "shared", " dflt ", &result), "dflt");
  EXPECT_EQ(result, -1);
  // A Default section made later is not the fallback either.
  lower.SetString("Default", "shared", "x");
  EXPECT_EQ(Read(lower, "Nowhere", "shared"), "dflt");
}

TEST(IniFile, SectionsWithoutLinesDoNotHideDuplicatesThatAreWritten) {
  // Found by fuzzing: a later empty [Default] took over in memory, but saving drops it,
  // so the file read back answered from the earlier one.
  CIniFile ini;
  ini.SetText("[Default]\nk=d\n[Default]\n[A]\nx=1\n[A]\n");
  EXPECT_EQ(Read(ini, "Other", "k"), "d");
  EXPECT_EQ(Read(ini, "A", "x"), "1");
  ini.SetString("A", "y", "2");
  const std::string saved = IniFileText(ini);
  EXPECT_EQ(saved, "[Default]\nk=d\n\n[A]\nx=1\ny=2\n\n\n");
  CIniFile reread;
  reread.SetText(saved.c_str());
  EXPECT_EQ(Read(reread, "Other", "k"), "d");
  EXPECT_EQ(Read(reread, "A", "y"), "2");
  // A lone Default section without lines is still the default section.
  CIniFile lone;
  lone.SetText("[Default]\n[A]\nx=1\n");
  lone.SetString("Default", "k", "v");
  EXPECT_EQ(Read(lone, "A", "k"), "v");
}

TEST(IniFile, TypedReadsParseTheValueAndKeepTheirOwnMissingKeyRules) {
  CIniFile ini;
  ini.SetText("[S]\nn=1,234x\nneg= -5\nbig=99999999999\nyes=  Yes\nempty=\n");
  int32_t number = 7;
  EXPECT_EQ(ini.GetInt("S", "n", number, 0), 0);
  EXPECT_EQ(number, 1234);
  EXPECT_EQ(ini.GetInt("S", "neg", number, 0), 0);
  EXPECT_EQ(number, -5);  // leading blanks of a value do not make it 0
  EXPECT_EQ(ini.GetInt("S", "big", number, 0), 0);
  EXPECT_EQ(number, INT32_MAX);
  long wide = 0;
  EXPECT_EQ(ini.GetLong("S", "big", wide, 0), 0);
  EXPECT_EQ(wide, 99999999999L);
  int32_t flag = 0;
  EXPECT_EQ(ini.GetBool("S", "yes", flag, 0), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(ini.GetBool("S", "empty", flag, 1), 0);
  EXPECT_EQ(flag, 0);

  // An empty key: GetInt stores the default, the others leave out alone.
  number = 5;
  EXPECT_EQ(ini.GetInt("S", "", number, 42), -2);
  EXPECT_EQ(number, 42);
  flag = 3;
  EXPECT_EQ(ini.GetBool("S", "", flag, 1), -2);
  EXPECT_EQ(flag, 3);
  // No such section and no default section: the default and -1, whatever the key.
  EXPECT_EQ(ini.GetLong("None", "", wide, 11), -1);
  EXPECT_EQ(wide, 11);
}

TEST(IniFile, ByteOrderMarkDoesNotCostTheFirstSection) {
  CIniFile plain;
  plain.SetText("[A]\nx=1\n[B]\ny=2\n");
  CIniFile marked;
  ASSERT_EQ(marked.SetText("\xEF\xBB\xBF[A]\nx=1\n[B]\ny=2\n"), 0);
  EXPECT_EQ(Read(marked, "A", "x"), "1");
  EXPECT_EQ(IniFileText(marked), IniFileText(plain));
  EXPECT_EQ(marked.GetText().GetLength(), plain.GetText().GetLength() + 3);  // as given
  // Other bytes before the first header on its line still hide that section.
  CIniFile junk;
  junk.SetText("x[A]\nx=1\n[B]\ny=2\n");
  EXPECT_EQ(IniFileText(junk), "[B]\ny=2\n\n\n");
}

TEST(IniFile, HeadersBehindCarriageReturnsStartSectionsAndSavingKeepsTheMeaning) {
  // A lone CR before '[' ends the section, as LF does, even when an LF header follows.
  CIniFile mixed;
  mixed.SetText("[A]\nx=1\r[B]\ny=2\n[C]\nz=3\n");
  EXPECT_EQ(Read(mixed, "B", "y"), "2");
  EXPECT_EQ(IniFileText(mixed), "[A]\nx=1\n\n[B]\ny=2\n\n[C]\nz=3\n\n\n");

  // Text behind a header's ']' that begins with '[' is not written so that it would
  // become a header of its own and take the following lines away.
  for (const char* text : {"[A][k=v\nx=1\n", "[A][B]\nx=1\n", "[A]\nx=1\r[k=v\ny=2\n"}) {
    CIniFile first;
    first.SetText(text);
    const std::string once = IniFileText(first);
    CIniFile second;
    second.SetText(once.c_str());
    EXPECT_EQ(IniFileText(second), once) << text;
    EXPECT_EQ(Read(second, "A", "x"), Read(first, "A", "x")) << text;
  }
}

TEST(IniFile, TextWithoutHeaderOrTooShortIsRefusedAndReported) {
  CCapturingLog log;
  CIniFile ini;
  ini.SetLog(&log);
  EXPECT_EQ(ini.SetText(""), -2);
  EXPECT_EQ(ini.SetText(nullptr), -2);
  EXPECT_EQ(ini.SetText("x=1\ny=2\n"), -3);
  EXPECT_EQ(ini.GetCount(), 0);
  EXPECT_STREQ(ini.GetText().GetTextOrEmpty(), "x=1\ny=2\n");
  EXPECT_NE(log.Joined().find("no section header"), std::string::npos);
}

TEST(IniFile, MalformedLinesAreReportedWithLineNumbersAndNoValues) {
  CCapturingLog log;
  CIniFile ini;
  ini.SetLog(&log);
  ini.SetText("preamble\n[A]\nk=v\n=secret\n[broken\nq=1\n");
  const std::string all = log.Joined();
  EXPECT_NE(all.find("first section header (line 2)"), std::string::npos) << all;
  EXPECT_NE(all.find("line 4 begins with '='"), std::string::npos) << all;
  EXPECT_NE(all.find("header on line 5 has no closing ']'"), std::string::npos) << all;
  EXPECT_EQ(all.find("secret"), std::string::npos);

  // A flood of bad lines gives a bounded report.
  std::string flood = "[A]\n";
  for (int i = 0; i < 500; ++i) flood += "=x\n";
  log.lines.clear();
  ini.SetText(flood.c_str());
  EXPECT_LE(log.lines.size(), 12u);
  EXPECT_NE(log.Joined().find("490 further"), std::string::npos);
}

TEST(IniFile, ZeroBytesInAFileAreReadAsBlanksSoTheRestSurvives) {
  CCapturingLog log;
  CIniFile ini;
  ini.SetLog(&log);
  const char bytes[] = "[A]\nx=a\0b\n[B]\ny=2\n";
  ASSERT_EQ(ini.SetTextBytes(sizeof bytes - 1, bytes), 0);
  EXPECT_EQ(Read(ini, "A", "x"), "a b");
  EXPECT_EQ(Read(ini, "B", "y"), "2");
  EXPECT_NE(log.Joined().find("1 zero byte(s) read as blanks, the first on line 2"),
            std::string::npos);
}

TEST(IniFile, SetStringReplacesOrAppendsAndRefusesWhatWouldChangeTheFileStructure) {
  CIniFile ini;
  ini.SetText("[S]\nA=1\n; c\n");
  EXPECT_EQ(ini.SetString("s", "a", "2"), 0);
  EXPECT_EQ(ini.SetString("S", "b", nullptr), 0);
  EXPECT_EQ(ini.SetInt("New", "n", -3), 0);
  EXPECT_EQ(ini.SetLong("New", "l", 1234567890123L), 0);
  EXPECT_EQ(IniFileText(ini), "[S]\nA=2\n; c\nb=\n\n[New]\nn=-3\nl=1234567890123\n\n\n");

  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } refused[] = {
      {"S", "", "v"},          {"S", nullptr, "v"},       {"S", "k", "a\nb"},
      {"S", "k", "a\r[B]"},    {"S", "a=b", "v"},          {"S", "[x", "v"},
      {"S", "k\n", "v"},       {"A]\n[B", "k", "v"},       {"", "k", "v"},
      {nullptr, "k", "v"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(ini.SetString(c.section, c.key, c.value), -2)
        << (c.section ? c.section : "null") << "/" << (c.key ? c.key : "null");
  }
  EXPECT_EQ(IniFileText(ini), "[S]\nA=2\n; c\nb=\n\n[New]\nn=-3\nl=1234567890123\n\n\n");
}

TEST(IniFile, GetStringBufTrimsLikeGetString) {
  CIniFile ini;
  ini.SetText("[S]\nk=  v w \t\n");
  CXStr out;
  EXPECT_EQ(ini.GetStringBuf("S", "k", out, nullptr), 0);
  EXPECT_STREQ(out.GetTextOrEmpty(), "v w");
  EXPECT_EQ(ini.GetStringBuf("S", "none", out, "  d "), -1);
  EXPECT_STREQ(out.GetTextOrEmpty(), "d");
}

class IniFileOnDisk : public ::testing::Test {
 protected:
  std::string PathOf(const char* name) const { return folder.Join(name); }
  ScopedTestFolder folder;
};

TEST_F(IniFileOnDisk, LoadReplacesSectionsAndForgetsTheOldDefaultSection) {
  const std::string first = PathOf("first.cfg");
  const std::string second = PathOf("second.cfg");
  ASSERT_TRUE(WriteTestFile(first, "[Default]\nk=d\n[A]\nx=1\n"));
  ASSERT_TRUE(WriteTestFile(second, "[B]\ny=2\n"));
  CIniFile ini;
  ASSERT_EQ(ini.Load(first.c_str()), 0);
  EXPECT_EQ(Read(ini, "Other", "k"), "d");
  ASSERT_EQ(ini.Load(second.c_str()), 0);
  EXPECT_EQ(ini.GetDefaultSection(), nullptr);
  EXPECT_EQ(Read(ini, "Other", "k"), "dflt");
  EXPECT_EQ(Read(ini, "A", "x"), "dflt");
  EXPECT_STREQ(ini.GetPath(), second.c_str());
}

TEST_F(IniFileOnDisk, ShortOrMissingFilesChangeNothing) {
  const std::string good = PathOf("good.cfg");
  const std::string tiny = PathOf("tiny.cfg");
  ASSERT_TRUE(WriteTestFile(good, "[A]\nx=1\n"));
  ASSERT_TRUE(WriteTestFile(tiny, "["));
  CIniFile ini;
  ASSERT_EQ(ini.Load(good.c_str()), 0);
  EXPECT_EQ(ini.Load(tiny.c_str()), -3);
  EXPECT_EQ(ini.Load(PathOf("missing.cfg").c_str()), -3);
  EXPECT_EQ(ini.Load(""), -2);
  EXPECT_EQ(Read(ini, "A", "x"), "1");
  // A file of 2 bytes or more without '[' empties the object.
  const std::string headerless = PathOf("headerless.cfg");
  ASSERT_TRUE(WriteTestFile(headerless, "x=1\n"));
  EXPECT_EQ(ini.Load(headerless.c_str()), -3);
  EXPECT_EQ(ini.GetCount(), 0);
}

TEST_F(IniFileOnDisk, SaveWritesTheFormattedTextOrLeavesTheFileAlone) {
  const std::string path = PathOf("settings.cfg");
  ASSERT_TRUE(WriteTestFile(path, "[A]\r\nx=1\r\n"));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  CIniFile ini;
  ASSERT_EQ(ini.Load(path.c_str()), 0);
  ini.SetString("A", "y", "2");
  ASSERT_EQ(ini.Save(nullptr), 0);
  EXPECT_EQ(ReadTestFile(path), "[A]\nx=1\ny=2\n\n\n");
  EXPECT_STREQ(ini.GetText().GetTextOrEmpty(), "[A]\nx=1\ny=2\n\n\n");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);  // replaced in place, permissions kept
  EXPECT_EQ(CountTestFolderEntries(folder.Path()), 1);  // no temporary file left

  // Nothing to write: -3 and the file stays.
  CIniFile empty;
  empty.GetOrCreateSection("Nothing");
  EXPECT_EQ(empty.Save(path.c_str()), -3);
  EXPECT_EQ(ReadTestFile(path), "[A]\nx=1\ny=2\n\n\n");
  // A folder that does not exist: -3.
  EXPECT_EQ(ini.Save(PathOf("no/such/folder.cfg").c_str()), -3);
}

}  // namespace
