// TestCharsetConversion (see charset_conversion_tool.h).
#include "archiveindex/tools/charset_conversion_tool.h"

#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/base/files/directories.h"
#include "shared/base/files/whole_files.h"
#include "shared/email/charsets/charset_converter.h"
#include "shared/email/text/xml_encoding.h"
#include "shared/platform/file_system.h"

// Takes the XML files of one folder through reading, choice of the two character sets, conversion,
// rewriting of the declaration and writing to another folder. A file that fails at one of these
// steps is skipped and the loop goes on; only an unreadable input folder ends the run with -1. The
// reverse run reads what the forward run wrote, so it comes second.
int32_t TestCharsetConversion(bool reverse) {
  const char* input = reverse ? kXmlUtf8Folder : kXmlEncodedFolder;
  const char* output = reverse ? kXmlReencodedFolder : kXmlUtf8Folder;
  std::vector<FsDirectoryEntry> entries;
  if (FsReadDirectory(input, &entries) != FsError::kNone) return -1;
  CreateDirectoryPath(output);
  int32_t written = 0;
  for (const FsDirectoryEntry& entry : entries) {
    const size_t length = entry.name.size();
    // The length test keeps the suffix pointer from starting before the name.
    if (entry.isDirectory || length < 4 || strcasecmp(entry.name.c_str() + length - 4, ".xml") != 0) continue;
    std::unique_ptr<CStr> document = ReadFileToStr((std::string(input) + entry.name).c_str(), nullptr, nullptr, "rb");
    if (document == nullptr) continue;
    const int32_t declared = GetXmlEncodingId(document->GetTextOrEmpty());
    int32_t source = declared;
    int32_t target = kCharsetUtf8;
    if (reverse) {
      // The bytes are taken as UTF-8 whatever the declaration says.
      source = kCharsetUtf8;
      target = ReadXmlFileEncoding((std::string(kXmlEncodedFolder) + entry.name).c_str());
      if (target < 0) target = kCharsetWindows1252;
    }
    // Only a forward run can stop here, as the reverse source is fixed.
    if (source < 0) continue;
    if (source != target && GetGlobalCharsetConverter().ConvertString(source, target, *document) != 0) continue;
    if (declared >= 0) SetXmlEncoding(*document, declared, target);
    const std::string path = std::string(output) + entry.name;
    // A short write is not counted.
    if (WriteFileData(path.c_str(), document->GetLength(), document->GetTextOrEmpty(), "wb", 1, 0) ==
        document->GetLength()) {
      written++;
    }
  }
  return written;
}
