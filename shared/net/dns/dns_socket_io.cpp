// Socket steps of the DNS query paths (see dns_socket_io.h).
#include "shared/net/dns/dns_socket_io.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "shared/base/threads/thread.h"
#include "shared/platform/monotonic_clock.h"

namespace {

// How often a wait looks at the stop request.
constexpr int64_t kStopCheckMs = 100;
// Room for the largest datagram, so that none is cut to fit.
constexpr int kDNSSocketReceiveBuffer = 65536;

// Waits for one socket: readable or writable as asked. True when it is ready.
bool WaitForOne(CSocket& socket, uint16_t wanted, int64_t deadlineMs,
                const DNSTransport& transport) {
  PollHandle entry;
  entry.handle = socket.GetHandle();
  entry.wanted = wanted;
  return WaitDNSSockets(&entry, 1, deadlineMs, transport) > 0;
}

bool SendAll(CSocket& socket, const uint8_t* data, int32_t length, int64_t deadlineMs,
             const DNSTransport& transport) {
  int32_t offset = 0;
  while (offset < length) {
    if (!WaitForOne(socket, kPollWritable, deadlineMs, transport)) return false;
    int error = 0;
    const int32_t sent = socket.SendRaw(reinterpret_cast<const char*>(data) + offset,
                                        length - offset, &error);
    if (sent < 0) {
      if (error == WSAEWOULDBLOCK) continue;
      return false;
    }
    offset += sent;
  }
  return true;
}

// Reads until `wanted` bytes are in `buffer` (which holds `have` already).
bool ReceiveUntil(CSocket& socket, uint8_t* buffer, int32_t wanted, int32_t* have,
                  int64_t deadlineMs, const DNSTransport& transport) {
  while (*have < wanted) {
    if (!WaitForOne(socket, kPollReadable, deadlineMs, transport)) return false;
    int error = 0;
    const int32_t received =
        socket.ReceiveRaw(reinterpret_cast<char*>(buffer) + *have, wanted - *have, &error);
    if (received < 0) {
      if (error == WSAEWOULDBLOCK) continue;
      return false;
    }
    if (received == 0) return false;  // the server closed before the whole reply
    *have += received;
  }
  return true;
}

}  // namespace

bool DNSTransport::IsStopRequested() const {
  return stopOwner != nullptr && stopOwner->IsStopRequested() != 0;
}

int64_t DNSNowMs() { return ReadMonotonicCounter() / (MonotonicCounterFrequency() / 1000); }

bool OpenDNSSocket(CSocket& socket, int kind, const SocketAddress& address,
                   const char* bindAddress) {
  // No SO_REUSEADDR: on Linux it lets the kernel hand this socket a local port that a
  // reuse-enabled socket already holds (the server's own, when it listens on a port of
  // the ephemeral range, or another program's), and datagrams for that port might then
  // reach the wrong socket. A client socket needs no shared port.
  if (socket.Create(kSocketNonBlocking, kind) != kNetOk) return false;
  if (kind == kSocketDatagram) NetSetReceiveBufferSize(socket.GetHandle(), kDNSSocketReceiveBuffer);
  if (bindAddress != nullptr && *bindAddress != 0 && socket.Bind(bindAddress, 0) != kNetOk) {
    socket.ShutdownAndClose();
    return false;
  }
  if (NetConnect(socket.GetHandle(), address) != 0 && SocketLastError() != WSAEWOULDBLOCK) {
    socket.ShutdownAndClose();
    return false;
  }
  return true;
}

int32_t WaitDNSSockets(PollHandle* entries, int32_t count, int64_t deadlineMs,
                       const DNSTransport& transport) {
  for (;;) {
    if (transport.IsStopRequested()) return 0;
    const int64_t left = deadlineMs - DNSNowMs();
    if (left <= 0) return 0;
    const int32_t slice = static_cast<int32_t>(std::min(left, kStopCheckMs));
    const int32_t ready = PollHandles(entries, count, slice);
    if (ready != 0) return ready;
  }
}

int DNSTCPRoundTrip(CSocket& socket, const uint8_t* query, int32_t queryLength,
                    int64_t deadlineMs, int32_t maxReplyLength, const DNSTransport& transport,
                    CStr* reply) {
  if (queryLength < 1 || queryLength > kDNSMaxMessageSize) return -1;
  // The connect completes (or fails) when the socket turns writable.
  if (!WaitForOne(socket, kPollWritable, deadlineMs, transport) ||
      socket.GetPendingError() != 0) {
    return -1;
  }
  uint8_t prefix[2] = {static_cast<uint8_t>(queryLength >> 8),
                       static_cast<uint8_t>(queryLength)};
  if (!SendAll(socket, prefix, 2, deadlineMs, transport) ||
      !SendAll(socket, query, queryLength, deadlineMs, transport)) {
    return -1;
  }
  int32_t have = 0;
  if (!ReceiveUntil(socket, prefix, 2, &have, deadlineMs, transport)) return -1;
  const int32_t announced = ReadWireUInt16(prefix);
  if (announced < kDNSHeaderSize || announced > maxReplyLength) return -1;
  std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[announced]);
  if (!area) return -1;
  have = 0;
  if (!ReceiveUntil(socket, area.get(), announced, &have, deadlineMs, transport)) return -1;
  reply->SetBytes(announced, area.get());
  return reply->GetLength() == announced ? 0 : -1;
}
