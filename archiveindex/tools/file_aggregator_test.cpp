// Packing a folder tree into XML files: 301 documents make one file (the count must pass
// 300), then the empty closing file "last"; pages made by pandoc, a page with scripts and
// entities and one with bytes that are not UTF-8 give well-formed files (xmllint) while
// the page naming a PDF is left out; with -encodingfromdir each character-set folder
// declares its own encoding, which xmllint and iconv read alike.
#include "archiveindex/tools/file_aggregator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

std::vector<std::string> FilesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Count(const std::string& path, const std::string& xpath) {
  std::string count = RunProgram({"xmllint", "--xpath", "count(" + xpath + ")", path}).output;
  if (!count.empty() && count.back() == '\n') count.pop_back();
  return count;
}

TEST(FileAggregator, MoreThanThreeHundredDocumentsCloseAFile) {
  ScopedTestFolder folder;
  std::filesystem::create_directories(folder.Join("bits"));
  for (int i = 0; i < 301; i++) {
    ASSERT_TRUE(WriteTestFile(folder.Join("bits/d" + std::to_string(1000 + i) + ".xml"),
                              "<document><n>" + std::to_string(i) + "</n></document>\n"));
  }
  ASSERT_TRUE(WriteTestFile(folder.Join("bits/empty.xml"), ""));
  AggregateOptions options;
  options.dir = folder.Join("bits");
  options.output = folder.Join("out");
  EXPECT_EQ(AggregateFiles(options), 2);
  EXPECT_EQ(FilesOf(options.output), (std::vector<std::string>{"bits0.xml", "last1.xml"}));
  const std::string full = options.output + "/bits0.xml";
  EXPECT_EQ(ReadTestFile(full).rfind("<?xml version=\"1.0\" encoding=\"windows-1252\" ?>\r\n<documents><document>", 0), 0u);
  EXPECT_EQ(Count(full, "/documents/document"), "301");
  EXPECT_EQ(Count(options.output + "/last1.xml", "/documents/document"), "0");

  options.dir = folder.Join("missing");
  EXPECT_EQ(AggregateFiles(options), -1);
}

TEST(FileAggregator, CleanedPagesMakeWellFormedRecords) {
  ScopedTestFolder folder;
  const std::string bits = folder.Join("bits/");
  std::filesystem::create_directories(bits + "deeper");
  for (int i = 0; i < 3; i++) {
    const std::string text = folder.Join("page" + std::to_string(i) + ".txt");
    ASSERT_TRUE(WriteTestFile(text, "Heading " + std::to_string(i) + "\n\nSome *text* & more, 3 < 4.\n"));
    const ProgramRun pandoc = RunProgram({"pandoc", "-s", "-f", "markdown", "-t", "html", "--metadata",
                                          "title=Page " + std::to_string(i), "-o",
                                          bits + "page" + std::to_string(i) + ".html", text});
    ASSERT_EQ(pandoc.exitCode, 0) << pandoc.errors;
  }
  ASSERT_TRUE(WriteTestFile(bits + "pdf.html",
                            "<html><head><base href=\"http://example.org/report.PDF\"><title>Report</title></head>"
                            "<body>pdf text</body></html>"));
  ASSERT_TRUE(WriteTestFile(bits + "deeper/script.html",
                            "<html><head><base href=\"http://example.org/?a=1&b=2\"><title>Caf&eacute; &amp; bar</title>"
                            "<script>document.write(\"<b>x</b>\");</script></head>"
                            "<body>caf&eacute; &lt;menu&gt; \xff\xfe odd \x01 bytes</body></html>"));
  AggregateOptions options;
  options.dir = folder.Join("bits");
  options.output = folder.Join("out");
  options.cleanData = true;
  options.outputEncoding = "utf-8";
  // The sub-folder comes first in the listing and closes its own file.
  EXPECT_EQ(AggregateFiles(options), 3);
  EXPECT_EQ(FilesOf(options.output), (std::vector<std::string>{"bits1.xml", "deeper0.xml", "last2.xml"}));
  std::string all;
  for (const std::string& name : FilesOf(options.output)) {
    const std::string path = options.output + "/" + name;
    const ProgramRun lint = RunProgram({"xmllint", "--noout", path});
    EXPECT_EQ(lint.exitCode, 0) << name << ": " << lint.errors;
    all += ReadTestFile(path);
  }
  EXPECT_EQ(CountOf(all, "<document>"), 4u);
  EXPECT_EQ(all.find("pdf text"), std::string::npos);
  EXPECT_EQ(all.find("document.write"), std::string::npos);
  EXPECT_NE(all.find("<title>Page 1</title>"), std::string::npos);
  EXPECT_NE(all.find("<title>Caf\xc3\xa9 &amp; bar</title>"), std::string::npos);
  EXPECT_NE(all.find("<link>http://example.org/?a=1&amp;b=2</link>"), std::string::npos);
  EXPECT_NE(all.find("caf\xc3\xa9 &lt;menu&gt;"), std::string::npos);
}

TEST(FileAggregator, EncodingFolderDeclaresItsCharacterSet) {
  ScopedTestFolder folder;
  std::filesystem::create_directories(folder.Join("bits/windows-1252"));
  std::filesystem::create_directories(folder.Join("bits/Unknown"));
  ASSERT_TRUE(WriteTestFile(folder.Join("bits/windows-1252/a.html"),
                            "<html><title>Caf\xe9</title><body>na\xefve r\xe9sum\xe9 \x93quoted\x94</body></html>"));
  ASSERT_TRUE(WriteTestFile(folder.Join("bits/Unknown/b.html"), "<html><title>plain</title><body>ascii</body></html>"));
  AggregateOptions options;
  options.dir = folder.Join("bits");
  options.output = folder.Join("out");
  options.cleanData = true;
  options.encodingFromDir = true;
  EXPECT_EQ(AggregateFiles(options), 4);
  const std::string western = options.output + "/windows-1252/windows-12520.xml";
  EXPECT_EQ(ReadTestFile(western).rfind("<?xml version=\"1.0\" encoding=\"WINDOWS-1252\" ?>\r\n", 0), 0u);
  EXPECT_EQ(RunProgram({"xmllint", "--noout", western}).exitCode, 0);
  const ProgramRun utf8 = RunProgram({"iconv", "-f", "WINDOWS-1252", "-t", "UTF-8", western});
  ASSERT_EQ(utf8.exitCode, 0) << utf8.errors;
  EXPECT_NE(utf8.output.find("na\xc3\xafve r\xc3\xa9sum\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d"), std::string::npos)
      << utf8.output;
  // xmllint reads the title through the declared encoding as iconv does.
  EXPECT_EQ(RunProgram({"xmllint", "--xpath", "string(//title)", western}).output, "Caf\xc3\xa9\n");
  const std::string plain = options.output + "/Unknown/Unknown0.xml";
  EXPECT_EQ(ReadTestFile(plain).rfind("<?xml version=\"1.0\"?>\r\n", 0), 0u);
  EXPECT_EQ(RunProgram({"xmllint", "--noout", plain}).exitCode, 0);
}

}  // namespace
