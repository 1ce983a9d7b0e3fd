// CMimePart: a MIME entity nested in another one, with what an attachment needs (its
// names, its container and the attachment mark); CEmail derives from it for the top of
// a tree.
#ifndef SHARED_EMAIL_MIME_MIME_PART_H
#define SHARED_EMAIL_MIME_MIME_PART_H

#include "shared/base/strings/str.h"
#include "shared/email/mime/mime_entity.h"

class CTokenTable;
class CWordLookup;

// The word delimiters of the spam filter's tokens: white space, punctuation and the
// Windows-1252 apostrophe, pound, euro, not, no-break space, ellipsis and dash.
inline constexpr char kFilterTokenDelimiters[] =
    " \r\n\t.?!\"'`$;:,(){}[]<>%^*+=@~#/|\\\x92\xA3\x80\xAC\xA0\x85\x96";

class CMimePart : public CMimeEntity {
 public:
  CMimePart() = default;
  virtual bool IsEmail() const { return false; }

  // Tokenizes the part's decoded text into the table for the spam filter (markup
  // stripped, count 1, all-capital words as "_C" tokens, the caller's sets and fixed
  // length): a base64 part below 128 KB whole, any other part in 128 KB pieces cut after
  // their last blank. The number of text bytes tokenized (mime_part_filter_tokens.cpp).
  int32_t CollectFilterTokens(CTokenTable& table, const CWordLookup* stopSet, const CWordLookup* exclusionSet,
                              int32_t fixedLength);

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
