// CWebArea: what an area answers from files: static files of its folder (with the file
// cache and the "my" overrides), downloads from the binary store, and the verification
// image with its check (see web_area.h).
#include "shared/web/interface/web_area.h"

#include <cstring>
#include <memory>

#include "shared/base/files/file_paths.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/mime/mime_type_table.h"
#include "shared/base/strings/constant_time_equal.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/storage/binstore/bin_store.h"
#include "shared/web/http/http_file_response.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/http/regular_file_open.h"
#include "shared/web/interface/download_media_type.h"
#include "shared/web/interface/download_name.h"
#include "shared/web/interface/download_stream.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/static_file_path.h"

namespace {

// Joined straight to a relative folder, with no separator: "webui/wwwroot/css/" becomes
// "mywebui/wwwroot/css/", a parallel tree beside the original and not a folder inside it.
constexpr char kOverrideFolderPrefix[] = "my";
// Names both the session variable that holds the expected code and the form field that carries the
// posted one.
constexpr char kVerifyCodeName[] = "vrfycode";

bool IsHead(CHTTPRequest& request) {
  return strcmp(request.GetMethod().GetTextOrEmpty(), "HEAD") == 0;
}

// An inode number is unique only within its device, so both must match.
bool IsSameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace

// Keeps the rule ServeFolderFile relies on: a file cache exists whenever the folder is not empty.
// The override folder is emptied first, so a change to an absolute or empty folder leaves no old
// override behind.
void CWebArea::SetFolder(const char* path) {
  folder.SetText(path);
  overrideFolder.Empty();
  if (folder.GetLength() == 0) {
    fileCache.reset();
    return;
  }
  EnsureTrailingBackslash(folder);
  // Only a relative folder gets an override tree. A leading "./" is dropped before the prefix goes
  // on, so "./webui/" gives "mywebui/" and not "my./webui/".
  if (!IsAbsolutePath(folder.GetTextOrEmpty())) {
    const char* relative = folder.GetTextOrEmpty();
    if (strncmp(relative, "./", 2) == 0) relative += 2;
    overrideFolder.SetText(kOverrideFolderPrefix);
    overrideFolder.Append(relative);
  }
  // An existing cache is kept when the folder changes; its entries are keyed by the path with the
  // folder in front.
  if (fileCache == nullptr) fileCache = std::make_unique<CStaticFileCache>();
}

// An estimate built from string capacities and the cache's buckets: three buckets in use add 32 +
// 28 * 3 = 116 bytes, and an area without a cache adds nothing for it.
int64_t CWebArea::GetBaseMemoryUsage() const {
  int64_t bytes = 120 + folder.GetCapacity() + charsetName.GetCapacity();
  if (fileCache != nullptr) bytes += 32 + 28 * static_cast<int64_t>(fileCache->GetBucketsInUse());
  return bytes;
}

// --- Static files ------------------------------------------------------------------------

int32_t CWebArea::ServeStaticFile(CWebRequestContext& ctx, CStr& scratch, CSZList& pathParts,
                                  CSendBuffer& response) {
  CHTTPRequest& request = *ctx.request;
  // Has to come first: without a folder there is no file cache, and ServeFolderFile uses the cache
  // without a null check.
  if (folder.GetLength() == 0) return WriteErrorPage(response, &request, kHTTPStatusNotFound);
  const bool alias = server != nullptr && server->defaultStyleAlias != 0;
  // Zero means that scratch now holds the path relative to the folder; anything else is the HTTP
  // status to answer with.
  const int32_t built = BuildStaticFilePath(pathParts, alias, scratch);
  if (built != 0) return WriteErrorPage(response, &request, built);
  const char* contentType = CMimeTypeTable::TypeForFileName(scratch.GetTextOrEmpty());
  // The override wins only if a regular file stands there; a missing file or a directory falls
  // through to the area's folder. Once chosen there is no way back: an empty override file answers
  // 404 even if the folder has a good copy.
  if (server != nullptr && server->GetOverridesEnabled() != 0 && overrideFolder.GetLength() > 0) {
    CXStr mine(overrideFolder);
    mine.Append(scratch.GetTextOrEmpty());
    FileStatus status;
    if (FsStat(mine.GetTextOrEmpty(), &status) == FsError::kNone && IsRegularMode(status.mode)) {
      // The override folder is passed as the root, so links are confined to the tree the file was
      // found in.
      return ServeFolderFile(request, mine.GetTextOrEmpty(), overrideFolder.GetTextOrEmpty(),
                             contentType, response);
    }
  }
  CXStr path(folder);
  path.Append(scratch.GetTextOrEmpty());
  return ServeFolderFile(request, path.GetTextOrEmpty(), folder.GetTextOrEmpty(), contentType,
                         response);
}

int32_t CWebArea::ServeFolderFile(CHTTPRequest& request, const char* path, const char* root,
                                  const char* contentType, CSendBuffer& response) {
  FileStatus status;
  // An empty file counts as missing. Dropping the entry here frees the memory of a file that has
  // been deleted.
  if (FsStat(path, &status) != FsError::kNone || !IsRegularMode(status.mode) || status.size == 0) {
    fileCache->Remove(path);
    return WriteErrorPage(response, &request, kHTTPStatusNotFound);
  }
  // The fresh status goes into the lookup, so a changed file misses and is read again. A hit skips
  // the confinement check and the open, which were passed before the entry was stored.
  const CStr* bytes = fileCache->Find(path, status);
  if (bytes == nullptr) {
    // Not this file yet: where its path really leads is checked before a byte is read.
    if (!ResolvesInsideFolder(path, root)) {
      return WriteErrorPage(response, &request, kHTTPStatusMethodNotAllowed);
    }
    // A file of exactly kCachedFileLimit bytes is still cached; one byte more and it is sent from
    // disk and never stored.
    if (status.size > kCachedFileLimit) {
      fileCache->Remove(path);  // it grew out of the cache
      return WriteHTTPFileResponse(response, request, path, contentType, 1,
                                   request.GetMinorVersion(), 0);
    }
    CDiskFile file;
    FileStatus opened;
    // The file opened must be the one checked: the path may have been switched since.
    if (!OpenRegularFileForReading(file, path, &opened) || !IsSameFile(opened, status) ||
        opened.size == 0 || opened.size > kCachedFileLimit) {
      return WriteErrorPage(response, &request, kHTTPStatusNotFound);
    }
    CStr read;
    file.ReadInto(static_cast<int32_t>(opened.size), read);
    file.Close();
    if (read.GetLength() == 0) return WriteErrorPage(response, &request, kHTTPStatusNotFound);
    // The file may have been rewritten in place between the stat and the open, so the headers take
    // their time from the file that was read.
    status = opened;
    // The bytes belong to the cache; from here a hit and a miss take the same path.
    bytes = &fileCache->Store(path, opened, read);
  }

  const int32_t minor = request.GetMinorVersion();
  // The current time is passed along so that a date in the future does not count as a match.
  if (IsFileNotModified(FileRequestOf(request), status.modifiedTime, ReadSystemClock())) {
    WriteHTTPResponseHeader(response, kHTTPStatusNotModified, nullptr, -1, status.modifiedTime,
                            nullptr, 1, 0, nullptr, minor, 0);
    return kHTTPStatusNotModified;
  }
  WriteHTTPResponseHeader(response, kHTTPStatusOK, nullptr, bytes->GetLength(),
                          status.modifiedTime, contentType, 1, 0, nullptr, minor, 0);
  if (!IsHead(request)) response.AppendCStr(*bytes);
  return kHTTPStatusOK;
}

// --- Downloads ---------------------------------------------------------------------------

bool CWebArea::ServeBinaryFile(CWebRequestContext& ctx, CSendBuffer& response, int32_t& status) {
  CHTTPRequest& request = *ctx.request;
  const char* action = request.GetQueryVar(3, "act", true);
  const char* key = request.GetQueryVar(3, "prm", true);
  // False leaves the response untouched for the caller to answer otherwise. Past this point the
  // result is true, and status is set even for errors.
  if (action == nullptr || CompareTextNoCase(action, "binfile") != 0 || key == nullptr ||
      *key == 0) {
    return false;
  }
  if (binStore == nullptr) {
    status = WriteErrorPage(response, &request, kHTTPStatusNotImplemented);
    return true;
  }
  // Asked before the store is, and a refused key gets the same 500 as an unknown one.
  if (!AcceptsBinaryFile(ctx, key)) {
    status = WriteErrorPage(response, &request, kHTTPStatusInternalServerError);
    return true;
  }
  CXStr name;
  CStr contentType;
  CXStr dataPath;
  const int32_t found =
      binStore->GetItem(key, &name, &contentType, nullptr, nullptr, nullptr, nullptr, &dataPath);
  if (found != kBinStoreOk && found != kBinStoreAlreadyStored) {
    status = WriteErrorPage(response, &request, kHTTPStatusInternalServerError);
    return true;
  }
  // Held by pointer because the stream takes ownership and reads the file after this method has
  // returned.
  auto file = std::make_unique<CDiskFile>();
  FileStatus opened;
  if (!OpenRegularFileForReading(*file, dataPath.GetTextOrEmpty(), &opened)) {
    status = WriteErrorPage(response, &request, kHTTPStatusNotFound);
    return true;
  }
  // Must run before the check for active types: a "g5.js" stored without a type is recognised only
  // once its name has supplied one.
  if (contentType.GetLength() == 0) {
    contentType.AssignCString(CMimeTypeTable::TypeForFileName(name.GetTextOrEmpty()));
  }
  // A script, HTML, SVG or XML item goes as bytes to be saved: under its own type a page
  // of ours could run or show it as its own.
  const bool active = IsActiveMediaType(contentType.GetTextOrEmpty());
  if (active) contentType.AssignCString(CMimeTypeTable::kDefaultType);
  CStr disposition(downloadsInline != 0 && !active ? "Content-Disposition: inline; filename=\""
                                                   : "Content-Disposition: attachment; filename=\"");
  // Appends the name inside the quote opened above; the next line closes it and ends the header
  // line.
  BuildDownloadName(name.GetTextOrEmpty(), contentType.GetTextOrEmpty(), disposition);
  disposition.Append("\"\r\n");
  WritePageHead(response, &request, kHTTPStatusOK, opened.size, contentType.GetTextOrEmpty(),
                disposition.GetTextOrEmpty());
  if (!IsHead(request)) {
    response.SetSource(std::make_unique<CDownloadStream>(std::move(file), opened.size));
  }
  status = kHTTPStatusOK;
  return true;
}

// --- The verification image --------------------------------------------------------------

bool CWebArea::ServeVerifyImage(CWebRequestContext& ctx, CSendBuffer& response, int32_t& status) {
  CHTTPRequest& request = *ctx.request;
  const char* image = request.GetQueryVar(7, "vrfyimg", true);
  // The value only has to be non-empty; the picture is drawn from the session's code.
  if (image == nullptr || *image == 0 || ctx.session == nullptr) return false;
  const char* code = ctx.session->GetVar(kVerifyCodeName);
  if (code == nullptr || *code == 0) return false;
  CStr png;
  if (server == nullptr || server->DrawVerifyImage(code, static_cast<int32_t>(strlen(code)),
                                                   kVerifyImageWidth, kVerifyImageHeight,
                                                   png) == 0) {
    status = WriteErrorPage(response, &request, kHTTPStatusInternalServerError);
    return true;
  }
  WritePageHead(response, &request, kHTTPStatusOK, png.GetLength(), "image/png", nullptr);
  response.AppendCStr(png);
  status = kHTTPStatusOK;
  return true;
}

int32_t CWebArea::CheckVerifyCode(CWebRequestContext& ctx) {
  if (ctx.session == nullptr || ctx.request == nullptr) return 0;
  // Copied before the variable is cleared, or there would be nothing left to compare.
  CStr expected(ctx.session->GetVar(kVerifyCodeName));
  // One code answers one check, right or wrong: guessing means fetching a new image.
  ctx.session->SetVar(kVerifyCodeName, "");
  CStr posted(ctx.request->GetPostVar(8, kVerifyCodeName, true));
  // Without this, an empty post would match a code that was never set or is already used up.
  if (expected.GetLength() == 0) return 0;
  // Both copies are lowered, so "k7QmZp" and "K7qMzP" meet as "k7qmzp".
  MemToLower(expected.GetLength(), expected.GetData());
  MemToLower(posted.GetLength(), posted.GetData());
  return ConstantTimeEqual(expected.GetData(), static_cast<size_t>(expected.GetLength()),
                           posted.GetData(), static_cast<size_t>(posted.GetLength()))
             ? 1
             : 0;
}
