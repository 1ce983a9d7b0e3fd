// CSocket: the transfers that wait — a whole send, a reply collected within time limits,
// and one datagram — for the blocking clients and the DNS resolver.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/base/files/process_helpers.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/socket.h"
#include "shared/platform/monotonic_clock.h"

namespace {

int64_t NowMilliseconds() {
  return ReadMonotonicCounter() / (MonotonicCounterFrequency() / 1000);
}

int SecondsToMilliseconds(int seconds) {
  if (seconds < 0) return 0;
  if (seconds > INT32_MAX / 1000) return INT32_MAX;
  return seconds * 1000;
}

// Waits on a set holding only this socket: for exceptions, for reading when forRead
// and for writing when forWrite. 1 when something happened, 0 on time-out, -1 when the
// wait failed; the memberships are then read from the set.
int WaitForSocket(CSocketSet& set, int handle, bool forRead, bool forWrite,
                  int milliseconds) {
  set.Clear();
  if (forRead) {
    set.Add(handle, forWrite ? 0 : 1);
  } else {
    set.AddWrite(handle);
  }
  const int32_t found = set.SelectRaw(milliseconds);
  return found < 0 ? -1 : (found > 0 ? 1 : 0);
}

}  // namespace

// Unlike a plain loop of sends, this answers 0 only when every byte was handed to the
// system (and a TLS session has written all it produced): a partly sent message is a
// failure for the caller, who would otherwise report a truncated request as delivered.
// Binary data is sent whole, whatever its first byte.
int CSocket::SendBlocking(int selectSeconds, int idleSeconds, const char* data,
                          int32_t length) {
  if (data == nullptr || length < 1 || !HasHandle()) return kNetFailure;
  const int waitMilliseconds = SecondsToMilliseconds(selectSeconds);
  const int64_t idleLimit = static_cast<int64_t>(SecondsToMilliseconds(idleSeconds));
  auto set = std::make_unique<CSocketSet>();
  int64_t lastProgress = NowMilliseconds();
  int32_t offset = 0;
  for (;;) {
    const bool outputPending = tlsSession && tlsSession->HasOutput();
    if (offset >= length && !outputPending) return kNetOk;
    const bool wantRead = tlsSession && tlsSession->NeedsRead();
    if (WaitForSocket(*set, handle, wantRead, true, waitMilliseconds) <= 0) break;
    if (set->HasException(handle)) {
      const int pending = GetPendingError();
      if (pending != 0) {
        SetSocketLastError(pending);
        break;
      }
    }
    if (wantRead && set->IsReadable(handle)) {
      // A zero-length receive lets the session read and process handshake records.
      int error = 0;
      if (ReceiveRaw(scratch.get(), 0, &error) < 0 && error != WSAEWOULDBLOCK) break;
    }
    if (set->IsWritable(handle)) {
      int32_t sent = 0;
      const int result = Send(data + offset, length - offset, &sent);
      if (result != kNetOk && result != kNetWouldBlock) break;
      if (sent > 0) {
        offset += sent;
        lastProgress = NowMilliseconds();
      }
    }
    if (NowMilliseconds() - lastProgress > idleLimit) break;
  }
  return kNetFailure;
}

namespace {

// Grows a reply buffer so that `needed` bytes and a closing NUL fit: to twice the new
// length. False (buffer untouched) when the size would overflow or memory runs out.
bool GrowReplyBuffer(char** buffer, int32_t* capacity, int32_t needed) {
  if (needed < *capacity) return true;
  if (needed > INT32_MAX / 2 - 1) return false;
  const int32_t newCapacity = needed * 2;
  char* grown = static_cast<char*>(realloc(*buffer, static_cast<size_t>(newCapacity)));
  if (grown == nullptr) return false;
  *buffer = grown;
  *capacity = newCapacity;
  return true;
}

}  // namespace

int CSocket::ReceiveBlocking(int selectSeconds, int totalSeconds, char** data,
                             int32_t* length, int stopAtLineEnd, int32_t maxBytes) {
  *data = nullptr;
  *length = 0;
  int32_t capacity = 64;
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(capacity)));
  if (buffer == nullptr || (!scratch && HasHandle() && !RenewScratch())) {
    free(buffer);
    ShutdownAndClose();
    tlsSession.reset();
    return kNetOutOfMemory;
  }
  buffer[0] = 0;
  int32_t collected = 0;
  const int waitMilliseconds = SecondsToMilliseconds(selectSeconds);
  const int64_t quietLimit = static_cast<int64_t>(waitMilliseconds) + 1000;
  const int64_t totalLimit = static_cast<int64_t>(SecondsToMilliseconds(totalSeconds)) + 1000;
  const int64_t start = NowMilliseconds();
  int64_t lastData = start;
  bool anyReceive = false;
  auto set = std::make_unique<CSocketSet>();

  while (HasHandle()) {
    if (WaitForSocket(*set, handle, true, false, waitMilliseconds) <= 0) break;
    int error = 0;
    int32_t received = -1;
    if (set->HasException(handle)) {
      error = GetPendingError();
    } else {
      received = ReceiveRaw(scratch.get(), kSocketReceiveChunk, &error);
    }
    if (received < 0) {
      if (error != WSAEWOULDBLOCK) break;
      SleepMs(0);
    } else {
      anyReceive = true;
      // Zero bytes on a plain socket: the peer closed. On a TLS socket the session only
      // consumed protocol data; its closing shows as a failure.
      if (received == 0 && !tlsSession) break;
      if (received > 0) {
        if (!GrowReplyBuffer(&buffer, &capacity, collected + received)) {
          free(buffer);
          ShutdownAndClose();
          tlsSession.reset();
          return kNetOutOfMemory;
        }
        memcpy(buffer + collected, scratch.get(), static_cast<size_t>(received));
        collected += received;
        buffer[collected] = 0;
        lastData = NowMilliseconds();
        if (stopAtLineEnd && memchr(scratch.get(), '\n', static_cast<size_t>(received))) break;
      }
    }
    const int64_t now = NowMilliseconds();
    if (now - start >= totalLimit || now - lastData >= quietLimit) break;
    if (maxBytes >= 1 && collected >= maxBytes) break;
  }

  *data = buffer;
  *length = collected;
  if (NowMilliseconds() - lastData > quietLimit) return kNetIdleTimeout;
  return anyReceive ? kNetOk : kNetFailure;
}

int CSocket::ReceiveFrom(SocketAddress* from, int32_t* fromLength, char* buffer, int32_t size,
                         int timeoutSeconds, int32_t* received) {
  *received = 0;
  if (!HasHandle() || buffer == nullptr || size < 0) return kNetFailure;
  auto set = std::make_unique<CSocketSet>();
  if (WaitForSocket(*set, handle, true, false, SecondsToMilliseconds(timeoutSeconds)) <= 0) {
    return kNetFailure;
  }
  SocketAddress sender;
  const int32_t count = NetReceiveFrom(handle, buffer, size, &sender);
  if (count < 0) return kNetFailure;
  *received = count;
  if (from != nullptr) {
    *from = sender;
    if (fromLength != nullptr) *fromLength = static_cast<int32_t>(sizeof sender);
  }
  return kNetOk;
}
