// CTnefMessage: an Outlook TNEF part ("winmail.dat", application/ms-tnef) as the MIME
// layer reads it: its texts for the body text used in filtering and indexing, and its
// attachments for expansion into ordinary MIME attachments.
//
// Interface:
//   ParseTnef(tnef, &message)  *message becomes a new message made from the bytes;
//       always 0; null arguments give nothing. A stream that cannot be parsed gives a
//       message without texts or attachments.
//   GetSubject, GetBodyText, GetMeetingLocation, GetAttendeesText  a malloc'ed text in
//       the ANSI code page (the caller frees it), or null;
//   GetRtfBody(&size)          the decompressed RTF body, malloc'ed and zero-terminated
//       (the caller frees it; *size its byte count when size is given), or null;
//   GetMessageKind             2 cancelled meeting, 1 meeting, 3 note, 4 task, else 0
//       (from the message class; TnefMessageKindOfClass);
//   GetAttachmentCount         the attachments before the first without a title;
//   GetAttachmentFileName(i, name)  0, or -2 when i is not below the count;
//   GetAttachmentBytes(i)      the data (owned by the message) or null when out of
//       range; GetAttachmentSize(i) its length, 0 when out of range;
//   SaveAttachment(i, path)    writes the data to path: 0, -2 out of range, -3 when the
//       file did not take the whole data.
//
// The stream itself is parsed in a confined helper process (tnef_parse_helper.h): the
// TNEF library has crashed on crafted files, and a TNEF part comes from anyone. A helper
// that crashes, runs out of time or memory, or hands back a broken answer means that
// the stream cannot be parsed.
#ifndef SHARED_EMAIL_TNEF_TNEF_MESSAGE_H
#define SHARED_EMAIL_TNEF_TNEF_MESSAGE_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/email/tnef/tnef_content.h"

// Message kinds (GetMessageKind).
inline constexpr int32_t kTnefKindOther = 0;
inline constexpr int32_t kTnefKindMeeting = 1;
inline constexpr int32_t kTnefKindMeetingCancelled = 2;
inline constexpr int32_t kTnefKindNote = 3;
inline constexpr int32_t kTnefKindTask = 4;

class CTnefMessage {
 public:
  CTnefMessage() = default;
  virtual ~CTnefMessage() = default;
  CTnefMessage(const CTnefMessage&) = delete;
  CTnefMessage& operator=(const CTnefMessage&) = delete;

  char* GetSubject() const;
  char* GetBodyText() const;
  char* GetMeetingLocation() const;
  char* GetAttendeesText() const;
  char* GetRtfBody(int32_t* size = nullptr) const;
  int32_t GetMessageKind() const;

  int32_t GetAttachmentCount() const;
  int32_t GetAttachmentFileName(int32_t index, CStr& name) const;
  const char* GetAttachmentBytes(int32_t index) const;
  int32_t GetAttachmentSize(int32_t index) const;
  int32_t SaveAttachment(int32_t index, const char* path) const;

  // What the parse produced; ParseTnef fills it.
  CTnefContent& Content() { return content; }

 private:
  const CTnefAttachment* AttachmentAt(int32_t index) const;

  CTnefContent content;
};

int32_t ParseTnef(const CStr* tnef, std::unique_ptr<CTnefMessage>* message);

int32_t TnefMessageKindOfClass(const char* messageClass);

#endif  // SHARED_EMAIL_TNEF_TNEF_MESSAGE_H
