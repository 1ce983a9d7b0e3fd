// CWebMailFolderList: the webmail folder list page "wmfl" (see web_mail_folder_list.h).
#include "mailserver/webapps/webmail/web_mail_folder_list.h"

#include <cstring>

#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_sharing.h"
#include "shared/stores/folders/data_acl.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/templates/template.h"

namespace {

// Handles and draws the webmail folder list page. HandleAction reads a posted action, changes the
// selection or the list of open branches, and RenderBody later draws from that state. The names
// from the area are split into default folders and others, and WriteFolderRow walks each list
// recursively as a tree, while WriteFolderScriptEntry writes the combined list flat, with parent
// positions. Both walks fill small templates that stand in the brackets of the page's own tags.
// The tree walk depends on the sorted order, since it looks for a folder's children directly after
// it.
constexpr char kActionSelect[] = "sf";
constexpr char kActionExpand[] = "ef";
constexpr char kActionCollapse[] = "cf";
constexpr char kInboxName[] = "INBOX";
constexpr char kInboxTitle[] = "Inbox";
constexpr char kQzvPrefix[] = "QZV_";
constexpr char kUnknownEntryTag[] = "<!-- ? -->";

// A tag of a page, row or entry template: the token is the name, or the name followed by
// its option brackets.
bool IsTag(const char* token, const char* name) {
  const size_t length = std::strlen(name);
  // The character after the name is tested so that a tag does not match a longer one:
  // "QZV_FOLDERTITLE" must not take "QZV_FOLDERTITLEJS".
  return std::strncmp(token, name, length) == 0 && (token[length] == 0 || token[length] == '[');
}

bool IsAction(const char* act, const char* name) { return CompareTextNoCase(act, name) == 0; }

// Whether name begins with prefix (ignoring case) directly followed by "/".
bool IsBelow(const char* name, const char* prefix, size_t prefixLength) {
  // The slash test keeps siblings apart: "Work/A" is below "Work", but "Work2" and "Work" itself
  // are not.
  return CompareTextNoCaseN(name, prefix, prefixLength) == 0 && name[prefixLength] == '/';
}

// The name as a link's parameter: URL-encoded twice, as DecodeFormValue reads it back.
CStr LinkValue(const char* name) {
  CStr value(name);
  value.UrlEncode();
  // The second pass encodes the percent signs the first one wrote, so one decoding still leaves a
  // URL-encoded value.
  value.UrlEncode();
  return value;
}

// Sorts a list ignoring case and appends it to the target.
void AppendSorted(CSZList& list, CSZList& target) {
  list.Sort(false);
  target.AddAll(&list);
}

}  // namespace

void CapitaliseFolderTitle(CStr& title) {
  // Only the exact spelling "INBOX" is replaced as a whole. Other titles get their first letter
  // raised if it is a to z, so non-ASCII bytes stay untouched.
  if (std::strcmp(title.GetTextOrEmpty(), kInboxName) == 0) {
    title.AssignCString(kInboxTitle);
    return;
  }
  char* text = title.GetData();
  if (text != nullptr && *text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

bool LoadBracketTemplate(CTemplate& page, int32_t index, CTemplate& inner) {
  // The text between the tag's brackets becomes a template of its own. It is cut at the last ']',
  // because inner tags may carry brackets too, and the percent signs of the inner tags are changed
  // to question marks before it is loaded. A tag without option text gives false and leaves inner
  // alone.
  const char* raw = page.GetTokenOptionText(index);
  if (raw == nullptr) return false;
  CStr text(raw);
  const char* close = std::strrchr(text.GetTextOrEmpty(), ']');
  if (close != nullptr) text.KeepMid(0, static_cast<int32_t>(close - text.GetTextOrEmpty()));
  text.ReplaceAll("<%", "<?");
  text.ReplaceAll("%>", "?>");
  return inner.LoadFromBuffer(text.GetTextOrEmpty(), nullptr, "bracket") == 1;
}

CWebMailFolderList::CWebMailFolderList(const char* name, CWebMailBaseArea* owner)
    : CWebMailboxComponent(name, owner) {
  SetSizeState(kComponentSizeMed);
}

CWebMailFolderList::~CWebMailFolderList() = default;

bool CWebMailFolderList::IsOpen(const char* path) const {
  return openFolders != nullptr && openFolders->FindNoCase(path) >= 0;
}

// Adds without looking for duplicates, so callers test IsOpen first. Collapsing removes a single
// entry, and a second one for the same path would keep the branch open.
void CWebMailFolderList::Open(const char* path) {
  if (openFolders == nullptr) openFolders = std::make_unique<CSZList>();
  openFolders->Add(path);
}

// --- Actions ---------------------------------------------------------------------------------

bool CWebMailFolderList::HandleAction(CWebRequestContext& ctx) {
  CHTTPRequest* request = ctx.request;
  if (request == nullptr) return false;
  const char* component = request->GetPostVar(5, "acomp", true);
  const char* act = request->GetPostVar(3, "act", true);
  const char* prm = request->GetPostVar(3, "prm", true);
  if (component == nullptr || *component == 0 || act == nullptr || prm == nullptr) return false;
  CStr path;
  // A value that decodes to nothing ends here, so no action runs with an empty path.
  if (!DecodeFormValue(prm, path)) return false;
  if (IsAction(act, kActionSelect)) {
    const bool changed = SelectFolder(GetUserMailbox(ctx.session), path.GetTextOrEmpty()) != 0;
    // The branch opened is the folder's name ("#<n>" resolved).
    const char* selected = GetSelectedFolderText();
    // Selecting also opens the folder. If it was already open, the result says only whether the
    // selection changed.
    if (selected != nullptr && !IsOpen(selected)) {
      Open(selected);
      return true;
    }
    return changed;
  }
  if (IsAction(act, kActionExpand)) {
    if (IsOpen(path.GetTextOrEmpty())) return false;
    Open(path.GetTextOrEmpty());
    return true;
  }
  if (IsAction(act, kActionCollapse)) {
    const int32_t index = openFolders != nullptr ? openFolders->FindNoCase(path.GetTextOrEmpty()) : -1;
    if (index >= 0) openFolders->DeleteAt(index);
    return true;
  }
  return false;
}

// --- Drawing ---------------------------------------------------------------------------------

void CWebMailFolderList::OrderNames(CSZList& names, CSZList& defaults, CSZList& others) const {
  CSZList sent;
  CSZList drafts;
  const auto beginsWith = [](const char* name, const std::unique_ptr<CStr>& prefix) {
    // The length test matters: a default folder that is missing is held as an empty name, and an
    // empty prefix would match every folder.
    return prefix != nullptr && prefix->GetLength() > 0 &&
           std::strncmp(name, prefix->GetTextOrEmpty(), static_cast<size_t>(prefix->GetLength())) == 0;
  };
  for (int32_t index = 0; index < names.GetCount(); index++) {
    const char* name = names.GetAt(index);
    if (name == nullptr) continue;
    // The comparison is by prefix, so "INBOX/Old" joins the default list together with its parent.
    if (beginsWith(name, inboxName)) {
      defaults.Add(name);
    } else if (beginsWith(name, sentName)) {
      sent.Add(name);
    } else if (beginsWith(name, draftsName)) {
      drafts.Add(name);
    } else {
      others.Add(name);
    }
  }
  // Only the inbox names are in defaults at this point. Sorting now and appending the two sorted
  // groups afterwards keeps the order inbox, drafts, sent; one sort at the end would mix them.
  defaults.Sort(false);
  AppendSorted(drafts, defaults);
  AppendSorted(sent, defaults);
  others.Sort(false);
}

bool CWebMailFolderList::RenderBody(CWebRequestContext& ctx, CStr& out) {
  CMailbox* mailbox = GetUserMailbox(ctx.session);
  auto* area = dynamic_cast<CWebMailArea*>(GetOwnerArea());
  if (mailbox == nullptr || area == nullptr) {
    out.Append(kWebMailNoMailbox);
    return true;
  }
  // The three names are set together, so inboxName alone tells whether they have been read. They
  // stay with the page for later drawings.
  if (inboxName == nullptr) {
    const auto nameOf = [](CMailFolder* folder) { return std::make_unique<CStr>(folder != nullptr ? folder->GetName() : ""); };
    inboxName = nameOf(mailbox->GetInbox());
    draftsName = nameOf(mailbox->GetDraftsFolder());
    sentName = nameOf(mailbox->GetSentFolder());
  }
  ReloadTemplate();
  CTemplate* page = GetTemplate();
  if (page == nullptr) return true;
  CUserAccount* user = ctx.GetCurrentUser();
  // Right 0 asks for no particular right, and true adds the parents of shared folders, so that
  // those folders have a branch to hang from.
  std::unique_ptr<CSZList> names = area->ListSharedFolders(mailbox, user, 0, true);
  CSZList defaults;
  CSZList others;
  if (names != nullptr) OrderNames(*names, defaults, others);
  // The script list and the selected position read the names as they are; the rows cut
  // and capitalise their own copies.
  CSZList combined;
  combined.AddAll(&defaults);
  combined.AddAll(&others);
  const bool minimized = GetSizeState() == kComponentSizeMin;
  CTemplate row;
  bool rowLoaded = false;
  WriteSizeSection(*page, out, [&](int32_t index) {
    const char* token = page->GetTagName(index);
    if (IsTag(token, "QZV_SIZING_BAR")) {
      WriteSizeBar(out, minimized ? kSizeButtonMax : kSizeButtonMin);
    } else if (IsTag(token, "QZV_FOLDER_DEFAULTLIST") || IsTag(token, "QZV_FOLDER_LIST")) {
      if (minimized) return;
      // The row template is loaded once, from the first list tag that gives one, and serves both
      // lists.
      if (!rowLoaded) rowLoaded = LoadBracketTemplate(*page, index, row);
      if (!rowLoaded) return;
      int32_t position = 0;
      WriteFolderRow(user, mailbox, 0, 0, nullptr, IsTag(token, "QZV_FOLDER_LIST") ? others : defaults, position,
                     row, out);
    } else if (IsTag(token, "QZV_FOLDERSELECTEDID")) {
      bool shared = false;
      // The folder returned is not used. The selection's text is read after the call, so a
      // selection made during it is taken into account.
      GetSelectedFolder(user, mailbox, shared);
      const char* selected = GetSelectedFolderText();
      // The number is a position in combined, the same count the script entries use. No selection
      // gives 0, and a selected name that is not listed gives a negative number.
      out.AppendInt(selected == nullptr ? 0 : combined.FindNoCase(selected));
    } else if (IsTag(token, "QZV_FOLDER_JSLIST")) {
      CTemplate entry;
      if (!minimized && LoadBracketTemplate(*page, index, entry)) {
        // combined is both the list to write and the one parents are looked up in, so folder ids
        // and parent ids count alike.
        WriteFolderScriptEntry(combined, mailbox, combined, entry, out);
      }
    } else {
      ResolveButtonTag(index, page, out);
    }
  });
  return true;
}

// Draws one level of the tree and calls itself for open branches. position is shared by all
// levels: a level that ends early leaves it on the last name it used up, and the caller's loop
// steps on from there. With Work (open), Work/A, Work/B and Zoo, the inner call starts at 1, meets
// Zoo at 3, goes back to 2 and returns; the outer step then reaches Zoo.
int32_t CWebMailFolderList::WriteFolderRow(CUserAccount* user, CMailbox* mailbox, int32_t depth, int32_t prefixLength,
                                           const char* prefix, CSZList& list, int32_t& position, CTemplate& row,
                                           CStr& out) {
  const size_t parentLength = prefix != nullptr ? std::strlen(prefix) : 0;
  if (depth >= kWebMailFolderDepthLimit) {
    // The branch is cut: none of its names is drawn, none comes up a level either.
    while (prefix != nullptr && position < list.GetCount() && list.GetAt(position) != nullptr &&
           IsBelow(list.GetAt(position), prefix, parentLength)) {
      position++;
    }
    // Back to the last name skipped, since the caller's loop adds one.
    position--;
    return 1;
  }
  const CStr selected(GetSelectedFolderName(user, mailbox));
  for (; position < list.GetCount(); position++) {
    const char* entry = list.GetAt(position);
    if (entry == nullptr) continue;
    if (prefix != nullptr && !IsBelow(entry, prefix, parentLength)) {
      // The branch ends here; the caller's step brings the position back to this name.
      position--;
      return 1;
    }
    CStr name(entry);
    bool children = false;
    // The search starts behind the parent's part of the path. Below "Work", prefixLength is 5, so
    // in "Work/Reports/Old" the slash found is the one at 12 and the name is cut to
    // "Work/Reports".
    const char* slash = std::strchr(name.GetTextOrEmpty() + prefixLength, '/');
    if (slash != nullptr) {
      // A folder below a parent that has no entry of its own stands for that parent.
      name.KeepMid(0, static_cast<int32_t>(slash - name.GetTextOrEmpty()));
      list.ReplaceTextAt(position, name.GetTextOrEmpty());
      children = true;
    } else {
      const char* next = position + 1 < list.GetCount() ? list.GetAt(position + 1) : nullptr;
      children = next != nullptr && IsBelow(next, name.GetTextOrEmpty(), static_cast<size_t>(name.GetLength()));
    }
    // A folder without children is never drawn as open, even though selecting it puts it in the
    // open list; it keeps the plain folder button.
    const bool open = children && IsOpen(name.GetTextOrEmpty());
    const CStr link = LinkValue(name.GetTextOrEmpty());
    // The title drops the parent's path, while the link keeps the full name, since the actions
    // look folders up by path.
    CStr title(name.GetTextOrEmpty() + prefixLength);
    CapitaliseFolderTitle(title);
    for (int32_t index = 0; index < row.GetPieceCount(); index++) {
      row.WriteLiteralPart(index, out);
      const char* tag = row.GetTagName(index);
      if (IsTag(tag, "QZV_SELECTED")) {
        if (CompareTextNoCase(name.GetTextOrEmpty(), selected.GetTextOrEmpty()) == 0) out.Append("select");
      } else if (IsTag(tag, "QZV_SPACING")) {
        out.AppendInt(depth * kWebMailFolderIndent);
      } else if (IsTag(tag, "QZV_FOLDERBUTTON")) {
        if (open) {
          WriteImageButton("img/collapse.gif", "Close folder", kActionCollapse, link.GetTextOrEmpty(), out, 0);
        } else if (children) {
          WriteImageButton("img/expand.gif", "Open folder", kActionExpand, link.GetTextOrEmpty(), out, 0);
        } else {
          WriteImageButton("img/fldr.gif", "Show folder", kActionSelect, link.GetTextOrEmpty(), out, 0);
        }
      } else if (IsTag(tag, "QZV_FOLDERTITLE")) {
        AppendHtmlValue(title.GetTextOrEmpty(), out);
      } else if (IsTag(tag, "QZV_FOLDERID")) {
        out.AppendInt(position);
      } else if (IsTag(tag, "QZV_FOLDERPARENTID")) {
        out.AppendInt(prefixLength);
      } else if (IsTag(tag, "QZV_FOLDERNAME")) {
        WriteActionLink(title.GetTextOrEmpty(), kActionSelect, link.GetTextOrEmpty(), out, nullptr, "fldrtext", true);
      }
    }
    if (open) {
      position++;
      // The prefix passed on excludes the slash, while the length includes it: IsBelow tests for
      // the slash itself, and the title has to start after it.
      WriteFolderRow(user, mailbox, depth + 1, name.GetLength() + 1, name.GetTextOrEmpty(), list, position, row, out);
    } else if (children) {
      // A closed branch is passed over at whatever depth its names lie. The look is one entry
      // ahead, so position stops on the branch's last name and the loop moves to the next folder.
      while (position + 1 < list.GetCount() && list.GetAt(position + 1) != nullptr &&
             IsBelow(list.GetAt(position + 1), name.GetTextOrEmpty(), static_cast<size_t>(name.GetLength()))) {
        position++;
      }
    }
  }
  return 1;
}

int32_t CWebMailFolderList::WriteFolderScriptEntry(CSZList& list, CMailbox* mailbox, const CSZList& combined,
                                                   CTemplate& entry, CStr& out) {
  for (int32_t position = 0; position < list.GetCount(); position++) {
    const char* name = list.GetAt(position);
    if (name == nullptr) continue;
    const char* slash = std::strrchr(name, '/');
    int32_t parentId = -1;
    CStr title(name);
    if (slash != nullptr) {
      const CStr parent(static_cast<int32_t>(slash - name), name);
      // For INBOX, Drafts, Sent Items, Other Users, Other Users/bob, Other Users/bob/Projects, the
      // last entry has id 5, parent 4 and the title "Projects". A name without a slash keeps
      // parent -1.
      parentId = combined.FindNoCase(parent.GetTextOrEmpty());
      title.AssignCString(slash + 1);
    }
    CapitaliseFolderTitle(title);
    for (int32_t index = 0; index < entry.GetPieceCount(); index++) {
      entry.WriteLiteralPart(index, out);
      const char* tag = entry.GetTagName(index);
      if (IsTag(tag, "QZV_FOLDERTITLEJS")) {
        AppendScriptValue(title.GetTextOrEmpty(), out);
      } else if (IsTag(tag, "QZV_FOLDERTITLE")) {
        AppendHtmlValue(title.GetTextOrEmpty(), out);
      } else if (IsTag(tag, "QZV_FOLDERID")) {
        out.AppendInt(position);
      } else if (IsTag(tag, "QZV_FOLDERSHARED")) {
        // Names under the other users' namespace are not looked up in the user's own mailbox, so
        // they leave own null and count as shared.
        CMailFolder* own = std::strncmp(name, kOtherUsersPrefix, sizeof kOtherUsersPrefix - 1) != 0 &&
                                   std::strcmp(name, kOtherUsersNamespace) != 0
                               ? mailbox->FindOpenFolder(name)
                               : nullptr;
        const CSZList* entries = own != nullptr && own->GetACL() != nullptr ? own->GetACL()->GetEntries() : nullptr;
        // "false" needs a folder found in the user's own mailbox whose ACL is missing or has no
        // entries; a name that is not found there gives "true".
        out.Append(own != nullptr && (entries == nullptr || entries->GetCount() == 0) ? "false" : "true");
      } else if (IsTag(tag, "QZV_FOLDERPARENTID")) {
        out.AppendInt(parentId);
      } else if (IsTag(tag, "QZV_FOLDERPATHJS")) {
        AppendScriptValue(name, out);
      } else if (IsTag(tag, "QZV_FOLDERPATHESC")) {
        AppendUrlValue(name, out);
      } else if (IsTag(tag, "QZV_FOLDERPATH")) {
        AppendHtmlValue(name, out);
      } else if (std::strncmp(tag, kQzvPrefix, sizeof kQzvPrefix - 1) == 0) {
        out.Append(kUnknownEntryTag);
      }
    }
  }
  return 1;
}
