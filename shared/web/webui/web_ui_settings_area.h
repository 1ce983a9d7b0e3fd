// CWebUISettingsArea: the web UI's built-in area "settings": the frame of the logged-in
// user's settings with its tabs and pages, and the import of addresses into the user's
// allowed senders ("spamwlist").
//
// Interface:
//   CWebUISettingsArea(server)  sort order 16383, static sub-areas made;
//   HandleRequest               the page (below), 200;
//   GetSettingsTemplate(area, page) -> the settings template of that area and page: for
//     "settings" (exact) its own template list's entry page (from 0; page 0 is the
//     frame, so at least 1); for another name the registered area of that name (case
//     ignored) with its menu flag set that accepts the current user, its entry page;
//     null when there is none;
//   MayChangeUserField(ctx, name)  a posted settings page saves the fields that the area
//     whose page it is lists as editable (AllowUserField): the area of the page the
//     session was shown ("settingsarea", "settingspage") or the one the post asks for
//     ("area", "page"), each only when it shows that page to this user;
//   AddAllowedSenders(user, addresses) -> whether the user's "spamwlist" changed: the
//     list as stored now (RefreshField) gets each address it lacks (compared exactly),
//     sorted ignoring case, joined with "," and set once; saved and committed by the
//     caller.
//
// The page: "action=addressimport" (GET, else POST) without a posted "SUBMIT" shows
// "webui/websettingsimport.tmpl" with the request's tags; with it and "dest=spam" every
// posted "chk<n>" directly followed by "addr<n>" adds that address (cut at the first CR,
// LF, tab or ",", parsed; an invalid one is skipped), and the answer re-submits the
// opener's form "frmusersettings" and closes the window; any other action answers
// nothing. The frame and the first page are the list's entries 0 and 1, put in front of
// any page another component added before the first request. A posted non-empty
// "importfilespamwlist" adds the preferred address of every contact of the first
// uploaded file (vCard, else CSV): a file over kImportFileLimit bytes is refused, of a
// book with more than kImportContactLimit contacts the first ones are taken, and the
// page says so where its settings page has QZV_SETTINGS_IMPORTERROR[too large, too many
// contacts] (the texts; built-in ones stand in for missing options). Otherwise the frame
// "webui/websettings.tmpl" is walked: the current area and page come from "area" and
// "page" (GET, else POST; kept in the session as "settingsarea" and "settingspage"), else
// from the session, else "settings" and 1; QZV_SETTINGS_CURRENTAREA, _CURRENTPAGE, _PAGE
// (the current settings template, with the request's tags), _TAB[area,page,class,title,
// image] and _TABLI[area,page,title,image] (a tab, only for a page that exists); other
// tokens go to the request's tags.
//
// Security: every change (fields, the address imports) needs a POST carrying the
// session's form token; a field changes only when an area that shows this user its
// settings page lists it, so the settings frame grants no field that the area's own page
// would not; an upload is read only through the request's uploaded file, at most
// kImportFileLimit bytes and kImportContactLimit contacts. Area names, titles and images
// in tabs are written HTML-escaped, the area and page inside the onclick script as
// escaped script strings.
#ifndef SHARED_WEB_WEBUI_WEB_UI_SETTINGS_AREA_H
#define SHARED_WEB_WEBUI_WEB_UI_SETTINGS_AREA_H

#include <cstdint>
#include <string>
#include <vector>

#include "shared/web/webui/web_ui_area.h"

inline constexpr char kWebUISettingsFrame[] = "webui/websettings.tmpl";
inline constexpr char kWebUISettingsFirstPage[] = "webui/websettings1.tmpl";
inline constexpr char kWebUISettingsImport[] = "webui/websettingsimport.tmpl";
inline constexpr char kAllowedSendersField[] = "spamwlist";

class CTemplate;
class CUserAccount;

class CWebUISettingsArea : public CWebUIArea {
 public:
  static constexpr int64_t kImportFileLimit = 1024 * 1024;
  static constexpr int32_t kImportContactLimit = 10000;
  // What an address book upload came to.
  static constexpr int32_t kImportDone = 0;
  static constexpr int32_t kImportFileTooLarge = 1;
  static constexpr int32_t kImportTooManyContacts = 2;

  explicit CWebUISettingsArea(CHTTPInterface* server);

  int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress,
                        CStr& headers, CStr& body) override;

  CTemplate* GetSettingsTemplate(CWebRequestContext& ctx, const char* area, int32_t page);
  // The fields of this area, and those another area lists as editable when its settings
  // page is the one the session was shown or the one the request asks for.
  bool MayChangeUserField(CWebRequestContext& ctx, const char* name) override;
  static bool AddAllowedSenders(CUserAccount& user, const std::vector<std::string>& addresses);

 private:
  void ImportCheckedAddresses(CWebRequestContext& ctx);
  // kImportDone, kImportFileTooLarge or kImportTooManyContacts.
  int32_t ImportAddressBook(CWebRequestContext& ctx);
  void SaveIfChanged(CUserAccount& user, bool changed);
  void ChooseCurrentPage(CWebRequestContext& ctx, CStr& area, int32_t& page);
  void WriteTab(CWebRequestContext& ctx, CTemplate& frame, int32_t index, const CStr& currentArea,
                int32_t currentPage, CStr& out);
};

#endif  // SHARED_WEB_WEBUI_WEB_UI_SETTINGS_AREA_H
