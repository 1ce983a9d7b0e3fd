// The address of a user's own web folder (see user_folder_address.h).
#include "mailserver/webapps/webfolders/user_folder_address.h"

#include <cstring>

#include "mailserver/webapps/webdav/dav_request_values.h"
#include "shared/base/strings/str.h"

namespace {

// Adds the address to the caller's text in two steps: scheme and host go in unencoded, and only if
// each host byte passes the test here, then the joined path goes in percent-encoded.
bool IsHostByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '[' || c == ']';
}

bool IsPlainHost(const char* host) {
  if (host == nullptr || *host == 0) return false;
  for (const char* at = host; *at != 0; ++at) {
    if (!IsHostByte(static_cast<unsigned char>(*at))) return false;
  }
  return true;
}

}  // namespace

void AppendUserFolderAddress(bool tls, const char* host, const char* folderURI, const char* userName,
                             CStr& out) {
  // A refused host drops the scheme too, leaving a path such as "/userfolders/jane/".
  if (IsPlainHost(host)) {
    out.Append(tls ? "https://" : "http://");
    out.Append(host);
  }
  CStr path(folderURI != nullptr ? folderURI : "");
  // "/dav/home" gains a slash, "/userfolders/" does not, and a null or empty URI becomes "/".
  if (path.GetLength() == 0 || path.LastChar() != '/') path.AppendChar('/');
  path.Append(userName != nullptr ? userName : "");
  path.AppendChar('/');
  AppendDAVHref(out, path.GetTextOrEmpty(), false);
}
