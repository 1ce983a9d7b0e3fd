// Byte-range resolution against an entity and the multipart/byteranges framing.
#include "shared/web/http/byte_range_selection.h"

#include <algorithm>
#include <cstring>

#include "shared/web/http/header_field_text.h"

// Turns requested ranges into absolute ones inside an entity and writes the text that frames them
// in a response. Resolve has to run first: it resets the state, clips or drops each pair, merges
// overlaps and copies the list's boundary, and the other methods read what it stored. BodyLength
// measures heads made by AppendPartHead itself, so its total fits the framing as long as both get
// the same content type.
CByteRangeSelection::Outcome CByteRangeSelection::Resolve(const CByteRangeList* list,
                                                          int64_t length) {
  selected.clear();
  boundary.Empty();
  entityLength = length;
  outcome = kRangesIgnored;
  // A zero-length entity has no byte a range could name: it is simply sent whole.
  if (list == nullptr || list->GetCount() == 0 || length <= 0) return outcome;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    const SByteRange& wanted = list->GetAt(i);
    SByteRange range;
    if (wanted.first < 0) {
      // -first cannot overflow: the parser never stores INT64_MIN.
      const int64_t suffix = -wanted.first;
      // With a length of 1000, a suffix of 300 gives 700-999 and one of 5000 gives 0-999.
      range.first = suffix >= length ? 0 : length - suffix;
      range.last = length - 1;
    } else {
      // The INT64_MAX stored for "-0" is dropped here too, as no length can exceed it.
      if (wanted.first >= length) continue;
      range.first = wanted.first;
      range.last = wanted.last < 0 || wanted.last >= length ? length - 1 : wanted.last;
      if (range.last < range.first) continue;  // only a list built by hand can say this
    }
    selected.push_back(range);
  }
  if (selected.empty()) {
    outcome = kRangesUnsatisfiable;
    return outcome;
  }
  MergeIfOverlapping();
  boundary.Assign(list->GetBoundary());
  outcome = kRangesSatisfiable;
  return outcome;
}

void CByteRangeSelection::MergeIfOverlapping() {
  // A copy is sorted so that the client's order survives when nothing overlaps. Checking
  // neighbours is enough: in ascending order, a range that overlaps a later one also overlaps the
  // one right after it.
  std::vector<SByteRange> sorted = selected;
  std::sort(sorted.begin(), sorted.end(),
            [](const SByteRange& a, const SByteRange& b) { return a.first < b.first; });
  bool overlap = false;
  for (size_t i = 1; i < sorted.size(); ++i) overlap |= sorted[i].first <= sorted[i - 1].last;
  if (!overlap) return;
  selected.clear();
  for (const SByteRange& range : sorted) {
    // The + 1 joins ranges that merely touch, but only once an overlap exists: 0-99, 50-149,
    // 150-199 become 0-199, while 0-99, 100-199 alone stay two parts.
    if (!selected.empty() && range.first <= selected.back().last + 1) {
      selected.back().last = std::max(selected.back().last, range.last);
    } else {
      selected.push_back(range);
    }
  }
}

void CByteRangeSelection::AppendContentRange(int32_t index, CStr& out) const {
  const SByteRange& range = GetAt(index);
  out.AppendInt64(range.first);
  out.AppendChar('-');
  out.AppendInt64(range.last);
  out.AppendChar('/');
  out.AppendInt64(entityLength);
}

void CByteRangeSelection::AppendMultipartType(CStr& out) const {
  out.Append("multipart/byteranges; boundary=");
  out.AppendCStr(boundary);
}

void CByteRangeSelection::AppendPartHead(int32_t index, const char* contentType,
                                         CStr& out) const {
  out.Append("\r\n--");
  out.AppendCStr(boundary);
  out.Append("\r\n");
  if (contentType != nullptr && *contentType != 0) {
    out.Append("Content-Type: ");
    AppendHTTPFieldValue(out, static_cast<int32_t>(strlen(contentType)), contentType);
    out.Append("\r\n");
  }
  out.Append("Content-Range: bytes ");
  AppendContentRange(index, out);
  out.Append("\r\n\r\n");
}

void CByteRangeSelection::AppendClosing(CStr& out) const {
  out.Append("\r\n--");
  out.AppendCStr(boundary);
  out.Append("--\r\n");
}

int64_t CByteRangeSelection::BodyLength(const char* contentType) const {
  // Zero also covers ignored ranges, where the whole entity is sent, so a caller has to look at
  // the outcome first.
  if (outcome != kRangesSatisfiable) return 0;
  if (!IsMultipart()) return GetAt(0).last - GetAt(0).first + 1;
  int64_t total = 0;
  CStr framing;
  for (int32_t i = 0; i < GetCount(); ++i) {
    framing.Empty();
    AppendPartHead(i, contentType, framing);
    total += framing.GetLength() + (GetAt(i).last - GetAt(i).first + 1);
  }
  framing.Empty();
  AppendClosing(framing);
  return total + framing.GetLength();
}
