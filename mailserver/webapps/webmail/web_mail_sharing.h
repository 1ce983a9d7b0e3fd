// Folder sharing in webmail: the folders of other users' mailboxes whose access lists
// grant a user rights, shown under "Other Users/<owner>/<folder>", the resolution of
// such a path for a page, and the three sharing levels the pages offer in place of ACL
// letters (RFC 4314, with the older letters c and d).
//
// Interface:
//   GetSharedMailboxPath(area, mailbox, path, session, userName, right, shared) -> the
//     folder: a path that does not begin with "Other Users/" (case counts) is a folder of
//     the user's own mailbox (the page's hold on another mailbox is released); otherwise
//     the owner's folder when its ACL grants userName the right letter, and the page
//     then holds the owner's mailbox (client "WEBMAIL"); null for a missing owner,
//     mailbox or folder, a path without a folder part, or a missing right;
//   ACLToShareRights(letters): the letters become the levels they hold in full ("a"
//     for "cxkdawiptelrs", "w" for "wiptelrs", "r" for "lrs", in that order);
//   SetFolderShareRights(folder, userName, levels): the user's ACL entry becomes the
//     letters of the first level of levels (a, w, r) and is saved; nothing for no folder
//     or user; an entry of no level is left alone.
//   The letters a page needs of a shared folder: kShareRightShow "r" to show it,
//     kShareRightInsert "i" to file into it, kShareRightDelete "t" to delete, undelete,
//     purge or move out, kShareRightWrite "w" for flags, seen and answered; listing uses
//     the mail root's "l".
//
// Security: the owner is looked up by name and the right is checked against the user who
// is logged in, on every resolution; no page keeps another user's mailbox or folder.
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_SHARING_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_SHARING_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CMailbox;
class CMailboxSession;
class CMailFolder;
class CWebMailBaseArea;

inline constexpr char kOtherUsersPrefix[] = "Other Users/";
inline constexpr char kShareLettersAdminister[] = "cxkdawiptelrs";
inline constexpr char kShareLettersWrite[] = "wiptelrs";
inline constexpr char kShareLettersRead[] = "lrs";
inline constexpr char kShareRightShow = 'r';
inline constexpr char kShareRightInsert = 'i';
inline constexpr char kShareRightDelete = 't';
inline constexpr char kShareRightWrite = 'w';

CMailFolder* GetSharedMailboxPath(CWebMailBaseArea& area, CMailbox* mailbox, const char* path,
                                  CMailboxSession* session, const char* userName, char right,
                                  bool& shared);
void ACLToShareRights(CStr& letters);
void SetFolderShareRights(CMailFolder* folder, const char* userName, const char* levels);

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_SHARING_H
