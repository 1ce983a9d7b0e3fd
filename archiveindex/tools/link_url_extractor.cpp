// ExtractLinkUrls (see link_url_extractor.h).
#include "archiveindex/tools/link_url_extractor.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"

namespace {

constexpr char kLinkStart[] = "<link>";
constexpr char kLinkEnd[] = "</link>";

}  // namespace

int32_t ExtractLinkUrls(const char* dir, const char* output) {
  std::vector<FsDirectoryEntry> entries;
  if (dir == nullptr || FsReadDirectory(dir, &entries) != FsError::kNone) return -1;
  FsScopedStream out(FsOpenStream(output, "ab"));
  if (!out) return -1;
  int32_t lines = 0;
  for (const FsDirectoryEntry& entry : entries) {
    if (entry.isDirectory || entry.isSymlink) continue;
    const std::string path = std::string(dir) + "/" + entry.name;
    std::unique_ptr<CStr> content = ReadFileToStr(path.c_str(), nullptr, nullptr, "rb");
    if (content == nullptr) continue;
    const char* text = content->GetTextOrEmpty();
    for (const char* start = std::strstr(text, kLinkStart); start != nullptr;) {
      start += std::strlen(kLinkStart);
      const char* end = std::strstr(start, kLinkEnd);
      if (end == nullptr) break;
      std::fwrite(start, 1, static_cast<size_t>(end - start), out.get());
      std::fputs("\r\n", out.get());
      lines++;
      start = std::strstr(end + std::strlen(kLinkEnd), kLinkStart);
    }
  }
  return lines;
}
