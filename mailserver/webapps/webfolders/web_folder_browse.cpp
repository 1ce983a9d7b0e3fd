// GET and HEAD of the Web Folders handler: the browse page of a folder and the download
// of a file (see web_folder_dav_server.h).
#include <strings.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "mailserver/webapps/webdav/dav_request_values.h"
#include "mailserver/webapps/webfolders/web_folder_browse_stream.h"
#include "mailserver/webapps/webfolders/web_folder_dav_server.h"
#include "mailserver/webapps/webfolders/web_folder_listing.h"
#include "shared/base/files/disk_file.h"
#include "shared/base/mime/mime_type_table.h"
#include "shared/base/strings/utf8_text.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/file_system.h"
#include "shared/web/http/http_file_response.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/regular_file_open.h"
#include "shared/web/http/sliced_body_source.h"
#include "shared/web/http/url_handler.h"
#include "shared/web/interface/download_media_type.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/templates/template.h"

namespace {

constexpr char kHasParentEndTag[] = "QZV_HASPARENTEND";
constexpr char kHasParentTag[] = "QZV_HASPARENT";
constexpr char kHostTag[] = "QZV_HOST";
constexpr char kFolderParentTag[] = "QZV_FOLDERPARENT";
constexpr char kFolderTag[] = "QZV_FOLDER";
constexpr char kItemListTag[] = "QZV_ITEMLIST";
constexpr char kPageType[] = "text/html; charset=utf-8";
// Head lines of every file of a folder: its type is never sniffed into another, and opened
// as a document it gets an origin of its own.
constexpr char kFileHeadLines[] = "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: sandbox\r\n";
constexpr char kActiveFileHeadLines[] =
    "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: sandbox\r\nContent-Disposition: attachment\r\n";
// A sound or a film opened on its own plays in the page the browser makes for it, which
// in a sandbox loads nothing (and plays nothing by itself): that page may load the file
// itself and nothing else, run no script and send no form; nosniff keeps the bytes from
// ever being read as a page of their own.
constexpr char kMediaFileHeadLines[] =
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'none'; media-src 'self'; form-action 'none'\r\n";
// How much of a text file is read to tell its charset.
constexpr int32_t kCharsetSniffBytes = 65536;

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

bool BeginsNoCase(const char* text, const char* prefix) {
  return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsMediaType(const char* type) { return BeginsNoCase(type, "audio/") || BeginsNoCase(type, "video/"); }

// Whether the first bytes of a file are UTF-8; a character cut where the read stopped
// (short of the file's end) counts as whole.
bool StartsAsUtf8(const char* path) {
  CDiskFile file;
  FileStatus status;
  if (!OpenRegularFileForReading(file, path, &status)) return false;
  std::unique_ptr<CStr> head = file.ReadBytes(kCharsetSniffBytes);
  if (head == nullptr) return false;
  const bool whole = head->GetLength() < kCharsetSniffBytes;
  const auto* bytes = reinterpret_cast<const unsigned char*>(head->GetTextOrEmpty());
  for (int32_t at = 0; at < head->GetLength();) {
    const int32_t available = head->GetLength() - at;
    const int32_t length = WellFormedUtf8Length(bytes + at, available);
    if (length == 0) return !whole && available < 4 && bytes[at] >= 0xC2;
    at += length;
  }
  return true;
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
  // Folders are served from the web UI's origin: a file of a type a browser runs or shows
  // as a page (download_media_type.h, as for attachments) would act there as one of the
  // webmail's scripts or pages for whoever opens it. It goes as bytes to be saved, the
  // same bytes a WebDAV client reads.
  const char* type = WebFolderContentType(mapped.GetTextOrEmpty());
  const bool active = IsActiveMediaType(type);
  if (active) {
    return WriteHTTPFileResponse(response, request, mapped.GetTextOrEmpty(), CMimeTypeTable::kDefaultType, 1, 1,
                                 closeAfterResponse, true, kActiveFileHeadLines);
  }
  // A text names the charset its bytes are in when they are UTF-8; a browser would read
  // them in its own default (windows-1252) otherwise. Other texts are left to its guess.
  CStr served(type != nullptr ? type : "");
  if (BeginsNoCase(type, "text/") && StartsAsUtf8(mapped.GetTextOrEmpty())) {
    served.Append("; charset=utf-8");
  }
  return WriteHTTPFileResponse(response, request, mapped.GetTextOrEmpty(),
                               type != nullptr ? served.GetTextOrEmpty() : nullptr, 1, 1, closeAfterResponse, true,
                               IsMediaType(type) ? kMediaFileHeadLines : kFileHeadLines);
}

int32_t CWebFolderDAVServer::WriteBrowsePage(const CStr& path, const CStr& folder,
                                             CHTTPRequest& request, bool isHead,
                                             CSendBuffer& response) {
  if (browseTemplate == nullptr) return 404;
  browseTemplate->ReloadIfChanged();
  CTemplate& page = *browseTemplate;

  // The page's text is rendered now; its item lists are read from the folder while the
  // page goes out (CWebFolderBrowseStream), so a huge folder holds no other client.
  const CStr parent = ParentOf(path);
  std::vector<SWebFolderBrowsePart> parts(1);
  for (int32_t index = 0; index < page.GetPieceCount(); ++index) {
    CStr& body = parts.back().text;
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
      parts.back().itemOptions = std::move(options);
      parts.emplace_back();
    }
  }

  FileStatus status;
  const TimeValue modified = FsStat(folder.GetTextOrEmpty(), &status) == FsError::kNone ? status.modifiedTime : -1;
  // HTTP/1.0 knows no chunks: there the page ends with the close.
  const bool chunked = request.GetMinorVersion() >= 1;
  WriteHTTPResponseHeader(response, 200, nullptr, -1, modified, kPageType, 0,
                          chunked ? static_cast<int32_t>(sizeof kChunkedTransferHeader - 1) : 0,
                          chunked ? kChunkedTransferHeader : nullptr, 1, closeAfterResponse);
  if (isHead) return 200;
  CStr folderURL;
  GetAbsoluteURL(request, WithoutTrailingSlash(path).GetTextOrEmpty(), folderURL);
  response.SetSource(std::make_unique<CWebFolderBrowseStream>(folder, folderURL, std::move(parts), chunked));
  return 200;
}
