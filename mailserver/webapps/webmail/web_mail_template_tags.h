// How the webmail pages read their templates' tags: a tag's name with or without
// options, and its options as written.
//
// Interface: IsWebMailTag(token, name): the token is the name, alone or followed by
// "[options]"; WebMailTagOptions(page, index): the options of the page's tag at index,
// split at ',' outside double quotes, empty ones kept in their places ("[a,,c]"); null
// when the tag has none; WriteMissingRightText(folder, user, page, index, out): for the
// tag "QZV_ACLRIGHT!<letter>[text]" of a folder shared with the user, the text when the
// user's sharing levels (ACLToShareRights) lack the letter.
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_TEMPLATE_TAGS_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_TEMPLATE_TAGS_H

#include <cstdint>
#include <memory>

class CMailFolder;
class CStr;
class CSZList;
class CTemplate;
class CUserAccount;

bool IsWebMailTag(const char* token, const char* name);
std::unique_ptr<CSZList> WebMailTagOptions(CTemplate& page, int32_t index);
void WriteMissingRightText(CMailFolder* folder, CUserAccount* user, CTemplate& page, int32_t index, CStr& out);

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_TEMPLATE_TAGS_H
