// Winsock error codes from errno values, and the texts the network layer prints.
#include "shared/platform/winsock_errors.h"

#include <cerrno>

// Translates errno values into Winsock codes, and Winsock codes into printable messages. Callers
// can chain the two: the switch here gives a code, and WinsockErrorText looks that code up in a
// constant table. Neither function keeps state, so they can be called in any order and from
// several threads. The two halves do not cover the same codes: ENETUNREACH becomes WSAENETUNREACH,
// which is 10051 and has no row in the table, so its text is "Unknown".
int WinsockCodeFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    // The per-process and the system-wide descriptor limit give the same code, so a caller cannot
    // tell them apart afterwards.
    case ENFILE: return WSAEMFILE;
    // EWOULDBLOCK is EAGAIN on Linux. A non-blocking connect under way is reported as
    // would-block by Winsock, and the callers rely on that.
    case EAGAIN:
    // A separate EWOULDBLOCK label would not compile here, as two labels of a switch may not have
    // the same value.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    // ENOTSUP has the same value as EOPNOTSUPP on Linux, so it takes this branch too.
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // A write to a connection the peer has reset or shut gives EPIPE here; Winsock
    // calls both a reset.
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // Values without a label pass through unchanged: ENOENT (2) stays 2. So does a code that is
    // already a Winsock one, since 10054 matches no Linux errno value.
    default: return errnoValue;
  }
}

namespace {

// One row of the text table. The lookup goes from the top and stops at the first equal code, so
// the rows need no order, but a second row for the same code would never be reached.
struct ErrorText {
  int code;
  const char* text;
};

// The texts are the system's own, trailing blanks included.
constexpr ErrorText kErrorTexts[] = {
    {10004, "The (blocking) call was canceled using WSACancelBlockingCall."},
    {10014, "The buf parameter is not totally contained in a valid part of the user "
            "address space."},
    {10022, "The socket has not been bound with bind."},
    {10024, "No more socket descriptors are available. "},
    {10035, "The socket is marked as nonblocking and the receive operation would block."},
    {10036, "A blocking Windows Sockets operation is in progress."},
    {10038, "The descriptor is not a socket."},
    {10040, "The datagram was too large to fit into the specified buffer and was "
            "truncated."},
    {10045, "MSG_OOB was specified, but the socket is not of type SOCK_STREAM."},
    {10048, "The socket's local address is already in use and the socket was not marked "
            "to allow address reuse with SO_REUSEADDR. This error usually occurs during "
            "execution of the bind function, but could be delayed until this function if "
            "the bind was to a partially wild-card address (involving ADDR_ANY) and if a "
            "specific address needs to be committed at the time of this function."},
    {10049, "Cannot contact/assign requested address. Host does not exist (client), or "
            "Host binding IP is incorrect (server)"},
    {10050, "The Windows Sockets implementation has detected that the network subsystem "
            "has failed."},
    {10052, "The connection has been broken due to the remote host resetting."},
    {10053, "The virtual circuit was aborted due to timeout or other failure."},
    {10054, "Connection reset"},
    {10055, "No buffer space is available. "},
    {10056, "The socket is already connected. "},
    {10057, "The socket is not connected."},
    {10058, "The socket has been shut down; it is not possible to recv on a socket after "
            "shutdown has been invoked with how set to 0 or 2."},
    {10060, "The connection has been dropped because of a network failure or because the "
            "peer system failed to respond."},
    {10061, "Connection refused."},
    {10065, "Socket operation was attempted to an unreachable host. "},
    {10093, "A successful WSAStartup must occur before using this function."},
};

}  // namespace

// The result is never null and points to a string literal, so the caller may keep it but must not
// free or change it.
const char* WinsockErrorText(int code) {
  // Zero has no row in the table; without this line it would read "Unknown".
  if (code == 0) return "None";
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return "Unknown";
}
