// The converter's test tool turns each declared encoding into UTF-8 as iconv does, with
// the declaration rewritten, and the reverse run restores the original bytes.
#include "archiveindex/tools/charset_conversion_tool.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs the tool forward and then in reverse over three small files in different character sets,
// inside a temporary folder. The forward results are held against iconv's output for the same
// files, the reverse results against the sample bodies. The reverse half depends on the files the
// forward half leaves behind.
TEST(CharsetConversionTool, ConvertsDeclaredEncodingsToUtf8AndBack) {
  ScopedTestFolder folder;
  // The tool's folders are relative paths, so the test has to run from inside the temporary
  // folder.
  ScopedCurrentFolder current(folder.Path());
  struct Sample {
    const char* name;
    const char* encoding;
    std::string body;
  };
  // Some plain letters are escaped as well, because a hex escape swallows every hex digit after
  // it: \xf3 followed by a bare d would be read as the single value f3d.
  const Sample samples[] = {
      {"western.xml", "windows-1252", "<t>Caf\xe9 \x93quoted\x94 \x80 5</t>"},
      {"latin2.xml", "iso-8859-2", "<t>\xa3\xf3\x64\xbc \xe8\x65ski</t>"},
      {"cyrillic.xml", "koi8-r", "<t>\xf0\xd2\xc9\xd7\xc5\xd4</t>"},
  };
  std::filesystem::create_directories(folder.Join(kXmlEncodedFolder));
  for (const Sample& sample : samples) {
    ASSERT_TRUE(WriteTestFile(folder.Join(std::string(kXmlEncodedFolder) + sample.name),
                              std::string("<?xml version=\"1.0\" encoding=\"") + sample.encoding + "\"?>\n" + sample.body));
  }
  // A fourth file without the .xml suffix; the count must stay at 3.
  ASSERT_TRUE(WriteTestFile(folder.Join(std::string(kXmlEncodedFolder) + "notes.txt"), "not xml"));
  EXPECT_EQ(TestCharsetConversion(false), 3);
  for (const Sample& sample : samples) {
    const ProgramRun iconv = RunProgram({"iconv", "-f", sample.encoding, "-t", "UTF-8",
                                         folder.Join(std::string(kXmlEncodedFolder) + sample.name)});
    ASSERT_EQ(iconv.exitCode, 0) << iconv.errors;
    std::string expected = iconv.output;
    // iconv converts the bytes but leaves the declaration's text alone, so the expected text gets
    // the new name here.
    expected.replace(expected.find(sample.encoding), std::strlen(sample.encoding), "UTF-8");
    EXPECT_EQ(ReadTestFile(folder.Join(std::string(kXmlUtf8Folder) + sample.name)), expected) << sample.name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.Join(std::string(kXmlUtf8Folder) + "notes.txt")));

  // Back again: the same bytes, the declaration naming the set by its MIME name.
  EXPECT_EQ(TestCharsetConversion(true), 3);
  for (const Sample& sample : samples) {
    const std::string back = ReadTestFile(folder.Join(std::string(kXmlReencodedFolder) + sample.name));
    // Compared from the first line break on, which leaves out the declaration, whose encoding name
    // may come back in another letter case.
    EXPECT_EQ(back.substr(back.find('\n')), "\n" + sample.body) << sample.name;
    EXPECT_EQ(strncasecmp(back.c_str() + back.find("encoding=\"") + 10, sample.encoding, std::strlen(sample.encoding)), 0)
        << back;
  }
}

}  // namespace
