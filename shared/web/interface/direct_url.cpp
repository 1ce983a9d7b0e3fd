// AppendDirectURL (see direct_url.h).
#include "shared/web/interface/direct_url.h"

#include "shared/base/strings/str.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/interface/request_tags.h"

// With path "/a/", act "show", prm "1", a null prefix, component and session, and plain
// ampersands, the result is "/a/?type=direct&act=show&prm=1". The fixed first parameter lets each
// later one begin with the separator.
void AppendDirectURL(const char* prefix, const char* path, const char* act, const char* component,
                     const CWebSession* session, const char* prm, bool escapedAmpersands,
                     CStr& out) {
  const char* separator = escapedAmpersands ? "&amp;" : "&";
  if (escapedAmpersands) {
    AppendHtmlValue(prefix, out);
    AppendHtmlValue(path, out);
  } else {
    out.Append(prefix != nullptr ? prefix : "");
    out.Append(path != nullptr ? path : "");
  }
  out.Append("?type=direct");
  out.Append(separator);
  out.Append("act=");
  AppendUrlValue(act, out);
  // Only null leaves the parameter out; an empty component still writes "acomp=".
  if (component != nullptr) {
    out.Append(separator);
    out.Append("acomp=");
    AppendUrlValue(component, out);
  }
  if (session != nullptr) {
    out.Append(separator);
    out.Append("secureid=");
    AppendUrlValue(PageSessionToken(*session).GetTextOrEmpty(), out);
  }
  out.Append(separator);
  out.Append("prm=");
  AppendUrlValue(prm, out);
}

// Ends inside the open href attribute: the caller appends the URL, then the closing quote and
// bracket. An empty target counts as none.
void AppendLinkOpening(const char* target, CStr& out) {
  if (target != nullptr && *target != 0) {
    out.Append("<a target=\"");
    AppendHtmlValue(target, out);
    out.Append("\" href=\"");
  } else {
    out.Append("<a href=\"");
  }
}
