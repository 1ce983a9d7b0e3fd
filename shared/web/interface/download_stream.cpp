// CDownloadStream: a store item's bytes streamed into the send buffer (see
// download_stream.h).
#include "shared/web/interface/download_stream.h"

#include <algorithm>
#include <cstdio>

CDownloadStream::CDownloadStream(std::unique_ptr<CDiskFile> openFile, int64_t length)
    : file(std::move(openFile)), remaining(length) {}

CDownloadStream::~CDownloadStream() {
  if (file != nullptr) file->Close();
}

int32_t CDownloadStream::Fill(CSendBuffer& buffer) {
  if (file == nullptr || !file->IsOpen()) return 0;
  size_t read = 0;
  if (remaining > 0) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(remaining, kPieceSize));
    char* space = buffer.AppendSpace(want);
    if (space != nullptr) read = fread(space, 1, static_cast<size_t>(want), file->GetFile());
    buffer.CommitAppended(static_cast<int32_t>(read));
    remaining -= static_cast<int64_t>(read);
  }
  if (read == 0) {
    file->Close();
    // The head promised more than the file gave: only closing tells the client.
    if (remaining > 0) buffer.closeAfterSend = 1;
    return 0;
  }
  return 1;
}
