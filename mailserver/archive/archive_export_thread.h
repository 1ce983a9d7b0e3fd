// CExportThread: the background job ("Exporter") of the archive's EXPORT and EXPORTALL
// verbs: it fetches each archived e-mail of a reference list from the archive index
// service and writes it into a folder as "<subject>.<eml|txt>" or as an entry of a ZIP
// file, one reference per step, logging what it did; the verb answers at once.
//
// Interface:
//   StartExport(log, host, port, clientKey, output, format, folder, zipPath, zip,
//     extension, references) -> Start's result: takes over the open ZIP archive (for
//     output "zip") and the reference list; each mail is fetched with the archive client
//     key, so kovra takes the fetches as the mail server's; the job is busy from then
//     until its last reference;
//   IsBusy(); GetExportedCount().
//
// Output names: the decoded subject ("nosubject" when empty) through the strict file-name
// sanitiser, then "." and the extension; a name taken in the folder (or already used in
// the ZIP file) gets "(n)" before the extension, n counting from 0. Folder files are
// created exclusively, so an export never replaces a file.
//
// Concurrency: the busy flag is the only state the admin verb reads while the job runs.
#ifndef MAILSERVER_ARCHIVE_ARCHIVE_EXPORT_THREAD_H
#define MAILSERVER_ARCHIVE_ARCHIVE_EXPORT_THREAD_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/threads/thread.h"

class CEmail;
class CEmailStore;
class CLogFile;
class CZipArchive;

inline constexpr char kExportThreadName[] = "Exporter";
inline constexpr char kExportStoreFolder[] = "temp/export";
inline constexpr char kExportStoreKey[] = "emailexport";

class CExportThread : public CThread {
 public:
  CExportThread();
  ~CExportThread() override;

  int32_t StartExport(CLogFile* log, const char* host, int32_t port, const std::string& clientKey,
                      const char* output, const char* format,
                      const char* folder, const char* zipPath, std::unique_ptr<CZipArchive> zip,
                      const char* extension, std::unique_ptr<CSZList> references);
  bool IsBusy() const { return busy.load(); }
  int32_t GetExportedCount() const { return exportedCount; }

  int32_t RunOnce() override;

 private:
  void ExportOne(const char* reference, int32_t number);
  void WriteToFolder(CEmail& email, const CStr& subject);
  void WriteToZip(CEmail& email, const CStr& subject);
  void Finish();
  void Log(int32_t kind, int32_t level, const char* format, ...) QZV_PRINTF_FORMAT(4, 5);

  CStr host;
  int32_t port = 0;
  std::string clientKey;  // never logged
  std::unique_ptr<CEmailStore> exportStore;
  bool zipOutput = false;
  bool textFormat = false;
  CStr folder;
  CStr zipPath;
  CStr extension;
  std::unique_ptr<CSZList> references;
  CLogFile* log = nullptr;  // the archiver's locked log
  int32_t currentIndex = 0;
  int32_t exportedCount = 0;
  std::unique_ptr<CZipArchive> zip;
  std::unordered_set<std::string> zipNames;
  std::atomic<bool> busy{false};
};

#endif  // MAILSERVER_ARCHIVE_ARCHIVE_EXPORT_THREAD_H
