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

  int32_t attachmentMark = 0;
  CStr rawAttachmentName;
  CMimeEntity* container = nullptr;
};

#endif  // SHARED_EMAIL_MIME_MIME_PART_H
