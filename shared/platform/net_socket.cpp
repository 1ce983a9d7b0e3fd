// BSD socket calls for the network layer, with Winsock-style error reporting.
#include "shared/platform/net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Wraps the IPv4 socket calls so that a failure leaves a Winsock code behind. Most wrappers make
// one system call and pass a failure to FailWithErrno, which stores the translated errno here;
// refused arguments store a code directly. The variable is per thread, so it must be read on the
// thread that made the call, before a later failure overwrites it. NetGetPendingError and
// NetPeerHasClosed answer through their return value alone and leave it untouched.
thread_local int lastSocketError = 0;

// Records errno of the call that just failed and answers the call's failure value.
int FailWithErrno() {
  lastSocketError = WinsockCodeFromErrno(errno);
  return -1;
}

sockaddr_in ToSockaddr(const SocketAddress& address) {
  sockaddr_in native;
  memset(&native, 0, sizeof native);
  native.sin_family = address.family;
  // Port and address are copied without swapping, because SocketAddress already holds both in
  // network order.
  native.sin_port = address.port;
  native.sin_addr.s_addr = address.address;
  return native;
}

SocketAddress FromSockaddr(const sockaddr_in& native) {
  SocketAddress address;
  address.family = native.sin_family;
  address.port = native.sin_port;
  address.address = native.sin_addr.s_addr;
  return address;
}

int SetIntOption(int handle, int level, int option, int value) {
  if (setsockopt(handle, level, option, &value, sizeof value) != 0) return FailWithErrno();
  return 0;
}

// A connect that a signal interrupted goes on in the background; a caller of a blocking
// socket expects to learn how it ended, so wait for it here.
int FinishInterruptedConnect(int handle) {
  int flags = fcntl(handle, F_GETFL);
  // A non-blocking caller must not be held here; it gets the same answer as for any connect still
  // under way and waits for readiness itself.
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
    lastSocketError = WSAEWOULDBLOCK;
    return -1;
  }
  // POLLOUT is reported when the connect ends, whether it succeeded or failed, so the socket's
  // pending error has to be read afterwards to tell which.
  pollfd entry = {handle, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&entry, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return FailWithErrno();
  int pending = NetGetPendingError(handle);
  if (pending != 0) {
    lastSocketError = pending;
    return -1;
  }
  return 0;
}

}  // namespace

SocketAddress MakeSocketAddress(uint32_t networkAddress, int port) {
  SocketAddress address;
  address.family = kAddressFamilyInet;
  // The cast keeps the low 16 bits, so a port outside 0..65535 wraps: 65616 becomes 80.
  address.port = htons(static_cast<uint16_t>(port));
  address.address = networkAddress;
  return address;
}

int SocketAddressPort(const SocketAddress& address) { return ntohs(address.port); }

bool IsIPv6AddressText(const char* text) {
  in6_addr parsed{};
  return text != nullptr && inet_pton(AF_INET6, text, &parsed) == 1;
}

bool ParseDottedIPv4(const char* text, uint32_t* networkAddress) {
  if (text == nullptr) return false;
  uint8_t octets[4];
  const char* cursor = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*cursor != '.') return false;
      ++cursor;
    }
    int value = 0;
    int digits = 0;
    // Up to four digits are read, so that "1234" is seen as too long below, while value stays at
    // 9999 or less and cannot overflow.
    while (*cursor >= '0' && *cursor <= '9' && digits < 4) {
      value = value * 10 + (*cursor - '0');
      ++cursor;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    octets[part] = static_cast<uint8_t>(value);
  }
  if (*cursor != 0) return false;
  if (networkAddress != nullptr) memcpy(networkAddress, octets, sizeof octets);
  return true;
}

int SocketLastError() { return lastSocketError; }

void SetSocketLastError(int code) { lastSocketError = code; }

int NetSocketOpen(int kind) {
  int type;
  int protocol;
  if (kind == kSocketStream) {
    type = SOCK_STREAM;
    protocol = IPPROTO_TCP;
  } else if (kind == kSocketDatagram) {
    type = SOCK_DGRAM;
    protocol = IPPROTO_UDP;
  } else {
    lastSocketError = WSAESOCKTNOSUPPORT;
    return -1;
  }
  // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
  // exec could inherit the descriptor.
  int handle = socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  if (handle < 0) return FailWithErrno();
  return handle;
}

int NetSocketClose(int handle) {
  // Linux releases the descriptor even when close reports EINTR; calling it again
  // could close a descriptor another thread has just been given.
  if (close(handle) != 0 && errno != EINTR) return FailWithErrno();
  return 0;
}

// Only the sending side ends; the socket can still receive what the peer sends.
int NetShutdownSend(int handle) {
  if (shutdown(handle, SHUT_WR) != 0) return FailWithErrno();
  return 0;
}

int NetSetNonBlocking(int handle, bool nonBlocking) {
  int flags = fcntl(handle, F_GETFL);
  if (flags < 0) return FailWithErrno();
  // Only O_NONBLOCK changes and the other status flags are kept; when nothing would change, the
  // second fcntl is skipped.
  int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && fcntl(handle, F_SETFL, wanted) != 0) return FailWithErrno();
  return 0;
}

int NetSetReuseAddress(int handle, bool on) {
  return SetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

int NetSetKeepAlive(int handle, bool on) {
  return SetIntOption(handle, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
}

int NetSetNoDelay(int handle, bool on) {
  return SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

int NetSetDontLinger(int handle) {
  linger value;
  value.l_onoff = 0;
  value.l_linger = 0;
  if (setsockopt(handle, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) {
    return FailWithErrno();
  }
  return 0;
}

int NetSetReceiveBufferSize(int handle, int bytes) {
  return SetIntOption(handle, SOL_SOCKET, SO_RCVBUF, bytes);
}

int NetBind(int handle, const SocketAddress& address) {
  sockaddr_in native = ToSockaddr(address);
  if (bind(handle, reinterpret_cast<const sockaddr*>(&native), sizeof native) != 0) {
    return FailWithErrno();
  }
  return 0;
}

int NetListen(int handle, int backlog) {
  if (listen(handle, backlog) != 0) return FailWithErrno();
  return 0;
}

int NetConnect(int handle, const SocketAddress& address) {
  sockaddr_in native = ToSockaddr(address);
  if (connect(handle, reinterpret_cast<const sockaddr*>(&native), sizeof native) == 0) {
    return 0;
  }
  // An interrupted connect is not called again, because the attempt is still under way and a
  // second call would report that instead of the outcome.
  if (errno == EINTR) return FinishInterruptedConnect(handle);
  return FailWithErrno();
}

int NetAccept(int handle, SocketAddress* peer, bool nonBlocking) {
  sockaddr_in native;
  memset(&native, 0, sizeof native);
  socklen_t size = sizeof native;
  // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it has to be
  // asked for here.
  const int flags = SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
  int accepted;
  do {
    // accept4 overwrites size, so each attempt starts again from the full size.
    size = sizeof native;
    accepted = accept4(handle, reinterpret_cast<sockaddr*>(&native), &size, flags);
  } while (accepted < 0 && errno == EINTR);
  if (accepted < 0) return FailWithErrno();
  if (peer != nullptr) *peer = FromSockaddr(native);
  return accepted;
}

int32_t NetSend(int handle, const void* data, int32_t length, bool moreFollows) {
  // Cast to size_t, a negative length would turn into a huge one.
  if (length < 0) {
    lastSocketError = WSAEINVAL;
    return -1;
  }
  const int flags = MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0);
  ssize_t sent;
  do {
    sent = send(handle, data, static_cast<size_t>(length), flags);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return FailWithErrno();
  // This may be less than length, notably on a non-blocking socket; the caller must send the rest.
  return static_cast<int32_t>(sent);
}

int32_t NetSendFile(int handle, int fileDescriptor, int64_t offset, int32_t count) {
  if (count < 0 || offset < 0) {
    lastSocketError = WSAEINVAL;
    return -1;
  }
  // sendfile advances this local copy and not the file's own offset, so the caller must add the
  // returned count to its offset before the next call.
  off_t position = static_cast<off_t>(offset);
  ssize_t sent;
  do {
    sent = sendfile(handle, fileDescriptor, &position, static_cast<size_t>(count));
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) return static_cast<int32_t>(sent);
  // A file system without the kernel's file-to-socket path answers one of these; the
  // bytes can still be read and sent the ordinary way.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    lastSocketError = WSAEOPNOTSUPP;
    return -1;
  }
  return FailWithErrno();
}

int32_t NetReceive(int handle, void* buffer, int32_t size) {
  if (size < 0) {
    lastSocketError = WSAEINVAL;
    return -1;
  }
  ssize_t received;
  do {
    // A size of 0 also gives 0 on a stream, so 0 means a closed peer only when size was above 0.
    received = recv(handle, buffer, static_cast<size_t>(size), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return FailWithErrno();
  return static_cast<int32_t>(received);
}

int32_t NetReceiveFrom(int handle, void* buffer, int32_t size, SocketAddress* from) {
  if (size < 0) {
    lastSocketError = WSAEINVAL;
    return -1;
  }
  sockaddr_in native;
  memset(&native, 0, sizeof native);
  socklen_t nativeSize;
  ssize_t received;
  do {
    nativeSize = sizeof native;
    // MSG_TRUNC makes the kernel answer the datagram's real length, so that a datagram
    // cut to fit the buffer is reported as Winsock does (WSAEMSGSIZE) instead of being
    // taken as complete.
    received = recvfrom(handle, buffer, static_cast<size_t>(size), MSG_TRUNC,
                        reinterpret_cast<sockaddr*>(&native), &nativeSize);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return FailWithErrno();
  // The sender is filled in even when the datagram turns out too long below.
  if (from != nullptr) *from = FromSockaddr(native);
  // A 600-byte datagram read into 512 bytes gives received = 600 and so fails; the buffer holds
  // the first 512 bytes and the rest is lost.
  if (received > size) {
    lastSocketError = WSAEMSGSIZE;
    return -1;
  }
  return static_cast<int32_t>(received);
}

int NetGetSocketName(int handle, SocketAddress* address) {
  sockaddr_in native;
  memset(&native, 0, sizeof native);
  socklen_t size = sizeof native;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&native), &size) != 0) {
    return FailWithErrno();
  }
  if (address != nullptr) *address = FromSockaddr(native);
  return 0;
}

// Reading SO_ERROR also clears it, so a second call no longer sees the same error. When getsockopt
// itself fails, the code of that failure is returned instead.
int NetGetPendingError(int handle) {
  int value = 0;
  socklen_t size = sizeof value;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &value, &size) != 0) {
    return WinsockCodeFromErrno(errno);
  }
  return WinsockCodeFromErrno(value);
}

bool NetPeerHasClosed(int handle) {
  pollfd entry = {};
  entry.fd = handle;
  entry.events = POLLRDHUP;
  // The zero timeout makes poll answer at once; no event, or a failing poll, counts as not closed.
  if (poll(&entry, 1, 0) != 1) return false;
  // poll reports POLLHUP, POLLERR and POLLNVAL without being asked, so a failed connection or a
  // descriptor that is not open also counts as closed.
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}
