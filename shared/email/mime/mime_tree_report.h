// DescribeMimeTree: one line per entity of a parsed message tree (depth, media type,
// charset, file name, decoded length and SHA-256 of the decoded payload), for the
// mimetree program and the tests that compare the parser with other MIME readers.
//
// Interface: DescribeMimeTree(top, out) walks the whole tree (message/rfc822 parts are
// entered) and appends the lines; DecodedPayload(entity, out) decodes a leaf's content
// (base64 and quoted-printable; other encodings as they stand).
//
// Line format, tab-separated: depth, media type (lower case; "text/plain" when missing
// or malformed, "message/rfc822" inside multipart/digest), charset (lower case), file
// name (the disposition's filename, else the type's name, unquoted), decoded length and
// SHA-256 in hex, both "-" for containers.
#ifndef SHARED_EMAIL_MIME_MIME_TREE_REPORT_H
#define SHARED_EMAIL_MIME_MIME_TREE_REPORT_H

#include <string>

#include "shared/base/strings/str.h"

class CMimeEntity;

void DecodedPayload(CMimeEntity& entity, CStr& out);
void DescribeMimeTree(CMimeEntity& top, std::string& out);

#endif  // SHARED_EMAIL_MIME_MIME_TREE_REPORT_H
