// The pieces of a message that a page shows, written as HTML: address lists and header
// fields, the importance and sensitivity icons, a body decoded by its transfer encoding,
// and the cut of a prepared body that keeps the page around it whole. Shared by the
// webmail message view and the archive's e-mail viewer.
//
// Interface:
//   UnfoldedValue / UnfoldedHeaderValue(headers, name): a header's value unfolded, trimmed;
//   WriteAddressListHTML(header, headers, out, charset): the header's addresses: each
//     display name (when it is not the address itself) then " &lt;address&gt;", joined
//     by ", " (entries split at ',' and ';' outside quotes), in the page's charset with
//     what it lacks as character references; nothing without the header;
//   WriteHeaderFieldHTML(header, headers, out, charset): the header's value decoded
//     (HeaderTextToUtf8),
//     escaped, in the page's charset (null: ISO-8859-1), every character that charset
//     lacks as a numeric character reference;
//   DecodeBodyByEncoding(headers, text, out): the body decoded by the headers'
//     Content-Transfer-Encoding (base64, quoted-printable; others copied);
//   WritePriorityIcon(importance, options, out): importance as ParseImportance gives it
//     (1 high, -1 low, else normal) with the options [high,low,normal] as the titles;
//   WriteSensitivityIcon(sensitivity, options, out): ParseSensitivity's 3, 2, 1, else
//     normal, with [confidential,private,personal,normal];
//   CutHtmlAtCharacters(text, limit): at most limit characters, the cut moved out of any
//     tag, comment, entity or UTF-8 sequence, and the elements it leaves open closed.
//
// Security: every text that comes from the message (names, addresses, values) and every
// option is HTML-escaped with all five characters, so no header can end an attribute,
// open a tag or close a comment.
//
// RFCs: 5322 (address lists), 2047 (encoded words), 2045 (transfer encodings).
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_HEADER_HTML_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_HEADER_HTML_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CHeaderLines;
class CSZList;

// The header fields of a message that its pages read (its list row, its view, the sender
// taken into the address book): far more than any mail writes, while a stranger's header
// of millions of lines costs each page no more than this many.
inline constexpr int32_t kShownHeaderFields = 1000;

// A header's value with its line breaks removed, trimmed: false (out empty) or "" without
// the header.
bool UnfoldedValue(const char* header, const CHeaderLines* headers, CStr& out);
CStr UnfoldedHeaderValue(const CHeaderLines* headers, const char* name);
void WriteAddressListHTML(const char* header, const CHeaderLines* headers, CStr& out, const char* charset);
void WriteHeaderFieldHTML(const char* header, const CHeaderLines* headers, CStr& out, const char* charset);
void DecodeBodyByEncoding(const CHeaderLines* headers, const CStr& text, CStr& out);
void WritePriorityIcon(int32_t importance, const CSZList* options, CStr& out);
void WriteSensitivityIcon(int32_t sensitivity, const CSZList* options, CStr& out);
void CutHtmlAtCharacters(CStr& text, int32_t limit);

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_HEADER_HTML_H
