// PDF attachments to plain text for the content tests: the PDF is handed to an outside
// converter (pdftotext) that writes the text to a second file.
//
// Interface:
//   CPdfConverter: the program and the limits of one run;
//   ConvertPdfToText(converter, content) -> true when text came back; the content is then
//       replaced by the text (Windows-1252), otherwise left as it was.
//
// Security: a PDF comes from mail and the converter is a large parser, so it runs with
// an argument vector (no shell), an empty environment, resource limits (processor time,
// address space, size of the files it writes) and a wall-clock time-out that ends its
// whole process group. A converter that hangs, crashes or exits without its text counts
// as failed. Each run uses two files under fresh names in the program's temp folder
// (mode 0700), so concurrent checks never share one, and both are deleted afterwards.
#ifndef MAILSERVER_SPAM_SPAM_PDF_TEXT_H
#define MAILSERVER_SPAM_SPAM_PDF_TEXT_H

#include <cstdint>

#include "shared/base/files/temp_names.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"

struct CPdfConverter {
  const char* program = "pdftotext";
  // The folder of the two files (it must exist and be private); null: the program's own.
  const char* folder = nullptr;
  int32_t timeoutMs = 30000;
  int32_t processorSeconds = 20;
  int64_t addressSpaceBytes = 1024LL << 20;
  int64_t maxTextBytes = 16LL << 20;
};

bool ConvertPdfToText(const CPdfConverter& converter, CStr& content);

// A file under a fresh name in the folder (null: the program's temp folder), removed
// when the run ends, whatever way it ends; and the bytes written to such a file.
class CScopedTempFile {
 public:
  explicit CScopedTempFile(const char* folder) { made = MakeTempFileNameStr(name, folder); }
  ~CScopedTempFile() {
    if (made) FsRemoveFile(name.GetTextOrEmpty());
  }
  CScopedTempFile(const CScopedTempFile&) = delete;
  CScopedTempFile& operator=(const CScopedTempFile&) = delete;
  bool IsMade() const { return made; }
  const char* Path() const { return name.GetTextOrEmpty(); }

 private:
  CXStr name;
  bool made = false;
};
bool WriteWhole(const char* path, const CStr& content);

#endif  // MAILSERVER_SPAM_SPAM_PDF_TEXT_H
