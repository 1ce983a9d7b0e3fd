// The files of webmail downloads (see web_mail_message_export.h).
#include "mailserver/webapps/webmail/web_mail_message_export.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "shared/base/archive/zip_archive.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/unique_names.h"
#include "shared/base/mime/mime_type_table.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/utf8_text.h"
#include "shared/base/strings/xstr.h"
#include "shared/email/headers/charset_str.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/platform/file_system.h"
#include "shared/web/http/file_send_task.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/download_media_type.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/interface/web_area.h"

namespace {

// The most bytes of a message read at once.
constexpr int32_t kExportChunk = 0x20000;
// The export's files are named here, never after the sender's names: a file system
// limits a name to 255 bytes, and the download's name goes in its head alone.
constexpr char kExportFileName[] = "download";
constexpr char kExportArchiveName[] = "download.zip";

// A fresh file of the folder: created exclusively, then closed for the writer that fills
// it by its path. False when none could be made.
bool CreateExportFile(const char* folder, const char* name, CXStr& path) {
  const int descriptor = CreateUniqueFile(folder, name, path, kWebMailExportFileMode);
  return descriptor >= 0 && FsCloseDescriptor(descriptor);
}

bool WriteWholeMessage(CEmail& email, const char* path) {
  FsError error;
  const int descriptor = FsOpenDescriptor(path, kFsOpenWrite | kFsOpenTruncate | kFsOpenNoFollow, 0, &error);
  if (descriptor < 0) return false;
  const auto write = [descriptor](const CStr& chunk) {
    return FsWriteDescriptor(descriptor, chunk.GetData(), static_cast<size_t>(chunk.GetLength())) == chunk.GetLength();
  };
  const bool written = CopyWholeMessage(email, write);
  return FsCloseDescriptor(descriptor) && written;
}

// The plain file packed as the archive's one entry into a fresh ".zip" beside it; the
// plain file goes either way. False when the archive could not be made whole.
bool ZipExport(const char* folder, const CXStr& plain, const char* entryName, CXStr& archive) {
  bool packed = false;
  if (CreateExportFile(folder, kExportArchiveName, archive)) {
    CZipArchive zip;
    packed = zip.Open(archive.GetTextOrEmpty(), kZipOpenCreate) == 0 &&
             zip.AddFile(entryName, plain.GetTextOrEmpty(), nullptr, false) == 0;
    packed = zip.Close() == 1 && packed;
    if (!packed) FsRemoveFile(archive.GetTextOrEmpty());
  }
  FsRemoveFile(plain.GetTextOrEmpty());
  return packed;
}

// "Content-Disposition: attachment" with the name (UTF-8): an ASCII name in filename=,
// any other in filename*= alone (RFC 6266, 8187): readers that find both may take the
// plain one, which could not hold the name.
void AppendDownloadDisposition(const char* name, CStr& out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.Append("Content-Disposition: attachment");
  bool plain = true;
  for (const char* c = name; *c != 0; c++) plain = plain && static_cast<unsigned char>(*c) < 0x80;
  if (plain) {
    out.Append("; filename=\"");
    for (const char* c = name; *c != 0; c++) out.AppendChar(static_cast<unsigned char>(*c) >= 0x20 ? *c : '_');
    out.AppendChar('"');
  }
  if (!plain) {
    out.Append("; filename*=UTF-8''");
    const auto encode = [&out](unsigned char byte) {
      const bool keep = std::isalnum(byte) != 0 || std::strchr("!#$&+-.^_`|~", byte) != nullptr;
      if (keep && byte != 0) {
        out.AppendChar(static_cast<char>(byte));
      } else {
        out.AppendChar('%');
        out.AppendChar(kDigits[byte >> 4]);
        out.AppendChar(kDigits[byte & 0x0F]);
      }
    };
    for (const char* c = name; *c != 0; c++) encode(static_cast<unsigned char>(*c));
  }
  out.Append("\r\n");
}

}  // namespace

bool CopyWholeMessage(CEmail& email, const std::function<bool(const CStr&)>& write) {
  bool written = true;
  // The stored bytes themselves; a message built in memory has only its output.
  int64_t offset = 0;
  for (std::unique_ptr<CStr> chunk; (chunk = email.ReadRawRange(offset, kExportChunk)) != nullptr && chunk->GetLength() > 0;) {
    written = write(*chunk) && written;
    offset += chunk->GetLength();
  }
  if (offset == 0) {
    email.RewindOutput();
    for (std::unique_ptr<CStr> chunk; (chunk = email.GetNextOutputChunk()) != nullptr && chunk->GetLength() > 0;) {
      written = write(*chunk) && written;
    }
    email.RewindOutput();
  }
  return written;
}

void AppendDecodedAttachmentName(CMimePart& part, CStr& out) {
  // Straight into UTF-8 from the charset its encoded words (or RFC 2231) name; a name of
  // raw bytes that are no UTF-8 was written in ISO-8859-1.
  CCharsetStr decoded(part.GetAttachmentName());
  decoded.DecodeToCharset("UTF-8");
  if (!IsWellFormedUtf8(decoded.GetTextOrEmpty(), decoded.GetLength())) {
    decoded.AssignCString(part.GetAttachmentNameText());
    ConvertToPageCharset(decoded, "ISO-8859-1", "UTF-8");
  }
  out.AppendCStr(decoded);
}

void MakeExportEntryName(CEmail& email, CMimePart* part, CStr& out) {
  if (part != nullptr) {
    out.Empty();
    AppendDecodedAttachmentName(*part, out);
  } else {
    out.AssignCString(email.GetDecodedSubject());
    out.Append(".eml");
  }
  out.Trim();
  SanitiseFileName(out, false, false);
  // No ".." anywhere, and no leading dot: the name neither climbs nor hides when unpacked.
  while (std::strstr(out.GetTextOrEmpty(), "..") != nullptr) out.ReplaceAll("..", "_.");
  if (out.GetLength() > 0 && out.GetData()[0] == '.') out.GetData()[0] = '_';
  const std::string_view text(out.GetTextOrEmpty());
  if (text.empty() || (part == nullptr && text == "_eml")) out.AssignCString(part != nullptr ? "Attachment" : "Email.eml");
}

int64_t ExportMailboxMessage(CFileSendTask& task, CEmail& email, CMimePart* part, bool zip, const char* folder) {
  if (folder == nullptr || *folder == 0) return -1;
  CStr entryName;
  MakeExportEntryName(email, part, entryName);
  CXStr path;
  if (!CreateExportFile(folder, kExportFileName, path)) return -1;
  // An attachment is decoded piece by piece, each piece continuing after the source bytes
  // the last one consumed, so no size of attachment is held whole.
  const bool written = part != nullptr ? part->SaveContentToFile(path.GetTextOrEmpty()) == 1 || part->GetContentLength() == 0
                                       : WriteWholeMessage(email, path.GetTextOrEmpty());
  if (!written) {
    FsRemoveFile(path.GetTextOrEmpty());
    return -1;
  }
  if (zip) {
    CXStr archive;
    if (!ZipExport(folder, path, entryName.GetTextOrEmpty(), archive)) return -1;
    path.Assign(archive);
  }
  // Open and then unlinked: the task's descriptor keeps the bytes until it closes.
  const bool opened = task.OpenFile(path.GetTextOrEmpty());
  FsRemoveFile(path.GetTextOrEmpty());
  if (!opened) return -1;
  const int64_t size = task.GetStatus().size;
  task.SetBytesToSend(size);
  return size;
}

void WriteExportHead(CSendBuffer& out, CHTTPRequest* request, CEmail& email, CMimePart* part, bool zip, int64_t size,
                     const char* extraHead) {
  CMimePart* found = part;
  CStr fileName;
  if (found != nullptr) {
    AppendDecodedAttachmentName(*found, fileName);
  } else {
    MakeExportEntryName(email, nullptr, fileName);
  }
  if (zip) fileName.Append(".zip");
  fileName.ReplaceAll("\"", "");
  fileName.ReplaceAll("\\", "_");
  fileName.CollapseChars(" \r\n\t", ' ');
  CStr disposition;
  AppendDownloadDisposition(fileName.GetTextOrEmpty(), disposition);
  // Only the media type: parameters the sender wrote stay out of the answer's head.
  CStr contentType;
  if (zip) {
    contentType.AssignCString("application/zip");
  } else if (found == nullptr) {
    contentType.AssignCString("message/rfc822");
  } else {
    found->GetMediaType(contentType);
    contentType.CollapseChars(" \r\n\t\"", '_');
    // A script, HTML, SVG or XML part goes as bytes: under its own type a page of ours
    // could run or show it as its own.
    if (contentType.GetLength() == 0 || IsActiveMediaType(contentType.GetTextOrEmpty())) {
      contentType.AssignCString(CMimeTypeTable::kDefaultType);
    }
  }
  disposition.Append(extraHead != nullptr ? extraHead : "");
  CWebArea::WritePageHead(out, request, 200, size, contentType.GetTextOrEmpty(), disposition.GetTextOrEmpty());
}
