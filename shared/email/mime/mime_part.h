// CMimePart: a MIME entity nested in another one, with what an attachment needs (its
// names, its container and the attachment mark); CEmail derives from it for the top of
// a tree.
#ifndef SHARED_EMAIL_MIME_MIME_PART_H
#define SHARED_EMAIL_MIME_MIME_PART_H

#include "shared/base/strings/str.h"
#include "shared/email/mime/mime_entity.h"

class CMimePart : public CMimeEntity {
 public:
  CMimePart() = default;
  virtual bool IsEmail() const { return false; }

  // The attachment name as the message gives it (computed on first use), the same with
  // encoded words decoded, the decoded name from its last '.' (null without one), and
  // the decoded name appended to out. Names are not paths: a caller that makes a file of
  // one takes its sanitised leaf.
  const char* GetAttachmentName();
  const char* GetAttachmentNameText();
  const char* GetAttachmentExtension();
  void AppendAttachmentName(CStr& out) const;

  int32_t attachmentMark = 0;
  CStr attachmentNameText;
  CStr rawAttachmentName;
  CMimeEntity* container = nullptr;
};

#endif  // SHARED_EMAIL_MIME_MIME_PART_H
