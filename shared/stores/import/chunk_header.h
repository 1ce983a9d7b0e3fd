// Header values found in a piece of a message file that is being copied: the mail
// importers read the envelope (Return-Path, Delivered-To ...) from the pieces as they
// stream a file through their buffer, without holding the message whole.
//
// Interface: FindChunkHeader(chunk, length, name) -> the value after `name` (searched
//   without regard to case within the piece) up to the next line feed, trimmed of
//   blanks, tabs, CR and LF; empty when it is not there. ChunkHeaderLength(chunk,
//   length, &ended) -> the length of the piece's header part: up to its first empty line
//   (LF LF or LF CR LF, so that files with LF line ends are read alike), ended set when
//   there was one; the whole piece otherwise. A header value is looked for in that part
//   only: a body that quotes a header line must not give the envelope.
// RFC 5322 header fields; values are taken as text, not parsed.
#ifndef SHARED_STORES_IMPORT_CHUNK_HEADER_H
#define SHARED_STORES_IMPORT_CHUNK_HEADER_H

#include <cstdint>

#include "shared/base/strings/str.h"

CStr FindChunkHeader(const char* chunk, int32_t length, const char* name);
int32_t ChunkHeaderLength(const char* chunk, int32_t length, bool& ended);

#endif  // SHARED_STORES_IMPORT_CHUNK_HEADER_H
