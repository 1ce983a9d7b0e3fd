// The one spelling of a web folder's address (see web_folder_address.h).
#include "mailserver/webapps/webfolders/web_folder_address.h"

#include <cstring>

#include "mailserver/webapps/webdav/dav_lockable.h"
#include "mailserver/webapps/webdav/dav_request_values.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"

bool SpellWebFolderAddress(const char* uri, CStr& out) {
  const char* text = uri != nullptr ? uri : "";
  if (!DecodeDAVPath(static_cast<int32_t>(std::strlen(text)), text, out)) return false;
  // A "/" in front and behind: the first and the last segment are segments like any other.
  out.PrependBytes(1, "/");
  out.AppendChar('/');
  NormaliseDAVRequestPath(out);
  out.SetBytes(PathRemoveDotSegments(out.GetData()), out.GetData());
  NormaliseDAVPath(out);
  return true;
}
