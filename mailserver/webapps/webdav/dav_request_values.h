// The values a WebDAV request carries in its path and headers, read once at the edge of
// the request layer, and the encoding of paths on their way back into hrefs.
//
// Interface:
//   DecodeDAVPath(count, raw, out) -> false for a decoded NUL byte: percent escapes are
//       decoded exactly once; "+" stays "+" (a path is no form value);
//   NormaliseDAVRequestPath(path) -> false when the decoded path holds a "\": every run
//       of "/" becomes one, so that "/dav//hr" and "/dav/%2Fhr" name what "/dav/hr" names;
//   ParseDAVDepth(text) -> 0 or 1: the "Depth:" value; absent, "infinity" and anything
//       that is not a plain decimal number count as 0, and anything above 1 as 1;
//   IsDAVDepthInfinite(text) -> true for the "Depth:" value "infinity" (any case, blanks
//       around it) and for no value at all, which PROPFIND takes as infinity;
//   ExtractDAVLockToken(text, out) -> true with the lock token of an "If:" or
//       "Lock-Token:" value: the first "<...>" inside a parenthesised list, else the
//       first "<...>", else the whole value without surrounding blanks;
//   ApplyDAVTimeout(text, timeout) the "Timeout:" rule of a lock: "Infinite..." gives
//       the longest timeout granted (kDAVLockDefaultTimeout, a week: RFC 4918 lets the
//       server choose, and a lock no client ends must free its collection again);
//       "Second-n" lowers the timeout to n; a timeout never grows again except back to
//       the longest through "Infinite", and a value that names no timeout changes
//       nothing;
//   ParseDAVDestination(text, host, path) -> 0, or 400 (missing, malformed, NUL): the
//       host ("" for a bare path) and the decoded path of a "Destination:" value, its
//       query dropped;
//   IsDAVOverwriteForbidden(text) -> true for "Overwrite: F";
//   AppendDAVHref(out, path, raw) appends the decoded path as an href path: each
//       segment percent-encoded (letters, digits and "-._~" stay), or, with raw, as it
//       is;
//   IsDAVRawNameClient(request) -> true for the clients that want names in hrefs
//       unencoded (a User-Agent holding "Darwin").
//
// RFCs: 3986 (percent-encoding), 4918 sections 10.1 (Depth), 10.3 (Destination), 10.4
// (If), 10.5 (Lock-Token), 10.6 (Overwrite), 10.7 (Timeout).
//
// Security: every text here is client input. Decoding happens once, so "%252e" can never
// become ".." later; a NUL byte is refused before it can cut a file name short; the
// number readers never overflow. Collections are chosen on the normalised path: an extra
// "/" or a "\" would pick the outer collection of a nested one while the folder mapping
// still reaches the nested folder. None of these confines a path to a folder: the
// collection does that (web_folder.h).
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_REQUEST_VALUES_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_REQUEST_VALUES_H

#include <cstdint>

class CHTTPRequest;
class CStr;

// The timeout of an infinite lock.
inline constexpr int32_t kDAVInfiniteTimeout = -1;

bool DecodeDAVPath(int32_t count, const char* raw, CStr& out);
bool NormaliseDAVRequestPath(CStr& path);
int32_t ParseDAVDepth(const char* text);
bool IsDAVDepthInfinite(const char* text);
bool ExtractDAVLockToken(const char* text, CStr& out);
void ApplyDAVTimeout(const char* text, int32_t& timeout);
int32_t ParseDAVDestination(const char* text, CStr& host, CStr& path);
bool IsDAVOverwriteForbidden(const char* text);
void AppendDAVHref(CStr& out, const char* path, bool raw);
bool IsDAVRawNameClient(CHTTPRequest& request);

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_REQUEST_VALUES_H
