// CWebUIArea: counters, static sub-areas and templates of a web UI area (see
// web_ui_area.h).
#include "shared/web/webui/web_ui_area.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/lists/sz_list.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/http/http_error_page.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/templates/server_template.h"

namespace {

// Each name serves both as the sub-area's name and as its folder's name below kWebUIStaticRoot.
constexpr const char* kStaticAreaNames[] = {"img", "scr", "css"};
// The area's own size and its fields beyond the web area's base figure.
constexpr int64_t kAreaOwnBytes = 172;

}  // namespace

CWebUIArea::CWebUIArea(CHTTPInterface* server, const char* name) : CWebArea(server, name) {}

CWebUIArea::~CWebUIArea() = default;

// The access is counted before the path is checked, so requests answered with "not found" count
// too.
int32_t CWebUIArea::HandleRequest(CWebRequestContext&, CSZList& pathParts, const char*, CStr&, CStr& body) {
  CountAccess();
  return NamesNoPage(pathParts, body) ? kHTTPStatusNotFound : 200;
}

// Any path part left over names a page this area does not have. Only the body is filled here; the
// caller has to return the status itself.
bool CWebUIArea::NamesNoPage(const CSZList& pathParts, CStr& body) {
  if (pathParts.GetCount() == 0) return false;
  BuildHTTPErrorPage(kHTTPStatusNotFound, body);
  return true;
}

void CWebUIArea::CountAccess() {
  if (accessCounter != nullptr) accessCounter->Add(1);
}

// The pointer is cleared first, so a null set detaches the area and CountAccess then does nothing.
void CWebUIArea::AddAccessStatistic(CStatisticsSet* set) {
  accessCounter = nullptr;
  if (set == nullptr) return;
  CStr name(kWebUIAccessCounterPrefix);
  name.Append(GetKey());
  set->GetCounter(kStatKindComposite, name.GetTextOrEmpty(), &accessCounter);
}

int64_t CWebUIArea::GetMemoryUsage() const {
  int64_t total = GetBaseMemoryUsage() + kAreaOwnBytes;
  for (const CServerTemplate* cached : templates) total += cached->GetMemoryUsage();
  return total;
}

void CWebUIArea::CreateStaticAreas() {
  if (staticAreasCreated) return;
  staticAreasCreated = true;
  for (const char* name : kStaticAreaNames) {
    auto area = std::make_unique<CWebArea>(GetServer(), name);
    CStr folder(kWebUIStaticRoot);
    folder.Append(name);
    folder.Append("/");
    area->SetFolder(folder.GetTextOrEmpty());
    area->SetAccessLevel(kWebAccessPublic);
    AddSubArea(std::move(area));
  }
}

// A template the server can't supply is left out, so this adds no null entry to the list, whose
// entries GetMemoryUsage and RemoveTemplate use unchecked.
void CWebUIArea::AddTemplate(const char* fileName) {
  if (GetServer() == nullptr) return;
  CServerTemplate* cached = GetServer()->GetTemplate(fileName, GetServerLog());
  if (cached != nullptr) templates.push_back(cached);
}

bool CWebUIArea::InsertTemplate(size_t position, const char* fileName) {
  if (GetServer() == nullptr) return false;
  CServerTemplate* cached = GetServer()->GetTemplate(fileName, GetServerLog());
  if (cached == nullptr) return false;
  // A position past the end is clamped: with two templates, 5 inserts at 2.
  templates.insert(templates.begin() + static_cast<std::ptrdiff_t>(std::min(position, templates.size())), cached);
  return true;
}

void CWebUIArea::RemoveTemplate(const char* fileName) {
  if (fileName == nullptr) return;
  for (auto it = templates.begin(); it != templates.end(); ++it) {
    if (std::strcmp((*it)->GetFileName(), fileName) != 0) continue;
    // The pointer is saved because erase invalidates the iterator. The entry leaves the list
    // before the server drops the template, so the list never holds a dropped one in between.
    CServerTemplate* cached = *it;
    templates.erase(it);
    if (GetServer() != nullptr) GetServer()->DropTemplate(cached);
    return;
  }
}

void CWebUIArea::SetPageTag(const char* name, PageTagWriter writer) {
  // An empty writer is refused because WalkPage calls the stored ones unchecked.
  if (name == nullptr || !writer) return;
  pageTags[name] = std::move(writer);
}

void CWebUIArea::RemovePageTag(const char* name) {
  if (name != nullptr) pageTags.erase(name);
}

// A piece is written before the token of the same index. The token goes to the request tags, then
// the page tags, then other; the first two end its turn when they take it, and without a taker it
// leaves nothing in the page. The final " " token that parsing adds is skipped.
void CWebUIArea::WalkPage(CWebRequestContext& ctx, CTemplate& page, CStr& out,
                          const TokenWriter& other) {
  CLogFile* debugLog = GetServer() != nullptr && GetServer()->debugPages != 0 ? GetServerLog() : nullptr;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t index = 0; index < page.GetPieceCount(); ++index) {
    page.WriteLiteralPart(index, out);
    const char* token = page.GetTagName(index);
    if (std::strcmp(token, " ") == 0) continue;
    // The index goes by address, so the call can move the walk on; the loop then continues with
    // the piece after it.
    if (ResolveRequestTags(ctx, token, &page, &index, out) != 0) continue;
    if (const auto tag = pageTags.find(token); tag != pageTags.end()) {
      tag->second(ctx, out);
      continue;
    }
    if (other) other(page, index, token, out);
  }
  if (debugLog != nullptr) {
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    debugLog->Printf(kLogKindMessage, kLogLevelFull, "Page '%s' drawn from template '%s' in %.2f ms",
                     GetKey(), page.GetFileName(), spent.count());
  }
}

// Page tags still apply; with no further writer, the remaining tokens vanish from the output.
void CWebUIArea::WalkWithRequestTags(CWebRequestContext& ctx, CTemplate& page, CStr& out) {
  WalkPage(ctx, page, out, nullptr);
}
