// Checking an HTTP/1.x request head and reading its framing (see http_head_check.h).
#include "shared/web/http/http_head_check.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"
#include "shared/web/http/multipart_boundary.h"

namespace {

// Validates one complete HTTP/1.x request head and gathers the facts that frame its body.
// CheckHTTPRequestHead scans the bytes for stray line ends and zeros, parses the request line,
// hands the name and value of each header line to TallyHeader, and finally lets Decide weigh the
// tally. The byte scan comes first because splitting into lines relies on CR and LF standing in
// pairs. A refusal ends the check at once with its status, and facts may then be partly filled.
constexpr char kCrLf[] = "\r\n";
constexpr char kVersionPrefix[] = "HTTP/";
// More digits than this in a Content-Length cannot be a size anybody accepts.
constexpr int32_t kMaxLengthDigits = 18;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the closing zero of its string, so without the first test a zero byte would
  // count as a token character.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A view into the head: not zero-terminated, and valid only while the bytes it points to are.
struct Span {
  const char* data = nullptr;
  int32_t length = 0;

  bool EqualsNoCase(const char* text) const {
    const int32_t textLength = static_cast<int32_t>(std::strlen(text));
    // The lengths are compared first, so the comparison cannot read past the view.
    return length == textLength && AsciiMemEqualNoCase(data, text, textLength);
  }
};

// A value of nothing but blanks comes out with length 0, as the first loop then runs up to end.
Span Trimmed(const char* start, const char* end) {
  while (start < end && IsBlank(*start)) ++start;
  while (end > start && IsBlank(end[-1])) --end;
  return Span{start, static_cast<int32_t>(end - start)};
}

// Every CR stands before an LF, every LF after a CR, and no byte is zero.
bool HasCleanLineEnds(int32_t count, const char* head) {
  for (int32_t i = 0; i < count; ++i) {
    const char c = head[i];
    if (c == 0) return false;
    // The bounds are tested before the neighbour is read: a CR as the last byte, or an LF as the
    // first, is refused without looking outside the head.
    if (c == '\r' && (i + 1 >= count || head[i + 1] != '\n')) return false;
    if (c == '\n' && (i == 0 || head[i - 1] != '\r')) return false;
  }
  return true;
}

// The request line: method SP target SP HTTP/d.d. 0 or the refusal status.
int32_t CheckRequestLine(const char* line, const char* end, CHTTPHeadFacts& facts) {
  const char* cursor = line;
  while (cursor < end && IsTokenChar(*cursor)) ++cursor;
  // Just one space may follow the method. With two, the second ends the target before it starts
  // and the next check refuses it.
  if (cursor == line || cursor == end || *cursor != ' ') return HTTPRequestRefusal::kBadRequest;
  const char* target = ++cursor;
  // The cast keeps bytes from 0x80 up in the target; where char is signed they would be negative
  // and end it.
  while (cursor < end && static_cast<unsigned char>(*cursor) > 0x20 &&
         *cursor != 0x7F) {
    ++cursor;
  }
  if (cursor == target || cursor == end || *cursor != ' ') {
    return HTTPRequestRefusal::kBadRequest;
  }
  const char* version = cursor + 1;
  const int32_t prefixLength = static_cast<int32_t>(sizeof(kVersionPrefix) - 1);
  // The prefix has 5 characters, so the version must have exactly 8. "HTTP/1.10" and a version
  // with a trailing blank have 9 and fail here, before any single character is looked at.
  if (end - version != prefixLength + 3 ||
      std::memcmp(version, kVersionPrefix, prefixLength) != 0 ||
      !IsDigit(version[prefixLength]) || version[prefixLength + 1] != '.' ||
      !IsDigit(version[prefixLength + 2])) {
    return HTTPRequestRefusal::kBadRequest;
  }
  // Comes after the check of the form, so a malformed version gets 400 and only a well-formed one
  // with another major number gets 505.
  if (version[prefixLength] != '1') return HTTPRequestRefusal::kVersionNotSupported;
  // A later 1.x is answered as the highest this server speaks.
  facts.minorVersion = version[prefixLength + 2] == '0' ? 0 : 1;
  return 0;
}

// What the header lines say, gathered before the decisions that weigh them together.
struct HeaderTally {
  int32_t contentLengthLines = 0;
  int32_t hostLines = 0;
  bool sawTransferEncoding = false;
  int32_t chunkedCodings = 0;
  int32_t otherCodings = 0;
  // Describes the last coding over all Transfer-Encoding lines together, since several such lines
  // form one list.
  bool lastCodingChunked = false;
  bool sawContentType = false;
  bool formData = false;
  bool close = false;
  // Set when a single header is refused on its own account; 0 while nothing is wrong.
  int32_t status = 0;
};

// Calls take(token) for every non-empty element of a comma-separated list, parameters
// after ";" cut off.
template <class Take>
void ForEachListElement(Span value, Take take) {
  const char* cursor = value.data;
  const char* end = value.data + value.length;
  // After a trailing comma cursor equals end; that last round searches zero bytes and finds an
  // empty element, which is skipped. ",chunked ;x=1," thus yields "chunked" alone.
  while (cursor <= end) {
    const char* comma = static_cast<const char*>(std::memchr(cursor, ',', end - cursor));
    const char* elementEnd = comma != nullptr ? comma : end;
    const char* semicolon =
        static_cast<const char*>(std::memchr(cursor, ';', elementEnd - cursor));
    Span element = Trimmed(cursor, semicolon != nullptr ? semicolon : elementEnd);
    if (element.length > 0) take(element);
    if (comma == nullptr) break;
    cursor = comma + 1;
  }
}

void TallyContentLength(Span value, HeaderTally& tally, CHTTPHeadFacts& facts) {
  if (++tally.contentLengthLines > 1 || value.length == 0) {
    tally.status = HTTPRequestRefusal::kBadRequest;
    return;
  }
  // Leading zeros are dropped before the digits are counted, so "0042" reads as 42 and a long run
  // of zeros is not taken for a huge size.
  int32_t position = 0;
  while (position < value.length && value.data[position] == '0') ++position;
  // A number of at most 18 digits stays below 10^18 and fits int64_t, so the sum built further
  // down cannot overflow.
  if (value.length - position > kMaxLengthDigits) {
    // Even a number too long to read must consist of digits: nines ending in "x" are malformed
    // (400), not too large (413).
    for (int32_t i = position; i < value.length; ++i) {
      if (!IsDigit(value.data[i])) {
        tally.status = HTTPRequestRefusal::kBadRequest;
        return;
      }
    }
    tally.status = HTTPRequestRefusal::kPayloadTooLarge;
    return;
  }
  int64_t length = 0;
  for (; position < value.length; ++position) {
    // Signs, inner blanks and the list form "5, 5" are refused here, as none of them is a plain
    // digit.
    if (!IsDigit(value.data[position])) {
      tally.status = HTTPRequestRefusal::kBadRequest;
      return;
    }
    length = length * 10 + (value.data[position] - '0');
  }
  facts.contentLength = length;
}

void TallyTransferEncoding(Span value, HeaderTally& tally) {
  // Recorded even when the value is empty, so that Decide refuses a header that names no coding
  // instead of overlooking it.
  tally.sawTransferEncoding = true;
  ForEachListElement(value, [&tally](Span coding) {
    const bool chunked = coding.EqualsNoCase("chunked");
    if (chunked) {
      ++tally.chunkedCodings;
    } else {
      ++tally.otherCodings;
    }
    tally.lastCodingChunked = chunked;
  });
}

void TallyHeader(Span name, Span value, HeaderTally& tally, CHTTPHeadFacts& facts) {
  if (name.EqualsNoCase("Content-Length")) {
    TallyContentLength(value, tally, facts);
  } else if (name.EqualsNoCase("Transfer-Encoding")) {
    TallyTransferEncoding(value, tally);
  } else if (name.EqualsNoCase("Host")) {
    ++tally.hostLines;
  } else if (name.EqualsNoCase("Content-Type")) {
    if (tally.sawContentType) return;  // the first one counts, as for every lookup
    tally.sawContentType = true;
    // The view has no closing zero, so the parser gets a terminated copy.
    CStr type(value.length, value.data);
    ParseMultipartBoundary(type.GetTextOrEmpty(), facts.boundary);
    const char formData[] = "multipart/form-data";
    const int32_t typeLength = static_cast<int32_t>(sizeof(formData) - 1);
    // The type must end after its name, at the end of the value, a ";" or a blank; otherwise a
    // longer type name that starts the same way would pass for form data.
    tally.formData = value.length >= typeLength &&
                     AsciiMemEqualNoCase(value.data, formData, typeLength) &&
                     (value.length == typeLength || value.data[typeLength] == ';' ||
                      IsBlank(value.data[typeLength]));
  } else if (name.EqualsNoCase("Connection")) {
    // One "close" in any Connection line is enough, and no later option takes it back.
    ForEachListElement(value, [&tally](Span option) {
      if (option.EqualsNoCase("close")) tally.close = true;
    });
  } else if (name.EqualsNoCase("Expect")) {
    if (value.EqualsNoCase("100-continue")) facts.expectsContinue = true;
  }
}

// The decisions that need all header lines.
int32_t Decide(const HeaderTally& tally, CHTTPHeadFacts& facts) {
  if (tally.sawTransferEncoding) {
    // Conflicts are weighed before unsupported codings: "gzip" alone fails here with 400, while
    // "gzip, chunked" passes and gets 501 below. A count of exactly one also refuses an empty
    // header and a repeated "chunked".
    if (facts.minorVersion == 0 || tally.contentLengthLines > 0 ||
        tally.chunkedCodings != 1 || !tally.lastCodingChunked) {
      return HTTPRequestRefusal::kBadRequest;
    }
    if (tally.otherCodings > 0) return HTTPRequestRefusal::kNotImplemented;
    facts.chunked = true;
  }
  if (tally.hostLines > 1 || (facts.minorVersion == 1 && tally.hostLines == 0)) {
    return HTTPRequestRefusal::kBadRequest;
  }
  if (tally.formData && facts.boundary.GetLength() == 0) return HTTPRequestRefusal::kBadRequest;
  facts.keepAlive = facts.minorVersion == 1 && !tally.close;
  return 0;
}

}  // namespace

int32_t CheckHTTPRequestHead(int32_t count, const char* head, CHTTPHeadFacts& facts) {
  // Clears what an earlier head may have left, since the tallying sets only the facts whose
  // headers occur.
  facts = CHTTPHeadFacts();
  if (head == nullptr || count < 4 || !HasCleanLineEnds(count, head)) {
    return HTTPRequestRefusal::kBadRequest;
  }
  const char* end = head + count;
  const char* lineEnd = MemFind(head, count, kCrLf, 2);
  int32_t status = CheckRequestLine(head, lineEnd, facts);
  if (status != 0) return status;

  HeaderTally tally;
  for (const char* line = lineEnd + 2; line < end; line = lineEnd + 2) {
    lineEnd = MemFind(line, static_cast<int32_t>(end - line), kCrLf, 2);
    if (lineEnd == nullptr || lineEnd == line) break;  // the empty line ends the head
    if (IsBlank(*line)) return HTTPRequestRefusal::kBadRequest;  // folding
    // The name must run straight into the colon. "Bad-Name : x" stops at the blank and is refused,
    // because another reader might trim the blank and see a header where this one saw none.
    const char* colon = line;
    while (colon < lineEnd && IsTokenChar(*colon)) ++colon;
    if (colon == line || colon == lineEnd || *colon != ':') {
      return HTTPRequestRefusal::kBadRequest;
    }
    TallyHeader(Span{line, static_cast<int32_t>(colon - line)}, Trimmed(colon + 1, lineEnd),
                tally, facts);
    // Stops at the first header refused on its own, so its status takes precedence over anything
    // Decide would find.
    if (tally.status != 0) return tally.status;
  }
  return Decide(tally, facts);
}
