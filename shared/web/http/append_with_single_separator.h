// AppendWithSingleSeparator: joins path pieces (of WebDAV URLs and folder paths) with
// exactly one separator between them.
//
// Interface: AppendWithSingleSeparator(out, part, addTrailing, separator): appends part
// to out so that one separator stands between them (a doubled one is dropped, a missing
// one inserted); with addTrailing, out then ends with a separator. "/a/" + "/b" and
// "/a" + "b" both give "/a/b"; with addTrailing "/a/b/". A null part appends only the
// separators.
//
// Security: a join, not a guard: ".." parts pass through; callers that serve files below
// a root confine the joined path themselves (file_paths.h).
#ifndef SHARED_WEB_HTTP_APPEND_WITH_SINGLE_SEPARATOR_H
#define SHARED_WEB_HTTP_APPEND_WITH_SINGLE_SEPARATOR_H

#include <cstdint>

class CStr;

int32_t AppendWithSingleSeparator(CStr& out, const char* part, bool addTrailing,
                                  char separator);

#endif  // SHARED_WEB_HTTP_APPEND_WITH_SINGLE_SEPARATOR_H
