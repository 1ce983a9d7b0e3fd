// CSendBuffer: the outgoing bytes of one connection, how far they have been sent, an
// optional source that refills the buffer piece by piece (long bodies), and the request
// to close the connection once everything is out.
//
// Interface: CSendBuffer is a CStr with sentOffset, closeAfterSend and an owned source;
// SetSource, DeleteSource, HasSource, IsReady, Fill, UnsentBytes, Reset; DropSent (the
// sent bytes leave, the rest moves to the start); AppendSpace/CommitAppended let a
// source read straight into the buffer instead of through a copy.
// CSendSource is what a long body implements: Fill(buffer) appends the next piece and
// answers nonzero while more follows; IsReady() answers nonzero when it can produce data
// now (a body still being generated answers 0 and the connection waits).
// A source whose bytes lie in an open file may also offer them as a file region, for a
// connection that can have the kernel move them from the file to the socket (plain TCP,
// nothing recording the bytes): NextFileRegion(buffer, &region) appends to the buffer
// whatever must precede the region (a part head) and answers true with the region (of
// at least one byte), or false when the next bytes must come through Fill;
// FileRegionSent(count) takes the bytes of the region that went out;
// FileRegionFailed(buffer, unsupported) says the region could not be sent: the file
// cannot go that way (unsupported: the source goes on through Fill from where it
// stands) or it ended early (the body ends short and the connection closes after it).
// CSendBuffer forwards the three to its source. The bytes a source produces are the
// same whichever way, and in any mix of the two, the connection takes them.
//
// Invariant: 0 <= sentOffset <= GetLength() whenever the connection reads it.
#ifndef SHARED_NET_MULTIPLEXER_SEND_BUFFER_H
#define SHARED_NET_MULTIPLEXER_SEND_BUFFER_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

class CSendBuffer;

// Bytes of an open file: descriptor, offset and length.
struct SFileRegion {
  int descriptor = -1;
  int64_t offset = 0;
  int64_t length = 0;
};

class CSendSource {
 public:
  virtual ~CSendSource() = default;
  virtual int32_t Fill(CSendBuffer& buffer) = 0;
  virtual int32_t IsReady() = 0;
  // Sources without a file offer no regions.
  virtual bool NextFileRegion(CSendBuffer& buffer, SFileRegion* region) {
    (void)buffer;
    (void)region;
    return false;
  }
  virtual void FileRegionSent(int64_t count) { (void)count; }
  virtual void FileRegionFailed(CSendBuffer& buffer, bool unsupported) {
    (void)buffer;
    (void)unsupported;
  }
};

class CSendBuffer : public CStr {
 public:
  explicit CSendBuffer(int32_t initialCapacity) : CStr(initialCapacity) {}
  ~CSendBuffer() override = default;

  void SetSource(std::unique_ptr<CSendSource> newSource) { source = std::move(newSource); }
  void DeleteSource() { source.reset(); }
  bool HasSource() const { return source != nullptr; }
  // 1 without a source (the bytes in the buffer are all there is), else the source's.
  int32_t IsReady() const { return source == nullptr ? 1 : source->IsReady(); }
  // The source's next piece; 0 without a source.
  int32_t Fill() { return source == nullptr ? 0 : source->Fill(*this); }

  // False without a source or while the source is not ready.
  bool NextFileRegion(SFileRegion* region) {
    return source != nullptr && source->IsReady() && source->NextFileRegion(*this, region);
  }
  void FileRegionSent(int64_t count) {
    if (source != nullptr) source->FileRegionSent(count);
  }
  void FileRegionFailed(bool unsupported) {
    if (source != nullptr) source->FileRegionFailed(*this, unsupported);
  }

  int32_t UnsentBytes() const { return sentOffset < length ? length - sentOffset : 0; }
  // Deletes the source, empties the buffer and clears close-after-send (sending is off).
  void Reset();
  // Removes the bytes before sentOffset; sentOffset becomes 0.
  void DropSent();
  // Room for count more bytes behind the content (the buffer grows as needed): where to
  // write them, or null when the buffer cannot grow. Nothing counts until CommitAppended.
  char* AppendSpace(int32_t count);
  // The first count bytes of the room AppendSpace gave become content.
  void CommitAppended(int32_t count);

  int32_t sentOffset = 0;
  int32_t closeAfterSend = 0;

 private:
  std::unique_ptr<CSendSource> source;
};

#endif  // SHARED_NET_MULTIPLEXER_SEND_BUFFER_H
