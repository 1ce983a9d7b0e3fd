// What of a mail lies past the bounds within which the webmail pages read it, so that the
// view and Forward never hide it from the reader: the parts past the most one message
// holds (kMaxMimeEntities; the part that reaches it holds the rest as bytes), multiparts
// nested deeper than kMaxMimeDepth (leaves), and text deeper in the parts than the body
// walk goes (kBodyMaxSteps container steps).
//
// Interface:
//   HasPartsPastBounds(email) -> whether some of its parts were never parsed as parts:
//     the view offers the whole message for them and Forward attaches it whole (its
//     tick, kWholeMessageField);
//   ReadDeepText(email, text, charset) -> whether the mail has a text part (plain or
//     HTML, not an attachment) at any depth the parser reaches: the first one's text,
//     decoded (HTML as its text, at most kBodyMaxText bytes), and its charset; for a
//     mail whose body walk found none.
//
// Security: the mail is a stranger's. Both walk the parts the parser made (at most
// kMaxMimeEntities, at most kMaxMimeDepth deep), once each.
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_PAST_BOUNDS_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_PAST_BOUNDS_H

class CEmail;
class CStr;

// The posted field of Forward's tick that attaches the whole message.
inline constexpr char kWholeMessageField[] = "frmsendwhole";

bool HasPartsPastBounds(CEmail& email);
bool ReadDeepText(CEmail& email, CStr& text, CStr& charset);

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_PAST_BOUNDS_H
