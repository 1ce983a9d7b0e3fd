// The body of a folder's browse page, its item lists read a few entries at a time (see
// web_folder_browse_stream.h).
#include "mailserver/webapps/webfolders/web_folder_browse_stream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "mailserver/webapps/webdav/dav_request_values.h"
#include "mailserver/webapps/webfolders/web_folder_removals.h"
#include "shared/base/files/path_confinement.h"
#include "shared/web/interface/request_tags.h"

namespace {

// Builds the page body in small steps: each WriteSome call appends either one part's text or the
// items found in the next batch of directory entries, and returns false once no part is left. The
// members part and step remember the place between calls, and scan holds the position in the
// folder. A part with options goes through text, folders and files in that order, opening the
// folder afresh for each of the two groups.
constexpr size_t kEntriesPerStep = 32;
constexpr char kItemOptionPrefix[] = "QZV_";
constexpr char kFolderExtension[] = "webfolder";
constexpr char kUnknownExtension[] = "unknown";
constexpr size_t kLongestExtension = 8;

// Borrows the name from the directory entry being listed, so it must not outlive that entry.
struct SBrowseEntry {
  const std::string& name;
  bool isFolder = false;
  int64_t size = 0;
  TimeValue modified = 0;
};

void AppendExtension(const SBrowseEntry& entry, CStr& out) {
  if (entry.isFolder) {
    out.Append(kFolderExtension);
    return;
  }
  // The last dot decides: "a.tar.gz" gives "gz", while "README" and "name." both end as "unknown".
  const size_t dot = entry.name.rfind('.');
  std::string extension = dot == std::string::npos ? "" : entry.name.substr(dot + 1);
  if (extension.size() > kLongestExtension) extension.resize(kLongestExtension);
  AppendHtmlValue(extension.empty() ? kUnknownExtension : extension.c_str(), out);
}

void AppendItem(const CStr& folderURL, const SBrowseEntry& entry, const CSZList& options, CStr& out) {
  for (int32_t index = 0; index < options.GetCount(); ++index) {
    const char* option = options.GetAt(index);
    if (option == nullptr) continue;
    const std::string_view text(option);
    if (!text.starts_with(kItemOptionPrefix)) {
      out.Append(option);
      continue;
    }
    // sizeof counts the terminating NUL, so one less skips exactly the four characters of the
    // prefix.
    const std::string_view name = text.substr(sizeof kItemOptionPrefix - 1);
    // Names are matched by their beginning, so DATETIME must be tested before DATE, which would
    // otherwise take it. A prefixed option matching no branch writes nothing.
    if (name.starts_with("DATETIME")) {
      out.AppendDate(entry.modified, false);
      out.AppendChar(' ');
      out.AppendTimeOfDay(entry.modified, false);
    } else if (name.starts_with("DATE")) {
      out.AppendDate(entry.modified, false);
    } else if (name.starts_with("TIME")) {
      out.AppendTimeOfDay(entry.modified, false);
    } else if (name.starts_with("SIZE")) {
      if (entry.isFolder) {
        out.Append("&nbsp;");
      } else {
        out.AppendSizeInUnits64(static_cast<uint64_t>(entry.size), "KB", 1);
      }
    } else if (name.starts_with("EXT")) {
      AppendExtension(entry, out);
    } else if (name.starts_with("URI")) {
      // A fresh copy for each item, since the entry's name is appended to it.
      CStr url(folderURL);
      AppendDAVHref(url, entry.name.c_str(), false);
      AppendHtmlValue(url.GetTextOrEmpty(), out);
    } else if (name.starts_with("NAME")) {
      AppendHtmlValue(entry.name.c_str(), out);
    }
  }
}

}  // namespace

CWebFolderBrowseStream::CWebFolderBrowseStream(const CStr& folderFile, const CStr& url,
                                               std::vector<SWebFolderBrowsePart> pageParts,
                                               bool chunked)
    : CSlicedBodySource(chunked), folder(folderFile), folderURL(url), parts(std::move(pageParts)) {
  // Entry names are appended directly to both, so each must end in a slash.
  if (folder.LastChar() != '/') folder.AppendChar('/');
  if (folderURL.LastChar() != '/') folderURL.AppendChar('/');
}

CWebFolderBrowseStream::~CWebFolderBrowseStream() = default;

bool CWebFolderBrowseStream::WriteSome(CStr& out) {
  if (part >= parts.size()) return false;
  const SWebFolderBrowsePart& current = parts[part];
  if (step == Step::kText) {
    out.AppendCStr(current.text);
    if (current.itemOptions == nullptr) return NextPart();
    // Reset here and not in BeginGroup: the count runs on from folders to files, so the first file
    // after a folder still gets its separator.
    itemsWritten = 0;
    BeginGroup(Step::kFolders);
    return true;
  }
  // True means the scan has more entries, even if this batch wrote no item; the step then stays as
  // it is.
  if (WriteItems(*current.itemOptions, out)) return true;
  if (step == Step::kFolders) {
    BeginGroup(Step::kFiles);
    return true;
  }
  return NextPart();
}

void CWebFolderBrowseStream::WriteEnd(CStr&) { parts.clear(); }

void CWebFolderBrowseStream::BeginGroup(Step group) {
  step = group;
  // A folder that cannot be read lists nothing.
  scan.Open(folder.GetTextOrEmpty());
}

bool CWebFolderBrowseStream::NextPart() {
  step = Step::kText;
  return ++part < parts.size();
}

bool CWebFolderBrowseStream::WriteItems(const CSZList& options, CStr& out) {
  std::vector<FsDirectoryEntry> entries;
  const bool more = scan.Read(kEntriesPerStep, &entries);
  for (const FsDirectoryEntry& entry : entries) {
    // What is being removed is nobody's to see.
    if (entry.name == kWebFolderRemovalsName) continue;
    CStr entryPath(folder);
    entryPath.Append(entry.name.c_str());
    if (entry.isSymlink && !ResolvesInsideFolder(entryPath.GetTextOrEmpty(), folder.GetTextOrEmpty())) continue;
    FileStatus status;
    // An entry that cannot be stat'ed, such as one deleted since it was listed, is left out.
    if (FsStat(entryPath.GetTextOrEmpty(), &status) != FsError::kNone) continue;
    const SBrowseEntry item{entry.name, IsDirectoryMode(status.mode), status.size, status.modifiedTime};
    // Both passes see every entry, and each keeps only its own kind.
    if (item.isFolder != (step == Step::kFolders)) continue;
    // Counted after the filters, so skipped entries leave no blank lines: three items get two line
    // feeds.
    if (itemsWritten++ > 0) out.AppendChar('\n');
    AppendItem(folderURL, item, options, out);
  }
  return more;
}
