// CIMailImporter: IMail mailboxes and the .mbx splitter (see imail_importer.h).
#include "mailserver/archive/import/imail_importer.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_handles.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_parse.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr char kSeparator[] = "From ";
constexpr int32_t kSeparatorLength = sizeof kSeparator - 1;
constexpr char kMainMailbox[] = "/main.mbx";

}  // namespace

// One .mbx file cut into messages, line by line. A line is complete at its line feed;
// a partial line longer than the buffer that cannot be a separator goes on at once.
class CIMailImporter::CMbxSplitter {
 public:
  CMbxSplitter(CIMailImporter& owner, CMailboxState& state, TimeValue fileTime, TimeValue since,
               TimeValue until, int32_t& counter)
      : importer(owner), mailboxState(state), itemTime(fileTime), windowSince(since),
        windowUntil(until), counterRef(counter) {}

  void Feed(const char* bytes, int32_t length) {
    int32_t from = 0;
    for (int32_t index = 0; index < length && result != kImportStoreFull; index++) {
      if (bytes[index] != '\n') continue;
      line.AppendBytes(index + 1 - from, bytes + from);
      Line();
      from = index + 1;
    }
    if (result == kImportStoreFull) return;
    line.AppendBytes(length - from, bytes + from);
    if (line.GetLength() >= kImportBufferSize && !MayBeSeparator()) {
      Content(false);
      midLine = true;
    }
  }

  // The end of the file: the last line and the last message.
  void End() {
    if (line.GetLength() > 0 && result != kImportStoreFull) Line();
    FinishMessage();
  }

  // Stopped: the message in progress is dropped.
  void Abandon() {
    if (writer != nullptr) {
      writer->Delete();
      writer.reset();
      importer.DiscardItem(itemName.GetTextOrEmpty());
    }
  }

  int32_t result = 0;
  int32_t imported = 0;
  TimeValue lastSeparatorTime = 0;

 private:
  bool MayBeSeparator() const {
    const int32_t compared = line.GetLength() < kSeparatorLength ? line.GetLength() : kSeparatorLength;
    return !midLine && std::strncmp(line.GetTextOrEmpty(), kSeparator, static_cast<size_t>(compared)) == 0;
  }

  void Line() {
    if (!midLine && std::strncmp(line.GetTextOrEmpty(), kSeparator, kSeparatorLength) == 0) {
      Separator();
    } else {
      Content(true);
    }
    line.Empty();
    midLine = false;
  }

  // A line (or a chunk of one) of the current message.
  void Content(bool wholeLine) {
    if (writer != nullptr) {
      writer->Write(line.GetLength(), line.GetData());
      if (wholeLine && !midLine && !headerEnded) ScanHeaderLine();
    }
    line.Empty();
  }

  void ScanHeaderLine() {
    const char* text = line.GetTextOrEmpty();
    if (std::strcmp(text, "\r\n") == 0 || std::strcmp(text, "\n") == 0) {
      headerEnded = true;
      return;
    }
    CStr* target = nullptr;
    if (strncasecmp(text, "Delivered-To:", 13) == 0) target = &deliveredTo;
    if (strncasecmp(text, "X-Rcpt-To:", 10) == 0) target = &rcptTo;
    if (target == nullptr || target->GetLength() > 0) return;
    target->AssignCString(std::strchr(text, ':') + 1);
    target->TrimAny(" \t\r\n");
  }

  void Separator() {
    FinishMessage();
    CStr text(line.GetTextOrEmpty() + kSeparatorLength);
    text.TrimAny(" \t\r\n");
    CStr date;
    const char* blank = std::strchr(text.GetTextOrEmpty(), ' ');
    if (blank != nullptr) {
      date.AssignCString(blank + 1);
      sender.SetBytes(static_cast<int32_t>(blank - text.GetTextOrEmpty()), text.GetTextOrEmpty());
    } else {
      sender.AssignCString(text.GetTextOrEmpty());
    }
    sender.TruncateAtFirstAnyOf(" >");
    sender.TrimAny("<> \r\n");
    date.Trim();
    const TimeValue time = ParseDateTime(date.GetTextOrEmpty());
    lastSeparatorTime = time;
    const bool inWindow = time == 0 || ((windowSince == 0 || time > windowSince) && (windowUntil == 0 || time < windowUntil));
    if (!inWindow) return;
    result = importer.CreateImportItem(mailboxState, itemTime, counterRef, itemName, writer);
    headerEnded = false;
    deliveredTo.Empty();
    rcptTo.Empty();
  }

  void FinishMessage() {
    if (writer == nullptr) return;
    const CStr& recipients = deliveredTo.GetLength() > 0 ? deliveredTo : rcptTo;
    result = importer.FinishImportedEmail(itemName.GetTextOrEmpty(), writer, mailboxState.GetMailboxName(),
                                          sender.GetTextOrEmpty(), recipients.GetTextOrEmpty());
    writer.reset();
    if (result == 0) imported++;
    importer.SleepUnlessStopped(importer.EmailPause());
  }

  CIMailImporter& importer;
  CMailboxState& mailboxState;
  TimeValue itemTime;
  TimeValue windowSince;
  TimeValue windowUntil;
  int32_t& counterRef;
  CStr line;
  bool midLine = false;
  std::unique_ptr<CFileStream> writer;
  CStr itemName;
  CStr sender;
  CStr deliveredTo;
  CStr rcptTo;
  bool headerEnded = false;
};

int32_t CIMailImporter::ExamineDirectory(CDirectoryScan& scan) {
  int32_t result = kImportMailboxesNone;
  bool found = false;
  scan.SetFlags(kScanFiles | kScanFolders);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    if (entry->GetKind() == kItemKindFolder) {
      if (ExamineDirectory(*static_cast<CDirectoryScan*>(entry)) == 0) result = 0;
    } else if (strcasestr(entry->GetPath(), kMainMailbox) != nullptr) {
      found = true;
    }
    scan.RecycleEntry(&entry);
  }
  scan.Close();
  if (!found) return result;
  AddMailbox(scan.GetPath());
  return 0;
}

int32_t CIMailImporter::ImportMbxFile(const char* path, TimeValue since, TimeValue until, int32_t& counter,
                                      TimeValue& lastSeparatorTime, int32_t& imported) {
  TimeValue fileTime = 0;
  int64_t size = 0;
  if (!FileTimeAndSize(path, fileTime, size) || size == 0) return 0;
  FILE* file = OpenFileByCode(path, 0);
  if (file == nullptr) return 0;
  counter++;
  if (readBuffer.empty()) readBuffer.resize(kImportBufferSize);
  CMbxSplitter splitter(*this, *Importing(), fileTime, since, until, counter);
  size_t got = 0;
  while (IsStopRequested() == 0 && splitter.result != kImportStoreFull &&
         (got = std::fread(readBuffer.data(), 1, readBuffer.size(), file)) > 0) {
    splitter.Feed(readBuffer.data(), static_cast<int32_t>(got));
  }
  std::fclose(file);
  if (IsStopRequested() != 0 || splitter.result == kImportStoreFull) {
    splitter.Abandon();
  } else {
    splitter.End();
  }
  lastSeparatorTime = splitter.lastSeparatorTime;
  imported = splitter.imported;
  return splitter.result;
}

int32_t CIMailImporter::ImportFolder(TimeValue since, TimeValue until, int32_t& counter, CMailboxState& mailboxState,
                                     CDirectoryScan& scan) {
  int32_t result = 1;
  bool anyFile = false;
  scan.SetFlags(kScanFiles);
  scan.SetPattern("*.mbx");
  for (CFileSystemItem* entry = scan.First(); entry != nullptr && IsStopRequested() == 0; entry = scan.Next()) {
    CStr folder = MailboxFolderName(entry->GetPath());
    const bool accepted = AcceptFolder(folder.GetTextOrEmpty()) == 1;
    if (accepted) NormaliseFolderName(folder);
    if (accepted && CheckFolder(folder.GetTextOrEmpty()) == 1) {
      anyFile = true;
      Log(kLogKindMessage, kLogLevelFull, "%s: Iterating folder '%s'", GetObjectName(), folder.GetTextOrEmpty());
      TimeValue lastSeparatorTime = 0;
      int32_t imported = 0;
      result = ImportMbxFile(entry->GetPath(), since, until, counter, lastSeparatorTime, imported);
      mailboxState.SetFolderTime(folder.GetTextOrEmpty(),
                                 IsStopRequested() != 0 ? lastSeparatorTime : ReadSystemClock());
      if (imported > 0) {
        Log(kLogKindMessage, kLogLevelFull, "%s: Imported %ld email", GetObjectName(), static_cast<long>(imported));
      }
    }
    scan.RecycleFileEntry(&entry);
  }
  scan.Close();
  scan.SetPattern(nullptr);
  if (!anyFile) return 1;
  return result == 0 ? 1 : result;
}
