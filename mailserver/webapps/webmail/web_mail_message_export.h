// ExportMailboxMessage: prepares the file that a webmail download streams: one
// attachment of an e-mail decoded, or the whole message as stored, either one optionally
// packed into a ZIP archive. The file is handed to a CFileSendTask open for reading and
// already unlinked, so nothing stays behind a finished, dropped or killed download.
//
// Interface:
//   ExportMailboxMessage(task, email, part, zip, folder) -> the size in bytes of what the
//     task sends (its file's size), or -1 when the export failed (nothing to stream);
//     part null: the whole message as it is stored, byte for byte;
//   CopyWholeMessage(email, write) -> whether every write succeeded: the whole message as
//     it is stored, byte for byte, handed to write in pieces;
//   AppendDecodedAttachmentName(part, out): the name as the list shows it, in UTF-8;
//   WriteExportHead(out, request, email, part, zip, size, extraHead): the answer's head
//     for what ExportMailboxMessage made (200, the size, the media type only, the name as
//     an attachment's: ASCII in filename=, else UTF-8 in filename*=), extraHead appended;
//   MakeExportEntryName(email, part, out): the ZIP entry's name: the attachment's decoded
//     name, or the decoded subject with ".eml", each made a safe file name ("Attachment"
//     or "Email" when nothing is left).
//
// Security: files are made exclusively under fresh names of the export's own (mode
// 0600) in the given folder, so two downloads never share a file, no link is followed
// and no name the sender chose reaches the file system (nor its length limit). The
// archive holds that name only sanitised: a ZIP entry holds no '/', '\\' or "..", so
// unpacking the download cannot write outside its folder.
//
// RFCs: 2045 (base64 and quoted-printable content), 5322 (the message), the ZIP format.
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_MESSAGE_EXPORT_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_MESSAGE_EXPORT_H

#include <cstdint>
#include <functional>

class CEmail;
class CFileSendTask;
class CHTTPRequest;
class CSendBuffer;
class CMimePart;
class CStr;

inline constexpr uint32_t kWebMailExportFileMode = 0600;

bool CopyWholeMessage(CEmail& email, const std::function<bool(const CStr&)>& write);
// The attachment's name, encoded words decoded, in UTF-8, appended to out.
void AppendDecodedAttachmentName(CMimePart& part, CStr& out);
void MakeExportEntryName(CEmail& email, CMimePart* part, CStr& out);
void WriteExportHead(CSendBuffer& out, CHTTPRequest* request, CEmail& email, CMimePart* part, bool zip, int64_t size,
                     const char* extraHead);
int64_t ExportMailboxMessage(CFileSendTask& task, CEmail& email, CMimePart* part, bool zip, const char* folder);

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_MESSAGE_EXPORT_H
