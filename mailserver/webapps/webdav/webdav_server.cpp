// The WebDAV request layer: the dispatcher, the access rule and the method operations
// that forward to the collections (see webdav_server.h).
#include "mailserver/webapps/webdav/webdav_server.h"

#include <cstring>

#include "mailserver/webapps/webdav/dav_later_answer.h"
#include "mailserver/webapps/webdav/dav_member_listing.h"
#include "mailserver/webapps/webdav/dav_request_values.h"
#include "mailserver/webapps/webdav/dav_xml_names.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/folders/data_acl.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/http/append_with_single_separator.h"
#include "shared/web/http/header_field_text.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/http_status_text.h"

namespace {

// Every answer of this layer is written as HTTP/1.1.
constexpr int32_t kMinorVersion = 1;
constexpr char kErrorPageType[] = "text/html";
// The colon is part of these names, since Header() passes them to the request whole, together with
// their length.
constexpr char kDestinationHeader[] = "Destination:";
constexpr char kDepthHeader[] = "Depth:";
constexpr char kHostHeader[] = "Host:";
constexpr char kUserAgentHeader[] = "User-Agent:";
constexpr char kRangeHeader[] = "Range:";

// These two lists only feed the answer to OPTIONS. Which right a method needs is decided in
// RightOfMethod, and what runs in HandleDAVMethod, so a new method has to be entered in all of
// these places.
const char* const kWriteMethods[] = {"PUT", "PROPPATCH", "MOVE", "MKCOL", "LOCK", "UNLOCK", "DELETE"};
// Only what is served here: POST goes to the server's own pages, and TRACE and SEARCH are
// not served at all.
const char* const kReadMethods[] = {"OPTIONS", "GET", "HEAD", "COPY", "PROPFIND"};

bool Is(const CStr& method, const char* name) {
  return CompareTextNoCase(method.GetTextOrEmpty(), name) == 0;
}

const char* Header(CHTTPRequest& request, const char* name) {
  return request.GetHeader(static_cast<int32_t>(std::strlen(name)), name);
}

// The host part of a Host header or URL authority, without its port.
void HostWithoutPort(const char* text, CStr& out) {
  out.AssignCString(text);
  // "example.org:8080" has its colon at offset 11, so the first 11 characters are kept; without a
  // colon the text stays whole.
  const char* colon = std::strchr(out.GetTextOrEmpty(), ':');
  if (colon != nullptr) out.KeepMid(0, static_cast<int32_t>(colon - out.GetTextOrEmpty()));
}

// A substring test, so that "D:propfind" and "propfind" both match whatever prefix the client
// uses.
bool NameContainsNoCase(const CXMLNode* node, const char* text) {
  CStr name(node->GetName());
  return name.FindTextNoCase(text) != nullptr;
}

// A body of blanks only is no body.
bool IsBlankBody(int32_t length, const char* body) {
  for (int32_t i = 0; i < length; ++i) {
    if (body[i] != ' ' && body[i] != '\t' && body[i] != '\r' && body[i] != '\n') return false;
  }
  return true;
}

}  // namespace

CWebDAVServer::CWebDAVServer(CHTTPServer* webServer)
    : CURLHandler(webServer) {
  // With this prefix, requests outside every collection can arrive here as well; they are handed
  // back through kURLHandlerNotTaken.
  SetPrefix("/");
  namespaces.emplace_back(CStr(kDAVDataTypePrefix), CStr(kDAVDataTypeNamespace));
}

CWebDAVServer::~CWebDAVServer() = default;

int32_t CWebDAVServer::Configure(CConfig& configuration, CXMLNode* schemaRoot,
                                 const char* section) {
  (void)configuration;
  (void)schemaRoot;
  (void)section;
  if (log != nullptr) log->Write(kLogKindConfig, kLogLevelDebug, "Setting up WebDav public folders...");
  return 1;
}

// The server owns the collection. The returned pointer stays valid when more are added, because
// the list holds owning pointers and the objects themselves do not move.
CDAVCollection* CWebDAVServer::AddCollection(std::unique_ptr<CDAVCollection> collection) {
  collections.push_back(std::move(collection));
  return collections.back().get();
}

// kURLHandlerNotTaken tells the caller that nothing was answered here, so it may leave only when
// declined is set. When an operation returns that value after writing bytes of its own, it is
// replaced by kDAVAnsweredNotImplemented, because an answer already stands in the buffer.
int32_t CWebDAVServer::Handle(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                              int32_t& challenge) {
  // The flag is a member and would otherwise carry over from the request before.
  declined = false;
  const int32_t status = HandleRequest(session, request, response, challenge);
  if (declined) return kURLHandlerNotTaken;
  return status == kURLHandlerNotTaken ? kDAVAnsweredNotImplemented : status;
}

// Answers whether a client without a session could use this method on this path, by asking for
// access with a null session. The path goes through the same steps as in HandleRequest, and the
// two must stay in step, or this answer would be about a different collection than the one the
// request reaches later.
bool CWebDAVServer::WantsStrangersBody(CHTTPRequest& head) {
  const CStr& method = head.GetMethod();
  const char right = RightOfMethod(method);
  // An unknown method, POST included, has no right letter and gets false, as do GET and HEAD.
  if (right == 0 || Is(method, "GET") || Is(method, "HEAD")) return false;
  head.ParseRequestLine();
  CStr rawPath;
  head.GetStandardPath(rawPath);
  CStr path;
  // A path that HandleRequest will refuse with 400, or with 403 on the next line, needs no body.
  if (!DecodeDAVPath(rawPath.GetLength(), rawPath.GetData(), path)) return false;
  if (!NormaliseDAVRequestPath(path) && MayNameCollection(path)) return false;
  SpellCollectionPart(path);
  CDAVCollection* collection = FindCollection(path, false, true);
  return collection != nullptr && IsPathAccessAllowed(collection, path, nullptr, right) != 0;
}

// 401 asks the client to log in; a user who is logged in already gets 403, since the rights are
// what is missing.
int32_t CWebDAVServer::RefusalStatus(CWebSession* session) {
  return *SessionUserName(session) != 0 ? 403 : 401;
}

// The letter covers the request path only. COPY merely reads its source, and CopyMove asks for 'w'
// on the destination separately. MOVE needs 't' because the source disappears. For 0,
// IsAccessAllowed checks the login and no access list.
char CWebDAVServer::RightOfMethod(const CStr& method) {
  for (const char* name : {"GET", "HEAD", "OPTIONS", "PROPFIND", "REPORT", "COPY"}) {
    if (Is(method, name)) return 'r';
  }
  for (const char* name : {"PUT", "MKCOL", "PROPPATCH", "LOCK", "UNLOCK"}) {
    if (Is(method, name)) return 'w';
  }
  for (const char* name : {"DELETE", "MOVE"}) {
    if (Is(method, name)) return 't';
  }
  return 0;
}

// 0 means "go on", which lets callers write "if (refused) return refused".
int32_t CWebDAVServer::WritableStatus(const CDAVCollection* collection) {
  return collection->readOnly ? 403 : 0;
}

// The path is decoded, normalised and respelled before any operation sees it, so the operations
// can take it as it is. GET, HEAD and POST may write an answer of their own and are finished in
// the first branch; all other methods pass the access check and then RunDAVMethod.
int32_t CWebDAVServer::HandleRequest(CWebSession* session, CHTTPRequest& request,
                                     CSendBuffer& response, int32_t& authNeeded) {
  request.ParseRequestLine();
  CStr rawPath;
  request.GetStandardPath(rawPath);
  CStr path;
  if (!DecodeDAVPath(rawPath.GetLength(), rawPath.GetData(), path)) {
    WriteHeaderOnly(response, 400, nullptr);
    return 400;
  }
  const bool plainPath = NormaliseDAVRequestPath(path);
  PrepareRequest(path, session);
  // A "\" alone is no reason to refuse: a path that could not name a collection even with "/" in
  // its place goes on.
  if (!plainPath && MayNameCollection(path)) {
    WriteHeaderOnly(response, 403, nullptr);
    return 403;
  }
  SpellCollectionPart(path);
  const CStr& method = request.GetMethod();
  const char* userName = SessionUserName(session);
  // This name is for the log only; access is judged by the session.
  if (*userName == 0) userName = "anonymous";
  CStr detail;

  const bool isHead = Is(method, "HEAD");
  if (isHead || Is(method, "GET") || Is(method, "POST")) {
    const int32_t status = isHead || Is(method, "GET")
                               ? Get(session, path, request, isHead, response, detail)
                               : Post(session, path, request, response, detail);
    // Nothing has been written or logged yet, so the request can be handed on untouched.
    if (status == kURLHandlerNotTaken && response.GetLength() == 0) {
      declined = true;
      return status;
    }
    LogDownload(request, userName, method);
    if (status == 401) authNeeded = 1;
    // An operation that wrote its own answer (a file, 304, 416) keeps it.
    if (response.GetLength() == 0 && status != 200 && status != 201 && status != 204 &&
        status != 206) {
      // After a 404 the connection follows closeAfterResponse; every other error answered here
      // closes it. HEAD gets a length of 0 because no page may follow its header.
      const int32_t close = status == 404 ? closeAfterResponse : 1;
      WriteHTTPResponseHeader(response, status, nullptr, isHead ? 0 : kContentLengthErrorPage, -1,
                              kErrorPageType, 0, 0, nullptr, kMinorVersion, close);
    }
    return status;
  }

  // Prepared before the method runs and written after it, when the status is known. The path is
  // logged as the client sent it, not in its decoded form.
  CStr line;
  const char* agent = Header(request, kUserAgentHeader);
  if (agent != nullptr) {
    line.Format("%s [%s] (%s) %s %s", request.GetPeerAddress().GetTextOrEmpty(), userName, agent,
                method.GetTextOrEmpty(), rawPath.GetTextOrEmpty());
  } else {
    line.Format("%s [%s] %s %s", request.GetPeerAddress().GetTextOrEmpty(), userName,
                method.GetTextOrEmpty(), rawPath.GetTextOrEmpty());
  }
  int32_t status = 0;
  // Access is settled before the method runs, so a refused request changes nothing. The collection
  // may be null here; IsAccessAllowed then looks at the general login rule alone.
  if (!IsPathAccessAllowed(FindCollection(path, false, true), path, session, RightOfMethod(method))) {
    status = RefusalStatus(session);
    // A 401 leaves the buffer empty and is reported through authNeeded below.
    if (status != 401) WriteHeaderOnly(response, status, nullptr);
  } else {
    status = RunDAVMethod(session, request, method, path, response, detail);
  }
  if (declined) return status;
  if (status == 401) authNeeded = 1;
  WriteLogLine(line, detail, status);
  return status;
}

// Carries out one method and writes its complete answer; the returned status is the one on the
// wire, except for kURLHandlerNotTaken and kDAVAnswerLater. The request body is parsed once, and
// its root is passed to the operation that needs it. The document is local, so nothing that
// outlives this call may point into its nodes.
int32_t CWebDAVServer::HandleDAVMethod(CWebSession* session, CHTTPRequest& request,
                                       const CStr& method, const CStr& path,
                                       CSendBuffer& response, CStr& detail) {
  // PUT leaves before the size limit and the XML parser, since its body is the file itself.
  if (Is(method, "PUT")) {
    CSZList allowList;
    const int32_t status = Put(session, path, request, allowList, detail);
    CStr extra;
    if (status == 201) {
      extra.Append("Allow: ");
      allowList.Join(extra, ", ", false, false);
      extra.Append("\r\n");
    }
    // Asked after the file is stored, so that the tag describes the new content.
    if (status >= 200 && status < 300) AppendEntityTagHeader(path, extra);
    WriteHeaderOnly(response, status, extra.GetLength() > 0 ? extra.GetTextOrEmpty() : nullptr);
    return status;
  }

  // Weighed before it is read in: a refused body never comes into memory.
  if (request.GetBodyLength() > kDAVMaxRequestBodyBytes) {
    WriteHeaderOnly(response, 413, nullptr);
    return 413;
  }
  int32_t bodyLength = 0;
  const char* body = request.GetBody(&bodyLength);
  CXMLDocument document(1);
  // Has to be set before Parse, which reports kXmlTooManyElements when the limit is passed; that
  // becomes 413, and any other failure 400.
  document.maxElements = kDAVMaxRequestElements;
  CXMLNode* root = nullptr;
  // A blank body leaves root null, just like no body at all. PROPFIND accepts that, while
  // PROPPATCH is refused further down.
  if (bodyLength > 0 && !IsBlankBody(bodyLength, body)) {
    const int32_t parsed = document.Parse(bodyLength, body);
    if (parsed != 0 || document.root == nullptr) {
      const int32_t refused = parsed == kXmlTooManyElements ? 413 : 400;
      WriteHeaderOnly(response, refused, nullptr);
      return refused;
    }
    root = document.root.get();
  }

  CDAVResponseList responses;
  int32_t status = 0;
  if (Is(method, "PROPPATCH") || Is(method, "REPORT") || Is(method, "PROPFIND")) {
    const bool isPropPatch = Is(method, "PROPPATCH");
    const bool isPropFind = Is(method, "PROPFIND");
    // A property update needs its element; a body of the wrong kind is refused unread.
    if ((isPropPatch && (root == nullptr || !NameContainsNoCase(root, "propertyupdate"))) ||
        (isPropFind && root != nullptr && !NameContainsNoCase(root, "propfind"))) {
      WriteHeaderOnly(response, 400, nullptr);
      return 400;
    }
    CStr prefix;
    // One property named thousands of times would make an answer of hundreds of MB.
    if (isPropFind && !KeepEachDAVPropertyOnce(FindDAVChild(root, "prop"), kDAVMaxRequestedProperties)) {
      WriteHeaderOnly(response, 413, nullptr);
      return 413;
    }
    if (isPropFind) {
      // A refusal has already written its answer, so the status is just passed on.
      if (const int32_t refused = RefuseInfiniteDepth(request, response)) return refused;
      // Only the root's own attributes are searched. Without a usable declaration, or without a
      // body, the answer falls back on the server's own prefix.
      if (!FindDAVPrefix(root, false, prefix)) prefix.AssignCString(kDAVPropertyPrefix);
      // Propfind leaves a member listing here when the folder can be listed piece by piece. One
      // left over from an earlier request must not be mistaken for this request's.
      pendingMembers.reset();
      status = Propfind(session, request, path, root, responses, detail);
      if (status == 200 && pendingMembers != nullptr) {
        // The members are written after this function has returned and the document is gone, yet
        // they still need the requested property names. So the prop element is detached and handed
        // to the stream, which takes it over. A null root has no prop child and is not touched.
        CXMLNode* prop = FindDAVChild(root, "prop");
        WriteMultiStatusStream(response, request, prefix, responses,
                               prop != nullptr ? root->DetachChild(prop) : nullptr);
        return 207;
      }
      pendingMembers.reset();
    } else if (isPropPatch) {
      ParseReportBody(root, prefix);
      status = PropPatch(session, request, path, root, responses, detail);
    } else {
      ParseReportBody(root, prefix);
      status = Report(session, request, path, root, prefix, responses, detail);
    }
    // The operations report success as 200; on the wire it becomes 207 with the collected
    // responses. For any other status the responses are dropped.
    if (status == 200) {
      WriteMultiStatus(response, prefix, responses, nullptr);
      return 207;
    }
    WriteHeaderOnly(response, status, nullptr);
    return status;
  }
  if (Is(method, "OPTIONS")) {
    CSZList allowList;
    status = Options(path, allowList, detail);
    if (status != 200) {
      WriteHeaderOnly(response, status, nullptr);
      return status;
    }
    CStr methods;
    allowList.Join(methods, ", ", false, false);
    CStr extra;
    extra.Append("Allow: ");
    extra.AppendCStr(methods);
    extra.Append("\r\nPublic: ");
    extra.AppendCStr(methods);
    extra.Append("\r\nDAV: ");
    extra.AppendCStr(davCompliance);
    // No DASL: no SEARCH is served.
    extra.Append("\r\nMS-Author-Via: DAV\r\n");
    WriteHeaderOnly(response, status, extra.GetTextOrEmpty());
    return status;
  }
  if (Is(method, "LOCK") || Is(method, "UNLOCK")) {
    CDAVLockable* lock = nullptr;
    status = Lock(session, path, request, root, Is(method, "LOCK"), &lock, detail);
    // A body is written only when a lock came back with a success status; every other outcome,
    // such as an UNLOCK without a lock to show, is a bare header.
    if ((status == 200 || status == 201) && lock != nullptr) {
      WriteLockAnswer(response, request, path, status, *lock);
    } else {
      WriteHeaderOnly(response, status, nullptr);
    }
    return status;
  }
  if (Is(method, "DELETE")) {
    // Cleared first, because a non-empty reason is the sign that this request left something to
    // report.
    pendingLeft = CDAVCollection::SDAVLeft();
    status = Delete(session, path, request, detail);
    if (!pendingLeft.reason.empty()) {
      WriteDeleteLeft(response, request, status, pendingLeft);
      return status;
    }
  } else if (Is(method, "MOVE") || Is(method, "COPY")) {
    // Both members pass results from CopyMove to this function and must start empty, or an earlier
    // request's outcome would be answered again.
    pendingAnswer.reset();
    pendingLeft = CDAVCollection::SDAVLeft();
    status = CopyMove(session, path, request, Is(method, "COPY"), detail);
    if (!pendingLeft.reason.empty()) {
      WriteDeleteLeft(response, request, status, pendingLeft);
      return status;
    }
    // The result is not known yet: the source takes over the pending answer and writes header and
    // body when it is ready, so no header may be written here.
    if (status == kDAVAnswerLater && pendingAnswer != nullptr) {
      response.SetSource(
          std::make_unique<CDAVLaterAnswerSource>(std::move(pendingAnswer), kMinorVersion, closeAfterResponse));
      return status;
    }
  } else if (Is(method, "MKCOL")) {
    status = MkCol(session, path, request, detail);
  } else {
    // Three outcomes: declined with nothing written, answered by OtherMethod itself, or a bare
    // status for which the header is written below.
    status = OtherMethod(method, session, path, request, response, detail);
    if (status == kURLHandlerNotTaken && response.GetLength() == 0) {
      declined = true;
      return status;
    }
    if (response.GetLength() > 0) return status;
  }
  WriteHeaderOnly(response, status, nullptr);
  return status;
}

// The announced length is 0, so no body may follow. Each line in extraHeaders has to bring its own
// CR LF.
void CWebDAVServer::WriteHeaderOnly(CSendBuffer& response, int32_t status,
                                    const char* extraHeaders) {
  const int32_t extraLength = extraHeaders != nullptr ? static_cast<int32_t>(std::strlen(extraHeaders)) : 0;
  WriteHTTPResponseHeader(response, status, nullptr, 0, -1, kDAVXmlContentType, 0, extraLength,
                          extraHeaders, kMinorVersion, closeAfterResponse);
}

// Returns 0 to go on, or 403 once the answer is written. A PROPFIND without a Depth header is
// refused as well, since a missing value counts as infinity. The error element tells the client
// that a finite depth would be accepted.
int32_t CWebDAVServer::RefuseInfiniteDepth(CHTTPRequest& request, CSendBuffer& response) {
  if (!IsDAVDepthInfinite(Header(request, kDepthHeader))) return 0;
  CStr body;
  body.AppendXMLDeclaration(5, "UTF-8");
  body.Append("<D:error xmlns:D=\"DAV:\"><D:propfind-finite-depth/></D:error>\r\n");
  WriteHTTPResponseHeader(response, 403, nullptr, body.GetLength(), -1, kDAVXmlContentType, 0, 0,
                          nullptr, kMinorVersion, closeAfterResponse);
  response.AppendCStr(body);
  return 403;
}

void CWebDAVServer::AppendEntityTagHeader(const CStr& path, CStr& extra) {
  CDAVCollection* collection = FindCollection(path, false, true);
  CStr entityTag;
  // Folders, missing resources and files without a tag get no header line.
  if (collection == nullptr || collection->GetResourceState(path, &entityTag) != kDAVResourceFile ||
      entityTag.GetLength() == 0) {
    return;
  }
  extra.Append("ETag: ");
  extra.AppendCStr(entityTag);
  extra.Append("\r\n");
}

// The header carries the token inside "<...>", the form that ExtractDAVLockToken strips when the
// client sends it back. The body is built before the header is written, because the header needs
// its length.
void CWebDAVServer::WriteLockAnswer(CSendBuffer& response, CHTTPRequest& request,
                                    const CStr& path, int32_t status, const CDAVLockable& lock) {
  CStr extra("Lock-Token: <");
  AppendHTTPFieldValue(extra, lock.token.GetLength(), lock.token.GetTextOrEmpty());
  extra.Append(">\r\nLocation: ");
  CStr location;
  GetAbsoluteURL(request, path.GetTextOrEmpty(), location);
  AppendHTTPFieldValue(extra, location.GetLength(), location.GetTextOrEmpty());
  extra.Append("\r\n");

  CStr body;
  body.AppendXMLDeclaration(5, "UTF-8");
  body.Append("<a:prop xmlns:a=\"DAV:\"><a:lockdiscovery>");
  lock.WriteActiveLock()->Write(body, 1);
  body.Append("</a:lockdiscovery>\r\n</a:prop>\r\n");
  WriteHTTPResponseHeader(response, status, nullptr, body.GetLength(), -1, kDAVXmlContentType, 0,
                          extra.GetLength(), extra.GetTextOrEmpty(), kMinorVersion,
                          closeAfterResponse);
  response.AppendCStr(body);
}

void CWebDAVServer::WriteLogLine(const CStr& line, const CStr& detail, int32_t status) {
  // Asking the log first saves building a text that would be thrown away.
  if (log == nullptr || line.GetLength() == 0 || !log->Passes(kLogKindMessage, kLogLevelDebug)) {
    return;
  }
  // With a detail the entry ends like "MOVE /dav/a (/dav/b) : " and the status text; for MOVE and
  // COPY the detail is the destination, for DELETE the reason something was left.
  CStr text(line);
  if (detail.GetLength() > 0) {
    text.Append(" (");
    text.AppendCStr(detail);
    text.Append(") ");
  }
  text.Append(": ");
  AppendHTTPStatusText(status, text, 1);
  log->Write(kLogKindMessage, kLogLevelDebug, text.GetTextOrEmpty());
}

// Written before the status is looked at, so the entry holds none. The range is included because a
// client fetching a file in parts makes many requests for the same path.
void CWebDAVServer::LogDownload(CHTTPRequest& request, const char* userName, const CStr& method) {
  if (log == nullptr || !log->Passes(kLogKindMessage, kLogLevelDebug)) return;
  CStr text(request.GetPeerAddress());
  if (*userName != 0) {
    text.Append(" (");
    text.Append(userName);
    text.Append(")");
  }
  if (const char* agent = Header(request, kUserAgentHeader)) {
    text.Append(" [");
    text.Append(agent);
    text.Append("]");
  }
  text.AppendChar(' ');
  text.AppendCStr(method);
  text.AppendChar(' ');
  CStr rawPath;
  request.GetStandardPath(rawPath);
  text.AppendCStr(rawPath);
  if (const char* range = Header(request, kRangeHeader)) {
    text.Append(" (");
    text.Append(range);
    text.Append(")");
  }
  log->Write(kLogKindMessage, kLogLevelDebug, text.GetTextOrEmpty());
}

void CWebDAVServer::GetAbsoluteURL(CHTTPRequest& request, const char* path, CStr& out, bool raw) {
  out.Empty();
  const char* host = Header(request, kHostHeader);
  if (host != nullptr && *host != 0) {
    out.Append(request.IsTLS() ? "https://" : "http://");
    out.Append(host);
  }
  CStr href;
  AppendDAVHref(href, path, raw);
  // Without a Host header the result is a path from the root, so it must begin with "/", even when
  // the path is empty.
  if (out.GetLength() == 0) {
    if (href.GetLength() == 0 || href.GetData()[0] != '/') out.AppendChar('/');
    out.AppendCStr(href);
    return;
  }
  AppendWithSingleSeparator(out, href.GetTextOrEmpty(), false, '/');
}

// --- Collections and access ---------------------------------------------------------------

CDAVCollection* CWebDAVServer::FindCollection(const CStr& url, bool exact, bool enabledOnly) {
  // The longest matching URI wins, and a match must end at a "/" or at the end of the path. With
  // "/", "/dav" and "/dav/hr" enabled, "/dav/hr/x" belongs to "/dav/hr", while "/davx" falls to
  // "/". With exact, only the full URI counts.
  const char* text = url.GetTextOrEmpty();
  if (text[0] == '/' && text[1] == '/') ++text;
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  CDAVCollection* best = nullptr;
  for (const auto& collection : collections) {
    if (enabledOnly && !collection->enable) continue;
    const CStr& uri = collection->GetURI();
    // A collection without a URI is skipped, as an empty text would match any path.
    if (uri.GetLength() == 0) continue;
    if (exact) {
      if (CompareTextNoCase(uri.GetTextOrEmpty(), text) == 0) return collection.get();
      continue;
    }
    const int32_t uriLength = uri.GetLength();
    // The root collection "/" covers every path.
    const bool covers = uriLength == 1 ? text[0] == '/'
                                       : uriLength <= length &&
                                             AsciiMemEqualNoCase(text, uri.GetData(), uriLength) &&
                                             (text[uriLength] == '/' || text[uriLength] == 0);
    if (covers && (best == nullptr || uriLength > best->GetURI().GetLength())) {
      best = collection.get();
    }
  }
  return best;
}

// Replaces the client's spelling of the collection part with the configured one: for "/dav/hr",
// "/DAV/HR/A.txt" becomes "/dav/hr/A.txt". The rest keeps its case, and later code may compare the
// collection part byte for byte.
void CWebDAVServer::SpellCollectionPart(CStr& path) {
  CDAVCollection* collection = FindCollection(path, false, true);
  if (collection == nullptr) return;
  const CStr& uri = collection->GetURI();
  char* text = path.GetData();
  // FindCollection matched the URI at the path's start, ignoring case: same length.
  if (uri.GetLength() > 1 && text != nullptr && text[0] == '/' && text[1] != '/' &&
      path.GetLength() >= uri.GetLength()) {
    std::memcpy(text, uri.GetData(), static_cast<size_t>(uri.GetLength()));
  }
}

bool CWebDAVServer::MayNameCollection(const CStr& path) {
  // Works on a copy, so the caller's path keeps its "\".
  CStr slashed(path);
  char* text = slashed.GetData();
  for (int32_t i = 0; i < slashed.GetLength(); ++i) {
    if (text[i] == '\\') text[i] = '/';
  }
  // The change can create runs: "/dav/\hr" becomes "/dav//hr" and only then "/dav/hr". An enabled
  // root collection makes every path that begins with "/" count as naming one.
  NormaliseDAVRequestPath(slashed);
  return FindCollection(slashed, false, true) != nullptr;
}

int32_t CWebDAVServer::IsPathAccessAllowed(CDAVCollection* collection, const CStr& path,
                                           CWebSession* session, char right) {
  (void)path;
  return IsAccessAllowed(collection, session, right);
}

int32_t CWebDAVServer::IsAccessAllowed(CDAVCollection* collection, CWebSession* session,
                                       char right) {
  // A web session counts only with a user: pending Digest nonces and login pages have
  // sessions too.
  const char* userName = SessionUserName(session);
  const bool loggedIn = *userName != 0;
  // The login rule comes first and holds even where no collection or right is involved.
  if (!loggedIn && (authRequired || (collection != nullptr && collection->login))) return 0;
  if (collection == nullptr || right == 0) return 1;
  CDataACL* accessList = collection->GetAccessList();
  if (accessList == nullptr) return 1;
  accessList->Load();
  const CSZList* entries = accessList->GetEntries();
  // No list and a list without entries mean the same: everyone may. As soon as there is one entry,
  // only logged-in users who hold the right get in.
  if (entries == nullptr || entries->GetCount() == 0) return 1;
  return loggedIn && accessList->HasRight(userName, right) ? 1 : 0;
}

void CWebDAVServer::PrepareRequest(const CStr&, CWebSession*) {}

// By default a lock is kept in the collection and under the path it was asked for.
SDAVLockHome CWebDAVServer::LockHomeOf(CDAVCollection* collection, const CStr& path, bool) {
  return {collection, path};
}

// --- Method operations --------------------------------------------------------------------

int32_t CWebDAVServer::Options(const CStr& path, CSZList& allowList, CStr& detail) {
  (void)detail;
  CDAVCollection* collection = FindCollection(path, false, true);
  // Outside every collection there is something to answer for only when the server lists its root.
  if (collection == nullptr && !listRoot) return 403;
  if (collection == nullptr || !collection->readOnly) {
    for (const char* name : kWriteMethods) allowList.Add(name);
  }
  for (const char* name : kReadMethods) allowList.Add(name);
  return 200;
}

int32_t CWebDAVServer::Propfind(CWebSession* session, CHTTPRequest& request, const CStr& path,
                                CXMLNode* propfindElement, CDAVResponseList& responses,
                                CStr& detail) {
  (void)detail;
  // Either 0 or 1 by now, as infinity has been refused before this call.
  const int32_t depth = ParseDAVDepth(Header(request, kDepthHeader));
  const CXMLNode* prop = FindDAVChild(propfindElement, "prop");
  // Points into the request document; null means that the client named no properties.
  CXMLNode* requested = prop != nullptr ? prop->GetFirstChild() : nullptr;
  const bool raw = IsDAVRawNameClient(request);
  if (CDAVCollection* collection = FindCollection(path, false, true)) {
    CStr base;
    // The URL of the collection, not of the requested path; the collection gets both.
    GetAbsoluteURL(request, collection->GetURI().GetTextOrEmpty(), base, raw);
    // A folder's members are listed while the answer goes out (WriteMultiStatusStream).
    std::unique_ptr<CDAVMemberListing> members =
        depth >= 1 ? collection->ListMembers(request, path, base.GetTextOrEmpty(), requested) : nullptr;
    // Either depth 0 was asked for or the collection offers no piecewise listing; then List does
    // the whole work at the full depth.
    if (members == nullptr) {
      return collection->List(session, request, path, base.GetTextOrEmpty(), depth, requested,
                              responses);
    }
    // Depth 0 yields the folder's own entry, which has to precede its members. They are kept only
    // if that entry succeeded, otherwise the listing is dropped here.
    const int32_t status =
        collection->List(session, request, path, base.GetTextOrEmpty(), 0, requested, responses);
    if (status == 200) pendingMembers = std::move(members);
    return status;
  }
  if (!listRoot) return 403;
  CStr href;
  GetAbsoluteURL(request, path.GetTextOrEmpty(), href, raw);
  responses.push_back(std::make_unique<CDAVResponse>(href.GetTextOrEmpty()));
  WriteNamedProperties(requested, *responses.back()->AddPropStat(200), href.GetTextOrEmpty(),
                       path.GetTextOrEmpty(), GetCachedTime());
  if (depth < 1) return 200;
  // The closing "/" makes the comparison stop at a segment border: below "/pub", "/pub/hr" counts
  // and "/public" does not.
  CStr parent(path);
  NormaliseDAVPath(parent);
  if (parent.GetLength() > 1) parent.AppendChar('/');
  for (const auto& collection : collections) {
    if (!collection->enable || !collection->browse) continue;
    // Only what the client may read: the names of the others are no one else's business.
    if (!IsAccessAllowed(collection.get(), session, 'r')) continue;
    const CStr& uri = collection->GetURI();
    if (uri.GetLength() == 0) continue;
    // The collections directly below the path (or anywhere below it for a deeper listing).
    if (uri.GetLength() <= parent.GetLength() ||
        std::strncmp(uri.GetTextOrEmpty(), parent.GetTextOrEmpty(),
                     static_cast<size_t>(parent.GetLength())) != 0) {
      continue;
    }
    // What follows the parent is "hr" for a direct child; a "/" in it, as in "hr/x", means a
    // deeper level.
    if (depth <= 1 && std::strchr(uri.GetTextOrEmpty() + parent.GetLength(), '/') != nullptr) {
      continue;
    }
    CStr base;
    GetAbsoluteURL(request, uri.GetTextOrEmpty(), base, raw);
    // One level has been used up, so each collection adds only its own entry. The result is
    // ignored, so that one failing collection does not spoil the whole listing.
    collection->List(session, request, uri, base.GetTextOrEmpty(), depth - 1, requested,
                     responses);
  }
  return 200;
}

// No form posts here: the server's own pages take them.
int32_t CWebDAVServer::Post(CWebSession*, const CStr&, CHTTPRequest&, CSendBuffer&, CStr&) {
  return kURLHandlerNotTaken;
}

int32_t CWebDAVServer::Put(CWebSession* session, const CStr& path, CHTTPRequest& request,
                           CSZList& allowList, CStr& detail) {
  (void)detail;
  CDAVCollection* collection = FindCollection(path, false, true);
  if (collection == nullptr) return 403;
  if (const int32_t refused = WritableStatus(collection)) return refused;
  // The collection fills allowList, which HandleDAVMethod sends as the Allow header when a file
  // was created.
  return collection->Put(session, path, request, allowList);
}

int32_t CWebDAVServer::Report(CWebSession* session, CHTTPRequest& request, const CStr& path,
                              CXMLNode* reportElement, const CStr& prefix,
                              CDAVResponseList& responses, CStr& detail) {
  (void)prefix;
  (void)detail;
  CDAVCollection* collection = FindCollection(path, false, true);
  if (collection == nullptr) return 403;
  CStr base;
  GetAbsoluteURL(request, collection->GetURI().GetTextOrEmpty(), base, IsDAVRawNameClient(request));
  return collection->Report(session, request, path, base.GetTextOrEmpty(),
                            ParseDAVDepth(Header(request, kDepthHeader)), reportElement,
                            responses);
}

// The order of the checks decides what a client hears: 400 for a missing or malformed destination,
// 403 for one with a "\", 502 for another host or collection, and only then the rights. Nothing is
// touched before all of them have passed.
int32_t CWebDAVServer::CopyMove(CWebSession* session, const CStr& path, CHTTPRequest& request,
                                bool isCopy, CStr& detail) {
  CDAVCollection* collection = FindCollection(path, false, true);
  if (collection == nullptr) return 403;
  // Moving the collection's own URI would take the published folder away.
  if (!isCopy && collection->IsCollectionRoot(path)) return 403;
  CStr destinationHost;
  CStr destination;
  if (ParseDAVDestination(Header(request, kDestinationHeader), destinationHost, destination) != 0) {
    return 400;
  }
  // The destination chooses its collection as the request path does.
  if (!NormaliseDAVRequestPath(destination)) return 403;
  SpellCollectionPart(destination);
  // Set before the checks below, so that the log shows the destination of refused requests too.
  detail.Assign(destination);
  if (destinationHost.GetLength() > 0) {
    CStr ownHost;
    HostWithoutPort(Header(request, kHostHeader), ownHost);
    // Ports are ignored on both sides, and a destination that is a bare path counts as this
    // server's.
    if (ownHost.GetLength() > 0 &&
        CompareTextNoCase(ownHost.GetTextOrEmpty(), destinationHost.GetTextOrEmpty()) != 0) {
      return 502;
    }
  }
  // Files never leave their collection: another collection has its own folder, quota and
  // access list.
  if (FindCollection(destination, false, true) != collection) return 502;
  // HandleRequest has checked the source; the destination needs the right to write.
  if (!IsPathAccessAllowed(collection, destination, session, 'w')) return RefusalStatus(session);
  if (const int32_t refused = WritableStatus(collection)) return refused;
  // The collection outlives the request, so its report is cleared before the call and again after
  // it has been moved out. Otherwise the next request could answer with this one's reason.
  collection->deleteLeft = CDAVCollection::SDAVLeft();
  const int32_t status = collection->CopyMove(session, path, destination, request, isCopy);
  if (status == kDAVAnswerLater) pendingAnswer = std::move(collection->laterAnswer);
  // A refusal the client should hear the reason of (a folder between file systems).
  pendingLeft = std::move(collection->deleteLeft);
  collection->deleteLeft = CDAVCollection::SDAVLeft();
  return status;
}

int32_t CWebDAVServer::Delete(CWebSession* session, const CStr& path, CHTTPRequest& request,
                              CStr& detail) {
  CDAVCollection* collection = FindCollection(path, false, true);
  if (collection == nullptr) return 403;
  // Deleting the collection's own URI would take away the published folder itself.
  if (collection->IsCollectionRoot(path)) return 403;
  if (const int32_t refused = WritableStatus(collection)) return refused;
  collection->deleteLeft = CDAVCollection::SDAVLeft();
  const int32_t status = collection->Delete(session, path, request);
  pendingLeft = std::move(collection->deleteLeft);
  collection->deleteLeft = CDAVCollection::SDAVLeft();
  // The reason goes to the log through detail and to the client through pendingLeft.
  detail.AssignCString(pendingLeft.reason.c_str());
  return status;
}

int32_t CWebDAVServer::Lock(CWebSession* session, const CStr& path, CHTTPRequest& request,
                            CXMLNode* lockInfoElement, bool isLock, CDAVLockable** lock,
                            CStr& detail) {
  (void)detail;
  *lock = nullptr;
  CDAVCollection* collection = FindCollection(path, false, true);
  if (collection == nullptr) return 403;
  if (const int32_t refused = WritableStatus(collection)) return refused;
  // The lock is kept where the resource's locks are, whatever address it was asked by.
  const SDAVLockHome home = LockHomeOf(collection, path, true);
  // Both collection and path come from the home; mixing one of them with the requested address
  // would look for the lock in the wrong place.
  return home.collection->Lock(session, home.path, request, lockInfoElement, isLock, lock);
}

int32_t CWebDAVServer::MkCol(CWebSession* session, const CStr& path, CHTTPRequest& request,
                             CStr& detail) {
  (void)detail;
  CDAVCollection* collection = FindCollection(path, false, true);
  if (collection == nullptr) return 404;
  if (const int32_t refused = WritableStatus(collection)) return refused;
  return collection->MkCol(session, path, request);
}

int32_t CWebDAVServer::PropPatch(CWebSession* session, CHTTPRequest& request, const CStr& path,
                                 CXMLNode* propertyUpdateElement, CDAVResponseList& responses,
                                 CStr& detail) {
  (void)detail;
  CStr href;
  GetAbsoluteURL(request, path.GetTextOrEmpty(), href, IsDAVRawNameClient(request));
  // The entry is added before the checks; when one of them refuses, the status is not 200 and
  // HandleDAVMethod drops the list unsent.
  responses.push_back(std::make_unique<CDAVResponse>(href.GetTextOrEmpty()));
  CDAVCollection* collection = FindCollection(path, false, true);
  if (collection == nullptr) return 403;
  if (const int32_t refused = WritableStatus(collection)) return refused;
  return collection->PropPatch(session, request, path, propertyUpdateElement, *responses.back());
}

// Methods WebDAV does not serve: inside a collection they are refused here, where the
// server's own pages would answer them with a page and 200 as if they had been done;
// outside every collection they go back to the server, which answers them as it does.
int32_t CWebDAVServer::OtherMethod(const CStr&, CWebSession*, const CStr& path, CHTTPRequest&,
                                   CSendBuffer& response, CStr&) {
  if (FindCollection(path, false, true) == nullptr) return kURLHandlerNotTaken;
  // Having written the header here, the call leaves a non-empty buffer, which keeps
  // HandleDAVMethod from adding a second one.
  WriteHeaderOnly(response, 501, nullptr);
  return 501;
}
