// "-grabattachments <store folder> <output folder>": every attachment of every e-mail of
// a store folder written as a file of the output folder, named by the e-mail's decoded
// subject, "_" and the attachment's name, both made safe for file names; an attachment
// without a name (or named "noname.eml") is numbered "<n>.eml" from 0. A name already
// taken gets a free variant, so nothing in the output folder is overwritten. A name too
// long for the file system (a file name is at most 255 bytes) is shortened, its
// extension kept, and the report says so beside the file; a file that cannot be written
// is reported too, never skipped in silence.
//
// The content is decoded from its transfer encoding piece by piece (the part's own
// decoder), so a large attachment never sits in memory whole; a file that received no
// bytes is deleted.
//
// Security: names come from the e-mails; sanitising removes every path separator, so a
// file is always a direct child of the output folder. Files are created with the
// process's umask.
#include <cstdio>
#include <cstring>
#include <memory>

#include "mailserver/application/mail_server_app.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_name_shorten.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/unique_names.h"
#include "shared/base/strings/xstr.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/stores/email_store.h"

namespace {

constexpr char kNonameAttachment[] = "noname.eml";
// Room left in a file name for the counter of a free variant ("_12").
constexpr int32_t kVariantRoomBytes = 12;

}  // namespace

int32_t CMailServerApp::GrabAttachments(const char* storeFolder, const char* outputFolder, CStr& report) {
  if (storeFolder == nullptr || *storeFolder == 0 || outputFolder == nullptr || *outputFolder == 0) {
    report.Append("Usage: -grabattachments <storefolder> <outputfolder>\n");
    return -1;
  }
  if (!IsDirectoryPath(storeFolder) || !IsDirectoryPath(outputFolder)) {
    report.AppendFormat("No folder '%s' or '%s'\n", storeFolder, outputFolder);
    return -1;
  }
  CEmailStore store("grabattachments", 0, nullptr);
  store.SetNameAndFolder("AttachmentEmails", storeFolder, 0, -1);
  CXStr folder(outputFolder);
  folder.EnsureTrailingBackslash();
  int64_t counter = 0;
  int32_t written = 0;
  for (std::unique_ptr<CEmail> email = store.GetFirstEmail(); email != nullptr; email = store.GetNextEmail()) {
    CStr subject(email->GetDecodedSubject() != nullptr ? email->GetDecodedSubject() : "");
    SanitiseFileName(subject, false, false);
    for (CMimePart* part = email->FindFirstAttachment(kAttachMessages); part != nullptr;
         part = email->FindNextAttachment(part, kAttachMessages)) {
      if (part == email.get()) continue;
      CStr name(part->GetAttachmentNameText() != nullptr ? part->GetAttachmentNameText() : "");
      if (name.GetLength() == 0 || std::strcmp(name.GetTextOrEmpty(), kNonameAttachment) == 0) {
        name.Format("%lld.eml", static_cast<long long>(counter++));
      }
      SanitiseFileName(name, false, false);
      CStr leaf(subject);
      leaf.AppendChar('_');
      leaf.AppendCStr(name);
      const int32_t fullLength = leaf.GetLength();
      const bool shortened = ShortenFileName(leaf, kMaxFileNameBytes - kVariantRoomBytes);
      CXStr path(folder);
      path.Append(leaf.GetTextOrEmpty());
      MakeUniqueFileName(path, true);
      if (part->SaveContentToFile(path.GetTextOrEmpty()) == 0 || GetFileSize(path.GetTextOrEmpty()) <= 0) {
        // An attachment without content leaves no file; one whose file could not be
        // made is said.
        if (!FileExists(path.GetTextOrEmpty())) report.AppendFormat("Could not write %s\n", path.GetTextOrEmpty());
        DeleteFileIfExists(path.GetTextOrEmpty());
        continue;
      }
      if (shortened) {
        report.AppendFormat("%s (name of %ld bytes shortened)\n", path.GetTextOrEmpty(), static_cast<long>(fullLength));
      } else {
        report.AppendFormat("%s\n", path.GetTextOrEmpty());
      }
      written++;
    }
  }
  return written;
}

int32_t CMailServerApp::GrabAttachmentsTool() {
  CStr report;
  const int32_t written = GrabAttachments(ToolArgument(2), ToolArgument(3), report);
  std::fputs(report.GetTextOrEmpty(), written < 0 ? stderr : stdout);
  std::fflush(stdout);
  if (written < 0) SetExitStatus(1);
  return 1;
}
