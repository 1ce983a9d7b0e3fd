// GenerateTestData (see test_data_generator.h).
#include "archiveindex/tools/test_data_generator.h"

#include <strings.h>

#include "archiveindex/tools/xml_test_buffer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/whole_files.h"
#include "shared/email/text/random_text.h"

int64_t GenerateTestData(const TestDataOptions& options) {
  const size_t dot = options.format.find_last_of('.');
  const size_t slash = options.format.find_last_of('/');
  const std::string extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? options.format.substr(dot + 1) : "";
  const bool xml = strcasecmp(extension.c_str(), "xml") == 0;

  CRandomText randomText;
  randomText.GenerateWords(options.vocabulary, options.wordList.c_str());
  CXMLTestBuffer documents;
  // One document first, so that a template that does not load ends the tool before any
  // folder or file is made.
  if (documents.FillXMLTestTemplate(options.format.c_str(), randomText) == 0) return -1;
  CreateDirectoryPath(options.dir.c_str());

  const int64_t files = options.docsPerFile > 0 ? options.docs / options.docsPerFile : 0;
  const int64_t limitKB = options.sizeMB * 1024;
  int64_t totalKB = 0;
  int64_t written = 0;
  for (int64_t file = 0; file < files && totalKB < limitKB; file++) {
    CXMLTestBuffer content;
    if (xml) content.Append(kTestDocumentsHead);
    for (int64_t document = 0; document < options.docsPerFile; document++) {
      if (file == 0 && document == 0) {
        content.AppendCStr(documents);
      } else {
        documents.Empty();
        documents.FillXMLTestTemplate(options.format.c_str(), randomText);
        content.AppendCStr(documents);
      }
    }
    if (xml) content.Append(kTestDocumentsTail);
    const std::string path = options.dir + "/file" + std::to_string(file) + "." + extension;
    if (WriteFileData(path.c_str(), content.GetLength(), content.GetTextOrEmpty(), "wb", 1, 0) != content.GetLength()) {
      break;
    }
    totalKB += content.GetLength() / 1024;
    written++;
  }
  return written;
}
