// CWebDAVServer: the WebDAV request layer. A URL handler (url_handler.h) on an HTTP server
// with the prefix "/" and no method list, so that it is offered every request; it keeps
// the shared collections (dav_collection.h), finds the collection of a URL, decides
// whether the caller may use it, reads the request body and dispatches by method, and
// writes the answer. Abstract: GET and HEAD are the concrete handler's (a download, a
// browse page).
//
// Interface:
//   construction (server); Configure (the set-up log line); the fields below;
//   Handle(session, request, response, challenge) is HandleRequest, the dispatcher;
//   WantsStrangersBody(head): whether a client without a login may send this body (the
//       server keeps only such bodies of strangers past its memory buffer);
//   the method operations, virtual, in this order: Options, Propfind, Get (pure), Post
//       (501), Put, Report, CopyMove, Delete, Lock, MkCol, PropPatch, OtherMethod (501),
//       PrepareRequest (nothing here), FindCollection(url, exact, enabledOnly),
//       IsAccessAllowed(collection, session, right), IsPathAccessAllowed(collection, path,
//       session, right) (IsAccessAllowed here), LockHomeOf(collection, path,
//       throughLastLink) (where the path's locks are kept; below);
//   GetAbsoluteURL(request, path, out, raw)  "http[s]://" + Host + the path as an href;
//   the answer writers: WriteMultiStatus, WritePropStat, ParseReportBody (multistatus,
//       dav_multistatus.cpp) and WriteNamedProperties, WriteAllProperties (the property
//       sets of folders and files, dav_properties.cpp);
//   AddCollection (owned), GetCollections.
//
// The dispatcher: the path is decoded once at the edge (a NUL answers 400) and
// normalised (runs of "/" made one) before anything chooses a collection; every step
// uses that path, and one that holds a "\" answers 403 where it could name a collection
// (the "\" read as "/"). GET, HEAD and POST go to Get and Post; 501 from them hands the
// request back to the server's own pages. Every other method first passes the access
// check: refused, an anonymous client gets 401 (the server's Digest challenge) and a
// logged-in one 403. Bodies that are not well-formed XML answer 400. PUT, DELETE, MKCOL,
// COPY, MOVE, LOCK, UNLOCK, PROPPATCH, PROPFIND, OPTIONS and REPORT go to their
// operations; any other method goes to OtherMethod, which answers 501 itself inside a
// collection and hands the request back outside every collection. A body of more than
// kDAVMaxRequestBodyBytes bytes answers 413 unread, and one of more than
// kDAVMaxRequestElements elements 413 with its parse stopped at the first element past
// the bound, before any method work. A PROPFIND whose Depth is infinity, or that has
// none, answers 403 with the "DAV:propfind-finite-depth" error body: a whole tree is
// never listed in one answer.
//
// Access: a request with a logged-in user (a web session that holds a user) passes the
// login rule; without one it passes only when neither the handler (authRequired) nor the
// collection (login) demands a login, or, outside every collection, when authRequired is
// off. A collection whose access list has entries further demands the method's right
// letter of the user: "r" for GET, HEAD, OPTIONS, PROPFIND and REPORT and a COPY source,
// "w" for PUT, MKCOL, PROPPATCH, LOCK, UNLOCK and a COPY or MOVE target, "t" for DELETE
// and a MOVE source. The concrete handler also asks the collection that owns the file a
// path leads to (IsPathAccessAllowed, web_folder_dav_server.h).
//
// Preconditions (dav_preconditions.cpp), after the access check of PUT, DELETE, MKCOL,
// COPY, MOVE, LOCK, PROPPATCH and PROPFIND: If-Match and If-None-Match against the
// resource's entity tag (412); an "If:" header that is malformed answers 400, one whose
// lists do not hold 412 (dav_if_header.h); then every lock that protects what the method
// changes (dav_lock_table.h: PROPPATCH and PUT of an existing file the resource; PUT of a
// new one, a LOCK that makes its resource, DELETE, MKCOL and the source of MOVE its
// member list and all below it; the destination of COPY and MOVE, normalised as the
// request path is, likewise once the client may write there) must be submitted: its
// token named in the If header by one of its holders (anyone for a lock without
// holders), else 423. LOCK's own conflicts are the collection's (dav_collection.h). A
// DELETE or MOVE that succeeded takes the locks of its path and below along.
//
// Locks go by what a path leads to, not by how it is written: LockHomeOf names the
// collection whose lock table keeps the locks of a path and the path they go by there
// (here the path itself; the concrete handler follows links and finds the collection
// that owns the file, web_folder_dav_server.h), and every lock is taken, checked and
// dropped there, so that a lock holds through every address of its resource. Methods
// that write through a link at the path's end (PUT, PROPPATCH, the destination of COPY,
// LOCK) look through it; DELETE, MOVE and MKCOL act on the link itself.
//
// DELETE of a folder is answered as soon as the collection has taken the folder out of
// every client's reach (web_folder.h); the locks at and below it go with it then. A
// DELETE that left something for a reason the client should hear (the collection's
// deleteLeft) answers 207 naming what is left, each with 403 and the reason, or, when
// nothing was done, its status with an error body that gives the reason; the log line
// carries the reason too.
//
// PROPFIND asks each property once: repeated names (local name, ignoring case) are
// dropped, and a body that names more than kDAVMaxRequestedProperties properties answers
// 413. A listing of a folder's members (Depth 1) is written as it is read: the head and
// the folder's own response first, the members after it in slices of bounded time while
// the main loop serves other clients (dav_multistatus_stream.h), chunked for HTTP/1.1
// (HTTP/1.0: ended by the close). The virtual root lists only the collections the client
// may read.
//
// A COPY or MOVE whose work runs on another thread (the collection answers
// kDAVAnswerLater, dav_later_answer.h) is answered when that work is done, the main loop
// serving every other client meanwhile.
//
// Answers other than multistatus, LOCK, OPTIONS and the depth refusal are a header alone
// ("application/xml", length 0); PUT's carries the written file's entity tag ("ETag:"). A
// read-only collection refuses every method that changes it (403).
//
// RFCs: 4918 (WebDAV), 9110 (HTTP semantics), 3986 (URLs).
//
// Security: the request path and the Destination are percent-decoded exactly once here and
// never again, and normalised before a collection is chosen (dav_request_values.h); a
// decoded NUL is refused; collections confine the decoded paths to their folders
// (web_folder.h). COPY and MOVE never leave the source's collection (502).
// Hrefs are percent-encoded per segment and XML-escaped; header values taken from the
// request pass AppendHTTPFieldValue. Log lines carry the path as it was sent (encoded), so
// a decoded CR or LF cannot split them.
//
// Concurrency: requests arrive on the main loop's thread; nothing here is locked.
#ifndef MAILSERVER_WEBAPPS_WEBDAV_WEBDAV_SERVER_H
#define MAILSERVER_WEBAPPS_WEBDAV_WEBDAV_SERVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mailserver/webapps/webdav/dav_collection.h"
#include "mailserver/webapps/webdav/dav_later_answer.h"
#include "mailserver/webapps/webdav/dav_prop_stat.h"
#include "shared/app/components/configurable.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/web/http/url_handler.h"

class CDAVMemberListing;
class CHTTPRequest;
class CHTTPServer;
class CLogFile;
class CSendBuffer;
class CTemplate;
class CWebSession;
class CXMLNode;
struct SDAVResourceState;

// The content type of every XML answer and of header-only answers.
inline constexpr char kDAVXmlContentType[] = "application/xml; charset=\"utf-8\"";
// What Handle answers for a request it answered "501 Not Implemented" itself (501 would
// hand the request on to the server's own pages).
inline constexpr int32_t kDAVAnsweredNotImplemented = 0;
// The properties one PROPFIND may name at most.
inline constexpr int32_t kDAVMaxRequestedProperties = 256;
// The elements a request body may hold at most: sixteen times the largest body a client
// has reason to send (a PROPFIND naming kDAVMaxRequestedProperties properties; LOCK and
// PROPPATCH bodies of real clients hold a handful), and small enough that the parse and
// a PROPPATCH answer of one propstat per element take the main loop only a moment.
inline constexpr int32_t kDAVMaxRequestElements = 4096;
// The bytes an XML request body may hold at most, forty times the largest body a client
// has reason to send (a PROPFIND naming kDAVMaxRequestedProperties properties, some
// 25 KB): the text and attributes of a few elements would otherwise take the main loop a
// second per 30 MB body.
inline constexpr int32_t kDAVMaxRequestBodyBytes = 1024 * 1024;

// The collection whose lock table keeps the locks of a path, and the path they go by
// there.
struct SDAVLockHome {
  CDAVCollection* collection = nullptr;
  CStr path;
};

class CWebDAVServer : public CURLHandler, public CConfigurable {
 public:
  explicit CWebDAVServer(CHTTPServer* webServer);
  ~CWebDAVServer() override;

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  int32_t Handle(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                 int32_t& challenge) override;
  // A method with a body on a path of a collection where anyone may use it (one that
  // needs no login), judged as the dispatcher judges an anonymous client's request.
  bool WantsStrangersBody(CHTTPRequest& head) override;

  // --- The dispatcher and the method operations ------------------------------------------
  virtual int32_t HandleRequest(CWebSession* session, CHTTPRequest& request,
                                CSendBuffer& response, int32_t& authNeeded);
  virtual int32_t Options(const CStr& path, CSZList& allowList, CStr& detail);
  virtual int32_t Propfind(CWebSession* session, CHTTPRequest& request, const CStr& path,
                           CXMLNode* propfindElement, CDAVResponseList& responses,
                           CStr& detail);
  virtual int32_t Get(CWebSession* session, const CStr& path, CHTTPRequest& request,
                      bool isHead, CSendBuffer& response, CStr& detail) = 0;
  virtual int32_t Post(CWebSession* session, const CStr& path, CHTTPRequest& request,
                       CSendBuffer& response, CStr& detail);
  virtual int32_t Put(CWebSession* session, const CStr& path, CHTTPRequest& request,
                      CSZList& allowList, CStr& detail);
  virtual int32_t Report(CWebSession* session, CHTTPRequest& request, const CStr& path,
                         CXMLNode* reportElement, const CStr& prefix,
                         CDAVResponseList& responses, CStr& detail);
  virtual int32_t CopyMove(CWebSession* session, const CStr& path, CHTTPRequest& request,
                           bool isCopy, CStr& detail);
  virtual int32_t Delete(CWebSession* session, const CStr& path, CHTTPRequest& request,
                         CStr& detail);
  virtual int32_t Lock(CWebSession* session, const CStr& path, CHTTPRequest& request,
                       CXMLNode* lockInfoElement, bool isLock, CDAVLockable** lock,
                       CStr& detail);
  virtual int32_t MkCol(CWebSession* session, const CStr& path, CHTTPRequest& request,
                        CStr& detail);
  virtual int32_t PropPatch(CWebSession* session, CHTTPRequest& request, const CStr& path,
                            CXMLNode* propertyUpdateElement, CDAVResponseList& responses,
                            CStr& detail);
  virtual int32_t OtherMethod(const CStr& method, CWebSession* session, const CStr& path,
                              CHTTPRequest& request, CSendBuffer& response, CStr& detail);
  virtual void PrepareRequest(const CStr& path, CWebSession* session);
  virtual CDAVCollection* FindCollection(const CStr& url, bool exact, bool enabledOnly);
  // 1 when the client may use the collection (null: a URL outside every collection) with
  // a method that needs the right letter (0: none), else 0.
  virtual int32_t IsAccessAllowed(CDAVCollection* collection, CWebSession* session,
                                  char right);
  // IsAccessAllowed for a request path in the collection; a concrete handler also asks
  // the collection that holds the file the path leads to.
  virtual int32_t IsPathAccessAllowed(CDAVCollection* collection, const CStr& path,
                                      CWebSession* session, char right);
  // Where the locks of a path in the collection are kept (throughLastLink: as a method
  // that writes through a link at the path's end sees it); here the collection and the
  // path themselves. A null collection gives a null home.
  virtual SDAVLockHome LockHomeOf(CDAVCollection* collection, const CStr& path, bool throughLastLink);

  // "https://" or "http://" and the request's Host header (nothing without one), then the
  // decoded path as an href (raw: the path's bytes unencoded).
  static void GetAbsoluteURL(CHTTPRequest& request, const char* path, CStr& out,
                             bool raw = false);

  // --- Multistatus (dav_multistatus.cpp) --------------------------------------------------
  int32_t WriteMultiStatus(CSendBuffer& response, const CStr& prefix,
                           const CDAVResponseList& responses, const char* extraHeaders);
  static void WritePropStat(const CDAVPropStat& propStat, const CStr& prefix, CStr& out);
  // One "response" element: its href and propstats.
  static void WriteResponseElement(const CDAVResponse& entry, const CStr& prefix, CStr& out);
  // The end of a multistatus document.
  static void AppendMultiStatusClosing(const CStr& prefix, CStr& out);
  // The prefix the body declares for "DAV:" (root and descendants; "" for a default
  // namespace), "a:" when none.
  static void ParseReportBody(const CXMLNode* root, CStr& out);

  // --- Property sets (dav_properties.cpp) -------------------------------------------------
  // A folder's properties; its lock (null: none) in "locktoken" and "lockdiscovery".
  static void WriteNamedProperties(const CXMLNode* requested, CDAVPropStat& propStat,
                                   const char* href, const char* name, TimeValue now,
                                   const CDAVLockable* lock = nullptr);
  static void WriteAllProperties(const CXMLNode* requested, CDAVPropStat& propStat,
                                 const CDAVLockable* lock, const char* href,
                                 const char* name, const char* contentType, int64_t size,
                                 TimeValue created, TimeValue modified,
                                 const char* entityTag = nullptr);

  // --- Collections ------------------------------------------------------------------------
  CDAVCollection* AddCollection(std::unique_ptr<CDAVCollection> collection);
  const std::vector<std::unique_ptr<CDAVCollection>>& GetCollections() const {
    return collections;
  }

  int32_t authRequired = 1;
  int32_t listRoot = 1;
  CStr davCompliance{"1, 2, access-control"};
  // Extra namespace declarations of every multistatus root: (prefix, URI).
  std::vector<std::pair<CStr, CStr>> namespaces;
  CTemplate* browseTemplate = nullptr;  // not owned; the concrete handler's
  CLogFile* log = nullptr;              // not owned; the owner component's
  int32_t closeAfterResponse = 0;

 protected:
  std::vector<std::unique_ptr<CDAVCollection>> collections;

 public:
  // The status of a refused access check: 401 (a Digest challenge) for a client without
  // a user, 403 for a logged-in one.
  static int32_t RefusalStatus(CWebSession* session);

 private:
  // The method's right letter for the access check.
  static char RightOfMethod(const CStr& method);
  int32_t HandleDAVMethod(CWebSession* session, CHTTPRequest& request, const CStr& method,
                          const CStr& path, CSendBuffer& response, CStr& detail);
  // --- Preconditions (dav_preconditions.cpp) ---------------------------------------------
  // The preconditions, the method, and the locks a removed resource leaves.
  int32_t RunDAVMethod(CWebSession* session, CHTTPRequest& request, const CStr& method,
                       const CStr& path, CSendBuffer& response, CStr& detail);
  // 0 when the request may go on, else its status (400, 412, 423).
  int32_t CheckPreconditions(CWebSession* session, CHTTPRequest& request, const CStr& method,
                             const CStr& path);
  int32_t CheckSubmittedLocks(CWebSession* session, CHTTPRequest& request, const CStr& method,
                              const CStr& path, int32_t state,
                              const std::vector<std::string>& tokens);
  // The lock tokens that cover a path and its entity tag, for the If header.
  SDAVResourceState ResourceStateOf(const CStr& path);
  // --- PROPFIND answers -------------------------------------------------------------------
  // The folder's members a listing left to stream behind its head (set by Propfind).
  std::unique_ptr<CDAVMemberListing> pendingMembers;
  // What the DELETE being answered left (set by Delete).
  CDAVCollection::SDAVLeft pendingLeft;
  // The answer of the COPY or MOVE being answered once its work is done (set by
  // CopyMove when the collection answers kDAVAnswerLater).
  std::unique_ptr<CDAVLaterAnswer> pendingAnswer;
  // Writes the head, the document's start and the responses so far, and leaves the
  // members to a stream on the response.
  void WriteMultiStatusStream(CSendBuffer& response, CHTTPRequest& request, const CStr& prefix,
                              const CDAVResponseList& responses,
                              std::unique_ptr<CXMLNode> properties);
  // The start of a multistatus document (declaration, root element and namespaces).
  void AppendMultiStatusOpening(const CStr& prefix, CStr& out) const;
  // "ETag: <tag>" and CR LF for the file at the path; nothing for anything else.
  void AppendEntityTagHeader(const CStr& path, CStr& extra);
  void WriteHeaderOnly(CSendBuffer& response, int32_t status, const char* extraHeaders);
  // The answer of a DELETE that left something (CDAVCollection::deleteLeft): a 207 with
  // a 403 response and the reason for every path left, else the status with an error
  // body that gives the reason.
  void WriteDeleteLeft(CSendBuffer& response, CHTTPRequest& request, int32_t status,
                       const CDAVCollection::SDAVLeft& left);
  // 403 with the "DAV:propfind-finite-depth" error body when the request's Depth is
  // infinite (absent too), else 0 and nothing written.
  int32_t RefuseInfiniteDepth(CHTTPRequest& request, CSendBuffer& response);
  void WriteLockAnswer(CSendBuffer& response, CHTTPRequest& request, const CStr& path,
                       int32_t status, const CDAVLockable& lock);
  void WriteLogLine(const CStr& line, const CStr& detail, int32_t status);
  void LogDownload(CHTTPRequest& request, const char* userName, const CStr& method);
  // True when the path, a "\" in it read as "/" (as the folder mapping, or another
  // client, would read it), lies in a collection: such a path is refused, never mapped.
  bool MayNameCollection(const CStr& path);
  // The collection's part of the path spelled as the collection's own URI. That part is
  // matched without case ("/LIT/memo.txt" is the file of "/lit/memo.txt"), so every
  // path is spelled so once, before locks, "If:" lists and destinations compare it.
  void SpellCollectionPart(CStr& path);
  // 0 while the collection is writable, else 403.
  static int32_t WritableStatus(const CDAVCollection* collection);

  // Set by HandleRequest: the request goes back to the server's own pages.
  bool declined = false;
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_WEBDAV_SERVER_H
