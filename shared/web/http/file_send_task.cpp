// CFileSendTask: the file read range by range into the send buffer.
#include "shared/web/http/file_send_task.h"

#include <algorithm>
#include <cstdio>

#include "shared/web/http/regular_file_open.h"

// The body is held as a plan of ranges with one cursor, rangeIndex and rangeOffset, running over
// it. SetBytesToSend or SelectRanges lays out the plan before sending starts. Fill and
// NextFileRegion both find their place through CurrentRange, which is why buffered pieces and
// regions can alternate without losing or repeating bytes. filePosition follows the stream
// separately, because FileRegionSent advances only the cursor.
CFileSendTask::~CFileSendTask() { file.Close(); }

bool CFileSendTask::OpenFile(const char* path) {
  filePosition = -1;
  if (!OpenRegularFileForReading(file, path, &status)) return false;
  filePosition = 0;
  return true;
}

void CFileSendTask::SetBytesToSend(int64_t count) {
  bytesToSend = std::max<int64_t>(count, 0);
  plan.clear();
  multipart = false;
  // A count of zero leaves the plan empty, so the first Fill finishes at once.
  if (bytesToSend > 0) plan.push_back(SByteRange{0, bytesToSend - 1});
}

CByteRangeSelection::Outcome CFileSendTask::SelectRanges(int64_t entityLength,
                                                         const char* contentType) {
  const CByteRangeSelection::Outcome outcome = selection.Resolve(rangeList.get(), entityLength);
  if (outcome == CByteRangeSelection::kRangesIgnored) {
    SetBytesToSend(entityLength);
    return outcome;
  }
  // Empties the plan and zeroes the sum built below, which counts file bytes without part heads:
  // ranges 0-0, 299999-299999 and 140000-150000 give 1 + 1 + 10001 = 10003.
  SetBytesToSend(0);
  if (outcome == CByteRangeSelection::kRangesUnsatisfiable) return outcome;
  for (int32_t i = 0; i < selection.GetCount(); ++i) {
    const SByteRange& range = selection.GetAt(i);
    plan.push_back(range);
    bytesToSend += range.last - range.first + 1;
  }
  multipart = selection.IsMultipart();
  partContentType.AssignCString(contentType);
  return outcome;
}

// Returns 0 so that Fill can pass it on as its own end-of-body answer.
int32_t CFileSendTask::EndShort(CSendBuffer& buffer) {
  finished = true;
  file.Close();
  buffer.closeAfterSend = 1;
  return 0;
}

int32_t CFileSendTask::ReadPiece(int32_t want, CSendBuffer& buffer) {
  // The file's bytes go straight into the send buffer: a body is copied once on its way
  // from the file to the socket, not once more through a transfer block.
  char* space = buffer.AppendSpace(want);
  if (space == nullptr || !file.IsOpen()) return 0;  // ends the body short
  const size_t got = fread(space, 1, static_cast<size_t>(want), file.GetFile());
  buffer.CommitAppended(static_cast<int32_t>(got));
  filePosition = got > 0 ? filePosition + static_cast<int64_t>(got) : -1;
  return static_cast<int32_t>(got);
}

const SByteRange* CFileSendTask::CurrentRange(CSendBuffer& buffer, int64_t* remaining) {
  while (rangeIndex < plan.size()) {
    const SByteRange& range = plan[rangeIndex];
    const int64_t length = range.last - range.first + 1;
    // A completed range is passed on the next call, not when its last byte goes out, so a
    // 300000-byte body takes Fills of 131072, 131072, 37856 and then 0.
    if (rangeOffset >= length) {
      ++rangeIndex;
      rangeOffset = 0;
      rangeStarted = false;
      continue;
    }
    // Fill and NextFileRegion may both ask for the same range; the flag keeps its part head from
    // being appended twice.
    if (!rangeStarted) {
      if (multipart) {
        selection.AppendPartHead(static_cast<int32_t>(rangeIndex),
                                 partContentType.GetTextOrEmpty(), buffer);
      }
      rangeStarted = true;
    }
    *remaining = length - rangeOffset;
    return &range;
  }
  return nullptr;
}

int32_t CFileSendTask::Fill(CSendBuffer& buffer) {
  if (finished) return 0;
  int64_t remaining = 0;
  const SByteRange* range = CurrentRange(buffer, &remaining);
  if (range == nullptr) {
    if (multipart) selection.AppendClosing(buffer);
    finished = true;
    file.Close();
    return 0;
  }
  if (!file.IsOpen()) return EndShort(buffer);
  const int64_t position = range->first + rangeOffset;
  // After a region of 70000 bytes the cursor is at 70000 while filePosition is still 0, so the
  // stream must seek first.
  if (position != filePosition) {
    if (file.Seek(position, SEEK_SET) != 0) return EndShort(buffer);
    filePosition = position;
  }
  const int32_t want = static_cast<int32_t>(std::min<int64_t>(kPieceSize, remaining));
  const int32_t got = ReadPiece(want, buffer);
  // A read shorter than want still counts as progress; only an empty one ends the body.
  if (got <= 0) return EndShort(buffer);
  rangeOffset += got;
  bytesDelivered += got;
  return 1;
}

bool CFileSendTask::NextFileRegion(CSendBuffer& buffer, SFileRegion* region) {
  if (finished || regionsRefused || !file.IsOpen()) return false;
  int64_t remaining = 0;
  const SByteRange* range = CurrentRange(buffer, &remaining);
  // After the last range Fill finishes the body (a multipart body's closing line).
  if (range == nullptr) return false;
  region->descriptor = FsStreamDescriptor(file.GetFile());
  // Offering a region moves nothing; after a partial send the rest is offered again.
  region->offset = range->first + rangeOffset;
  region->length = remaining;
  return region->descriptor >= 0;
}

void CFileSendTask::FileRegionSent(int64_t count) {
  if (count <= 0) return;
  rangeOffset += count;
  bytesDelivered += count;
}

void CFileSendTask::FileRegionFailed(CSendBuffer& buffer, bool unsupported) {
  // The cursor stays put, so Fill resumes at the same byte.
  if (unsupported) {
    regionsRefused = true;
    return;
  }
  EndShort(buffer);
}
