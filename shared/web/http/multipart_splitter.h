// CMultipartSplitter: splits a multipart/form-data request body (RFC 7578, RFC 2046) into
// form variables and file parts, fed piece by piece as the body is read.
//
// Interface:
//   CMultipartSplitter(boundary, limits, files)  the boundary from the request's
//       Content-Type (ParseMultipartBoundary); files receives the file parts;
//   Feed(count, bytes)   the next bytes of the body, in any pieces;
//   Finish()             the end of the body: a part still open is dropped; answers true
//                        when the body ended with its close delimiter;
//   GetVariables()       the variable text: "&name=value" for every value part (the value
//                        URL-encoded), "&name=<file name URL-encoded>&nametempfile=<path>"
//                        for every stored file part, in body order; split at "&" it gives
//                        the form variables.
//   CMultipartFileSink   what receives the file parts (BeginFile, WriteFile, EndFile).
//
// Parts: the delimiter is CR LF "--" boundary (exact bytes; the first may also open the
// body without the CR LF); blanks may follow it, then CR LF; "--" after it closes the
// body and whatever follows is ignored. A part's head ends at the first empty line (a
// head may be empty). Parts without a "form-data" Content-Disposition with a name are
// skipped. A part with a non-empty "filename" parameter is a file part; any other part is
// a value part.
//
// Security: the body is the client's. The splitter holds at most one delimiter's length
// of bytes back between feeds, a part head up to limits.maxPartHeadBytes (a longer one
// ends the splitting), and variable text up to limits.maxBodyBytes (a value part that
// would pass it is dropped, and a file part whose variables might, is skipped). At most
// limits.maxUploadedFiles file parts reach the sink. A field name that could forge
// another variable (empty, or holding "&", "=" or a control byte) or that ends in
// "tempfile" (the suffix of the variables made here) drops its part, so a "tempfile"
// variable in the text always names a file this splitter stored.
#ifndef SHARED_WEB_HTTP_MULTIPART_SPLITTER_H
#define SHARED_WEB_HTTP_MULTIPART_SPLITTER_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/web/http/http_request_limits.h"

// The suffix of the variable that names a stored file part's temporary file.
inline constexpr const char* kUploadTempFileSuffix = "tempfile";

class CMultipartFileSink {
 public:
  virtual ~CMultipartFileSink() = default;
  // A file part begins; false skips its bytes (nothing is recorded for it).
  virtual bool BeginFile(const CStr& fieldName, const CStr& fileName,
                         const CStr& contentType) = 0;
  // The next bytes of the file; false when they could not be stored (the part is then
  // dropped when it ends).
  virtual bool WriteFile(int32_t count, const char* bytes) = 0;
  // The part ends; keep is false when it was cut off or a write failed. Answers the path
  // of the stored file when it was kept, or null (its file is then gone).
  virtual const CXStr* EndFile(bool keep) = 0;
};

class CMultipartSplitter {
 public:
  CMultipartSplitter(const CStr& boundary, const CHTTPRequestLimits& limits,
                     CMultipartFileSink& files);
  CMultipartSplitter(const CMultipartSplitter&) = delete;
  CMultipartSplitter& operator=(const CMultipartSplitter&) = delete;

  void Feed(int32_t count, const char* bytes);
  bool Finish();
  CStr& GetVariables() { return variables; }

 private:
  enum class State { kPreamble, kAfterDelimiter, kPartHead, kPartBody, kEnd, kFailed };
  enum class PartKind { kSkip, kValue, kFile };

  // Each step handles the window from `consumed` on and answers false when it needs more
  // bytes.
  bool StepPreamble();
  bool StepAfterDelimiter();
  bool StepPartHead();
  bool StepPartBody();

  void BeginPart(int32_t count, const char* head);
  void PartBytes(int32_t count, const char* bytes);
  void EndPart(bool complete);
  bool IsUsableFieldName(const CStr& name) const;
  bool AppendEncoded(int32_t count, const char* bytes);

  const CHTTPRequestLimits& limits;
  CMultipartFileSink& files;
  CStr delimiter;  // CR LF "--" boundary
  // Bytes received and not yet handled; `consumed` of them are done with. Invariant: in
  // the body states fewer than delimiter-length bytes stay after a feed.
  CStr window;
  int32_t consumed = 0;
  int32_t headSearched = 0;  // bytes of the current part head searched for its end
  int32_t padding = 0;       // blanks after the current delimiter
  State state = State::kPreamble;

  PartKind kind = PartKind::kSkip;
  CStr fieldName;
  CStr fileName;
  int32_t partMark = 0;      // variable length before the current value part
  bool partOverflow = false;  // the value part did not fit, or its file write failed
  int32_t filesBegun = 0;

  CStr variables;
};

#endif  // SHARED_WEB_HTTP_MULTIPART_SPLITTER_H
