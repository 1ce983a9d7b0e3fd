// CWebUISettingsArea: the settings frame, its tabs and pages, and the address imports
// into the allowed senders (see web_ui_settings_area.h).
#include "shared/web/webui/web_ui_settings_area.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "shared/base/files/file_queries.h"
#include "shared/base/strings/xstr.h"
#include "shared/email/addresses/email_address.h"
#include "shared/platform/file_system.h"
#include "shared/web/auth/user_lookup.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/contacts/contact_csv_format.h"
#include "shared/web/contacts/vcard_format.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/templates/template.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

// Serves as this area's key, as the "area" value that means its own pages, and as the default when
// neither request nor session names an area.
constexpr char kSettingsAreaName[] = "settings";
// Session variables holding the settings page last chosen. ChooseCurrentPage writes them, and
// MayChangeUserField reads them to learn which page a post came from.
constexpr char kSessionArea[] = "settingsarea";
constexpr char kSessionPage[] = "settingspage";
// A prefix: WriteTab looks at what follows it, and "LI" there selects the list item form of a tab.
constexpr char kTabTag[] = "QZV_SETTINGS_TAB";
// The answer to an import from the address window: the settings page behind it is
// submitted again (showing the new list) and the window closes.
constexpr char kImportDonePage[] =
    "<html>\r\n<head>\r\n<script type=\"text/javascript\">\r\n<!--\r\n"
    "window.opener.document.forms[\"frmusersettings\"].submit();\r\n"
    "window.close();\r\n"
    "-->\r\n</script>\r\n</head>\r\n<body>\r\n</body>\r\n</html>\r\n";

const char* GetOrPost(CHTTPRequest& request, int32_t length, const char* name) {
  // The query string wins over the form when both carry the variable. The length passed along is
  // that of the name, such as 6 for "action".
  const char* value = request.GetQueryVar(length, name, true);
  return value != nullptr ? value : request.GetPostVar(length, name, true);
}

// "chk<n>" or "addr<n>" with a decimal n: the number's text, else null.
const char* NumberAfter(const char* variable, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (strncasecmp(variable, prefix, length) != 0) return nullptr;
  const char* digits = variable + length;
  const char* end = digits;
  while (*end >= '0' && *end <= '9') ++end;
  // The result points into the variable itself and is not cut after the number: "chk12=on" gives
  // "12=on", which NameNumber shortens to "12". "chk" and "chk12x" give null.
  return end != digits && (*end == '=' || *end == 0) ? digits : nullptr;
}

std::string NameNumber(const char* digits) {
  const char* end = digits;
  while (*end >= '0' && *end <= '9') ++end;
  // The number stays text, so two names match only when written alike; "07" and "7" differ.
  return std::string(digits, static_cast<size_t>(end - digits));
}

const char* OptionAt(const CSZList* options, int32_t index) {
  // A missing list or an index past its end reads as an empty text. The index must not be
  // negative, which is not checked.
  return options != nullptr && index < options->GetCount() ? options->GetAt(index) : "";
}

// Why an address book upload was not imported whole; the tag's options are the texts of
// the results in order, these stand in for a missing one.
constexpr char kImportErrorTag[] = "QZV_SETTINGS_IMPORTERROR";
// The order is tied to the import results: the text for result n stands at position n - 1, and a
// template's options follow the same order.
constexpr const char* kImportErrorTexts[] = {
    "The address book was not imported: the file is larger than 1 MB.",
    "Only the first 10000 contacts of the address book were imported."};

void WriteImportError(CTemplate& page, int32_t index, int32_t result, CStr& out) {
  // Only results 1 and 2 have a text; any other, such as that of a request without an import,
  // writes nothing.
  if (result <= 0 || result > static_cast<int32_t>(std::size(kImportErrorTexts))) return;
  std::unique_ptr<CSZList> options = page.GetTokenOptions(index, -1, nullptr);
  const char* text = OptionAt(options.get(), result - 1);
  AppendHtmlValue(*text != 0 ? text : kImportErrorTexts[result - 1], out);
}

}  // namespace

CWebUISettingsArea::CWebUISettingsArea(CHTTPInterface* server) : CWebUIArea(server, kSettingsAreaName) {
  sortOrder = CWebUIServer::kSettingsSortOrder;
  CreateStaticAreas();
}

// --- The allowed senders -------------------------------------------------------------------

bool CWebUISettingsArea::AddAllowedSenders(CUserAccount& user, const std::vector<std::string>& addresses) {
  // With nothing to add, the stored field is not even read again.
  if (addresses.empty()) return false;
  // The stored list, not the one this record loaded when the session began: an
  // administrator may have changed it since, and an address dropped there is new here.
  user.RefreshField(kAllowedSendersField);
  std::vector<std::string> entries;
  const char* list = user.GetField(kAllowedSendersField);
  for (const char* at = list != nullptr ? list : ""; *at != 0;) {
    const char* comma = std::strchr(at, ',');
    const size_t length = comma != nullptr ? static_cast<size_t>(comma - at) : std::strlen(at);
    // Empty pieces are dropped: "a,,b" gives the entries "a" and "b".
    if (length > 0) entries.emplace_back(at, length);
    // Steps over the comma if there was one; after the last entry it lands on the terminator,
    // which ends the loop.
    at += length + (comma != nullptr ? 1 : 0);
  }
  // Merged once and written once: a book of many thousand contacts costs one pass over
  // the list, not one rewrite of it per contact.
  std::unordered_set<std::string> present(entries.begin(), entries.end());
  // The list only grows from here on, so comparing its size with this one tells whether anything
  // was new.
  const size_t stored = entries.size();
  for (const std::string& address : addresses) {
    // Takes an address only if it is neither stored nor already added in this round, so duplicates
    // within the import fall out as well. The comparison is exact, including upper and lower case.
    if (present.insert(address).second) entries.push_back(address);
  }
  if (entries.size() == stored) return false;
  // Sorted without regard to case; entries that differ only in case keep their order, the stored
  // one before the new one.
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  std::string joined;
  for (const std::string& entry : entries) {
    if (!joined.empty()) joined += ',';
    joined += entry;
  }
  // Changes the record in memory only. The true returned below tells SaveIfChanged that it has to
  // be stored.
  user.SetField(kAllowedSendersField, joined.c_str());
  return true;
}

void CWebUISettingsArea::SaveIfChanged(CUserAccount& user, bool changed) {
  // An import that brought nothing new causes no write of the user.
  if (changed) SaveUser(&user, true);
}

void CWebUISettingsArea::ImportCheckedAddresses(CWebRequestContext& ctx) {
  CHTTPRequest& request = *ctx.request;
  CUserAccount* user = ctx.GetCurrentUser();
  if (user == nullptr) return;
  std::vector<std::string> addresses;
  const int32_t count = request.GetPostVarCount();
  // Looks for neighbouring pairs, a "chk<n>" directly followed by the "addr<n>" of the same
  // number. Browsers do not post an unticked box, so of "addr1, chk2, addr2" only the second
  // address is taken. The bound leaves room for the partner at index + 1.
  for (int32_t index = 0; index + 1 < count; ++index) {
    const char* checked = NumberAfter(request.GetPostVarAt(index), "chk");
    const char* address = NumberAfter(request.GetPostVarAt(index + 1), "addr");
    if (checked == nullptr || address == nullptr || NameNumber(checked) != NameNumber(address)) continue;
    const char* value = request.GetPostValueAt(index + 1);
    if (value == nullptr) continue;
    // Cut at the first line break, tab or comma. The stored list is separated by commas, so a
    // comma inside an address would split it into two entries.
    std::string text(value, std::strcspn(value, "\r\n\t,"));
    CEmailAddress parsed(text.c_str(), nullptr);
    if (!parsed.IsValid(false)) continue;
    addresses.emplace_back(parsed.GetAddress());
  }
  SaveIfChanged(*user, AddAllowedSenders(*user, addresses));
}

int32_t CWebUISettingsArea::ImportAddressBook(CWebRequestContext& ctx) {
  CUserAccount* user = ctx.GetCurrentUser();
  CHTTPUploadedFile* upload = ctx.request->GetUploadedFile(0);
  if (user == nullptr || upload == nullptr) return kImportDone;
  const char* path = upload->tempPath.GetTextOrEmpty();
  // Checked before reading, so an oversized upload is turned down without being loaded into
  // memory.
  if (GetFileSize(path) > kImportFileLimit) return kImportFileTooLarge;
  std::string text;
  if (!FsReadSmallFile(path, static_cast<size_t>(kImportFileLimit), &text)) return kImportDone;
  std::unique_ptr<CContactList> contacts;
  CVCardFormat vcard;
  // The format is found by trying: first as vCard, and as CSV only if that fails. When both fail,
  // "contacts" stays null and the import ends without adding anything.
  if (vcard.Read(text.c_str()) == 0) {
    vcard.TakeResults(&contacts);
  } else {
    CContactCSVFormat csv;
    if (csv.Read(text.c_str()) == 0) csv.TakeResults(&contacts);
  }
  if (contacts == nullptr) return kImportDone;
  std::vector<std::string> addresses;
  int32_t taken = 0;
  for (const std::unique_ptr<CContact>& contact : *contacts) {
    // Counted before the test, so the first contact beyond the limit ends the loop without being
    // imported and leaves "taken" at limit + 1. A book of exactly the limit ends normally.
    // Contacts without a usable address count as well.
    if (++taken > kImportContactLimit) break;
    CXStr preferred;
    if (!contact->GetPreferredEmail(preferred)) continue;
    CEmailAddress parsed(preferred.GetTextOrEmpty(), nullptr);
    if (!parsed.IsValid(false)) continue;
    addresses.emplace_back(parsed.GetAddress());
  }
  // Addresses gathered before the limit was reached are stored too; the result below only reports
  // that the book was cut off.
  SaveIfChanged(*user, AddAllowedSenders(*user, addresses));
  return taken > kImportContactLimit ? kImportTooManyContacts : kImportDone;
}

// --- The page ------------------------------------------------------------------------------

int32_t CWebUISettingsArea::HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char*, CStr&,
                                          CStr& body) {
  CountAccess();
  // A path that names no page ends here, before any import can run.
  if (NamesNoPage(pathParts, body)) return kHTTPStatusNotFound;
  CHTTPRequest& request = *ctx.request;
  if (const char* action = GetOrPost(request, 6, "action"); action != nullptr) {
    // An unknown action is answered with status 200 and nothing added to the body.
    if (std::strcmp(action, "addressimport") != 0) return 200;
    // The address window calls twice: without SUBMIT it gets the form to tick addresses in, with
    // SUBMIT the ticked ones are imported.
    if (!request.HasPostVar(6, "SUBMIT")) {
      if (CTemplate* page = GetServer()->GetTemplate(kWebUISettingsImport, GetServerLog())) {
        WalkWithRequestTags(ctx, *page, body);
      }
      return 200;
    }
    const char* destination = request.GetQueryVar(4, "dest", true);
    if (IsSessionPost(ctx) && destination != nullptr && std::strcmp(destination, "spam") == 0) {
      ImportCheckedAddresses(ctx);
    }
    // Sent whether or not the import took place, so the window closes in either case.
    body.Append(kImportDonePage);
    return 200;
  }
  const char* importFile = request.GetPostVar(19, "importfilespamwlist", true);
  int32_t importResult = kImportDone;
  // Done before the pages are built, so that they can show the new list and the result of the
  // import.
  if (importFile != nullptr && *importFile != 0 && IsSessionPost(ctx)) importResult = ImportAddressBook(ctx);

  // The frame and the first page come first even when another component added a page
  // of its own before the first request: that page must not become the frame.
  if (GetTemplates().empty() || std::strcmp(GetTemplates()[0]->GetFileName(), kWebUISettingsFrame) != 0) {
    // The first page goes in only if the frame did, so it cannot slip into position 0, which is
    // the frame's.
    if (InsertTemplate(0, kWebUISettingsFrame)) InsertTemplate(1, kWebUISettingsFirstPage);
  }
  CStr currentArea;
  int32_t currentPage = 1;
  // Overwrites the page remembered in the session; from here on MayChangeUserField no longer sees
  // the page that was shown before this request.
  ChooseCurrentPage(ctx, currentArea, currentPage);
  CTemplate* frame = GetTemplates().empty() ? nullptr : GetTemplates()[0];
  // Without a frame template the answer is status 200, with no page written.
  if (frame == nullptr) return 200;
  // The request's tags know no QZV_SETTINGS_ token, so they may go first.
  WalkPage(ctx, *frame, body, [&](CTemplate& walked, int32_t& index, const char* token, CStr& out) {
    if (std::strcmp(token, "QZV_SETTINGS_CURRENTAREA") == 0) {
      AppendHtmlValue(currentArea.GetTextOrEmpty(), out);
    } else if (std::strcmp(token, "QZV_SETTINGS_CURRENTPAGE") == 0) {
      out.AppendInt(currentPage);
    } else if (std::strcmp(token, "QZV_SETTINGS_PAGE") == 0) {
      // A page that does not exist or is closed to this user leaves its place in the frame empty.
      if (CTemplate* page = GetSettingsTemplate(ctx, currentArea.GetTextOrEmpty(), currentPage)) {
        // The inner page is walked straight into the frame's output. Here the import error tag is
        // filled with this request's result, so the message is gone at the next request.
        WalkPage(ctx, *page, out, [&](CTemplate& inner, int32_t& at, const char* name, CStr& text) {
          if (std::strncmp(name, kImportErrorTag, sizeof(kImportErrorTag) - 1) == 0) WriteImportError(inner, at, importResult, text);
        });
      }
    } else if (std::strncmp(token, kTabTag, sizeof(kTabTag) - 1) == 0) {
      WriteTab(ctx, walked, index, currentArea, currentPage, out);
    }
  });
  return 200;
}

void CWebUISettingsArea::ChooseCurrentPage(CWebRequestContext& ctx, CStr& area, int32_t& page) {
  CWebSession* session = ctx.session;
  const char* requestedArea = GetOrPost(*ctx.request, 4, "area");
  const char* requestedPage = GetOrPost(*ctx.request, 4, "page");
  // Area and page are remembered independently. If the session holds page 3 and a request names
  // only the area "spam", page 3 of "spam" is chosen.
  if (requestedArea != nullptr && session != nullptr) session->SetVar(kSessionArea, requestedArea);
  if (requestedPage != nullptr && session != nullptr) session->SetVar(kSessionPage, requestedPage);
  const char* areaText = requestedArea;
  const char* pageText = requestedPage;
  if (areaText == nullptr && session != nullptr) areaText = session->GetVar(kSessionArea);
  if (pageText == nullptr && session != nullptr) pageText = session->GetVar(kSessionPage);
  area.AssignCString(areaText != nullptr ? areaText : kSettingsAreaName);
  // A text that is no number gives page 0, which GetSettingsTemplate refuses for the settings area
  // itself.
  page = pageText != nullptr ? std::atoi(pageText) : 1;
}

CTemplate* CWebUISettingsArea::GetSettingsTemplate(CWebRequestContext& ctx, const char* area,
                                                   int32_t page) {
  // HandleRequest, WriteTab and MayChangeUserField all ask this method, so a page is shown, linked
  // and open to changes by the same rule. The area and page may come straight from the request. A
  // negative page is refused here, before the casts to an unsigned index below.
  if (area == nullptr || page < 0) return nullptr;
  const CWebUIArea* owner = this;
  if (std::strcmp(area, kSettingsAreaName) == 0) {
    // Position 0 of this area's own templates is the frame, so its pages start at 1. Other areas
    // have no frame here and may use page 0.
    if (page < 1) return nullptr;
  } else {
    owner = static_cast<CWebUIServer*>(GetServer())->FindRegisteredArea(area);
    // An area must be registered, have its menu flag set and accept the current user, even if the
    // request names it directly.
    if (owner == nullptr || owner->menuFlag == 0 ||
        !const_cast<CWebUIArea*>(owner)->AcceptsUser(ctx.GetCurrentUser())) {
      return nullptr;
    }
  }
  const auto& templates = owner->GetTemplates();
  if (static_cast<size_t>(page) >= templates.size()) return nullptr;
  return templates[static_cast<size_t>(page)];
}

bool CWebUISettingsArea::MayChangeUserField(CWebRequestContext& ctx, const char* name) {
  // Fields this area itself declares editable may be changed whatever page is shown; the rest
  // depends on the pages looked at below.
  if (IsUserFieldEditable(name)) return true;
  if (ctx.request == nullptr) return false;
  // The page shown before this post (the session's) and the one the post switches to.
  const char* shownArea = ctx.session != nullptr ? ctx.session->GetVar(kSessionArea) : nullptr;
  const char* shownPage = ctx.session != nullptr ? ctx.session->GetVar(kSessionPage) : nullptr;
  const struct {
    const char* area;
    const char* page;
  } pages[] = {{shownArea, shownPage},
               {GetOrPost(*ctx.request, 4, "area"), GetOrPost(*ctx.request, 4, "page")}};
  for (const auto& shown : pages) {
    // The settings area's own fields were already answered for at the top.
    if (shown.area == nullptr || std::strcmp(shown.area, kSettingsAreaName) == 0) continue;
    // Naming an area is not enough: the page must exist and be open to this user. A missing page
    // number means 1, as in ChooseCurrentPage.
    if (GetSettingsTemplate(ctx, shown.area, shown.page != nullptr ? std::atoi(shown.page) : 1) == nullptr) continue;
    const CWebUIArea* owner = static_cast<CWebUIServer*>(GetServer())->FindRegisteredArea(shown.area);
    // One of the two pages is enough: a post that switches tabs still carries the fields of the
    // page being left.
    if (owner != nullptr && owner->IsUserFieldEditable(name)) return true;
  }
  return false;
}

void CWebUISettingsArea::WriteTab(CWebRequestContext& ctx, CTemplate& frame, int32_t index,
                                  const CStr& currentArea, int32_t currentPage, CStr& out) {
  const char* token = frame.GetTagName(index);
  const bool listItem = std::strncmp(token + sizeof(kTabTag) - 1, "LI", 2) == 0;
  std::unique_ptr<CSZList> options = frame.GetTokenOptions(index, -1, nullptr);
  const int32_t count = options != nullptr ? options->GetCount() : 0;
  // The list item form has the options area, page, title, image; the other has area, page, class,
  // title, image. With fewer than 4 or 3 of them the tab is left out. In the second form a missing
  // title or image reads as empty.
  if (count < (listItem ? 4 : 3)) return;
  const char* area = OptionAt(options.get(), 0);
  const int32_t page = std::atoi(OptionAt(options.get(), 1));
  // A tab whose page this user could not open is not written at all.
  if (GetSettingsTemplate(ctx, area, page) == nullptr) return;
  const bool current = std::strcmp(area, currentArea.GetTextOrEmpty()) == 0 && page == currentPage;
  const char* title = OptionAt(options.get(), listItem ? 2 : 3);
  const char* image = OptionAt(options.get(), listItem ? 3 : 4);

  // Only the opening part of the link is built, because it is used twice: around the picture,
  // which closes it itself, and around the title, where the closing tag follows separately.
  CStr link("<a title=\"");
  AppendHtmlValue(title, link);
  link.Append("\" href=\"#\" onclick=\"javascript:return fnSettings('");
  // This value stands inside a script string in the onclick attribute, so it needs the script
  // escaping and not the one used for the title.
  AppendScriptValue(area, link);
  link.Append("','");
  AppendScriptValue(OptionAt(options.get(), 1), link);
  link.Append("')\" >");
  CStr picture("<img alt=\"");
  AppendHtmlValue(title, picture);
  picture.Append("\" src=\"img/");
  AppendHtmlValue(image, picture);
  picture.Append("\"/>\r\n</a>\r\n");
  if (listItem) {
    out.Append(current ? "<li class=\"select\">" : "<li>");
    out.Append(link.GetTextOrEmpty());
    out.Append(picture.GetTextOrEmpty());
    out.Append("<label>");
    out.Append(link.GetTextOrEmpty());
    AppendHtmlValue(title, out);
    out.Append("</a>\r\n</label>\r\n</li>\r\n");
    return;
  }
  CStr className;
  AppendHtmlValue(OptionAt(options.get(), 2), className);
  out.Append("<div class=\"");
  out.Append(className.GetTextOrEmpty());
  // The states and parts of a tab are told apart by suffixes on its class: "tab" gives "tabselect"
  // for the current tab, "tabimg" around the picture and "tabtext" around the title.
  if (current) out.Append("select");
  out.Append("\">\r\n<div class=\"");
  out.Append(className.GetTextOrEmpty());
  out.Append("img\">\r\n");
  out.Append(link.GetTextOrEmpty());
  out.Append(picture.GetTextOrEmpty());
  out.Append("</div>\r\n<div class=\"");
  out.Append(className.GetTextOrEmpty());
  out.Append("text\">\r\n");
  out.Append(link.GetTextOrEmpty());
  AppendHtmlValue(title, out);
  out.Append("</a>\r\n</div>\r\n</div>\r\n");
}
