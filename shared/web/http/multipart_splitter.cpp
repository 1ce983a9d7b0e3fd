// CMultipartSplitter: multipart/form-data bodies into variables and files (see
// multipart_splitter.h).
#include "shared/web/http/multipart_splitter.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/url_encode.h"
#include "shared/platform/file_system.h"
#include "shared/web/http/header_parameters.h"

namespace {

// Cuts a multipart body into parts while it arrives in pieces of any size. Feed appends each piece
// to the window and runs the step for the current state until one needs more bytes; consumed marks
// how far the steps have come. A finished head goes to BeginPart, which decides whether the part
// is skipped, a value or a file; PartBytes then passes on its bytes and EndPart keeps or drops the
// result. Values and the names of stored files collect in variables, and Finish must follow the
// last Feed.
constexpr char kCrLf[] = "\r\n";
constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr char kDispositionName[] = "Content-Disposition";
constexpr char kContentTypeName[] = "Content-Type";
constexpr char kFormData[] = "form-data";
// Blanks allowed between a delimiter and its line end (RFC 2046 transport padding).
constexpr int32_t kMaxTransportPadding = 256;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of the first head line "name: value" (name compared ignoring case), blanks
// trimmed; false when the head has no such line.
bool FindPartHeader(int32_t count, const char* head, const char* name, CStr& value) {
  const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
  const char* end = head + count;
  for (const char* line = head; line < end;) {
    const char* lineEnd = MemFind(line, static_cast<int32_t>(end - line), kCrLf, 2);
    if (lineEnd == nullptr) lineEnd = end;
    const char* colon = MemChr(line, static_cast<int32_t>(lineEnd - line), ':');
    if (colon != nullptr) {
      const char* nameEnd = colon;
      while (nameEnd > line && IsBlank(nameEnd[-1])) --nameEnd;
      // Blanks before the colon are already left out of nameEnd, so "Name : x" matches too.
      // Comparing the lengths first keeps a longer name with the same start from matching.
      if (nameEnd - line == nameLength && AsciiMemEqualNoCase(line, name, nameLength)) {
        const char* valueStart = colon + 1;
        const char* valueEnd = lineEnd;
        while (valueStart < valueEnd && IsBlank(*valueStart)) ++valueStart;
        while (valueEnd > valueStart && IsBlank(valueEnd[-1])) --valueEnd;
        value.SetBytes(static_cast<int32_t>(valueEnd - valueStart), valueStart);
        return true;
      }
    }
    line = lineEnd + 2;
  }
  return false;
}

bool EndsWithNoCase(const CStr& text, const char* suffix) {
  const int32_t suffixLength = static_cast<int32_t>(std::strlen(suffix));
  return text.GetLength() >= suffixLength &&
         AsciiMemEqualNoCase(text.GetData() + text.GetLength() - suffixLength, suffix,
                             suffixLength);
}

}  // namespace

CMultipartSplitter::CMultipartSplitter(const CStr& boundary, const CHTTPRequestLimits& limits,
                                       CMultipartFileSink& files)
    : limits(limits), files(files) {
  delimiter.Append("\r\n--");
  delimiter.AppendCStr(boundary);
  // The body's first delimiter may stand at its very start, without the line end before
  // it: the window starts with one, so every delimiter looks the same.
  window.Append(kCrLf);
  // An append that ran out of memory shows as a wrong length: the boundary "XyZ" must give 7
  // bytes, its 3 and the 4 of CR LF "--".
  if (boundary.GetLength() == 0 || delimiter.GetLength() != boundary.GetLength() + 4) {
    state = State::kFailed;
  }
}

void CMultipartSplitter::Feed(int32_t count, const char* bytes) {
  if (count <= 0 || bytes == nullptr) return;
  if (state == State::kEnd || state == State::kFailed) return;
  const int32_t before = window.GetLength();
  if (window.AppendBytes(count, bytes) != before + count) {
    state = State::kFailed;  // no memory: the part in progress is dropped at Finish
    return;
  }
  bool more = true;
  // One piece can hold several parts, so the steps run until one answers false. A step that
  // reaches kEnd or kFailed answers true, which brings the loop round once more to discard the
  // rest of the window.
  while (more) {
    switch (state) {
      case State::kPreamble: more = StepPreamble(); break;
      case State::kAfterDelimiter: more = StepAfterDelimiter(); break;
      case State::kPartHead: more = StepPartHead(); break;
      case State::kPartBody: more = StepPartBody(); break;
      case State::kEnd:
      case State::kFailed: consumed = window.GetLength(); more = false; break;
    }
  }
  // Keep only the bytes not yet handled.
  window.KeepMid(consumed, window.GetLength() - consumed);
  consumed = 0;
}

bool CMultipartSplitter::Finish() {
  // The body stopped inside a part: a value's text is taken out of variables again, and a file is
  // ended without being kept.
  if (state == State::kPartBody) EndPart(false);
  const bool closed = state == State::kEnd;
  if (state != State::kEnd) state = State::kFailed;
  window.Empty();
  consumed = 0;
  return closed;
}

bool CMultipartSplitter::StepPreamble() {
  const char* data = window.GetData();
  const int32_t available = window.GetLength() - consumed;
  const char* hit = MemFind(data + consumed, available, delimiter.GetData(),
                            delimiter.GetLength());
  if (hit != nullptr) {
    consumed = static_cast<int32_t>(hit - data) + delimiter.GetLength();
    padding = 0;
    state = State::kAfterDelimiter;
    return true;
  }
  // A delimiter may be split between two feeds, so all but one byte of its length is held back;
  // with a 7-byte delimiter that is 6 bytes.
  const int32_t keep = delimiter.GetLength() - 1;
  if (available > keep) consumed = window.GetLength() - keep;
  return false;
}

bool CMultipartSplitter::StepAfterDelimiter() {
  const char* data = window.GetData();
  const int32_t length = window.GetLength();
  while (consumed < length && IsBlank(data[consumed])) {
    ++consumed;
    // The count is a member because the blanks may come in several feeds. The 256th blank still
    // passes, the 257th ends the splitting.
    if (++padding > kMaxTransportPadding) {
      state = State::kFailed;
      return true;
    }
  }
  // One byte is not enough to tell the close mark "--" or a CR LF from junk, so the decision waits
  // for the second.
  if (length - consumed < 2) return false;
  if (data[consumed] == '-' && data[consumed + 1] == '-') {
    state = State::kEnd;
  } else if (data[consumed] == '\r' && data[consumed + 1] == '\n') {
    consumed += 2;
    headSearched = 0;
    state = State::kPartHead;
  } else {
    state = State::kFailed;  // not a delimiter line: the body is malformed
  }
  return true;
}

bool CMultipartSplitter::StepPartHead() {
  const char* data = window.GetData();
  const int32_t available = window.GetLength() - consumed;
  const char* head = data + consumed;
  if (available < 2) return false;
  // The line end of the delimiter line is already consumed, so an empty head shows as a single CR
  // LF. The four-byte search below would miss it and run on into the part's data.
  if (head[0] == '\r' && head[1] == '\n') {  // no header lines at all
    BeginPart(0, head);
    consumed += 2;
    state = State::kPartBody;
    return true;
  }
  // The end mark may straddle two feeds, so the search goes back three bytes: if 50 bytes were
  // searched and the last three were CR LF CR, it resumes at 47 and finds the mark once the LF
  // arrives.
  const int32_t from = headSearched > 3 ? headSearched - 3 : 0;
  const char* end = MemFind(head + from, available - from, kHeadEnd, 4);
  // An example for the limit test below: with 100 bytes allowed and 102 here without a mark, the
  // mark can start at offset 99 at the earliest, which makes a head of 101 bytes.
  if (end == nullptr) {
    headSearched = available;
    // The empty line's CR LF is not counted in the head: with this much unsearched the
    // head is longer than allowed.
    if (available >= limits.maxPartHeadBytes + 2) state = State::kFailed;
    return state == State::kFailed;
  }
  const int32_t headLength = static_cast<int32_t>(end - head) + 2;  // with its last CR LF
  if (headLength > limits.maxPartHeadBytes) {
    state = State::kFailed;
    return true;
  }
  BeginPart(headLength, head);
  // The head's length covers the first CR LF of the mark; the other two bytes are the empty line,
  // which belongs to neither head nor data.
  consumed += headLength + 2;
  state = State::kPartBody;
  return true;
}

bool CMultipartSplitter::StepPartBody() {
  const char* data = window.GetData();
  const int32_t available = window.GetLength() - consumed;
  const char* hit = MemFind(data + consumed, available, delimiter.GetData(),
                            delimiter.GetLength());
  if (hit != nullptr) {
    // The CR LF before the dashes is part of the delimiter, so "1" CR LF "--XyZ" yields the value
    // "1" without a line end.
    PartBytes(static_cast<int32_t>(hit - (data + consumed)), data + consumed);
    EndPart(true);
    consumed = static_cast<int32_t>(hit - data) + delimiter.GetLength();
    padding = 0;
    state = State::kAfterDelimiter;
    return true;
  }
  // The last bytes may be the start of a delimiter that the next piece completes.
  const int32_t keep = delimiter.GetLength() - 1;
  // With a 7-byte delimiter and 64 bytes at hand, 58 go to the part now and 6 wait for the next
  // feed.
  if (available > keep) {
    PartBytes(available - keep, data + consumed);
    consumed = window.GetLength() - keep;
  }
  return false;
}

void CMultipartSplitter::BeginPart(int32_t count, const char* head) {
  // Skipping is the starting point, so every early return below leaves a part whose bytes
  // PartBytes and EndPart ignore.
  kind = PartKind::kSkip;
  partOverflow = false;
  fieldName.Empty();
  fileName.Empty();
  CStr disposition;
  if (!FindPartHeader(count, head, kDispositionName, disposition)) return;
  const int32_t typeLength = static_cast<int32_t>(sizeof(kFormData) - 1);
  const char* value = disposition.GetTextOrEmpty();
  // The type must stand alone: "form-data" followed by anything but the end, ";" or a blank is
  // another type.
  if (!AsciiStrEqualNoCaseN(value, kFormData, typeLength) ||
      (value[typeLength] != 0 && value[typeLength] != ';' && !IsBlank(value[typeLength]))) {
    return;
  }
  if (!FindHeaderParameter(disposition.GetLength(), value, "name",
                           HeaderQuoting::kLiteralBackslash, fieldName) ||
      !IsUsableFieldName(fieldName)) {
    return;
  }
  // The answer is not needed: fileName was emptied above, so a missing parameter and an empty one
  // both lead to a value part.
  FindHeaderParameter(disposition.GetLength(), value, "filename",
                      HeaderQuoting::kLiteralBackslash, fileName);
  if (fileName.GetLength() == 0) {
    // A value, also a file input with no file chosen.
    partMark = variables.GetLength();
    // partMark was taken before this "&", so dropping the value later removes its name as well.
    variables.AppendChar('&');
    variables.AppendCStr(fieldName);
    variables.AppendChar('=');
    kind = PartKind::kValue;
    if (variables.GetLength() != partMark + fieldName.GetLength() + 2 ||
        variables.GetLength() > limits.maxBodyBytes) {
      partOverflow = true;
    }
    return;
  }
  // The variables a stored file adds: its name twice, the file name encoded and a path.
  const int64_t variableBytes = int64_t{2} * fieldName.GetLength() +
                                int64_t{3} * fileName.GetLength() +
                                static_cast<int64_t>(kFsPathMax) + 16;
  // Room is checked before the sink is asked, so no file is begun whose variables might not fit.
  // Each file name byte may grow to three ("%5C"), and the 16 cover the separators and the suffix.
  // For "att" and "a b.txt" that is 6 + 21 + kFsPathMax + 16.
  if (filesBegun >= limits.maxUploadedFiles ||
      variables.GetLength() + variableBytes > limits.maxBodyBytes) {
    return;
  }
  CStr contentType;
  FindPartHeader(count, head, kContentTypeName, contentType);
  if (!files.BeginFile(fieldName, fileName, contentType)) return;
  // Files the sink refuses are not counted, but one that is begun and later dropped still uses up
  // its place.
  ++filesBegun;
  kind = PartKind::kFile;
}

void CMultipartSplitter::PartBytes(int32_t count, const char* bytes) {
  // After one failure the rest of the part is ignored, so a value never continues after a gap.
  if (count <= 0 || partOverflow) return;
  if (kind == PartKind::kValue) {
    if (!AppendEncoded(count, bytes)) partOverflow = true;
  } else if (kind == PartKind::kFile) {
    if (!files.WriteFile(count, bytes)) partOverflow = true;
  }
}

void CMultipartSplitter::EndPart(bool complete) {
  if (kind == PartKind::kValue) {
    if (!complete || partOverflow) variables.KeepMid(0, partMark);
  } else if (kind == PartKind::kFile) {
    // Every file that was begun is ended here, also after a failed write, so that the sink can
    // discard it. A null path means nothing was kept, and no variables are written.
    const CXStr* path = files.EndFile(complete && !partOverflow);
    if (path != nullptr) {
      variables.AppendChar('&');
      variables.AppendCStr(fieldName);
      variables.AppendChar('=');
      AppendEncoded(fileName.GetLength(), fileName.GetData());
      variables.AppendChar('&');
      variables.AppendCStr(fieldName);
      variables.Append(kUploadTempFileSuffix);
      variables.AppendChar('=');
      variables.AppendBytes(path->GetLength(), path->GetData());
    }
  }
  kind = PartKind::kSkip;
}

// Names go into the variable text unencoded, unlike values, so a "&" or "=" in one would change
// how that text is split. The suffix is compared ignoring case, so "ATTTempFile" is refused like
// "atttempfile".
bool CMultipartSplitter::IsUsableFieldName(const CStr& name) const {
  if (name.GetLength() == 0) return false;
  for (int32_t i = 0; i < name.GetLength(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name.GetData()[i]);
    if (c < 0x20 || c == 0x7F || c == '&' || c == '=') return false;
  }
  return !EndsWithNoCase(name, kUploadTempFileSuffix);
}

bool CMultipartSplitter::AppendEncoded(int32_t count, const char* bytes) {
  if (count <= 0) return true;
  // Encoding does not shorten the bytes, so input that is already too long is refused before
  // memory is allocated. The sum is made in 64 bits so that it cannot overflow.
  if (variables.GetLength() + int64_t{count} > limits.maxBodyBytes) return false;
  char* encoded = UrlEncodeAlloc(count, bytes);
  if (encoded == nullptr) return false;
  const int32_t encodedLength = static_cast<int32_t>(std::strlen(encoded));
  const int32_t before = variables.GetLength();
  // The limit is tested again with the encoded length, as "&" alone becomes "%26"; a short append
  // counts as a failure too.
  const bool stored = int64_t{before} + encodedLength <= limits.maxBodyBytes &&
                      variables.AppendBytes(encodedLength, encoded) == before + encodedLength;
  std::free(encoded);
  return stored;
}
