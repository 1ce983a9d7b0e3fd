// CTrafficLog: the per-connection traffic log, a file "<folder><prefix>.<id>.dat" that
// records the bytes a connection sends and receives, for the peers an administrator
// chose to trace.
//
// Interface: Open(folder, prefix, id, now), IsOpen, WriteSent(now, id, bytes, count,
// abbreviate), WriteReceived(now, id, bytes, count), WriteClose(id); byteCount.
// Records:
//   opening  "\r\n--\r\nNew connection <now>\r\n--\r\n"
//   send     "<now>:<id><-" and the bytes; abbreviated (large transfers) to the first
//            16 bytes followed by "...[<count>]...\r\n"
//   receive  "<now>:<id>->" and the bytes
//   close    "\r\n<id>Closed\r\n", then the file is closed.
// The first Open of an object creates the file empty; later Opens of the same object
// append (a pooled connection object logs session after session).
//
// Security: the records hold whatever peers send, so credentials are masked on the way
// in (CTrafficLogMasker: AUTH exchanges, PASS, IMAP LOGIN, HTTP Authorization and
// cookies); the file is created with mode 0600, an existing one is narrowed to 0600,
// and a symbolic link in its place is refused. The prefix is made a plain file name
// (no separators, never "." or ".."), so a peer or host text cannot move the file out
// of its folder.
#ifndef SHARED_NET_MULTIPLEXER_TRAFFIC_LOG_H
#define SHARED_NET_MULTIPLEXER_TRAFFIC_LOG_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/net/multiplexer/traffic_log_masker.h"
#include "shared/platform/file_system.h"

class CTrafficLog {
 public:
  static constexpr int32_t kAbbreviatedBytes = 16;
  static constexpr uint32_t kFileMode = 0600;

  // Closes a file still open (without a close record) and opens the new one; writes the
  // opening record and zeroes byteCount. False when the file cannot be opened.
  bool Open(const char* folder, const char* prefix, const CStr& id, TimeValue now);
  bool IsOpen() const { return file != nullptr; }
  void WriteSent(TimeValue now, const CStr& id, const char* bytes, int32_t count,
                 bool abbreviate);
  void WriteReceived(TimeValue now, const CStr& id, const char* bytes, int32_t count);
  // The close record; then the file is closed (the object stays for the next session).
  void WriteClose(const CStr& id);

  // Bytes of traffic logged since the last Open.
  int64_t byteCount = 0;

 private:
  // "<now>:<id><arrow>", the first `shown` bytes of scratch, then the trailer (may be
  // null); flushed.
  void WriteRecord(TimeValue now, const CStr& id, const char* arrow, int32_t shown,
                   const char* trailer);

  FsScopedStream file;
  bool openedBefore = false;
  CTrafficLogMasker masker;
  CStr scratch;
};

#endif  // SHARED_NET_MULTIPLEXER_TRAFFIC_LOG_H
