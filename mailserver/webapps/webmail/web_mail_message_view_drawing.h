// CWebMailMessageView::Drawing: what one drawing of the message view page has loaded (the
// user, mailbox and folder, the message's header block, the message whole when it was
// read, an enclosed message viewed in its place, the message being composed), shared by
// the view's and the compose form's tag writers. Private to the view's files.
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_MESSAGE_VIEW_DRAWING_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_MESSAGE_VIEW_DRAWING_H

#include <cstdint>
#include <memory>

#include "mailserver/webapps/webmail/web_mail_message_view.h"
#include "shared/base/strings/header_lines.h"
#include "shared/base/strings/str.h"
#include "shared/email/message/email.h"

class CMailbox;
class CMailFolder;
class CTemplate;
class CUserAccount;
class CWebRequestContext;

struct CWebMailMessageView::Drawing {
  Drawing(CWebRequestContext& context, CUserAccount* account, CMailbox* box, CMailFolder* shown, bool isShared,
          CTemplate& templ, const char* pageCharset)
      : ctx(context), user(account), mailbox(box), folder(shown), shared(isShared), page(templ), charset(pageCharset) {}
  CWebRequestContext& ctx;
  CUserAccount* user;
  CMailbox* mailbox;
  CMailFolder* folder;
  bool shared;
  CTemplate& page;
  const char* charset;
  std::unique_ptr<CEmail> email;      // the message loaded whole, when it was
  std::unique_ptr<CEmail> enclosed;   // the enclosed message shown instead
  std::unique_ptr<CEmail> working;    // composing: the message being composed (or the
                                      // one forwarded or edited, as a temporary message)
  std::unique_ptr<CHeaderLines> headers;
  CStr headerText;                    // what headers point into
  bool simple = false;                // the body came from the stored text alone
  bool framed = false;                // the body is HTML, shown in the page's frame
  CStr body;                          // the prepared simple body; the HTML of a framed one
                                      // (of one read whole: as its frame shows it)
  CStr inlineImages;
  int32_t hiddenUntil = -1;
};

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_MESSAGE_VIEW_DRAWING_H
