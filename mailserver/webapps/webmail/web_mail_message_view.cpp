// CWebMailMessageView: selection, actions, enclosed messages, clean-up and downloads (see
// web_mail_message_view.h).
#include "mailserver/webapps/webmail/web_mail_message_view.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_header_html.h"
#include "mailserver/webapps/webmail/web_mail_message_export.h"
#include "mailserver/webapps/webmail/web_mail_message_list.h"
#include "mailserver/webapps/webmail/web_mail_sharing.h"
#include "mailserver/webapps/webmail/web_mail_temp_messages.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/url_encode.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/stores/email_store.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/http/file_send_task.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/interface/web_request_context.h"

namespace {

// A null value matches nothing, so callers can pass a parameter that was not sent without testing
// it first.
bool Is(const char* value, const char* wanted) { return value != nullptr && CompareTextNoCase(value, wanted) == 0; }
// The result is null when the field was not posted; HandleAction tests for that before it uses
// "act" or "prm".
const char* PostVar(CHTTPRequest* request, const char* name) {
  return request->GetPostVar(static_cast<int32_t>(std::strlen(name)), name, true);
}
// An enclosed message's temporary name: the message's, this, the attachment's number.
constexpr char kEnclosedSuffix[] = "atch";
// The statistics counters of the view are composite ones.
constexpr int32_t kCompositeCounter = 4;

}  // namespace

// The page starts minimized. Only an owner that is a CWebMailArea supplies templates and counters;
// with any other owner those pointers stay null, which is why SendAttachment tests
// attachmentCounter before counting.
CWebMailMessageView::CWebMailMessageView(const char* name, CWebMailBaseArea* owner)
    : CWebMailboxComponent(name, owner) {
  SetSizeState(kComponentSizeMin);
  if (auto* area = dynamic_cast<CWebMailArea*>(owner)) {
    addressSources = area->addressSources;
    emailTemplate = area->GetEmailTemplate();
    attachmentTemplate = area->GetAttachmentTemplate();
    BindStatistics(area->GetStatistics());
  }
}

// Clears the list's pointer to this view, since a list that outlives the page would otherwise call
// into a destroyed object.
CWebMailMessageView::~CWebMailMessageView() {
  // The clean-up ran when the session ended (CWebMailArea::OnSessionDeleted): the area
  // may be gone by the time the session's pages are.
  if (linkedList != nullptr) linkedList->SetLinkedView(nullptr);
}

// Sets both directions of the link in one call. A null list clears only this side's pointer.
void CWebMailMessageView::LinkList(CWebMailMessageList* list) {
  linkedList = list;
  if (list != nullptr) list->SetLinkedView(this);
}

// --- Selection and statistics -----------------------------------------------------------------

void CWebMailMessageView::SelectMessage(uint32_t uid, const char* folder) {
  // A null folder means "keep the current view folder". For the comparison below it counts as the
  // empty name, so it matches only while no view folder is set.
  const char* name = folder != nullptr ? folder : "";
  if (uid == selectedMessage && std::strcmp(name, viewFolder.GetTextOrEmpty()) == 0) return;
  // The message being composed belongs to the old selection. This reset comes after the early
  // return, so selecting the same message again leaves a composition in progress alone.
  workingMessage = -1;
  selectedMessage = uid;
  SetDirty();
  if (folder != nullptr) viewFolder.AssignCString(folder);
}

// UID 0 stands for "nothing selected": LoadFolderMessage returns null for it, and "del" and "move"
// do nothing. With viewFolder empty, ViewedFolder goes back to the selected folder. The mode and
// draftUid are left as they were.
void CWebMailMessageView::ClearSelection() {
  selectedMessage = 0;
  viewedAttachment = -1;
  repliedMessage = -1;
  viewFolder.Empty();
}

void CWebMailMessageView::BindStatistics(CStatisticsSet* set) {
  // A null set keeps whatever counters were bound before.
  if (set == nullptr) return;
  set->GetCounter(kCompositeCounter, "EmailWebMailSent", &sentCounter);
  set->GetCounter(kCompositeCounter, "EmailWebMailRead", &readCounter);
  set->GetCounter(kCompositeCounter, "EmailWebMailAttach", &attachmentCounter);
}

void CWebMailMessageView::OnSessionEnd(CWebSession* ending) {
  auto* area = dynamic_cast<CWebMailArea*>(ownerArea);
  CUserAccount* user = ending != nullptr ? ending->GetUser() : nullptr;
  // When the ending session no longer has a user, the name remembered by ReadUserSettings is used
  // instead, so the clean-up can still build its prefixes.
  if (user != nullptr) userName.AssignCString(user->GetName());
  if (area == nullptr || area->GetTempStore() == nullptr || userName.GetLength() == 0) return;
  // Every folder the user has, and every one this page loaded a message from (a shared
  // folder may have gone from the list since).
  std::unique_ptr<CSZList> names = area->ListSharedFolders(area->FindUserMailbox(user), user, 0, true);
  // Even without a folder list, the folders this page visited are still cleaned.
  if (names == nullptr) names = std::make_unique<CSZList>();
  for (int32_t index = 0; index < visitedFolders.GetCount(); index++) names->Add(visitedFolders.GetAt(index));
  for (int32_t index = 0; index < names->GetCount(); index++) {
    CStr pattern;
    BuildTempMessagePrefix(userName.GetTextOrEmpty(), names->GetAt(index), pattern);
    // The wildcard takes in the enclosed messages too, because LoadAttachedMessage builds their
    // names on the same user and folder prefix.
    pattern.AppendChar('*');
    area->GetTempStore()->RemoveMatching(pattern.GetTextOrEmpty());
  }
}

// --- Actions ------------------------------------------------------------------------------------

bool CWebMailMessageView::ReadUserSettings(CWebRequestContext& ctx) {
  // The result says whether the page must be drawn again. Only the line width and the HTML choice
  // count towards it; the reply character, the include flag and the signature are stored without
  // asking for a redraw.
  CUserAccount* user = ctx.GetCurrentUser();
  if (user == nullptr) return false;
  userName.AssignCString(user->GetName());
  bool changed = false;
  const int32_t width = user->GetFieldInt("emlviewlinewidth");
  // A negative width is ignored and the last accepted one stays.
  if (width >= 0 && width != lineWidth) {
    lineWidth = width;
    changed = true;
  }
  const char* html = user->GetField("emlviewhtml");
  // An unset or empty field means HTML, and so does "html" in any case; any other text selects the
  // text view. As htmlView starts true, a user without the setting causes no redraw on the first
  // request.
  const bool wantHtml = html == nullptr || *html == 0 || strcasecmp(html, "HTML") == 0;
  if (wantHtml != htmlView) {
    htmlView = wantHtml;
    changed = true;
  }
  const char* quote = user->GetField("emlrplychar");
  // An empty field keeps the current character, and the include flag below works the same way. The
  // signature differs: an empty field removes it.
  if (quote != nullptr && *quote != 0) replyCharacter.AssignCString(quote);
  const char* include = user->GetField("emlrplyinclude");
  if (include != nullptr && *include != 0) includeMessage = ParseBool(include);
  const char* sign = user->GetField("emlsignature");
  if (sign != nullptr && *sign != 0) {
    signature = std::make_unique<CStr>(sign);
  } else {
    signature.reset();
  }
  return changed;
}

CMailFolder* CWebMailMessageView::ViewedFolder(CWebRequestContext& ctx, CMailbox* mailbox, bool& shared) {
  shared = false;
  CUserAccount* user = ctx.GetCurrentUser();
  // The view folder comes first and is resolved with the show right checked for the current user.
  // If it does not resolve, the selected folder is used and sets shared itself.
  if (viewFolder.GetLength() > 0 && ownerArea != nullptr) {
    CMailFolder* folder = GetSharedMailboxPath(*ownerArea, mailbox, viewFolder.GetTextOrEmpty(), &GetMailboxSession(),
                                               user != nullptr ? user->GetName() : "", kShareRightShow, shared);
    if (folder != nullptr) return folder;
  }
  return GetSelectedFolder(user, mailbox, shared);
}

const char* CWebMailMessageView::ViewedFolderName(CWebRequestContext& ctx, CMailbox* mailbox) {
  if (viewFolder.GetLength() > 0) return viewFolder.GetTextOrEmpty();
  return GetSelectedFolderName(ctx.GetCurrentUser(), mailbox);
}

bool CWebMailMessageView::HandleAction(CWebRequestContext& ctx) {
  // Settings are read before anything else, and the early exits below return this value, so a
  // changed setting redraws the page even when no action is carried out.
  bool redraw = ReadUserSettings(ctx);
  // A minimized page shows no enclosed message, so the next opening starts with the outer one.
  if (GetSizeState() == kComponentSizeMin) viewedAttachment = -1;
  CHTTPRequest* request = ctx.request;
  if (request == nullptr) return redraw;
  CMailbox* mailbox = GetUserMailbox(ctx.session);
  const char* act = PostVar(request, "act");
  const char* prm = PostVar(request, "prm");
  if (mailbox == nullptr || act == nullptr || prm == nullptr) return redraw;
  CUserAccount* user = ctx.GetCurrentUser();
  bool shared = false;
  CMailFolder* folder = ViewedFolder(ctx, mailbox, shared);
  // Taken before any branch changes the size. "del" and "move" are refused on a minimized page,
  // where no message is open.
  const bool minimized = GetSizeState() == kComponentSizeMin;

  if (Is(act, "sf")) {
    composeState = 0;
    CStr path;
    DecodeFormValue(prm, path);
    // Copied before SelectFolder and ClearSelection change the state the name comes from.
    // DeleteTempMessages below needs the old folder's name.
    CStr previous(ViewedFolderName(ctx, mailbox));
    if (SelectFolder(mailbox, path.GetTextOrEmpty()) != 0) {
      ClearSelection();
      SetSizeState(kComponentSizeMin);
      DeleteTempMessages(ctx.session, previous.GetTextOrEmpty());
      return true;
    }
    // The folder did not change here, so the action only closes an open message.
    if (!minimized) {
      SetSizeState(kComponentSizeMin);
      return true;
    }
    return redraw;
  }
  if (Is(act, "se")) {
    mode = kViewModeView;
    composeState = 0;
    // Text that does not begin with a number gives 0, the value for no message.
    const auto uid = static_cast<uint32_t>(std::strtoul(prm, nullptr, 10));
    // A draft opens for editing, and the next save or send replaces it.
    draftUid = 0;
    // The pointer comparison limits editing to the user's own Drafts folder; a message in a shared
    // folder opens for viewing.
    if (folder != nullptr && !shared && folder == mailbox->GetDraftsFolder()) {
      mode = kViewModeEdit;
      draftUid = uid;
    }
    // Opening the same message again keeps the selection and the enclosed message being viewed; it
    // only enlarges a page that is not yet at full size.
    if (selectedMessage == 0 || uid != selectedMessage) {
      SelectMessage(uid, nullptr);
      viewedAttachment = -1;
    } else if (GetSizeState() == kComponentSizeMax) {
      return redraw;
    }
    SetSizeState(kComponentSizeMax);
    return true;
  }
  // The action stands on the left of the "or" so that it runs every time. With redraw first, a
  // changed setting would skip the action.
  if (Is(act, "upload")) return HandleComposeAction(ctx, mailbox, folder, shared, act, prm) || redraw;
  if (!Is(act, "eml")) return redraw;
  if (Is(prm, "del")) {
    if (minimized || folder == nullptr || selectedMessage == 0) return redraw;
    // A shared folder needs an ACL that grants this user the delete right; without an ACL the
    // request is refused. The user's own folder skips the check.
    if (shared && (folder->GetACL() == nullptr || folder->GetACL()->HasRight(user->GetName(), kShareRightDelete) != 1)) {
      return redraw;
    }
    // Uses selectedMessage, so it must run before ClearSelection below sets it to 0.
    folder->MarkDeletedByUID(selectedMessage);
    folder->SaveMap();
    SetSizeState(kComponentSizeMin);
    ClearSelection();
    return true;
  }
  if (Is(prm, "move")) {
    if (minimized || folder == nullptr || selectedMessage == 0) return redraw;
    const char* posted = PostVar(request, "dlfolders");
    CStr target;
    if (posted != nullptr) DecodeFormValue(posted, target);
    // A missing target, or the folder already shown, is no move. Case is ignored: "inbox" posted
    // while "INBOX" is shown changes nothing.
    if (target.GetLength() == 0 || CompareTextNoCase(target.GetTextOrEmpty(), ViewedFolderName(ctx, mailbox)) == 0) {
      return redraw;
    }
    // A move takes the message out of its source, so it needs the delete right there; the target
    // is resolved below with the insert right.
    if (shared && (folder->GetACL() == nullptr || folder->GetACL()->HasRight(user->GetName(), kShareRightDelete) != 1)) {
      return redraw;
    }
    bool targetShared = false;
    // The target's own session: the page's holds the source folder's owner.
    CMailFolder* destination = GetSharedMailboxPath(*ownerArea, mailbox, target.GetTextOrEmpty(), nullptr,
                                                    user != nullptr ? user->GetName() : "", kShareRightInsert,
                                                    targetShared);
    // The linked list carries out the move, so without one nothing can be moved.
    if (destination == nullptr || linkedList == nullptr) return redraw;
    if (linkedList->MoveMessage(mailbox, folder, destination, nullptr, selectedMessage, false) != 0) {
      SetSizeState(kComponentSizeMin);
      viewedAttachment = -1;
      return true;
    }
    return redraw;
  }
  return HandleComposeAction(ctx, mailbox, folder, shared, act, prm) || redraw;
}

// --- Loading --------------------------------------------------------------------------------------

std::unique_ptr<CEmail> CWebMailMessageView::LoadFolderMessage(CWebSession* owner, CMailFolder* folder) {
  auto* area = dynamic_cast<CWebMailArea*>(ownerArea);
  CUserAccount* user = owner != nullptr ? owner->GetUser() : nullptr;
  if (area == nullptr || folder == nullptr || user == nullptr || selectedMessage == 0) return nullptr;
  CMailFolderMessage* first = nullptr;
  // Success hands out a message entry that must be given back. ReleaseMessage below runs before
  // the load result is tested, so a failed load returns it as well.
  if (folder->GetMessageByUID(selectedMessage, first) != kFolderOk) return nullptr;
  CStr prefix;
  const char* folderName = viewFolder.GetLength() > 0 ? viewFolder.GetTextOrEmpty() : GetSelectedFolderText();
  BuildTempMessagePrefix(user->GetName(), folderName, prefix);
  // Noted before the load, so that OnSessionEnd also covers a folder whose message failed to load.
  if (!visitedFolders.ContainsExact(folderName != nullptr ? folderName : "")) visitedFolders.Add(folderName != nullptr ? folderName : "");
  // Named by the UID, which no other message of the folder ever takes.
  std::unique_ptr<CEmail> email =
      folder->LoadEmail(area->GetTempStore(), prefix.GetTextOrEmpty(), static_cast<int32_t>(selectedMessage), first, nullptr,
                        kShownHeaderFields);
  folder->ReleaseMessage(first);
  if (email == nullptr) return nullptr;
  uint32_t attributes = 0;
  // Corrects the folder's attachment flag once the loaded message proves to have one. The other
  // attribute bits are kept, and the flag is never cleared here.
  if (folder->GetInfoByUID(selectedMessage, attributes) == kFolderOk && (attributes & kInfoAttachment) == 0 &&
      email->FindFirstAttachment(kViewAttachmentSelection) != nullptr) {
    folder->SetInfoByUID(selectedMessage, attributes | kInfoAttachment);
  }
  return email;
}

std::unique_ptr<CEmail> CWebMailMessageView::LoadAttachedMessage(CWebSession* owner, CMailFolder* folder, CEmail& email,
                                                                 int32_t index) {
  auto* area = dynamic_cast<CWebMailArea*>(ownerArea);
  CUserAccount* user = owner != nullptr ? owner->GetUser() : nullptr;
  if (area == nullptr || area->GetTempStore() == nullptr || user == nullptr || index < 0) return nullptr;
  CMimePart* part = email.FindFirstAttachment(kViewAttachmentSelection);
  // Index 0 is the first attachment, so index 2 takes two steps. Running out of parts leaves null,
  // which the next test turns away.
  for (int32_t n = 0; part != nullptr && n < index; n++) part = email.FindNextAttachment(part, kViewAttachmentSelection);
  if (part == nullptr || !part->IsMessageRfc822()) return nullptr;
  CStr name;
  const char* folderName = viewFolder.GetLength() > 0 ? viewFolder.GetTextOrEmpty() : GetSelectedFolderText();
  BuildTempMessagePrefix(user->GetName(), folderName, name);
  // For UID 57 and index 2 the name is the prefix followed by "57atch2", so each enclosed message
  // of the folder has a name of its own.
  name.AppendInt(static_cast<int32_t>(selectedMessage));
  name.Append(kEnclosedSuffix);
  name.AppendInt(index);
  (void)folder;
  // An enclosed message that was unpacked earlier is reused without decoding the part again.
  if (std::unique_ptr<CEmail> existing = area->GetTempStore()->FindEmail(name.GetTextOrEmpty())) return existing;
  CStr content;
  if (part->DecodeContentTo(content) == 0) return nullptr;
  // Leading line breaks are skipped because an empty line ends the header of an e-mail; left in
  // place, the enclosed header fields would be read as body text.
  const char* start = content.GetTextOrEmpty();
  while (*start == '\r' || *start == '\n') start++;
  std::unique_ptr<CFileStream> stream = area->GetTempStore()->GetQueue().CreateItemFile(kQzmlEmailTypeWord, name.GetTextOrEmpty());
  if (stream == nullptr) return nullptr;
  // The length leaves out the skipped characters: 1002 characters that begin with one CR LF are
  // written as 1000.
  stream->Write(content.GetLength() - static_cast<int32_t>(start - content.GetTextOrEmpty()), start);
  auto enclosed = std::make_unique<CEmail>();
  enclosed->SetId(name.GetTextOrEmpty());
  // The e-mail takes over the stream here. If attaching fails, WriteStoreFile is not run.
  if (enclosed->AttachWrittenStream(std::move(stream)) != 0 || enclosed->WriteStoreFile() != 0) return nullptr;
  return enclosed;
}

// --- Downloads ----------------------------------------------------------------------------------

bool CWebMailMessageView::HandleDirectRequest(CWebRequestContext& ctx, CSendBuffer& response) {
  // The 3 is the length of "act". Without a request act is null, and SendAttachment then returns
  // without writing anything.
  const char* act = ctx.request != nullptr ? ctx.request->GetQueryVar(3, "act", true) : nullptr;
  if (Is(act, kBodyFrameAction)) return SendBodyFrame(ctx, response);
  return SendAttachment(ctx, response);
}

bool CWebMailMessageView::SendAttachment(CWebRequestContext& ctx, CSendBuffer& response) {
  CHTTPRequest* request = ctx.request;
  if (request == nullptr) return true;
  const char* act = request->GetQueryVar(3, "act", true);
  const char* prm = request->GetQueryVar(3, "prm", true);
  const bool whole = Is(act, "eml");
  // An unknown act or a missing "prm" leaves the response untouched. For "eml" the parameter must
  // be present, but its content is not read.
  if ((!Is(act, "atch") && !whole) || prm == nullptr) return true;
  // A download that names nothing there is (no message, no such attachment) is a page
  // not found, not an empty answer.
  const auto notFound = [&response, request]() {
    CWebArea::WriteErrorPage(response, request, kHTTPStatusNotFound);
    return true;
  };
  CMailbox* mailbox = GetUserMailbox(ctx.session);
  bool shared = false;
  CMailFolder* folder = mailbox != nullptr ? ViewedFolder(ctx, mailbox, shared) : nullptr;
  if (folder == nullptr) return notFound();
  std::unique_ptr<CEmail> email = LoadFolderMessage(ctx.session, folder);
  if (email == nullptr) return notFound();
  std::unique_ptr<CEmail> enclosed;
  // While an enclosed message is being viewed, downloads come from it. If it cannot be loaded, the
  // outer message is used.
  if (viewedAttachment >= 0) enclosed = LoadAttachedMessage(ctx.session, folder, *email, viewedAttachment);
  // Only a reference: both e-mail pointers must live until the export below has finished.
  CEmail& shown = enclosed != nullptr ? *enclosed : *email;
  const char* zipValue = request->GetQueryVar(3, "zip", true);
  // Only the first character decides: "1" and "yes" ask for packing, while an empty value and "0"
  // do not.
  const bool zip = zipValue != nullptr && *zipValue != 0 && *zipValue != '0';

  // Stays null for the whole message, which tells the export that no single part was chosen.
  CMimePart* found = nullptr;
  if (!whole) {
    // The reference was URL-encoded once before it became a query value.
    CStr ref(prm);
    // Decodes the copy, so the request's own value stays as it was.
    if (ref.GetData() != nullptr) UrlDecodeInPlace(ref.GetData(), false);
    CStr name;
    int32_t index = -1;
    ParseMessageRef(ref.GetTextOrEmpty(), name, &index);
    // The part at the link's place in the list, so that two attachments of one name each
    // download; a link whose place no longer holds its name finds the first of that name.
    found = ListedAttachmentAt(shown, index, name.GetTextOrEmpty());
    // Starts with null when the place already gave a match, so the search by name is skipped.
    for (CMimePart* part = found == nullptr ? shown.FindFirstAttachment(kViewAttachmentSelection) : nullptr;
         part != nullptr; part = shown.FindNextAttachment(part, kViewAttachmentSelection)) {
      CStr partName;
      // Compared in decoded form, because the reference carries the decoded name as well.
      AppendDecodedAttachmentName(*part, partName);
      if (strcasecmp(partName.GetTextOrEmpty(), name.GetTextOrEmpty()) == 0) {
        found = part;
        break;
      }
    }
    if (found == nullptr) return notFound();
    // Counts single attachments only, and does so before the export, whose failure does not take
    // the count back.
    if (attachmentCounter != nullptr) attachmentCounter->Add(1);
  }
  auto task = std::make_unique<CFileSendTask>();
  // The export runs before any header is written: its size goes into the response head, and a
  // negative size can still be answered with an error page.
  const int64_t size = ExportMailboxMessage(*task, shown, found, zip, kWebMailTempFolder);
  if (size < 0) {
    CWebArea::WriteErrorPage(response, request, kHTTPStatusInternalServerError);
    return true;
  }
  WriteExportHead(response, request, shown, found, zip, size, "");
  // The response takes ownership of the task, which must therefore be completely filled by now.
  response.SetSource(std::move(task));
  return true;
}
