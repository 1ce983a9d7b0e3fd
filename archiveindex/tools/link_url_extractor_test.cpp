// The link list of a folder of aggregated documents holds, in file order, the lines that
// xmlstarlet prints for the same files' <link> elements, and is appended to.
#include "archiveindex/tools/link_url_extractor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

TEST(LinkUrlExtractor, ListsTheLinksXmlstarletReads) {
  ScopedTestFolder folder;
  const std::string docs = folder.Join("docs/");
  std::filesystem::create_directories(docs + "sub");
  ASSERT_TRUE(WriteTestFile(docs + "a.xml",
                            "<documents><document><item><link>http://a.example/one?x=1&amp;y=2</link></item></document>"
                            "<document><item><link></link></item></document></documents>"));
  ASSERT_TRUE(WriteTestFile(docs + "b.xml",
                            "<documents><document><item><title>t</title><link>https://b.example/two</link></item>"
                            "</document></documents>"));
  ASSERT_TRUE(WriteTestFile(docs + "sub/c.xml", "<documents><link>http://not.listed/</link></documents>"));
  std::string expected;
  for (const char* name : {"a.xml", "b.xml"}) {
    const ProgramRun links = RunProgram({"xmlstarlet", "sel", "-t", "-v", "//link", "-n", docs + name});
    ASSERT_EQ(links.exitCode, 0) << links.errors;
    expected += links.output;
  }
  const std::string output = folder.Join("urls.txt");
  ASSERT_TRUE(WriteTestFile(output, "earlier\r\n"));
  EXPECT_EQ(ExtractLinkUrls(docs.c_str(), output.c_str()), 3);
  std::string lines = ReadTestFile(output);
  std::erase(lines, '\r');
  EXPECT_EQ(lines, "earlier\n" + expected);
  EXPECT_EQ(ExtractLinkUrls(folder.Join("missing").c_str(), output.c_str()), -1);
}

}  // namespace
