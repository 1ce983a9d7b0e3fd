// Turning a crawled HTML page into one document record of the archive's XML index (the
// "-aggregatefiles -cleandata" tool): its title, base address and plain text inside a
// <document><item> element of the RSS-like shape the index's field patterns expect.
//
// Interface: CleanHtmlRecord(page, charsetId) -> false (page unchanged) when the page's
// base address names a PDF, Word, Excel or PowerPoint file, else true with the page
// replaced by the record. charsetId is the page's character set; UTF-8 (2) decodes HTML
// entities to UTF-8 and keeps only valid UTF-8 in the record.
//
// Security: the page is untrusted input. Everything taken from it is escaped for XML
// text; control bytes (other than CR, LF and TAB) become blanks in every mode, so the
// record stays well-formed whatever bytes the page held.
#ifndef ARCHIVEINDEX_TOOLS_HTML_RECORD_CLEANER_H
#define ARCHIVEINDEX_TOOLS_HTML_RECORD_CLEANER_H

#include <cstdint>

#include "shared/base/strings/str.h"

bool CleanHtmlRecord(CStr& page, int32_t charsetId);

#endif  // ARCHIVEINDEX_TOOLS_HTML_RECORD_CLEANER_H
