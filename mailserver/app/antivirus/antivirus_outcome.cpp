// CAntivirusProcess: what becomes of a checked e-mail: the notification to the
// administrators (and, when chosen, the sender and recipients), the disposal (deleted,
// moved to the Infected store, or passed on with a copy kept there) and the warning when
// the Infected store reaches its count.
#include <cstring>
#include <memory>
#include <string>

#include "mailserver/app/antivirus/antivirus_findings.h"
#include "mailserver/app/antivirus/antivirus_process.h"
#include "mailserver/app/processes/store_alert.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/application/service_application.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"
#include "shared/platform/cert_text.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"

namespace {

// Set as the "systype" property of a notification and also passed on with the store warning, so
// both kinds of mail carry the same type.
constexpr char kSystemType[] = "virusalert";

// Building a std::string from a null pointer is undefined, so texts that may be null go through
// here and become empty.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

void Assign(CStr& out, const std::string& text) { out.SetBytes(static_cast<int32_t>(text.size()), text.data()); }

// The first text that begins with lead up to the next ">": with a value, what stands
// between lead and the character before ">" (the "/" of "/>") followed by the value;
// without one, a blank.
void ReplaceLeadTag(std::string& text, const char* lead, const std::string& value) {
  const size_t start = text.find(lead);
  if (start == std::string::npos) return;
  const size_t close = text.find('>', start);
  if (close == std::string::npos) return;
  const size_t from = start + std::strlen(lead);
  std::string replacement = " ";
  // With lead "<virus" and value "X", "<virus name: />" becomes " name: X". For "<virus>" and
  // "<virus/>" nothing stands in between and the value is used alone; the test on close also keeps
  // the unsigned length from wrapping below zero. Only the first match is replaced.
  if (!value.empty()) replacement = (close > from + 1 ? text.substr(from, close - 1 - from) : std::string()) + value;
  text.replace(start, close - start + 1, replacement);
}

void ReplaceEvery(std::string& text, const char* tag, const std::string& value) {
  const size_t length = std::strlen(tag);
  // The search goes on behind the inserted value, so a value that contains the tag itself, such as
  // a subject with "<subject>" in it, is not expanded again and the loop ends. The tag must not be
  // empty.
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + value.size())) {
    text.replace(at, length, value);
  }
}

// A header value on one line.
std::string OneLine(std::string text) {
  // A line break inside a name or subject would end the header line and let the rest be read as
  // further headers. Each one becomes a blank, so the length stays the same and CR LF gives two
  // blanks.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// Takes what follows the last '@', since a quoted local part may contain one too. A null address
// or one without '@' gives an empty string.
std::string DomainOf(const char* address) {
  const char* at = address != nullptr ? std::strrchr(address, '@') : nullptr;
  return at != nullptr ? at + 1 : "";
}

}  // namespace

const char* CAntivirusProcess::Subject(CEmail& email) const {
  const char* subject = email.GetSubject();
  return subject != nullptr ? subject : "";
}

void CAntivirusProcess::Count(CStatCounter* counter) const {
  if (counter != nullptr) counter->Add(1);
}

void CAntivirusProcess::ExpandNotificationTags(CEmail& email, const Findings& findings, CStr& body) {
  std::string text = Text(body.GetTextOrEmpty());
  std::string virusList;
  // Relies on the two lists being parallel: entry i of both belongs to the same attachment and
  // makes one "name : virus" line.
  for (int32_t i = 0; i < findings.infectedNames.GetCount(); ++i) {
    virusList += Text(findings.infectedNames.GetAt(i)) + " : " + Text(findings.virusNames.GetAt(i)) + "\r\n";
  }
  const std::string typeName = Text(findings.typeName.GetTextOrEmpty());
  std::string to;
  const int32_t toCount = email.GetToCount();
  for (int32_t i = 0; i < email.GetRecipientCount(); ++i) {
    to += Text(email.GetRecipient(i)) + ",";
    // Each recipient is followed by a comma, and the line breaks only between the To: recipients.
    // With three recipients, all in To:, the text is "a,", "b,", "c," on three lines; with only
    // the first in To: it is "a,b,c," on one.
    if (i < toCount - 1) to += "\r\n";
  }
  ReplaceEvery(text, "<domain>", Text(GetPrimaryDomain()));
  ReplaceEvery(text, "<recipientdomain>", DomainOf(email.GetRecipientCount() > 0 ? email.GetRecipient(0) : nullptr));
  // The lead form runs first and takes the first tag, whether it carries text or is a plain
  // "<virus>"; with an empty value it leaves a blank. The plain replacements that follow deal with
  // the remaining tags.
  ReplaceLeadTag(text, "<virus", virusList);
  ReplaceLeadTag(text, "<attachment", typeName);
  ReplaceEvery(text, "<virus>", virusList);
  ReplaceEvery(text, "<attachment>", typeName);
  ReplaceEvery(text, "<subject>", Text(email.GetDecodedSubject()));
  ReplaceEvery(text, "<from>", Text(email.GetSenderAddress()));
  ReplaceEvery(text, "<to>", to);
  Assign(body, text);
}

void CAntivirusProcess::SendNotification(CEmailStore* store, CEmail& email, const Findings& findings) {
  const CSZList* admins = GetAdminAddresses();
  // An administrator is required even when only the sender or the recipients are to be told,
  // because the first one is the envelope sender and the fallback for the From address.
  if (enableAlert == 0 || store == nullptr || admins == nullptr || admins->GetCount() == 0) return;
  const std::string firstAdmin = Text(admins->GetAt(0));
  const CServiceApplication* owner = GetOwner();
  const std::string product = Text(owner != nullptr ? owner->GetProductName() : nullptr);

  const std::string fromName = alertFromName.GetLength() > 0 ? alertFromName.GetTextOrEmpty() : "Postmaster";
  const std::string fromAddress = alertSender.GetLength() > 0 ? alertSender.GetTextOrEmpty() : firstAdmin;
  std::string subject;
  if (alertSubject.GetLength() == 0) {
    subject = "Virus warning: '" + Text(Subject(email)) + "'";
  } else {
    subject = alertSubject.GetTextOrEmpty();
    ReplaceEvery(subject, "<subject>", Subject(email));
  }
  CStr body;
  if (alertMessage.GetLength() == 0) {
    // Blocked takes precedence over marked; an e-mail that is neither was changed in some other
    // way, so it is called modified.
    const char* action = findings.allowed == 0 ? "Blocked - %s" : findings.marked != 0 ? "Marked - %s" : "Modified - %s";
    CStr details;
    details.Format(action, findings.blockText.GetTextOrEmpty());
    body.Format("This is an automatic notification from your installation of %s.\r\n\r\nDetails: <action>\r\n\r\n",
                product.c_str());
    // The block text goes in before ExpandNotificationTags runs, so tags inside it are expanded
    // along with those of the body.
    body.ReplaceAll("<action>", details.GetTextOrEmpty());
  } else {
    body = alertMessage;
  }
  ExpandNotificationTags(email, findings, body);

  // Envelope and To: the sender as a To: recipient when chosen; then the first
  // administrator and the first recipient of the e-mail in To: unless the sender is
  // there, every further one in the envelope only.
  std::string toLine;
  CSZList envelope;
  auto addTo = [&](const std::string& address) {
    if (!toLine.empty()) toLine += ", ";
    toLine += address;
  };
  bool senderAdded = false;
  const std::string sender = Text(email.GetSenderAddress());
  if ((alertTo & kAlertSender) != 0 && !sender.empty()) {
    addTo(sender);
    envelope.Add(sender.c_str());
    senderAdded = true;
  }
  // With administrators a1, a2 and recipients r1, r2, To: shows a1 and r1 while all four are in
  // the envelope; once the sender was added, To: shows the sender alone. A list whose first
  // address is empty puts none in To:. An address found in both lists is added twice.
  auto addList = [&](auto count, auto at) {
    for (int32_t i = 0; i < count; ++i) {
      const std::string address = Text(at(i));
      if (address.empty()) continue;
      if (i == 0 && !senderAdded) addTo(address);
      envelope.Add(address.c_str());
    }
  };
  if ((alertTo & kAlertAdministrators) != 0) addList(admins->GetCount(), [&](int32_t i) { return admins->GetAt(i); });
  if ((alertTo & kAlertRecipients) != 0) {
    addList(email.GetRecipientCount(), [&](int32_t i) { return email.GetRecipient(i); });
  }
  if (envelope.GetCount() == 0) return;

  std::string message = "From: \"" + OneLine(fromName) + "\" <" + OneLine(fromAddress) + ">\r\n";
  if (!toLine.empty()) message += "To: " + OneLine(toLine) + "\r\n";
  // Subject and body are both converted because the header written below declares the text to be
  // UTF-8.
  message += "Subject: " + CertTextToUtf8(OneLine(subject)) + "\r\n";
  message += std::string("Auto-Submitted: auto-generated\r\nX-QZV-AutoGenerated: ") + kAntivirusKey +
             "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
             "Content-Transfer-Encoding: 8bit\r\n\r\n";
  message += CertTextToUtf8(Text(body.GetTextOrEmpty()));
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(static_cast<int32_t>(message.size()), message.data());
  // Writing leaves the position at the end of the stream; the import has to read from the start.
  stream->Rewind();
  auto notification = std::make_unique<CEmail>();
  if (!notification->ImportRawMessage(0, static_cast<int64_t>(message.size()), std::move(stream))) return;
  notification->SetSender(firstAdmin.c_str());
  // Drops whatever recipients the import took from the To: line, so delivery follows the envelope
  // list exactly and each address is not added a second time.
  notification->ClearRecipients();
  for (int32_t i = 0; i < envelope.GetCount(); ++i) notification->AddRecipient(envelope.GetAt(i));
  notification->SetProperty("systype", kSystemType);
  // A notification that cannot be stored is left out.
  if (store->AddEmail(notification.get()) != 0) return;
  HandDirect(store, std::move(notification));
}

// Takes over a blocked e-mail: it is deleted in memory and null is returned. Otherwise the same
// pointer comes back and still belongs to the caller, who must therefore go on with the returned
// value only.
CEmail* CAntivirusProcess::Dispose(CEmailStore* store, CEmail* email, Findings& findings, bool subjectMarked) {
  CLogFile* log = GetLog();
  if (findings.allowed == 0) {
    bool kept = false;
    if (findings.quarantine != 0 && infectedStore != nullptr) {
      email->SetProperty("action", "blocked");
      // Only a move that returns 0 counts as kept. Without a store, or when the move fails, the
      // e-mail falls through to deletion below, so a blocked e-mail is not passed on in any case.
      kept = store != nullptr && store->MoveTo(email, infectedStore.get(), 1) == 0;
      if (!kept && log != nullptr) {
        log->Printf(1, 1, "Antivirus could not move '%s' to the Infected store", email->GetId());
      }
    }
    if (!kept) {
      // A blocked e-mail that no store keeps goes.
      if (store != nullptr) store->Delete(email);
      Count(deletedCounter);
    }
    delete email;
    // Only a successful move can have raised the count. The e-mail no longer exists at this point,
    // so nothing here may use it.
    if (kept) SendWarningAtCount(store);
    return nullptr;
  }
  if (findings.quarantine != 0 && infectedStore != nullptr) {
    email->SetProperty("action", subjectMarked ? "marked" : "detached");
    email->SetModified(1);
    // AddEmail stands first in the condition, so the copy is made even when there is no log. A
    // failure is only logged, and the e-mail is still passed on.
    if (infectedStore->AddEmail(email) != 0 && log != nullptr) {
      log->Printf(1, 1, "Antivirus could not keep a copy of '%s' in the Infected store", email->GetId());
    }
    // Set again after the copy, so the e-mail leaves here flagged as modified whatever storing it
    // did to the flag.
    email->SetModified(1);
    SendWarningAtCount(store);
  }
  return email;
}

void CAntivirusProcess::SendWarningAtCount(CEmailStore* store) {
  // Tests for equality so that one crossing gives one warning: with alertAfter 100, a store
  // growing 99, 100, 101 warns at 100 only. If it is emptied and reaches 100 again, it warns
  // again.
  if (alertOnCount == 0 || infectedStore == nullptr || infectedStore->GetQueue().GetCount() != alertAfter) return;
  SendStoreAlert(*this, store, "Antivirus Quarantine contains more than %ld suspect emails.",
                 "The virus Quarantine store contains more than %ld suspect emails.", alertAfter, kAntivirusKey,
                 kSystemType);
}
