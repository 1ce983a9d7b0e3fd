// Export of downloaded messages and their attachments into folders of the file system:
// file names from templates with tags for the subject, date, sender, recipient and
// attachment name, made unique in the folder; the message as its whole text or as a
// short summary and its plain text.
//
// Interface: CPOP3Manager::ExpandFileName, ExportMessage, ExportAttachments, WriteExport.
//
// Security: every expanded name passes the file-name sanitiser, so no tag value (the
// subject and attachment names come from the sender) can add a folder part or name the
// parent folder; files are created exclusively, so an export never overwrites a file.
//
// Durability: an exported file is synchronised before the export answers 0, because an
// account that only exports deletes the downloaded record right afterwards.
#include <cstring>
#include <string>

#include "mailserver/retrieval/pop3_manager.h"
#include "shared/base/files/unique_names.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/strings/xstr.h"
#include "shared/email/message/email.h"
#include "shared/email/message/email_export.h"
#include "shared/email/mime/mime_part.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Callers only compare an export's result with 0, so any other value stops the delivery.
inline constexpr int32_t kExportFailed = -9;
// Exported mail can be read and written by the owner of the file only.
inline constexpr uint32_t kExportFileMode = 0600;

// A short write counts as a failure, so a full disk cannot pass as a finished export.
bool WriteAll(int descriptor, const char* bytes, size_t count) {
  return FsWriteDescriptor(descriptor, bytes, count) == static_cast<int64_t>(count);
}

// The extension of a name with its '.', or "".
std::string ExtensionOf(const char* name) {
  // Only the last dot counts: "archive.tar.gz" gives ".gz", and "README" gives "".
  const char* dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
  return dot != nullptr ? std::string(dot) : std::string();
}

}  // namespace

// On entry name holds the template, on return the finished file name. The order matters: tags
// first, then the fallback for an empty result, then the length limit, and the sanitiser last, so
// that it sees every character a tag value brought in. A maxLength of 0 or less sets no limit.
void CPOP3Manager::ExpandFileName(CEmail& email, CMimePart* attachment, int32_t maxLength, CStr& name) {
  const int64_t date = email.GetDate(false);
  CStr text;
  if (name.GetLength() > 0) {
    if (std::strstr(name.GetTextOrEmpty(), "<subject>") != nullptr) {
      name.ReplaceAll("<subject>", email.GetDecodedSubject());
    }
    if (std::strstr(name.GetTextOrEmpty(), "<datetime>") != nullptr) {
      text.Empty();
      // A message without a usable date leaves "<datetime>" and "<date>" empty, while "<epoch>"
      // becomes 0.
      if (date > 0) text.SetDateTime(date, true, false);
      name.ReplaceAll("<datetime>", text.GetTextOrEmpty());
    }
    if (std::strstr(name.GetTextOrEmpty(), "<date>") != nullptr) {
      text.Empty();
      if (date > 0) text.SetDate(date, true);
      name.ReplaceAll("<date>", text.GetTextOrEmpty());
    }
    name.ReplaceAll("<epoch>", std::to_string(date > 0 ? date : 0).c_str());
    const char* sender = email.GetSenderAddress();
    name.ReplaceAll("<sndr>", sender != nullptr ? sender : "");
    // Only the first recipient goes into the name, however many the message has.
    const char* recipient = email.GetRecipientCount() > 0 ? email.GetRecipient(0) : nullptr;
    name.ReplaceAll("<rcpt>", recipient != nullptr ? recipient : "");
    const char* from = email.GetFromAddressText();
    name.ReplaceAll("<from>", from != nullptr ? from : "");
    // For a whole message the attachment tags are not expanded; they stay in the name as plain
    // text and go to the sanitiser.
    if (attachment != nullptr) {
      const char* attachmentName = attachment->GetAttachmentName();
      const std::string whole = attachmentName != nullptr ? attachmentName : "";
      // With "report.final.pdf", "<attach.ext>" gives the full name, "<ext>" gives "pdf" and
      // "<attach>" gives "report.final". Without a dot, "<ext>" is empty and substr with npos
      // keeps the whole name.
      const std::string::size_type dot = whole.rfind('.');
      name.ReplaceAll("<attach.ext>", whole.c_str());
      name.ReplaceAll("<ext>", dot == std::string::npos ? "" : whole.c_str() + dot + 1);
      name.ReplaceAll("<attach>", whole.substr(0, dot).c_str());
    }
  }
  // Covers both an empty template and one whose tags all expanded to nothing.
  if (name.GetLength() == 0) name.AssignCString(attachment != nullptr ? "attachment" : "email");
  if (maxLength > 0 && name.GetLength() > maxLength) {
    name.AssignCString(std::string(name.GetTextOrEmpty(), static_cast<size_t>(maxLength)).c_str());
  }
  name.SanitizeFileName(false, false);
}

// Only the exact format "Text" selects the summary form; any other value writes the whole message.
// The descriptor stays open, and closing it is the caller's part.
int32_t CPOP3Manager::WriteExport(int descriptor, const char* path, CEmail& email, const char* format) {
  if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
    log->Printf(kLogKindMessage, kLogLevelDebug, "Exporting '%s'", path);
  }
  int32_t result = 0;
  const bool text = std::strcmp(format, "Text") == 0;
  if (!WriteEmailExport(email, text, [descriptor](const char* bytes, size_t count) {
        return WriteAll(descriptor, bytes, count);
      })) {
    result = kExportFailed;
  }
  // Skipped after a failed write, as the result is a failure already.
  if (result == 0 && !FsSyncDescriptor(descriptor)) result = kExportFailed;
  return result;
}

// Missing settings are a failure here, not a reason to skip, because the caller takes 0 to mean
// that the file exists and may then drop the message. An empty template is accepted, since
// ExpandFileName supplies a name.
int32_t CPOP3Manager::ExportMessage(CEmail* email, const char* folder, const char* format, const char* nameTemplate,
                                    int32_t maxLength) {
  if (email == nullptr || folder == nullptr || *folder == 0 || format == nullptr || *format == 0 ||
      nameTemplate == nullptr) {
    return kExportFailed;
  }
  CStr name;
  name.AssignCString(nameTemplate);
  ExpandFileName(*email, nullptr, maxLength, name);
  // Uses the same test as WriteExport, so extension and content agree. It is appended after the
  // length limit: with a maxLength of 100 the name can reach 104 characters.
  const char* extension = std::strcmp(format, "Text") == 0 ? ".txt" : ".eml";
  name.Append(extension);
  CXStr path;
  int descriptor = CreateUniqueFile(folder, name.GetTextOrEmpty(), path, kExportFileMode);
  if (descriptor < 0) {
    if (log != nullptr && log->Passes(kLogKindWarning, kLogLevelDebug)) {
      log->Printf(kLogKindWarning, kLogLevelDebug,
                  "Failed to export to file '%s' in directory '%s', retrying generic name", path.GetTextOrEmpty(),
                  folder);
    }
    // A second try under a fixed name, "Email.txt" or "Email.eml", helps when the expanded name
    // was the obstacle; a folder that cannot be written fails again.
    descriptor = CreateUniqueFile(folder, (std::string("Email") + extension).c_str(), path, kExportFileMode);
  }
  if (descriptor < 0) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelGeneral, "Failed to export to file '%s' in directory '%s'",
                  path.GetTextOrEmpty(), folder);
    }
    return kExportFailed;
  }
  int32_t result = WriteExport(descriptor, path.GetTextOrEmpty(), *email, format);
  // The descriptor is closed whether or not the writing worked, and a failed close also fails the
  // export, since a write error may show up only then.
  if (!FsCloseDescriptor(descriptor)) result = kExportFailed;
  return result;
}

// Saves each attachment whose name matches one of the patterns. Unlike in ExportMessage, a missing
// folder, template or pattern list means there is nothing to do and answers 0.
int32_t CPOP3Manager::ExportAttachments(CEmail* email, CPatternList* patterns, const char* folder,
                                        const char* nameTemplate, int32_t maxLength) {
  if (email == nullptr || patterns == nullptr || patterns->GetCount() == 0 || folder == nullptr || *folder == 0 ||
      nameTemplate == nullptr || *nameTemplate == 0) {
    return 0;
  }
  int32_t result = 0;
  for (CMimePart* part = email->FindFirstAttachment(0); part != nullptr;
       part = email->FindNextAttachment(part, 0)) {
    const char* attachmentName = part->GetAttachmentName();
    // Parts without a name or without a matching pattern are passed over and do not affect the
    // result.
    if (attachmentName == nullptr || patterns->FindText(attachmentName) < 0) continue;
    CStr name;
    name.AssignCString(nameTemplate);
    ExpandFileName(*email, part, maxLength, name);
    CXStr path;
    int descriptor = CreateUniqueFile(folder, name.GetTextOrEmpty(), path, kExportFileMode);
    // Creating the file reserves a unique name; it is closed again because the content is written
    // by path. The chain stops at the first failure, so nothing is saved to a path that was not
    // created here.
    bool saved = descriptor >= 0 && FsCloseDescriptor(descriptor) &&
                 part->SaveContentToFile(path.GetTextOrEmpty()) == 1;
    if (!saved) {
      if (log != nullptr && log->Passes(kLogKindWarning, kLogLevelDebug)) {
        log->Printf(kLogKindWarning, kLogLevelDebug,
                    "Failed to export to file '%s' in directory '%s', retrying generic name", path.GetTextOrEmpty(),
                    folder);
      }
      CStr generic;
      // The extension comes from the message, so this name needs the sanitiser too. "photo.jpg" is
      // retried as "Attachment.jpg".
      generic.AssignCString(("Attachment" + ExtensionOf(attachmentName)).c_str());
      generic.SanitizeFileName(false, false);
      descriptor = CreateUniqueFile(folder, generic.GetTextOrEmpty(), path, kExportFileMode);
      saved = descriptor >= 0 && FsCloseDescriptor(descriptor) && part->SaveContentToFile(path.GetTextOrEmpty()) == 1;
    }
    if (saved) {
      if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
        log->Printf(kLogKindMessage, kLogLevelDebug, "Exported Attachment '%s'", path.GetTextOrEmpty());
      }
      result = 0;
    } else {
      if (log != nullptr) {
        log->Printf(kLogKindWarning, kLogLevelGeneral, "Failed to export to file '%s' in directory '%s'",
                    path.GetTextOrEmpty(), folder);
      }
      result = kExportFailed;
    }
  }
  email->RewindOutput();
  return result;
}
