// CBlockerProcess::Process and its checks: size, allowed senders, disallowed
// recipients, sender, recipients, mailer, subject, content and attachments, in this
// order; then what happens to a blocked e-mail.
#include <cstring>
#include <memory>

#include "mailserver/app/email_processor_component.h"
#include "mailserver/app/processes/blocker_process.h"
#include "mailserver/app/processes/blocker_verdict.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/stores/email_store.h"
#include "shared/users/user_database.h"

namespace {

// Content classes and transfer encodings whose decoded text the content phrases see:
// plain text and HTML, in every common encoding.
constexpr int32_t kContentKinds = kContentTextPlain | kContentTextHtml;
constexpr int32_t kContentEncodings = kEncoding7Bit | kEncoding8Bit | kEncodingBase64 | kEncodingQuotedPrintable;
constexpr char kXMailer[] = "X-Mailer:";

// A null argument is printed as an empty text, so callers can hand over pattern or name pointers
// without testing them first.
CStr Formatted(const char* format, const char* first, const char* second = nullptr) {
  CStr text;
  text.AppendFormat(format, first != nullptr ? first : "", second != nullptr ? second : "");
  return text;
}

// The search ignores case and looks for the word anywhere in the text; a null text counts as no
// hit.
bool Contains(const char* text, const char* word) {
  return text != nullptr && StrFindNoCaseN(text, word, static_cast<int32_t>(std::strlen(word))) != nullptr;
}

// 0 when a term matched; its text in matched.
bool Finds(CMatchExpr* expression, const char* text, CStr& matched) {
  // A null expression gives false, the same answer as "no match". That suits the allowed and
  // disallowed phrases, but a caller testing for a required phrase must first check that the
  // expression exists, or an unset one would block mail.
  int32_t index = -1;
  return expression != nullptr && expression->Match(text, &index, &matched) == 0;
}

bool Finds(CMatchExpr* expression, const CStr& text, CStr& matched) {
  int32_t index = -1;
  return expression != nullptr && expression->Match(text, &index, &matched) == 0;
}

}  // namespace

// The caller must go on with the returned pointer only: after null the object is gone. The checks
// just collect their findings in the verdict; counting, logging, notices, filing and deletion are
// done here afterwards. The early returns for size and allowed senders skip all of that except the
// processed count.
CEmail* CBlockerProcess::Process(CEmailStore* store, CEmail* email) {
  if (email == nullptr) return nullptr;
  Count(processedCounter);
  CLogFile* log = GetLog();
  const char* subjectText = email->GetSubject() != nullptr ? email->GetSubject() : "";
  CStr subjectForLog(subjectText);
  // The setting is in KB and is widened before the multiplication so that a large value cannot
  // overflow 32 bits. With 32 the limit is 32768 bytes: a mail of 32767 bytes is checked, one of
  // 32768 is not.
  const int64_t limit = static_cast<int64_t>(checkMaxSize) * 1024;
  if (email->GetSize() >= limit) {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelFull,
                  "Blocker didn't check '%s' (%s) as it is over the maximum size for blocking",
                  subjectForLog.GetTextOrEmpty(), email->GetId());
    }
    return email;
  }

  CEmailAddress* from = email->GetFrom();
  const char* fromAddress = from != nullptr ? from->GetAddress() : nullptr;
  // An empty address is treated like a missing one, so it is not looked up in the allowed senders
  // or the routes; CheckSender decides about it later.
  if (fromAddress != nullptr && *fromAddress == 0) fromAddress = nullptr;
  if (fromAddress != nullptr) {
    // An allowed sender ends the work before the recipients are touched, so even disallowed
    // recipients stay on such a mail.
    if (allowedFrom != nullptr && allowedFrom->FindText(fromAddress) >= 0) return email;
    CEmailProcessorComponent* processor = GetProcessor();
    CUserDatabase* users = processor != nullptr ? processor->GetUserDatabase() : nullptr;
    if (autoAllowFrom != 0 && users != nullptr && users->HasRoute(nullptr, fromAddress)) return email;
  }

  Verdict verdict;
  bool passed = false;  // goes straight to the passed step
  // This changes the e-mail itself: disallowed recipients are off the envelope whatever the later
  // checks decide. It also collects the allowed recipients' texts, which the blocked step needs to
  // know whom to keep.
  const int32_t left = RemoveDisallowedRecipients(*email, allowedRecipients.get(), disallowedRecipients.get(),
                                                  verdict.removedDisallowed, verdict.allowedRecipients);
  // Zero must be tested before the comparison below, because with nobody left and no allowed texts
  // 0 >= 0 would let the mail pass.
  if (left == 0) {
    verdict.Block(CStr("no recipients after removing disallowed recipients"), CStr());
  } else if (verdict.allowedRecipients.GetCount() >= left) {
    // Everyone left is on the allowed list, so no further check could take a recipient away. For
    // example, of three recipients one is disallowed and two are allowed: left is 2, the count is
    // 2, and the mail passes.
    passed = true;
  } else {
    CheckSender(*email, verdict);
    if (!verdict.failing) CheckRecipientsAndMailer(*email, verdict);
    // This runs even after a failed sender, recipient or mailer check, because an allowed subject
    // phrase can still lift that block. When it does, the content and the attachments are not
    // checked either.
    passed = CheckSubject(*email, verdict);
    if (!passed && !verdict.failing) CheckContent(*email, verdict);
  }

  if (!verdict.failing) {
    // The passed step.
    if (verdict.removedDisallowed.count > 0) {
      // The mail itself passed, but some recipients were dropped, so the verdict gets a reason for
      // the notice; it replaces one left by a removed attachment.
      verdict.reason.AssignCString("email blocked for disallowed recipients");
      verdict.advice = verdict.reason;
      // The recipient list is put together only when the full log level will print it; otherwise a
      // shorter line without addresses is logged.
      if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelFull)) {
        CStr listed;
        for (int32_t i = 0; i < verdict.removedDisallowed.count; ++i) {
          const char* name = verdict.removedDisallowed.GetDisplayNameAt(i);
          const char* address = verdict.removedDisallowed.GetAddressAt(i);
          if (name != nullptr && *name != 0) listed.AppendFormat("\"%s\" ", name);
          listed.AppendFormat("<%s>, ", address != nullptr ? address : "");
        }
        log->Printf(kLogKindMessage, kLogLevelFull, "Blocker blocked '%s' (%s) for %s as they are disallowed recipients",
                    subjectForLog.GetTextOrEmpty(), email->GetId(), listed.GetTextOrEmpty());
      } else if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelVerbose, "Blocker blocked '%s' (%s) for some disallowed recipients",
                    subjectForLog.GetTextOrEmpty(), email->GetId());
      }
      Count(blockedCounter);
      email->SetProperty("blocker", "blocked");
      // Marks a mail that did not fail as one to be filed, since the filing step below asks for
      // this flag and not for a failed verdict.
      verdict.noted = true;
    } else if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelVerbose, "Blocker allowed '%s' (%s)", subjectForLog.GetTextOrEmpty(),
                  email->GetId());
    }
  } else {
    // The blocked step.
    email->SetProperty("blocker", "blocked");
    Count(blockedCounter);
    verdict.noted = true;
    if (verdict.allowedRecipients.GetCount() == 0) {
      CSZList none;
      // With an empty keep list no recipient qualifies, so the whole envelope is moved to
      // removedBlocked.
      verdict.remaining = RemoveRecipientsNotIn(*email, none, verdict.removedBlocked);
      if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelFull, "Blocker blocked '%s' (%s) because %s",
                    subjectForLog.GetTextOrEmpty(), email->GetId(), verdict.reason.GetTextOrEmpty());
      }
    } else {
      // If five recipients are left and two of them are on the allowed list, the other three go to
      // removedBlocked, remaining becomes 2 and the mail can travel on to those two.
      verdict.remaining = RemoveRecipientsNotIn(*email, verdict.allowedRecipients, verdict.removedBlocked);
      if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelVerbose,
                    verdict.remaining > 0 ? "Blocker blocked '%s' (%s) for all recipients except those on the "
                                            "Allowed Recipients list because %s"
                                          : "Blocker blocked '%s' (%s) because %s",
                    subjectForLog.GetTextOrEmpty(), email->GetId(), verdict.reason.GetTextOrEmpty());
      }
    }
  }

  // The notice must come before filing and deletion, as both can free the e-mail it reads from.
  SendNotice(store, *email, verdict);
  if (verdict.noted && blockedStore != nullptr && (action & kBlockerFileInStore) != 0 && store != nullptr) {
    return FileBlocked(store, email, verdict);
  }
  // Reached when the mail was not filed. The store has to drop the e-mail while the object still
  // exists; only then is it freed.
  if (verdict.RemovesEmail()) {
    if (store != nullptr) store->Delete(email);
    delete email;
    return nullptr;
  }
  return email;
}

// The first hit decides, in the order missing address, address pattern, display name phrase, so
// the verdict carries one reason. Without an address the display name is not looked at.
void CBlockerProcess::CheckSender(CEmail& email, Verdict& verdict) {
  CEmailAddress* from = email.GetFrom();
  const char* address = from != nullptr ? from->GetAddress() : nullptr;
  if (address == nullptr || *address == 0) {
    // Either setting alone is enough to block a missing address.
    if (senderAddressValid != 0 || senderDisclosed != 0) {
      verdict.Block(CStr("the sender was invalid, missing or undisclosed"),
                    CStr("Please configure your email client to send a valid replyto or from address."));
    }
    return;
  }
  // A missing list gives -1 just like no hit, so a non-negative index also proves that the list
  // exists when its pattern is quoted below.
  const int32_t index = disallowedFrom != nullptr ? disallowedFrom->FindText(address) : -1;
  if (index >= 0) {
    verdict.Block(Formatted("the sender '%s' is disallowed, it matched '%s'", address, disallowedFrom->GetAt(index)),
                  CStr("Emails from your email address are being blocked by the recipient company"));
    return;
  }
  const char* name = from->GetDisplayName();
  const int32_t phrase = senderPhrases != nullptr && name != nullptr ? senderPhrases->FindTextInside(name) : -1;
  if (phrase >= 0) {
    verdict.Block(Formatted("the disallowed phrase '%s' was found in the sender display name", senderPhrases->GetAt(phrase)),
                  CStr("Your displayed name contains a disallowed phrase"));
  }
}

// The recipient rules work on the To and Cc entries and come first; the mailer is looked at only
// if they found nothing.
void CBlockerProcess::CheckRecipientsAndMailer(CEmail& email, Verdict& verdict) {
  int32_t count = 0;
  bool undisclosed = false;
  for (int32_t i = 0; i < email.GetToCcCount(); ++i) {
    CEmailAddress* address = email.GetToCcAddress(i);
    if (address == nullptr) continue;
    const char* text = address->GetAddress();
    const char* name = address->GetDisplayName();
    // An entry with no address text does not count as a recipient, but its display name can still
    // mark the mail as undisclosed.
    if (text != nullptr && *text != 0) ++count;
    for (const char* part : {text, name}) {
      if (Contains(part, "Undisclosed") || Contains(part, "Unspecified")) undisclosed = true;
    }
  }
  if (validRecipients != 0 && count == 0) {
    verdict.Block(CStr("no valid recipients"), CStr("Please include a valid recipient"));
  } else if (undisclosedRecipients != 0 && undisclosed) {
    verdict.Block(CStr("undisclosed recipients detected"), CStr("Please disclose all recipients"));
  } else if (blockMultipleRecipients != 0 && count > multipleRecipients) {
    // The limit itself is still permitted: with multipleRecipients at 10, ten addresses pass and
    // eleven give "too many recipients, 11 recipients, 10 allowed". The casts to long match %ld on
    // platforms where int32_t is another type.
    CStr reason;
    reason.AppendFormat("too many recipients, %ld recipients, %ld allowed", static_cast<long>(count),
                        static_cast<long>(multipleRecipients));
    CStr advice;
    advice.AppendFormat("Your email has more than the allowed number of recipients (%ld)",
                        static_cast<long>(multipleRecipients));
    verdict.Block(reason, advice);
  }
  if (verdict.failing || mailers == 0) return;
  // The size leaves out the terminating zero, so nine characters including the colon are compared.
  // A mail without this header passes the mailer check, even when an allowed list is set.
  const char* mailer = email.FindHeaderValue(sizeof kXMailer - 1, kXMailer);
  if (mailer == nullptr) return;
  CStr value(mailer);
  value.Trim();
  // An allowed list takes precedence: when there is one, the disallowed list is not consulted.
  if (allowedMailers != nullptr) {
    if (allowedMailers->FindTextInside(value.GetTextOrEmpty()) < 0) {
      verdict.Block(Formatted("the mailer '%s' is not allowed", value.GetTextOrEmpty()),
                    Formatted("Your email client '%s' is not allowed", value.GetTextOrEmpty()));
    }
  } else if (disallowedMailers != nullptr && disallowedMailers->FindTextInside(value.GetTextOrEmpty()) >= 0) {
    verdict.Block(Formatted("the mailer '%s' is disallowed", value.GetTextOrEmpty()),
                  Formatted("Your email client '%s' is disallowed", value.GetTextOrEmpty()));
  }
}

bool CBlockerProcess::CheckSubject(CEmail& email, Verdict& verdict) {
  const bool any = subjectDisallowed != nullptr || subjectRequired != nullptr || subjectAllowed != nullptr;
  // Once the mail is failing, only an allowed phrase can change the outcome, so without that
  // expression there is nothing to do.
  const bool runs = verdict.failing ? subjectAllowed != nullptr : any;
  if (!runs || email.GetSubject() == nullptr) return false;
  const char* subject = email.GetDecodedSubject();
  CStr matched;
  if (subjectRequired != nullptr && !Finds(subjectRequired.get(), subject, matched)) {
    verdict.Block(CStr("no required phrase was found in the subject"),
                  CStr("A required phrase was not found in the email subject"));
  }
  // Tested after the required phrase and before the disallowed one, so that an allowed phrase
  // outweighs both as well as a block from an earlier check. Clear then lifts the block, and true
  // tells Process to skip the rest.
  if ((!verdict.failing || subjectAllowed != nullptr) && Finds(subjectAllowed.get(), subject, matched)) {
    verdict.Clear();
    return true;
  }
  if (!verdict.failing && Finds(subjectDisallowed.get(), subject, matched)) {
    verdict.Block(Formatted("the disallowed phrase '%s' was found in the subject", matched.GetTextOrEmpty()),
                  Formatted("The disallowed phrase '%s' was found in the subject, please remove it and try again.",
                            matched.GetTextOrEmpty()));
  }
  return false;
}

// Reads the decoded text window by window until a disallowed phrase is found, the text ends or the
// configured amount is reached, then goes on to the attachments. Found flags live across windows,
// so a required phrase may be in any window read.
void CBlockerProcess::CheckContent(CEmail& email, Verdict& verdict) {
  bool allowedFound = false;
  if (contentDisallowed != nullptr || contentRequired != nullptr || contentAllowed != nullptr) {
    bool requiredFound = false;
    const int64_t upTo = static_cast<int64_t>(checkMaxUpTo) * 1024;
    int64_t scanned = 0;
    int32_t offset = 0;
    CStr matched;
    // The amount is tested between windows, so a window once begun is matched whole. With
    // checkMaxUpTo at 200 the limit is 204800 bytes: after the first full window 131072 are
    // scanned and a second is read, after which 262144 ends the loop. Overlapping bytes are
    // counted twice.
    while (scanned < upTo && !verdict.failing) {
      std::unique_ptr<CStr> window =
          email.GetDecodedText(kContentKinds, kContentEncodings, offset, kBlockerContentWindow, true);
      if (window == nullptr) break;
      if (!requiredFound && Finds(contentRequired.get(), *window, matched)) requiredFound = true;
      // Must precede the disallowed test: an allowed phrase in this or an earlier window keeps
      // disallowed phrases from blocking.
      if (!allowedFound && Finds(contentAllowed.get(), *window, matched)) allowedFound = true;
      if (!allowedFound && Finds(contentDisallowed.get(), *window, matched)) {
        verdict.Block(
            Formatted("the disallowed phrase '%s' was found in the contents", matched.GetTextOrEmpty()),
            Formatted("The disallowed phrase '%s' was found in the contents, please remove it and try again.",
                      matched.GetTextOrEmpty()));
      }
      const int32_t length = window->GetLength();
      scanned += length;
      // A window that was not filled means the text has ended.
      if (length < kBlockerContentWindow) break;
      // With an overlap of 256 the second window starts at 130816. A 20-byte phrase at 131060 is
      // cut by the first window's end but lies whole in the second, at 244. Should the overlap
      // reach the window's length, the step falls back to the full length so that the offset still
      // moves forward.
      const int32_t step = length - contentOverlap;
      offset += step > 0 ? step : length;
    }
    if (allowedFound && verdict.failing) verdict.Clear();
    // Unlike in the subject, an allowed phrase does not make up for a missing required one here.
    if (contentRequired != nullptr && !requiredFound) {
      verdict.Block(CStr("no required phrase was found in the contents"),
                    CStr("A required phrase was not found in the email contents"));
    }
  }
  // Placed outside the block above so that attachments are checked even when no content phrases
  // are configured; an allowed content phrase skips them.
  if (!verdict.failing && !allowedFound) CheckAttachments(email, verdict);
}

void CBlockerProcess::CheckAttachments(CEmail& email, Verdict& verdict) {
  if (attachments == 0 || attachmentMatches == nullptr) return;
  for (CMimePart* part = email.FindFirstAttachment(0); part != nullptr; part = email.FindNextAttachment(part, 0)) {
    const char* extension = part->GetAttachmentExtension();
    if (extension == nullptr || attachmentMatches->FindText(extension) < 0) continue;
    const char* name = part->GetAttachmentNameText();
    CStr fileName(name != nullptr ? name : "");
    // Any mode other than removal blocks on the first matching file and leaves the remaining parts
    // unexamined.
    if (attachments != kBlockerRemoveAttachments) {
      verdict.Block(Formatted("the file '%s' was attached", fileName.GetTextOrEmpty()),
                    Formatted("The email was blocked because of the attached file '%s'", fileName.GetTextOrEmpty()));
      return;
    }
    // In removal mode the loop continues, so several files can go. Each gets its own line in the
    // body, while the verdict's reason and advice name the last one: after removing two files, the
    // body has two notes and the reason mentions the second.
    part->Deactivate();
    email.SetProperty("blocker", "removed attachment");
    email.SetModified(1);
    verdict.reason = Formatted("the file '%s' was removed", fileName.GetTextOrEmpty());
    verdict.advice = Formatted("The attachment '%s' was removed", fileName.GetTextOrEmpty());
    CStr note("\r\n");
    note.Append(verdict.advice.GetTextOrEmpty());
    note.Append("\r\n");
    email.AppendTextToBody(note, false);
    // The mail is not failing and can be delivered without the file, but this flag makes it
    // eligible for the Blocked store.
    verdict.noted = true;
  }
  // Behind a bound of the parser no file name was read: such a mail is blocked as one
  // with a blocked file, in both modes, since what was never seen cannot be removed.
  if (!email.IsSeenWhole()) {
    verdict.Block(CStr("the email has more parts or levels than can be read, so its files were not all checked"),
                  CStr("The email was blocked because it has more parts or levels than can be checked"));
  }
}
