// ResolveCommonTags: the template tags that every page of the web interface knows and
// that need no request: the date, the product's name, version, build and identifier, and
// the server's time.
//
// Interface:
//   ResolveCommonTags(token, out) -> 1 when the token is one of these tags (its text
//     appended to out), else 0. Tags are compared by prefix, case-sensitive, longer
//     names first:
//       QZV_DATEEPOCH        seconds since 1970, decimal;
//       QZV_DATE             today as "Tue, 17 Jun 2003" (local time);
//       QZV_PRODUCTVERSION, QZV_PRODUCTBUILD, QZV_PRODUCTNAMENBSP (blanks as "&nbsp;"),
//       QZV_PRODUCTNAME, QZV_PRODUCTUID (the exe name): the running program's identity
//                            (program_identity.h); empty, but handled, before the
//                            application set it;
//       QZV_SERVERTIME       now as an iCalendar UTC date-time ("20240131T120000Z").
//
// Times come from the wall clock, not the per-thread cached clock, which lags on a
// thread that asks seldom. The product texts are the program's own and are written as
// they are.
#ifndef SHARED_WEB_INTERFACE_COMMON_TAGS_H
#define SHARED_WEB_INTERFACE_COMMON_TAGS_H

#include <cstdint>

class CStr;

int32_t ResolveCommonTags(const char* token, CStr& out);

#endif  // SHARED_WEB_INTERFACE_COMMON_TAGS_H
