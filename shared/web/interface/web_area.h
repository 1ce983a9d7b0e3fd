// CWebArea: one node of the web interface's area tree, a path segment of its URLs with an
// access level, a login template, an optional folder of static files and a charset; and
// the dispatch that walks the tree for a request and lets the area found answer it.
// Pages of other subsystems derive from it and override its virtual operations.
//
// Interface:
//   CWebArea(server, name)   level 1 (inherit), menu flag 1, sort order 16384, charset
//                            id 0 with its MIME name;
//   virtual operations, in order: the destructor, GetKey, OnRequestPath,
//     OnSessionAdded / OnSessionDeleted (forwarded to every child), HandleRequest (the
//     page: 200 and nothing written), ResolveTag (0), ServeStaticFile (the area's
//     folder, below), CreateComponent (null), ReadvisePassword (NotImplemented),
//     AcceptsUser (yes);
//   the tree: AddSubArea (owned; the child's name is lower-cased, lookups ignore case,
//     children keep the order they were added in), FindChild, GetParent, GetServer,
//     GetServerLog, SaveUser (through the server's user directory);
//   GetAccessLevel (this area's, or the nearest ancestor's that is not 1, else 1),
//     GetLoginTemplate (that of the first area upwards whose level is not 1, or the
//     root's), SetCharset / SetCharsetName, GetCharsetName;
//   the request: DispatchRequest, FindSessionOrLogin, HandleLogin, ProcessRequest,
//     LogRequest, NotImplemented (writes 501, answers -8); WritePageHead and
//     WriteErrorPage, the heads every generated page gets;
//   files: SetFolder (static files from that folder, with a file cache), SetBinStore
//     (downloads), ServeBinaryFile, CheckVerifyCode, GetBaseMemoryUsage.
//   the tags of a request: ResolveRequestTags, WriteConditionalValue (request_tags.h
//     tells the tags and their rules), passwordError.
//   components (web_component.h): FindComponent(ctx, name) (the session's, else one the
//     area creates, which joins the session and applies the request's posted state);
//   links (web_area_links.cpp): DirectURL, DirectURLForPath, LinkHTML, LinkHTMLForPath,
//     ImageLink (direct_url.h; texts and titles HTML-escaped, values URL-encoded);
//     AppendFormAction, where the area's forms (its login page, its component form)
//     post to.
//
// Dispatch (DispatchRequest, called on the root with the path's parts):
//   "action=logout" ends the session and then serves the page as for a visitor without
//   one; "action=keepalive" touches the session and answers 200 with an empty body;
//   otherwise the parts are walked down the tree (a part equal to the current area's own
//   name is skipped, an unknown one stops the walk and stays with the parts left), the
//   session is looked up, and the area found answers: level 0 always, level 2 only with
//   a session (else the login page, 401), any other level 501.
// Sessions and logins (web_login.cpp): FindSessionOrLogin finds the session by the
//   cookie "secureid", else the variable "secureid" (POST, else GET); a page that
//   refreshes itself ("prm=rfrsh") does not extend its session, and a found session's
//   user record is saved when it changed. A request with credentials logs in: "QZV_USER"
//   (POST, else GET) with "QZV_PASS" (POST only), or the signed token "QZV_AUTOLOGIN"
//   (login_token.h; it holds no password, its signature stands for it). Results: 0 with a
//   session, -2 no credentials, -5 wrong password or unknown user (one answer, so that
//   the page tells nobody which users exist; the log tells them apart), -6 the same with
//   a password that begins with an upper-case letter or a character without case (caps
//   lock?), kWebLoginBlocked for a peer the server's login guard blocks (answered 429),
//   kWebLoginForeignSite for a name and password that a page of another site posted (a browser's
//   "Sec-Fetch-Site" not same-origin, or an "Origin" that is neither the request's host
//   nor the web UI address's): nobody is logged in, so that another site cannot log the
//   browser in as a user of its choice. A login
//   makes a new session (its cookie "secureid=<id>; Path=/; HttpOnly; SameSite=Strict",
//   with "Secure" on TLS, goes out with the page; logout expires it) and deletes the
//   session the request carried.
//   HandleLogin answers a failed or missing login (401 to the dispatch): the inherited
//   login template, written 200, each token offered to the request tags, then the login
//   tags (QZV_LOGIN_USER, _PASS, _URL (AppendFormAction), _SUBMIT[caption],
//   _ERROR[m0,...]), then the area's ResolveTag; without a template the built-in page,
//   written 401. Either page's head has kWebLoginPagePolicy. A POSTed
//   "actionvar=readviseemail" first asks ReadvisePassword for the posted user; its result
//   is the code shown, and what it wrote is dropped (the page is the one response).
// User fields (user_field_actions.cpp): ApplyUserFieldChanges runs for every request
//   with a session before the components and hands each POST variable to
//   ApplyUserFieldVariable: "adduserfielddata<f>" (adds "adduserfieldvalue<f>" to the
//   comma list f), "deleteuserfielddata<f>" (removes every "userdatalist<f>"),
//   "setuserdate<f>Day" (with ...Month and ...Year: "m/d/y" in the Americas' time zones,
//   else "d/m/y"), "setusrfield<f>" (quoted with backslash escapes), "setusrpassword"
//   (passwordError 1 confirmation differs, 2 empty, 3 current password not accepted, 4
//   the password is the directory's), each for a field MayChangeUserField allows. A
//   change saves the user and commits.
// ProcessRequest: with a session applies the posted user fields (ApplyUserFieldChanges)
//   and hands "browserTime"/"serverTime" to the session; logs the request,
//   answers from the area's folder when it has one, else "act=binfile" downloads, else
//   the session's components apply their posted state in the order they were added
//   ("Component %s processing" / "complete" in the server log with traceComponents);
//   then the page: "type=direct" answers the verification image ("vrfyimg": the
//   session's code as a 120 x 32 PNG), or with "acomp" lets that component answer
//   (404 when it declines or does not exist), or lets the page write the whole
//   response; otherwise the
//   page's header text and body follow a head with the status the page answered,
//   "text/html; charset=<area charset>" (left out when the page's header text names a
//   Content-type) and no caching.
//
// Static files (ServeStaticFile): the rest of the path (static_file_path.h) is looked
//   for under "my" + folder first when the server has overrides on (relative folders
//   only, as the web UI's are), then under the folder; answers 405 for a refused path,
//   404 for a missing, empty or non-regular file, 304 when If-Modified-Since is at or
//   after the file's time. Files up to kCachedFileLimit bytes come from the file cache
//   (static_file_cache.h), read again when the file changed; larger ones are streamed
//   from disk with ranges (http_file_response.h).
// Downloads (ServeBinaryFile): "act=binfile&prm=<item key>": 501 without a store, 500
//   for an item the store cannot resolve or the area refuses (AcceptsBinaryFile), 404
//   when its data cannot be opened, else 200
//   with the item's bytes (download_stream.h) and a Content-Disposition (inline or
//   attachment by downloadsInline) naming the item; an item of a type a browser would
//   run or show as a page (download_media_type.h) goes as application/octet-stream and
//   always as an attachment.
// Verification code (CheckVerifyCode): the POSTed "vrfycode" against the session's,
//   ignoring case; the session's code is cleared by every check.
//
// Security: a static path must lie below the folder by its text and, links followed, by
// the file system's real paths (path_confinement.h); a cached file is served only while
// its path still leads to the very file that was checked. Download names lose double
// quotes, backslashes and control bytes (runs of blanks become one), so the header stays
// one well-formed field. The verification code is compared in constant time and answers
// once. Every head the dispatch writes carries kWebPageSecurityHeaders
// (Referrer-Policy: same-origin, because form tokens travel in URLs; nosniff; frames
// from the same origin only). Logout needs the session's form token (or id) as a
// "secureid" variable besides the cookie, so that a link from another site cannot end a
// session. A form
// posts to the area's own path (AppendFormAction), never to the request's: a link
// "http://server///other.host/x" would otherwise show this server's login page posting
// the password to the other host; login pages also send "form-action 'self'". Every
// other link of a page (direct URLs, the logout link, component links) is built from the
// area's own path too (GetAreaPath).
// Logins: the password counts only from a POST body, never from a query string, so it
// stays out of URLs, logs and Referer headers. A failed login is logged once (peer, user,
// reason; never the password) and counted by the server's login guard: a peer with 10
// failures in 10 minutes gets 429 for 10 minutes on every login attempt. A login always
// makes a new session, so an id planted before the login never becomes a logged-in one.
// Posted state: user fields change only in a POST whose "secureid" is the session's form
// token (what its pages write, request_tags.h PageSessionToken) or its id (IsSessionPost,
// compared in constant time), so that a page of another site cannot change them through
// the browser's cookie; the token is not the id, so a page that leaks it (a form in a
// shown mail) leaks no login; only fields the area lists as editable
// (AllowUserField; none by default, never the password field) change, and a password
// change needs the current password ("setusrpasswordcurrent") checked by the directory.
//
// Ownership: an area owns its children; the server owns the root. Templates are the
// server's cache's; the area log and the binary store are borrowed.
#ifndef SHARED_WEB_INTERFACE_WEB_AREA_H
#define SHARED_WEB_INTERFACE_WEB_AREA_H

#include <cstdint>
#include <memory>

#include "shared/base/hash/hash_list.h"
#include "shared/base/hash/named_item.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/web/interface/static_file_cache.h"
#include "shared/web/interface/web_request_context.h"

class CBinStore;
class CHTTPInterface;
class CHTTPRequest;
class CLogFile;
class CSendBuffer;
class CTemplate;
class CWebComponent;

inline constexpr int32_t kWebAccessPublic = 0;
inline constexpr int32_t kWebAccessInherit = 1;
inline constexpr int32_t kWebAccessLogin = 2;

// Login results (FindSessionOrLogin, HandleLogin).
inline constexpr int32_t kWebLoginOk = 0;
inline constexpr int32_t kWebLoginNoCredentials = -2;
inline constexpr int32_t kWebLoginExpired = -3;
inline constexpr int32_t kWebLoginUnknownUser = -4;
inline constexpr int32_t kWebLoginWrongPassword = -5;
inline constexpr int32_t kWebLoginWrongPasswordCaps = -6;
inline constexpr int32_t kWebLoginReadvised = -7;
inline constexpr int32_t kWebLoginNotAvailable = -8;
// The peer failed too many logins; the dispatch answers 429.
inline constexpr int32_t kWebLoginBlocked = -9;
// The credentials came in a request a page of another site sent; nobody is logged in.
inline constexpr int32_t kWebLoginForeignSite = -10;

// The password change's error numbers (CWebArea::passwordError, QZV_PASSWORDERROR).
inline constexpr int32_t kPasswordErrorMismatch = 1;
inline constexpr int32_t kPasswordErrorEmpty = 2;
inline constexpr int32_t kPasswordErrorCurrent = 3;
inline constexpr int32_t kPasswordErrorDirectory = 4;

// What the password tags write in place of a stored password, which no page shows.
inline constexpr char kWebPasswordPlaceholder[] = "********";

// Extra head lines of every page the web interface generates. Pages belong to a session
// or to its login: none is kept by the browser, so that Back after a logout shows none.
inline constexpr char kWebPageSecurityHeaders[] =
    "Cache-Control: no-store\r\n"
    "Referrer-Policy: same-origin\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: SAMEORIGIN\r\n";

// The head line of every login page: whatever the page holds, a form of it posts the
// name and password to this server alone.
inline constexpr char kWebLoginPagePolicy[] = "Content-Security-Policy: form-action 'self'\r\n";

class CWebArea : public CHashMapItem {
 public:
  static constexpr int32_t kChildBuckets = 64;
  static constexpr int32_t kDefaultSortOrder = 16384;
  // Static files up to this size are kept in the file cache; larger ones are streamed.
  static constexpr int64_t kCachedFileLimit = 256 * 1024;
  // The verification image's size.
  static constexpr int32_t kVerifyImageWidth = 120;
  static constexpr int32_t kVerifyImageHeight = 32;

  CWebArea(CHTTPInterface* server, const char* name);
  ~CWebArea() override;

  // --- Virtual operations ------------------------------------------------------------
  virtual const char* GetKey() const { return key != nullptr ? key : ""; }
  // Called on the root (and its siblings) with the request path before the dispatch.
  virtual void OnRequestPath(const char* path);
  virtual void OnSessionAdded(CWebSession* session);
  virtual void OnSessionDeleted(CWebSession* session);
  // The page: fills headers (extra head lines) and body, answers the HTTP status.
  virtual int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts,
                                const char* clientAddress, CStr& headers, CStr& body);
  // Tags of this area that the login page offers it; 0 when it declines.
  virtual int32_t ResolveTag(const char* path, CTemplate* owner, int32_t tokenIndex, CStr& out);
  virtual int32_t ServeStaticFile(CWebRequestContext& ctx, CStr& scratch, CSZList& pathParts,
                                  CSendBuffer& response);
  // A session component of this area by name; null when the area has none.
  virtual CWebComponent* CreateComponent(CWebSession* session, const char* name);
  // Sends a forgotten password; answers a login result code.
  virtual int32_t ReadvisePassword(const char* userName, CSendBuffer& response);
  virtual bool AcceptsUser(CUserAccount* user);

  // --- The tree ------------------------------------------------------------------------
  // Takes the child; its name is lower-cased and it becomes this area's child.
  void AddSubArea(std::unique_ptr<CWebArea> child);
  // The child of that name (ignoring case); without a name the first child; null when
  // there is none.
  CWebArea* FindChild(const char* name) const;
  // Takes the child out of this area (the others keep their order); null when it is none
  // of this area's children.
  std::unique_ptr<CWebArea> TakeSubArea(CWebArea* child);
  bool HasChildren() const { return children != nullptr && children->GetCount() > 0; }
  // Walk in the order added: FirstChild, then NextSibling.
  CWebArea* FirstChild() const;
  CWebArea* NextSibling() const;
  CWebArea* GetParent() const { return parent; }
  CHTTPInterface* GetServer() const { return server; }
  CLogFile* GetServerLog() const;
  // Saves the user record through the server's user directory; false without one.
  bool SaveUser(CUserAccount* user, bool commit);

  // --- Settings ------------------------------------------------------------------------
  void SetAccessLevel(int32_t level) { accessLevel = level; }
  int32_t GetOwnAccessLevel() const { return accessLevel; }
  int32_t GetAccessLevel() const;
  void SetLoginTemplate(CTemplate* newTemplate) { loginTemplate = newTemplate; }
  CTemplate* GetLoginTemplate() const;
  void SetCharset(int32_t id);
  void SetCharsetName(const char* name);
  int32_t GetCharsetId() const { return charsetId; }
  const char* GetCharsetName() const { return charsetName.GetTextOrEmpty(); }
  // Static files from this folder (kept with a trailing '/'); makes the file cache.
  void SetFolder(const char* path);
  const CXStr& GetFolder() const { return folder; }
  void SetBinStore(CBinStore* store) { binStore = store; }
  CBinStore* GetBinStore() const { return binStore; }
  void SetLog(CLogFile* newLog) { areaLog = newLog; }
  CLogFile* GetLog() const { return areaLog; }

  int32_t downloadsInline = 0;
  int32_t formsAcceptUtf8 = 0;
  // Whether the area's pages may hold inline scripts and event handlers. An area whose
  // pages' policy refuses them (they show mail) clears it: its components then write data
  // attributes (data-component, data-comp, data-act, data-prm, data-maxwidth,
  // data-datepicker) that the page's script files (scr/components.js, scr/datepicker.js)
  // act on.
  bool inlineScripts = true;
  int32_t menuFlag = 1;
  int32_t sortOrder = kDefaultSortOrder;
  int32_t traceComponents = 0;

  // --- Template tags of a request (request_tags.cpp) ---------------------------------
  // Offers the token to ResolveCommonTags, then to the tags of the request, its session
  // and its user; 0 for a token it does not know. tokenIndex (may be null) is the
  // token's index in page (may be null).
  int32_t ResolveRequestTags(CWebRequestContext& ctx, const char* token, CTemplate* page,
                             int32_t* tokenIndex, CStr& out);
  // condition: a variable name and what it is compared with ("lang=de?checked:",
  // "lang!=x?a:b"); writes the value HTML-escaped, or the alternative the comparison
  // picks as it stands.
  static void WriteConditionalValue(const char* condition, const char* value, CStr& out);
  // The password change's error number (1-based) of this request; 0 for none.
  int32_t passwordError = 0;

  // --- Components and links ------------------------------------------------------------
  // The session's component of that name, or a new one from CreateComponent (owned by the
  // session, this area its owner, the request's posted state applied); null without a
  // session or when the area makes none.
  CWebComponent* FindComponent(CWebRequestContext& ctx, const char* name);
  // The direct URL ("&amp;"-separated) with the area's own path (GetAreaPath), or with
  // path.
  void DirectURL(CWebRequestContext& ctx, const char* action, const char* parameter, CStr& out);
  void DirectURLForPath(CWebSession* session, const char* path, const char* action,
                        const char* parameter, CStr& out);
  // The area's own path in the tree: "/" + the names from below the root down to this
  // area, each followed by "/" (the root's is "/" + its name + "/", or "/" without a
  // name). Links, forms and frames of the area's pages are built from it, never from
  // the request's path, which "///host/..." would turn into another host's address.
  CStr GetAreaPath() const;
  // The URL the area's forms post to, HTML-escaped: the front-end prefix and
  // GetAreaPath.
  void AppendFormAction(CStr& out) const;
  // A link to the direct URL (target and title may be null).
  void LinkHTML(CWebRequestContext& ctx, const char* text, const char* title, const char* action,
                const char* parameter, CStr& out, const char* target);
  void LinkHTMLForPath(CWebSession* session, const char* path, const char* text,
                       const char* title, const char* action, const char* parameter, CStr& out,
                       const char* target);
  // An image from the direct URL, linked to it in "imageWindow" with withLink.
  void ImageLink(CWebRequestContext& ctx, const char* alt, const char* action, const char* name,
                 const char* parameter, CStr& out, bool maxSize, bool withLink);

  // --- User fields (user_field_actions.cpp) ------------------------------------------
  // Lets pages change the user field of that name (never the password field "p").
  void AllowUserField(const char* name);
  bool IsUserFieldEditable(const char* name) const;
  // Whether a post to this area may change the field: one this area lists (default);
  // an area that shows the pages of others (the web UI's settings) adds theirs.
  virtual bool MayChangeUserField(CWebRequestContext& ctx, const char* name);
  // Applies the posted user-field changes of a POST of the session's own page; 200.
  int32_t ApplyUserFieldChanges(CWebRequestContext& ctx);
  // variable: "<name>=<value>", the value decoded. True when the user changed.
  bool ApplyUserFieldVariable(CWebRequestContext& ctx, CUserAccount& user, const char* variable);
  // True for a POST whose "secureid" form variable is the request's session's form token
  // or id.
  static bool IsSessionPost(CWebRequestContext& ctx);

  // --- The request ---------------------------------------------------------------------
  int32_t DispatchRequest(CSZList& pathParts, const char* clientAddress,
                          CWebRequestContext& ctx, CSendBuffer& response);
  // loggedIn (may be null) is set when this request logged in (a new session).
  int32_t FindSessionOrLogin(const char* clientAddress, CHTTPRequest& request,
                             CWebSession** session, bool* loggedIn = nullptr);
  // The login page for a failed or missing login; answers 401.
  int32_t HandleLogin(CWebRequestContext& ctx, int32_t code, CSZList& pathParts,
                      const char* clientAddress, CSendBuffer& response);
  // "QZV_USER" (GET, else POST), trimmed, without "<", ">", "'" and the double quote.
  static CStr GetPostedUserName(CHTTPRequest& request);
  int32_t ProcessRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress,
                         CSendBuffer& response);
  // One line (kind Message, level Debug) when the log writes such lines.
  void LogRequest(CWebRequestContext& ctx, const char* clientAddress, CLogFile* log);
  int32_t NotImplemented(CSendBuffer& response);
  // A binary-store download when the request asks for one ("act=binfile", "prm"):
  // true with status set; false when the request is no download.
  bool ServeBinaryFile(CWebRequestContext& ctx, CSendBuffer& response, int32_t& status);
  // Whether the area lets this download reach the store; a refused one answers as an
  // item the store cannot resolve (500). Every download passes by default.
  virtual bool AcceptsBinaryFile(CWebRequestContext& ctx, const char* key) {
    (void)ctx;
    (void)key;
    return true;
  }
  // 1 when the POSTed "vrfycode" equals the session's (ignoring case); the session's code
  // is cleared either way.
  int32_t CheckVerifyCode(CWebRequestContext& ctx);
  int64_t GetBaseMemoryUsage() const;

  // The head of a generated page: status, length, now, content type, not cacheable, the
  // security lines and then extra; the request (may be null) gives the HTTP version.
  static void WritePageHead(CSendBuffer& response, CHTTPRequest* request, int32_t status,
                            int64_t length, const char* contentType, const char* extra);
  // A generated error page with the security lines; answers the status.
  static int32_t WriteErrorPage(CSendBuffer& response, CHTTPRequest* request, int32_t status);

 private:
  // Logout: deletes the request's session when the request names it by "secureid" (its
  // form token or id).
  void Logout(CWebRequestContext& ctx);
  // The session the request carries (cookie, else variable); null when none is live.
  CWebSession* FindRequestSession(CHTTPRequest& request);
  // Checks the credentials and makes the new session; a login result code.
  int32_t Login(const char* clientAddress, CHTTPRequest& request, const CStr& userName,
                const char* password, CWebSession** session);
  // Logs the failure and counts it against the peer; answers code.
  int32_t LoginFailed(const char* clientAddress, const char* userName, const char* reason,
                      int32_t code);
  // The session cookie for the response: the session's id, or an expired one for null.
  static void SetSessionCookie(CWebRequestContext& ctx, CWebSession* session);
  void WriteBuiltInLoginPage(CWebRequestContext& ctx, int32_t code, CSendBuffer& response);
  void WriteTemplateLoginPage(CWebRequestContext& ctx, CTemplate& page, int32_t code,
                              CSendBuffer& response);
  // The login tags of the login page; false for another token.
  bool ResolveLoginTag(CWebRequestContext& ctx, CTemplate& page, int32_t tokenIndex,
                       int32_t code, CStr& out);
  bool ChangePassword(CHTTPRequest& request, CUserAccount& user, const char* password);
  // Every component of the session applies the request's posted state.
  void ApplyComponentStates(CWebRequestContext& ctx);
  // A "type=direct" request naming a component ("acomp"): true with status set.
  bool ServeComponentRequest(CWebRequestContext& ctx, CSendBuffer& response, int32_t& status);
  void WriteLink(const CStr& url, const char* text, const char* title, CStr& out,
                 const char* target);
  // The verification image for "vrfyimg": true when the session holds a code to draw.
  bool ServeVerifyImage(CWebRequestContext& ctx, CSendBuffer& response, int32_t& status);
  // A file below root at path (checked by its text), cached or streamed.
  int32_t ServeFolderFile(CHTTPRequest& request, const char* path, const char* root,
                          const char* contentType, CSendBuffer& response);

  CHTTPInterface* server;  // not owned
  CWebArea* parent = nullptr;
  int32_t accessLevel = kWebAccessInherit;
  CTemplate* loginTemplate = nullptr;  // the server's cache's
  CXStr folder;
  CXStr overrideFolder;  // "my" + folder for a relative folder, else empty
  std::unique_ptr<CStaticFileCache> fileCache;
  CBinStore* binStore = nullptr;  // not owned
  std::unique_ptr<CHashList<CHashMapItem>> children;  // of CWebArea, owned
  int32_t charsetId = 0;
  CStr charsetName;
  CLogFile* areaLog = nullptr;  // not owned
  CSZList editableUserFields;
};

#endif  // SHARED_WEB_INTERFACE_WEB_AREA_H
