// CNDREmail: filling a report's templates from the returned e-mail and building its
// parts. See ndr_email.h.
#include "mailserver/app/ndr/ndr_email.h"

#include <iterator>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/addresses/email_address_list.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/mime/mime_entity.h"

namespace {

// Each Expand method writes its recipients twice, as display text for the "to" tag and as a status
// list, fills the reason tag and ends in ExpandTemplates, which fills the other tags, sets the
// subject and adds the parts. Templates are changed in place and parts are added to the report
// itself, so a report is expanded once, after SetTemplates and any ReplaceTag. WriteToStore comes
// last, because it copies the recipients and properties set by then.
constexpr char kUnknownError[] = "Unknown error";

// The tags that match without regard to case, in the order they are filled.
constexpr const char* kCaseFreeTags[] = {"<subject>", "<date>", "<size>", "<to>", "<from>"};

void ReplaceCaseFree(CStr& text, const char* tag, const char* value) {
  text.ReplaceAllUsing(tag, value, StrFindNoCaseForwarder);
}

// A header value may not end its line: line breaks and other control bytes become blanks.
void BlankControls(CStr& text) {
  for (int32_t i = 0; i < text.GetLength(); ++i) {
    // The cast keeps UTF-8 text whole: where char is signed, a byte such as 0xC3 would be -61,
    // count as below 0x20 and be blanked.
    const unsigned char c = static_cast<unsigned char>(text.GetData()[i]);
    if (c < 0x20 || c == 0x7f) text.GetData()[i] = ' ';
  }
}

}  // namespace

void CNDREmail::SetTemplates(const char* subject, const char* message) {
  subjectTemplate.AssignCString(subject != nullptr ? subject : "");
  messageTemplate.AssignCString(message != nullptr ? message : "");
}

void CNDREmail::ReplaceTag(const char* tag, const char* value) {
  subjectTemplate.ReplaceAll(tag, value != nullptr ? value : "");
  messageTemplate.ReplaceAll(tag, value != nullptr ? value : "");
}

// The result is never null, so callers use it unchecked. It is the property's own pointer, not a
// copy, or the constant when the property is missing or empty.
const char* CNDREmail::FailureText(const CEmail& returned) {
  const char* error = returned.GetProperty("error");
  return error != nullptr && *error != 0 ? error : kUnknownError;
}

bool CNDREmail::MayReportOn(CEmail& email) {
  if (email.GetSystemType() != 0) return false;
  const char* systype = email.GetProperty("systype");
  if (systype != nullptr && *systype != 0) return false;
  if (email.IsBounce(0) != 0) return false;
  const char* sender = email.GetSenderAddress();
  return sender != nullptr && *sender != 0;
}

// Recipients with any status but these three are left out of both the text and the status list. If
// none is left, the report is still built, with an empty "to" text.
void CNDREmail::ExpandForFailure(const char* primaryDomain, CQueuedEmail& failed) {
  CStr to;
  std::vector<NDRRecipientStatus> recipients;
  for (int32_t i = 0; i < failed.GetResultCount(); ++i) {
    const CSmtpRcptStatus* result = failed.GetResultAt(i);
    if (result == nullptr) continue;
    const int32_t status = result->GetStatus();
    if (status != kDeliveryFailed && status != kDeliveryTemporary && status != kDeliveryDeferred) continue;
    // Each entry ends its own line, the last one too; in a subject these breaks are blanked later.
    to.AppendFormat("%s,\r\n", result->GetRecipient());
    const char* error = result->GetError();
    recipients.push_back({result->GetRecipient(), error != nullptr ? error : FailureText(failed)});
  }
  messageTemplate.ReplaceAll("<reason>", FailureText(failed));
  const char* subject = failed.GetSubject();
  // In the subject the reason tag stands for the returned subject; only the message gets the error
  // text.
  subjectTemplate.ReplaceAll("<reason>", subject != nullptr ? subject : "");
  ExpandTemplates(primaryDomain, failed, to.GetTextOrEmpty(), recipients, attach);
}

void CNDREmail::ExpandWithAddresses(const char* primaryDomain, CEmail& returned,
                                    CEmailAddressList& addresses, int32_t attachFlag) {
  CStr to;
  std::vector<NDRRecipientStatus> recipients;
  for (int32_t i = 0; i < addresses.count; ++i) {
    const char* name = addresses.GetDisplayNameAt(i);
    const char* address = addresses.GetAddressAt(i);
    if (i > 0) to.Append(",");
    // A missing address still shows, as "Bob" <>, but adds no status entry, since there is no
    // recipient to name.
    to.AppendFormat("\"%s\" <%s>", name != nullptr ? name : "", address != nullptr ? address : "");
    if (address != nullptr) recipients.push_back({address, FailureText(returned)});
  }
  messageTemplate.ReplaceAll("<reason>", FailureText(returned));
  ExpandTemplates(primaryDomain, returned, to.GetTextOrEmpty(), recipients, attachFlag);
}

void CNDREmail::ExpandWithPairs(const char* primaryDomain, CEmail& returned, const CSZList& addresses,
                                const CSZList& texts, int32_t attachFlag) {
  CStr to;
  std::vector<NDRRecipientStatus> recipients;
  // Position is the only link between the lists. With 3 addresses and 2 texts no text is used, and
  // each status entry gets the returned e-mail's own error.
  const bool paired = addresses.GetCount() == texts.GetCount();
  for (int32_t i = 0; i < addresses.GetCount(); ++i) {
    const char* address = addresses.GetAt(i);
    if (address == nullptr) continue;
    const char* text = paired ? texts.GetAt(i) : nullptr;
    if (paired) {
      to.AppendFormat("%s - %s", address, text != nullptr ? text : "");
    } else {
      if (i > 0) to.Append(", ");
      to.Append(address);
    }
    recipients.push_back({address, text != nullptr && *text != 0 ? text : FailureText(returned)});
  }
  messageTemplate.ReplaceAll("<reason>", FailureText(returned));
  ExpandTemplates(primaryDomain, returned, to.GetTextOrEmpty(), recipients, attachFlag);
}

void CNDREmail::ExpandTemplates(const char* primaryDomain, CEmail& returned, const char* toText,
                                const std::vector<NDRRecipientStatus>& recipients, int32_t attachFlag) {
  CStr date;
  // A date of zero or less counts as unknown, and the receive date takes its place.
  int64_t when = returned.GetDate(true);
  if (when <= 0) when = returned.GetReceiveDate();
  date.SetDateTime(when, true, true);
  CStr size;
  size.SetSizeInUnits(returned.GetMessageSize(), "KB", 1);
  const char* from = returned.GetSenderAddress(true);
  if (from == nullptr || *from == 0) from = returned.GetFromAddressText();
  const char* subject = returned.GetDecodedSubject();
  // Entry i fills tag i of kCaseFreeTags, so both arrays must change together. A null becomes
  // empty text, which removes the tag.
  const char* values[] = {subject != nullptr ? subject : "", date.GetTextOrEmpty(), size.GetTextOrEmpty(),
                          toText != nullptr ? toText : "", from != nullptr ? from : ""};

  for (CStr* text : {&subjectTemplate, &messageTemplate}) {
    for (size_t i = 0; i < std::size(kCaseFreeTags); ++i) ReplaceCaseFree(*text, kCaseFreeTags[i], values[i]);
  }
  ReplaceTag("<domain>", primaryDomain != nullptr ? primaryDomain : "");

  // This must follow the last replacement, since any filled value may bring line breaks, and come
  // before SetSubject. The message keeps its breaks because it becomes body text.
  BlankControls(subjectTemplate);
  SetSubject(subjectTemplate.GetTextOrEmpty());
  AddPartWithType("text/plain; charset=UTF-8", "8bit", messageTemplate.GetTextOrEmpty(), nullptr,
                  kMultipartReport);
  AddDeliveryStatusPart(*this, BuildDeliveryStatusText(reportingMta.GetTextOrEmpty(),
                                                       returned.GetReceiveDate(), recipients));
  // Either flag is enough: after SetAttachFlag(1), an argument of 0 does not keep the e-mail out.
  if (attach != 0 || attachFlag != 0) AttachEmailAsPart(&returned);
}

std::unique_ptr<CEmail> CNDREmail::WriteToStore() {
  CByteStream* record = GetRecordStream();
  if (record == nullptr) return nullptr;
  RewindOutput();
  while (std::unique_ptr<CStr> chunk = GetNextOutputChunk()) {
    if (record->Write(chunk->GetLength(), chunk->GetData()) != kStreamOk) return nullptr;
  }
  // The record holds the finished message; a fresh e-mail reads it, so that the parts
  // built here are not kept a second time as edits in its envelope.
  auto stored = std::make_unique<CEmail>();
  // The envelope is copied by hand, with the sender set empty whatever the report held.
  stored->SetId(GetId());
  stored->SetPath(GetPath());
  stored->SetSender("");
  for (int32_t i = 0; i < GetRecipientCount(); ++i) stored->AddRecipient(GetRecipient(i));
  for (int32_t i = 0; i < GetPropertyCount(); ++i) {
    const CNameValuePair* pair = GetPropertyAt(i);
    if (pair == nullptr) continue;
    // This carries "systype" over too, so MayReportOn also refuses the stored report.
    stored->SetProperty(pair->name.GetTextOrEmpty(), pair->value.GetTextOrEmpty());
  }
  // The stream moves out of the report here. The store file is written only once attaching has
  // succeeded.
  if (stored->AttachWrittenStream(TakeRecordStream()) != 0 || stored->WriteStoreFile() != 0) return nullptr;
  return stored;
}
