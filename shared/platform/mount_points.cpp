// The process's mount points from /proc/self/mountinfo (see mount_points.h).
#include "shared/platform/mount_points.h"

#include <cstddef>
#include <cstdio>
#include <utility>

#include "shared/platform/file_system.h"

namespace {

// Turns the kernel's mount table into rows of device, root and point, and answers path questions
// over them. ParseMountEntries does the splitting and decoding for every reader, and
// ParseMountPoints keeps just the points of its rows. MountPointsAtOrBelow and BindMountsOf work
// on lists the caller passes in and read no file. Results are appended, so what the output vector
// held before stays.
constexpr char kMountInfoPath[] = "/proc/self/mountinfo";
// Far beyond any real table (a line is some 150 bytes).
constexpr size_t kMaxMountInfoBytes = 16 * 1024 * 1024;
// A line's third field is the file system's device ("major:minor"), its fourth the
// folder of that file system mounted there, its fifth the mount point.
constexpr int kMountDeviceField = 2;
constexpr int kMountRootField = 3;
constexpr int kMountPointField = 4;

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// The field with the kernel's octal escapes decoded.
std::string DecodeMountField(std::string_view field) {
  std::string text;
  for (size_t at = 0; at < field.size(); ++at) {
    // All three digits must lie inside the field, so a cut escape such as "\04" stays as plain
    // text. For "\040" the value is 0 * 64 + 4 * 8 + 0 = 32, a space.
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

// Whether the path is the folder or lies below it (both without a trailing "/").
bool IsAtOrBelow(const std::string& path, const std::string& folder) {
  // The root needs its own case: the general test would look for a "/" at index 1, where "/srv"
  // has an "s".
  if (folder == "/") return !path.empty() && path[0] == '/';
  // The character after the prefix decides: "/srv/ab" begins with "/srv/a" but has "b" at index 6,
  // so it is not below it.
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void ParseMountEntries(std::string_view text, std::vector<SMountEntry>* entries) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string_view fields[kMountPointField + 1];
    int field = 0;
    while (field <= kMountPointField && !line.empty()) {
      const size_t blank = line.find(' ');
      fields[field++] = line.substr(0, blank);
      line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
    }
    // field reaches 5 once the mount point has been read; "short line" stops at 2 and is skipped.
    if (field <= kMountPointField || fields[kMountPointField].empty()) continue;
    SMountEntry entry;
    entry.point = DecodeMountField(fields[kMountPointField]);
    entry.root = DecodeMountField(fields[kMountRootField]);
    if (entry.point.empty() || entry.point[0] != '/') continue;
    unsigned major = 0;
    unsigned minor = 0;
    const std::string device(fields[kMountDeviceField]);
    // Numbered as FileStatus numbers a device (file_system.h).
    if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) == 2) {
      // The major number fills the upper 32 bits, so "8:1" becomes 0x800000001. A field that does
      // not parse leaves device 0 and the row is still kept.
      entry.device = (static_cast<uint64_t>(major) << 32) | minor;
    }
    entries->push_back(std::move(entry));
  }
}

void ParseMountPoints(std::string_view text, std::vector<std::string>* points) {
  std::vector<SMountEntry> entries;
  ParseMountEntries(text, &entries);
  for (SMountEntry& entry : entries) points->push_back(std::move(entry.point));
}

bool ReadMountEntries(std::vector<SMountEntry>* entries) {
  std::string text;
  if (!FsReadSmallFile(kMountInfoPath, kMaxMountInfoBytes, &text)) return false;
  ParseMountEntries(text, entries);
  return true;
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
  // found must not be the same vector as points, since push_back could move the elements this loop
  // is walking over.
  for (const std::string& point : points) {
    const bool below = folder == "/" ? point.size() > 1
                                     : point.compare(0, folder.size(), folder) == 0 && point.size() > folder.size() &&
                                           point[folder.size()] == '/';
    if (point == folder || below) found->push_back(point);
  }
}

void BindMountsOf(const std::vector<SMountEntry>& entries, const std::string& realPath, uint64_t device,
                  const std::string& within, std::vector<std::string>* found) {
  const std::string path = WithoutTrailingSlash(realPath);
  const std::string inside = WithoutTrailingSlash(within);
  // The mount the path lies in: the nearest point above it on its device.
  const SMountEntry* holder = nullptr;
  // The longest matching point is the nearest one; of two equally long the first row stays.
  for (const SMountEntry& entry : entries) {
    if (entry.device == device && IsAtOrBelow(path, entry.point) &&
        (holder == nullptr || entry.point.size() > holder->point.size())) {
      holder = &entry;
    }
  }
  if (holder == nullptr) return;
  // The path as its file system names it.
  const std::string rest = holder->point == "/" ? path : path.substr(holder->point.size());
  // For "/srv/share/m/deep er" with "/export" mounted at "/srv/share/m", rest is "/deep er" and
  // own becomes "/export/deep er". When the path is the mount point itself, rest is empty and own
  // is the mounted root.
  const std::string own = WithoutTrailingSlash(holder->root == "/" ? (rest.empty() ? "/" : rest) : holder->root + rest);
  for (const SMountEntry& entry : entries) {
    if (&entry == holder || entry.device != device || !IsAtOrBelow(entry.point, inside) ||
        IsAtOrBelow(entry.point, path)) {
      continue;
    }
    // Roots are compared, not points, because they name places inside the file system. With own
    // "/srv/share/a" a row mounting "/srv/share/a/in" counts, while one mounting "/srv/share" does
    // not.
    if (IsAtOrBelow(WithoutTrailingSlash(entry.root), own)) found->push_back(entry.point);
  }
}
