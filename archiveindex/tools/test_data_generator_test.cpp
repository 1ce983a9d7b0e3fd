// The test-document generator: the template's four tags give text, numbers, white space
// and letters of the asked sizes; -docs 1000 with 300 a file writes file0 to file2, each
// a well-formed Windows-1252 document of 300 records (xmllint), with words from a word
// list (the built-in English dictionary words); the size limit stops early and a missing
// template writes nothing.
#include "archiveindex/tools/test_data_generator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "archiveindex/tools/xml_test_buffer.h"
#include "shared/email/text/builtin_word_lists.h"
#include "shared/email/text/random_text.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr char kFormat[] =
    "<document><title><?QZV_XML_TEST_TEXT6?></title><number><?QZV_XML_TEST_NUMBER500?></number>"
    "<?QZV_XML_TEST_RANDWHITESPACE?><code><?QZV_XML_TEST_STRING12?></code><id><?QZV_XML_TEST_STRING?></id>"
    "<contents><?QZV_XML_TEST_TEXT?></contents><?QZV_XML_TEST_OTHER?></document>\n";

// The built-in English dictionary's plain words (those with an apostrophe left out), one
// a line: a word list of the form the generator reads.
std::string WriteWordList(const ScopedTestFolder& folder) {
  std::ofstream out(folder.Join("words.txt"));
  for (const char* word : kEnglishDictionaryWords) {
    if (std::regex_match(word, std::regex("[a-z]+"))) out << word << "\n";
  }
  return folder.Join("words.txt");
}

TEST(XmlTestBuffer, TagsGiveTextOfTheirSizes) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("format.xml"), kFormat));
  const std::string words = WriteWordList(folder);
  CRandomText randomText;
  randomText.GenerateWords(2000, words.c_str());
  std::srand(7);
  CXMLTestBuffer buffer;
  for (int i = 0; i < 40; i++) {
    buffer.Empty();
    ASSERT_EQ(buffer.FillXMLTestTemplate(folder.Join("format.xml").c_str(), randomText), 1);
    const std::string text = buffer.GetTextOrEmpty();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::regex("<number>([0-9]+)</number>"))) << text;
    EXPECT_LT(std::stoi(match[1]), 500);
    EXPECT_TRUE(std::regex_search(text, std::regex("<code>[a-z]{12}</code><id>[a-z]{32}</id>"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("</number>[\r\n\t ]{0,9}<code>"))) << text;
    ASSERT_TRUE(std::regex_search(text, match, std::regex("<contents>([^<]*)</contents></document>\n$"))) << text;
    // 50 words give or take a few, and one new word.
    const std::string contents = match[1];
    static const std::regex word("[A-Za-z']+");
    const long words = std::distance(std::sregex_iterator(contents.begin(), contents.end(), word), std::sregex_iterator());
    EXPECT_GE(words, 48) << contents;
    EXPECT_LE(words, 53) << contents;
  }
  EXPECT_EQ(buffer.FillXMLTestTemplate(folder.Join("missing.xml").c_str(), randomText), 0);
}

TEST(TestDataGenerator, WritesWholeFilesOfWellFormedDocuments) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("format.xml"), kFormat));
  TestDataOptions options;
  options.dir = folder.Join("set");
  options.format = folder.Join("format.xml");
  options.docs = 1000;
  options.docsPerFile = 300;
  options.vocabulary = 5000;
  options.wordList = WriteWordList(folder);
  EXPECT_EQ(GenerateTestData(options), 3);
  for (int file = 0; file < 3; file++) {
    const std::string path = options.dir + "/file" + std::to_string(file) + ".xml";
    const std::string text = ReadTestFile(path);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"Windows-1252\" ?>\n<parenttag>", 0), 0u);
    EXPECT_EQ(RunProgram({"xmllint", "--noout", path}).exitCode, 0) << path;
    const ProgramRun count = RunProgram({"xmllint", "--xpath", "count(/parenttag/document)", path});
    EXPECT_EQ(count.output, "300\n") << count.errors;
  }
  EXPECT_FALSE(std::filesystem::exists(options.dir + "/file3.xml"));

  // The size limit ends the run after the file that reached it.
  options.dir = folder.Join("small");
  options.docsPerFile = 3000;
  options.docs = 30000;
  options.sizeMB = 1;
  EXPECT_EQ(GenerateTestData(options), 1);

  // The template's extension names the files; only "xml" files get the wrapper.
  ASSERT_TRUE(WriteTestFile(folder.Join("format.txt"), "<?QZV_XML_TEST_STRING4?>\n"));
  options.dir = folder.Join("text");
  options.format = folder.Join("format.txt");
  options.docs = 10;
  options.docsPerFile = 5;
  options.sizeMB = 500;
  EXPECT_EQ(GenerateTestData(options), 2);
  EXPECT_TRUE(std::regex_match(ReadTestFile(options.dir + "/file1.txt"), std::regex("([a-z]{4}\n){5}")));

  options.format = folder.Join("missing.xml");
  options.dir = folder.Join("none");
  EXPECT_EQ(GenerateTestData(options), -1);
  EXPECT_FALSE(std::filesystem::exists(options.dir));
}

}  // namespace
