// The "-aggregatefiles" tool of the archive index service: packs every file of a folder
// tree (crawled pages, documents) into XML files of about 300 documents each, the input
// the XML index's load tests and hot folder take.
//
// Interface: AggregateFiles(options) -> the number of output files written, or -1 when
// the source folder cannot be read. Output files are "<output>/<name><n>.xml", n running
// from 0: name is the aggregated folder's name (made safe as a file name), and "last" for
// the closing file that every run ends with. With encodingFromDir each sub-folder of dir
// is one character set named by the folder ("unknown": none declared) and goes to a
// sub-folder of the output of the same name; otherwise the declaration names the
// outputEncoding character set (Windows-1252 when unknown). With cleanData each file is
// turned into a document record (html_record_cleaner.h) and pages the cleaner rejects are
// left out; without, files are copied as they are.
//
// Security: the folders are the operator's, named on the command line; the walk never
// follows a symbolic link to a folder.
#ifndef ARCHIVEINDEX_TOOLS_FILE_AGGREGATOR_H
#define ARCHIVEINDEX_TOOLS_FILE_AGGREGATOR_H

#include <cstdint>
#include <string>

// A file is written once more documents than this were gathered.
inline constexpr int32_t kAggregateDocumentsPerFile = 300;
inline constexpr char kAggregateLastName[] = "last";
inline constexpr char kAggregateUnknownEncoding[] = "unknown";

struct AggregateOptions {
  std::string dir = "testdata/bits";
  std::string output = "testdata/testset1";
  bool cleanData = false;
  bool encodingFromDir = false;
  std::string outputEncoding;  // a character-set name; empty: Windows-1252
};

int32_t AggregateFiles(const AggregateOptions& options);

#endif  // ARCHIVEINDEX_TOOLS_FILE_AGGREGATOR_H
