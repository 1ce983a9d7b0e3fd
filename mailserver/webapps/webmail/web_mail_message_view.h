// CWebMailMessageView: the webmail page "wmev": the message selected in the message list
// with its header fields, its body (HTML or text, as the user's "emlviewhtml" says), the
// images its body refers to by "cid:" shown in place, its attachment list, an enclosed
// message shown in place of the message ("viewatch<n>"), and the downloads of its
// attachments ("type=direct", act "atch"). The same page composes (modes 1 new, 2 reply,
// 3 reply to all, 4 forward, 5 edit): the form becomes a temporary message of the
// area's temporary store, is filed in Drafts, and is sent through the e-mail processor
// with a copy filed in Sent Items (web_mail_message_compose*.cpp).
//
// Interface (the operations of CWebMailboxComponent):
//   CWebMailMessageView(name, owner)  minimized, view mode, nothing selected;
//   HandleAction(ctx): "sf" (another folder: selection and temporary messages of the
//     old one go), "se" (open a message, maximized), "eml" with "del", "move" (posted
//     "dlfolders") or anything else (select the target, "viewatch<n>" an enclosed
//     message); the user's view settings are read first;
//   RenderBody(ctx, out): the template's section for the page's size with the view tags
//     (QZV_EMAIL_HEADER_*, QZV_EMAIL_CONTENT, QZV_EMAIL_ATTACHMENTS, ...);
//   HandleDirectRequest: act "body" (SendBodyFrame) the document of the frame in which
//     the page shows the HTML body of the open message (prm its UID); else
//     SendAttachment(ctx, response): the attachment whose name the
//     query's "prm" reference names, decoded, as a download; with "zip" set, packed;
//     act "eml" the whole message as ".eml"; a failed export answers 500;
//   SelectMessage, ClearSelection, BindStatistics(set), OnSessionEnd(session) (the
//     area runs it as the session ends: every temporary message of the user goes);
//   compose actions (act "eml" with "new", "rply[<uid>]", "rplyall", "fwd[<uid>]" (a
//     ticked "chk" row names the message), "save", "send"; act "upload"): BuildMessage
//     (the posted form into the temporary message "temp<n>"), GetWorkingEmail,
//     LoadTempEmail; compose states 1 no recipient, 2 no subject, 3 not sent (a From
//     that is not the user's, or a hand-over that failed);
//   WriteFromSelect, WriteToField, WriteContentArea, WriteAddressBookList (the compose
//     tags);
//   BuildAttachmentRef(name, email, index, out), LoadFolderMessage, LoadAttachedMessage.
//
// Security: every header, name, type and title of a message is HTML-escaped; a message's
// HTML is never part of the page: it is a document of its own in a sandboxed frame that
// may run, load and submit nothing (email_body_frame.h), after MakeHtmlSafe (scripts,
// event handlers, remote images marked); its pictures come along as data: URLs. A text
// body is converted into the page's charset before it is escaped and its links are
// made, so the escaping covers what the browser reads (a charset that cannot be
// converted is escaped as it is); the medium cut never falls inside markup. Downloads serve only the session
// user's selected message, resolved again for the user (shared folders through their
// ACLs), so references and UIDs of other users' mail reach nothing. Actions need the
// framework's POST with the session's secureid. A message is sent only from one of the
// user's own addresses (or the administrator's "emlrplyto"); every posted header value
// loses its line breaks, upload names and types are cleaned, and there is no Bcc header.
// A draft is removed only after its successor is filed, and a message counts as sent
// (filed in Sent Items, its draft removed) only after the hand-over succeeded.
//
// RFCs: 5322, 2045-2047, 2183 (Content-Disposition), 2392 (cid: URLs).
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_MESSAGE_VIEW_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_MESSAGE_VIEW_H

#include <cstdint>
#include <memory>

#include "mailserver/webapps/webmail/web_mailbox_component.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

class CEmail;
class CHeaderLines;
class CMailFolder;
class CMimePart;
class CStatisticsSet;
class CTemplate;
class CWebMailArea;
class CWebMailMessageList;

// The view's modes (the compose modes are the compose page's).
inline constexpr int32_t kViewModeView = 0;
inline constexpr int32_t kViewModeNew = 1;
inline constexpr int32_t kViewModeReply = 2;
inline constexpr int32_t kViewModeReplyAll = 3;
inline constexpr int32_t kViewModeForward = 4;
inline constexpr int32_t kViewModeEdit = 5;
// The body shown in the medium size, in characters.
inline constexpr int32_t kViewMediumBody = 2048;
// The attachments the view lists and serves: enclosed messages and images too.
inline constexpr int32_t kViewAttachmentSelection = 13;
inline constexpr int32_t kViewListSelection = 5;
// The direct request of the frame that shows a message's HTML.
inline constexpr char kBodyFrameAction[] = "body";
inline constexpr char kViewNoEmail[] = "Couldn't load email. Contact your systems administrator";
// The compose states after a refused send.
inline constexpr int32_t kComposeNoRecipient = 1;
inline constexpr int32_t kComposeNoSubject = 2;
inline constexpr int32_t kComposeNotSent = 3;
inline constexpr char kComposeNotSentText[] = "The message could not be sent.";
inline constexpr char kComposeBoundary[] = "----=_NextPart_000_QZV_0001";

void BuildAttachmentRef(const char* name, CEmail& email, int32_t index, CStr& out);
// The attachment the view's list numbers `index` (counted as BuildAttachmentRef's index,
// winmail.dat left out), when its name is `name` (any case); null otherwise.
CMimePart* ListedAttachmentAt(CEmail& email, int32_t index, const char* name);

class CWebMailMessageView : public CWebMailboxComponent {
 public:
  CWebMailMessageView(const char* name, CWebMailBaseArea* owner);
  ~CWebMailMessageView() override;

  bool HandleDirectRequest(CWebRequestContext& ctx, CSendBuffer& response) override;
  bool HandleAction(CWebRequestContext& ctx) override;
  bool RenderBody(CWebRequestContext& ctx, CStr& out) override;
  void SelectMessage(uint32_t uid, const char* folder) override;
  void ClearSelection() override;
  int32_t GetComposeState() const override { return composeState; }

  bool SendAttachment(CWebRequestContext& ctx, CSendBuffer& response);
  // The framed document of the open message's HTML body; false (not found) when prm
  // names another message or there is no HTML body to show.
  bool SendBodyFrame(CWebRequestContext& ctx, CSendBuffer& response);
  void OnSessionEnd(CWebSession* session);
  void BindStatistics(CStatisticsSet* set);
  // The selected message whole, through the area's temporary store; null when none.
  std::unique_ptr<CEmail> LoadFolderMessage(CWebSession* session, CMailFolder* folder);
  // The n-th attachment of the e-mail when it is an enclosed message, as an e-mail of
  // its own in the temporary store; null otherwise.
  std::unique_ptr<CEmail> LoadAttachedMessage(CWebSession* session, CMailFolder* folder, CEmail& email,
                                              int32_t index);

  // The session's message list (borrowed): it opens messages here and moves for "move".
  // Each of the two unlinks itself from the other when it goes.
  void LinkList(CWebMailMessageList* list);
  void ForgetList() { linkedList = nullptr; }

  // Compose.
  bool BuildMessage(CWebRequestContext& ctx);
  // The message being composed (the temporary message "temp<n>"), else the selected
  // message as a temporary message; null when there is none.
  std::unique_ptr<CEmail> GetWorkingEmail(CWebRequestContext& ctx);
  std::unique_ptr<CEmail> LoadTempEmail(const char* name);
  // The user's addresses a message may be sent from (the user's own, the aliases without
  // wildcards), sorted, then "emlrplyto" when it is set and not among them.
  void ListSenderAddresses(CWebRequestContext& ctx, CSZList& out);

  int32_t GetMode() const { return mode; }
  int32_t GetWorkingMessage() const { return workingMessage; }
  int32_t GetRepliedMessage() const { return repliedMessage; }
  int32_t GetViewedAttachment() const { return viewedAttachment; }
  const CStr& GetViewFolder() const { return viewFolder; }
  bool GetHtmlView() const { return htmlView; }

 private:
  struct Drawing;
  bool ReadUserSettings(CWebRequestContext& ctx);
  // The view folder (own or shared), else the selected folder.
  CMailFolder* ViewedFolder(CWebRequestContext& ctx, CMailbox* mailbox, bool& shared);
  const char* ViewedFolderName(CWebRequestContext& ctx, CMailbox* mailbox);
  void WriteTag(Drawing& drawing, int32_t index, CStr& out);
  void WriteBody(Drawing& drawing, CStr& out);
  void WriteBodyFrame(Drawing& drawing, CStr& out);
  bool PrepareSimpleBody(Drawing& drawing);
  void WriteDate(Drawing& drawing, CStr& out) const;
  bool HandleComposeAction(CWebRequestContext& ctx, CMailbox* mailbox, CMailFolder* folder, bool shared,
                           const char* act, const char* prm);
  void SaveDraft(CWebRequestContext& ctx, CMailbox* mailbox, CMailFolder* folder);
  void SendMessage(CWebRequestContext& ctx, CMailbox* mailbox, CMailFolder* folder, bool shared);
  // The temporary store's name of the message being composed, n.
  void WorkingName(CWebRequestContext& ctx, int32_t number, CStr& out);
  bool WriteComposeTag(Drawing& drawing, const char* token, int32_t index, CStr& out);
  void WriteFromSelect(Drawing& drawing, CStr& out);
  void WriteToField(Drawing& drawing, CStr& out);
  void WriteContentArea(Drawing& drawing, CStr& out);
  void WriteAddressBookList(Drawing& drawing, CStr& out);

  int32_t repliedMessage = -1;
  int32_t mode = kViewModeView;
  int32_t composeState = 0;
  int32_t viewedAttachment = -1;
  int32_t addressSources = 0;
  int32_t lineWidth = 0;
  bool htmlView = true;
  CStr replyCharacter{">"};
  bool includeMessage = true;
  std::unique_ptr<CStr> signature;
  CStatCounter* sentCounter = nullptr;
  CStatCounter* readCounter = nullptr;
  CStr viewFolder;
  uint32_t draftUid = 0;   // the draft in Drafts that the next save or send replaces
  int32_t tabIndex = 4;    // the compose form's running tab index
  CTemplate* emailTemplate = nullptr;       // the server's cache's
  CTemplate* attachmentTemplate = nullptr;  // the server's cache's
  CWebMailMessageList* linkedList = nullptr;  // the session's
  CStr userName;                              // the session user's, once seen
  CSZList visitedFolders;                     // folders messages were loaded from
};

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_MESSAGE_VIEW_H
