// CWebArea: the area tree, its dispatch and the processing of one request (see
// web_area.h).
#include "shared/web/interface/web_area.h"

#include <cstring>
#include <utility>
#include <vector>

#include "shared/base/mime/mime_type_table.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/auth/http_authenticator.h"
#include "shared/web/auth/user_lookup.h"
#include "shared/web/http/http_error_page.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/interface/http_interface.h"

namespace {

// Local to this file; DispatchRequest answers it for kWebLoginBlocked.
constexpr int32_t kStatusTooManyRequests = 429;

// A null value matches nothing, so a variable the request lacks can be passed in straight from
// GetQueryVar.
bool ValueIsNoCase(const char* value, const char* wanted) {
  return value != nullptr && CompareTextNoCase(value, wanted) == 0;
}

}  // namespace

CWebArea::CWebArea(CHTTPInterface* server, const char* name)
    : CHashMapItem(name, nullptr), server(server) {
  // Sets the name along with the id; the member initialisers alone would leave charsetName empty.
  SetCharset(0);
}

CWebArea::~CWebArea() = default;

// --- Virtual operations ------------------------------------------------------------------

void CWebArea::OnRequestPath(const char* path) { (void)path; }

void CWebArea::OnSessionAdded(CWebSession* session) {
  // Recursion carries the notice through the whole subtree. An override that does not call this
  // base version cuts its own children off from it.
  for (CWebArea* child = FirstChild(); child != nullptr; child = child->NextSibling()) {
    child->OnSessionAdded(session);
  }
}

void CWebArea::OnSessionDeleted(CWebSession* session) {
  for (CWebArea* child = FirstChild(); child != nullptr; child = child->NextSibling()) {
    child->OnSessionDeleted(session);
  }
}

int32_t CWebArea::HandleRequest(CWebRequestContext& ctx, CSZList& pathParts,
                                const char* clientAddress, CStr& headers, CStr& body) {
  (void)ctx;
  (void)pathParts;
  (void)clientAddress;
  (void)headers;
  (void)body;
  return kHTTPStatusOK;
}

int32_t CWebArea::ResolveTag(const char* path, CTemplate* owner, int32_t tokenIndex, CStr& out) {
  (void)path;
  (void)owner;
  (void)tokenIndex;
  (void)out;
  return 0;
}

CWebComponent* CWebArea::CreateComponent(CWebSession* session, const char* name) {
  (void)session;
  (void)name;
  return nullptr;
}

int32_t CWebArea::ReadvisePassword(const char* userName, CSendBuffer& response) {
  (void)userName;
  // The caller gets a login result code, not the HTTP status: the 501 page goes into response, the
  // return value is -8.
  return NotImplemented(response);
}

bool CWebArea::AcceptsUser(CUserAccount* user) {
  (void)user;
  return true;
}

// --- The tree ----------------------------------------------------------------------------

void CWebArea::AddSubArea(std::unique_ptr<CWebArea> child) {
  if (child == nullptr) return;
  // Made with the first child, so a leaf keeps a null table; that is why the lookups and walks
  // test children first.
  if (children == nullptr) children = std::make_unique<CHashList<CHashMapItem>>(kChildBuckets);
  // The upward walks in GetAccessLevel and GetLoginTemplate depend on this link.
  child->parent = this;
  // The case-insensitive table lower-cases the key in place as it stores the item.
  children->AddItemAtTail(child.release(), 1, 1);
}

std::unique_ptr<CWebArea> CWebArea::TakeSubArea(CWebArea* child) {
  if (children == nullptr || child == nullptr || child->parent != this) return nullptr;
  // Names need not be unique, so the table is rebuilt without the child rather than
  // asked to remove the first item of its name.
  std::vector<CWebArea*> others;
  // The survivors are collected before the table is emptied, because the walk follows the links
  // that re-adding the items sets anew.
  for (CWebArea* walk = FirstChild(); walk != nullptr; walk = walk->NextSibling()) {
    if (walk != child) others.push_back(walk);
  }
  // Only unlinks the items: the others go back in below, in their old order, and the child is
  // handed to the caller.
  children->RemoveAll();
  for (CWebArea* other : others) children->AddItemAtTail(other, 1, 1);
  // Ends inheritance from the old tree: a child at level 1 now resolves to 1 until it is added
  // elsewhere.
  child->parent = nullptr;
  return std::unique_ptr<CWebArea>(child);
}

CWebArea* CWebArea::FindChild(const char* name) const {
  if (children == nullptr) return nullptr;
  // An empty path part therefore leads to the first child when DispatchRequest looks it up.
  if (name == nullptr || *name == 0) return FirstChild();
  // The cast holds because AddSubArea accepts nothing but CWebArea objects.
  return static_cast<CWebArea*>(children->Find(name));
}

CWebArea* CWebArea::FirstChild() const {
  return children != nullptr ? static_cast<CWebArea*>(children->GetHead()) : nullptr;
}

CWebArea* CWebArea::NextSibling() const { return static_cast<CWebArea*>(next); }

CLogFile* CWebArea::GetServerLog() const { return server != nullptr ? server->GetLog() : nullptr; }

bool CWebArea::SaveUser(CUserAccount* user, bool commit) {
  if (server == nullptr || user == nullptr) return false;
  CUserLookup* users = server->GetAuthenticator().GetUserLookup();
  return users != nullptr && users->SaveUserRecord(user, commit, false);
}

// --- Settings ----------------------------------------------------------------------------

int32_t CWebArea::GetAccessLevel() const {
  // With levels root 0, parent 2 and this area 1, the answer is 2. If the whole chain is at 1 the
  // answer stays 1, which DispatchRequest turns into 501.
  for (const CWebArea* area = this; area != nullptr; area = area->parent) {
    if (area->accessLevel != kWebAccessInherit) return area->accessLevel;
  }
  return kWebAccessInherit;
}

CTemplate* CWebArea::GetLoginTemplate() const {
  // Level and template come from the same area. One that sets its own level but no template yields
  // null, even if an ancestor has a template.
  const CWebArea* area = this;
  while (area->accessLevel == kWebAccessInherit && area->parent != nullptr) area = area->parent;
  return area->loginTemplate;
}

void CWebArea::SetCharset(int32_t id) {
  charsetId = id;
  charsetName.AssignCString(CharsetMimeName(id));
}

void CWebArea::SetCharsetName(const char* name) {
  // The MIME name is tried first, the other naming second. Whatever the lookups find, charsetName
  // keeps the text as given, and that text goes into the Content-Type.
  int32_t id = CharsetIdFromMimeName(name);
  if (id < 0) id = CharsetIdFromName(name);
  charsetId = id;
  charsetName.AssignCString(name);
}

// --- The request -------------------------------------------------------------------------

int32_t CWebArea::DispatchRequest(CSZList& pathParts, const char* clientAddress,
                                  CWebRequestContext& ctx, CSendBuffer& response) {
  // ctx.request must be set; it is dereferenced here without a test.
  CHTTPRequest& request = *ctx.request;
  CWebArea* area = this;
  // The number is the length of the name beside it, here and in the other variable lookups, so the
  // two must change together.
  const char* action = request.GetQueryVar(6, "action", true);
  if (ValueIsNoCase(action, "logout")) {
    // The path is not walked in this case: area stays the one dispatched on, and pathParts reaches
    // its page whole.
    Logout(ctx);
  } else if (ValueIsNoCase(action, "keepalive")) {
    // Called for its effect on the session; the result is dropped, so the answer is 200 with or
    // without a live one.
    FindRequestSession(request);
    // An empty body, but a complete response: the connection must know where it ends.
    WritePageHead(response, &request, kHTTPStatusOK, 0, nullptr, nullptr);
    return kHTTPStatusOK;
  } else {
    // For "/a/b/c" where b is a leaf, the loop consumes "a" and "b", stops because b has no
    // children, and leaves "c" for b's page.
    while (pathParts.GetCount() > 0 && area->HasChildren()) {
      const char* part = pathParts.GetAt(0);
      CWebArea* child = nullptr;
      // The own name is tested before the children at each level, so "/a/a/b" ends at the same
      // area as "/a/b".
      if (part == nullptr || strcmp(part, area->GetKey()) != 0) {
        child = area->FindChild(part);
        if (child == nullptr) break;
      }
      // Reached only for a matched part; an unknown one has left the loop and is still at index 0.
      // part is not read after this.
      pathParts.DeleteAt(0);
      if (child != nullptr) area = child;
    }
  }

  const int32_t level = area->GetAccessLevel();
  CWebSession* session = nullptr;
  bool loggedIn = false;
  // Runs for public areas too, so credentials sent to a public page still log in.
  const int32_t code = area->FindSessionOrLogin(clientAddress, request, &session, &loggedIn);
  // Tested before the level: a blocked peer gets 429 even from a public area.
  if (code == kWebLoginBlocked) return WriteErrorPage(response, &request, kStatusTooManyRequests);
  if (loggedIn) {
    // The session the request came with may be gone: the new one replaces it.
    ctx.session = session;
    SetSessionCookie(ctx, session);
  } else if (ctx.session == nullptr && session != nullptr) {
    // A session already in ctx is kept unless this request logged in.
    ctx.session = session;
  }
  // The login result is ignored here; a failed login still gets the public page.
  if (level == kWebAccessPublic) return area->ProcessRequest(ctx, pathParts, clientAddress, response);
  if (level == kWebAccessLogin) {
    if (code == kWebLoginOk) return area->ProcessRequest(ctx, pathParts, clientAddress, response);
    // The code goes along so that the login page can tell a wrong password from missing
    // credentials.
    return area->HandleLogin(ctx, code, pathParts, clientAddress, response);
  }
  return WriteErrorPage(response, &request, kHTTPStatusNotImplemented);
}

int32_t CWebArea::ProcessRequest(CWebRequestContext& ctx, CSZList& pathParts,
                                 const char* clientAddress, CSendBuffer& response) {
  CHTTPRequest& request = *ctx.request;
  if (ctx.session != nullptr) {
    // Comes before the components and the page, so both see the changed user.
    ApplyUserFieldChanges(ctx);
    ctx.session->SetClientTimeOffset(request.GetPostVar(11, "browserTime", true),
                                     request.GetPostVar(10, "serverTime", true));
  }
  LogRequest(ctx, clientAddress, areaLog);
  LogRequest(ctx, clientAddress, GetServerLog());
  // An area with a folder ends here: its downloads, components and HandleRequest are not reached.
  if (folder.IsNotEmpty()) {
    CStr scratch;
    return ServeStaticFile(ctx, scratch, pathParts, response);
  }
  int32_t status = 0;
  if (ServeBinaryFile(ctx, response, status)) return status;

  // Must precede the direct answers below, so that a component answering for itself already has
  // its posted state.
  ApplyComponentStates(ctx);
  const char* type = request.GetQueryVar(4, "type", true);
  const bool direct = type != nullptr && strcmp(type, "direct") == 0;
  // Each helper returns false when the request is not its own, and status counts only after true.
  // The image is tried first, then the component, then the page.
  if (direct && ServeVerifyImage(ctx, response, status)) return status;
  if (direct && ServeComponentRequest(ctx, response, status)) return status;
  CStr headers;
  CStr body;
  status = HandleRequest(ctx, pathParts, clientAddress, headers, body);
  // The deferred source becomes the response. No head is written here, and whatever HandleRequest
  // put into headers and body is dropped.
  if (ctx.deferredPage != nullptr) {
    response.SetSource(std::move(ctx.deferredPage));
    response.closeAfterSend = 1;
    return status;
  }
  if (direct) {
    // The page wrote its whole response.
    response.AppendCStr(headers);
    response.AppendCStr(body);
    return status;
  }
  CStr contentType;
  // contentType stays empty when the page names its own, and null is then passed on so that the
  // line is not sent twice.
  if (headers.FindNoCase("Content-type:") == nullptr) {
    contentType.Format("%s; charset=%s", CMimeTypeTable::TypeForExtension("htm"),
                       GetCharsetName());
  }
  // Joined after the test above, which therefore looks at the page's own lines only.
  headers.AppendCStr(ctx.responseHeaders);
  // The length announced is that of body, so body must not change between this call and the append
  // below.
  WritePageHead(response, &request, status, body.GetLength(),
                contentType.IsNotEmpty() ? contentType.GetTextOrEmpty() : nullptr,
                headers.GetTextOrEmpty());
  response.AppendCStr(body);
  return status;
}

void CWebArea::LogRequest(CWebRequestContext& ctx, const char* clientAddress, CLogFile* log) {
  // Tested first so that no line is built for a log that would discard it.
  if (log == nullptr || !log->Passes(kLogKindMessage, kLogLevelDebug)) return;
  CStr line;
  // The line reads peer:user:path parameters; without a user, the name and its colon are left out.
  line.Append(clientAddress != nullptr ? clientAddress : "");
  line.Append(":");
  CUserAccount* user = ctx.session != nullptr ? ctx.session->GetUser() : nullptr;
  if (user != nullptr) {
    line.Append(user->GetName());
    line.Append(":");
  }
  if (ctx.request != nullptr) {
    line.AppendCStr(ctx.request->GetPath());
    line.Append(" ");
    ctx.request->DescribeParams(line);
  }
  // The text goes through "%s" because a percent sign in the path or parameters would otherwise be
  // read as a format.
  log->Printf(kLogKindMessage, kLogLevelDebug, "%s", line.GetTextOrEmpty());
}

int32_t CWebArea::NotImplemented(CSendBuffer& response) {
  WriteErrorPage(response, nullptr, kHTTPStatusNotImplemented);
  return kWebLoginNotAvailable;
}

void CWebArea::WritePageHead(CSendBuffer& response, CHTTPRequest* request, int32_t status,
                             int64_t length, const char* contentType, const char* extra) {
  // extra is appended as it stands, so it must consist of whole lines, each with its own CRLF.
  CStr lines(kWebPageSecurityHeaders);
  if (extra != nullptr) lines.Append(extra);
  // Without a request, minor version 1 is assumed. The caller must append exactly length bytes of
  // body afterwards.
  WriteHTTPResponseHeader(response, status, nullptr, length, ReadSystemClock(), contentType, 0,
                          lines.GetLength(), lines.GetTextOrEmpty(),
                          request != nullptr ? request->GetMinorVersion() : 1, 0);
}

int32_t CWebArea::WriteErrorPage(CSendBuffer& response, CHTTPRequest* request, int32_t status) {
  CStr page;
  // The page is built before its head because the head needs its length.
  const int32_t length = BuildHTTPErrorPage(status, page);
  WritePageHead(response, request, status, length, "text/html", nullptr);
  response.AppendCStr(page);
  return status;
}
