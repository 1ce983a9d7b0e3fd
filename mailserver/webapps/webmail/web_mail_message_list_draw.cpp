// CWebMailMessageList's drawing: the search run again, the page window, the visit of
// the messages with the sorted insertion, and the page's tags (see
// web_mail_message_list.h).
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_folder_list.h"
#include "mailserver/webapps/webmail/web_mail_header_html.h"
#include "mailserver/webapps/webmail/web_mail_message_list.h"
#include "mailserver/webapps/webmail/web_mail_sharing.h"
#include "mailserver/webapps/webmail/web_mail_template_tags.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/date_parse.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/headers/charset_str.h"
#include "shared/email/headers/header_words.h"
#include "shared/storage/records/record_stores.h"
#include "shared/stores/folders/data_acl.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/stores/search/imap_search.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/templates/template.h"

namespace {

// The headings of QZV_EMAIL_LIST_HEADINGS, in the order of its options.
struct Heading {
  // The same word is sent as the prm of the heading's sort link and is what the first option of
  // QZV_EMAILLISTHEADSORT is matched against.
  const char* name;
  // Stored positive. The list's sortKey holds the same number, negated while the order is
  // reversed.
  int32_t key;
};
// The position in this table fixes which options a heading takes, so moving an entry shifts the
// options of every page template that uses the tag.
constexpr Heading kHeadings[] = {
    {"imp", kSortImportance}, {"sens", kSortSensitivity}, {"flag", kSortFlags},
    {"from", kSortFrom},      {"attach", kSortAttachment}, {"subj", kSortSubject},
    {"date", kSortDate},      {"size", kSortSize},         {"to", kSortTo},
};
// In order: the div's id, the link's title, the label. "from" stands at index 3 and so takes
// options 9, 10 and 11.
constexpr int32_t kOptionsPerHeading = 3;
constexpr int32_t kSizeBarButtons = kSizeButtonMed | kSizeButtonMax;
// Skipped before and between the prefixes of a subject when it is sorted.
constexpr char kSubjectFiller[] = " \r\n\t\"'`\x92_-=<{[(";
// A prefix counts only when a separator follows it, so "Fw" cannot match the start of "Fwd:" and
// the order of the entries does not matter.
constexpr const char* kSubjectPrefixes[] = {"Fwd", "Fw", "Re", "Aw"};
// The text has 16 characters, so sizeof gives 17: the marker and the separator that must follow
// it. NormalizeSortSubject relies on this when it skips both at once.
constexpr char kSpamPrefix[] = "[Potential SPAM]";
constexpr char kUnspecified[] = "Unspecified";
// The charset of a page whose area names none.
constexpr char kListDefaultCharset[] = "ISO-8859-1";
constexpr char kListUtf8[] = "UTF-8";

bool BeginsWith(const char* token, const char* prefix) { return std::strncmp(token, prefix, std::strlen(prefix)) == 0; }

// A missing list, an index past the end and a null entry all give the empty text, so a template
// may leave out trailing options. The index must not be negative.
const char* OptionAt(const CSZList* options, int32_t index) {
  const char* option = options != nullptr && index < options->GetCount() ? options->GetAt(index) : nullptr;
  return option != nullptr ? option : "";
}

// Compares without regard to case. An unknown or empty name gives kSortNone, which callers must
// test before they compare it with sortKey.
int32_t SortKeyOf(const char* name) {
  for (const Heading& heading : kHeadings) {
    if (CompareTextNoCase(name, heading.name) == 0) return heading.key;
  }
  return kSortNone;
}

// Tells an absent header from one that is present but empty. The name is passed with its colon, as
// in "To:".
bool HasHeader(const CHeaderLines* headers, const char* name) {
  return headers != nullptr && headers->GetValue(static_cast<int32_t>(std::strlen(name)), name) != nullptr;
}

// Before 0: a belongs above b in the list sorted by the key.
int32_t CompareRows(const ListRow& a, const ListRow& b, int32_t key) {
  // The larger value goes first, so a positive key puts the newest date and the largest size on
  // top, while the text keys run from A to Z.
  const auto descending = [](auto x, auto y) { return x > y ? -1 : (x < y ? 1 : 0); };
  int32_t result = 0;
  // The sign only turns the result round at the end. With sizes 900 and 200 the key kSortSize
  // gives -1, so 900 is above; -kSortSize gives 1, so it is below.
  switch (key < 0 ? -key : key) {
    case kSortFrom: result = strcasecmp(a.senderDisplay.GetTextOrEmpty(), b.senderDisplay.GetTextOrEmpty()); break;
    case kSortDate: result = descending(a.date, b.date); break;
    case kSortSubject: result = strcasecmp(a.sortSubject.GetTextOrEmpty(), b.sortSubject.GetTextOrEmpty()); break;
    case kSortTo: result = strcasecmp(a.recipient.GetTextOrEmpty(), b.recipient.GetTextOrEmpty()); break;
    case kSortSize: result = descending(a.size, b.size); break;
    case kSortImportance:
      // The masked bits are compared as plain numbers, so the order of the importance levels
      // follows from the values of the two constants.
      result = descending(a.attributes & (kInfoLowImportance | kInfoHighImportance),
                          b.attributes & (kInfoLowImportance | kInfoHighImportance));
      break;
    case kSortSensitivity: result = descending(a.attributes & kInfoConfidential, b.attributes & kInfoConfidential); break;
    case kSortFlags: result = descending(a.flags, b.flags); break;
    case kSortAttachment:
      // Rows with an attachment come before those without, and then the types are compared byte by
      // byte. ReadRow has lowercased the types, so the case of a file's extension does not split a
      // group.
      result = descending(a.attributes & kInfoAttachment, b.attributes & kInfoAttachment);
      if (result == 0) result = std::strcmp(a.attachmentType.GetTextOrEmpty(), b.attachmentType.GetTextOrEmpty());
      break;
    default: break;
  }
  // strcasecmp and strcmp promise only a sign. Reducing the result to -1 or 1 makes the negation
  // below sound for whatever value they return.
  if (result != 0) result = result < 0 ? -1 : 1;
  return key < 0 ? -result : result;
}

// Keys decided by the folder's map and the record's time, without the message's text.
bool IsMapKey(int32_t key) {
  // ReadRow uses this to turn a row away before it parses the headers. A key belongs here only if
  // the row's date, size, flags or attributes alone decide it.
  const int32_t magnitude = key < 0 ? -key : key;
  return magnitude == kSortDate || magnitude == kSortSize || magnitude == kSortImportance ||
         magnitude == kSortSensitivity || magnitude == kSortFlags;
}

// The first attachment's name in the message text (after its header block): the value of
// "name=" in a part's header that has a Content-Type line before its blank line.
bool FindAttachmentName(const CStr& text, CStr& name) {
  // The views and the found pointers refer to text's own buffer, so text must stay unchanged until
  // the name has been copied out.
  const std::string_view whole(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  const size_t headerEnd = whole.find("\r\n\r\n");
  if (headerEnd == std::string_view::npos) return false;
  size_t at = headerEnd + 4;
  while (at < whole.size()) {
    const char* found = MemFindNoCase(whole.data() + at, static_cast<int32_t>(whole.size() - at), "Content-Type:", 13);
    if (found == nullptr) return false;
    at = static_cast<size_t>(found - whole.data()) + 13;
    size_t blank = whole.find("\r\n\r\n", at);
    // With no blank line left, the part's header is taken to run to the end of the text read so
    // far.
    if (blank == std::string_view::npos) blank = whole.size();
    const std::string_view header = whole.substr(at, blank - at);
    const char* value = MemFindNoCase(header.data(), static_cast<int32_t>(header.size()), "name=", 5);
    // This part has no name. The search goes on just behind its "Content-Type:", so the next one
    // found is that of a later line.
    if (value == nullptr) continue;
    // The search is for the bare letters, so "filename=" matches as well. From name="Report.PDF"
    // the opening quote is skipped and the copy stops at the closing one, giving Report.PDF.
    size_t start = static_cast<size_t>(value - whole.data()) + 5;
    if (start < whole.size() && whole[start] == '"') start++;
    const size_t end = whole.find_first_of("\"\r\n", start);
    name.SetBytes(static_cast<int32_t>((end == std::string_view::npos ? whole.size() : end) - start), whole.data() + start);
    // An empty name counts as not found, which lets ReadRow fetch more of the message and search
    // again.
    return name.GetLength() > 0;
  }
  return false;
}

}  // namespace

// --- Sort subjects ---------------------------------------------------------------------------

void CWebMailMessageList::NormalizeSortSubject(CStr& text) {
  // Each round strips fillers and markers, then at most one prefix, until a round moves nothing.
  // "Re: [Potential SPAM] Fwd: Hello" loses "Re:" in the first round, the marker and "Fwd:" in the
  // second and the space in the third, leaving "Hello".
  const char* c = text.GetTextOrEmpty();
  const auto separator = [](char next) { return next == ':' || next == ' ' || next == '_'; };
  for (;;) {
    const char* before = c;
    // The marker begins with a filler character: it is tested before each one is skipped.
    while (*c != 0) {
      if (strncasecmp(c, kSpamPrefix, sizeof kSpamPrefix - 1) == 0 && separator(c[sizeof kSpamPrefix - 1])) {
        c += sizeof kSpamPrefix;
      } else if (std::strchr(kSubjectFiller, *c) != nullptr) {
        // The loop has already ruled out the terminating zero. That matters because strchr also
        // finds the terminator and would let c run past the end.
        c++;
      } else {
        break;
      }
    }
    for (const char* prefix : kSubjectPrefixes) {
      const size_t length = std::strlen(prefix);
      // The separator is what keeps "Rethink" whole while "Re:" and "re_" are dropped.
      if (strncasecmp(c, prefix, length) == 0 && separator(c[length])) {
        c += length + 1;
        break;
      }
    }
    if (c == before) break;
  }
  // Until here c points into text's own buffer, so text must not be changed earlier in the
  // function.
  text = CStr(c);
}

// --- The drawing ---------------------------------------------------------------------------------

struct CWebMailMessageList::Drawing {
  CWebRequestContext& ctx;
  CUserAccount* user;
  CMailbox* mailbox;
  CMailFolder* folder;
  // True when the selected folder is reached through another user's sharing; only then are the
  // QZV_ACLRIGHT! tags written.
  bool shared;
  // The number of messages in the folder, or of search results while a search text is set. All
  // paging is reckoned from it.
  int64_t total;
  // Positions count from 1 at the bottom of the list. The page runs downwards from top to bottom,
  // both included, when no sort key is set.
  int64_t top;
  int64_t bottom;
  CTemplate& page;
  const char* charset;  // the page's, null for ISO-8859-1
};

// Starts from an empty result on each call, so results of an earlier search never mix in. If the
// mailbox or folder that the scope needs is null, the result stays empty and the list has no rows.
void CWebMailMessageList::RunSearch(CUserAccount* user, CMailbox* mailbox, CMailFolder* folder) {
  searchResults.Clear();
  if (search == nullptr) search = std::make_unique<CFolderSearch>();
  search->Run(user != nullptr ? user->GetName() : "", nullptr, searchText.GetTextOrEmpty());
  if (std::strcmp(searchScope.GetTextOrEmpty(), kSearchAllFolders) == 0) {
    if (mailbox != nullptr) search->SearchAllFolders(false, *mailbox, searchResults);
  } else if (folder != nullptr) {
    // Results from the selected folder carry kSearchedFolder instead of a mailbox index, and
    // WriteRows then uses that folder directly.
    search->SearchFolder(false, kSearchedFolder, *folder, searchResults);
  }
}

bool CWebMailMessageList::RenderBody(CWebRequestContext& ctx, CStr& out) {
  CMailbox* mailbox = GetUserMailbox(ctx.session);
  if (mailbox == nullptr) return true;
  // While the linked view is composing, the list shrinks itself, and the next test then leaves the
  // body empty.
  if (linkedView != nullptr && linkedView->GetComposeState() != 0) SetSizeState(kComponentSizeMin);
  if (GetSizeState() == kComponentSizeMin) return true;
  CUserAccount* user = ctx.GetCurrentUser();
  bool shared = false;
  CMailFolder* folder = GetSelectedFolder(user, mailbox, shared);
  if (folder == nullptr) {
    out.Append(kWebMailNoFolder);
    return true;
  }
  int64_t total = folder->GetCount();
  if (searchText.GetLength() > 0) {
    // The search runs again at each drawing, before the total is taken, so the page window is
    // computed from the present number of results.
    RunSearch(user, mailbox, folder);
    total = searchResults.GetCount();
  }
  // With 45 messages, a page length of 20 and batchStart 20, top is 25 and bottom 6. At batchStart
  // 40, top is 5 and bottom 1. A start outside the list falls back to the first page, and an empty
  // list gives top 0 and bottom 1, hence no rows.
  const int64_t top = batchStart >= 0 && batchStart < total ? total - batchStart : total;
  const int64_t bottom = pageLength < top ? top - pageLength + 1 : 1;
  ReloadTemplate();
  CTemplate* page = GetTemplate();
  if (page == nullptr) return true;
  const char* charset = GetCharsetName();
  // The fields are filled by position, so this line must follow the order of the struct. An empty
  // charset name becomes null here, and ReadRow puts the default in its place where it converts
  // text.
  Drawing drawing{ctx, user, mailbox, folder, shared, total, top, bottom, *page, *charset != 0 ? charset : nullptr};
  WriteSizeSection(*page, out, [this, &drawing, &out](int32_t index) { WriteTag(drawing, index, out); });
  return true;
}

void CWebMailMessageList::WriteTag(Drawing& drawing, int32_t index, CStr& out) {
  CTemplate& page = drawing.page;
  // The first branch that matches writes the tag. A tag that none of them takes goes to the
  // request tags and, if it is not resolved there, back to the template.
  const char* token = page.GetTagName(index);
  if (IsWebMailTag(token, "QZV_EMAILLISTHEADSORT")) {
    std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
    const int32_t key = SortKeyOf(OptionAt(options.get(), 0));
    // Option 0 names the key, option 1 is the text when the list is not sorted by it, option 2
    // when it is, and option 3 when that order is reversed. An unknown key gets option 1.
    out.Append(OptionAt(options.get(), key != kSortNone && sortKey == key ? 2 : key != kSortNone && sortKey == -key ? 3 : 1));
  } else if (IsWebMailTag(token, "QZV_EMAIL_LIST_HEADINGS")) {
    std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
    int32_t option = 0;
    for (const Heading& heading : kHeadings) {
      WriteSortHeading(heading.key, OptionAt(options.get(), option + 2), OptionAt(options.get(), option + 1), "srt",
                       heading.name, out, OptionAt(options.get(), option));
      option += kOptionsPerHeading;
    }
  } else if (BeginsWith(token, "QZV_SEARCHWHERE")) {
    // The rest of the tag's name is itself the scope, so one tag per choice marks the chosen one.
    if (std::strcmp(searchScope.GetTextOrEmpty(), token + std::strlen("QZV_SEARCHWHERE")) == 0) out.Append("selected");
  } else if (IsWebMailTag(token, "QZV_SEARCHTEXT")) {
    AppendHtmlValue(searchText.GetTextOrEmpty(), out);
  } else if (IsWebMailTag(token, "QZV_SEARCH")) {
    std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
    out.Append(OptionAt(options.get(), searchText.GetLength() > 0 ? 0 : 1));
  } else if (IsWebMailTag(token, "QZV_SIZING_BAR")) {
    WriteSizeBar(out, kSizeBarButtons);
  } else if (IsWebMailTag(token, "QZV_EMAIL_LIST_CONTROLS")) {
    std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
    // The fourth argument says whether rows follow this page: with 45 rows and pages of 20, start
    // 20 gives 40 < 45, and start 40 gives 60 < 45, which is false.
    WriteBatchNav(batchStart, pageLength, drawing.total, batchStart + pageLength < drawing.total, options.get(), out);
  } else if (BeginsWith(token, "QZV_ACLRIGHT!")) {
    if (drawing.shared) WriteMissingRightText(drawing.folder, drawing.user, page, index, out);
  } else if (IsWebMailTag(token, "QZV_FOLDER_SELECTED")) {
    std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
    WriteFolderPath(options.get(), out);
  } else if (IsWebMailTag(token, "QZV_EMAIL_LIST")) {
    // Taken once, and again when the page's template was replaced or read anew.
    if (rowTemplateSource != &page || rowTemplateLoadTime != page.GetLoadTime()) {
      rowTemplate = WebMailTagOptions(page, index);
      rowTemplateSource = &page;
      rowTemplateLoadTime = page.GetLoadTime();
    }
    WriteRows(drawing, out);
  } else if (BeginsWith(token, "QZV_BUTTON")) {
    ResolveButtonTag(index, &page, out);
  } else if (IsWebMailTag(token, "QZV_FOLDERLISTALL") || IsWebMailTag(token, "QZV_FOLDERLIST")) {
    std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
    // QZV_FOLDERLIST leaves out the selected folder, while QZV_FOLDERLISTALL passes null and
    // leaves out none.
    WriteFolderOptions(drawing.user, drawing.mailbox, IsWebMailTag(token, "QZV_FOLDERLIST") ? GetSelectedFolderText() : nullptr,
                       OptionAt(options.get(), 0), OptionAt(options.get(), 1), out);
  } else {
    // The resolver gets the address of a copy, so index still names this tag for RenderToken.
    int32_t position = index;
    if (ResolveRequestTags(drawing.ctx, token, &page, &position, out) == 0) page.RenderToken(index, out);
  }
}

// --- Rows ------------------------------------------------------------------------------------------

void CWebMailMessageList::WriteRows(Drawing& drawing, CStr& out) {
  CMailFolder* folder = drawing.folder;
  const bool searching = searchText.GetLength() > 0;
  // The position p of the list (1 = the bottom) as a folder and a message number.
  const auto messageAt = [&](int64_t position, CMailFolder*& source, int32_t& folderIndex) -> int32_t {
    source = folder;
    folderIndex = kSearchedFolder;
    // Without a search the position is the message number itself, so the highest number is shown
    // first.
    if (!searching) return static_cast<int32_t>(position);
    // Positions start at 1 and results at 0, so position 45 is result 44.
    const CSearchResult& result = searchResults.GetAt(static_cast<int32_t>(position - 1));
    folderIndex = result.folderIndex;
    // The folder may come back null; both loops below test source before they read the row.
    if (folderIndex != kSearchedFolder) source = drawing.mailbox->GetFolderAt(folderIndex);
    return static_cast<int32_t>(result.value);
  };
  if (selectedMessage == 0 && drawing.top > 0) {
    CMailFolder* source = nullptr;
    int32_t folderIndex = 0;
    selectedMessage = folder->GetUIDLocked(messageAt(drawing.top, source, folderIndex));
  }
  folder->ClearRecentFlags();
  const CSZList* rows = rowTemplate != nullptr && rowTemplate->GetCount() > 0 ? rowTemplate.get() : nullptr;

  if (sortKey == kSortNone) {
    int32_t rowNumber = 0;
    // Without a sort key only the messages of the page window are read. One that cannot be read is
    // skipped and not replaced, so the page gets shorter, while rowNumber still counts without
    // gaps.
    for (int64_t position = drawing.top; position >= drawing.bottom && position >= 1; position--) {
      CMailFolder* source = nullptr;
      int32_t folderIndex = 0;
      const int32_t number = messageAt(position, source, folderIndex);
      ListRow row;
      if (source == nullptr || !ReadRow(drawing, source, folderIndex, number, row)) continue;
      WriteMessageRow(rows, rowNumber++, row, out);
    }
    return;
  }

  const int64_t first = std::max<int64_t>(batchStart, 0);
  // The rows above the page must be sorted too, since only they show where the page begins. Start
  // 20 with 20 rows a page needs the best 40 of 45; start 40 needs all 45.
  sortedRowCapacity = static_cast<int32_t>(std::min<int64_t>(first + pageLength, drawing.total));
  sortedRows.clear();
  sortedRows.reserve(static_cast<size_t>(std::max(sortedRowCapacity, 0)) + 1);
  // Must be reset before the first ReadRow, which uses the count to find the last sorted row.
  sortedRowCount = 0;
  // A sorted page visits the whole list, as any message may belong on it. The test of the capacity
  // also protects ReadRow, which would otherwise look for a last row in an empty list.
  for (int64_t position = drawing.total; position >= 1 && sortedRowCapacity > 0; position--) {
    CMailFolder* source = nullptr;
    int32_t folderIndex = 0;
    const int32_t number = messageAt(position, source, folderIndex);
    ListRow row;
    if (source == nullptr || !ReadRow(drawing, source, folderIndex, number, row)) continue;
    InsertSorted(drawing, row);
  }
  int32_t rowNumber = 0;
  // The rows before first only served to find the page's place and are not written.
  for (int64_t index = first; index < sortedRowCount; index++) {
    WriteMessageRow(rows, rowNumber++, sortedRows[static_cast<size_t>(index)], out);
  }
}

bool CWebMailMessageList::ReadRow(Drawing& drawing, CMailFolder* folder, int32_t folderIndex, int32_t number,
                                  ListRow& row) {
  CMailFolderMessage* first = nullptr;
  // From here on the message is held, and every return below must release it first.
  if (folder->GetMessageByNumber(number, first) != kFolderOk) return false;
  row.uid = folder->GetUID(number);
  row.number = number;
  row.folderIndex = folderIndex;
  folder->GetSize(number, row.size);
  folder->GetFlags(number, row.flags);
  folder->GetInfo(number, row.attributes);
  row.date = static_cast<TimeValue>(first->word);
  // A full sorted list keeps a row only when it lands above the last one: decide as
  // soon as the key is known, and read the rest only for rows that stay.
  const auto kept = [this, &row]() {
    // A tie with the last row counts as kept because InsertSorted places a new row above its
    // equals. The two tests must agree, or tied rows would be lost.
    return sortKey == kSortNone || sortedRowCount < sortedRowCapacity ||
           CompareRows(row, sortedRows[static_cast<size_t>(sortedRowCount - 1)], sortKey) <= 0;
  };
  // Without a stored time the date is still unknown, so the row is read on and InsertSorted
  // decides its fate.
  if (IsMapKey(sortKey) && row.date > 0 && !kept()) {
    folder->ReleaseMessage(first);
    return false;
  }

  CStr text;
  std::unique_ptr<CHeaderLines> headers = first->GetHeaderBlock(text, kShownHeaderFields);
  if (row.date <= 0) row.date = ParseDateTime(UnfoldedHeaderValue(headers.get(), "Date:").GetTextOrEmpty());

  const CStr rawSubject = UnfoldedHeaderValue(headers.get(), "Subject:");
  CCharsetStr subject(rawSubject);
  // The sort key is made from this decoded form, since an encoded header would sort by its
  // encoding. The subject that is shown is decoded separately below.
  subject.DecodeToCharset(drawing.charset);
  if (sortKey != kSortNone) {
    row.sortSubject.AssignCString(subject.GetTextOrEmpty());
    NormalizeSortSubject(row.sortSubject);
  }

  if (HasHeader(headers.get(), "To:")) {
    CEmailAddress to;
    to.SetText(UnfoldedHeaderValue(headers.get(), "To:").GetTextOrEmpty(), drawing.charset);
    const char* name = to.GetDisplayName();
    const char* address = to.GetAddress();
    // The display name is preferred to the address. A To: header that yields neither leaves the
    // text empty, while a missing header gives "Unspecified".
    row.recipient.AssignCString(name != nullptr && *name != 0 ? name : address != nullptr ? address : "");
  } else {
    row.recipient.AssignCString(kUnspecified);
  }

  // The sender's name decoded into Unicode and escaped, then what the page's charset
  // lacks as character references, as the subject.
  CEmailAddress from;
  if (HasHeader(headers.get(), "From:")) from.SetText(UnfoldedHeaderValue(headers.get(), "From:").GetTextOrEmpty(), kListUtf8);
  const char* name = from.GetDisplayName();
  const char* address = from.GetAddress();
  if (name != nullptr && *name != 0) {
    row.senderDisplay.AssignCString(name);
    // The ampersand goes first, or those of the later replacements would be escaped again: "A & B"
    // becomes "A&nbsp;&amp;&nbsp;B". This escaped text is also what the list is sorted by under
    // kSortFrom.
    row.senderDisplay.ReplaceAll("&", "&amp;");
    row.senderDisplay.ReplaceAll(" ", "&nbsp;");
    row.senderDisplay.ReplaceAll("<", "&lt;");
    row.senderDisplay.ReplaceAll(">", "&gt;");
    // Runs after the escaping, so the ampersands of the references it adds stay as they are.
    ConvertToPageCharset(row.senderDisplay, kListUtf8, drawing.charset != nullptr ? drawing.charset : kListDefaultCharset);
  } else if (address != nullptr && *address != 0) {
    row.senderDisplay.AssignCString(address);
  } else if (!first->name.empty()) {
    row.senderDisplay.AssignCString(first->name.c_str());
  } else {
    row.senderDisplay.AssignCString(kUnspecified);
  }
  row.senderAddress.AssignCString(address != nullptr && *address != 0 ? address : first->name.c_str());

  // The sender, recipient and subject are known by now, so their keys can be decided before the
  // attachment and snippet work. The attachment key has to wait for the type.
  if (!IsMapKey(sortKey) && sortKey != kSortAttachment && sortKey != -kSortAttachment && !kept()) {
    folder->ReleaseMessage(first);
    return false;
  }

  if ((row.attributes & kInfoAttachment) != 0) {
    // Parts beyond the first record are read while the name is not found, up to a limit.
    CStr scanned(text);
    CMailFolderMessage* part = nullptr;
    CStr attachment;
    // Each round searches all the text gathered so far, so a header split between two parts is
    // still found. The next part is fetched only when the name is missing and the limit is not
    // reached.
    while (!FindAttachmentName(scanned, attachment) && scanned.GetLength() < kAttachmentScanLimit &&
           folder->GetNextPart(first, part) == kFolderOk) {
      CStr more;
      if (part->GetText(more) < 0) break;
      // Cuts the addition to the room that is left, so what is appended never takes the text past
      // the limit.
      scanned.AppendBytes(std::min(more.GetLength(), kAttachmentScanLimit - scanned.GetLength()), more.GetTextOrEmpty());
    }
    if (part != nullptr) folder->ReleaseMessage(part);
    if (attachment.GetLength() > 0) {
      // Kept in UTF-8: the row writes it in the page's charset, references for the rest.
      CCharsetStr decoded(attachment);
      decoded.DecodeToCharset("UTF-8");
      row.attachmentName.AssignCString(decoded.GetTextOrEmpty());
      const char* dot = std::strrchr(row.attachmentName.GetTextOrEmpty(), '.');
      // "Report.PDF" gives "PDF", lowercased below. A name without a dot, or with nothing behind
      // the last one, gives "unknown".
      row.attachmentType.AssignCString(dot != nullptr && dot[1] != 0 ? dot + 1 : "unknown");
      if (row.attachmentType.GetData() != nullptr) StrToLower(row.attachmentType.GetData());
    } else {
      row.attachmentName.AssignCString("file");
      row.attachmentType.AssignCString("unknown");
    }
  }
  if ((sortKey == kSortAttachment || sortKey == -kSortAttachment) && !kept()) {
    folder->ReleaseMessage(first);
    return false;
  }

  if (snippetFlag) ExtractSnippet(*headers, text, subject.GetTextOrEmpty(), row.snippet, drawing.charset);
  // Shown whole: decoded into Unicode and escaped, then what the page's charset lacks as
  // character references (the sort key and the snippet keep the page's charset).
  row.subject.AssignCString(HeaderTextToUtf8(rawSubject.GetTextOrEmpty(), nullptr).c_str());
  // The escaping comes before the conversion here too, for the same reason as with the sender.
  EscapeHtmlText(row.subject, true);
  ConvertToPageCharset(row.subject, kListUtf8, drawing.charset != nullptr ? drawing.charset : kListDefaultCharset);
  folder->ReleaseMessage(first);
  return true;
}

// Keeps sortedRows in order and no longer than the capacity. With room for three and sizes 900,
// 500 and 200, a row of 600 gets position 1, 200 drops out and 900, 600, 500 remain. As WriteRows
// visits from the highest position down, equal rows end with the lowest position first.
void CWebMailMessageList::InsertSorted(Drawing& drawing, ListRow& row) {
  (void)drawing;
  const auto filled = sortedRows.begin() + sortedRowCount;
  // The new row moves up past every row it belongs above or ties with.
  const auto at = std::partition_point(sortedRows.begin(), filled,
                                       [this, &row](const ListRow& other) { return CompareRows(row, other, sortKey) > 0; });
  // Kept as an index because the pop_back below can invalidate the iterator.
  const int32_t position = static_cast<int32_t>(at - sortedRows.begin());
  // Needed for rows that passed ReadRow without the early test, such as those whose date came from
  // the header.
  if (position >= sortedRowCapacity) return;
  if (sortedRowCount == sortedRowCapacity) {
    sortedRows.pop_back();
    sortedRowCount--;
  }
  // The row is moved from, so the caller must not use it afterwards.
  sortedRows.insert(sortedRows.begin() + position, std::move(row));
  sortedRowCount++;
}

// --- Headings and folders --------------------------------------------------------------------------

void CWebMailMessageList::WriteSortHeading(int32_t key, const char* label, const char* title, const char* act,
                                           const char* prm, CStr& out, const char* divId) const {
  out.Append("<div id=\"");
  AppendHtmlValue(divId, out);
  out.Append("\">");
  CStr link;
  WriteActionLink(label, act, prm, link, title, "emllstsortheading", false);
  // The up arrow marks the key's own order and the down arrow its reverse, whichever way the
  // values themselves run.
  const char* image = sortKey == key ? "<img src=\"img/up.gif\" alt=\"Up\">"
                      : sortKey == -key ? "<img src=\"img/down.gif\" alt=\"Down\">"
                                        : nullptr;
  if (image != nullptr) {
    // The arrow goes inside the link, behind the label.
    const char* close = link.FindLastText("</a>");
    // Replaces no characters at the offset of the closing tag, which makes it an insertion. If the
    // link has no closing tag, it is written without an arrow.
    if (close != nullptr) link.ReplaceRange(0, static_cast<int32_t>(close - link.GetTextOrEmpty()),
                                            static_cast<int32_t>(std::strlen(image)), image);
  }
  out.AppendCStr(link);
  out.Append("</div>");
}

void CWebMailMessageList::WriteFolderPath(const CSZList* options, CStr& out) const {
  const char* selected = GetSelectedFolderText();
  const CStr path(selected != nullptr ? selected : "");
  // Without options the whole path is written as plain escaped text with no links.
  if (options == nullptr || options->GetCount() == 0) {
    CStr title(path);
    CapitaliseFolderTitle(title);
    AppendHtmlValue(title.GetTextOrEmpty(), out);
    return;
  }
  out.Append(OptionAt(options, 0));
  const char* text = path.GetTextOrEmpty();
  for (const char* part = text; *part != 0;) {
    const char* slash = std::strchr(part, '/');
    const char* end = slash != nullptr ? slash : part + std::strlen(part);
    CStr title(static_cast<int32_t>(end - part), part);
    CapitaliseFolderTitle(title);
    // Each link leads to the path up to and including its part: "work/plans/old" gives links to
    // "work", "work/plans" and "work/plans/old". The capitalised title is only the label; the link
    // keeps the path's own spelling.
    const CStr upTo(static_cast<int32_t>(end - text), text);
    WriteActionLink(title.GetTextOrEmpty(), "sf", FolderLinkValue(upTo.GetTextOrEmpty()).GetTextOrEmpty(), out,
                    nullptr, "fldrhead", true);
    if (slash == nullptr) break;
    out.Append("/");
    part = slash + 1;
  }
  // The last option closes the path. A single option serves only as the opening, so it is not
  // written twice.
  if (options->GetCount() > 1) out.Append(OptionAt(options, options->GetCount() - 1));
}

void CWebMailMessageList::WriteFolderOptions(CUserAccount* user, CMailbox* mailbox, const char* leftOut,
                                             const char* prefix, const char* suffix, CStr& out) const {
  auto* area = dynamic_cast<CWebMailArea*>(ownerArea);
  if (area == nullptr || mailbox == nullptr) return;
  // Asks for the folders with the insert right, so the choices are limited by that right as well
  // as by the mailbox.
  std::unique_ptr<CSZList> names = area->ListSharedFolders(mailbox, user, kShareRightInsert, false);
  if (names == nullptr) return;
  names->Sort(false);
  // A folder of another user is never the one left out: the selection names it by its
  // shared path.
  const bool leaveOut = leftOut != nullptr && std::strncmp(leftOut, kOtherUsersPrefix, sizeof kOtherUsersPrefix - 1) != 0;
  for (int32_t index = 0; index < names->GetCount(); index++) {
    const char* name = names->GetAt(index);
    if (name == nullptr || *name == 0) continue;
    // The comparison ignores case and uses the raw name, before the title is capitalised for
    // display.
    if (leaveOut && CompareTextNoCase(name, leftOut) == 0) continue;
    CStr title(name);
    CapitaliseFolderTitle(title);
    out.Append(prefix);
    // Only the folder's title is escaped. The prefix and suffix are the template's own markup and
    // go out unchanged.
    AppendHtmlValue(title.GetTextOrEmpty(), out);
    out.Append(suffix);
  }
}
