// CPOP3Manager, delivery of downloaded messages (see pop3_manager.h): who receives a
// downloaded message (candidates from its headers, the account's routes, rewriting and
// local-recipient check), its envelope sender, and the hand-over into the In store.
//
// Security: every address comes from a message that a remote server delivered; each is
// parsed and checked against the account's domains before it can become a recipient.
#include <strings.h>

#include <cstring>
#include <string>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/retrieval/eml_job.h"
#include "mailserver/retrieval/eml_uid_list.h"
#include "mailserver/retrieval/pop3_manager.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/objects/store_writer_pool.h"
#include "shared/stores/email_store.h"

namespace {

// Text opened by one of these characters ends only at the same character, so an apostrophe inside
// a double-quoted name does not end the quoting.
constexpr char kQuoteCharacters[] = "\"'`\x92";

// Strips every leading and trailing character found in set; text made up only of such characters
// gives "". Once a first kept character is found, the search from the end must find one too, so
// the length needs no second check.
std::string Trimmed(const std::string& text, const char* set) {
  const size_t start = text.find_first_not_of(set);
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(set) - start + 1);
}

// Without an '@', find answers npos and the whole text comes back; "@x.org" gives "".
std::string LocalPart(const std::string& address) { return address.substr(0, address.find('@')); }

std::string Joined(const CSZList& list, const char* separator) {
  std::string joined;
  for (int32_t index = 0; index < list.GetCount(); index++) {
    if (index > 0) joined += separator;
    joined += list.GetAt(index);
  }
  return joined;
}

// An empty entry or "*" stands for every domain and matches even when domain is null. Other
// entries are compared whole and without case, so "example.com" does not match "mail.example.com".
// An empty list matches nothing.
bool DomainListed(const CSZList& domains, const char* domain) {
  for (int32_t index = 0; index < domains.GetCount(); index++) {
    const char* entry = domains.GetAt(index);
    if (*entry == 0 || std::strcmp(entry, "*") == 0) return true;
    if (domain != nullptr && strcasecmp(entry, domain) == 0) return true;
  }
  return false;
}

bool AllDomains(const CSZList& domains) {
  for (int32_t index = 0; index < domains.GetCount(); index++) {
    const char* entry = domains.GetAt(index);
    if (*entry == 0 || std::strcmp(entry, "*") == 0) return true;
  }
  return false;
}

// The text may hold a subject or address from the message, so it is passed as an argument and
// never as the format; a '%' in it stays plain text. Callers start the text with a blank to part
// it from the label.
void LogRoute(CLogFile* log, const CPOP3Account& account, const std::string& text) {
  if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelFull, "%s%s", account.label.GetTextOrEmpty(), text.c_str());
}

}  // namespace

// DeliverRetrievedMessage dereferences the e-mail at once, so the null check here is its
// precondition. The two unnamed arguments are ignored.
int32_t CPOP3Manager::DeliverMessage(const char* accountUid, const char*, const char*, CEmlUIDMsg* entry,
                                     std::unique_ptr<CEmail>& email, const char* flags, const char* date) {
  CPOP3Account* account = FindAccount(accountUid);
  if (account == nullptr || email == nullptr) return kEmlStoreFailed;
  return DeliverRetrievedMessage(entry, email, *account, flags, date);
}

// Sole gate for addresses taken from headers: the text must parse to an address with an '@', its
// domain must be listed for the account, and it must be new to the list. A null or blank text is
// dropped quietly, so callers can pass lookup results unchecked. With an empty domain list nothing
// gets through.
void CPOP3Manager::AddCandidate(CPOP3Account& account, CSZList& candidates, const char* text, const char* source) {
  const std::string trimmed = Trimmed(text != nullptr ? text : "", " \t\r\n");
  if (trimmed.empty()) return;
  CEmailAddress address(trimmed.c_str(), nullptr);
  const char* parsed = address.GetAddress();
  if (parsed == nullptr || std::strchr(parsed, '@') == nullptr) return;
  if (!AllDomains(account.domains) && !DomainListed(account.domains, address.GetDomain())) return;
  // One address often appears in several headers. Compared without case, it is added once, in the
  // spelling seen first, and is therefore routed once.
  if (candidates.FindNoCase(parsed) >= 0) return;
  candidates.Add(parsed);
  if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
    log->Printf(kLogKindMessage, kLogLevelDebug, "%s Adding '%s' recipient '%s' for email",
                account.label.GetTextOrEmpty(), source, parsed);
  }
}

// Reads every header line that starts with name, not just the first. The comparison uses
// prefixLength while the value starts at strlen(name), so the two must agree.
void CPOP3Manager::AddCandidatesFromHeader(CPOP3Account& account, CEmail& email, CSZList& candidates,
                                           int32_t prefixLength, const char* name, const char* source) {
  for (int32_t index = 0; index < email.GetHeaderLineCount(); index++) {
    const char* line = email.GetHeaderLine(index);
    if (line == nullptr || strncasecmp(line, name, static_cast<size_t>(prefixLength)) != 0) continue;
    // Pieces at ',' and ';' outside quoted text.
    std::string piece;
    char quote = 0;
    for (const char* c = line + std::strlen(name);; ++c) {
      // The zero is tested regardless of the quote state, so an unclosed quote cannot carry the
      // scan past the end of the line; the rest then counts as one piece.
      if (*c == 0 || (quote == 0 && (*c == ',' || *c == ';'))) {
        AddCandidate(account, candidates, piece.c_str(), source);
        piece.clear();
        if (*c == 0) break;
        continue;
      }
      if (quote != 0 && *c == quote) {
        quote = 0;
      } else if (quote == 0 && std::strchr(kQuoteCharacters, *c) != nullptr) {
        quote = *c;
      }
      // Quote characters stay in the piece, so CEmailAddress gets the display name and address as
      // they were written.
      piece += *c;
    }
  }
}

// The sources add up instead of replacing each other: a later one still runs when an earlier one
// found addresses, and AddCandidate drops the repeats. The order only decides which spelling is
// kept and the order of the list.
void CPOP3Manager::CollectCandidates(CPOP3Account& account, CEmail& email, CSZList& candidates) {
  if (account.useDeliveredTo) {
    CSZList* listed = email.GetDeliveredToList();
    // Envelope-To is a fallback, read only when there is no Delivered-To entry.
    if (listed == nullptr || listed->GetCount() == 0) listed = email.GetEnvelopeToList();
    for (int32_t index = 0; listed != nullptr && index < listed->GetCount(); index++) {
      AddCandidate(account, candidates, listed->GetAt(index), "Delivered/Envelope-To");
    }
  }
  const CSZList* fields = account.headerFields.get();
  for (int32_t field = 0; fields != nullptr && field < fields->GetCount(); field++) {
    const char* name = fields->GetAt(field);
    const int32_t length = static_cast<int32_t>(std::strlen(name));
    // A comparison over zero characters matches every header line, so an empty field name must be
    // skipped.
    if (length == 0) continue;
    for (int32_t index = 0; index < email.GetHeaderLineCount(); index++) {
      const char* line = email.GetHeaderLine(index);
      if (line == nullptr || strncasecmp(line, name, static_cast<size_t>(length)) != 0) continue;
      std::string value = Trimmed(line + length, account.collectHeaderFields ? ": \t\r\n" : ": \t\r\n<>");
      value = value.substr(0, value.find_first_of(" \t"));
      if (!account.collectHeaderFields) value = Trimmed(value, "<>");
      if (IsValidAddressText(value.c_str(), false)) {
        std::string source = account.collectHeaderFields ? line : name;
        source = source.substr(0, std::min(source.size(), source.find_last_of(": ")));
        AddCandidate(account, candidates, value.c_str(), source.c_str());
      }
      // Without collectHeaderFields only the first line matching the name counts, even when its
      // value was no valid address.
      if (!account.collectHeaderFields) break;
    }
  }
  if (account.useToCcBcc) {
    AddCandidatesFromHeader(account, email, candidates, 3, "To:", "To");
    AddCandidatesFromHeader(account, email, candidates, 3, "Cc:", "Cc");
    AddCandidatesFromHeader(account, email, candidates, 4, "Bcc:", "Bcc");
  }
  // One lookup for each configured domain: the entry "x.org" asks for "*@x.org". The result passes
  // the same checks as any other candidate.
  for (int32_t index = 0; index < account.domains.GetCount(); index++) {
    const std::string pattern = std::string("*@") + account.domains.GetAt(index);
    AddCandidate(account, candidates, email.GetReceivedForAddress(pattern.c_str()), "Received for");
  }
}

// Turns each candidate into recipients. Recipient, subject and sender routes are all consulted and
// their targets add up; only if none of them gave a target does the account's recipient pattern,
// or else the candidate itself, apply. Subject and sender routes do not depend on the candidate,
// yet they run only when there is at least one.
void CPOP3Manager::RouteCandidates(CPOP3Account& account, CEmail& email, const CSZList& candidates) {
  const std::string recipientText = account.recipient.GetTextOrEmpty();
  const char* subject = email.GetDecodedSubject();
  for (int32_t index = 0; index < candidates.GetCount(); index++) {
    const std::string candidate = candidates.GetAt(index);
    bool routed = false;
    const auto addTargets = [&](const CWildcardNameEntry* entry, const std::string& line) {
      // An entry without targets leaves routed false, so the candidate still reaches the rewriting
      // below instead of being lost.
      if (entry == nullptr || entry->targets == nullptr || entry->targets->GetCount() == 0) return;
      for (int32_t target = 0; target < entry->targets->GetCount(); target++) {
        account.AddRecipientTo(email, entry->targets->GetAt(target));
      }
      LogRoute(log, account, line + Joined(*entry->targets, ",") + "'");
      routed = true;
    };
    if (account.recipientRoutes != nullptr) {
      addTargets(account.recipientRoutes->Find(candidate.c_str()), " Routing '" + candidate + "' to '");
    }
    if (account.subjectRoutes != nullptr && subject != nullptr && *subject != 0) {
      const CWildcardNameEntry* entry = account.subjectRoutes->Find(subject);
      if (entry != nullptr) {
        addTargets(entry, std::string(" Subject Route '") + entry->key + "' routing '" + subject + "' to '");
      }
    }
    if (account.senderRoutes != nullptr) {
      const char* from = email.GetFromAddressText();
      const CWildcardNameEntry* entry = from != nullptr && *from != 0 ? account.senderRoutes->Find(from) : nullptr;
      // The display name is tried when the From address is missing or has no route, so a route for
      // the address wins over one for the name.
      if (entry == nullptr) entry = account.senderRoutes->Find(email.GetFromDisplayName());
      if (entry != nullptr) {
        addTargets(entry, std::string(" Sender Route '") + entry->key + "' routing '" + (from != nullptr ? from : "") +
                              "' to '");
      }
    }
    if (routed) continue;
    const std::string local = LocalPart(candidate);
    if (local.empty()) continue;
    if (recipientText.rfind("*@", 0) == 0) {
      const std::string rewritten = local + recipientText.substr(1);
      account.AddRecipientTo(email, rewritten.c_str());
      LogRoute(log, account, " Rewriting domain '" + candidate + "' to '" + rewritten + "'");
    } else if (recipientText.find("<localpart>") != std::string::npos) {
      std::string rewritten = recipientText;
      for (size_t at = rewritten.find("<localpart>"); at != std::string::npos;
           at = rewritten.find("<localpart>", at + local.size())) {
        rewritten.replace(at, 11, local);
      }
      account.AddRecipientTo(email, rewritten.c_str());
      LogRoute(log, account, " Rewriting address '" + candidate + "' to '" + rewritten + "'");
    } else {
      account.AddRecipientTo(email, candidate.c_str());
    }
  }
}

// Takes the whole recipient list off the message and adds back only the addresses found in
// localRecipients, which the caller must have checked for null. As it runs after the routing,
// route targets are tested too, not just addresses from headers.
void CPOP3Manager::KeepListedRecipients(CPOP3Account& account, CEmail& email) {
  std::unique_ptr<CSZList> recipients = email.TakeRecipientList();
  for (int32_t index = 0; recipients != nullptr && index < recipients->GetCount(); index++) {
    const char* address = recipients->GetAt(index);
    if (localRecipients->Find(address) != nullptr) {
      account.AddRecipientTo(email, address);
      if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelFull, "%s Valid, listed internal recipient : '%s'",
                    account.label.GetTextOrEmpty(), address);
      }
    } else if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "%s Invalid, unlisted internal recipient : '%s'",
                  account.label.GetTextOrEmpty(), address);
    }
  }
}

// Picks the first that applies: the fixed sender if forced, a valid Return-Path, a valid From
// address, the fixed sender unforced, and last a name made from the account. A fixed sender of
// "NONE" means an empty envelope sender. Forcing has no effect while the fixed sender is empty.
void CPOP3Manager::SetEnvelopeSender(CPOP3Account& account, CEmail& email) {
  const char* fixed = account.sender.GetTextOrEmpty();
  std::string chosen;
  if (account.forceSender && *fixed != 0) {
    chosen = std::strcmp(fixed, "NONE") == 0 ? "" : fixed;
  } else {
    const char* returnPath = email.GetReturnPath();
    const char* from = email.GetFromAddressText();
    if (returnPath != nullptr && IsValidAddressText(returnPath, true)) {
      chosen = returnPath;
    } else if (from != nullptr && IsValidAddressText(from, false)) {
      chosen = from;
    } else if (*fixed != 0) {
      chosen = std::strcmp(fixed, "NONE") == 0 ? "" : fixed;
    } else {
      const std::string address = account.email.GetTextOrEmpty();
      chosen = std::string("POP3") + (address.find('@') != std::string::npos ? "_" : "@") + address;
      for (char& c : chosen) {
        if (c == '*') c = '_';
      }
    }
  }
  email.SetSender(chosen.c_str());
}

// Hands ownership of the e-mail to the store, so the caller must not touch the message afterwards.
// Without a store it answers false and the caller still owns the e-mail.
bool CPOP3Manager::StoreDelivered(std::unique_ptr<CEmail>& email) {
  if (inStore == nullptr) return false;
  std::shared_ptr<CStoreCommitTicket> ticket = inStore->AcceptRecord(std::move(email));
  // The server may delete the message once this answers: its record must be on the disk.
  ticket->Wait();
  return ticket->Succeeded();
}

// Settles recipients and sender first, then exports, then stores. The message reference is valid
// only until the e-mail is reset or handed to the store, so every change and every read of it must
// come before that. On a failed export the e-mail stays with the caller and nothing has entered
// the store.
int32_t CPOP3Manager::DeliverRetrievedMessage(CEmlUIDMsg* entry, std::unique_ptr<CEmail>& email,
                                              CPOP3Account& account, const char* flags, const char* date) {
  CEmail& message = *email;
  message.SetHeader("X-QZV-IMAPFlags:", flags != nullptr ? flags : "");
  message.SetHeader("X-QZV-IMAPDate:", date != nullptr ? date : "");
  message.ClearRecipients();
  const std::string recipientText = account.recipient.GetTextOrEmpty();
  CSZList candidates;
  // Headers are searched only if the recipient setting leaves the address open: a catch-all
  // account with domains whose setting is empty or starts with "*@", or any setting with
  // "<localpart>", catch-all or not.
  if ((account.catchAll && account.domains.GetCount() > 0 &&
       (recipientText.empty() || recipientText.rfind("*@", 0) == 0)) ||
      recipientText.find("<localpart>") != std::string::npos) {
    CollectCandidates(account, message, candidates);
  }
  // The remaining case, fixed recipients. Candidates is still empty here, so the duplicate check
  // only works within this text. The addresses come from the account's settings and therefore skip
  // the domain check of AddCandidate, but they do pass through the routes.
  if (!recipientText.empty() && recipientText.find("<localpart>") == std::string::npos &&
      recipientText.rfind("*@", 0) != 0) {
    std::string piece;
    for (const char* c = recipientText.c_str();; ++c) {
      const bool separator = *c == 0 || (recipientText.find(',') != std::string::npos && (*c == ',' || *c == ' '));
      if (separator) {
        if (IsValidAddressText(piece.c_str(), false) && candidates.FindNoCase(piece.c_str()) < 0) {
          candidates.Add(piece.c_str());
        }
        piece.clear();
        if (*c == 0) break;
      } else {
        piece += *c;
      }
    }
  }
  // Must follow CollectCandidates, which reads To and Cc, and precede the export and the store,
  // which take the message as it is then.
  if (account.removeToCc) message.ClearToAndCc();
  if (candidates.GetCount() > 0) {
    message.ClearRecipients();
    RouteCandidates(account, message, candidates);
  }
  // Runs before the default recipient is added, so that address is not itself held against the
  // local list.
  if (account.restrictToLocal && localRecipients != nullptr) KeepListedRecipients(account, message);
  if (message.GetRecipientCount() == 0 && account.unresolvedForward.GetLength() > 0) {
    account.AddRecipientTo(message, account.unresolvedForward.GetTextOrEmpty());
    if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelFull)) {
      log->Printf(kLogKindMessage, kLogLevelFull,
                  "%s Recipient unresolved, forwarding to the configured default recipient '%s'",
                  account.label.GetTextOrEmpty(), account.unresolvedForward.GetTextOrEmpty());
    }
  }
  // The log line below and the "<sndr>" tag of export file names read this sender, so it is set
  // before both.
  SetEnvelopeSender(account, message);
  // Whole kilobytes, rounded down: 2500 bytes add 2 and 1000 bytes add 0. Messages that end
  // without a recipient are counted as well.
  if (kilobyteCounter != nullptr) kilobyteCounter->Add(static_cast<int32_t>(message.GetSize() / 1024));
  const char* folder = entry != nullptr && entry->GetFolder() != nullptr ? entry->GetFolder() : "";
  const char* uid = entry != nullptr && entry->GetUid() != nullptr ? entry->GetUid() : "";
  if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
    std::string recipients;
    for (int32_t index = 0; index < message.GetRecipientCount(); index++) {
      if (index > 0) recipients += ", ";
      recipients += message.GetRecipient(index);
    }
    if (recipients.empty()) recipients = "No recipients found! Check configuration";
    log->Printf(kLogKindMessage, kLogLevelDebug, "%s retrieved message UID '%s%s' (Sender: %s, Recipients: %s)",
                account.label.GetTextOrEmpty(), folder, uid,
                message.GetSenderAddress() != nullptr ? message.GetSenderAddress() : "", recipients.c_str());
  } else if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelVerbose)) {
    log->Printf(kLogKindMessage, kLogLevelVerbose, "%s retrieved message UID '%s%s' ", account.label.GetTextOrEmpty(),
                folder, uid);
  }
  if (message.GetRecipientCount() == 0) {
    // The record is never completed: its temporary file goes with the e-mail.
    email.reset();
    return kEmlNoLocalRecipient;
  }
  message.SetProperty("trust", "untrusted");
  message.SetProperty("src", account.protocol == kImapProtocol ? "imap" : "pop3");
  if (account.folderTag && account.folderTagName.GetLength() > 0) {
    std::string name = account.folderTagName.GetTextOrEmpty();
    // back() needs a name that is not empty, which the length check above ensures. "X-Folder"
    // becomes "X-Folder:", and a name that has its colon is left alone.
    if (name.back() != ':') name += ':';
    message.SetHeader(name.c_str(), *folder != 0 ? folder : "INBOX");
  }
  bool exported = false;
  if (account.exportMessage) {
    if (ExportMessage(&message, account.exportFolder.GetTextOrEmpty(), account.exportFormat.GetTextOrEmpty(),
                      account.exportNameTemplate.GetTextOrEmpty(), account.exportNameLength) != 0) {
      return kEmlStoreFailed;
    }
    exported = true;
  }
  if (account.exportAttachments) {
    if (ExportAttachments(&message, account.attachmentPatterns.get(), account.attachmentFolder.GetTextOrEmpty(),
                          account.attachmentNameTemplate.GetTextOrEmpty(), account.attachmentNameLength) != 0) {
      return kEmlStoreFailed;
    }
    exported = true;
  }
  // With no export configured the message is stored whatever forwardIntoPipeline says; that
  // setting matters only after an export.
  if (account.forwardIntoPipeline || !exported) {
    if (!StoreDelivered(email)) return kEmlStoreFailed;
  } else {
    // Exported only: the files are on the disk, the record is never completed.
    email.reset();
  }
  if (downloadedCounter != nullptr) downloadedCounter->Add(1);
  return 0;
}
