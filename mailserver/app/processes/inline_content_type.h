// InlineContentType: the content type of a file embedded in a text the system writes
// (a response or a signature), chosen by the extension of its name.
//
// Interface: InlineContentType(name) -> the type, or null when the name has no extension
// of at most 8 characters after its last '.' or the extension has no known type of its
// own (the generic "application/octet-stream" counts as none).
#ifndef MAILSERVER_APP_PROCESSES_INLINE_CONTENT_TYPE_H
#define MAILSERVER_APP_PROCESSES_INLINE_CONTENT_TYPE_H

const char* InlineContentType(const char* name);

#endif  // MAILSERVER_APP_PROCESSES_INLINE_CONTENT_TYPE_H
