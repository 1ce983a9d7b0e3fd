// CHTTPRequest: one received request, parsed on demand (see http_request.h).
#include "shared/web/http/http_request.h"

#include <cstring>

#include "shared/base/files/file_delete.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/hex_digits.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/url_encode.h"
#include "shared/web/http/http_upload_writer.h"
#include "shared/web/http/multipart_boundary.h"
#include "shared/web/http/multipart_splitter.h"
#include "shared/web/http/secret_variable_name.h"

namespace {

constexpr char kCrLf[] = "\r\n";
// These names carry their colon, so GetHeader takes a line that begins with one without testing
// the byte after it, and GetCookie steps over the whole constant to reach the first pair.
constexpr char kUserAgentHeader[] = "User-Agent:";
constexpr char kContentTypeHeader[] = "Content-type:";
constexpr char kCookieHeader[] = "Cookie:";
constexpr char kPasswordMask[] = "<password>";
// Bodies are read back from their file in blocks of this size.
constexpr int32_t kBodyBlockSize = 65536;

// The text must not be null, as strlen reads it at once.
int32_t Length(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The name part of a variable ends at its "=" (or with the text).
bool KeyEndsWithNoCase(const char* variable, const char* suffix) {
  // Only the name is compared, so a value that happens to end in the suffix does not count. For
  // "myfile=a" and the suffix "file" the key length is 6 and the suffix length 4, so the
  // comparison starts at offset 2.
  const char* equals = std::strchr(variable, '=');
  const int32_t keyLength = equals != nullptr ? static_cast<int32_t>(equals - variable)
                                              : Length(variable);
  const int32_t suffixLength = Length(suffix);
  // The length test comes first because a key shorter than the suffix would make the compared
  // address lie before the variable's start.
  return keyLength >= suffixLength &&
         AsciiMemEqualNoCase(variable + keyLength - suffixLength, suffix, suffixLength);
}

// Cuts the variable at its first "=" and lets IsSecretVariableName judge the name alone; a
// variable without "=" is judged as a whole.
bool IsPasswordVariable(const char* variable) {
  const char* equals = std::strchr(variable, '=');
  const int32_t nameLength = equals != nullptr ? static_cast<int32_t>(equals - variable)
                                               : Length(variable);
  return IsSecretVariableName(variable, nameLength);
}

// A variable for a log line: control bytes written as %XX so that the line stays one.
void AppendForLog(CStr& out, const char* variable) {
  // The mask stands for the whole variable, name included, so nothing of the value's length or
  // bytes reaches the log.
  if (IsPasswordVariable(variable)) {
    out.Append(kPasswordMask);
    return;
  }
  for (const char* cursor = variable; *cursor != 0; ++cursor) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20; the
    // cast keeps them out of the escaping, and they are copied as they are.
    const unsigned char c = static_cast<unsigned char>(*cursor);
    if (c < 0x20 || c == 0x7F) {
      // The high four bits give the first digit and the low four the second: a line feed, 0x0A, is
      // written as "%0A". The closing 0 makes the array a text for Append.
      const char escaped[] = {'%', UpperHexDigit(c >> 4), UpperHexDigit(c), 0};
      out.Append(escaped);
    } else {
      out.AppendChar(static_cast<char>(c));
    }
  }
}

void AppendVariables(CStr& out, const CSplitText* list, const char* separator) {
  // A null list is the normal state of a request without a query string or without form variables,
  // and adds nothing.
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->GetPartCount(); ++i) {
    if (i > 0) out.Append(separator);
    AppendForLog(out, list->GetPartAt(i));
  }
}

// The target of a request line in absolute form ("http://host/p") starts its path at
// the first "/" after the authority; a null answer means there is none.
const char* PathOfAbsoluteTarget(const char* target, const char* end) {
  for (const char* scheme : {"http://", "https://"}) {
    const int32_t schemeLength = Length(scheme);
    // The remaining length is checked first so that a short target is not compared past its end.
    if (end - target >= schemeLength && AsciiMemEqualNoCase(target, scheme, schemeLength)) {
      const char* cursor = target + schemeLength;
      while (cursor < end && *cursor != '/' && *cursor != '?') ++cursor;
      return cursor;
    }
  }
  return target;
}

// The index of the first part at or after `from` whose first count bytes equal prefix
// ignoring ASCII case, or -1.
int32_t NextPartWithPrefix(const CSplitText& list, int32_t count, const char* prefix,
                           int32_t from) {
  // Callers walk all matches by passing the last index plus 1 as from. The names they pass hold no
  // zero byte within count, so a match has at least count bytes and the byte at offset count can
  // be read, being at worst the terminator.
  if (prefix == nullptr || count < 0) return -1;
  for (int32_t index = from < 0 ? 0 : from; index < list.GetPartCount(); ++index) {
    const char* part = list.GetPartAt(index);
    if (part != nullptr && AsciiStrEqualNoCaseN(part, prefix, count)) return index;
  }
  return -1;
}

}  // namespace

CHTTPRequest::CHTTPRequest(const CHTTPRequestLimits& limits, const char* tempFolder)
    : limits(limits), tempFolder(tempFolder), formMarks(2), queryMarks(2) {}

// Reset deletes the temporary files of the uploads, which would otherwise outlive the object.
CHTTPRequest::~CHTTPRequest() { Reset(); }

// --- Loading and resetting ----------------------------------------------------------

void CHTTPRequest::Load(int32_t newTlsFlag, const char* peer, int32_t newBodyOffset,
                        const CStr* text, std::unique_ptr<CHTTPBodyFile>* newBodyFile) {
  // The reset must come before any field is set, since it clears these same fields; it also
  // removes the previous request's temporary files.
  Reset();
  tlsFlag = newTlsFlag;
  peerAddress.AssignCString(peer);
  requestText = text;
  bodyOffset = newBodyOffset;
  // A null pointer argument is allowed and means there is no body file.
  if (newBodyFile != nullptr) bodyFile = std::move(*newBodyFile);

  const char* data = TextData();
  const int32_t length = TextLength();
  // Without a CR LF the whole text is taken as the request line.
  const char* lineEnd = MemFind(data, length, kCrLf, 2);
  const int32_t lineLength = lineEnd != nullptr ? static_cast<int32_t>(lineEnd - data) : length;
  // The search stays within the request line, so a blank in a later header cannot end the method.
  // "GET /a HTTP/1.1" has its blank at offset 3 and gives "GET"; without a blank the count is 0
  // and the method is empty.
  const char* blank = MemChr(data, lineLength, ' ');
  method.SetBytes(blank != nullptr ? static_cast<int32_t>(blank - data) : 0, data);
  minorVersion = 0;
  // The test lineEnd > data keeps lineEnd[-1] inside the text when it begins with CR LF. A line
  // ending in "HTTP/1.0" gives 0, one ending in "HTTP/1.1" gives 1, and a line whose last byte is
  // no digit keeps 0.
  if (lineEnd != nullptr && lineEnd > data && lineEnd[-1] >= '0' && lineEnd[-1] <= '9') {
    minorVersion = lineEnd[-1] == '0' ? 0 : 1;
  }
}

// Returns every field that belongs to one request to its empty state. The limits and the temp
// folder are settings of the object and stay for the next Load.
void CHTTPRequest::Reset() {
  requestLineParsed = false;
  path.Empty();
  userAgent.reset();
  bodyFile.reset();
  bodyInMemory.reset();
  for (int32_t i = 0; i < uploads.count; ++i) {
    if (uploads.items[i] != nullptr) {
      // The files go before the records, because the paths needed to delete them are kept in the
      // records.
      DeleteFileSafely(uploads.items[i]->tempPath.GetTextOrEmpty(), 0, false);
    }
  }
  uploads.DeleteAll();
  queryString.reset();
  headerLines.reset();
  queryVars.reset();
  formVars.reset();
  formMarks.RemoveAll();
  queryMarks.RemoveAll();
  boundary.Empty();
  // The text is the caller's, so just the pointer is dropped.
  requestText = nullptr;
  bodyOffset = 0;
  method.Empty();
  minorVersion = 0;
  tlsFlag = 0;
  peerAddress.Empty();
  peerClosed = 0;
}

// With TextData this makes a request that was not loaded look like one with an empty text, so the
// parsing methods need no null test of their own.
int32_t CHTTPRequest::TextLength() const {
  return requestText != nullptr ? requestText->GetLength() : 0;
}

const char* CHTTPRequest::TextData() const {
  return requestText != nullptr ? requestText->GetTextOrEmpty() : "";
}

CHTTPBodyFile* CHTTPRequest::SpooledBody() const {
  // A form-data file does not count here, since ParseMultipartBody takes it over and splits it;
  // without this test GetBody would read the raw multipart bytes into memory.
  return bodyFile != nullptr && !bodyFile->IsFormData() ? bodyFile.get() : nullptr;
}

int64_t CHTTPRequest::GetBodyLength() const {
  if (const CHTTPBodyFile* spooled = SpooledBody()) return spooled->GetLength();
  const int32_t textLength = TextLength();
  // For a text of 100 bytes an offset of 80 gives a body of 20; an offset of 100 gives 0, as the
  // head fills the text.
  return bodyOffset <= 0 || bodyOffset >= textLength ? 0 : textLength - bodyOffset;
}

bool CHTTPRequest::ReadBodyBlocks(const std::function<bool(int32_t count, const char* bytes)>& write) {
  CHTTPBodyFile* spooled = SpooledBody();
  if (spooled == nullptr) {
    const int64_t length = GetBodyLength();
    // A body in the request text goes to write in one call. An empty one succeeds without calling
    // write at all.
    return length == 0 || write(static_cast<int32_t>(length), TextData() + bodyOffset);
  }
  // An earlier call may have left the file at its end, so each pass starts again from the
  // beginning.
  if (!spooled->Rewind()) return false;
  const char* block = nullptr;
  int32_t count = 0;
  while ((count = spooled->Read(kBodyBlockSize, &block)) > 0) {
    if (!write(count, block)) return false;
  }
  // The loop ends on 0 at the end of the file and on a negative count when reading failed; only
  // the first is a success.
  return count == 0;
}

const char* CHTTPRequest::GetBody(int32_t* length) {
  // Both tests matter: a body in the request text is handed out in place without a copy, and one
  // already read in is not read from the file again.
  if (SpooledBody() != nullptr && bodyInMemory == nullptr) {
    auto copy = std::make_unique<CStr>();
    const bool read = ReadBodyBlocks([&copy](int32_t count, const char* bytes) {
      const int32_t before = copy->GetLength();
      // A block that was not appended in full leaves the length short, which returns false and
      // stops ReadBodyBlocks.
      return copy->AppendBytes(count, bytes) == before + count;
    });
    // A body that cannot be read back whole is no body: a part of it would pass for all.
    if (!read) copy->Empty();
    // The copy is kept even when it was emptied after a failure, so later calls answer with length
    // 0 instead of reading the file again.
    bodyInMemory = std::move(copy);
  }
  if (bodyInMemory != nullptr) {
    *length = bodyInMemory->GetLength();
    return bodyInMemory->GetTextOrEmpty();
  }
  *length = static_cast<int32_t>(GetBodyLength());
  return *length > 0 ? TextData() + bodyOffset : "";
}

// --- Request line -------------------------------------------------------------------

bool CHTTPRequest::FindTargetPath(const char** start, const char** end) const {
  // Works on the request text each time and stores nothing, which lets the const GetStandardPath
  // use it beside ParseRequestLine.
  const char* data = TextData();
  const int32_t length = TextLength();
  const char* lineEnd = MemFind(data, length, kCrLf, 2);
  const char* lineStop = lineEnd != nullptr ? lineEnd : data + length;
  const char* blank = MemChr(data, static_cast<int32_t>(lineStop - data), ' ');
  // The two outputs are left untouched here, so callers must set them to null first and test start
  // afterwards.
  if (blank == nullptr) return false;
  const char* target = blank + 1;
  const char* targetEnd = MemChr(target, static_cast<int32_t>(lineStop - target), ' ');
  // A request line without a version has no second blank; its target then runs to the end of the
  // line.
  if (targetEnd == nullptr) targetEnd = lineStop;
  *start = PathOfAbsoluteTarget(target, targetEnd);
  *end = targetEnd;
  // An absolute target without a path ("http://host" or "http://host?q") has the path "/".
  return *start != target && (targetEnd == *start || **start == '?');
}

void CHTTPRequest::ParseRequestLine() {
  if (requestLineParsed) return;
  // Set before the work, so that a line without a target is not parsed again at each call.
  requestLineParsed = true;
  const char* start = nullptr;
  const char* targetEnd = nullptr;
  if (FindTargetPath(&start, &targetEnd)) path.AppendChar('/');
  if (start == nullptr) return;
  const int32_t targetLength = static_cast<int32_t>(targetEnd - start);
  const char* cut = MemChr(start, targetLength, '?');
  // The "&" counts only when there is no "?" at all: "/a&b?c=1" gives the path "/a&b" and the
  // query "c=1", while "/a&b=1" gives "/a" and "b=1".
  if (cut == nullptr) cut = MemChr(start, targetLength, '&');
  path.AppendBytes(static_cast<int32_t>((cut != nullptr ? cut : targetEnd) - start), start);
  if (cut != nullptr) {
    // A target ending in its cut character, such as "/a?", gives a length of 0 and so an empty
    // query string, which GetQueryString reports as "" and not as null.
    queryString = std::make_unique<CStr>(static_cast<int32_t>(targetEnd - cut - 1), cut + 1);
  }
}

// Reads the target from the request text, not from the path member, so changes a handler made
// through GetPath do not show here.
void CHTTPRequest::GetStandardPath(CStr& out) const {
  out.Empty();
  const char* start = nullptr;
  const char* targetEnd = nullptr;
  if (FindTargetPath(&start, &targetEnd)) out.AppendChar('/');
  if (start == nullptr) return;
  const char* cut = MemChr(start, static_cast<int32_t>(targetEnd - start), '?');
  out.AppendBytes(static_cast<int32_t>((cut != nullptr ? cut : targetEnd) - start), start);
  if (out.GetLength() >= 2 && out.GetData()[0] == '/' && out.GetData()[1] == '/') {
    // For "//a/b", 6 less 1 bytes are kept from offset 1 on: "/a/b".
    out.KeepMid(1, out.GetLength() - 1);
  }
}

CStr& CHTTPRequest::GetPath() {
  ParseRequestLine();
  // Since the request line is parsed once, what a caller changes through this reference stays
  // until the next Load or Reset.
  return path;
}

const char* CHTTPRequest::GetQueryString() {
  ParseRequestLine();
  return queryString != nullptr ? queryString->GetTextOrEmpty() : nullptr;
}

// --- Headers and cookies ------------------------------------------------------------

void CHTTPRequest::BuildHeaderLines() {
  if (headerLines != nullptr) return;
  const int32_t length = TextLength();
  // An offset outside the text means there is no body, so the whole text is split as the head.
  const int32_t headLength = bodyOffset > 0 && bodyOffset <= length ? bodyOffset : length;
  headerLines = std::make_unique<CSplitText>();
  // No cap of its own: the head's size bounds the lines, and a cap would hide a header
  // that the reader framed the body by. Lines end at CR LF only, as the reader saw them:
  // a bare CR or LF inside a line must not make a header of its own here.
  headerLines->SetBytes(headLength, TextData());
  headerLines->SplitByString(kCrLf);
}

const char* CHTTPRequest::GetHeader(int32_t nameLength, const char* name) {
  if (name == nullptr || nameLength <= 0) return nullptr;
  BuildHeaderLines();
  // A name given with its colon has already matched the separator; one without needs the test
  // below, so that "Host" does not match "Hostile: x".
  const bool withColon = name[nameLength - 1] == ':';
  // Line 0 is the request line, never a header.
  for (int32_t index = NextPartWithPrefix(*headerLines, nameLength, name, 1); index >= 0;
       index = NextPartWithPrefix(*headerLines, nameLength, name, index + 1)) {
    // The prefix match guarantees nameLength bytes in the line, so value is at worst at its
    // terminator.
    char* value = headerLines->GetPartAt(index) + nameLength;
    if (!withColon && *value != ':') continue;
    while (IsBlank(*value) || *value == ':') ++value;
    int32_t valueLength = Length(value);
    while (valueLength > 0 && IsBlank(value[valueLength - 1])) value[--valueLength] = 0;
    // The pointer leads into the split header lines, where the trailing blanks were cut off in
    // place; a repeated lookup finds the same value already trimmed.
    return value;
  }
  return nullptr;
}

bool CHTTPRequest::GetCookie(int32_t nameLength, const char* name, CStr& out) {
  out.Empty();
  if (name == nullptr || nameLength <= 0) return false;
  BuildHeaderLines();
  const int32_t headerLength = Length(kCookieHeader);
  for (int32_t index = NextPartWithPrefix(*headerLines, headerLength, kCookieHeader, 1);
       index >= 0;
       index = NextPartWithPrefix(*headerLines, headerLength, kCookieHeader, index + 1)) {
    const char* cursor = headerLines->GetPartAt(index) + headerLength;
    // Each turn handles one "name=value" pair. The separators are skipped first, so a cursor left
    // at a ";" by the turn before moves on and the loop comes to an end.
    while (*cursor != 0) {
      while (IsBlank(*cursor) || *cursor == ';') ++cursor;
      const char* pairEnd = std::strchr(cursor, ';');
      if (pairEnd == nullptr) pairEnd = cursor + std::strlen(cursor);
      // The search ends with the pair, so that a pair without "=" does not borrow the one of the
      // next pair.
      const char* equals = MemChr(cursor, static_cast<int32_t>(pairEnd - cursor), '=');
      // The length must be equal too: "sid" matches neither "sid2=1" nor "xsid=1".
      if (equals != nullptr && equals - cursor == nameLength &&
          std::memcmp(cursor, name, nameLength) == 0) {
        const char* value = equals + 1;
        const char* valueEnd = pairEnd;
        while (valueEnd > value && IsBlank(valueEnd[-1])) --valueEnd;
        // At least two bytes are required because a value of a single quote would otherwise count
        // as its own opening and closing quote, and the end would fall before the start.
        if (valueEnd - value >= 2 && *value == '"' && valueEnd[-1] == '"') {
          ++value;
          --valueEnd;
        }
        out.SetBytes(static_cast<int32_t>(valueEnd - value), value);
        return true;
      }
      cursor = pairEnd;
    }
  }
  return false;
}

// --- Variables ----------------------------------------------------------------------

std::unique_ptr<CSplitText> CHTTPRequest::SplitVariables(int32_t count, const char* text) {
  auto list = std::make_unique<CSplitText>();
  // The cap is set before the split, which is the step it has to bound.
  list->SetMaxParts(limits.maxVariables);
  list->SetBytes(count, text);
  list->SplitByString("&");
  return list;
}

void CHTTPRequest::SetMarks(CIntArray& marks, const CSplitText* list) {
  marks.RemoveAll();
  // One write at the last index makes the array long enough for the whole list: 5 variables write
  // index 4 and give a count of 5. On failure the count becomes 0, which the callers notice as a
  // difference from the list's length and then clear the list.
  if (list->GetPartCount() > 0 && marks.SetAtGrow(list->GetPartCount() - 1, 0) == nullptr) {
    // Without room for the marks nothing may be decoded: the list goes too.
    marks.RemoveAll();
  }
}

int32_t CHTTPRequest::FindVariable(const CSplitText* list, int32_t nameLength,
                                   const char* name) {
  if (list == nullptr || name == nullptr || nameLength <= 0) return -1;
  for (int32_t index = NextPartWithPrefix(*list, nameLength, name, 0); index >= 0;
       index = NextPartWithPrefix(*list, nameLength, name, index + 1)) {
    // The byte after the name must be "=", so that looking up "id" passes over "idx=3" and finds
    // "id=3".
    if (list->GetPartAt(index)[nameLength] == '=') return index;
  }
  return -1;
}

const char* CHTTPRequest::GetVariable(CSplitText* list, CIntArray& marks, int32_t nameLength,
                                      const char* name, bool decode) {
  const int32_t index = FindVariable(list, nameLength, name);
  if (index < 0) return nullptr;
  char* value = list->GetPartAt(index) + nameLength + 1;
  // Decoding changes the list itself, so a call without decode returns decoded text once an
  // earlier call has decoded this variable.
  return decode ? DecodeValueAt(marks, index, value) : value;
}

char* CHTTPRequest::DecodeValueAt(CIntArray& marks, int32_t index, char* value) {
  // An index without a mark is left undecoded, as nothing could record that it was done.
  if (index < marks.count && marks.items[index] == 0) {
    // A second decoding would change the value again: "%2541" becomes "%41" the first time and
    // would become "A" the next.
    marks.items[index] = 1;
    UrlDecodeInPlace(value, true);
  }
  return value;
}

void CHTTPRequest::ParseQueryVars() {
  if (queryVars != nullptr) return;
  ParseRequestLine();
  // No list is made for a missing or empty query string; the count is then 0 and lookups give
  // null.
  if (queryString == nullptr || queryString->GetLength() == 0) return;
  queryVars = SplitVariables(queryString->GetLength(), queryString->GetData());
  SetMarks(queryMarks, queryVars.get());
  if (queryMarks.count != queryVars->GetPartCount()) queryVars->ClearParts();
}

int32_t CHTTPRequest::GetQueryVarCount() {
  ParseQueryVars();
  return queryVars != nullptr ? queryVars->GetPartCount() : 0;
}

const char* CHTTPRequest::GetQueryVarAt(int32_t index) {
  ParseQueryVars();
  return queryVars != nullptr ? queryVars->GetPartAt(index) : nullptr;
}

const char* CHTTPRequest::GetQueryVar(int32_t nameLength, const char* name, bool decode) {
  ParseQueryVars();
  return GetVariable(queryVars.get(), queryMarks, nameLength, name, decode);
}

void CHTTPRequest::ParsePostVars() {
  // The existing list is the sign that the form was parsed, and keeps pointers already handed out
  // valid.
  if (formVars != nullptr) return;
  // Forms are posted; the body of any other method (a WebDAV PROPPATCH of megabytes, a
  // PUT) is the method's own and is not split into variables that no one reads.
  if (method.GetLength() != 4 || std::memcmp(method.GetTextOrEmpty(), "POST", 4) != 0) return;
  if (bodyFile != nullptr && bodyFile->IsFormData()) {
    ParseMultipartBody();
    return;
  }
  int32_t length = 0;
  // This loads a body kept in a file into memory as a whole.
  const char* body = GetBody(&length);
  while (length > 0 && (body[length - 1] == '\r' || body[length - 1] == '\n')) --length;
  if (length == 0) return;
  formVars = SplitVariables(length, body);
  // Only the multipart splitter makes "...tempfile" variables; a client's own would
  // point a consumer at a file of its choosing.
  for (int32_t index = formVars->GetPartCount() - 1; index >= 0; --index) {
    // The list is walked from its end because removing a part shifts those behind it, which have
    // been checked by then.
    if (KeyEndsWithNoCase(formVars->GetPartAt(index), kUploadTempFileSuffix)) {
      formVars->RemovePartAt(index);
    }
  }
  // The marks follow the removal, as they must agree with the final number and order of the
  // variables.
  SetMarks(formMarks, formVars.get());
  if (formMarks.count != formVars->GetPartCount()) formVars->ClearParts();
}

void CHTTPRequest::ParseMultipartBody() {
  // The body file goes whatever happens: the body is split once.
  std::unique_ptr<CHTTPBodyFile> body = std::move(bodyFile);
  // Without a usable boundary the file is not rewound or read. On this return the local pointer
  // deletes the body file, and no form list is made.
  if (!ParseMultipartBoundary(GetHeader(Length(kContentTypeHeader), kContentTypeHeader),
                              boundary) ||
      !body->Rewind()) {
    return;
  }
  // The writer is given the uploads list to fill, so the file records belong to the request and
  // outlive this function.
  CHTTPUploadWriter writer(tempFolder.GetTextOrEmpty(), uploads);
  CMultipartSplitter splitter(boundary, limits, writer);
  const char* block = nullptr;
  int32_t count = 0;
  while ((count = body->Read(kBodyBlockSize, &block)) > 0) splitter.Feed(count, block);
  // Must follow the last block and come before the variables are taken, so that the splitter knows
  // no more input is coming.
  splitter.Finish();
  const CStr& variables = splitter.GetVariables();
  // The variables belong to the splitter, a local object, so they are split into the request's own
  // list before it goes. The "...tempfile" names stay in this list, as they come from the
  // splitter.
  formVars = SplitVariables(variables.GetLength(), variables.GetData());
  SetMarks(formMarks, formVars.get());
  if (formMarks.count != formVars->GetPartCount()) formVars->ClearParts();
}

int32_t CHTTPRequest::GetPostVarCount() {
  ParsePostVars();
  return formVars != nullptr ? formVars->GetPartCount() : 0;
}

const char* CHTTPRequest::GetPostVarAt(int32_t index) {
  ParsePostVars();
  return formVars != nullptr ? formVars->GetPartAt(index) : nullptr;
}

const char* CHTTPRequest::GetPostValueAt(int32_t index) {
  ParsePostVars();
  if (formVars == nullptr) return nullptr;
  char* variable = formVars->GetPartAt(index);
  // The first "=" ends the name, so "a=b=c" has the value "b=c".
  char* equals = variable != nullptr ? std::strchr(variable, '=') : nullptr;
  if (equals == nullptr) return nullptr;
  // Uses the same marks as GetPostVar, so reading a variable by index and by name still decodes it
  // once.
  return DecodeValueAt(formMarks, index, equals + 1);
}

const char* CHTTPRequest::GetPostVar(int32_t nameLength, const char* name, bool decode) {
  ParsePostVars();
  return GetVariable(formVars.get(), formMarks, nameLength, name, decode);
}

const char* CHTTPRequest::FindPostVar(int32_t nameLength, const char* name) {
  ParsePostVars();
  if (formVars == nullptr || name == nullptr || nameLength <= 0) return nullptr;
  const int32_t index = NextPartWithPrefix(*formVars, nameLength, name, 0);
  // The name is a mere prefix here: "item" gives "=3" for "item=3" and "s=3" for "items=3".
  return index >= 0 ? formVars->GetPartAt(index) + nameLength : nullptr;
}

int32_t CHTTPRequest::HasPostVar(int32_t nameLength, const char* name) {
  ParsePostVars();
  // The plain "name=" form is tried first; the coordinates of an image button are a second pass
  // over the same list.
  if (FindVariable(formVars.get(), nameLength, name) >= 0) return 1;
  return HasImageButton(nameLength, name);
}

int32_t CHTTPRequest::HasImageButton(int32_t nameLength, const char* name) {
  ParsePostVars();
  if (formVars == nullptr || name == nullptr || nameLength <= 0) return 0;
  for (int32_t index = NextPartWithPrefix(*formVars, nameLength, name, 0); index >= 0;
       index = NextPartWithPrefix(*formVars, nameLength, name, index + 1)) {
    const char* rest = formVars->GetPartAt(index) + nameLength;
    // The second byte is read after the first proved to be ".", so the test stays within the part.
    // For "go.x=12" and the name "go" the rest is ".x=12", which matches.
    if (rest[0] == '.' && (rest[1] == 'x' || rest[1] == 'y')) return 1;
  }
  return 0;
}

std::unique_ptr<CSZList> CHTTPRequest::GetPostVarsWithPrefix(int32_t prefixLength,
                                                             const char* prefix) {
  ParsePostVars();
  if (formVars == nullptr || prefix == nullptr || prefixLength <= 0) return nullptr;
  auto found = std::make_unique<CSZList>();
  for (int32_t index = NextPartWithPrefix(*formVars, prefixLength, prefix, 0); index >= 0;
       index = NextPartWithPrefix(*formVars, prefixLength, prefix, index + 1)) {
    const char* part = formVars->GetPartAt(index);
    // "One character after the prefix" may be the part's end.
    const char* rest = part[prefixLength] != 0 ? part + prefixLength + 1 : part + prefixLength;
    // A decoded copy: the variable itself stays as it is, so that GetPostVar's decoding
    // still happens exactly once.
    const int32_t added = found->Add(rest);
    // A negative index means the copy was not added; that variable is left out and the search goes
    // on.
    if (added >= 0) UrlDecodeInPlace(found->GetAt(added), true);
  }
  if (found->GetCount() == 0) return nullptr;
  return found;
}

// --- Uploaded files -----------------------------------------------------------------

int32_t CHTTPRequest::GetUploadedFileCount() {
  // The records are created while the form is split, so the split has to come before the count is
  // read.
  ParsePostVars();
  return uploads.count;
}

CHTTPUploadedFile* CHTTPRequest::GetUploadedFile(int32_t index) {
  ParsePostVars();
  if (index < 0 || index >= uploads.count) return nullptr;
  // The record stays owned by the request and is deleted by the next Load or Reset, together with
  // its file.
  return uploads.items[index];
}

CHTTPUploadedFile* CHTTPRequest::FindUploadedFile(int32_t nameLength, const char* name) {
  ParsePostVars();
  if (name == nullptr || nameLength <= 0) return nullptr;
  for (int32_t i = 0; i < uploads.count; ++i) {
    const CStr& field = uploads.items[i]->fieldName;
    // Equal lengths make this a whole-name match, unlike the prefix search used for variables.
    if (field.GetLength() == nameLength &&
        AsciiMemEqualNoCase(field.GetData(), name, nameLength)) {
      return uploads.items[i];
    }
  }
  return nullptr;
}

// --- User agent ---------------------------------------------------------------------

CUserAgentInfo& CHTTPRequest::GetUserAgentInfo() {
  if (userAgent == nullptr) {
    userAgent = std::make_unique<CUserAgentInfo>();
    // Runs once per request even when the header is missing and GetHeader gives null, since the
    // record exists from then on.
    userAgent->Parse(GetHeader(Length(kUserAgentHeader), kUserAgentHeader));
  }
  return *userAgent;
}

const char* CHTTPRequest::GetUserAgentText() const {
  // Being const, this cannot start the parsing; a caller that needs the text calls
  // GetUserAgentInfo first.
  return userAgent != nullptr ? userAgent->GetText().GetTextOrEmpty() : nullptr;
}

int32_t CHTTPRequest::GetUserAgentFacts() {
  return GetUserAgentInfo().GetText().GetLength() > 0 ? 1 : 0;
}

// --- Other --------------------------------------------------------------------------

void CHTTPRequest::DescribeParams(CStr& out) {
  ParseQueryVars();
  // A body file still held would be split or read into memory just for a log line, so it is left
  // alone. Once a multipart body has been split the file is gone, and its variables are listed.
  if (bodyFile == nullptr) ParsePostVars();
  // The text is added to what out already holds. The query "a=1&b=2" and the form "c=3&d=4" give
  // "GET a=1&b=2POST c=3,d=4", with nothing between the two halves.
  out.Append("GET ");
  AppendVariables(out, queryVars.get(), "&");
  out.Append("POST ");
  AppendVariables(out, formVars.get(), ",");
}
