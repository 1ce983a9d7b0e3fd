// CResponseText: the text of one automatic response: the body texts of CMessageText
// (plain, HTML, inline images of the HTML) and the subject.
//
// Interface: SetTexts (inherited) builds both body forms; CopyFrom(source) takes the
// source's subject when it has one and, when the source has a plain or an HTML text,
// both of its texts together with a reference to its inline images; HasText() whether
// there is anything to send; GetInlineItems() the images in force (the borrowed list
// after CopyFrom, else the text's own).
//
// Ownership: the inline images stay owned by the text they were set on; a copy only
// refers to them, so a copy must not outlive its source (both live in the responder's
// configuration, which is rebuilt as a whole).
#ifndef MAILSERVER_APP_PROCESSES_RESPONSE_TEXT_H
#define MAILSERVER_APP_PROCESSES_RESPONSE_TEXT_H

#include "shared/base/strings/str.h"
#include "shared/web/templates/message_text.h"

class CResponseText : public CMessageText {
 public:
  void CopyFrom(const CResponseText& source);
  bool HasText() const { return plainText.GetLength() > 0 || htmlText.GetLength() > 0; }
  const CTemplateInlineItemList& GetInlineItems() const {
    return borrowedItems != nullptr ? *borrowedItems : inlineItems;
  }

  CStr subject;

 private:
  const CTemplateInlineItemList* borrowedItems = nullptr;
};

#endif  // MAILSERVER_APP_PROCESSES_RESPONSE_TEXT_H
