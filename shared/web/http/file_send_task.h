// CFileSendTask: the body source that sends a file through a connection's send buffer
// piece by piece, so that a large file never sits whole in memory: the whole file (or
// its first n bytes), or the byte ranges of a partial response.
//
// Interface (the CSendSource of shared/net/multiplexer/send_buffer.h):
//   GetFile()            the task's CDiskFile; the creator opens it for reading (OpenFile
//                        does that and checks that it is a regular file);
//   OpenFile(path)       opens read-only; false (nothing open) when the path cannot be
//                        read or does not name a regular file; GetStatus() then holds
//                        the open file's size and modification time;
//   SetBytesToSend(n)    a plain body: the file's first n bytes;
//   Ranges()             the list ParseRangeHeader fills (the task owns it; the response
//                        header points at it); SelectRanges(entityLength, contentType),
//                        given the header's content length and content type, then makes
//                        the body the one the header describes for that list:
//                        the whole entity, nothing (416), one range, or every range
//                        framed as multipart/byteranges with that content type;
//   Fill(buffer)         appends the next piece (at most kPieceSize file bytes) and
//                        answers 1 while more follows; 0 once all is delivered (the file
//                        is then closed); IsReady() always answers 1;
//   NextFileRegion, FileRegionSent, FileRegionFailed  the same body as file regions,
//                        for a connection that has the kernel move file bytes to the
//                        socket: a multipart body's part heads and closing line still
//                        come through the buffer; Fill and regions may alternate;
//   GetBytesDelivered()  the file bytes handed out so far (read or sent as regions).
//
// Typical use: OpenFile, SetBytesToSend (or ParseRangeHeader into Ranges() and
// SelectRanges), write the header (Content-Length = the file's length, rangeList =
// Ranges()), then send buffer SetSource(std::move(task)); the send buffer owns it.
//
// Failure: a file that yields fewer bytes than promised (it shrank or a read failed
// while it was sent) ends the body early and marks the send buffer to close the
// connection once the bytes are out: the client sees a short body on a closing
// connection, never a body that runs into the next response. A file that grows is sent
// only up to the promised length.
//
// Security: the path is opened exactly as given. Confining it to what the client may see
// (an area's folder, a store's data files) is the caller's job and must happen before
// the path reaches this class; nothing here reads request text as a path.
#ifndef SHARED_WEB_HTTP_FILE_SEND_TASK_H
#define SHARED_WEB_HTTP_FILE_SEND_TASK_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/files/disk_file.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/file_system.h"
#include "shared/web/http/byte_range_list.h"
#include "shared/web/http/byte_range_selection.h"

class CFileSendTask : public CSendSource {
 public:
  static constexpr int32_t kPieceSize = 131072;

  CFileSendTask() = default;
  ~CFileSendTask() override;

  CDiskFile& GetFile() { return file; }
  bool OpenFile(const char* path);
  const FileStatus& GetStatus() const { return status; }

  void SetBytesToSend(int64_t count);
  std::unique_ptr<CByteRangeList>& Ranges() { return rangeList; }
  CByteRangeSelection::Outcome SelectRanges(int64_t entityLength, const char* contentType);

  int32_t Fill(CSendBuffer& buffer) override;
  int32_t IsReady() override { return 1; }
  bool NextFileRegion(CSendBuffer& buffer, SFileRegion* region) override;
  void FileRegionSent(int64_t count) override;
  void FileRegionFailed(CSendBuffer& buffer, bool unsupported) override;

  int64_t GetBytesDelivered() const { return bytesDelivered; }
  int64_t GetBytesToSend() const { return bytesToSend; }

 private:
  // Reads up to want bytes of the open file behind the buffer's content; the count read.
  int32_t ReadPiece(int32_t want, CSendBuffer& buffer);
  // Ends the body before its promised end: the connection closes after it.
  int32_t EndShort(CSendBuffer& buffer);
  // The range being sent with its remaining length, after the ranges already done are
  // passed and the current one begun (its part head appended); null when all are done.
  const SByteRange* CurrentRange(CSendBuffer& buffer, int64_t* remaining);

  int64_t bytesDelivered = 0;
  CDiskFile file;
  int64_t bytesToSend = 0;  // file bytes of the whole body
  FileStatus status;
  std::unique_ptr<CByteRangeList> rangeList;
  // The file ranges sent in order (absolute, inclusive); with multipart set every one
  // gets a part head from `selection` and the body ends with its closing line.
  std::vector<SByteRange> plan;
  bool multipart = false;
  CByteRangeSelection selection;
  CStr partContentType;
  // Progress: the range being sent, its bytes delivered, whether it has begun.
  size_t rangeIndex = 0;
  int64_t rangeOffset = 0;
  bool rangeStarted = false;
  bool finished = false;
  // Where the stream stands (-1: unknown), so Fill seeks only when regions or a new
  // range moved the body elsewhere.
  int64_t filePosition = -1;
  // The file cannot be sent as regions: everything goes through Fill.
  bool regionsRefused = false;
};

#endif  // SHARED_WEB_HTTP_FILE_SEND_TASK_H
