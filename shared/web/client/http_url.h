// Reading the parts of an "http://" or "https://" URL: the host, the port and the path.
//
// Interface:
//   ParseHTTPURLHost(url, &cursor, &hostLength, &port) -> 1 for "https://", else 0 (also
//       for a null or empty url). *cursor points behind the scheme prefix (at the url
//       when it has none); *port is 80 or 443 by scheme, or the number after a ":" in
//       the host part; the host part ends at the first "/" (without one, at the first
//       backslash) and within it at "?" or ":"; *hostLength counts its leading letters,
//       digits, "-", "." and "_". Any of the out pointers may be null.
//   SplitHTTPURL(url, &host, ignored, &path) -> 1 for "https://", else 0: the host is the
//       text behind the prefix up to the first "/" without a ":port", the path the rest
//       from that "/" on ("/" when there is none).
//
// Security: the url is outside input (settings, Location headers); the port is taken
// only when it is a decimal number from 1 to 65535, else the scheme's port stays.
#ifndef SHARED_WEB_CLIENT_HTTP_URL_H
#define SHARED_WEB_CLIENT_HTTP_URL_H

#include <cstdint>

class CStr;

int32_t ParseHTTPURLHost(const char* url, const char** cursor, int32_t* hostLength, int32_t* port);
int32_t SplitHTTPURL(const char* url, CStr* host, void* ignored, CStr* path);

// The length of a scheme prefix "http://" (7) or "https://" (8) at the start of url,
// ASCII case ignored; 0 when there is none. *secure is set to 1 for https.
int32_t HTTPSchemePrefixLength(const char* url, int32_t* secure);

#endif  // SHARED_WEB_CLIENT_HTTP_URL_H
