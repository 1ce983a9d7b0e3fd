// AggregateFiles (see file_aggregator.h).
#include "archiveindex/tools/file_aggregator.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "archiveindex/tools/html_record_cleaner.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/xstr.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/platform/file_system.h"

namespace {

// A character set by its MIME name ("utf-8", "windows-1252") or its internal name.
int32_t CharsetIdOfName(const char* name) {
  const int32_t id = CharsetIdFromMimeName(name);
  return id >= 0 ? id : CharsetIdFromName(name);
}

class CAggregator {
 public:
  CAggregator(std::string outputFolder, std::string header, int32_t charsetId, bool clean)
      : folder(std::move(outputFolder)), head(std::move(header)), charset(charsetId), cleanData(clean) {
    Restart();
  }

  // Every file of the tree, sub-folders where they fall in the listing; false when the
  // folder cannot be read.
  bool Aggregate(const std::string& source) {
    std::vector<FsDirectoryEntry> entries;
    if (FsReadDirectory(source.c_str(), &entries) != FsError::kNone) return false;
    const std::string name = SafeName(source);
    for (const FsDirectoryEntry& entry : entries) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string path = source + "/" + entry.name;
      if (entry.isDirectory) {
        Aggregate(path);
        continue;
      }
      if (entry.isSymlink) continue;
      count++;
      std::unique_ptr<CStr> content = ReadFileToStr(path.c_str(), nullptr, nullptr, "rb");
      if (content != nullptr && content->GetLength() > 0 && (!cleanData || CleanHtmlRecord(*content, charset))) {
        text.AppendCStr(*content);
      }
      if (count > kAggregateDocumentsPerFile) {
        Write(name);
        count = 0;
      }
    }
    if (text.GetLength() > static_cast<int32_t>(head.size() + std::strlen("<documents>"))) Write(name);
    return true;
  }

  // The closing file, with what is left (normally no document).
  void Finish() { Write(kAggregateLastName); }
  int32_t GetWritten() const { return written; }

 private:
  static std::string SafeName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    CXStr name(slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
    name.SanitizeFileName(false, false);
    return name.GetTextOrEmpty();
  }

  void Restart() {
    text.Empty();
    text.Append(head.c_str());
    text.Append("<documents>");
  }

  void Write(const std::string& name) {
    text.Append("</documents>");
    const std::string path = folder + name + std::to_string(fileNumber++) + ".xml";
    if (WriteFileData(path.c_str(), text.GetLength(), text.GetTextOrEmpty(), "wb", 1, 0) == text.GetLength()) {
      written++;
    }
    Restart();
  }

  std::string folder;  // with its trailing '/'
  std::string head;
  int32_t charset;
  bool cleanData;
  CStr text;
  int32_t count = 0;
  int32_t fileNumber = 0;
  int32_t written = 0;
};

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

int32_t AggregateFiles(const AggregateOptions& options) {
  const std::string output = WithSlash(options.output);
  if (!options.encodingFromDir) {
    int32_t charsetId = options.outputEncoding.empty() ? -1 : CharsetIdOfName(options.outputEncoding.c_str());
    if (charsetId < 0) charsetId = kCharsetWindows1252;
    CreateDirectoryPath(output.c_str());
    CAggregator aggregator(output, std::string("<?xml version=\"1.0\" encoding=\"") + CharsetMimeName(charsetId) +
                                       "\" ?>\r\n",
                           charsetId, options.cleanData);
    if (!aggregator.Aggregate(options.dir)) return -1;
    aggregator.Finish();
    return aggregator.GetWritten();
  }
  std::vector<FsDirectoryEntry> entries;
  if (FsReadDirectory(options.dir.c_str(), &entries) != FsError::kNone) return -1;
  int32_t written = 0;
  for (const FsDirectoryEntry& entry : entries) {
    if (!entry.isDirectory || entry.name == "." || entry.name == "..") continue;
    CXStr safe(entry.name.c_str());
    safe.SanitizeFileName(false, false);
    const std::string folder = output + safe.GetTextOrEmpty() + "/";
    CreateDirectoryPath(folder.c_str());
    std::string header = "<?xml version=\"1.0\"?>\r\n";
    int32_t charsetId = -1;
    if (strcasecmp(entry.name.c_str(), kAggregateUnknownEncoding) != 0) {
      std::string upper = entry.name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      header = "<?xml version=\"1.0\" encoding=\"" + upper + "\" ?>\r\n";
      charsetId = CharsetIdOfName(entry.name.c_str());
    }
    CAggregator aggregator(folder, header, charsetId, options.cleanData);
    aggregator.Aggregate(options.dir + "/" + entry.name);
    aggregator.Finish();
    written += aggregator.GetWritten();
  }
  return written;
}
