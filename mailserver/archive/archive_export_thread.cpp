// CExportThread: exporting archived e-mails to a folder or a ZIP file (see
// archive_export_thread.h).
#include "mailserver/archive/archive_export_thread.h"

#include <strings.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>

#include "mailserver/archive/archive_retrieval.h"
#include "shared/base/archive/zip_archive.h"
#include "shared/base/ciphers/random_hex.h"
#include "shared/base/files/unique_names.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/email/message/email_export.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/stores/email_store.h"

namespace {

// Runs one export as a series of steps on its own thread: StartExport stores the job's settings,
// and each RunOnce call handles one reference until Finish closes the job. ExportOne fetches a
// mail into a temporary store, reopens it from there as an email object and hands it to
// WriteToFolder or WriteToZip. The temporary copy is deleted afterwards. A mail that fails does
// not end the run; it is just not counted.
constexpr char kExportStoreName[] = "Export";
constexpr uint32_t kExportFileMode = 0600;

}  // namespace

CExportThread::CExportThread() : CThread(kExportThreadName) {}

// Stops the thread here, while the members its steps use still exist; the base destructor runs
// after they are gone.
CExportThread::~CExportThread() { Stop(); }

void CExportThread::Log(int32_t kind, int32_t level, const char* format, ...) {
  if (log == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  log->PrintfV(kind, level, format, arguments);
  va_end(arguments);
}

int32_t CExportThread::StartExport(CLogFile* archiveLog, const char* archiveHost, int32_t queryPort,
                                   const std::string& archiveClientKey, const char* output, const char* format,
                                   const char* exportFolder,
                                   const char* zipFile, std::unique_ptr<CZipArchive> openZip,
                                   const char* fileExtension, std::unique_ptr<CSZList> list) {
  host.AssignCString(archiveHost);
  port = queryPort;
  clientKey = archiveClientKey;
  // Built on the first export and kept for later ones.
  if (exportStore == nullptr) {
    exportStore = std::make_unique<CEmailStore>(kExportStoreKey, 0);
    exportStore->SetNameAndFolder(kExportStoreName, kExportStoreFolder, 0, -1);
    exportStore->Open();
  }
  // The output is matched without regard to case, the format exactly: "ZIP" selects the ZIP file,
  // but "text" leaves textFormat false. Null gives a folder export, or a non-text format.
  zipOutput = output != nullptr && strcasecmp(output, "zip") == 0;
  textFormat = format != nullptr && std::strcmp(format, "Text") == 0;
  folder.AssignCString(exportFolder);
  zipPath.AssignCString(zipFile);
  extension.AssignCString(fileExtension);
  references = std::move(list);
  zip = std::move(openZip);
  log = archiveLog;
  currentIndex = 0;
  exportedCount = 0;
  // Set before Start: set afterwards, it could overwrite the false that a very short export had
  // already stored in Finish.
  busy.store(true);
  return Start(nullptr, 0);
}

// Returns 1 to be called again and 0 when done: three references give 1, 1, 0, with Finish run
// inside the third call. An empty list finishes at once.
int32_t CExportThread::RunOnce() {
  if (references == nullptr) return 0;
  if (currentIndex < references->GetCount()) {
    const char* reference = references->GetAt(currentIndex);
    if (reference != nullptr && *reference != '\0') ExportOne(reference, currentIndex);
    currentIndex++;
  }
  // A stop request also passes through Finish, so the ZIP file is closed and the busy flag cleared
  // with references still left.
  if (currentIndex < references->GetCount() && IsStopRequested() == 0) return 1;
  Finish();
  return 0;
}

void CExportThread::ExportOne(const char* reference, int32_t number) {
  CStr random;
  if (!RandomHexText(4, random)) random.AssignCString("0");
  CStr name;
  // The index is in hex, so index 26 starts "Exported1a_". Index and clock still tell names apart
  // when the random text falls back to "0".
  name.Format("Exported%x_%" PRIx64 "%s", static_cast<unsigned>(number), static_cast<uint64_t>(ReadSystemClock()),
              random.GetTextOrEmpty());
  // Used only in log messages; the fetch gets the reference text itself.
  const long numeric = std::strtol(reference, nullptr, 10);
  std::unique_ptr<CFileStream> item = exportStore->GetQueue().CreateItemFile(kQzmlEmailTypeWord, name.GetTextOrEmpty());
  // No fetch is tried without a file to hold it, and a partly filled file is deleted.
  if (item == nullptr ||
      GetArchivedEmail(host.GetTextOrEmpty(), port, reference, *item, 0, clientKey.c_str()) != 1) {
    if (item != nullptr) item->Delete();
    Log(kLogKindError, kLogLevelGeneral, "Failed to export email reference '%ld', couldn't get stream", numeric);
    return;
  }
  item->Close();
  item.reset();
  exportStore->GetQueue().AddCount(1);
  std::unique_ptr<CEmail> email = exportStore->FindEmail(name.GetTextOrEmpty());
  if (email == nullptr) {
    exportStore->RemoveByName(name.GetTextOrEmpty());
    Log(kLogKindError, kLogLevelGeneral, "Failed to export email reference '%ld', couldn't recreate email", numeric);
    return;
  }
  email->SetId(name.GetTextOrEmpty());
  CStr subject(email->GetDecodedSubject());
  if (subject.GetLength() == 0) subject.AssignCString("nosubject");
  subject.SanitizeFileName(true, true);
  if (zipOutput) {
    WriteToZip(*email, subject);
  } else {
    WriteToFolder(*email, subject);
  }
  email->ReleaseFile();
  exportStore->Delete(email.get());
}

void CExportThread::WriteToFolder(CEmail& email, const CStr& subject) {
  CStr fileName(subject.GetTextOrEmpty());
  fileName.AppendChar('.');
  fileName.AppendCStr(extension);
  CXStr path;
  // Receives in path the name actually chosen, which the messages below report.
  const int descriptor = CreateUniqueFile(folder.GetTextOrEmpty(), fileName.GetTextOrEmpty(), path, kExportFileMode);
  if (descriptor < 0) {
    Log(kLogKindWarning, kLogLevelGeneral, "Failed to export to file '%s' in directory '%s'", path.GetTextOrEmpty(),
        folder.GetTextOrEmpty());
    return;
  }
  Log(kLogKindMessage, kLogLevelDebug, "Exporting '%s' to directory '%s'", path.GetTextOrEmpty(),
      folder.GetTextOrEmpty());
  // A short write counts as a failure.
  const bool written = WriteEmailExport(email, textFormat, [descriptor](const char* bytes, size_t count) {
    return FsWriteDescriptor(descriptor, bytes, count) == static_cast<int64_t>(count);
  });
  // A failed write skips the sync, but the descriptor is closed either way.
  const bool synced = written && FsSyncDescriptor(descriptor);
  FsCloseDescriptor(descriptor);
  if (synced) {
    exportedCount++;
  } else {
    Log(kLogKindWarning, kLogLevelGeneral, "Failed to export to file '%s' in directory '%s'", path.GetTextOrEmpty(),
        folder.GetTextOrEmpty());
  }
}

void CExportThread::WriteToZip(CEmail& email, const CStr& subject) {
  if (zip == nullptr) return;
  std::string entry = std::string(subject.GetTextOrEmpty()) + "." + extension.GetTextOrEmpty();
  // Three mails with subject "Hi" become "Hi.eml", "Hi(0).eml" and "Hi(1).eml".
  for (long counter = 0; zipNames.count(entry) != 0; counter++) {
    entry = std::string(subject.GetTextOrEmpty()) + "(" + std::to_string(counter) + ")." + extension.GetTextOrEmpty();
  }
  zipNames.insert(entry);
  Log(kLogKindMessage, kLogLevelDebug, "Exporting '%s' to zipfile '%s'", entry.c_str(), zipPath.GetTextOrEmpty());
  if (zip->BeginEntry(entry.c_str()) != 0) return;
  CZipArchive* archive = zip.get();
  const bool written = WriteEmailExport(email, textFormat, [archive](const char* bytes, size_t count) {
    CStr piece;
    piece.SetBytes(static_cast<int32_t>(count), bytes);
    return archive->WriteEntryData(piece) == 0;
  });
  // EndEntry stands first so that an entry begun is also ended after a failed write.
  if (zip->EndEntry() == 0 && written) exportedCount++;
}

void CExportThread::Finish() {
  if (zip != nullptr) {
    zip->Close();
    zip.reset();
  }
  zipNames.clear();
  Log(kLogKindMessage, kLogLevelGeneral, "Export of %ld items complete", static_cast<long>(exportedCount));
  references.reset();
  // Cleared last, so whoever sees the job idle finds the ZIP file closed and the list released.
  busy.store(false);
}
