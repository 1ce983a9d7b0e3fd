// CResponseText: copying a response over the one in force.
#include "mailserver/app/processes/response_text.h"

void CResponseText::CopyFrom(const CResponseText& source) {
  if (source.subject.GetLength() > 0) subject.AssignCString(source.subject.GetTextOrEmpty());
  if (!source.HasText()) return;
  plainText.AssignCString(source.plainText.GetTextOrEmpty());
  htmlText.AssignCString(source.htmlText.GetTextOrEmpty());
  borrowedItems = &source.GetInlineItems();
}
