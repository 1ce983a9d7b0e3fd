// Whether an admin request may come from where its headers say it comes from. A browser
// on the administrator's machine can be made by any web page to send simple requests to
// a loopback port (a form POST, an image, a script's fetch), and a DNS name that turns
// into one of this machine's addresses after the page loaded (DNS rebinding) even reads
// the replies. Such requests carry what the browser knows of their source; the
// command-line admin client and curl send none of it, so they are never refused here.
// The archive index service's index and query ports, which have no password, make the
// same check, the Host one always.
//
// Interface:
//   CheckAdminRequestSource(request, hostNames) -> null when the request may go on,
//       else the reason it is refused (for the log and the 403 body):
//       - "Origin" present and not http(s)://localhost or a loopback address (port
//         optional): a page of another site sent it;
//       - "Sec-Fetch-Site" present and neither "same-origin" nor "none": likewise;
//       - with hostNames given (the admin endpoint: while no password is set, so that
//         every request counts as authenticated), a "Host" that none of them names
//         (own_host_names.h): a rebound DNS name. HTTP/1.0 clients may send no Host.
#ifndef SHARED_WEB_ADMIN_ADMIN_REQUEST_SOURCE_H
#define SHARED_WEB_ADMIN_ADMIN_REQUEST_SOURCE_H

class CHTTPRequest;
class COwnHostNames;

inline constexpr char kAdminForeignOrigin[] = "request from a foreign web page (Origin)";
inline constexpr char kAdminCrossSite[] = "cross-site request (Sec-Fetch-Site)";
inline constexpr char kAdminForeignHost[] =
    "no administrator password is set and the Host is not this machine";

const char* CheckAdminRequestSource(CHTTPRequest& request, const COwnHostNames* hostNames);

#endif  // SHARED_WEB_ADMIN_ADMIN_REQUEST_SOURCE_H
