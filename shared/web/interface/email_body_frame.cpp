// The sandboxed frame of an e-mail's HTML body and its document (see email_body_frame.h).
#include "shared/web/interface/email_body_frame.h"

#include "shared/email/html/html_document.h"
#include "shared/email/html/html_safe.h"
#include "shared/email/message/email.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"

bool ReadSafeHtmlBody(CEmail& email, CStr& out, const char* pageCharset) {
  CHtmlDocument document;
  CStr charset;
  email.GetBodyHtml(document, &charset, 0, nullptr);
  out.AssignCString(document.GetTextOrEmpty());
  if (out.GetLength() == 0) return false;
  MakeHtmlSafe(out, kSafeMarkImages | kSafeMarkEvents | kSafeMarkScripts);
  if (pageCharset != nullptr) ConvertToPageCharset(out, charset.GetTextOrEmpty(), pageCharset);
  return true;
}

void WriteEmailBodyFrame(const char* source, const char* cssClass, CStr& out) {
  out.Append("<iframe class=\"");
  AppendHtmlValue(cssClass, out);
  out.Append("\" sandbox=\"\" referrerpolicy=\"no-referrer\" title=\"Message\" src=\"");
  AppendHtmlValue(source, out);
  out.Append("\"></iframe>");
}

void WriteEmailBodyDocument(const CStr& safeHtml, CStr& headers, CStr& out) {
  headers.Append(kEmailBodyFramePolicy);
  out.Append("<!DOCTYPE html><html><head><title>Message</title></head><body>");
  out.AppendCStr(safeHtml);
  out.Append("</body></html>");
}
