// CWebMailFolderList: the webmail page "wmfl": the folder tree of the user's mailbox and
// the folders other users share with the user (under "Other Users"), with branches the
// user opens and closes and the folder the user selects, and the same folders as a list
// for the page's scripts.
//
// Interface (the operations of CWebMailboxComponent):
//   CWebMailFolderList(name, owner)  medium size, no branch open;
//   HandleAction(ctx) -> redraw: the posted "acomp" (any page's), "act" and "prm" (a
//     folder path, DecodeFormValue): "sf" selects the folder and opens its branch, "ef"
//     opens a branch, "cf" closes one;
//   RenderBody(ctx, out): "No MailBox" for a user without one; otherwise the template's
//     section for the page's size: QZV_SIZING_BAR, QZV_FOLDER_DEFAULTLIST[row],
//     QZV_FOLDER_LIST[row], QZV_FOLDERSELECTEDID, QZV_FOLDER_JSLIST[entry] and the
//     QZV_BUTTON tags;
//   WriteFolderRow(user, mailbox, depth, prefixLength, prefix, list, position, row, out)
//     -> 1: the rows of one branch (at most 12 levels), with the row tags QZV_SELECTED,
//     QZV_SPACING, QZV_FOLDERBUTTON, QZV_FOLDERTITLE, QZV_FOLDERID, QZV_FOLDERPARENTID,
//     QZV_FOLDERNAME;
//   WriteFolderScriptEntry(list, mailbox, combined, entry, out) -> 1: one entry per name
//     with QZV_FOLDERTITLEJS, QZV_FOLDERTITLE, QZV_FOLDERID, QZV_FOLDERSHARED,
//     QZV_FOLDERPARENTID, QZV_FOLDERPATHJS, QZV_FOLDERPATHESC, QZV_FOLDERPATH.
//   Order: the INBOX and its sub-folders, then the Drafts and the Sent Items folders with
//   theirs, then every other name (the "Other Users" entries among them), each group
//   sorted ignoring case.
//
// Row and entry templates are the text of the tag's brackets, with their own tags written
// "<%QZV_...%>" (a "<?" would end the page's tag).
//
// Security: folder names are the users' own text, and shared ones come from other users:
// every name is HTML-escaped in the page (all five markup characters), written as an
// escaped script string in scripts and event handlers, and URL-encoded in URLs, so a
// folder name runs no script in the reader's page.
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_FOLDER_LIST_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_FOLDER_LIST_H

#include <cstdint>
#include <memory>

#include "mailserver/webapps/webmail/web_mailbox_component.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

class CMailbox;
class CTemplate;
class CUserAccount;

// Deeper branches are not drawn.
inline constexpr int32_t kWebMailFolderDepthLimit = 12;
inline constexpr int32_t kWebMailFolderIndent = 16;
inline constexpr char kWebMailNoMailbox[] = "<TABLE><TR><TD>No MailBox</TD></TR></TABLE>\r\n";

class CWebMailFolderList : public CWebMailboxComponent {
 public:
  CWebMailFolderList(const char* name, CWebMailBaseArea* owner);
  ~CWebMailFolderList() override;

  bool HandleAction(CWebRequestContext& ctx) override;
  bool RenderBody(CWebRequestContext& ctx, CStr& out) override;

  int32_t WriteFolderRow(CUserAccount* user, CMailbox* mailbox, int32_t depth, int32_t prefixLength,
                         const char* prefix, CSZList& list, int32_t& position, CTemplate& row, CStr& out);
  int32_t WriteFolderScriptEntry(CSZList& list, CMailbox* mailbox, const CSZList& combined, CTemplate& entry,
                                 CStr& out);

  // The branches open now (null before the first one was opened).
  const CSZList* GetOpenFolders() const { return openFolders.get(); }

 private:
  // The mailbox's names divided and ordered: default (INBOX, Drafts, Sent Items with
  // their sub-folders) and the others.
  void OrderNames(CSZList& names, CSZList& defaults, CSZList& others) const;
  bool IsOpen(const char* path) const;
  void Open(const char* path);

  std::unique_ptr<CSZList> openFolders;
  // Taken from the mailbox on the first drawing.
  std::unique_ptr<CStr> inboxName;
  std::unique_ptr<CStr> sentName;
  std::unique_ptr<CStr> draftsName;
};

// The name as a folder's title: its first letter (a to z) upper-cased, "INBOX" as "Inbox".
void CapitaliseFolderTitle(CStr& title);
// The text of a tag's brackets as a template of its own, "<%" and "%>" marking its tags;
// false when the tag has none.
bool LoadBracketTemplate(CTemplate& page, int32_t index, CTemplate& inner);

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_FOLDER_LIST_H
