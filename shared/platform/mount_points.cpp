// The process's mount points from /proc/self/mountinfo (see mount_points.h).
#include "shared/platform/mount_points.h"

#include <cstddef>

#include "shared/platform/file_system.h"

namespace {

constexpr char kMountInfoPath[] = "/proc/self/mountinfo";
// Far beyond any real table (a line is some 150 bytes).
constexpr size_t kMaxMountInfoBytes = 16 * 1024 * 1024;
// The mount point is a line's fifth field.
constexpr int kMountPointField = 4;

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// The field with the kernel's octal escapes decoded.
std::string DecodeMountField(std::string_view field) {
  std::string text;
  for (size_t at = 0; at < field.size(); ++at) {
    if (field[at] == '\\' && at + 3 < field.size() && IsOctalDigit(field[at + 1]) && IsOctalDigit(field[at + 2]) &&
        IsOctalDigit(field[at + 3])) {
      text.push_back(static_cast<char>(((field[at + 1] - '0') << 6) | ((field[at + 2] - '0') << 3) | (field[at + 3] - '0')));
      at += 3;
    } else {
      text.push_back(field[at]);
    }
  }
  return text;
}

}  // namespace

void ParseMountPoints(std::string_view text, std::vector<std::string>* points) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    int field = 0;
    while (field < kMountPointField && !line.empty()) {
      const size_t blank = line.find(' ');
      if (blank == std::string_view::npos) {
        line = std::string_view();
        break;
      }
      line.remove_prefix(blank + 1);
      ++field;
    }
    if (field < kMountPointField || line.empty()) continue;
    const std::string point = DecodeMountField(line.substr(0, line.find(' ')));
    if (!point.empty() && point[0] == '/') points->push_back(point);
  }
}

bool ReadMountPoints(std::vector<std::string>* points) {
  std::string text;
  if (!FsReadSmallFile(kMountInfoPath, kMaxMountInfoBytes, &text)) return false;
  ParseMountPoints(text, points);
  return true;
}

void MountPointsAtOrBelow(const std::vector<std::string>& points, const std::string& realPath,
                          std::vector<std::string>* found) {
  std::string folder(realPath);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (const std::string& point : points) {
    const bool below = folder == "/" ? point.size() > 1
                                     : point.compare(0, folder.size(), folder) == 0 && point.size() > folder.size() &&
                                           point[folder.size()] == '/';
    if (point == folder || below) found->push_back(point);
  }
}
