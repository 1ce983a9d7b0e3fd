// CHTTPInterface: request entry, template cache and style list of the web interface (see
// http_interface.h).
#include "shared/web/interface/http_interface.h"

#include <cstring>
#include <string_view>

#include "shared/base/files/directory_scan.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/images/verify_image_drawer.h"
#include "shared/web/interface/web_area.h"

namespace {

constexpr char kDefaultStyle[] = "Default";

bool IsPrefixByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '/' || c == '_' || c == '.' || c == '-';
}

}  // namespace

bool IsSafeFrontEndPrefix(const char* value) {
  if (value == nullptr || value[0] != '/') return false;
  // Every part a name (the last may end in "/"): an empty one ("/" alone, "//") would put
  // "//" in front of an area's path, which a browser reads as the name of another host,
  // and "." or ".." would climb out of the prefix.
  const char* part = value + 1;
  for (const char* c = part;; ++c) {
    if (*c != 0 && *c != '/') {
      if (!IsPrefixByte(*c)) return false;
      continue;
    }
    const std::string_view name(part, static_cast<size_t>(c - part));
    if (name == "." || name == "..") return false;
    if (name.empty()) return *c == 0 && part - value > 1;
    if (*c == 0) return true;
    part = c + 1;
  }
}

// The web interface faces strangers: one address holds a part of its pool at most, the
// rest waits in the room.
CHTTPInterface::CHTTPInterface() : CHTTPServer(kServerName) { capsStrangers = true; }

CHTTPInterface::CHTTPInterface(int32_t connections, int32_t port)
    : CHTTPServer(kServerName, connections, port) {
  capsStrangers = true;
}

CHTTPInterface::~CHTTPInterface() {
  // The sessions hold components that point at their areas, and the areas point into the
  // template cache: connections and sessions go first, then the tree, then the templates.
  EndSessions();
  rootArea.reset();
  templates.clear();
}

void CHTTPInterface::EndSessions() {
  StopListening();
  DeleteConnections();
  GetAuthenticator().GetSessions().DeleteAllSessions();
}

void CHTTPInterface::OnSessionAdded(CWebSession* session) {
  if (rootArea != nullptr && session != nullptr) rootArea->OnSessionAdded(session);
}

void CHTTPInterface::OnSessionDeleted(CWebSession* session) {
  if (rootArea != nullptr && session != nullptr) rootArea->OnSessionDeleted(session);
}

void CHTTPInterface::SetRootArea(std::unique_ptr<CWebArea> area) {
  // A tree that goes takes its areas with it: the sessions, whose components point at
  // them, end first (a tree rebuilt from the same areas is released, not replaced).
  if (rootArea != nullptr) GetAuthenticator().GetSessions().DeleteAllSessions();
  rootArea = std::move(area);
}

std::unique_ptr<CWebArea> CHTTPInterface::ReleaseRootArea() { return std::move(rootArea); }

// --- Request entry -----------------------------------------------------------------------

int32_t CHTTPInterface::HandleWebRequest(CWebRequestContext& ctx, CSendBuffer& response,
                                         int32_t& challenge) {
  challenge = 0;
  CHTTPRequest& request = *ctx.request;
  if (rootArea == nullptr) {
    return CWebArea::WriteErrorPage(response, &request, kHTTPStatusNotImplemented);
  }
  TakeFrontEndPrefix(request);
  const CStr& path = request.GetPath();
  for (CWebArea* area = rootArea.get(); area != nullptr; area = area->NextSibling()) {
    area->OnRequestPath(path.GetTextOrEmpty());
  }
  CSZList parts;
  path.TokenizeInto(parts, "\\/", nullptr, false, false, false);
  return rootArea->DispatchRequest(parts, request.GetPeerAddress().GetTextOrEmpty(), ctx,
                                   response);
}

void CHTTPInterface::TakeFrontEndPrefix(CHTTPRequest& request) {
  const char* value = request.GetQueryVar(6, "wuiprf", true);
  if (IsSafeFrontEndPrefix(value)) {
    frontEndPrefix.AssignCString(value);
  } else {
    frontEndPrefix.Empty();
  }
}

// --- The verification image -------------------------------------------------------------

int32_t CHTTPInterface::DrawVerifyImage(const char* code, int32_t codeLength, int32_t width,
                                        int32_t height, CStr& out) {
  if (verifyImageDrawer == nullptr) verifyImageDrawer = std::make_unique<CVerifyImageDrawer>();
  return verifyImageDrawer->Draw(codeLength, code, width, height, out) == 0 ? 1 : 0;
}

// --- Templates ---------------------------------------------------------------------------

CServerTemplate* CHTTPInterface::GetTemplate(const char* fileName, CLogFile* log) {
  if (fileName == nullptr || *fileName == 0) return nullptr;
  for (const std::unique_ptr<CServerTemplate>& cached : templates) {
    if (strcmp(cached->GetFileName(), fileName) == 0) return cached.get();
  }
  auto loaded = std::make_unique<CServerTemplate>(this, overridesEnabled);
  if (loaded->Load(fileName, log) == 0) return nullptr;
  templates.push_back(std::move(loaded));
  return templates.back().get();
}

std::unique_ptr<CServerTemplate> CHTTPInterface::CreateUncachedTemplate() {
  return std::make_unique<CServerTemplate>(this, overridesEnabled);
}

void CHTTPInterface::DropTemplate(CServerTemplate* cached) {
  std::erase_if(templates, [cached](const std::unique_ptr<CServerTemplate>& entry) {
    return entry.get() == cached;
  });
}

void CHTTPInterface::SetOverridesEnabled(int32_t flag) {
  flag = flag != 0 ? 1 : 0;
  if (flag == overridesEnabled) return;
  overridesEnabled = flag;
  for (const std::unique_ptr<CServerTemplate>& cached : templates) {
    cached->SetOverridesEnabled(flag);
    cached->ReloadIfChanged();
  }
}

// --- Styles ------------------------------------------------------------------------------

void CHTTPInterface::ListStyles(const char* folder, int32_t overrides) {
  SetOverridesEnabled(overrides);
  styles.DeleteAll();
  styles.Add(kDefaultStyle);
  CStr cssFolder(folder != nullptr ? folder : "");
  if (cssFolder.GetLength() > 0 && cssFolder.GetData()[cssFolder.GetLength() - 1] != '/') {
    cssFolder.Append("/");
  }
  cssFolder.Append("css");
  CDirectoryScan scan(cssFolder.GetTextOrEmpty());
  scan.SetPattern("*.css");
  scan.SetFlags(kScanFiles);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    const char* path = entry->GetPathOrEmpty();
    const char* slash = strrchr(path, '/');
    CStr name(slash != nullptr ? slash + 1 : path);
    scan.RecycleEntry(&entry);
    const char* dot = name.GetLength() > 0 ? strrchr(name.GetData(), '.') : nullptr;
    if (dot != nullptr) name.KeepMid(0, static_cast<int32_t>(dot - name.GetData()));
    if (name.GetLength() == 0 || strcmp(name.GetTextOrEmpty(), "default") == 0) continue;
    name.GetData()[0] = AsciiToUpper(static_cast<unsigned char>(name.GetData()[0]));
    styles.Add(name.GetTextOrEmpty());
  }
}
