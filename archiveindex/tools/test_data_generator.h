// The "-generatetestdata" tool of the archive index service: files of random test
// documents made from a format template, for load tests of the XML index.
//
// Interface: GenerateTestData(options) -> the number of files written, or -1 when the
// format template could not be loaded (nothing written). The output extension is the
// template's; "xml" files get a Windows-1252 declaration and a <parenttag> around their
// documents. Files "<dir>/file<i>.<ext>" are written whole, docsPerFile documents each,
// docs / docsPerFile of them, stopping early once sizeMB megabytes were written.
// The random numbers come from rand(); the caller seeds it.
//
// Security: the folder and the template are the operator's, named on the command line.
#ifndef ARCHIVEINDEX_TOOLS_TEST_DATA_GENERATOR_H
#define ARCHIVEINDEX_TOOLS_TEST_DATA_GENERATOR_H

#include <cstdint>
#include <string>

inline constexpr char kTestWordList[] = "testdata/engwordlistsorted.txt";
inline constexpr char kTestDocumentsHead[] = "<?xml version=\"1.0\" encoding=\"Windows-1252\" ?>\n<parenttag>";
inline constexpr char kTestDocumentsTail[] = "</parenttag>";

struct TestDataOptions {
  std::string dir = "testdata/testset1";
  std::string format = "testdata/format.xml";
  int64_t docs = 1000000;
  int64_t docsPerFile = 300;
  int32_t vocabulary = 50000;
  int64_t sizeMB = 500;
  std::string wordList = kTestWordList;
};

int64_t GenerateTestData(const TestDataOptions& options);

#endif  // ARCHIVEINDEX_TOOLS_TEST_DATA_GENERATOR_H
