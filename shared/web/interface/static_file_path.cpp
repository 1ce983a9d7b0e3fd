// Decoding and checking the file part of a static request (see static_file_path.h).
#include "shared/web/interface/static_file_path.h"

#include <cstring>

#include "shared/base/files/path_confinement.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/url_encode.h"
#include "shared/web/http/http_status_text.h"

namespace {

constexpr char kOldDefaultStyle[] = "default1.2.css";
constexpr char kDefaultStyle[] = "default.css";

}  // namespace

int32_t BuildStaticFilePath(const CSZList& parts, bool defaultStyleAlias, CStr& out) {
  out.Empty();
  for (int32_t index = 0; index < parts.GetCount(); ++index) {
    if (index > 0) out.AppendChar('/');
    out.Append(parts.GetAt(index));
  }
  // No parts, or one empty part, end here; two empty parts join to "/" and get 405 further down.
  if (out.GetLength() == 0) return kHTTPStatusNotFound;
  // Decoding works in place and can shorten the text, so the leftover tail is cut off by the
  // returned length.
  const int32_t decoded = UrlDecodeBytes(out.GetLength(), out.GetData(), true);
  out.KeepMid(0, decoded);
  // Must come before the final check, which gets zero-terminated text and would not see what
  // follows a zero byte.
  if (memchr(out.GetData(), 0, static_cast<size_t>(decoded)) != nullptr) {
    return kHTTPStatusMethodNotAllowed;
  }
  out.TruncateAtLastAnyOf("#");
  if (defaultStyleAlias) out.ReplaceAll(kOldDefaultStyle, kDefaultStyle);
  // Tested again because the cut at '#' can leave nothing, and the last-character test below needs
  // at least one byte.
  if (out.GetLength() == 0) return kHTTPStatusNotFound;
  MemReplaceChar(out.GetLength(), out.GetData(), '\\', '/');
  // A single trailing separator would pass as a folder's name; the request names files.
  if (out.GetData()[out.GetLength() - 1] == '/') return kHTTPStatusMethodNotAllowed;
  return IsPlainRelativePath(out.GetTextOrEmpty()) ? 0 : kHTTPStatusMethodNotAllowed;
}
