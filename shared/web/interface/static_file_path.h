// The part of a static file request that names the file below an area's folder: the
// remaining path parts of the request, decoded and checked.
//
// Interface:
//   BuildStaticFilePath(parts, defaultStyleAlias, out) -> 0 with out := the relative
//       path ("css/main.css"), 404 when the parts name nothing, 405 when the request is
//       refused. The parts (still URL-encoded, as the dispatch split the request path)
//       are joined with '/', URL-decoded once ("+" as a blank), cut at the last '#',
//       and with defaultStyleAlias every "default1.2.css" becomes "default.css" (the
//       archive index service's pages link its default style sheet under that name).
//
// Security: decoding comes before the check, so "%2e%2e", "%2F" and "%5C" are judged as
// what they decode to, and nothing is decoded twice ("%252e" stays "%2e", a name). The
// result is split at both '/' and '\' and refused when any part is empty, "." or "..",
// or when it holds a zero byte; '\' becomes '/'. A path that passes names a place below
// the folder by its text; links are the caller's to check (ResolvesInsideFolder).
#ifndef SHARED_WEB_INTERFACE_STATIC_FILE_PATH_H
#define SHARED_WEB_INTERFACE_STATIC_FILE_PATH_H

#include <cstdint>

class CStr;
class CSZList;

int32_t BuildStaticFilePath(const CSZList& parts, bool defaultStyleAlias, CStr& out);

#endif  // SHARED_WEB_INTERFACE_STATIC_FILE_PATH_H
