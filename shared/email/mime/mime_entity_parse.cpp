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

// Where the lines past a bounded split begin in its text: behind the field at lastField
// and its line breaks (at 0 for no field); -1 when none are left.
int32_t HeaderTailOffset(const CHeaderLines& lines, int32_t lastField) {
  int32_t at = 0;
  if (lastField >= 0) {
    const char* last = lines.GetPartAt(lastField);
    if (last == nullptr) return -1;
    at = static_cast<int32_t>(last - lines.GetData()) + static_cast<int32_t>(std::strlen(last)) + 1;
  }
  while (at < lines.GetLength() && IsLineBreak(lines.GetData()[at])) ++at;
  return at < lines.GetLength() ? at : -1;
}

// The first pattern at or after from and before to (stream offsets), read a window at a
// time so that each byte is searched once; -1 when there is none.
int64_t FindInStream(CByteStream& stream, int64_t from, int64_t to, const char* pattern, int32_t length) {
  while (to - from >= length) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(kMimeWindow, to - from));
    int32_t available = 0;
    const char* window = stream.GetBytesAt(from, want, &available);
    available = std::min(available, want);
    if (window == nullptr || available < length) return -1;
    const char* hit = static_cast<const char*>(memmem(window, static_cast<size_t>(available), pattern,
                                                      static_cast<size_t>(length)));
    if (hit != nullptr) return from + (hit - window);
    from += available - (length - 1);
  }
  return -1;
}

// Where the run of line breaks that ends at `end` begins, no further back than floor.
int64_t LineBreaksBefore(CByteStream& stream, int64_t floor, int64_t end) {
  int64_t at = end;
  while (at > floor) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(kMimeWindow, at - floor));
    int32_t available = 0;
    const char* window = stream.GetBytesAt(at - want, want, &available);
    if (window == nullptr || available < want) return at;
    int32_t i = want;
    while (i > 0 && IsLineBreak(window[i - 1])) --i;
    at -= want - i;
    if (i > 0) break;
  }
  return at;
}

// Where the run of line breaks that begins at from ends, no further than to.
int64_t LineBreaksFrom(CByteStream& stream, int64_t from, int64_t to) {
  int64_t at = from;
  while (at < to) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(kMimeWindow, to - at));
    int32_t available = 0;
    const char* window = stream.GetBytesAt(at, want, &available);
    available = std::min(available, want);
    if (window == nullptr || available <= 0) break;
    int32_t i = 0;
    while (i < available && IsLineBreak(window[i])) ++i;
    at += i;
    if (i < available) break;
  }
  return at;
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

bool CMimeEntity::StartHeaderSplit() {
  if (headersSplit) return false;
  if (!rawSource || rawSource->GetLength() <= 0 || stream == nullptr || rawSource->GetOffset() < 0) return false;
  headersSplit = 1;
  return true;
}

void CMimeEntity::ParseHeaders() {
  if (!StartHeaderSplit()) return;
  // Split again under a bound: where the block ends and where the walk stands are kept.
  if (headerBlock && headerBlock->GetOffset() == rawSource->GetOffset() &&
      headerBlock->GetLength() <= rawSource->GetLength()) {
    SplitHeaderBlock();
    return;
  }
  int32_t headerLength = 0;
  int64_t bodyAt = -1;
  if (!LocateHeaderEnd(headerLength, bodyAt)) return;
  UseHeaderBlock(headerLength, bodyAt);
}

bool CMimeEntity::UseSavedHeaderBlock(int64_t headerLength, int64_t bodyAt) {
  if (headerBlock || !rawSource) return false;
  const int64_t rawLength = rawSource->GetLength();
  const bool sound = headerLength >= 0 && headerLength <= rawLength &&
                     (bodyAt == -1 || (bodyAt >= headerLength && bodyAt <= rawLength));
  if (!sound || !StartHeaderSplit()) return false;
  UseHeaderBlock(static_cast<int32_t>(headerLength), bodyAt >= 0 ? rawSource->GetOffset() + bodyAt : -1);
  return true;
}

void CMimeEntity::UseHeaderBlock(int32_t headerLength, int64_t bodyAt) {
  bodyOffset = bodyAt;
  bodyStart = bodyAt;
  headerBlock = std::make_unique<CFileTextSpan>(rawSource->GetOffset(), headerLength);
  SplitHeaderBlock();
}

// The blank line is the one the header window would show: a window from the start, grown
// by half again while none is found, in which a CR LF CR LF with two bytes behind it wins
// over the first LF LF. Each byte is searched once, the windows' ends kept so that the
// answer stays theirs: a header of many megabytes costs one pass.
bool CMimeEntity::LocateHeaderEnd(int32_t& headerLength, int64_t& bodyAt) {
  const int64_t start = rawSource->GetOffset();
  const int32_t rawLength = rawSource->GetLength();
  int32_t available = 0;
  const char* head = stream->GetBytesAt(start, std::min(2, rawLength), &available);
  if (head == nullptr) return false;
  // A message that begins with a line break has no header block.
  int64_t found = (available >= 1 && head[0] == '\n') || (available >= 2 && head[0] == '\r' && head[1] == '\n') ? 0 : -1;
  int32_t searched = std::min(kHeaderWindow, rawLength);
  int64_t from = 0;
  int64_t crlfAt = -1;
  int64_t lfAt = -1;
  while (found < 0) {
    // The bytes this window adds, with the three before them that a separator may begin in.
    for (int64_t at = from; searched - at >= 2;) {
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(kMimeWindow, searched - at));
      const char* window = stream->GetBytesAt(start + at, want, &available);
      available = std::min(available, want);
      if (window == nullptr || available < 2) break;
      const char* crlf = crlfAt < 0 ? MemFind(window, available, "\r\n\r\n", 4) : nullptr;
      if (crlf != nullptr) crlfAt = at + (crlf - window);
      const char* lf = lfAt < 0 ? MemFind(window, available, "\n\n", 2) : nullptr;
      if (lf != nullptr) lfAt = at + (lf - window);
      if (at + available >= searched) break;
      at += std::max(available - 3, 1);
    }
    from = std::max<int64_t>(0, searched - 3);
    if (crlfAt >= 0 && crlfAt + 4 < searched - 1) {
      found = crlfAt;
    } else if (lfAt >= 0) {
      found = lfAt;
    } else if (searched >= rawLength) {
      // With the whole entity in view there is no larger window to wait for.
      found = crlfAt;
      break;
    } else {
      const int64_t next = static_cast<int64_t>(searched) + std::max<int64_t>(kHeaderWindow, searched / 2);
      searched = static_cast<int32_t>(std::min<int64_t>(next, rawLength));
    }
  }
  if (found < 0) {
    // No blank line: a first line with a colon makes all of it a header block.
    const int64_t firstLf = FindInStream(*stream, start, start + searched, "\n", 1);
    if (FindInStream(*stream, start, firstLf >= 0 ? firstLf : start + searched, ":", 1) >= 0) {
      headerLength = static_cast<int32_t>(LineBreaksBefore(*stream, start, start + searched) - start);
      bodyAt = -1;
    } else {
      headerLength = 0;
      bodyAt = start;
    }
    return true;
  }
  headerLength = static_cast<int32_t>(LineBreaksBefore(*stream, start, start + found) - start);
  const int32_t left = searched - headerLength;
  const char* run = stream->GetBytesAt(start + headerLength, std::min(left, 5), &available);
  if (run == nullptr) return false;
  available = std::min(available, std::min(left, 5));
  int32_t skip = 1;
  if (available >= 4 && std::memcmp(run, "\r\n\r\n", 4) == 0) skip = 4;
  else if (available >= 2 && (std::memcmp(run, "\r\n", 2) == 0 || std::memcmp(run, "\n\n", 2) == 0)) skip = 2;
  // Line breaks behind the blank line are body, also when nothing else follows them: a
  // body of empty lines is data that the relay must pass on. In a part, though, the
  // last line break belongs to the delimiter that follows, so that one alone is none.
  const int32_t rest = rawLength - headerLength - skip;
  const bool delimiterBreakOnly =
      parent != nullptr && (rest == 1 || (rest == 2 && available > skip && run[skip] == '\r')) &&
      LineBreaksFrom(*stream, start + found, start + searched) >= start + searched;
  bodyAt = rest <= 0 || delimiterBreakOnly ? -1 : start + headerLength + skip;
  return true;
}

// Under a field bound only the bytes that hold the bounded fields are read and split; the
// lines behind them stay in the stream, where the output reads them.
void CMimeEntity::SplitHeaderBlock() {
  const int64_t start = headerBlock->GetOffset();
  const int32_t length = headerBlock->GetLength();
  const int32_t bound = Root()->headerFieldBound;
  headerLines = std::make_unique<CHeaderLines>();
  headerTailAt = -1;
  int32_t take = bound >= 0 ? std::min(length, kHeaderWindow) : length;
  while (take > 0) {
    int32_t available = 0;
    const char* data = stream->GetBytesAt(start, take, &available);
    if (data == nullptr) return;
    const bool whole = available >= length || available < take;
    available = std::min(available, take);
    if (bound < 0 || whole) {
      headerLines->SetMaxParts(bound);
      headerLines->SetBytes(available, data, true);
      const int32_t tail = bound >= 0 && headerLines->GetPartCount() >= bound ? HeaderTailOffset(*headerLines, bound - 1) : -1;
      if (tail >= 0) headerTailAt = start + tail;
      return;
    }
    // The bounded fields are whole once a further one began within the bytes read.
    CHeaderLines probe;
    probe.SetMaxParts(bound + 1);
    probe.SetBytes(available, data, true);
    if (probe.GetPartCount() > bound) {
      const int32_t tail = HeaderTailOffset(probe, bound - 1);
      headerLines->SetMaxParts(bound);
      headerLines->SetBytes(tail, data, true);
      headerTailAt = start + tail;
      return;
    }
    take = static_cast<int32_t>(std::min<int64_t>(length, static_cast<int64_t>(take) + std::max(kHeaderWindow, take / 2)));
  }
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
