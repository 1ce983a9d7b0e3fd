// The TNEF message wrapper (see tnef_message.h).
#include "shared/email/tnef/tnef_message.h"

#include <cstring>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/email/tnef/tnef_parse_helper.h"

namespace {

// Answers questions about one TNEF part from the CTnefContent it holds. ParseTnef makes the
// message and has the helper fill the content; after that the getters only read it. Texts go out
// as malloc copies, with null for an absent one, while attachment bytes stay inside the message
// and live no longer than it does. The attachment methods share one range check and turn its null
// into their own failure values.
char* HeapCopy(const CTnefText& text) { return text.present ? text.bytes.MallocCopy() : nullptr; }

}  // namespace

char* CTnefMessage::GetSubject() const { return HeapCopy(content.subject); }
char* CTnefMessage::GetBodyText() const { return HeapCopy(content.body); }
char* CTnefMessage::GetMeetingLocation() const { return HeapCopy(content.meetingLocation); }
char* CTnefMessage::GetAttendeesText() const { return HeapCopy(content.attendees); }

char* CTnefMessage::GetRtfBody(int32_t* size) const {
  // Set first, so a caller that gets null also finds a size of 0 and not an old value.
  if (size != nullptr) *size = 0;
  char* copy = HeapCopy(content.rtfBody);
  if (copy != nullptr && size != nullptr) *size = content.rtfBody.bytes.GetLength();
  return copy;
}

int32_t CTnefMessage::GetMessageKind() const {
  return TnefMessageKindOfClass(content.messageClass.present
                                    ? content.messageClass.bytes.GetTextOrEmpty()
                                    : nullptr);
}

int32_t CTnefMessage::GetAttachmentCount() const {
  return static_cast<int32_t>(content.attachments.size());
}

const CTnefAttachment* CTnefMessage::AttachmentAt(int32_t index) const {
  if (index < 0 || index >= GetAttachmentCount()) return nullptr;
  return &content.attachments[static_cast<size_t>(index)];
}

int32_t CTnefMessage::GetAttachmentFileName(int32_t index, CStr& name) const {
  const CTnefAttachment* attachment = AttachmentAt(index);
  if (attachment == nullptr) return -2;
  name.Assign(attachment->title);
  return 0;
}

const char* CTnefMessage::GetAttachmentBytes(int32_t index) const {
  const CTnefAttachment* attachment = AttachmentAt(index);
  return attachment != nullptr ? attachment->data.GetData() : nullptr;
}

int32_t CTnefMessage::GetAttachmentSize(int32_t index) const {
  const CTnefAttachment* attachment = AttachmentAt(index);
  return attachment != nullptr ? attachment->data.GetLength() : 0;
}

int32_t CTnefMessage::SaveAttachment(int32_t index, const char* path) const {
  const CTnefAttachment* attachment = AttachmentAt(index);
  // The index is judged before the path, so a bad index answers -2 even when the path is null.
  if (attachment == nullptr) return -2;
  // Written whole or not at all (no version line), an empty attachment as an empty file.
  if (path == nullptr || path[0] == 0 ||
      !WriteFileAtomically(path, attachment->data.GetTextOrEmpty(),
                           static_cast<size_t>(attachment->data.GetLength()))) {
    return -3;
  }
  return 0;
}

int32_t ParseTnef(const CStr* tnef, std::unique_ptr<CTnefMessage>* message) {
  // With a null argument *message is not touched: a message the caller already holds stays.
  if (tnef == nullptr || message == nullptr) return 0;
  *message = std::make_unique<CTnefMessage>();
  // The result is not reported: a stream that cannot be parsed, for whatever reason,
  // leaves an empty message and the caller goes on without TNEF content.
  ParseTnefInHelper(reinterpret_cast<const unsigned char*>(tnef->GetData()), tnef->GetLength(),
                    (*message)->Content());
  return 0;
}

// The names are searched as substrings, so IPM.Note.SMIME is still a note.
// IPM.Meeting.Request.Cancelled passes both meeting tests and gives 2.
// IPM.Schedule.Meeting.Request does not contain IPM.Meeting in one piece and gives 0.
int32_t TnefMessageKindOfClass(const char* messageClass) {
  if (messageClass == nullptr) return kTnefKindOther;
  if (std::strstr(messageClass, "IPM.Meeting") != nullptr) {
    return std::strstr(messageClass, ".Cancelled") != nullptr ? kTnefKindMeetingCancelled
                                                              : kTnefKindMeeting;
  }
  if (std::strstr(messageClass, "IPM.Note") != nullptr) return kTnefKindNote;
  if (std::strstr(messageClass, "IPM.Task") != nullptr) return kTnefKindTask;
  return kTnefKindOther;
}
