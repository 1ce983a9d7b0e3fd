// CWebMailMessageView's compose side: the compose actions, the posted form written into a
// temporary message, drafts, and sending through the e-mail processor (see
// web_mail_message_view.h).
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "mailserver/app/email_processor.h"
#include "mailserver/webapps/webmail/web_mail_address_book.h"
#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_compose_fields.h"
#include "mailserver/webapps/webmail/web_mail_message_export.h"
#include "mailserver/webapps/webmail/web_mail_message_view.h"
#include "mailserver/webapps/webmail/web_mail_past_bounds.h"
#include "mailserver/webapps/webmail/web_mail_sharing.h"
#include "mailserver/webapps/webmail/web_mail_temp_messages.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/application/application.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/numbers/pseudo_random.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address_list.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/stores/email_store.h"
#include "shared/stores/folders/data_acl.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/users/user.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/form_text_charset.h"
#include "shared/web/interface/web_request_context.h"

namespace {

bool Is(const char* value, const char* wanted) { return value != nullptr && strcasecmp(value, wanted) == 0; }
bool Begins(const char* value, const char* prefix) {
  return value != nullptr && strncasecmp(value, prefix, std::strlen(prefix)) == 0;
}
const char* PostVar(CHTTPRequest* request, const char* name) {
  return request->GetPostVar(static_cast<int32_t>(std::strlen(name)), name, true);
}
// A posted value as UTF-8 text (see DecodePostedText); null when it was not posted.
std::unique_ptr<CStr> PostedText(CHTTPRequest* request, const char* name, const char* pageCharset) {
  const char* value = PostVar(request, name);
  if (value == nullptr) return nullptr;
  auto text = std::make_unique<CStr>();
  DecodePostedText(value, pageCharset, *text);
  return text;
}
// A posted value as one header line of UTF-8 text ("" when it was not posted).
CStr PostedLine(CHTTPRequest* request, const char* name, const char* pageCharset) {
  std::unique_ptr<CStr> text = PostedText(request, name, pageCharset);
  CStr value;
  HeaderLineValue(text != nullptr ? text->GetTextOrEmpty() : nullptr, value);
  return value;
}
CStr PostedAddresses(CHTTPRequest* request, const char* name, const char* pageCharset) {
  std::unique_ptr<CStr> text = PostedText(request, name, pageCharset);
  CStr value;
  AddressLineValue(text != nullptr ? text->GetTextOrEmpty() : nullptr, value);
  return value;
}

// Stored parts are copied in blocks of this size; uploads are encoded in blocks of a
// multiple of 3 (and of the 51 bytes of a base64 line), so the encoded blocks join.
constexpr int32_t kPartBlock = 131072;
constexpr int32_t kUploadBlock = 131070;

// The addresses of an address list text, each parsed.
void AddEnvelopeRecipients(const CStr& list, CEmail& email) {
  CStr text(list);
  if (text.GetData() == nullptr) return;
  CEmailAddressList addresses;
  addresses.Parse(text.GetData());
  for (int32_t index = 0; index < addresses.count; index++) email.AddRecipient(addresses.GetAddressAt(index));
}

bool Write(CFileStream& stream, const CStr& text) {
  return text.GetLength() == 0 || stream.Write(text.GetLength(), text.GetTextOrEmpty()) >= 0;
}

}  // namespace

void CWebMailMessageView::WorkingName(CWebRequestContext& ctx, int32_t number, CStr& out) {
  CUserAccount* user = ctx.GetCurrentUser();
  const char* folderName = viewFolder.GetLength() > 0 ? viewFolder.GetTextOrEmpty() : GetSelectedFolderText();
  out.Empty();
  BuildTempMessagePrefix(user != nullptr ? user->GetName() : "", folderName != nullptr ? folderName : "", out);
  out.Append("temp");
  out.AppendInt(number);
  if (!visitedFolders.ContainsExact(folderName != nullptr ? folderName : "")) {
    visitedFolders.Add(folderName != nullptr ? folderName : "");
  }
}

std::unique_ptr<CEmail> CWebMailMessageView::LoadTempEmail(const char* name) {
  auto* area = dynamic_cast<CWebMailArea*>(ownerArea);
  if (area == nullptr || area->GetTempStore() == nullptr || name == nullptr) return nullptr;
  CStr safe(name);
  SanitiseFileName(safe, false, false);
  return area->GetTempStore()->FindEmail(safe.GetTextOrEmpty());
}

std::unique_ptr<CEmail> CWebMailMessageView::GetWorkingEmail(CWebRequestContext& ctx) {
  if (workingMessage >= 0) {
    CStr name;
    WorkingName(ctx, workingMessage, name);
    return LoadTempEmail(name.GetTextOrEmpty());
  }
  CMailbox* mailbox = GetUserMailbox(ctx.session);
  bool shared = false;
  CMailFolder* folder = mailbox != nullptr ? ViewedFolder(ctx, mailbox, shared) : nullptr;
  return folder != nullptr ? LoadFolderMessage(ctx.session, folder) : nullptr;
}

void CWebMailMessageView::ListSenderAddresses(CWebRequestContext& ctx, CSZList& out) {
  CUserAccount* user = ctx.GetCurrentUser();
  if (user == nullptr) return;
  std::vector<std::string> addresses;
  const auto add = [&addresses](const char* address) {
    if (address == nullptr || *address == 0 || std::strpbrk(address, "*?") != nullptr) return;
    for (const std::string& known : addresses) {
      if (strcasecmp(known.c_str(), address) == 0) return;
    }
    addresses.emplace_back(address);
  };
  add(user->GetEmail());
  std::unique_ptr<CUser> holder;
  CUser* record = ownerArea != nullptr ? ownerArea->GetDatabaseUser(user, holder) : nullptr;
  if (CSZList* aliases = record != nullptr ? record->GetAliasList(0) : nullptr) {
    for (int32_t index = 0; index < aliases->GetCount(); index++) add(aliases->GetAt(index));
  }
  std::sort(addresses.begin(), addresses.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  for (const std::string& address : addresses) out.Add(address.c_str());
  const char* preferred = user->GetField("emlrplyto");
  CStr line;
  HeaderLineValue(preferred, line);
  if (line.GetLength() > 0 && !out.ContainsNoCase(line.GetTextOrEmpty())) out.Add(line.GetTextOrEmpty());
}

bool CWebMailMessageView::HandleComposeAction(CWebRequestContext& ctx, CMailbox* mailbox, CMailFolder* folder,
                                              bool shared, const char* act, const char* prm) {
  CHTTPRequest* request = ctx.request;
  if (Is(act, "upload")) {
    mode = kViewModeEdit;
    viewedAttachment = -1;
    BuildMessage(ctx);
    return true;
  }
  if (Is(prm, "save")) {
    SaveDraft(ctx, mailbox, folder);
    return true;
  }
  if (Is(prm, "send")) {
    SendMessage(ctx, mailbox, folder, shared);
    return true;
  }
  uint32_t target = selectedMessage;
  int32_t wanted = kViewModeView;
  if (Is(prm, "new")) {
    wanted = kViewModeNew;
  } else if (Is(prm, "rplyall")) {
    wanted = kViewModeReplyAll;
  } else if (Begins(prm, "rply")) {
    wanted = kViewModeReply;
    if (const auto uid = static_cast<uint32_t>(std::strtoul(prm + 4, nullptr, 10)); uid != 0) target = uid;
  } else if (Begins(prm, "fwd")) {
    wanted = kViewModeForward;
    if (const auto uid = static_cast<uint32_t>(std::strtoul(prm + 3, nullptr, 10)); uid != 0) target = uid;
  }
  composeState = 0;
  if (wanted == kViewModeView) {
    bool redraw = mode != kViewModeView;
    mode = kViewModeView;
    if (target == selectedMessage && Begins(prm, "viewatch")) {
      viewedAttachment = std::max(0, std::atoi(prm + 8));
      redraw = true;
    }
    return redraw;
  }
  mode = wanted;
  draftUid = 0;
  if (folder == nullptr || folder->GetCount() == 0) mode = kViewModeNew;
  // A ticked row of the list names the message: its value is the UID (the list's
  // checkboxes are "chk" and the UID, valued by the key).
  for (int32_t index = 0; mode != kViewModeNew && index < request->GetPostVarCount(); index++) {
    const char* variable = request->GetPostVarAt(index);
    if (variable == nullptr || strncasecmp(variable, "chk", 3) != 0) continue;
    const char* value = request->GetPostValueAt(index);
    const auto uid = static_cast<uint32_t>(std::strtoul(value != nullptr ? value : "", nullptr, 10));
    if (uid != 0) target = uid;
    break;
  }
  repliedMessage = mode == kViewModeReply || mode == kViewModeReplyAll ? static_cast<int32_t>(target) : -1;
  workingMessage = -1;
  if (mode == kViewModeNew) target = 0;
  if (target != selectedMessage) {
    const int32_t replied = repliedMessage;
    SelectMessage(target, nullptr);
    repliedMessage = replied;
  }
  viewedAttachment = -1;
  SetSizeState(kComponentSizeMax);
  return true;
}

bool CWebMailMessageView::BuildMessage(CWebRequestContext& ctx) {
  auto* area = dynamic_cast<CWebMailArea*>(ownerArea);
  CHTTPRequest* request = ctx.request;
  CUserAccount* user = ctx.GetCurrentUser();
  if (area == nullptr || area->GetTempStore() == nullptr || request == nullptr || user == nullptr) return false;
  CEmailStore* store = area->GetTempStore();
  // The previous message stays open: its attachments are taken over.
  std::unique_ptr<CEmail> previous = GetWorkingEmail(ctx);
  CStr previousName;
  if (workingMessage >= 0) WorkingName(ctx, workingMessage, previousName);
  workingMessage++;
  CStr name;
  WorkingName(ctx, workingMessage, name);
  store->RemoveByName(name.GetTextOrEmpty());
  std::unique_ptr<CFileStream> stream = store->GetQueue().CreateItemFile(kQzmlEmailTypeWord, name.GetTextOrEmpty());
  if (stream == nullptr) return false;

  // Everything posted is read as the browser wrote it: in the page's charset, with what
  // that lacks as character references.
  const char* charset = GetCharsetName();
  const CStr from = PostedLine(request, "frmfrom", charset);
  const CStr to = PostedAddresses(request, "frmto", charset);
  const CStr cc = PostedAddresses(request, "frmcc", charset);
  const CStr bcc = PostedAddresses(request, "frmbcc", charset);
  const CStr subject = PostedLine(request, "frmsubj", charset);
  const CStr importance = PostedLine(request, "frmimp", charset);
  const CStr sensitivity = PostedLine(request, "frmsens", charset);
  const std::unique_ptr<CStr> content = PostedText(request, "frmcont", charset);

  CStr head("Return-Path: ");
  head.AppendCStr(from);
  head.Append("\r\nDate: ");
  CStr date;
  date.SetDateTime(ReadSystemClock(), true, true);
  head.AppendCStr(date);
  head.Append("\r\nFrom: ");
  // The display name was posted on a settings page of the same charset.
  CStr posted;
  DecodePostedText(user->GetDisplayName(), charset, posted);
  CStr displayName;
  HeaderLineValue(posted.GetTextOrEmpty(), displayName);
  displayName.ReplaceAll("\"", "");
  displayName.ReplaceAll("\\", "");
  if (displayName.GetLength() > 0) {
    head.AppendChar('"');
    AppendHeaderText(displayName.GetTextOrEmpty(), charset, head);
    head.Append("\" <");
    head.AppendCStr(from);
    head.AppendChar('>');
  } else {
    head.AppendCStr(from);
  }
  head.Append("\r\nReply-To: ");
  head.AppendCStr(from);
  head.Append("\r\n");
  if (ParseImportance(importance.GetTextOrEmpty()) != 0) {
    for (const char* field : {"Importance: ", "X-MSMail-Priority: ", "X-Priority: "}) {
      head.Append(field);
      head.AppendCStr(importance);
      head.Append("\r\n");
    }
  }
  if (ParseSensitivity(sensitivity.GetTextOrEmpty()) != 0) {
    head.Append("Sensitivity: ");
    head.AppendCStr(sensitivity);
    head.Append("\r\n");
  }
  head.Append("To: ");
  AppendAddressHeader(to.GetTextOrEmpty(), charset, head);
  head.Append("\r\nCc: ");
  AppendAddressHeader(cc.GetTextOrEmpty(), charset, head);
  head.Append("\r\nMIME-Version: 1.0\r\nMessage-ID: ");
  const char* at = std::strrchr(from.GetTextOrEmpty(), '@');
  head.AppendFormat("<%x.%x@%s>", static_cast<unsigned>(ReadSystemClock()), static_cast<unsigned>(PseudoRandom15()),
                    at != nullptr ? at + 1 : "");
  head.Append("\r\nSubject: ");
  AppendHeaderText(subject.GetTextOrEmpty(), charset, head);
  head.Append("\r\nX-Mailer: ");
  if (CApplication* application = CApplication::GetApplication()) {
    head.Append(application->GetProductName());
    head.Append(" v");
    head.Append(application->GetVersion());
  }
  head.Append("\r\nContent-Type: ");

  // The kept attachments of the previous message: those the form ticked.
  std::vector<CMimePart*> kept;
  if (previous != nullptr) {
    int32_t number = 0;
    for (CMimePart* part = previous->FindFirstAttachment(kViewListSelection); part != nullptr;
         part = previous->FindNextAttachment(part, kViewListSelection)) {
      CStr partName;
      AppendDecodedAttachmentName(*part, partName);
      if (partName.FindTextNoCase("winmail.dat") != nullptr) continue;
      CStr ref("frmsend");
      BuildAttachmentRef(partName.GetTextOrEmpty(), *previous, number++, ref);
      if (request->HasPostVar(ref.GetLength(), ref.GetTextOrEmpty()) == 1) kept.push_back(part);
    }
  }
  // A forward of a mail with parts past the pages' bounds attaches the mail whole.
  const bool whole =
      previous != nullptr && request->HasPostVar(static_cast<int32_t>(std::strlen(kWholeMessageField)), kWholeMessageField) == 1;
  const int32_t uploads = request->GetUploadedFileCount();
  const bool parts = !kept.empty() || uploads > 0 || whole;
  if (parts) {
    head.Append("multipart/mixed;\r\n\tboundary=\"");
    head.Append(kComposeBoundary);
    head.Append("\"\r\n\r\n");
    if (content != nullptr) {
      head.Append("--");
      head.Append(kComposeBoundary);
      head.Append("\r\nContent-Type: ");
    }
  }
  if (content != nullptr) {
    CStr text;
    head.Append("text/plain; charset=\"");
    head.Append(MailTextCharset(*content, charset, text));
    head.Append("\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n");
    text.QuotedPrintableEncode();
    head.AppendCStr(text);
    head.Append("\r\n");
  } else {
    head.Append("\r\n\r\n");
  }
  bool written = Write(*stream, head);
  for (CMimePart* part : kept) {
    CStr partHead("--");
    partHead.Append(kComposeBoundary);
    partHead.Append("\r\n");
    for (int32_t line = 0; line < part->GetHeaderLineCount(); line++) {
      const char* text = part->GetHeaderLine(line);
      if (text == nullptr) continue;
      partHead.Append(text);
      partHead.Append("\r\n");
    }
    partHead.Append("\r\n");
    written = written && Write(*stream, partHead);
    const int32_t length = part->GetContentLength();
    for (int32_t offset = 0; written && offset < length; offset += kPartBlock) {
      std::unique_ptr<CStr> block = part->ReadContent(offset, std::min(kPartBlock, length - offset));
      if (block == nullptr) break;
      written = Write(*stream, *block);
    }
    written = written && Write(*stream, CStr("\r\n"));
  }
  if (whole) {
    CStr partHead("--");
    partHead.Append(kComposeBoundary);
    partHead.Append("\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment;\r\n\tfilename=\"");
    CStr fileName;
    MakeExportEntryName(*previous, nullptr, fileName);
    AppendHeaderText(fileName.GetTextOrEmpty(), "UTF-8", partHead);
    partHead.Append("\"\r\n\r\n");
    written = written && Write(*stream, partHead) &&
              CopyWholeMessage(*previous, [&](const CStr& chunk) { return Write(*stream, chunk); }) &&
              Write(*stream, CStr("\r\n"));
  }
  for (int32_t index = 0; index < uploads; index++) {
    CHTTPUploadedFile* upload = request->GetUploadedFile(index);
    if (upload == nullptr) continue;
    CStr postedName;
    DecodePostedText(upload->fileName.GetTextOrEmpty(), charset, postedName);
    CStr fileName;
    UploadFileName(postedName.GetTextOrEmpty(), fileName);
    CStr type;
    UploadContentType(upload->contentType.GetTextOrEmpty(), type);
    CStr partHead("--");
    partHead.Append(kComposeBoundary);
    partHead.Append("\r\nContent-Type: ");
    partHead.AppendCStr(type);
    partHead.Append("\r\nContent-Disposition: attachment;\r\n\tfilename=\"");
    AppendHeaderText(fileName.GetTextOrEmpty(), charset, partHead);
    // No blank behind "base64": a reader that takes the value whole would not know it.
    partHead.Append("\"\r\nContent-Transfer-Encoding: base64\r\n\r\n");
    written = written && Write(*stream, partHead);
    CFileStream file;
    CStr bytes;
    if (file.OpenPath(upload->tempPath.GetTextOrEmpty(), 0) == 0 && file.ReadAll(bytes) >= 0) {
      for (int32_t offset = 0; written && offset < bytes.GetLength(); offset += kUploadBlock) {
        CStr block(std::min(kUploadBlock, bytes.GetLength() - offset), bytes.GetTextOrEmpty() + offset);
        block.ToBase64(true);
        written = Write(*stream, block);
      }
    }
    written = written && Write(*stream, CStr("\r\n"));
  }
  if (parts) {
    CStr end("--");
    end.Append(kComposeBoundary);
    end.Append("--\r\n");
    written = written && Write(*stream, end);
  }
  previous.reset();
  auto email = std::make_unique<CEmail>();
  email->SetId(name.GetTextOrEmpty());
  if (!written || email->AttachWrittenStream(std::move(stream)) != 0) {
    email.reset();
    store->RemoveByName(name.GetTextOrEmpty());
    workingMessage--;
    return false;
  }
  AddEnvelopeRecipients(to, *email);
  AddEnvelopeRecipients(cc, *email);
  AddEnvelopeRecipients(bcc, *email);
  email->SetSender(from.GetTextOrEmpty());
  email->SetModified(1);
  if (email->WriteStoreFile() != 0) return false;
  // The previous working message was open only for its attachments.
  if (previousName.GetLength() > 0) store->RemoveByName(previousName.GetTextOrEmpty());
  return true;
}

void CWebMailMessageView::SaveDraft(CWebRequestContext& ctx, CMailbox* mailbox, CMailFolder* folder) {
  (void)folder;
  CMailFolder* drafts = mailbox != nullptr ? mailbox->GetDraftsFolder() : nullptr;
  if (drafts == nullptr || !BuildMessage(ctx)) return;
  std::unique_ptr<CEmail> email = GetWorkingEmail(ctx);
  if (email == nullptr) return;
  mode = kViewModeEdit;
  // The new draft is filed before the old one goes: a failed filing loses nothing.
  if (drafts->AddEmailSimple(email.get(), 0, true, true) != kFolderOk) return;
  const uint32_t saved = drafts->GetUID(drafts->GetCount());
  if (draftUid != 0 && draftUid != saved) {
    drafts->MarkDeletedByUID(draftUid);
    drafts->RemoveByUID(draftUid);
    drafts->SaveMap();
  }
  draftUid = saved;
}

void CWebMailMessageView::SendMessage(CWebRequestContext& ctx, CMailbox* mailbox, CMailFolder* folder, bool shared) {
  auto* area = dynamic_cast<CWebMailArea*>(ownerArea);
  CUserAccount* user = ctx.GetCurrentUser();
  if (area == nullptr || user == nullptr || mailbox == nullptr || !BuildMessage(ctx)) return;
  std::unique_ptr<CEmail> email = GetWorkingEmail(ctx);
  if (email == nullptr) return;
  mode = kViewModeEdit;
  if (email->GetRecipientCount() < 1) {
    composeState = kComposeNoRecipient;
    return;
  }
  const char* subject = email->GetSubject();
  if (subject == nullptr || *subject == 0) {
    viewedAttachment = -1;
    composeState = kComposeNoSubject;
    return;
  }
  // Only from the user's own addresses: the form's selector is the browser's to change.
  CSZList senders;
  ListSenderAddresses(ctx, senders);
  const char* sender = email->GetSenderAddress();
  CEmailProcessor* processor = area->GetEmailProcessor();
  if (sender == nullptr || !senders.ContainsNoCase(sender) || processor == nullptr) {
    composeState = kComposeNotSent;
    return;
  }
  if (sentCounter != nullptr) sentCounter->Add(1);
  if (user->GetFieldBool("emlautoaddbook")) {
    for (int32_t index = 0; index < email->GetToCcCount(); index++) {
      CEmailAddress* address = email->GetToCcAddress(index);
      const char* text = address != nullptr ? address->GetAddress() : nullptr;
      if (text != nullptr && *text != 0 && mailbox->FindContact(text) == nullptr) {
        UpdateAddressBookContact(mailbox, address->GetDisplayName(), text);
      }
    }
    for (int32_t index = 0; index < email->GetRecipientCount(); index++) {
      const char* text = email->GetRecipient(index);
      if (text != nullptr && mailbox->FindContact(text) == nullptr) UpdateAddressBookContact(mailbox, text, text);
    }
    mailbox->SaveAddressBook();
  }
  // A copy goes on: the message stays in the temporary store until it is filed.
  email->SetModified(1);
  CEmail* handed = email.release();
  const bool sent = processor->ProcessDirect(area->GetTempStore(), handed, 1, 1) == 1;
  std::unique_ptr<CEmail> kept(handed);
  if (!sent) {
    composeState = kComposeNotSent;
    return;
  }
  composeState = 0;
  const char* sentItems = user->GetField("emlsentitems");
  const bool fileCopy = sentItems == nullptr || *sentItems == 0 || ParseBool(sentItems) != 0;
  CMailFolder* sentFolder = mailbox->GetSentFolder();
  if (kept != nullptr) {
    if (fileCopy && sentFolder != nullptr) sentFolder->AddEmailSimple(kept.get(), kFlagSeen, true, true);
    area->GetTempStore()->Delete(kept.get());
  }
  if (draftUid != 0) {
    if (CMailFolder* drafts = mailbox->GetDraftsFolder()) {
      drafts->MarkDeletedByUID(draftUid);
      drafts->RemoveByUID(draftUid);
      drafts->SaveMap();
    }
    draftUid = 0;
  }
  if (repliedMessage > 0 && folder != nullptr &&
      (!shared || (folder->GetACL() != nullptr && folder->GetACL()->HasRight(user->GetName(), kShareRightWrite) == 1))) {
    folder->AddFlagsByUID(static_cast<uint32_t>(repliedMessage), kFlagAnswered);
    folder->SaveMap();
  }
  repliedMessage = -1;
  workingMessage = -1;
  SetSizeState(kComponentSizeMin);
}
