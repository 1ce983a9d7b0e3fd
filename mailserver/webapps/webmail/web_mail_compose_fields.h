// The pieces of the webmail compose form and of the message it becomes: the form fields
// as the page writes them, and the posted values made fit for a header line.
//
// Interface:
//   WriteFormField(text, out, name, rows, tabIndex, cssClass): one row gives a text input
//     (the text whole, escaped for the attribute: a quoted display name or subject comes
//     back as it was), more a textarea of that many rows (runs of blanks and tabs as one
//     blank); cssClass (may be null) gives the address completion's class "wickEnabled";
//   HeaderLineValue(text, out): a posted single-line value with every CR and LF run as
//     one blank, other control bytes dropped;
//   AddressLineValue(text, out): a posted address list (one address a line, or ',' and
//     ';' between them) as one line, its lines joined by ", ";
//   UploadFileName(name, out): the name after the last '\' or '/', without quotes,
//     backslashes and control bytes ("attachment" when nothing is left);
//   UploadContentType(type, out): a "type/subtype" of token characters, else
//     "application/octet-stream";
//   MailTextCharset(utf8, pageCharset, out) -> the charset out is in: the UTF-8 text in
//     the page's charset when that holds every character, else in UTF-8;
//   AppendHeaderText(utf8, pageCharset, out): a UTF-8 header text as it stands when it
//     is ASCII, else as RFC 2047 encoded words (AppendEncodedWords, encoded_words.h, in
//     the charset MailTextCharset chooses);
//   AppendAddressHeader(utf8List, pageCharset, out): an address list line (entries
//     between ',' and ';' outside quotes) whose entries with a non-ASCII display name
//     are written as that name in encoded words and "<address>"; others as they stand.
//
// Security: every posted value that goes into the message's header passes one of these,
// so no value can end its line and add a header (RFC 5322 2.2) or leave a quoted
// parameter (RFC 2045, 2183); every text a field shows is escaped for its place.
//
// The texts a user typed arrive as UTF-8 (DecodePostedText); a message carries them in
// the page's charset only where it holds them, so that no character is lost or sent
// labelled with a charset it is not in.
//
// RFCs: 5322, 2045, 2047, 2183.
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_COMPOSE_FIELDS_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_COMPOSE_FIELDS_H

#include <cstdint>

#include "shared/base/strings/str.h"

void WriteFormField(const char* text, CStr& out, const char* name, int32_t rows, int32_t tabIndex,
                    const char* cssClass);
void HeaderLineValue(const char* text, CStr& out);
void AddressLineValue(const char* text, CStr& out);
void UploadFileName(const char* name, CStr& out);
void UploadContentType(const char* type, CStr& out);
const char* MailTextCharset(const CStr& utf8, const char* pageCharset, CStr& out);
void AppendHeaderText(const char* utf8, const char* pageCharset, CStr& out);
void AppendAddressHeader(const char* utf8List, const char* pageCharset, CStr& out);

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_COMPOSE_FIELDS_H
