// Reading a TNEF stream with the TNEF library (ytnef) in the calling process: only the
// parse helper process calls this for outside input (tnef_parse_helper.h), because the
// library is not safe against crafted streams.
//
// Interface: ReadTnefWithLibrary(bytes, size, content) parses the stream from memory
// and fills content (cleared first) with:
//   subject          property 0x0070 (conversation topic), else 0x0037 (subject);
//   body             0x1000 (plain body);
//   meetingLocation  named 0x0002, else named 0x8208 (the meeting's place);
//   attendees        named 0x8238 (all attendees of an appointment);
//   messageClass     0x001A (message class);
//   rtfBody          the compressed RTF (tag 0x10090102) decompressed by the library; an
//                    uncompressed stream ("MELA", which the library does not read) is
//                    taken as it stands;
//   attachments      from the first, up to the first without a title: title and data.
// A property counts only as text (types 0x001E and 0x001F, tnef_text.h); the first text
// property with the identifier and named flag is taken. A stream the library cannot parse
// leaves whatever it had read before it stopped (nothing for a wrong signature).
#ifndef SHARED_EMAIL_TNEF_TNEF_LIBRARY_READER_H
#define SHARED_EMAIL_TNEF_TNEF_LIBRARY_READER_H

#include <cstdint>

#include "shared/email/tnef/tnef_content.h"

void ReadTnefWithLibrary(const unsigned char* bytes, int32_t size, CTnefContent& content);

#endif  // SHARED_EMAIL_TNEF_TNEF_LIBRARY_READER_H
