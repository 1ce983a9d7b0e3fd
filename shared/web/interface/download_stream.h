// CDownloadStream: the body of a download from the binary store, read from the open data
// file into the connection's send buffer a piece at a time, so that a large attachment
// never sits whole in memory.
//
// Interface (the CSendSource of shared/net/multiplexer/send_buffer.h):
//   CDownloadStream(file, length)  takes the opened file and the length the response
//                        head promised (the open file's size);
//   Fill(buffer)         appends at most kPieceSize bytes and answers whether bytes were
//                        read; once nothing more comes the file is closed; IsReady() is
//                        always 1.
//
// Failure: the body never runs past the promised length (a file that grew is cut there),
// and a file that ends early (it shrank, or a read failed) ends the body short with the
// connection marked to close after it, so the client never reads the next response as
// part of this one.
#ifndef SHARED_WEB_INTERFACE_DOWNLOAD_STREAM_H
#define SHARED_WEB_INTERFACE_DOWNLOAD_STREAM_H

#include <cstdint>
#include <memory>

#include "shared/base/files/disk_file.h"
#include "shared/net/multiplexer/send_buffer.h"

class CDownloadStream : public CSendSource {
 public:
  static constexpr int32_t kPieceSize = 65535;

  CDownloadStream(std::unique_ptr<CDiskFile> file, int64_t length);
  ~CDownloadStream() override;

  int32_t Fill(CSendBuffer& buffer) override;
  int32_t IsReady() override { return 1; }

 private:
  std::unique_ptr<CDiskFile> file;
  int64_t remaining;
};

#endif  // SHARED_WEB_INTERFACE_DOWNLOAD_STREAM_H
