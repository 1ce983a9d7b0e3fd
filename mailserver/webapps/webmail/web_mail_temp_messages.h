// The names of a webmail user's temporary messages (the messages composed in a folder,
// and enclosed messages viewed from it) in the webmail area's temporary store, and
// their removal when the user leaves or purges the folder or the session ends.
//
// Interface: BuildTempMessagePrefix(userName, folderName, out): the text
// "<user>.<folder>." in base64 (no line breaks), made safe for a file name; every
// temporary message of that user and folder is named by it and a suffix ("temp<n>",
// "<n>" or a UID). CWebMailboxComponent::DeleteTempMessages(session, folderName) removes
// every message of the store named by the session user's prefix for the folder.
//
// Security: the prefix is base64, which holds no '*' or '?', so the store's pattern
// match removes only names that begin with this user's and folder's prefix; folder and
// user names never reach a path unencoded.
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_TEMP_MESSAGES_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_TEMP_MESSAGES_H

#include "shared/base/strings/str.h"

void BuildTempMessagePrefix(const char* userName, const char* folderName, CStr& out);

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_TEMP_MESSAGES_H
