// CHTTPRequest: the server side's view of one received HTTP request: method, path and
// query string, header lines, cookies, query (GET) and form (POST) variables, uploaded
// files, the user agent, the client's address and whether the connection is TLS.
//
// Interface:
//   Load(tls, peer, bodyOffset, &requestText, &bodyFile) / Reset: one request at a time;
//   the request line: ParseRequestLine, GetMethod, GetPath, GetStandardPath,
//       GetQueryString, GetMinorVersion;
//   GetHeader(nameLength, "Name:"), GetCookie;
//   query variables: ParseQueryVars, GetQueryVarCount, GetQueryVarAt, GetQueryVar;
//   form variables: ParsePostVars, GetPostVarCount, GetPostVarAt, GetPostValueAt,
//       GetPostVar, FindPostVar, HasPostVar, HasImageButton, GetPostVarsWithPrefix;
//   uploads: GetUploadedFileCount, GetUploadedFile, FindUploadedFile;
//   GetUserAgentInfo, GetUserAgentText, GetUserAgentFacts; DescribeParams (for logs);
//   the body: GetBodyLength, ReadBodyBlocks, GetBody;
//   IsTLS, GetPeerAddress, IsPeerClosed / SetPeerClosed.
//
// Everything is parsed on first use and kept until the next Load or Reset; pointers
// handed out point into the request's own copies and become invalid then. Variables are
// "name=value" texts split at "&"; a lookup matches the name ignoring ASCII case, and a
// value asked for decoded is URL-decoded in place once ("+" as a blank), after which the
// variable's text stays decoded. A multipart/form-data body arrives in a body file and
// is split on first use (CMultipartSplitter): each value part becomes a variable, each
// file part an uploaded file (CHTTPUploadedFile in the temp folder) and the variables
// "<field>=<file name>" and "<field>tempfile=<temporary path>". Any other body is in the
// request text or, past the reader's memory buffer, in a body file of its own: handlers
// read it through the body operations, which answer the same for both, never from the
// text.
//
// The request text belongs to the caller (the connection) and must stay unchanged from
// Load until the request is reset or loaded anew; every read re-checks its length, so a
// text changed in between gives wrong answers but no read outside it.
//
// Security: everything here is client input, parsed only as far as asked.
//   - Use an upload's file only through GetUploadedFile / FindUploadedFile: its tempPath
//     is the only path to open, and its fileName is the client's, to be sanitised before
//     use (http_uploaded_file.h). A client cannot forge a "...tempfile" form variable (such
//     variables of its own are dropped from form bodies), but the query string is not
//     filtered, so never take a path from a variable.
//   - Decoded values may hold any byte, CR, LF and "%00" included (a value ends at a
//     decoded zero byte); escape them for the place they go.
//   - DescribeParams writes "<password>" for every variable whose name begins with
//     "QZV_PASS", "setusrpassword" or "password" (ASCII case ignored, as the lookups match) and
//     escapes control bytes, so a log line can neither show a password nor be split.
//   - Lists are bounded (limits.maxVariables); a form body is no larger than the
//     reader's limits allowed.
#ifndef SHARED_WEB_HTTP_HTTP_REQUEST_H
#define SHARED_WEB_HTTP_HTTP_REQUEST_H

#include <cstdint>
#include <functional>
#include <memory>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/lists/fixed_array.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/split_text.h"
#include "shared/base/strings/str.h"
#include "shared/web/http/http_body_file.h"
#include "shared/web/http/http_request_limits.h"
#include "shared/web/http/http_uploaded_file.h"
#include "shared/web/http/user_agent_info.h"

class CHTTPRequest {
 public:
  explicit CHTTPRequest(const CHTTPRequestLimits& limits = CHTTPRequestLimits(),
                        const char* tempFolder = kHTTPTempFolder);
  virtual ~CHTTPRequest();
  CHTTPRequest(const CHTTPRequest&) = delete;
  CHTTPRequest& operator=(const CHTTPRequest&) = delete;

  void SetLimits(const CHTTPRequestLimits& newLimits) { limits = newLimits; }
  void SetTempFolder(const char* folder) { tempFolder.AssignCString(folder); }

  // --- Loading and resetting ----------------------------------------------------------
  // Resets, then takes the request: the TLS flag, the client's dotted address, where the
  // body begins in the text (the head's length; an offset of 0 or less, or at or past
  // the text's end, means the whole text is the head), the text (not owned) and the body
  // file of a multipart body (taken over; the caller's pointer is left null). The method
  // is the text before its first blank (empty when the request line has none); the
  // minor version is the digit just before the first CR LF (0 when there is none, 1 for
  // any later 1.x).
  void Load(int32_t tlsFlag, const char* peer, int32_t bodyOffset, const CStr* text,
            std::unique_ptr<CHTTPBodyFile>* bodyFile);
  // Forgets the request: every list, the path and query string, the user agent; deletes
  // the body file and every uploaded file's temporary file.
  void Reset();

  // --- Request line -------------------------------------------------------------------
  // Once per request (a second call keeps what the first found, so pointers into the
  // query string stay valid): the path is the request target up to its first "?" (or, without
  // one, its first "&"), still URL-encoded; what follows that character is the query
  // string. A target in absolute form ("http://host/a?b") gives the path after the
  // authority ("/a"; "/" when it has none).
  void ParseRequestLine();
  const CStr& GetMethod() const { return method; }
  // The path, parsed on first use. Mutable: a URL handler may normalise it.
  CStr& GetPath();
  // The request target's path cut at its first "?" only (GetPath also stops at "&", as
  // the web interface's links expect, while "&" is an ordinary byte of a file's path),
  // still URL-encoded, a leading "//" made "/"; into out.
  void GetStandardPath(CStr& out) const;
  // Null when the target has no "?" or "&".
  const char* GetQueryString();
  int32_t GetMinorVersion() const { return minorVersion; }

  // --- Headers and cookies ------------------------------------------------------------
  // The value of the first header line that begins with name (ASCII case ignored; the
  // name includes its colon, "User-Agent:"; a name given without one must be followed
  // by a colon in the line): the text after the name with blanks and colons skipped and
  // trailing blanks removed, up to the end of the line. Null when there is none.
  const char* GetHeader(int32_t nameLength, const char* name);
  // The value of the first cookie of that name (exact case, RFC 6265) among all
  // "Cookie:" header lines, surrounding double quotes removed; false (out emptied) when
  // there is none.
  bool GetCookie(int32_t nameLength, const char* name, CStr& out);

  // --- Query variables ----------------------------------------------------------------
  void ParseQueryVars();
  int32_t GetQueryVarCount();
  const char* GetQueryVarAt(int32_t index);
  // The value of the first variable "name=..." (name ignoring case), decoded in place
  // once when decode is set; null when there is none.
  const char* GetQueryVar(int32_t nameLength, const char* name, bool decode);

  // --- Form variables -----------------------------------------------------------------
  // Once: a multipart body is split; otherwise the body (trailing CR and LF dropped) is
  // split at "&". An empty body makes no list (a later call tries again).
  void ParsePostVars();
  int32_t GetPostVarCount();
  const char* GetPostVarAt(int32_t index);
  // The value (after the first "=") of the variable at index, decoded in place once;
  // null when there is no such variable or it has no "=". Serves repeated fields.
  const char* GetPostValueAt(int32_t index);
  const char* GetPostVar(int32_t nameLength, const char* name, bool decode);
  // What follows the name in the first variable that begins with it ("=" included), not
  // decoded; null when none does.
  const char* FindPostVar(int32_t nameLength, const char* name);
  // 1 when a variable begins with the name followed by "=", ".x" or ".y" (the
  // coordinates an image button posts); HasImageButton only for the last two.
  int32_t HasPostVar(int32_t nameLength, const char* name);
  int32_t HasImageButton(int32_t nameLength, const char* name);
  // For every variable that begins with the prefix (ignoring case): a decoded copy of its
  // text from one character after the prefix ("item" finds "item=1" as "1" and "items=3"
  // as "=3"). Null when there is no form list, no prefix or no match.
  std::unique_ptr<CSZList> GetPostVarsWithPrefix(int32_t prefixLength, const char* prefix);

  // --- Uploaded files (the multipart body is split first) -----------------------------
  int32_t GetUploadedFileCount();
  CHTTPUploadedFile* GetUploadedFile(int32_t index);
  // The first uploaded file that came in the form field of that name (ignoring case).
  CHTTPUploadedFile* FindUploadedFile(int32_t nameLength, const char* name);

  // --- User agent ---------------------------------------------------------------------
  // Created and parsed from the "User-Agent:" header on first use.
  CUserAgentInfo& GetUserAgentInfo();
  // The kept text, or null before GetUserAgentInfo made the record.
  const char* GetUserAgentText() const;
  // 1 when the request has a non-empty "User-Agent:" header.
  int32_t GetUserAgentFacts();

  // --- Other --------------------------------------------------------------------------
  // Appends "GET " and the query variables joined by "&", then "POST " and the form
  // variables joined by "," (a body in a file, multipart or not, is not read for this).
  void DescribeParams(CStr& out);
  // The body (not a multipart one, which is split instead), wherever it is kept: its
  // length; its bytes in order, in blocks handed to write (false when write refuses one
  // or the file cannot be read); the whole of it in memory (length 0 and "" without one;
  // a body in a file is read in once, kept until the next Load or Reset: a handler that
  // can take the body in blocks, or that bounds it, asks for those first).
  int64_t GetBodyLength() const;
  bool ReadBodyBlocks(const std::function<bool(int32_t count, const char* bytes)>& write);
  const char* GetBody(int32_t* length);
  int32_t IsTLS() const { return tlsFlag; }
  const CStr& GetPeerAddress() const { return peerAddress; }
  int32_t IsPeerClosed() const { return peerClosed; }
  void SetPeerClosed(int32_t closed) { peerClosed = closed; }

 private:
  int32_t TextLength() const;
  const char* TextData() const;
  // The request target's path part: from its start (past the authority of an absolute
  // target) to the target's end; start stays null without a target. True when the
  // target is absolute and names no path.
  bool FindTargetPath(const char** start, const char** end) const;
  // The index of the first variable "name=..." in list, or -1.
  static int32_t FindVariable(const CSplitText* list, int32_t nameLength, const char* name);
  const char* GetVariable(CSplitText* list, CIntArray& marks, int32_t nameLength,
                          const char* name, bool decode);
  // The value of the variable at index, decoded in place unless its mark says it was.
  static char* DecodeValueAt(CIntArray& marks, int32_t index, char* value);
  std::unique_ptr<CSplitText> SplitVariables(int32_t count, const char* text);
  void SetMarks(CIntArray& marks, const CSplitText* list);
  void BuildHeaderLines();
  void ParseMultipartBody();
  // The body file of a body that is not split, or null.
  CHTTPBodyFile* SpooledBody() const;

  CHTTPRequestLimits limits;
  CStr tempFolder;

  // Invariant: each marks array has one entry per variable of its list (0, or 1 once
  // the variable's value was decoded in place).
  std::unique_ptr<CSplitText> headerLines;
  std::unique_ptr<CSplitText> queryVars;
  std::unique_ptr<CSplitText> formVars;
  CIntArray formMarks;
  CIntArray queryMarks;
  int32_t bodyOffset = 0;
  const CStr* requestText = nullptr;  // not owned
  bool requestLineParsed = false;
  CStr path;
  std::unique_ptr<CStr> queryString;
  std::unique_ptr<CUserAgentInfo> userAgent;
  int32_t minorVersion = 0;
  CStr method;
  int32_t tlsFlag = 0;
  CStr peerAddress;
  int32_t peerClosed = 0;
  std::unique_ptr<CHTTPBodyFile> bodyFile;
  // A spooled body once GetBody read it in.
  std::unique_ptr<CStr> bodyInMemory;
  CStr boundary;
  // Owned: the records are deleted (and their files) by Reset.
  CExtendibleList<CHTTPUploadedFile> uploads;
};

#endif  // SHARED_WEB_HTTP_HTTP_REQUEST_H
