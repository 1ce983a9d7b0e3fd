// CLogFile::ReadBack: the last lines of a log, or the last lines that match a filter
// across the current and the history files, for the admin verb that shows a log.
//
// Files are read in windows of kLogReadBackWindow bytes from the end, so a large log is
// never read whole.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "shared/base/files/disk_file.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str_search.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr int32_t kReadCode = 0;
constexpr char kNoMatches[] = "No filter matches";

// The bytes [start, end) of the open file; null when they cannot be read.
std::unique_ptr<CStr> ReadRange(CDiskFile& file, int64_t start, int64_t end) {
  return file.ReadAt(start, static_cast<int32_t>(end - start));
}

int32_t CountLineFeeds(const CStr& text) {
  int32_t count = 0;
  for (int32_t index = 0; index < text.GetLength(); index++) {
    if (text.GetData()[index] == '\n') count++;
  }
  return count;
}

// Walks one file's windows from its end, newest line first, adding matches to `matches`
// until `wanted` (< 0: no limit) are found. False when a read failed.
bool CollectMatches(CDiskFile& file, const char* filter, int32_t wanted, CSZList& matches) {
  int64_t end = GetOpenFileSize(file.GetFile());
  while (end > 0 && (wanted < 0 || matches.GetCount() < wanted)) {
    int64_t start = std::max<int64_t>(0, end - kLogReadBackWindow);
    std::unique_ptr<CStr> window = ReadRange(file, start, end);
    if (window == nullptr) return false;
    // A window needs two line feeds to hold one whole line: extend over long lines.
    while (start > 0 && CountLineFeeds(*window) < 2) {
      const int64_t earlier = std::max<int64_t>(0, start - kLogReadBackWindow);
      std::unique_ptr<CStr> before = ReadRange(file, earlier, start);
      if (before == nullptr) return false;
      before->AppendCStr(*window);
      window = std::move(before);
      start = earlier;
    }
    int32_t skip = 0;
    if (start > 0) {
      // The first line is partial; the next window ends where this one now starts.
      const char* lineFeed =
          static_cast<const char*>(std::memchr(window->GetData(), '\n', window->GetLength()));
      skip = lineFeed != nullptr ? static_cast<int32_t>(lineFeed - window->GetData()) + 1
                                 : window->GetLength();
      start += skip;
    }
    // Lines from last to first; CR and LF both end a line, empty lines are dropped.
    const char* text = window->GetData();
    int32_t lineEnd = window->GetLength();
    for (int32_t index = window->GetLength() - 1; index >= skip - 1; index--) {
      const bool boundary = index < skip || text[index] == '\r' || text[index] == '\n';
      if (!boundary) continue;
      const int32_t lineStart = index + 1;
      if (lineEnd > lineStart) {
        CStr line(lineEnd - lineStart, text + lineStart);
        if (WildcardMatchAll(filter, line.GetTextOrEmpty(), false)) {
          matches.Add(line.GetTextOrEmpty());
          if (wanted >= 0 && matches.GetCount() >= wanted) return true;
        }
      }
      lineEnd = index;
    }
    end = start;
  }
  return true;
}

}  // namespace

std::unique_ptr<CStr> CLogFile::ReadBack(int32_t lines, const char* filter) {
  Flush(true);
  CStr path;
  GetFilePath(-1, path);
  CDiskFile current(path.GetTextOrEmpty());
  if (!current.Open(kReadCode)) return nullptr;
  if (filter == nullptr || *filter == 0) return ReadBackTail(current, lines);
  return ReadBackFiltered(current, lines, filter);
}

std::unique_ptr<CStr> CLogFile::ReadBackTail(CDiskFile& current, int32_t lines) {
  const int64_t size = GetOpenFileSize(current.GetFile());
  std::unique_ptr<CStr> window = ReadRange(current, std::max<int64_t>(0, size - kLogReadBackWindow), size);
  if (window == nullptr || lines < 0) return window;
  // Start at the (lines+1)-th line feed from the end, or at the first line feed.
  const char* text = window->GetData();
  int32_t start = -1;
  int32_t seen = 0;
  for (int32_t index = window->GetLength() - 1; index >= 0; index--) {
    if (text[index] != '\n') continue;
    start = index;
    if (++seen == lines + 1) break;
  }
  std::unique_ptr<CStr> result(new (std::nothrow) CStr());
  if (result != nullptr && start >= 0) result->SetBytes(window->GetLength() - start, text + start);
  return result;
}

std::unique_ptr<CStr> CLogFile::ReadBackFiltered(CDiskFile& current, int32_t lines,
                                                 const char* filter) {
  CSZList matches;
  bool more = CollectMatches(current, filter, lines, matches);
  CStr path;
  for (int32_t number = 0; more && (lines < 0 || matches.GetCount() < lines); number++) {
    GetFilePath(number, path);
    CDiskFile older(path.GetTextOrEmpty());
    if (!older.Open(kReadCode)) break;
    more = CollectMatches(older, filter, lines, matches);
  }
  std::unique_ptr<CStr> result(new (std::nothrow) CStr());
  if (result == nullptr) return nullptr;
  if (matches.GetCount() == 0) {
    result->Append(kNoMatches);
    return result;
  }
  for (int32_t index = matches.GetCount() - 1; index >= 0; index--) {
    result->Append(matches.GetAt(index));
    result->Append("\r\n");
  }
  return result;
}
