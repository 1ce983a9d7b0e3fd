// CWebMailboxComponent: the base of every web page component that shows the mail of a
// mailbox (the webmail folder list, message list and message view, and the archive's
// e-mail viewer): the page's owner area, its selected folder and message, the number of
// the message it composes, and its hold on another user's mailbox while a folder shared
// from there is shown. DecodeFormValue: how pages read a posted folder or message value.
//
// Interface:
//   CWebMailboxComponent(name, owner)  no folder or message selected, working message -1,
//     no counter, no mailbox held; not cached (folders change under a page);
//   virtual operations after CWebComponent's: SelectMessage(uid, folder) (stores the
//     UID), ClearSelection() (no message selected), GetComposeState() (0 here);
//   GetUserMailbox(session) -> the mailbox of the session user's e-mail address in the
//     owner's mail root (asked afresh on every call: a page never keeps a mailbox);
//   SelectFolder(mailbox, text) -> 1 when the selection changed: "#<n>" names the n-th
//     folder of the mailbox's list (from 0), replaced by its name; a text equal to the
//     selection ignoring case changes nothing, any other clears the selected message;
//   GetSelectedFolder(user, mailbox, shared) -> the folder: an own folder, or one of
//     "Other Users/<owner>/<folder>" that grants the user "r" (GetSharedMailboxPath);
//     without a selection the INBOX, which becomes the selection;
//   GetSelectedFolderName(user, mailbox) -> the selection (the INBOX when there was none);
//   DeleteTempMessages(session, folderName) (web_mail_temp_messages.cpp): the session
//     user's temporary messages of that folder leave the area's temporary store;
//   WriteAttachmentList(ctx, template, mode, email, working, width, out, inlineOut[,
//     framedBody]) (in web_mail_message_view_attachments.cpp): the e-mail's
//     attachments (in view mode the first 300 not drawn in the frame; a line then says
//     how many more there are and links the download of the whole message; for a
//     mail with parts past the parser's bounds, web_mail_past_bounds.h, a line says so
//     and links that download, and Forward offers the whole message ticked, as the
//     posted field kWholeMessageField), each through the attachment template (a built-in entry without
//     one), as links of this page's "atch" downloads; an image that the framed body
//     shows (framedBody, when given: FramedPictureParts, by "cid:" or its location) is
//     not listed, while a part of another type that it names is; the page written so
//     far (out) is never searched or changed; in view mode the images also go to inlineOut,
//     each at most as wide as the width expression (script of the page template, in
//     pixels, worked out by the browser as the image loads; null or empty: no limit),
//     the first 100 of them, in a mail of more than 300 attachments only 30,000 divided
//     by its attachments (each is a request that loads the mail again, at a cost in
//     step with its attachments; the others are listed as downloads);
//   WriteSizeSection(page, out, writeToken): the page template's section for the page's
//     size (between its QZV_COMP_SIZE_ markers; the whole template without them).
//
// Security: the selection is only a name. Every use resolves it again for the user who
// is logged in now, and a shared path only through the owner's folder ACL, so a name
// posted by the user (another user's folder, an index) never reaches mail the user has
// no right to. The width expression runs as script in the page: it comes from the
// page's own template, never from a mail (only HTML-escaped into the attribute).
//
// Ownership: the owner area outlives its sessions and so every page; the mailbox session
// is the page's and is released when the page goes (the session's end).
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAILBOX_COMPONENT_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAILBOX_COMPONENT_H

#include <cstdint>
#include <functional>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/web/interface/web_component.h"

class CEmail;
class CMailFolder;
class CMimePart;
class CStatCounter;
class CTemplate;
class CUserAccount;
class CWebMailBaseArea;
class CWebSession;

// The client name under which a page holds another user's mailbox.
inline constexpr char kWebMailSessionClient[] = "WEBMAIL";

// Copies a posted value, URL-decodes it twice and decodes the Latin-1 HTML entities;
// true when something is left.
bool DecodeFormValue(const char* text, CStr& out);

class CWebMailboxComponent : public CWebComponent {
 public:
  CWebMailboxComponent(const char* name, CWebMailBaseArea* owner);
  ~CWebMailboxComponent() override;

  // --- Virtual operations after CWebComponent's -----------------------------------------
  virtual void SelectMessage(uint32_t uid, const char* folder);
  virtual void ClearSelection();
  // A page that composes: nonzero while its last send was refused (the message list
  // stays minimized then); 0 for every other page.
  virtual int32_t GetComposeState() const { return 0; }

  // --- The mailbox and the selection ----------------------------------------------------
  CMailbox* GetUserMailbox(CWebSession* session);
  int32_t SelectFolder(CMailbox* mailbox, const char* text);
  CMailFolder* GetSelectedFolder(CUserAccount* user, CMailbox* mailbox, bool& shared);
  const char* GetSelectedFolderName(CUserAccount* user, CMailbox* mailbox);
  void DeleteTempMessages(CWebSession* session, const char* folderName);

  CWebMailBaseArea* GetOwnerArea() const { return ownerArea; }
  void SetOwnerArea(CWebMailBaseArea* owner) { ownerArea = owner; }
  // Null when no folder is selected.
  const char* GetSelectedFolderText() const {
    return selectedFolder != nullptr ? selectedFolder->GetTextOrEmpty() : nullptr;
  }
  uint32_t GetSelectedMessage() const { return selectedMessage; }
  CMailboxSession& GetMailboxSession() { return mailboxSession; }

  void WriteAttachmentList(CWebRequestContext& ctx, CTemplate* attachmentTemplate, int32_t viewMode, CEmail& email,
                           bool working, const char* widthExpression, CStr& out, CStr& inlineOut,
                           const CStr* framedBody = nullptr) const;

  // The token a size marker of a page template is ("QZV_COMP_SIZE_..."): written by no page.
  static bool IsSizeMarker(const char* token);

 protected:
  void WriteAttachmentEntry(CWebRequestContext& ctx, CTemplate* attachmentTemplate, int32_t viewMode,
                            CMimePart& part, int32_t number, const CStr& ref, bool kept, bool previewed,
                            const char* widthExpression, CStr& out, CStr& inlineOut) const;
  // The line that stands for the attachments past the list's bound: how many, and the
  // download of the whole message that holds them.
  void WriteUnlistedNote(CWebRequestContext& ctx, int32_t unlisted, CStr& out) const;
  void WritePastBoundsNote(CWebRequestContext& ctx, int32_t viewMode, CStr& out) const;
  // One image of the list as the page shows it in place, linked to its download when
  // withLink; with a width expression no wider than what that gives.
  void WriteInlineImage(CWebRequestContext& ctx, const char* name, const char* identifier, const CStr& ref,
                        bool withLink, const char* widthExpression, CStr& out) const;
  // The template's section for the page's current size: each literal part as it stands,
  // each token between the size markers through writeToken (the closing token of the
  // template and the markers themselves are not offered). With hiddenUntil, the literal
  // parts of the pieces up to the index it holds are left out too: a section the writer
  // hides, up to its end tag, shows none of its markup.
  void WriteSizeSection(CTemplate& page, CStr& out, const std::function<void(int32_t index)>& writeToken,
                        const int32_t* hiddenUntil = nullptr);

  CWebMailBaseArea* ownerArea;                // the area that made the page
  std::unique_ptr<CStr> selectedFolder;       // null when none
  uint32_t selectedMessage = 0;               // UID in the selected folder, 0 when none
  int32_t workingMessage = -1;                // the message being composed, -1 when none
  CStatCounter* attachmentCounter = nullptr;  // the statistics set's
  CMailboxSession mailboxSession;
};

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAILBOX_COMPONENT_H
