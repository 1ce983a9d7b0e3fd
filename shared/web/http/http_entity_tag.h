// Entity tags: the validator of a file as it is on disk, and the comparison that the
// conditional request headers If-Match and If-None-Match ask for.
//
// Interface:
//   AppendFileEntityTag(status, out)  appends the strong entity tag of a file:
//       "\"<size>-<seconds>.<nanoseconds>\"" (lower-case hex) from its size and
//       modification time;
//   EntityTagListMatches(list, tag, weak) -> true when the header value list ("*", or
//       entity tags separated by commas) names the tag: "*" names every tag but the
//       empty one (no current representation); with weak off the comparison is strong
//       (neither tag weak, opaque parts equal), with weak on only the opaque parts count.
//
// A file written again gets a new modification time down to the nanosecond (and usually
// a new size), so its tag changes with its bytes: a strong validator as far as the file
// system's clock goes.
//
// RFC: 9110 sections 8.8.3 (ETag), 13.1.1 (If-Match), 13.1.2 (If-None-Match).
//
// Security: the list is request text; it is only compared, never copied into an answer.
#ifndef SHARED_WEB_HTTP_HTTP_ENTITY_TAG_H
#define SHARED_WEB_HTTP_HTTP_ENTITY_TAG_H

#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"

void AppendFileEntityTag(const FileStatus& status, CStr& out);
bool EntityTagListMatches(const char* list, const char* tag, bool weak);

#endif  // SHARED_WEB_HTTP_HTTP_ENTITY_TAG_H
