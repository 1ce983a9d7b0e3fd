// A file name cut to fit the limit file systems put on one name (255 bytes on those
// Linux uses, and on Windows): a name from outside (an attachment's, a subject) may be
// far longer, and a file of that name could not be created at all.
//
// Interface:
//   ShortenFileName(name, maxBytes) -> true when the name was cut to at most maxBytes
//       (bytes, not characters): the stem loses its end and a short extension (the text
//       behind the last '.', at most kMaxKeptExtensionBytes) is kept, so the file keeps
//       its type; a longer "extension" counts as stem. The cut never leaves half a UTF-8
//       character: it moves back over continuation bytes. False, and the name
//       unchanged, when it fits.
//   kMaxFileNameBytes: the limit on one name.
#ifndef SHARED_BASE_FILES_FILE_NAME_SHORTEN_H
#define SHARED_BASE_FILES_FILE_NAME_SHORTEN_H

#include <cstdint>

class CStr;

inline constexpr int32_t kMaxFileNameBytes = 255;
inline constexpr int32_t kMaxKeptExtensionBytes = 16;

bool ShortenFileName(CStr& name, int32_t maxBytes);

#endif  // SHARED_BASE_FILES_FILE_NAME_SHORTEN_H
