// CHTTPClientRequest: building the request text and reading the response head.
#include "shared/web/client/http_client_request.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/web/http/http_date.h"

namespace {

// The longest header name SetHeader looks for, ":" dropped.
int32_t HeaderNameLength(const char* name) {
  // Gives 3 for both "X-A" and "X-A:", so callers may pass either form. One colon at most is
  // dropped, and an empty name gives 0.
  int32_t length = static_cast<int32_t>(strlen(name));
  if (length > 0 && name[length - 1] == ':') length--;
  return length;
}

bool StartsWithNoCase(const char* line, const char* prefix, int32_t count) {
  return line != nullptr && AsciiStrEqualNoCaseN(line, prefix, count);
}

// Gives the index of the first match, or -1 for a null list or no match. Only the first count
// characters are compared, so the caller decides whether a longer name may match.
int32_t FindLineStartingWith(const CSZList* list, const char* name, int32_t count) {
  if (list == nullptr) return -1;
  for (int32_t index = 0; index < list->GetCount(); index++) {
    if (StartsWithNoCase(list->GetAt(index), name, count)) return index;
  }
  return -1;
}

// Null is stored as empty text. The result tells whether the field changed, not whether the call
// succeeded.
bool SetText(CStr& field, const char* text) {
  const char* value = text != nullptr ? text : "";
  if (strcmp(field.GetTextOrEmpty(), value) == 0) return false;
  field.AssignCString(value);
  return true;
}

// A decimal number of digits only that fits 63 bits; -1 for anything else.
int64_t ParseLength(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  int64_t value = 0;
  const char* cursor = text;
  for (; *cursor >= '0' && *cursor <= '9'; cursor++) {
    // Tests before multiplying, since signed overflow is undefined. With value 922337203685477580
    // a next digit 7 still passes and gives INT64_MAX, while for 8 the limit is 922337203685477579
    // and the text is refused.
    if (value > (INT64_MAX - (*cursor - '0')) / 10) return -1;
    value = value * 10 + (*cursor - '0');
  }
  while (*cursor == ' ' || *cursor == '\t') cursor++;
  // Trailing blanks are allowed, but anything after them makes the whole text invalid: "17 " gives
  // 17, "1 2" gives -1.
  return *cursor == 0 ? value : -1;
}

}  // namespace

CHTTPClientRequest::CHTTPClientRequest() : method("GET"), version("HTTP/1.0") {}

// Goes through DeleteBody so that a stream handed over with closeIt is closed before its pointer
// is released.
CHTTPClientRequest::~CHTTPClientRequest() { DeleteBody(); }

bool CHTTPClientRequest::SetPath(const char* text) {
  CStr trimmed(text != nullptr ? text : "");
  // Trimming comes before escaping, otherwise the outer blanks would turn into "%20" and stay. A
  // "%" already present is left alone, so an escaped path can be set again unchanged.
  trimmed.Trim();
  trimmed.ReplaceAll(" ", "%20");
  if (strcmp(trimmed.GetTextOrEmpty(), path.GetTextOrEmpty()) == 0) return false;
  path = std::move(trimmed);
  return true;
}

bool CHTTPClientRequest::SetMethod(const char* text) { return SetText(method, text); }

bool CHTTPClientRequest::SetVersion(const char* text) { return SetText(version, text); }

bool CHTTPClientRequest::SetHeader(const char* name, const char* value) {
  if (name == nullptr) return false;
  const int32_t nameLength = HeaderNameLength(name);
  if (!headers) headers = std::make_unique<CSZList>();
  const int32_t index = FindLineStartingWith(headers.get(), name, nameLength);
  // The old line is deleted and the new one added at the end, so replacing a header also moves it
  // behind the others.
  if (index >= 0) headers->DeleteAt(index);
  // Room for the name, ": ", the value and the terminator: "X-A:" with "1" asks for 3 + 2 + 1 + 1
  // = 7.
  CStr line(nameLength + 2 + static_cast<int32_t>(value != nullptr ? strlen(value) : 0) + 1);
  line.AppendBytes(nameLength, name);
  line.Append(": ");
  line.Append(value != nullptr ? value : "");
  headers->Add(line.GetTextOrEmpty());
  return true;
}

bool CHTTPClientRequest::SetHeaderInt(const char* name, int64_t number) {
  CStr text;
  text.AppendInt64(number);
  return SetHeader(name, text.GetTextOrEmpty());
}

bool CHTTPClientRequest::SetContentType(const char* value) { return SetHeader("Content-Type", value); }

bool CHTTPClientRequest::RemoveHeader(const char* name) {
  if (name == nullptr || !headers) return false;
  const int32_t index = FindLineStartingWith(headers.get(), name, HeaderNameLength(name));
  if (index < 0) return false;
  headers->DeleteAt(index);
  return true;
}

// The result points into the stored line and is no copy, so use it before the headers are changed
// again.
const char* CHTTPClientRequest::GetRequestHeader(const char* name) const {
  if (name == nullptr) return nullptr;
  const int32_t nameLength = HeaderNameLength(name);
  const int32_t index = FindLineStartingWith(headers.get(), name, nameLength);
  if (index < 0) return nullptr;
  const char* value = headers->GetAt(index) + nameLength;
  if (*value == ':') value++;
  while (*value == ' ' || *value == '\t') value++;
  return value;
}

bool CHTTPClientRequest::ClearHeaders() {
  // Must be read before the reset. A list whose lines were all removed one by one counts as having
  // had none.
  const bool hadLines = headers && headers->GetCount() > 0;
  headers.reset();
  return hadLines;
}

// Calls add up in one text, which is created on the first piece with content. Empty or null pieces
// leave the body as it was.
void CHTTPClientRequest::AppendBody(int32_t count, const char* text) {
  if (count <= 0 || text == nullptr) return;
  if (!body) body = std::make_unique<CStr>();
  body->AppendBytes(count, text);
}

void CHTTPClientRequest::AppendBody(const char* text) {
  if (text != nullptr) AppendBody(static_cast<int32_t>(strlen(text)), text);
}

void CHTTPClientRequest::DeleteBody() {
  body.reset();
  // Close needs the live object, so it comes before the reset. Clearing closeStream afterwards
  // keeps the old choice from applying to the next stream.
  if (bodyStream && closeStream) bodyStream->Close();
  bodyStream.reset();
  closeStream = 0;
}

// Copies the text after dropping the old text and stream, so text must not be this object's own
// body.
void CHTTPClientRequest::SetBody(const CStr* text) {
  DeleteBody();
  if (text != nullptr && text->GetLength() > 0) body = std::make_unique<CStr>(*text);
}

void CHTTPClientRequest::SetBodyStream(bool closeIt, std::unique_ptr<CByteStream>* stream) {
  // The old body goes even when stream is null, so a null call leaves the request without any
  // body.
  DeleteBody();
  if (stream == nullptr) return;
  bodyStream = std::move(*stream);
  closeStream = closeIt ? 1 : 0;
}

bool CHTTPClientRequest::SetDefaultAcceptHeaders() {
  static const char* const kDefaults[][2] = {
      {"Accept",
       "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-powerpoint, "
       "application/vnd.ms-excel, application/msword, application/x-shockwave-flash, */*"},
      {"Accept-Language", "en"},
      {"Accept-Charset", "windows-1252, utf-8, utf-16, iso-8859-1;q=0.6, *"},
      {"User-Agent", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"},
      {"Pragma", "no-cache"},
      {"Cache-Control", "no-cache"},
      {"Referer", "None"},
      {"Connection", "Keep-Alive"},
  };
  bool changed = false;
  for (const auto& entry : kDefaults) {
    const char* old = GetRequestHeader(entry[0]);
    // Equal values are skipped, so a repeated call reports no change and keeps the line order. A
    // differing value set by the caller is overwritten.
    if (old != nullptr && strcmp(old, entry[1]) == 0) continue;
    SetHeader(entry[0], entry[1]);
    changed = true;
  }
  return changed;
}

// The date is written in UTC: a local time labelled GMT would make the server compare
// against the wrong moment.
void CHTTPClientRequest::SetIfModifiedSince(TimeValue time) {
  CStr date;
  // Zero and negative times are raised to 1, which is written as one second past the start of
  // 1970.
  AppendHTTPDate(time <= 0 ? 1 : time, date);
  SetHeader("If-Modified-Since", date.GetTextOrEmpty());
}

// Body text takes precedence over a stream when both are present, and an empty text falls through
// to the stream.
int64_t CHTTPClientRequest::GetBodyLength() const {
  if (body && body->GetLength() > 0) return body->GetLength();
  if (bodyStream) return bodyStream->GetLength();
  return 0;
}

void CHTTPClientRequest::Format(const char* hostValue, CStr& out) const {
  // Only this branch empties out and writes the request line and a computed length. Without a
  // path, the header lines are appended to whatever out already holds.
  if (path.IsNotEmpty()) {
    out.Empty();
    out.AppendCStr(method);
    out.AppendChar(' ');
    out.AppendCStr(path);
    out.AppendChar(' ');
    out.AppendCStr(version);
    out.Append("\r\n");
    const int64_t length = GetBodyLength();
    bool hasLength = false;
    if (headers) {
      for (int32_t index = 0; index < headers->GetCount(); index++) {
        const char* line = headers->GetAt(index);
        if (line != nullptr && strncmp(line, "Content-Length:", 15) == 0) hasLength = true;
      }
    }
    // The computed length follows the request line directly. It is left out for an empty body and
    // when the caller's own Content-Length line was found, so that line is not doubled.
    if (length > 0 && !hasLength) {
      out.Append("Content-Length: ");
      out.AppendInt64(length);
      out.Append("\r\n");
    }
  }
  bool hasHost = false;
  if (headers) {
    for (int32_t index = 0; index < headers->GetCount(); index++) {
      const char* line = headers->GetAt(index);
      if (line == nullptr) continue;
      // The caller's Host line is sent in its own place in the list; hostValue is used only when
      // no such line turns up.
      if (StartsWithNoCase(line, "Host:", 5)) hasHost = true;
      out.Append(line);
      out.Append("\r\n");
    }
  }
  if (!hasHost) {
    out.Append("Host: ");
    out.Append(hostValue != nullptr ? hostValue : "");
    out.Append("\r\n");
  }
  // The empty line ends the head and is written even if there are no headers. Of the body only the
  // text follows; a stream contributes nothing but its length.
  out.Append("\r\n");
  if (body && body->GetLength() > 0) out.AppendCStr(*body);
}

// Drops the lines and cookies along with the head they were read from. The response file, its name
// and its length are left as they are.
void CHTTPClientRequest::ResetResponse() {
  status = kNoStatus;
  statusText.Empty();
  responseHead.reset();
  responseBody.reset();
  responseHeaders.reset();
  setCookies.reset();
}

void CHTTPClientRequest::SetStatus(int32_t newStatus, int32_t length, const char* text) {
  status = newStatus;
  if (length < 0 || text == nullptr) {
    statusText.Empty();
  } else {
    statusText.SetBytes(length, text);
  }
}

// Header lines and cookies are cached from the head, so both caches must go whenever it is
// replaced, or lookups would answer from the previous response.
void CHTTPClientRequest::SetResponseHead(int32_t length, const char* text) {
  if (!responseHead) responseHead = std::make_unique<CStr>();
  responseHead->SetBytes(length, text);
  responseHeaders.reset();
  setCookies.reset();
}

// The object keeps ownership of the returned buffer. Fill it before asking for header lines or
// cookies, because the first such call caches what the head holds then.
CStr* CHTTPClientRequest::NewResponseHead(int32_t capacity) {
  responseHead = std::make_unique<CStr>(capacity);
  responseHeaders.reset();
  setCookies.reset();
  return responseHead.get();
}

CStr* CHTTPClientRequest::NewResponseBody() {
  responseBody = std::make_unique<CStr>();
  return responseBody.get();
}

CSplitText* CHTTPClientRequest::GetResponseHeaders() {
  if (!responseHead) return nullptr;
  if (!responseHeaders) {
    responseHeaders = std::make_unique<CSplitText>();
    responseHeaders->SetBytes(responseHead->GetLength(), responseHead->GetTextOrEmpty());
    responseHeaders->SplitByString("\r\n");
  }
  return responseHeaders.get();
}

// Skips part 0, the status line, and returns a pointer into the cached lines, which ends with the
// next head or ResetResponse.
const char* CHTTPClientRequest::GetHeaderValue(const char* name) {
  CSplitText* lines = GetResponseHeaders();
  if (lines == nullptr || name == nullptr) return nullptr;
  const int32_t nameLength = HeaderNameLength(name);
  // The status line is no header, whatever it begins with.
  for (int32_t index = 1; index < lines->GetPartCount(); index++) {
    const char* line = lines->GetPartAt(index);
    if (line == nullptr) continue;
    // The colon test makes the name match whole, so "Content" does not find "Content-Length: 42".
    // Reading line[nameLength] stays within the text because that many characters have just
    // matched.
    if (!StartsWithNoCase(line, name, nameLength) || line[nameLength] != ':') continue;
    const char* value = line + nameLength + 1;
    while (*value == ' ' || *value == '\t') value++;
    return value;
  }
  return nullptr;
}

// A missing header arrives in ParseLength as null and gives -1, so 0 stands only for a length
// really sent as zero.
int64_t CHTTPClientRequest::GetContentLength() { return ParseLength(GetHeaderValue("Content-Length")); }

// The list is built once per head, and repeated cookies stay separate entries in the order
// received. Without a head the result is an empty list, never null.
CSZList* CHTTPClientRequest::GetSetCookies() {
  if (setCookies) return setCookies.get();
  setCookies = std::make_unique<CSZList>();
  CSplitText* lines = GetResponseHeaders();
  if (lines == nullptr) return setCookies.get();
  for (int32_t index = 1; index < lines->GetPartCount(); index++) {
    const char* line = lines->GetPartAt(index);
    if (line == nullptr || strncmp(line, "Set-Cookie:", 11) != 0) continue;
    const char* value = line + 11;
    while (*value == ' ' || *value == '\t') value++;
    setCookies->Add(value);
  }
  return setCookies.get();
}

void CHTTPClientRequest::SetResponseFile(int64_t length, std::unique_ptr<CFileStream>* stream) {
  if (stream == nullptr) return;
  responseFile = std::move(*stream);
  responseLength = length;
  // The stream object is kept but closed at once, so the request holds no open file while the
  // response waits to be read.
  if (responseFile) responseFile->Close();
}
