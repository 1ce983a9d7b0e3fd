// The names of a webmail user's temporary messages (the messages composed in a folder,
// and enclosed messages viewed from it) in the webmail area's temporary store, and
// their removal when the user leaves or purges the folder or the session ends.
//
// Interface: BuildTempMessagePrefix(userName, folderName, out): the user name and the
// folder name in hexadecimal, each followed by '_'; every temporary message of that user
// and folder is named by it and a suffix (the folder's dotted name and a UID, "temp<n>",
// "<n>"). CWebMailboxComponent::DeleteTempMessages(session, folderName) removes every
// message of the store named by the session user's prefix for the folder.
//
// Security: the prefix is made of hexadecimal digits and '_' only, which no sanitiser of
// the store changes and which hold no '*' or '?': the store's pattern match removes only
// the names of this user's and folder's messages, and no other user's name ever equals
// or begins with it (a cached message is never another user's). Folder and user names
// never reach a path unencoded.

#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_TEMP_MESSAGES_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_TEMP_MESSAGES_H

#include "shared/base/strings/str.h"

void BuildTempMessagePrefix(const char* userName, const char* folderName, CStr& out);

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_TEMP_MESSAGES_H
