// CWebUIArea: an area of the web user interface server (web_ui_server.h): a web area
// with an access counter, the static sub-areas "img", "scr" and "css" over the web UI's
// own files, and the list of page templates it draws from the server's cache.
//
// Interface:
//   CWebUIArea(server, name)  not the settings root, no counter, no templates;
//   virtual operations after CWebArea's: AddAccessStatistic(set) (the counter
//     "WebuiAccess<name>"), GetMemoryUsage();
//   HandleRequest            the plain area: counts the access, answers 200 and writes
//                            nothing (404 below its path, NamesNoPage); page areas
//                            override it;
//   CreateStaticAreas()      once: "img", "scr" and "css" over "webui/wwwroot/<name>/",
//                            public, so that a login page can load them before a login;
//   AddTemplate(fileName)    appends the server's cached template (none when it cannot
//                            be loaded); InsertTemplate(position, fileName) puts it at
//                            that place (false when it cannot be loaded);
//                            RemoveTemplate(fileName) drops the first of that file name
//                            from the list and from the server's cache;
//   SetPageTag(name, writer) / RemovePageTag(name)  a tag that a component adds to the
//                            pages this area draws (a settings page it put into the
//                            area): the token equal to name is written by the writer,
//                            which gets the request's context; a second writer of a name
//                            replaces the first;
//   WalkPage(ctx, page, out, other)  a page of the area: each token offered to the
//                            request's tags first, then to the area's page tags, then to
//                            other (the closing blank token to none);
//                            WalkWithRequestTags(ctx, page, out) without other; while the
//                            server's debugPages is on, each walk logs the area, the
//                            template file and the time it took to the server log;
//   NamesNoPage(pathParts, body) -> true when a path part is left below the area (the
//                            path walk found no area for it): a page area answers only
//                            at its own path, so body holds the 404 page to answer
//                            with (kHTTPStatusNotFound) instead of the area's page;
//   settingsRoot             the server's set-up makes the built-in settings area the
//                            root when the first main area has it.
//
// Ownership: the templates are the server's cache's; the counter is the statistics set's;
// the page tags' writers are the area's, so a writer holds copies of what it writes and
// never a pointer to the component that set it.
#ifndef SHARED_WEB_WEBUI_WEB_UI_AREA_H
#define SHARED_WEB_WEBUI_WEB_UI_AREA_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shared/web/interface/web_area.h"

class CServerTemplate;
class CTemplate;
class CStatCounter;
class CStatisticsSet;

inline constexpr char kWebUIStaticRoot[] = "webui/wwwroot/";
inline constexpr char kWebUIAccessCounterPrefix[] = "WebuiAccess";

class CWebUIArea : public CWebArea {
 public:
  CWebUIArea(CHTTPInterface* server, const char* name);
  ~CWebUIArea() override;

  int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress,
                        CStr& headers, CStr& body) override;
  virtual void AddAccessStatistic(CStatisticsSet* set);
  virtual int64_t GetMemoryUsage() const;

  void CreateStaticAreas();
  bool HasStaticAreas() const { return staticAreasCreated; }
  void AddTemplate(const char* fileName);
  bool InsertTemplate(size_t position, const char* fileName);
  void RemoveTemplate(const char* fileName);
  const std::vector<CServerTemplate*>& GetTemplates() const { return templates; }
  using PageTagWriter = std::function<void(CWebRequestContext& ctx, CStr& out)>;
  void SetPageTag(const char* name, PageTagWriter writer);
  void RemovePageTag(const char* name);
  // Counts one access when a counter is registered.
  void CountAccess();
  CStatCounter* GetAccessCounter() const { return accessCounter; }

  int32_t settingsRoot = 0;

 protected:
  using TokenWriter = std::function<void(CTemplate& page, int32_t& index, const char* token, CStr& out)>;
  void WalkPage(CWebRequestContext& ctx, CTemplate& page, CStr& out, const TokenWriter& other);
  void WalkWithRequestTags(CWebRequestContext& ctx, CTemplate& page, CStr& out);
  static bool NamesNoPage(const CSZList& pathParts, CStr& body);

 private:
  CStatCounter* accessCounter = nullptr;  // the statistics set's
  std::vector<CServerTemplate*> templates;  // the server's cache's, in order
  std::map<std::string, PageTagWriter> pageTags;
  bool staticAreasCreated = false;
};

#endif  // SHARED_WEB_WEBUI_WEB_UI_AREA_H
