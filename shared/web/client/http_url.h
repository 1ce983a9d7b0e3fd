// Reading the parts of an "http://" or "https://" URL: the host, the port and the path.
//
// Interface:
//   SplitHTTPURLAuthority(url, &parts) -> 1 for "https://", else 0: the authority as a
//       browser cuts it (the WHATWG URL rules of the http and https schemes). It begins
//       behind the scheme prefix and any further "/" or "\\" (at the url when it has no
//       prefix) and ends at the first "/", "?", "#" or "\\"; the userinfo is everything
//       before its last "@"; the host runs from there to a ":" outside an IPv6 literal's
//       brackets, the port behind it. Nothing is decoded: percent-decoding belongs to the
//       parts once they are cut.
//   ParseHTTPURLHost(url, &cursor, &hostLength, &port) -> 1 for "https://", else 0 (also
//       for a null or empty url). *cursor points at the host of the authority above;
//       *port is 80 or 443 by scheme, or the number after the host's ":"; *hostLength
//       counts the host's leading letters, digits, "-", "." and "_". Any of the out
//       pointers may be null.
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

struct HTTPURLAuthority {
  const char* start = nullptr;  // behind the scheme prefix and its slashes
  const char* end = nullptr;    // the first "/", "?", "#" or "\\" from start on, or the terminating zero
  const char* host = nullptr;   // behind the authority's last "@" (start without one)
  int32_t hostLength = 0;       // up to the port's ":" or end
  const char* port = nullptr;   // behind that ":" (null without one)
  int32_t portLength = 0;
};

int32_t SplitHTTPURLAuthority(const char* url, HTTPURLAuthority* parts);
int32_t ParseHTTPURLHost(const char* url, const char** cursor, int32_t* hostLength, int32_t* port);
int32_t SplitHTTPURL(const char* url, CStr* host, void* ignored, CStr* path);

// The length of a scheme prefix "http://" (7) or "https://" (8) at the start of url,
// ASCII case ignored; 0 when there is none. *secure is set to 1 for https.
int32_t HTTPSchemePrefixLength(const char* url, int32_t* secure);

#endif  // SHARED_WEB_CLIENT_HTTP_URL_H
