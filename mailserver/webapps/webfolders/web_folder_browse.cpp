// GET and HEAD of the Web Folders handler: the browse page of a folder and the download
// of a file (see web_folder_dav_server.h).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/webapps/webdav/dav_request_values.h"
#include "mailserver/webapps/webfolders/web_folder_dav_server.h"
#include "mailserver/webapps/webfolders/web_folder_listing.h"
#include "shared/base/files/path_confinement.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/file_system.h"
#include "shared/web/http/http_file_response.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/url_handler.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/templates/template.h"

namespace {

constexpr char kHasParentEndTag[] = "QZV_HASPARENTEND";
constexpr char kHasParentTag[] = "QZV_HASPARENT";
constexpr char kHostTag[] = "QZV_HOST";
constexpr char kFolderParentTag[] = "QZV_FOLDERPARENT";
constexpr char kFolderTag[] = "QZV_FOLDER";
constexpr char kItemListTag[] = "QZV_ITEMLIST";
constexpr char kItemOptionPrefix[] = "QZV_";
constexpr char kFolderExtension[] = "webfolder";
constexpr char kUnknownExtension[] = "unknown";
constexpr size_t kLongestExtension = 8;
constexpr char kPageType[] = "text/html; charset=utf-8";

bool Begins(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The path without a trailing "/" (the root stays "/").
CStr WithoutTrailingSlash(const CStr& path) {
  CStr out(path);
  while (out.GetLength() > 1 && out.LastChar() == '/') out.KeepMid(0, out.GetLength() - 1);
  return out;
}

// The path cut at its last "/" ("" when it has none or is the root).
CStr ParentOf(const CStr& path) {
  CStr parent = WithoutTrailingSlash(path);
  const char* slash = std::strrchr(parent.GetTextOrEmpty(), '/');
  if (slash == nullptr || parent.GetLength() <= 1) return CStr();
  parent.KeepMid(0, static_cast<int32_t>(slash - parent.GetTextOrEmpty()));
  return parent;
}

struct BrowseEntry {
  std::string name;
  bool isFolder = false;
  int64_t size = 0;
  TimeValue modified = 0;
};

void AppendItem(CHTTPRequest& request, const CStr& path, const BrowseEntry& entry,
                const CSZList& options, CStr& out) {
  for (int32_t index = 0; index < options.GetCount(); ++index) {
    const char* option = options.GetAt(index);
    if (option == nullptr) continue;
    if (!Begins(option, kItemOptionPrefix)) {
      out.Append(option);
      continue;
    }
    const char* name = option + sizeof(kItemOptionPrefix) - 1;
    if (Begins(name, "DATETIME")) {
      out.AppendDate(entry.modified, false);
      out.AppendChar(' ');
      out.AppendTimeOfDay(entry.modified, false);
    } else if (Begins(name, "DATE")) {
      out.AppendDate(entry.modified, false);
    } else if (Begins(name, "TIME")) {
      out.AppendTimeOfDay(entry.modified, false);
    } else if (Begins(name, "SIZE")) {
      if (entry.isFolder) {
        out.Append("&nbsp;");
      } else {
        out.AppendSizeInUnits64(static_cast<uint64_t>(entry.size), "KB", 1);
      }
    } else if (Begins(name, "EXT")) {
      if (entry.isFolder) {
        out.Append(kFolderExtension);
      } else {
        const size_t dot = entry.name.rfind('.');
        std::string extension = dot == std::string::npos ? "" : entry.name.substr(dot + 1);
        if (extension.size() > kLongestExtension) extension.resize(kLongestExtension);
        AppendHtmlValue(extension.empty() ? kUnknownExtension : extension.c_str(), out);
      }
    } else if (Begins(name, "URI")) {
      CStr target = WithoutTrailingSlash(path);
      if (target.LastChar() != '/') target.AppendChar('/');
      target.Append(entry.name.c_str());
      CStr url;
      CWebDAVServer::GetAbsoluteURL(request, target.GetTextOrEmpty(), url);
      AppendHtmlValue(url.GetTextOrEmpty(), out);
    } else if (Begins(name, "NAME")) {
      AppendHtmlValue(entry.name.c_str(), out);
    }
  }
}

}  // namespace

int32_t CWebFolderDAVServer::Get(CWebSession* session, const CStr& path, CHTTPRequest& request,
                                 bool isHead, CSendBuffer& response, CStr& detail) {
  (void)detail;
  auto* folder = dynamic_cast<CWebFolder*>(FindCollection(path, false, true));
  if (folder == nullptr) return kURLHandlerNotTaken;
  if (!IsPathAccessAllowed(folder, path, session, 'r')) return RefusalStatus(session);
  CStr mapped;
  if (!folder->MapPath(path, mapped)) return 403;
  FileStatus status;
  if (FsStat(mapped.GetTextOrEmpty(), &status) != FsError::kNone) return 404;
  if (IsDirectoryMode(status.mode)) return WriteBrowsePage(path, mapped, request, isHead, response);
  if (!IsRegularMode(status.mode)) return 404;
  return WriteHTTPFileResponse(response, request, mapped.GetTextOrEmpty(),
                               WebFolderContentType(mapped.GetTextOrEmpty()), 1, 1,
                               closeAfterResponse, true);
}

int32_t CWebFolderDAVServer::WriteBrowsePage(const CStr& path, const CStr& folder,
                                             CHTTPRequest& request, bool isHead,
                                             CSendBuffer& response) {
  if (browseTemplate == nullptr) return 404;
  browseTemplate->ReloadIfChanged();
  CTemplate& page = *browseTemplate;

  // The entries: folders first, then files, each in listing order; links that lead out
  // of the folder are not shown (nothing behind them can be reached).
  std::vector<FsDirectoryEntry> names;
  FsReadDirectory(folder.GetTextOrEmpty(), &names);
  std::vector<BrowseEntry> folders;
  std::vector<BrowseEntry> files;
  CStr root(folder);
  if (root.LastChar() != '/') root.AppendChar('/');
  for (const FsDirectoryEntry& name : names) {
    if (name.name == "." || name.name == "..") continue;
    CStr entryPath(root);
    entryPath.Append(name.name.c_str());
    if (name.isSymlink && !ResolvesInsideFolder(entryPath.GetTextOrEmpty(), root.GetTextOrEmpty())) continue;
    FileStatus status;
    if (FsStat(entryPath.GetTextOrEmpty(), &status) != FsError::kNone) continue;
    BrowseEntry entry;
    entry.name = name.name;
    entry.isFolder = IsDirectoryMode(status.mode);
    entry.size = status.size;
    entry.modified = status.modifiedTime;
    (entry.isFolder ? folders : files).push_back(entry);
  }
  folders.insert(folders.end(), files.begin(), files.end());

  const CStr parent = ParentOf(path);
  CStr body;
  for (int32_t index = 0; index < page.GetPieceCount(); ++index) {
    page.WriteLiteralPart(index, body);
    const char* token = page.GetTagName(index);
    if (Begins(token, kHasParentEndTag)) continue;
    if (Begins(token, kHasParentTag)) {
      if (parent.GetLength() > 0 && FindCollection(parent, false, true) != nullptr) continue;
      // No parent to go up to: the section up to its end tag is left out, text and all.
      int32_t end = index + 1;
      if (page.FindToken(static_cast<int32_t>(sizeof(kHasParentEndTag) - 1), kHasParentEndTag, &end) != nullptr) {
        index = end;
      }
      continue;
    }
    if (Begins(token, kHostTag)) {
      const char* host = request.GetHeader(5, "Host:");
      AppendHtmlValue(host, body);
    } else if (Begins(token, kFolderParentTag)) {
      CStr href;
      AppendDAVHref(href, parent.GetLength() > 0 ? parent.GetTextOrEmpty() : "/", false);
      AppendHtmlValue(href.GetTextOrEmpty(), body);
    } else if (Begins(token, kFolderTag)) {
      AppendHtmlValue(path.GetTextOrEmpty(), body);
    } else if (Begins(token, kItemListTag)) {
      std::unique_ptr<CSZList> options = page.GetTokenOptions(index, -1, nullptr);
      if (options == nullptr) continue;
      for (size_t item = 0; item < folders.size(); ++item) {
        if (item > 0) body.AppendChar('\n');
        AppendItem(request, path, folders[item], *options, body);
      }
    }
  }

  FileStatus status;
  const TimeValue modified = FsStat(folder.GetTextOrEmpty(), &status) == FsError::kNone ? status.modifiedTime : -1;
  WriteHTTPResponseHeader(response, 200, nullptr, body.GetLength(), modified, kPageType, 0, 0, nullptr, 1,
                          closeAfterResponse);
  if (!isHead) response.AppendCStr(body);
  return 200;
}
