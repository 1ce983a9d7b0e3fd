// CHTTPBodySpool: the account of the request bodies the program keeps on disk while they
// arrive (CHTTPBodyFile), so that all of them together never take more than half of the
// room their disk had for them: mail and everything else the program writes keep at
// least as much again, whatever clients send or claim to send.
//
// Interface: Shared() the program's one account (every HTTP server's body files count
// in it); HasRoomFor(folder, bytes) whether a body of that many more bytes fits now;
// Take(folder, bytes) counts bytes about to be written into a file in folder, false
// (nothing counted) when they would pass the bound; Give(bytes) when a file goes;
// GetHeld() the bytes counted.
//
// The bound is (available + held) / 2, available being what the disk of the folder
// still has for the program: the bodies may grow to half of what was free without them.
// It is measured afresh for HasRoomFor and, for Take, once kMeasureStep bytes were taken
// since the last measure, so that a body's many small writes do not each ask the disk.
// A disk that cannot be measured has no room.
#ifndef SHARED_WEB_HTTP_HTTP_BODY_SPOOL_H
#define SHARED_WEB_HTTP_HTTP_BODY_SPOOL_H

#include <cstdint>
#include <mutex>

class CHTTPBodySpool {
 public:
  static constexpr int64_t kMeasureStep = 1024 * 1024;

  static CHTTPBodySpool& Shared();

  bool HasRoomFor(const char* folder, int64_t bytes);
  bool Take(const char* folder, int64_t bytes);
  void Give(int64_t bytes);
  int64_t GetHeld();

 private:
  // The bound with the disk of folder measured now; -1 when it cannot be measured.
  int64_t MeasureBound(const char* folder) const;

  std::mutex mutex;
  int64_t held = 0;
  int64_t bound = -1;
  int64_t takenSinceMeasure = 0;
};

#endif  // SHARED_WEB_HTTP_HTTP_BODY_SPOOL_H
