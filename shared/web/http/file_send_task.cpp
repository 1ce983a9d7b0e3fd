// CFileSendTask: the file read range by range into the send buffer.
#include "shared/web/http/file_send_task.h"

#include <algorithm>
#include <cstdio>

CFileSendTask::~CFileSendTask() { file.Close(); }

bool CFileSendTask::OpenFile(const char* path) {
  file.Close();
  status = FileStatus{};
  // Only regular files: opening a FIFO would block the main loop, and a device or a
  // folder has no length to promise.
  FileStatus before;
  if (path == nullptr || FsStat(path, &before) != FsError::kNone ||
      !IsRegularMode(before.mode)) {
    return false;
  }
  if (!file.OpenPath(path, 0)) return false;
  // The open file is what counts: the path may have been replaced since the check.
  if (FsStreamStatus(file.GetFile(), &status) != FsError::kNone || !IsRegularMode(status.mode)) {
    file.Close();
    status = FileStatus{};
    return false;
  }
  return true;
}

void CFileSendTask::SetBytesToSend(int64_t count) {
  bytesToSend = std::max<int64_t>(count, 0);
  plan.clear();
  multipart = false;
  if (bytesToSend > 0) plan.push_back(SByteRange{0, bytesToSend - 1});
}

CByteRangeSelection::Outcome CFileSendTask::SelectRanges(int64_t entityLength,
                                                         const char* contentType) {
  const CByteRangeSelection::Outcome outcome = selection.Resolve(rangeList.get(), entityLength);
  if (outcome == CByteRangeSelection::kRangesIgnored) {
    SetBytesToSend(entityLength);
    return outcome;
  }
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

int32_t CFileSendTask::EndShort(CSendBuffer& buffer) {
  finished = true;
  file.Close();
  buffer.closeAfterSend = 1;
  return 0;
}

int32_t CFileSendTask::Fill(CSendBuffer& buffer) {
  if (finished) return 0;
  while (rangeIndex < plan.size()) {
    const SByteRange& range = plan[rangeIndex];
    const int64_t length = range.last - range.first + 1;
    if (rangeOffset >= length) {
      ++rangeIndex;
      rangeOffset = 0;
      rangeStarted = false;
      continue;
    }
    if (!rangeStarted) {
      if (multipart) {
        selection.AppendPartHead(static_cast<int32_t>(rangeIndex),
                                 partContentType.GetTextOrEmpty(), buffer);
      }
      if (!file.IsOpen() || file.Seek(range.first, SEEK_SET) != 0) return EndShort(buffer);
      rangeStarted = true;
    }
    const int32_t want =
        static_cast<int32_t>(std::min<int64_t>(kPieceSize, length - rangeOffset));
    const int32_t got = file.ReadInto(want, buffer);
    if (got <= 0) return EndShort(buffer);
    rangeOffset += got;
    bytesDelivered += got;
    return 1;
  }
  if (multipart) selection.AppendClosing(buffer);
  finished = true;
  file.Close();
  return 0;
}
