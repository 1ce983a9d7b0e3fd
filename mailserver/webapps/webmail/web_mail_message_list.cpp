// CWebMailMessageList: the page's state, the user's list settings, the search, the
// selection and the action pass (see web_mail_message_list.h; the batch actions are in
// web_mail_message_actions.cpp, the drawing in web_mail_message_list_draw.cpp).
#include "mailserver/webapps/webmail/web_mail_message_list.h"
#include "mailserver/webapps/webmail/web_mail_message_view.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_sharing.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str_search.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/stores/search/imap_search.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/web_request_context.h"

namespace {

// The sort keys of "srt" by their parameter.
struct SortName {
  const char* name;
  int32_t key;
};
// Searched by the "srt" action without regard to case. The keys are all positive, which leaves the
// sign free for the direction.
constexpr SortName kSortNames[] = {
    {"from", kSortFrom}, {"subj", kSortSubject},     {"date", kSortDate},       {"size", kSortSize},   {"to", kSortTo},
    {"sens", kSortSensitivity}, {"imp", kSortImportance}, {"flag", kSortFlags}, {"attach", kSortAttachment},
};

// Accepts a null value, which matches nothing; the two prefix tests below need a real string.
bool Is(const char* value, const char* wanted) { return value != nullptr && CompareTextNoCase(value, wanted) == 0; }
bool BeginsNoCase(const char* value, const char* prefix) {
  return strncasecmp(value, prefix, std::strlen(prefix)) == 0;
}
bool Begins(const char* value, const char* prefix) { return std::strncmp(value, prefix, std::strlen(prefix)) == 0; }

}  // namespace

CWebMailMessageList::CWebMailMessageList(const char* name, CWebMailBaseArea* owner)
    : CWebMailboxComponent(name, owner) {
  SetSizeState(kComponentSizeMed);
}

CWebMailMessageList::~CWebMailMessageList() {
  // The cast gives null for no linked view or one of another class, so only a message view is told
  // to forget this list.
  if (auto* view = dynamic_cast<CWebMailMessageView*>(linkedView)) view->ForgetList();
}

// --- Selection -------------------------------------------------------------------------------

void CWebMailMessageList::SelectMessage(uint32_t uid, const char* folder) {
  selectedMessage = uid;
  if (linkedView != nullptr) linkedView->SelectMessage(uid, folder);
  // Without a folder an unsorted list yields -1 here, and StepSelection looks the number up later.
  currentIndex = FindRowIndex(uid, nullptr);
}

void CWebMailMessageList::ClearSelection() {
  selectedMessage = 0;
  if (linkedView != nullptr) linkedView->ClearSelection();
  currentIndex = -1;
}

// The result has two meanings: a row counted from 0 while sorted rows exist, otherwise the
// message's number in the folder. Callers must use it with the same kind of list.
int32_t CWebMailMessageList::FindRowIndex(uint32_t uid, CMailFolder* folder) {
  if (sortKey != kSortNone && sortedRowCount > 0) {
    for (int32_t index = 0; index < sortedRowCount; index++) {
      if (sortedRows[static_cast<size_t>(index)].uid == uid) return index;
    }
    // A missing UID gives one past the last row, such as 40 for rows 0 to 39; StepSelection brings
    // that back into range.
    return sortedRowCount;
  }
  // Without the folder at hand the number is looked up when it is needed.
  return folder != nullptr ? folder->FindNumberByUIDLocked(uid) : -1;
}

void CWebMailMessageList::DropSortedRows() {
  sortedRows.clear();
  // The count is tested apart from the vector, so it must fall to 0 with it, or a lookup would
  // index rows that are gone.
  sortedRowCount = 0;
  sortedRowCapacity = 0;
}

// --- Search ------------------------------------------------------------------------------------

bool CWebMailMessageList::SetSearch(const char* text, const char* scope) {
  // Null counts as empty, so a form without a scope does not differ from an empty stored one.
  const char* newText = text != nullptr ? text : "";
  const char* newScope = scope != nullptr ? scope : "";
  const bool searching = searchText.GetLength() > 0;
  const bool changed = (*newText != 0 && !searching) || std::strcmp(newText, searchText.GetTextOrEmpty()) != 0 ||
                       std::strcmp(newScope, searchScope.GetTextOrEmpty()) != 0;
  if (!changed) return false;
  searchText.AssignCString(newText);
  searchScope.AssignCString(newScope);
  // The page position, results and sorted rows belong to the former search and are reset together.
  batchStart = 0;
  currentIndex = 0;
  searchResults.Clear();
  DropSortedRows();
  return true;
}

void CWebMailMessageList::ClearSearch() {
  // Only the end of an active search asks for a redraw; the page position and sorted rows are left
  // to the caller.
  if (searchText.GetLength() > 0) SetDirty();
  searchText.Empty();
  searchScope.Empty();
  searchResults.Clear();
}

// --- The action pass -----------------------------------------------------------------------------

bool CWebMailMessageList::ReadUserSettings(CWebRequestContext& ctx) {
  CUserAccount* user = ctx.session != nullptr ? ctx.GetCurrentUser() : nullptr;
  if (user == nullptr) return false;
  bool changed = false;
  const int32_t count = user->GetFieldInt("emlviewlistcount");
  // Zero or less keeps the present length. The page length in use is overwritten only when the
  // setting itself changes, not on each request.
  if (count > 0 && count != configuredPageLength) {
    configuredPageLength = count;
    pageLength = count;
    changed = true;
  }
  const bool snippets = user->GetFieldBool("emlviewsnippet");
  if (snippets != snippetFlag) {
    snippetFlag = snippets;
    changed = true;
  }
  const int32_t width = user->GetFieldInt("emlviewlinewidth");
  if (width != 0 && width != lineWidth) {
    lineWidth = width;
    changed = true;
  }
  return changed;
}

bool CWebMailMessageList::HandleAction(CWebRequestContext& ctx) {
  // Settings are read before the early returns, so a changed one can cause a redraw even when no
  // action was posted.
  bool redraw = ReadUserSettings(ctx);
  CHTTPRequest* request = ctx.request;
  if (request == nullptr) return redraw;
  const char* ajax = request->GetQueryVar(4, "ajax", true);
  const bool quiet = ajax != nullptr && ParseBool(ajax);
  // Captures redraw by reference and so sees its value at the moment of the call. A quiet request
  // still changes the state; only the answer becomes false.
  const auto answer = [&redraw, quiet]() { return redraw && !quiet; };
  const char* act = request->GetPostVar(3, "act", true);
  const char* prm = request->GetPostVar(3, "prm", true);
  const char* component = request->GetPostVar(5, "acomp", true);
  if (act == nullptr || *act == 0) return answer();

  CMailbox* mailbox = GetUserMailbox(ctx.session);
  CUserAccount* user = ctx.GetCurrentUser();
  bool shared = false;
  CMailFolder* folder = GetSelectedFolder(user, mailbox, shared);

  // A form that carries no search field (the page was minimized, an AJAX call) says
  // nothing about the search; an empty one ends it.
  const char* searchPosted = request->GetPostVar(6, "search", true);
  // The search is taken before the action, so an "sf" posted along with a search text ends with no
  // search.
  if (searchPosted != nullptr && SetSearch(searchPosted, request->GetPostVar(11, "searchwhere", true))) redraw = true;

  // Handled ahead of the null test for prm, because restoring the list itself needs no parameter.
  if (Is(act, "SZE")) {
    if (IsTarget(request)) {
      if (GetSizeState() == kComponentSizeMin) {
        redraw = true;
      } else if (pageLength != configuredPageLength) {
        pageLength = configuredPageLength;
        redraw = true;
      }
    } else if (Is(component, kWebMailMessageViewName)) {
      if (Is(prm, "max")) {
        // The view and the list trade places: a maximized view minimizes the list, and any other
        // size of the view brings a minimized list back to medium.
        SetSizeState(kComponentSizeMin);
        redraw = true;
      } else if (GetSizeState() == kComponentSizeMin) {
        SetSizeState(kComponentSizeMed);
        redraw = true;
      }
    }
    return answer();
  }
  // The prefix tests further on read prm directly, so a null one must not get past this point.
  if (prm == nullptr) return answer();

  if (Is(act, "sf")) {
    ClearSearch();
    CStr path;
    DecodeFormValue(prm, path);
    // A nonzero answer is treated as a new folder. UIDs, rows and page position refer to the old
    // one, so they are dropped, and sorting returns to the date. Otherwise only a minimized list
    // needs redrawing.
    if (SelectFolder(mailbox, path.GetTextOrEmpty()) != 0) {
      ClearSelection();
      DropSortedRows();
      batchStart = 0;
      sortKey = kSortDate;
      SetSizeState(kComponentSizeMed);
      redraw = true;
    } else if (GetSizeState() == kComponentSizeMin) {
      SetSizeState(kComponentSizeMed);
      redraw = true;
    }
  } else if (Is(act, "se") || Is(act, "eml")) {
    if (HandleMessageAction(ctx, mailbox, folder, shared, prm)) redraw = true;
  } else if (Is(act, "batch")) {
    if (Is(prm, "next")) {
      batchStart += pageLength;
      redraw = true;
    } else if (Is(prm, "prev")) {
      // With 20 rows a page, a start of 30 goes back to 10, while 20 or 10 goes to 0 instead of
      // below it.
      if (static_cast<uint64_t>(batchStart) > static_cast<uint64_t>(pageLength)) {
        batchStart -= pageLength;
        redraw = true;
      } else if (batchStart != 0) {
        batchStart = 0;
        redraw = true;
      }
    } else if (Is(prm, "start")) {
      if (batchStart != 0) {
        batchStart = 0;
        redraw = true;
      }
    } else if (Is(prm, "end") && folder != nullptr) {
      // The last page is a full one: 45 messages at 20 a page start at 25, not at 40.
      const int64_t end = static_cast<int64_t>(folder->GetCount()) - pageLength;
      if (end != batchStart) {
        batchStart = end;
        redraw = true;
      }
    }
  } else if (Is(act, "srt")) {
    // Stays kSortNone for a parameter outside the table, which turns sorting off.
    int32_t key = kSortNone;
    for (const SortName& name : kSortNames) {
      if (Is(prm, name.name)) key = name.key;
    }
    // Both directions of a column count as the same key. With sortKey 2, "date" gives -2 and
    // "date" again 2, while "size" gives 5.
    if (key != sortKey && key != -sortKey) {
      sortKey = key;
      // The stored rows are in the old order and would otherwise still be used for stepping and
      // index lookups.
      DropSortedRows();
      redraw = true;
    } else if (key != kSortNone) {
      sortKey = -sortKey;
      DropSortedRows();
      redraw = true;
    }
  }
  return answer();
}

CMailFolder* CWebMailMessageList::PostedTarget(CMailbox* mailbox, CUserAccount* user, CHTTPRequest* request) {
  const char* target = request->GetPostVar(9, "dlfolders", true);
  const char* selected = GetSelectedFolderText();
  // The owner area is dereferenced below, and a target equal to the selected folder, compared
  // without case, is no target at all.
  if (target == nullptr || *target == 0 || ownerArea == nullptr ||
      (selected != nullptr && CompareTextNoCase(target, selected) == 0)) {
    return nullptr;
  }
  // Only receives the lookup's answer; the caller has no use for it.
  bool shared = false;
  return GetSharedMailboxPath(*ownerArea, mailbox, target, nullptr, user != nullptr ? user->GetName() : "",
                              kShareRightInsert, shared);
}

bool CWebMailMessageList::HasFolderRight(CMailFolder* folder, CUserAccount* user, char letter) {
  // Fails closed: without a folder, a user or an access list the right is denied.
  return folder != nullptr && user != nullptr && folder->GetACL() != nullptr &&
         folder->GetACL()->HasRight(user->GetName(), letter) == 1;
}

bool CWebMailMessageList::HandleMessageAction(CWebRequestContext& ctx, CMailbox* mailbox, CMailFolder* folder,
                                              bool shared, const char* prm) {
  CHTTPRequest* request = ctx.request;
  CUserAccount* user = ctx.GetCurrentUser();
  // Taken once at the start, so restore acts on the size the list had before the action.
  const bool minimized = GetSizeState() == kComponentSizeMin;
  const auto restore = [this, minimized]() {
    if (minimized) SetSizeState(kComponentSizeMed);
  };
  // In a folder shared with the user, an action without its right is ignored.
  const auto allowed = [&](char letter) { return !shared || HasFolderRight(folder, user, letter); };

  if (Is(prm, "send")) {
    if (minimized) {
      SetSizeState(kComponentSizeMed);
      return true;
    }
    // With the list in sight, a sent message matters only if the Sent folder is the one shown.
    return folder != nullptr && mailbox != nullptr && folder == mailbox->GetSentFolder();
  }
  if (Is(prm, "rfrsh")) return true;
  if (BeginsNoCase(prm, "del")) {
    if (folder == nullptr || !allowed(kShareRightDelete)) return false;
    // The rest of the parameter is the key: "del123:4" passes on "123:4", and a bare "del" passes
    // an empty text.
    DeleteChecked(mailbox, folder, request, prm + 3);
    restore();
    return true;
  }
  if (BeginsNoCase(prm, "undel")) {
    if (folder == nullptr || !allowed(kShareRightDelete)) return false;
    UndeleteChecked(mailbox, folder, request, prm + 5);
    restore();
    return true;
  }
  if (BeginsNoCase(prm, "flg") || BeginsNoCase(prm, "unflg")) {
    if (folder == nullptr || !allowed(kShareRightWrite)) return false;
    const bool add = BeginsNoCase(prm, "flg");
    CMailFolder* target = folder;
    // Skips "flg" or "unflg", so "unflg12" reads UID 12. The target begins as the selected folder
    // and changes if the key carries a folder index; an index outside the list makes it null.
    const uint32_t uid = ParseMessageKey(mailbox, prm + (add ? 3 : 5), target);
    if (target == nullptr || uid == 0) return false;
    if (add) {
      target->AddFlagsByUID(uid, kFlagFlagged);
    } else {
      target->RemoveFlagsByUID(uid, kFlagFlagged);
    }
    // The flag is the user's only record of it: kept at once, as deletions are.
    target->SaveMap();
    return true;
  }
  if (Begins(prm, "purge")) {
    if (folder == nullptr || !allowed(kShareRightDelete)) return false;
    // Null keys select the folder-wide purge rather than single messages.
    PurgeMessages(ctx.session, mailbox, folder, nullptr);
    return true;
  }
  if (Begins(prm, "move")) {
    // A move marks the source message deleted, hence the delete right; the copy below leaves the
    // source alone and does not ask for it.
    if (folder == nullptr || !allowed(kShareRightDelete)) return false;
    if (prm[4] != 0) return MoveByParameter(mailbox, folder, user, request, prm + 4);
    // UID 0 names no message of its own, so only the ticked ones are moved.
    MoveMessage(mailbox, folder, PostedTarget(mailbox, user, request), request, 0, false);
    restore();
    return true;
  }
  if (Is(prm, "copy")) {
    if (folder == nullptr) return false;
    MoveMessage(mailbox, folder, PostedTarget(mailbox, user, request), request, 0, true);
    return true;
  }
  if (Is(prm, "abadd")) {
    AddSendersToAddressBook(mailbox, folder, request);
    // The address book is not part of this page, so nothing needs redrawing.
    return false;
  }
  if (Is(prm, "prev") || Is(prm, "next")) {
    // Stepping applies only while the list is minimized in favour of an open message.
    if (!minimized || folder == nullptr) return false;
    return StepSelection(folder, Is(prm, "prev"));
  }

  // A message key: the message opens in the view and the list steps aside.
  CMailFolder* keyFolder = folder;
  const uint32_t uid = ParseMessageKey(mailbox, prm, keyFolder);
  // A UID is unique only within its folder, so the key's folder has to be selected before the
  // message is.
  if (keyFolder != nullptr && keyFolder != folder) SelectFolder(mailbox, keyFolder->GetName());
  if (uid != 0 && uid == selectedMessage) {
    // Choosing the open message again still informs the view, but a redraw is needed only if the
    // list has yet to be minimized.
    SelectMessage(uid, nullptr);
    if (!minimized) {
      SetSizeState(kComponentSizeMin);
      return true;
    }
    return false;
  }
  if (uid != 0) SelectMessage(uid, nullptr);
  SetSizeState(kComponentSizeMin);
  return true;
}

bool CWebMailMessageList::StepSelection(CMailFolder* folder, bool previous) {
  uint32_t uid = 0;
  if (sortKey != kSortNone && sortedRowCount > 0) {
    // A negative index means the row was not known when the message was selected; it is looked up
    // now that the folder is at hand.
    if (currentIndex < 0) currentIndex = FindRowIndex(selectedMessage, folder);
    if (previous) {
      if (currentIndex > 0) currentIndex--;
    } else if (currentIndex < sortedRowCount - 1) {
      currentIndex++;
    }
    // Covers a message that is not among the rows: with 40 rows its index is 40, and either
    // direction ends on row 39, the last.
    if (currentIndex >= sortedRowCount) currentIndex = sortedRowCount - 1;
    uid = sortedRows[static_cast<size_t>(currentIndex)].uid;
  } else {
    if (currentIndex < 0) currentIndex = folder->FindNumberByUIDLocked(selectedMessage);
    // The list shows the highest number first: the previous row has the next number up.
    if (previous) {
      // In a folder of 50, previous goes from 12 to 13 and next from 12 to 11; the steps stop at
      // 50 and at 1.
      if (currentIndex < folder->GetCount()) currentIndex++;
    } else if (currentIndex > 1) {
      currentIndex--;
    }
    uid = folder->GetUIDLocked(currentIndex);
  }
  // Set directly, because SelectMessage would look the index up again without a folder and lose it
  // in an unsorted list.
  selectedMessage = uid;
  if (linkedView != nullptr) linkedView->SelectMessage(uid, nullptr);
  return true;
}
