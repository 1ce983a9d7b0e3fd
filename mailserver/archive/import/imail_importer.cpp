// CIMailImporter: IMail mailboxes and the .mbx splitter (see imail_importer.h).
#include "mailserver/archive/import/imail_importer.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_handles.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/import/mbox_reader.h"

namespace {

// Finds folders that hold a main.mbx and turns the messages of their .mbx files into import items.
// ExamineDirectory collects the folders; ImportFolder later walks one folder's files and hands
// each to ImportMbxFile, which feeds it in chunks to a CMboxReader. The reader calls back into
// CMbxSplitter, where OnSeparator opens an item, OnContent fills it and OnMessageEnd hands it on.
// The splitter's result carries a full store back to the read loop, which stops there.
constexpr char kMainMailbox[] = "/main.mbx";

}  // namespace

// The messages of one .mbx file, as the mbox reader cuts them, each in the date window
// made an import item; the envelope recipients come from the header lines.
class CIMailImporter::CMbxSplitter : public CMboxReader::CHandler {
 public:
  CMbxSplitter(CIMailImporter& owner, CMailboxState& state, TimeValue fileTime, TimeValue since,
               TimeValue until, int32_t& counter)
      : importer(owner), mailboxState(state), itemTime(fileTime), windowSince(since),
        windowUntil(until), counterRef(counter) {}

  bool IsHalted() override { return result == kImportStoreFull; }

  bool OnSeparator(const CStr& separatorSender, TimeValue time) override {
    // A date of 0 could not be read and is let in, and a bound of 0 is open. Both bounds are
    // exclusive: with since 100 and until 200, times 101 to 199 pass, 100 and 200 do not.
    const bool inWindow = time == 0 || ((windowSince == 0 || time > windowSince) && (windowUntil == 0 || time < windowUntil));
    if (!inWindow) return false;
    // Every message of the file shares its time, so the counter keeps their items apart:
    // the 32 random bits alone repeat now and then in a file of many thousand mails, and
    // the later item would replace the earlier one, a lost mail.
    result = importer.CreateImportItem(mailboxState, itemTime, counterRef, itemName, writer);
    if (writer == nullptr) return false;
    // Raised only once the item exists, so a message outside the window or refused by the store
    // uses up no number.
    counterRef++;
    sender = separatorSender;
    headerEnded = false;
    // ScanHeaderLine fills only an empty field, so recipients left from the message before would
    // otherwise stick to this one.
    deliveredTo.Empty();
    rcptTo.Empty();
    return true;
  }

  void OnContent(const char* bytes, int32_t length, bool wholeLine) override {
    writer->Write(length, bytes);
    // A line that arrives in pieces is written out but not searched, so a recipient header is read
    // only when it comes whole.
    if (wholeLine && !headerEnded) ScanHeaderLine(CStr(length, bytes));
  }

  void OnMessageEnd() override {
    const CStr& recipients = deliveredTo.GetLength() > 0 ? deliveredTo : rcptTo;
    result = importer.FinishImportedEmail(itemName.GetTextOrEmpty(), writer, mailboxState.GetMailboxName(),
                                          sender.GetTextOrEmpty(), recipients.GetTextOrEmpty());
    // The null writer tells Abandon that no item is open, so this one cannot be discarded a second
    // time.
    writer.reset();
    // A result of 0 also covers a mail that FinishImportedEmail filtered out or kept waiting for
    // hand-over.
    if (result == 0) imported++;
    importer.SleepUnlessStopped(importer.EmailPause());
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

 private:
  void ScanHeaderLine(const CStr& line) {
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

  CIMailImporter& importer;
  CMailboxState& mailboxState;
  TimeValue itemTime;
  TimeValue windowSince;
  TimeValue windowUntil;
  int32_t& counterRef;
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
  // An empty or unreadable file counts as done: 0 is returned, and the caller's two outputs keep
  // the values it set.
  if (!FileTimeAndSize(path, fileTime, size) || size == 0) return 0;
  FILE* file = OpenFileByCode(path, 0);
  if (file == nullptr) return 0;
  counter++;
  if (readBuffer.empty()) readBuffer.resize(kImportBufferSize);
  CMbxSplitter splitter(*this, *Importing(), fileTime, since, until, counter);
  CMboxReader reader(splitter);
  size_t got = 0;
  while (IsStopRequested() == 0 && !splitter.IsHalted() &&
         (got = std::fread(readBuffer.data(), 1, readBuffer.size(), file)) > 0) {
    reader.Feed(readBuffer.data(), static_cast<int32_t>(got));
  }
  std::fclose(file);
  // A stop seen after the last read also lands here, so the final message is dropped instead of
  // being finished by End.
  if (IsStopRequested() != 0 || splitter.IsHalted()) {
    reader.Abandon();
    splitter.Abandon();
  } else {
    reader.End();
  }
  lastSeparatorTime = reader.GetLastSeparatorTime();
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
    // AcceptFolder is asked before .mbx is removed, CheckFolder after, so folder restrictions are
    // matched against the cleaned name.
    const bool accepted = AcceptFolder(folder.GetTextOrEmpty()) == 1;
    if (accepted) NormaliseFolderName(folder);
    if (accepted && CheckFolder(folder.GetTextOrEmpty()) == 1) {
      anyFile = true;
      Log(kLogKindMessage, kLogLevelFull, "%s: Iterating folder '%s'", GetObjectName(), folder.GetTextOrEmpty());
      TimeValue lastSeparatorTime = 0;
      int32_t imported = 0;
      result = ImportMbxFile(entry->GetPath(), since, until, counter, lastSeparatorTime, imported);
      // After a stop the date of the last separator seen is recorded, not the clock, which lies
      // past messages not yet read.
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
  // 1 stands for a folder gone through, with or without files; another code comes from the last
  // file imported.
  return result == 0 ? 1 : result;
}
