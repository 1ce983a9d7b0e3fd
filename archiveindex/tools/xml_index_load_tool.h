// The XML index's load and deletion tests of the archive index service's command line
// ("-testindexxml" and "-testindexdelete"): a fresh index in a scratch folder filled with
// test documents at full speed, with the rates and the stores' figures written to the
// logs "indexer" and "performance", and records removed from an index.
//
// Interface:
//   IsDisposableFolder(dir, programFolder): false for a folder these tests must never
//     delete: a protected system folder, the program folder and every folder holding it.
//   TestIndexXml(options, indexerLog, performanceLog) -> records added, or -1 when the
//     folder was refused. Normal mode indexes the "*.xml" files of src, or with generate
//     blocks of generated documents, until recordLimit records were added; extreme mode
//     opens the index again and again and adds small documents one by one.
//   TestIndexDelete(dir, ref, indexerLog) -> records removed, or -1 (index not opened,
//     folder refused). ref "RANDOM<n>" removes n records drawn at random from those
//     stored, another ref the record of that number; without ref the folder is emptied,
//     the built-in sample set (kSampleDocumentSet) added and removed again through a
//     second index object.
//
// Security: the folders come from the command line and both tests delete the index
// folder with everything in it, so a folder that IsDisposableFolder refuses is left alone.
#ifndef ARCHIVEINDEX_TOOLS_XML_INDEX_LOAD_TOOL_H
#define ARCHIVEINDEX_TOOLS_XML_INDEX_LOAD_TOOL_H

#include <cstdint>
#include <string>

class CLogFile;

inline constexpr char kLoadTestIndexName[] = "emlindexer";
inline constexpr char kLoadTestIndexerLog[] = "indexer";
inline constexpr char kLoadTestPerformanceLog[] = "performance";
inline constexpr char kGeneratedDataFile[] = "generateddata.xml";
inline constexpr int64_t kLoadTestRecordLimit = 500000;
inline constexpr int32_t kGeneratedBlockDocuments = 2000;
inline constexpr int32_t kExtremePasses = 250;
inline constexpr int32_t kExtremeDocuments = 4000;
// The deletion test's sample: a set of four articles, 962 bytes.
extern const char kSampleDocumentSet[];
inline constexpr size_t kSampleDocumentSetBytes = 962;

struct IndexXmlOptions {
  std::string dir = "testindex/";
  std::string src = "testdata/testset1";
  std::string format = "testdata/format.xml";
  int32_t vocabulary = 50000;
  bool generate = false;
  bool extreme = false;
  std::string programFolder;
  std::string wordList;  // empty: the generator's word list
  int64_t recordLimit = kLoadTestRecordLimit;
  int32_t extremePasses = kExtremePasses;
  int32_t extremeDocuments = kExtremeDocuments;
};

bool IsDisposableFolder(const char* dir, const char* programFolder);
int64_t TestIndexXml(const IndexXmlOptions& options, CLogFile* indexerLog, CLogFile* performanceLog);
int64_t TestIndexDelete(const char* dir, const char* ref, const char* programFolder, CLogFile* indexerLog);

#endif  // ARCHIVEINDEX_TOOLS_XML_INDEX_LOAD_TOOL_H
