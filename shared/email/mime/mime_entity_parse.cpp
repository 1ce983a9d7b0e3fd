// CMimeEntity, parsing: the header split, the part walk over 128 KB windows of the
// stream, and the content window. See mime_entity.h.
#include <algorithm>
#include <cstring>

#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/email/mime/mime_part.h"

namespace {

// The header split starts with this much and grows while no blank line is found.
constexpr int32_t kHeaderWindow = 16384;
// Longer boundaries cannot be searched with overlapping windows (RFC 2046 allows 70).
constexpr int32_t kLongestBoundary = 4096;
// How far the rest of a delimiter line is looked for.
constexpr int32_t kLongestDelimiterLine = 1000;

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Where the lines that a bounded split left unsplit begin in its text (behind the last
// field and its line breaks); -1 when none are left.
int32_t HeaderTailOffset(const CHeaderLines& lines) {
  const char* last = lines.GetPartAt(lines.GetPartCount() - 1);
  if (last == nullptr) return -1;
  int32_t at = static_cast<int32_t>(last - lines.GetData()) + static_cast<int32_t>(std::strlen(last)) + 1;
  while (at < lines.GetLength() && IsLineBreak(lines.GetData()[at])) ++at;
  return at < lines.GetLength() ? at : -1;
}

// Parses the multiparts below an entity at the given depth, as far as the bounds allow.
void ParseMultipartsBelow(CMimeEntity& entity, int32_t depth) {
  if (!entity.IsMultipart(0) || depth > kMaxMimeDepth) return;
  for (CMimePart* part = entity.GetFirstSubPart(0); part != nullptr; part = entity.GetNextSubPart(part, 0)) {
    ParseMultipartsBelow(*part, depth + 1);
  }
}

}  // namespace

void CMimeEntity::SetStream(CByteStream* newStream) {
  if (stream == newStream) return;
  stream = newStream;
  for (auto& part : subParts) part->SetStream(newStream);
  for (auto& part : detachedParts) part->SetStream(newStream);
}

void CMimeEntity::SetRawSource(CByteStream* newStream, CFileTextSpan** window) {
  SetStream(newStream);
  if (window == nullptr) return;
  rawSource.reset(*window);
  *window = nullptr;
}

int64_t CMimeEntity::RawEnd() const {
  return rawSource ? rawSource->GetOffset() + rawSource->GetLength() : 0;
}

void CMimeEntity::ParseHeaders() {
  if (headersSplit) return;
  if (!rawSource || rawSource->GetLength() <= 0 || stream == nullptr || rawSource->GetOffset() < 0) return;
  headersSplit = 1;
  const int64_t start = rawSource->GetOffset();
  const int32_t rawLength = rawSource->GetLength();
  int32_t request = std::min(kHeaderWindow, rawLength);
  const char* data = nullptr;
  int32_t searched = 0;
  const char* found = nullptr;
  for (;;) {
    int32_t available = 0;
    data = stream->GetBytesAt(start, request, &available);
    if (data == nullptr) return;
    searched = std::min(available, rawLength);
    // A window that begins with a line break has no header block, whichever line ends
    // the message uses.
    found = (searched > 0 && data[0] == '\n') ? data : FindHeaderBodySeparator(data, searched);
    // The separator search leaves a blank line at the very end of its bytes for a larger
    // window; with the whole entity in view there is no larger window to wait for.
    if (found == nullptr && searched == rawLength) found = MemFind(data, searched, "\r\n\r\n", 4);
    if (found != nullptr || available < request || request >= rawLength) break;
    // Grows by half again: a hostile header of many megabytes is searched a bounded
    // number of times instead of once per 16 KB.
    int64_t next = static_cast<int64_t>(request) + std::max<int64_t>(kHeaderWindow, request / 2);
    request = static_cast<int32_t>(std::min<int64_t>(next, rawLength));
  }
  int32_t headerLength = 0;
  if (found != nullptr) {
    const char* run = found;
    while (run > data && IsLineBreak(run[-1])) --run;
    headerLength = static_cast<int32_t>(run - data);
    int32_t runEnd = static_cast<int32_t>(found - data);
    while (runEnd < searched && IsLineBreak(data[runEnd])) ++runEnd;
    int32_t skip = 1;
    int32_t left = searched - headerLength;
    if (left >= 4 && std::memcmp(run, "\r\n\r\n", 4) == 0) skip = 4;
    else if (left >= 2 && (std::memcmp(run, "\r\n", 2) == 0 || std::memcmp(run, "\n\n", 2) == 0)) skip = 2;
    // Line breaks behind the blank line are body, also when nothing else follows them: a
    // body of empty lines is data that the relay must pass on. In a part, though, the
    // last line break belongs to the delimiter that follows, so that one alone is none.
    const int32_t rest = rawLength - headerLength - skip;
    const bool delimiterBreakOnly =
        parent != nullptr && runEnd >= searched &&
        (rest == 1 || (rest == 2 && headerLength + skip < searched && run[skip] == '\r'));
    bodyOffset = rest <= 0 || delimiterBreakOnly ? -1 : start + headerLength + skip;
  } else {
    const char* firstLf = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(searched)));
    int32_t lineLength = firstLf ? static_cast<int32_t>(firstLf - data) : searched;
    if (std::memchr(data, ':', static_cast<size_t>(lineLength)) != nullptr) {
      headerLength = searched;
      while (headerLength > 0 && IsLineBreak(data[headerLength - 1])) --headerLength;
      bodyOffset = -1;
    } else {
      headerLength = 0;
      bodyOffset = start;
    }
  }
  bodyStart = bodyOffset;
  headerBlock = std::make_unique<CFileTextSpan>(start, headerLength);
  headerLines = std::make_unique<CHeaderLines>();
  const int32_t bound = Root()->headerFieldBound;
  headerLines->SetMaxParts(bound);
  headerLines->SetBytes(headerLength, data, true);
  headerTailAt = bound >= 0 && headerLines->GetPartCount() >= bound ? HeaderTailOffset(*headerLines) : -1;
}

void CMimeEntity::BoundHeaderFields(int32_t bound) {
  headerFieldBound = bound;
  // A split made before the bound was known is made again, bounded, when next asked;
  // an edited header keeps its split (its edits live in it).
  if (headersSplit != 0 && headerLines && bound >= 0 && headerLines->GetPartCount() > bound && !HeaderIsEdited()) {
    headersSplit = 0;
  }
}

bool CMimeEntity::HeaderFieldsPastBound() {
  ParseHeaders();
  return headerTailAt >= 0;
}

// Finds the next delimiter ("--" and the boundary) at or after `from` and before the end
// of the raw source; answers the offset of its "--", or -1. forward accepts ';' after the
// boundary as well (the walk's first search).
int64_t CMimeEntity::FindDelimiter(int64_t from, bool forward, int64_t* boundaryAt) {
  const char* b = GetBoundary();
  if (b == nullptr || stream == nullptr) return -1;
  const int32_t length = static_cast<int32_t>(std::strlen(b));
  if (length == 0 || length > kLongestBoundary) return -1;
  const int64_t end = RawEnd();
  int64_t windowStart = from;
  while (windowStart < end) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(kMimeWindow, end - windowStart));
    int32_t available = 0;
    const char* window = stream->GetBytesAt(windowStart, want, &available);
    if (window == nullptr || available <= 0) return -1;
    available = std::min(available, want);
    const bool reachesEnd = windowStart + available >= end;
    // A zero byte ends the search in this window. It is looked for only as far as a
    // delimiter found is read: a window holds thousands of short parts, and a scan of the
    // whole window for each would make the parts cost the square of their number.
    int32_t zeroAt = -1;
    int32_t checkedTo = 0;
    int64_t restartAt = -1;
    const char* position = window;
    const char* const windowEnd = window + available;
    while (position < windowEnd) {
      const char* hit = static_cast<const char*>(
          memmem(position, static_cast<size_t>(windowEnd - position), b, static_cast<size_t>(length)));
      if (hit == nullptr) break;
      position = hit + 1;
      int32_t at = static_cast<int32_t>(hit - window);
      int32_t after = at + length;
      const int32_t need = std::min(after + 2, available);
      if (zeroAt < 0 && checkedTo < need) {
        const void* zero = std::memchr(window + checkedTo, 0, static_cast<size_t>(need - checkedTo));
        if (zero != nullptr) zeroAt = static_cast<int32_t>(static_cast<const char*>(zero) - window);
        checkedTo = need;
      }
      if (zeroAt >= 0 && after > zeroAt) break;
      // The bytes known to come before any zero: all the delimiter needs to be judged.
      const int32_t searchable = zeroAt >= 0 ? zeroAt : need;
      int64_t hitOffset = windowStart + at;
      if (hitOffset - 2 < from) continue;
      if (at < 3 && windowStart > from) continue;  // seen whole in the window before
      if (at < 2 || hit[-1] != '-' || hit[-2] != '-') continue;
      if (at >= 3 && hit[-3] == '-') continue;
      if (after + 2 > searchable && !reachesEnd) {
        restartAt = hitOffset - 3;  // read again so that the delimiter's end is in view
        break;
      }
      char c1 = after < searchable ? window[after] : 0;
      char c2 = after + 1 < searchable ? window[after + 1] : 0;
      bool accepted = c1 == '\r' || c1 == '\n' || (c1 == '-' && c2 == '-') || (forward && c1 == ';');
      if (!accepted) continue;
      if (boundaryAt != nullptr) *boundaryAt = hitOffset;
      return hitOffset - 2;
    }
    if (reachesEnd && restartAt < 0) return -1;
    int64_t next = restartAt >= 0 ? restartAt : windowStart + kMimeWindow - 8 - length;
    windowStart = std::max(next, windowStart + 1);
  }
  return -1;
}

CMimePart* CMimeEntity::ParseNextSubPart(int32_t flags) {
  ParseHeaders();
  if (GetContentType() == nullptr || !IsMultipart(flags & kWalkMessages) || bodyOffset == -1 ||
      !headerLines || headerLines->GetPartCount() == 0 || stream == nullptr) {
    return nullptr;
  }
  if (GetDepth() >= kMaxMimeDepth || PartsBoundReached()) {
    // Unless only the closing delimiter is left, parts stay unparsed behind the bound.
    if (!closingSeen && !ClosingDelimiterAt(bodyOffset)) Root()->partsUnread = 1;
    return nullptr;
  }
  const int64_t end = RawEnd();
  if (IsMessageRfc822()) {
    ++Root()->partCount;
    auto part = std::make_unique<CMimePart>();
    part->rawSource = std::make_unique<CFileTextSpan>(bodyOffset, static_cast<int32_t>(end - bodyOffset));
    part->delimiterBreak.Empty();
    bodyOffset = -1;
    CMimePart* made = part.get();
    InsertSubPart(part.release(), -1);
    made->GetContentType();
    return made;
  }
  if (closingSeen) return nullptr;
  int64_t skippedFrom = -1;
  for (;;) {
    int64_t boundaryAt = 0;
    int64_t delimiter = FindDelimiter(bodyOffset, true, &boundaryAt);
    // Skipped delimiter lines that no part follows stay in the raw rest.
    auto keepSkipped = [&]() {
      if (skippedFrom >= 0) bodyOffset = skippedFrom;
      return nullptr;
    };
    if (delimiter < 0) return keepSkipped();
    if (preambleOffset < 0 && subParts.empty() && bodyOffset == bodyStart && delimiter > bodyOffset) {
      preambleOffset = bodyOffset;
      preambleLength = delimiter - bodyOffset;
    }
    const int32_t length = static_cast<int32_t>(std::strlen(GetBoundary()));
    int64_t after = boundaryAt + length;
    int32_t available = 0;
    int32_t look = static_cast<int32_t>(std::min<int64_t>(kLongestDelimiterLine, end - after));
    const char* rest = look > 0 ? stream->GetBytesAt(after, look, &available) : nullptr;
    available = std::min(available, look);
    if (rest != nullptr && available >= 2 && rest[0] == '-' && rest[1] == '-') {
      closingSeen = 1;
      bodyOffset = delimiter;
      return keepSkipped();
    }
    // The part begins behind the line break of its delimiter line (CR LF, or a lone LF
    // in mail stored with Unix line ends).
    int32_t lineBreak = 0;
    if (rest != nullptr) {
      const char* lf = static_cast<const char*>(std::memchr(rest, '\n', static_cast<size_t>(available)));
      if (lf != nullptr) lineBreak = static_cast<int32_t>(lf - rest) + 1;
      else if (available > 0 && rest[0] == '\r') lineBreak = 1;
    }
    CStr breakBytes(lineBreak, rest);
    int64_t start = after + lineBreak;
    if (start >= end) {
      // A delimiter line that ends the entity opens no part; its bytes stay in the raw
      // rest, which output copies.
      closingSeen = 1;
      bodyOffset = delimiter;
      return keepSkipped();
    }
    int64_t next = FindDelimiter(start, false, nullptr);
    if (next == start) {
      // Two delimiter lines in a row enclose no part; the first is written again in
      // front of the next part's delimiter line.
      if (skippedFrom < 0) skippedFrom = delimiter;
      bodyOffset = next;
      continue;
    }
    // The part that reaches the bound holds the rest of the multipart as one leaf: its
    // delimiters are no more searched for, and the bytes stay whole for output.
    ++Root()->partCount;
    if (PartsBoundReached()) {
      if (next >= 0 && !ClosingDelimiterAt(next)) Root()->partsUnread = 1;
      next = -1;
    }
    int64_t partEnd = next >= 0 ? next : end;
    bodyOffset = next >= 0 ? next : -1;
    auto part = std::make_unique<CMimePart>();
    part->rawSource = std::make_unique<CFileTextSpan>(start, static_cast<int32_t>(partEnd - start));
    part->delimiterBreak = breakBytes;
    if (skippedFrom >= 0) {
      int32_t count = static_cast<int32_t>(delimiter - skippedFrom);
      int32_t got = 0;
      const char* skipped = stream->GetBytesAt(skippedFrom, count, &got);
      if (skipped != nullptr) part->delimiterLeadIn.SetBytes(std::min(got, count), skipped);
    }
    CMimePart* made = part.get();
    InsertSubPart(part.release(), -1);
    made->GetContentType();
    return (flags & kAttachExpandTnef) != 0 ? ReplaceTnefPart(made) : made;
  }
}

// A TNEF part gives way to the attachments it holds; one that holds none stays.
CMimePart* CMimeEntity::ReplaceTnefPart(CMimePart* part) {
  if (!part->IsTnef()) return part;
  CMimePart* first = ExpandTnef(part);
  if (first == part) return part;
  for (int32_t i = 0; i < GetSubPartCount(); ++i) {
    if (GetSubPartAt(i) == part) {
      delete TakeSubPartAt(i);
      break;
    }
  }
  return first;
}

bool CMimeEntity::ClosingDelimiterAt(int64_t offset) {
  const char* own = GetBoundary();
  if (own == nullptr || offset < 0 || stream == nullptr) return false;
  const int32_t length = static_cast<int32_t>(std::strlen(own));
  const int32_t need = length + 4;
  if (offset + need > RawEnd()) return false;
  int32_t available = 0;
  const char* bytes = stream->GetBytesAt(offset, need, &available);
  return bytes != nullptr && available >= need && std::memcmp(bytes, "--", 2) == 0 &&
         std::memcmp(bytes + 2, own, static_cast<size_t>(length)) == 0 && std::memcmp(bytes + 2 + length, "--", 2) == 0;
}

bool CMimeEntity::IsSeenWhole() {
  ParseMultipartsBelow(*this, GetDepth());
  return Root()->partsUnread == 0;
}

CMimePart* CMimeEntity::GetFirstSubPart(int32_t flags) {
  walkPosition = 0;
  if (!subParts.empty()) return subParts.front().get();
  return ParseNextSubPart(flags);
}

CMimePart* CMimeEntity::GetNextSubPart(CMimePart* part, int32_t flags) {
  // Walks ask for the part after the one they got last: the remembered position makes
  // each step constant time, so a message of many parts is not walked in square time.
  size_t count = subParts.size();
  size_t at = walkPosition < count && subParts[walkPosition].get() == part ? walkPosition : count;
  for (size_t i = 0; at == count && i < count; ++i) {
    if (subParts[i].get() == part) at = i;
  }
  if (at + 1 < count) {
    walkPosition = at + 1;
    return subParts[at + 1].get();
  }
  CMimePart* next = ParseNextSubPart(flags);
  if (next != nullptr) walkPosition = subParts.size() - 1;
  return next;
}

// Sets the body window of a leaf up. Multiparts keep theirs unset: their bytes are
// written through their parts and the raw rest.
bool CMimeEntity::SetUpBody(bool forRead) {
  (void)forRead;
  if (body) return true;
  ParseHeaders();
  if (bodyOffset == -1 || !rawSource) return false;
  if (IsMultipart(kWalkMessages)) return false;
  int64_t end = RawEnd();
  body = std::make_unique<CFileTextSpan>(bodyOffset, static_cast<int32_t>(end - bodyOffset));
  bodyOffset = -1;
  return true;
}

int32_t CMimeEntity::GetContentLength() {
  if (SetUpBody(false)) return body->GetLength();
  if (IsMultipart(kWalkMessages) && bodyStart >= 0) return static_cast<int32_t>(RawEnd() - bodyStart);
  return 0;
}

const char* CMimeEntity::GetContentData() {
  if (SetUpBody(false)) return body->LoadData(stream, nullptr);
  int32_t length = GetContentLength();
  if (length <= 0 || stream == nullptr) return nullptr;
  int32_t available = 0;
  const char* data = stream->GetBytesAt(bodyStart, length, &available);
  return available == length ? data : nullptr;
}

std::unique_ptr<CStr> CMimeEntity::ReadContent(int32_t offset, int32_t length) {
  int64_t from = 0;
  int32_t total = 0;
  bool held = false;
  if (SetUpBody(true)) {
    held = body->HoldsText();
    from = body->GetOffset();
    total = body->GetLength();
  } else if (IsMultipart(kWalkMessages) && bodyStart >= 0) {
    from = bodyStart;
    total = static_cast<int32_t>(RawEnd() - bodyStart);
  } else {
    return nullptr;
  }
  if (offset < 0) offset = 0;
  if (offset >= total && !(offset == total && edits && edits->GetCount() > 0)) return nullptr;
  int32_t n = (length < 0 || length > total - offset) ? total - offset : length;
  auto out = std::make_unique<CStr>();
  if (held) {
    out->SetBytes(n, body->GetData() + offset);
    return out;
  }
  const char* bytes = n > 0 ? stream->GetBytesAt(from + offset, n, &n) : "";
  if (bytes == nullptr) return nullptr;
  ContentEditCursor editCursor;
  ApplyContentEdits(body ? edits.get() : nullptr, offset, n, bytes, offset + n >= total, editCursor, *out);
  if (out->GetLength() == 0) return nullptr;
  return out;
}

std::unique_ptr<CStr> CMimeEntity::ReadRawRange(int64_t offset, int32_t length) {
  if (!rawSource || stream == nullptr || offset < 0) return nullptr;
  int64_t size = rawSource->GetLength();
  if (offset > size) return nullptr;
  if (length < 0 || length > size - offset) length = static_cast<int32_t>(size - offset);
  int32_t available = 0;
  const char* bytes = stream->GetBytesAt(rawSource->GetOffset() + offset, length, &available);
  if (bytes == nullptr) return nullptr;
  return std::make_unique<CStr>(std::min(available, length), bytes);
}

void CMimeEntity::SetBodyWindow(int32_t length, int64_t offset) {
  body = std::make_unique<CFileTextSpan>(offset, length);
  int64_t after = offset + length;
  bodyOffset = (rawSource && after < RawEnd() && after >= rawSource->GetOffset()) ? after : -1;
}
