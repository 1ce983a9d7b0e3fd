// What a list of requested byte ranges selects from an entity of known length, and how
// a partial response frames it: the one rule that the response header and the body
// source both follow, so that the header always describes the body that is sent.
//
// Interface:
//   CByteRangeSelection::Resolve(list, entityLength) -> outcome:
//     kRangesIgnored       no list, an entity of unknown (negative) or zero length: the
//                          whole entity is sent with 200;
//     kRangesUnsatisfiable no pair overlaps the entity: 416 with "bytes */<length>";
//     kRangesSatisfiable   206 with the selected ranges (GetCount, GetAt: absolute and
//                          inclusive, inside the entity).
//   IsMultipart()          more than one range: the body is "multipart/byteranges";
//   AppendContentRange(index, out)   "<first>-<last>/<length>";
//   AppendMultipartType(out)         "multipart/byteranges; boundary=<boundary>";
//   AppendPartHead(index, contentType, out)  CR LF "--" boundary CR LF, the part's
//                          Content-Type (when given) and Content-Range lines, CR LF;
//   AppendClosing(out)     CR LF "--" boundary "--" CR LF;
//   BodyLength(contentType)  the bytes of the body: the single range's length, or the
//                          whole multipart body with every head and the closing line.
//
// Rules (RFC 9110 section 14): a last position at or past the end means the end; a
// suffix longer than the entity means the whole entity; a range whose first position is
// at or past the end is left out. When the selected ranges overlap they are merged into
// ascending order, so that no request can make the body larger than the entity
// (overlapping "0-" repeated is the classic amplification); ranges that do not overlap
// keep the client's order.
#ifndef SHARED_WEB_HTTP_BYTE_RANGE_SELECTION_H
#define SHARED_WEB_HTTP_BYTE_RANGE_SELECTION_H

#include <cstdint>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/web/http/byte_range_list.h"

class CByteRangeSelection {
 public:
  enum Outcome : int32_t { kRangesIgnored = 0, kRangesUnsatisfiable = 1, kRangesSatisfiable = 2 };

  Outcome Resolve(const CByteRangeList* list, int64_t entityLength);

  Outcome GetOutcome() const { return outcome; }
  int64_t GetEntityLength() const { return entityLength; }
  int32_t GetCount() const { return static_cast<int32_t>(selected.size()); }
  const SByteRange& GetAt(int32_t index) const { return selected[static_cast<size_t>(index)]; }
  bool IsMultipart() const { return outcome == kRangesSatisfiable && selected.size() > 1; }

  void AppendContentRange(int32_t index, CStr& out) const;
  void AppendMultipartType(CStr& out) const;
  void AppendPartHead(int32_t index, const char* contentType, CStr& out) const;
  void AppendClosing(CStr& out) const;
  int64_t BodyLength(const char* contentType) const;

 private:
  void MergeIfOverlapping();

  Outcome outcome = kRangesIgnored;
  int64_t entityLength = -1;
  std::vector<SByteRange> selected;
  CStr boundary;
};

#endif  // SHARED_WEB_HTTP_BYTE_RANGE_SELECTION_H
