// The "-extractlinkurls" tool of the archive index service: the URL list of a folder of
// aggregated documents, one line per <link> element, for crawl and load tests.
//
// Interface: ExtractLinkUrls(dir, output) -> the number of lines appended, or -1 when the
// folder cannot be read or the output cannot be opened. Every file of the folder (not its
// sub-folders) is read; the text of each <link>...</link> pair, as it stands in the file
// (XML-escaped), is appended to output with CR LF.
//
// Security: the folder and output are the operator's, named on the command line.
#ifndef ARCHIVEINDEX_TOOLS_LINK_URL_EXTRACTOR_H
#define ARCHIVEINDEX_TOOLS_LINK_URL_EXTRACTOR_H

#include <cstdint>

int32_t ExtractLinkUrls(const char* dir, const char* output);

#endif  // ARCHIVEINDEX_TOOLS_LINK_URL_EXTRACTOR_H
