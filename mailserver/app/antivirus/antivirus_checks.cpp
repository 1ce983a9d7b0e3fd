// CAntivirusProcess::Process and the checks of one attachment: its type (also the names
// inside ZIP and RAR archives) and the virus scan by the embedded engine and the
// external scanners, with what a find does to the e-mail.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mailserver/app/antivirus/antivirus_findings.h"
#include "mailserver/app/antivirus/antivirus_process.h"
#include "shared/base/archive/rar_archive.h"
#include "shared/base/archive/zip_archive.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/temp_names.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/xstr.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Every attachment, inline parts and those in alternatives and HTML with an id too.
constexpr int32_t kScanWalkFlags = 0xc3;
// The parts whose type is checked: not HTML parts that carry an id.
constexpr int32_t kTypeCheckFlags = 0x43;
// Joined straight onto baseFolder with no separator added, so baseFolder must end in a slash, and
// both folder names here carry their own.
constexpr char kScanFolder[] = "antivirus/";
constexpr char kTempFolder[] = "temp/";

// A substring test rather than equality: with the word "zip", both ".ZIP" and ".zipx" match. A
// null text matches nothing.
bool ContainsNoCase(const char* text, const char* word) {
  return text != nullptr && StrFindNoCaseN(text, word, static_cast<int32_t>(std::strlen(word))) != nullptr;
}

// The advice text with its tags filled in.
CStr Advice(const CStr& text, const char* attachmentName, const char* virusName, long code) {
  // The tags are replaced in a copy, so the configured text keeps its tags for the next e-mail.
  // For a disallowed type virusName is null and the two virus tags are left as they stand.
  CStr advice(text);
  advice.ReplaceAll("<attachname>", attachmentName);
  if (virusName != nullptr) {
    CStr number;
    number.Format("%ld", code);
    advice.ReplaceAll("<virus>", virusName);
    advice.ReplaceAll("<viruscode>", number.GetTextOrEmpty());
  }
  return advice;
}

void AppendAdvice(CEmail& email, const CStr& advice) {
  CStr note("\r\n");
  note.Append(advice.GetTextOrEmpty());
  note.Append("\r\n");
  email.AppendTextToBody(note, true);
}

}  // namespace

// Walks the attachments and gathers what they give in one Findings, then turns that into a verdict
// in fixed steps: judge unread parts, notify, apply the action flags, count and log, and hand over
// to Dispose, whose answer is returned. A null e-mail gives null.
CEmail* CAntivirusProcess::Process(CEmailStore* store, CEmail* email) {
  if (email == nullptr) return nullptr;
  CLogFile* log = GetLog();
  // An encrypted e-mail goes back untouched: it skips the counters, the notification and Dispose
  // as well as the checks.
  if (email->IsEncrypted()) {
    if (log != nullptr) {
      log->Printf(3, 2, "Not checking email %s %s because it is encrypted", Subject(*email), email->GetId());
    }
    return email;
  }
  Findings findings;
  // CheckAttachmentType uses attachmentMatches without testing it, so the type check may only run
  // when this is true.
  const bool checkTypes = attachmentMode != 0 && attachmentMatches != nullptr;
  for (CMimePart* part = email->FindFirstAttachment(kScanWalkFlags); part != nullptr;
       part = email->FindNextAttachment(part, kScanWalkFlags)) {
    if (checkTypes && part->IsAttachment(kTypeCheckFlags)) {
      bool handled = false;
      // Result 1 means the find marked or blocked the whole e-mail, and the walk ends. Result 0
      // with handled set means the part was removed, so nothing is left of it to scan.
      if (CheckArchiveContents(*email, *part, findings, handled) == 1) break;
      if (handled) continue;
    }
    // True comes back only when the e-mail is to be blocked. After a virus that was merely marked
    // or removed the walk goes on, so that further infected attachments are dealt with too.
    if (ScanAttachment(*email, *part, findings)) break;
  }
  const bool checks = checkTypes || scannerMatches != nullptr;
  // Runs only while no find has marked or blocked the e-mail. Removing an attachment changes
  // neither flag, so an e-mail that lost an infected part is still judged for the parts that were
  // not read.
  if (checks && findings.allowed != 0 && findings.marked == 0 && !email->IsSeenWhole()) JudgeUnreadParts(findings);
  // The notification goes out before the action flags below soften the findings, so it is given
  // the verdict as the checks reached it.
  if (findings.quarantine != 0 || findings.marked != 0 || findings.allowed == 0) {
    SendNotification(store, *email, findings);
  }

  // Must come before the two steps below, which can clear the mark. A marked e-mail with the
  // quarantine bit but without the mark bit thus gets quarantine 1 first, then loses its mark, and
  // is still quarantined.
  if ((actionFlags & kAntivirusQuarantine) != 0 && (findings.marked != 0 || findings.allowed == 0)) {
    findings.quarantine = 1;
  }
  // Without leave to block, a block becomes a mark, which the next test may drop in turn. With
  // neither bit set, allowed goes 0 to 1, marked goes 1 to 0, and the e-mail is logged as allowed.
  if (findings.allowed == 0 && (actionFlags & kAntivirusMayBlock) == 0) {
    findings.allowed = 1;
    findings.marked = 1;
  }
  // The find is counted here because clearing the mark keeps the e-mail out of the marked branch
  // below, where the counter would otherwise go up.
  if (findings.marked != 0 && (actionFlags & kAntivirusMayMark) == 0) {
    Count(infectedCounter);
    Count(markedCounter);
    findings.marked = 0;
  }

  bool subjectMarked = false;
  // Blocking is tested first because both flags can be set: the scanner may mark the first
  // attachment and the type check then block on the second. Such an e-mail is blocked and its
  // subject stays as it was.
  if (findings.allowed == 0) {
    email->SetProperty("action", "blocked");
    Count(infectedCounter);
    if (log != nullptr) {
      log->Printf(3, 4, "Antivirus blocked '%s' (%s) because %s", Subject(*email), email->GetId(),
                  findings.reason.GetTextOrEmpty());
    }
  } else if (findings.marked != 0) {
    email->AddSubjectPrefix(markString.GetTextOrEmpty());
    // Tells Dispose that the subject already carries the mark string.
    subjectMarked = true;
    Count(markedCounter);
    if (log != nullptr && findings.reason.GetLength() > 0) {
      log->Printf(3, 4, "Antivirus marked '%s' (%s) as potentially infected  because %s", Subject(*email),
                  email->GetId(), findings.reason.GetTextOrEmpty());
    } else if (log != nullptr) {
      log->Printf(3, 4, "Antivirus marked '%s' (%s) as potentially infected", Subject(*email), email->GetId());
    }
  } else if (log != nullptr) {
    log->Printf(3, 4, "Antivirus allowed '%s' (%s)", Subject(*email), email->GetId());
  }
  if (findings.quarantine != 0) {
    // Each find overwrites the reason, so with several finds the last one is stored. The virus
    // name is still empty when only the type check found something.
    email->SetProperty("reason", findings.reason.GetTextOrEmpty());
    email->SetProperty("reasondata", findings.virusName.GetTextOrEmpty());
    email->SetProperty("virus", findings.virusName.GetTextOrEmpty());
  }
  return Dispose(store, email, findings, subjectMarked);
}

// A mail the parser could not read whole holds files that were neither typed nor
// scanned: it is marked where every active check only marks, and blocked otherwise,
// since what was never seen cannot be removed.
void CAntivirusProcess::JudgeUnreadParts(Findings& findings) {
  // A check without a match list is switched off and does not stand in the way of marking. If
  // types only mark but the scanner removes, the second test is false and the e-mail is blocked.
  const bool typesOnlyMark = attachmentMatches == nullptr || attachmentMode == kAntivirusMark;
  const bool scanOnlyMarks = scannerMatches == nullptr || scannerMode == kAntivirusMark;
  if (typesOnlyMark && scanOnlyMarks) {
    findings.marked = 1;
  } else {
    findings.allowed = 0;
  }
  findings.reason.AssignCString("the email has more parts or levels than can be read, so its files were not all checked");
  findings.blockText.AssignCString("The email was blocked because it has more parts or levels than can be checked");
}

// --- Attachment types -------------------------------------------------------------------

int32_t CAntivirusProcess::CheckAttachmentType(CEmail& email, CMimePart& part, const char* name,
                                               const char* extension, Findings& findings, bool& handled) {
  // The extension keeps its dot, as in ".exe", and the list must match it in that form. The method
  // returns 1 when the whole e-mail was marked or blocked and 0 otherwise; handled tells a removed
  // part from one that did not match.
  if (extension == nullptr || *extension == 0 || attachmentMatches->FindText(extension) < 0) return 0;
  const CStr attachmentName(part.GetAttachmentNameText());
  // An archive entry is shown with its attachment: entry "setup.exe" in "files.zip" gives
  // "setup.exe (files.zip)". When the attachment itself matched, the two names are equal and only
  // one is shown.
  CStr shown(name);
  if (std::strcmp(name, attachmentName.GetTextOrEmpty()) != 0) {
    shown.Append(" (");
    shown.Append(attachmentName.GetTextOrEmpty());
    shown.Append(")");
  }
  findings.typeName.AssignCString(name);
  handled = true;
  // Mark and block judge the e-mail and leave the part in place. A mode that is neither remove nor
  // mark blocks.
  if (attachmentMode != kAntivirusRemove) {
    if (attachmentMode == kAntivirusMark) {
      findings.marked = 1;
    } else {
      findings.allowed = 0;
    }
    findings.reason.Format("the file '%s' was attached", shown.GetTextOrEmpty());
    findings.blockText.Format(
        "The email was blocked because of the attached file '%s' as it is a disallowed attachment type",
        shown.GetTextOrEmpty());
    return 1;
  }
  // The whole part goes, even when just one entry inside an archive matched. The e-mail itself
  // stays allowed, with the advice text added to its body and quarantine set.
  part.Deactivate();
  Count(detachedCounter);
  email.SetModified(1);
  findings.reason.Format("the file '%s' was removed", shown.GetTextOrEmpty());
  findings.blockText = Advice(adviceType, shown.GetTextOrEmpty(), nullptr, 0);
  AppendAdvice(email, findings.blockText);
  findings.quarantine = 1;
  return 0;
}

int32_t CAntivirusProcess::CheckArchiveContents(CEmail& email, CMimePart& part, Findings& findings, bool& handled) {
  // Copies: every call for the part's name text makes it anew.
  const CStr name(part.GetAttachmentNameText());
  // The last dot counts, so "report.pdf.exe" gives ".exe". A name without a dot gives an empty
  // extension, which CheckAttachmentType takes as no match.
  const char* dot = std::strrchr(name.GetTextOrEmpty(), '.');
  const CStr extension(dot != nullptr ? dot : "");
  // The attachment's own name is tested first: when that already settles the e-mail, the archive
  // need not be saved and opened.
  if (CheckAttachmentType(email, part, name.GetTextOrEmpty(), extension.GetTextOrEmpty(), findings, handled) == 1) {
    return 1;
  }
  if (!ContainsNoCase(extension.GetTextOrEmpty(), "zip") && !ContainsNoCase(extension.GetTextOrEmpty(), "rar")) {
    return 0;
  }
  int32_t result = 0;
  CheckEntryNames(email, part, extension.GetTextOrEmpty(), findings, handled, result);
  return result;
}

// Lists the archive's entries from a private copy of the whole decoded part; each entry
// name with an extension is checked like an attachment's.
void CAntivirusProcess::CheckEntryNames(CEmail& email, CMimePart& part, const char* extension, Findings& findings,
                                        bool& handled, int32_t& result) {
  // The archive readers open a file by its path, so the decoded part has to be written to disk
  // first.
  CStr folder(baseFolder);
  folder.Append(kTempFolder);
  CXStr copy;
  bool opened = false;
  bool complete = true;
  // The order matters: the folder must exist before a temporary name is made in it, and the name
  // before the part is saved. If one step fails, opened stays false and the log line below reports
  // it.
  if (CreateDirectoryPath(folder.GetTextOrEmpty()) && MakeTempFileNameStr(copy, folder.GetTextOrEmpty()) &&
      part.SaveContentToFile(copy.GetTextOrEmpty()) == 1) {
    // Returning true stops the listing. An encrypted entry still has its name checked, but it
    // makes the listing count as incomplete. An entry without a dot in its name is passed over.
    auto check = [&](const char* entryName, bool encrypted) {
      if (encrypted) complete = false;
      const char* dot = std::strrchr(entryName, '.');
      if (dot == nullptr) return false;
      return CheckAttachmentType(email, part, entryName, dot, findings, handled) == 1;
    };
    if (ContainsNoCase(extension, "zip")) {
      CZipArchive zip;
      opened = zip.Open(copy.GetTextOrEmpty(), kZipOpenRead) == 0;
      char* name = nullptr;
      // When the archive did not open, the code starts at -1 and the loop body never runs.
      for (int32_t code = opened ? zip.ReadFirstEntry(nullptr, &name) : -1; code == 0;
           code = zip.ReadNextEntry(nullptr, &name)) {
        // The name handed out must be freed by the caller. The holder takes it over and the raw
        // pointer is set to null, or the free after the loop would release the same memory a
        // second time.
        std::unique_ptr<char, decltype(&free)> held(name, free);
        name = nullptr;
        if (check(held.get(), zip.IsCurrentEntryEncrypted())) {
          result = 1;
          break;
        }
      }
      // Releases a name that came along with a closing or failing code and so never reached the
      // holder; null is harmless here.
      free(name);
      if (opened) zip.Close();
    } else {
      CRarArchive rar;
      opened = rar.Open(copy.GetTextOrEmpty()) == 0;
      RarHeaderData header;
      int32_t code = opened ? rar.ReadHeader(&header) : kRarEndOfArchive;
      for (; code == 0; code = rar.ReadHeader(&header)) {
        if (check(header.fileName, (header.flags & kRarEntryEncrypted) != 0)) {
          result = 1;
          break;
        }
        // Skips the entry's data, so that the next ReadHeader finds the following header. Nothing
        // is unpacked.
        rar.ProcessFile(kRarSkip, nullptr, nullptr, nullptr, nullptr);
      }
      // A header that cannot be read (an encrypted block, a damaged archive) leaves the
      // rest of the listing unchecked.
      if (opened && code != 0 && code != kRarEndOfArchive) complete = false;
      if (opened) rar.Close();
    }
  }
  // Comes after both readers have closed the copy. It also clears up when saving failed after the
  // name was made.
  if (copy.GetLength() > 0) DeleteFileSafely(copy.GetTextOrEmpty(), 0, false);
  CLogFile* log = GetLog();
  if (log == nullptr) return;
  const CStr name(part.GetAttachmentNameText());
  if (!opened) {
    log->Printf(2, 3, "Email '%s' (%s) attachment '%s' could not be opened as an archive: its contents were not checked",
                Subject(email), email.GetId(), name.GetTextOrEmpty());
  } else if (!complete && result == 0) {
    // An incomplete listing is only logged and changes no finding. It is left out when a name
    // already settled the e-mail. A part that was not handled goes on to the virus scan.
    log->Printf(2, 3, "Email '%s' (%s) attachment '%s' holds encrypted or unreadable entries that were not checked",
                Subject(email), email.GetId(), name.GetTextOrEmpty());
  }
}

// --- Virus scans ------------------------------------------------------------------------

bool CAntivirusProcess::ScanAttachment(CEmail& email, CMimePart& part, Findings& findings) {
  // The list governs the external scanners as well as the engine: without it nothing is scanned.
  // The method returns true only when the e-mail is to be blocked.
  if (scannerMatches == nullptr) return false;
  // An attachment without an extension is tested as ".", so that a list that takes
  // every file ("*") also takes it.
  const CStr name(part.GetAttachmentNameText());
  const char* attachmentName = name.GetTextOrEmpty();
  const char* extension = std::strrchr(attachmentName, '.');
  // A name that ends in a dot, such as "report.", is also tested as ".", because nothing follows
  // its last dot.
  if (scannerMatches->FindText(extension != nullptr && extension[1] != 0 ? extension : ".") < 0) return false;
  CStr scannerName("File");
  int32_t code = 1;
  // Each e-mail saves into its own folder: two threads scanning attachments of the same
  // name must not delete each other's file, and an attachment named like the engine's own
  // folder ("clamav") must still be saved and scanned.
  CXStr emailFolder("scan-");
  emailFolder.Append(email.GetId());
  SanitiseFileNameBuf(emailFolder, false, true);
  CStr folder(baseFolder);
  folder.Append(kScanFolder);
  folder.Append(emailFolder.GetTextOrEmpty());
  folder.Append("/");
  // The file name on disk is a cleaned copy, since the sender chooses the original. Log lines and
  // findings keep the name as it was sent.
  CXStr leaf(attachmentName);
  SanitiseFileNameBuf(leaf, false, true);
  CStr path(folder);
  path.Append(leaf.GetTextOrEmpty());
  CLogFile* log = GetLog();
  if (!CreateDirectoryPath(folder.GetTextOrEmpty()) || part.SaveContentToFile(path.GetTextOrEmpty()) != 1) {
    // The file is deleted before the folder, because a folder that still holds a file cannot
    // normally be removed. A failed save may have left part of the file behind.
    DeleteFileIfExists(path.GetTextOrEmpty());
    FsRemoveDirectory(folder.GetTextOrEmpty());
    if (log != nullptr) {
      log->Printf(2, 3, "Email '%s' (%s) attachment '%s' could not extracted for virus scan", Subject(email),
                  email.GetId(), attachmentName);
    }
    return false;
  }
  bool infected = false;
  // The name of this attachment's virus; an earlier find keeps its name when a later
  // attachment is clean.
  CStr virusName;
  // Mode 0 leaves out the embedded engine only; the external scanners below still run.
  if (scannerMode != 0) {
    scannerName.AssignCString("Embedded");
    CStr objectName;
    const int32_t result = engine->Scan(path.GetTextOrEmpty(), objectName, code, virusName);
    if (result != 0 && log != nullptr) {
      log->Printf(2, 3, "Embedded scan: email '%s' (%s) attachment '%s' could not be scanned for virus (%ld)",
                  Subject(email), email.GetId(), attachmentName, static_cast<long>(result));
    } else if (result == 0 && code == 0 && log != nullptr) {
      log->Printf(3, 5, "Embedded scan: email '%s' (%s) has no virus detected in attachment '%s'", Subject(email),
                  email.GetId(), attachmentName);
    }
    // A code counts only if the scan ran to its end. A result other than 0 means the engine
    // reached no verdict, and the external scanners then get their turn.
    infected = result == 0 && code != 0;
  }
  // The external scanners are asked only when the engine found nothing, so an engine find keeps
  // its own name and code.
  if (!infected && RunExternalScanners(email, path.GetTextOrEmpty(), attachmentName, scannerName)) {
    infected = true;
    // The command-line scanners name no virus.
    code = 1;
  }
  // The saved file goes once every scanner has run (a scanner may have removed it).
  DeleteFileIfExists(path.GetTextOrEmpty());
  FsRemoveDirectory(folder.GetTextOrEmpty());
  if (!infected) return false;
  findings.virusName.AssignCString(virusName.GetLength() > 0 ? virusName.GetTextOrEmpty() : "Generic");
  ActOnVirus(email, part, scannerName.GetTextOrEmpty(), code, findings);
  return findings.allowed == 0;
}

bool CAntivirusProcess::RunExternalScanners(CEmail& email, const char* path, const char* attachmentName,
                                            CStr& scannerName) {
  CLogFile* log = GetLog();
  // No increment here: after an erase the next scanner has moved into the same index. With
  // scanners 0, 1 and 2 where 1 is missing, old 2 becomes 1 and is tried next.
  for (size_t index = 0; index < scanners.size();) {
    // A file that is gone before a scanner runs would look like that scanner's find.
    if (!FileExists(path)) return false;
    CExternalScanner& scanner = *scanners[index];
    int32_t infected = 0;
    const int32_t result = scanner.Scan(path, infected);
    if (result == kScannerMissing) {
      // The list belongs to the object, so a missing scanner is not tried again for later
      // attachments or e-mails either.
      scanners.erase(scanners.begin() + static_cast<std::ptrdiff_t>(index));
      continue;
    }
    if (result == 0 && infected != 0) {
      scannerName.AssignCString(scanner.GetName());
      return true;
    }
    // A scan that failed for another reason than a missing program is neither a find nor logged as
    // free of viruses; the next scanner is tried.
    if (result == 0 && log != nullptr) {
      log->Printf(3, 5, "%s command-line scan: email '%s' (%s) has no virus detected in attachment '%s'",
                  scanner.GetName(), Subject(email), email.GetId(), attachmentName);
    }
    ++index;
  }
  return false;
}

void CAntivirusProcess::ActOnVirus(CEmail& email, CMimePart& part, const char* scannerName, int32_t code,
                                   Findings& findings) {
  const CStr name(part.GetAttachmentNameText());
  const char* attachmentName = name.GetTextOrEmpty();
  // Points into findings.virusName, so that string must not change until the last use of virus
  // below.
  const char* virus = findings.virusName.GetTextOrEmpty();
  // Both lists get one entry per find, in the same order, so that a name and its virus belong
  // together.
  findings.infectedNames.Add(attachmentName);
  findings.virusNames.Add(virus);
  CLogFile* log = GetLog();
  const unsigned codeBits = static_cast<unsigned>(code);
  if (scannerMode == kAntivirusRemove) {
    if (log != nullptr) {
      log->Printf(2, 3, "%s scan: email '%s' (%s) had the virus '%s' (%x) in '%s', detaching", scannerName,
                  Subject(email), email.GetId(), virus, codeBits, attachmentName);
    }
    part.Deactivate();
    email.SetModified(1);
    findings.reason.Format("attachment '%s' was removed because it contained the virus '%s' (%x)", attachmentName,
                           virus, codeBits);
    // The advice text shows the code in decimal while the reason shows it in hexadecimal: code 26
    // reads "26" here and "1a" there.
    findings.blockText = Advice(adviceVirus, attachmentName, virus, code);
    AppendAdvice(email, findings.blockText);
    findings.quarantine = 1;
    return;
  }
  if (log != nullptr) {
    log->Printf(2, 3, "%s scan: email '%s' (%s) had the virus '%s' (%x) in '%s', blocking", scannerName,
                Subject(email), email.GetId(), virus, codeBits, attachmentName);
  }
  findings.reason.Format("attachment '%s' contained the virus '%s' (%x)", attachmentName, virus, codeBits);
  findings.blockText.Format("The email was blocked because the attached file '%s' contained the virus '%s' (%x)",
                            attachmentName, virus, codeBits);
  // Any mode other than remove, handled above, and mark blocks the e-mail.
  if (scannerMode == kAntivirusMark) {
    findings.marked = 1;
  } else {
    findings.allowed = 0;
  }
}
