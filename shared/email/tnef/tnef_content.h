// CTnefContent: what a TNEF part ("winmail.dat") holds for the rest of the system: the
// message's texts, its RTF body (decompressed) and its attachments with their names.
// It is filled by the TNEF library inside the parse helper process and crosses back to
// the caller over a pipe in the byte form below.
//
// Interface:
//   texts (subject, body, meetingLocation, attendees, messageClass, rtfBody): each a
//     CTnefText, present or not (a present text may be empty);
//   attachments: the attachments up to (not including) the first without a title;
//   AppendWireForm(out) / ReadWireForm(bytes, size) -> true when the form was complete.
//
// Wire form: the magic "QZVTNEF1", then records of a tag byte, a 32-bit little-endian
// length and the bytes; tags 1-6 the texts, 7 an attachment's title, 8 its data (after
// its title), 0 the end (length 0). Nothing may follow the end.
//
// Security: the wire form comes from a process that parsed outside input and may have
// been subverted by it: ReadWireForm checks every length against the bytes there, refuses
// unknown tags, repeated texts, data without a title and a missing end, and fills
// nothing it would have to take back (the content is cleared on failure).
#ifndef SHARED_EMAIL_TNEF_TNEF_CONTENT_H
#define SHARED_EMAIL_TNEF_TNEF_CONTENT_H

#include <cstdint>
#include <vector>

#include "shared/base/strings/str.h"

struct CTnefText {
  bool present = false;
  CStr bytes;

  void Set(int32_t count, const void* data) {
    present = true;
    bytes.SetBytes(count, data);
  }
};

struct CTnefAttachment {
  CStr title;
  CStr data;
};

class CTnefContent {
 public:
  CTnefText subject;
  CTnefText body;
  CTnefText meetingLocation;
  CTnefText attendees;
  CTnefText messageClass;
  CTnefText rtfBody;
  std::vector<CTnefAttachment> attachments;

  void Clear();
  // Appends the wire form; false when memory ran out.
  bool AppendWireForm(CStr& out) const;
  bool ReadWireForm(const char* bytes, int64_t size);
};

#endif  // SHARED_EMAIL_TNEF_TNEF_CONTENT_H
