// AppendDirectURL: the URL of a "direct" request, which a page or a component answers
// with a whole response of its own (an image, a download, an action behind a link):
// prefix + path + "?type=direct" + S + "act=" + act, then S + "acomp=" + component when
// one is named, S + "secureid=" + the session's page token (PageSessionToken, never a
// logged-in session's id) when there is a session, S + "prm=" +
// prm; S is "&amp;" with escapedAmpersands (the URL goes into HTML), else "&".
//
// Security: act, the component, the id and prm are URL-encoded; with escapedAmpersands
// the prefix and the path are HTML-escaped, so the URL can stand in an attribute.
#ifndef SHARED_WEB_INTERFACE_DIRECT_URL_H
#define SHARED_WEB_INTERFACE_DIRECT_URL_H

class CStr;
class CWebSession;

// "<a target=\"" + target + "\" href=\"" (target HTML-escaped), or "<a href=\"" without a
// target: the opening of a link whose URL follows.
void AppendLinkOpening(const char* target, CStr& out);

void AppendDirectURL(const char* prefix, const char* path, const char* act, const char* component,
                     const CWebSession* session, const char* prm, bool escapedAmpersands,
                     CStr& out);

#endif  // SHARED_WEB_INTERFACE_DIRECT_URL_H
