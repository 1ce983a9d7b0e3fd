// CWebMailMessageList: the webmail page "wmel": the messages of the selected folder, or
// of a search over that folder or over every folder of the user's mailbox, one page at a
// time, sorted by one of nine keys; the batch actions on ticked messages (delete,
// undelete, flag, unflag, purge, move, copy, add the senders to the address book); the
// message opened in the linked message view and the view's stepping to the previous or
// next message. Also the rows of the list (from the template's row template or built-in
// HTML) and the snippet under a subject.
//
// Interface (the operations of CWebMailboxComponent):
//   CWebMailMessageList(name, owner)  medium size, page length 20, sorted by date (key 2),
//     no search, no selection, no linked view;
//   HandleAction(ctx) -> redraw: the user's list settings, then the posted "search" and
//     "searchwhere" (SetSearch; a form that does not post them leaves the search as it
//     is), "act" and "prm": "SZE", "sf", "se"/"eml" (send, rfrsh, del, undel, flg, unflg,
//     purge, move, copy, abadd, prev, next, or a message key "<uid>[:<folder index>]"),
//     "batch" (next, prev, start, end) and "srt" (from, subj, date, size, to, sens, imp,
//     flag, attach; anything else: no sorting; the current key again: reversed); with
//     the query variable "ajax" the actions run and nothing is redrawn;
//   RenderBody(ctx, out): nothing for a user without a mailbox or while minimized; "No
//     Folder selected" without a folder; else the template's section for the page's size
//     with the tags QZV_EMAILLISTHEADSORT, QZV_EMAIL_LIST_HEADINGS, QZV_SEARCHWHERE<value>,
//     QZV_SEARCHTEXT, QZV_SEARCH, QZV_SIZING_BAR, QZV_EMAIL_LIST_CONTROLS,
//     QZV_ACLRIGHT!<letter>, QZV_FOLDER_SELECTED, QZV_EMAIL_LIST[row template],
//     QZV_BUTTON..., QZV_FOLDERLISTALL, QZV_FOLDERLIST, then the area's request tags;
//   SelectMessage / ClearSelection (also in the linked view), FindRowIndex, MoveMessage,
//     ParseMessageKey, ParseCheckedKey, DeleteChecked, UndeleteChecked, PurgeMessages,
//     AddSendersToAddressBook, NormalizeSortSubject, WriteSortHeading, WriteFolderPath,
//     WriteFolderOptions, SetSearch, ClearSearch;
//   rows (web_mail_message_rows.cpp): WriteMessageRow, WriteCellStart, WriteLimitedText,
//     EscapeHtmlText, ExtractSnippet, ExtractSnippetText, IsTextContentType.
//   SetLinkedView(view): the session's message view (borrowed; the view unlinks itself
//     before it goes, and the session owns both pages).
//
// Message keys: "<uid>" names a message of the selected folder; "<uid>:<index>" one of
// the folder at that place of the user's own mailbox's folder list (CMailbox::GetFolderAt;
// -1 the selected folder). Keys never reach another user's mailbox: other users' folders
// are reached only as the selected folder or a move target, by their "Other Users/"
// paths and through their access lists.
//
// Security: actions run only for a POST with the session's own secureid (the
// framework's). In a folder shared with the user, delete, undelete, purge and move need
// the right "t", flag and unflag "w"; a move or copy target is resolved for "i". Every
// text of a message (names, addresses, subject, recipient, attachment names and types,
// snippet), every folder name and the search text are HTML-escaped where the page
// writes them, and action parameters are script strings.
//
// RFCs: 5322 (the headers read), 2045/2047 (content types, encodings, encoded words).
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_MESSAGE_LIST_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_MESSAGE_LIST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/webapps/webmail/web_mailbox_component.h"
#include "shared/base/strings/header_lines.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/stores/search/search_result_list.h"

class CFolderSearch;
class CHTTPRequest;
class CMailbox;
class CMailFolder;
class CSZList;
class CTemplate;
class CUserAccount;
class CWebSession;

inline constexpr int32_t kWebMailPageLength = 20;
inline constexpr int32_t kWebMailLineWidth = 100;
// The sort keys; a negative key sorts the other way.
inline constexpr int32_t kSortNone = 0;
inline constexpr int32_t kSortFrom = 1;
inline constexpr int32_t kSortDate = 2;
inline constexpr int32_t kSortSubject = 3;
inline constexpr int32_t kSortTo = 4;
inline constexpr int32_t kSortSize = 5;
inline constexpr int32_t kSortImportance = 6;
inline constexpr int32_t kSortSensitivity = 7;
inline constexpr int32_t kSortFlags = 8;
inline constexpr int32_t kSortAttachment = 9;
// The flag byte's forwarded bit (the folder's own flags are below it).
inline constexpr uint8_t kFlagForwarded = 0x80;
// A subject this long or longer gets no snippet; a snippet keeps at most this much.
inline constexpr int32_t kSnippetSubjectLimit = 120;
inline constexpr int32_t kSnippetLength = 100;
// The bytes of a message read for its attachment's name.
inline constexpr int32_t kAttachmentScanLimit = 65536;
inline constexpr char kWebMailNoFolder[] = "<table><tr><td>No Folder selected</td></tr></table>\r\n";
// The search scope of every folder of the user's mailbox ("searchwhere").
inline constexpr char kSearchAllFolders[] = "*";

// One row of the sorted list. The texts are the row's own.
struct ListRow {
  uint32_t uid = 0;
  int32_t number = 0;
  int32_t folderIndex = -1;  // -1: the selected folder
  CStr subject;              // HTML-escaped
  CStr snippet;              // HTML-escaped
  CStr sortSubject;          // decoded, prefixes skipped
  TimeValue date = 0;
  uint32_t size = 0;
  uint8_t flags = 0;
  uint32_t attributes = 0;
  CStr senderDisplay;        // the display name with its markup characters as entities, or an address
  CStr senderAddress;
  CStr recipient;
  CStr attachmentName;
  CStr attachmentType;
};

// The text of a reference after its second colon ("<check>:<index>:<name>"), or the
// whole text when it has fewer than two colons; index (when asked) the number between the
// colons, -1 when there is none.
void ParseMessageRef(const char* text, CStr& name, int32_t* index = nullptr);
// Escapes in place: tab, CR and LF become a blank, a blank "&nbsp;" when asked, and
// '&', "'", '"', '<', '>' their entities.
void EscapeHtmlText(CStr& text, bool spacesAsNbsp);
// True when the value, after blanks and tabs (value is moved past them), begins with
// "text".
bool IsTextContentType(const char*& value);

class CWebMailMessageList : public CWebMailboxComponent {
 public:
  CWebMailMessageList(const char* name, CWebMailBaseArea* owner);
  ~CWebMailMessageList() override;

  bool HandleAction(CWebRequestContext& ctx) override;
  bool RenderBody(CWebRequestContext& ctx, CStr& out) override;
  void SelectMessage(uint32_t uid, const char* folder) override;
  void ClearSelection() override;

  // --- Selection, keys and moves ---------------------------------------------------------
  int32_t FindRowIndex(uint32_t uid, CMailFolder* folder);
  // The UID at the start of text; folder becomes the folder of the key's index (null for
  // an index outside the list), or stays for no index or -1.
  uint32_t ParseMessageKey(CMailbox* mailbox, const char* text, CMailFolder*& folder);
  // A posted "chk..." variable: the value of "name=value", else the text after "chk".
  uint32_t ParseCheckedKey(CMailbox* mailbox, const char* variable, CMailFolder*& folder);
  // Copies uid (when positive) and every ticked message into target, each marked deleted
  // in its own folder unless copying; moved is 1 when one of them went.
  int32_t MoveMessage(CMailbox* mailbox, CMailFolder* source, CMailFolder* target, CHTTPRequest* request,
                      int64_t uid, bool copy);
  void DeleteChecked(CMailbox* mailbox, CMailFolder* folder, CHTTPRequest* request, const char* key);
  void UndeleteChecked(CMailbox* mailbox, CMailFolder* folder, CHTTPRequest* request, const char* key);
  // Without keys: the folder's deleted messages go and the user's temporary messages of
  // the folder too; with keys: each key's message leaves its folder.
  void PurgeMessages(CWebSession* session, CMailbox* mailbox, CMailFolder* folder, const CSZList* keys);
  void AddSendersToAddressBook(CMailbox* mailbox, CMailFolder* folder, CHTTPRequest* request);

  // --- Search ------------------------------------------------------------------------------
  // True when the search changed (batch start and current index 0, results cleared).
  bool SetSearch(const char* text, const char* scope);
  void ClearSearch();

  // --- Drawing -----------------------------------------------------------------------------
  static void NormalizeSortSubject(CStr& text);
  void WriteSortHeading(int32_t key, const char* label, const char* title, const char* act, const char* prm,
                        CStr& out, const char* divId) const;
  void WriteFolderPath(const CSZList* options, CStr& out) const;
  void WriteFolderOptions(CUserAccount* user, CMailbox* mailbox, const char* leftOut, const char* prefix,
                          const char* suffix, CStr& out) const;

  // --- Rows (web_mail_message_rows.cpp) ----------------------------------------------------
  void WriteMessageRow(const CSZList* rowTemplate, int32_t rowNumber, const ListRow& row, CStr& out) const;
  static void WriteCellStart(CStr& out, const char* cell, const char* stateClass);
  static void WriteLimitedText(const char* text, int32_t max, CStr& out, int32_t suffixLength, const char* suffix,
                               const char* dropSet);
  static void ExtractSnippet(const CHeaderLines& headers, const CStr& message, const char* subject, CStr& out,
                             const char* pageCharset);
  static void ExtractSnippetText(const char* contentType, const char* encoding, const char* subject, CStr& text,
                                 const char* pageCharset);

  // --- State ---------------------------------------------------------------------------------
  void SetLinkedView(CWebMailboxComponent* view) { linkedView = view; }
  CWebMailboxComponent* GetLinkedView() const { return linkedView; }
  int32_t GetPageLength() const { return pageLength; }
  int64_t GetBatchStart() const { return batchStart; }
  int32_t GetSortKey() const { return sortKey; }
  int32_t GetCurrentIndex() const { return currentIndex; }
  bool GetSnippetFlag() const { return snippetFlag; }
  const CStr& GetSearchText() const { return searchText; }
  const CStr& GetSearchScope() const { return searchScope; }
  const CSearchResultList& GetSearchResults() const { return searchResults; }
  int32_t GetSortedRowCount() const { return sortedRowCount; }
  const ListRow& GetSortedRow(int32_t index) const { return sortedRows[static_cast<size_t>(index)]; }

 private:
  // The page's drawing state of one rendering (web_mail_message_list_draw.cpp).
  struct Drawing;
  // Reads the user's list settings; true when one changed.
  bool ReadUserSettings(CWebRequestContext& ctx);
  // The "se"/"eml" actions; true for a redraw.
  bool HandleMessageAction(CWebRequestContext& ctx, CMailbox* mailbox, CMailFolder* folder, bool shared,
                           const char* prm);
  bool MoveByParameter(CMailbox* mailbox, CMailFolder* folder, CUserAccount* user, CHTTPRequest* request,
                       const char* rest);
  bool StepSelection(CMailFolder* folder, bool previous);
  // The posted "dlfolders" resolved for filing into ("i"); null when it is empty, names
  // the selected folder, or resolves to nothing.
  CMailFolder* PostedTarget(CMailbox* mailbox, CUserAccount* user, CHTTPRequest* request);
  void DropSortedRows();
  void RunSearch(CUserAccount* user, CMailbox* mailbox, CMailFolder* folder);
  void WriteRows(Drawing& drawing, CStr& out);
  bool ReadRow(Drawing& drawing, CMailFolder* folder, int32_t folderIndex, int32_t number, ListRow& row);
  void InsertSorted(Drawing& drawing, ListRow& row);
  void WriteTag(Drawing& drawing, int32_t index, CStr& out);
  // The MoveMessage of one message from its folder; true when it went.
  bool MoveOne(CMailFolder* source, CMailFolder* target, uint32_t uid, bool copy);
  // The right letter on a shared folder for the session's user.
  static bool HasFolderRight(CMailFolder* folder, CUserAccount* user, char letter);
  // Text escaped for the page, keeping the entities it holds.
  void AppendRowText(const char* text, CStr& out) const;

  int32_t pageLength = kWebMailPageLength;
  int64_t batchStart = 0;
  int32_t currentIndex = -1;
  int32_t configuredPageLength = kWebMailPageLength;
  int32_t lineWidth = kWebMailLineWidth;
  bool snippetFlag = false;
  CStr searchText;
  CStr searchScope;
  CSearchResultList searchResults;
  int32_t sortKey = kSortDate;
  int32_t sortedRowCount = 0;
  int32_t sortedRowCapacity = 0;
  std::vector<ListRow> sortedRows;
  CWebMailboxComponent* linkedView = nullptr;  // the session's
  std::unique_ptr<CSZList> rowTemplate;
  const CTemplate* rowTemplateSource = nullptr;  // the template the row template came from
  TimeValue rowTemplateLoadTime = 0;
  std::unique_ptr<CFolderSearch> search;
};

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_MESSAGE_LIST_H
