// getaddrinfo and inet_addr behind Winsock-shaped results.
#include "shared/platform/host_address_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "shared/platform/winsock_errors.h"

namespace {

// The Winsock code that Windows' getaddrinfo gives for the same failure.
int32_t WinsockCodeFromLookupError(int error, int savedErrno) {
  switch (error) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
    // This name and EAI_ADDRFAMILY are extensions that not every netdb.h defines, hence the
    // guards.
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    case EAI_SERVICE:
    case EAI_BADFLAGS: return WSAEINVAL;
    case EAI_SYSTEM: {
      const int code = WinsockCodeFromErrno(savedErrno);
      // A 0 from the errno mapping must not be passed on, because LookupHostAddresses returns 0
      // for success.
      return code != 0 ? code : WSANO_RECOVERY;
    }
    default: return WSANO_RECOVERY;
  }
}

struct AddressListFreer {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

int32_t LookupHostAddresses(const char* name, const char* service, HostLookupHints hints,
                            std::vector<uint32_t>* addresses) {
  addresses->clear();
  // With a null name and a service, getaddrinfo would answer with the loopback address instead of
  // failing.
  if (name == nullptr || *name == 0) return WSAHOST_NOT_FOUND;
  addrinfo request{};
  const addrinfo* requestHints = nullptr;
  if (hints == HostLookupHints::kIPv4Stream) {
    request.ai_family = AF_INET;
    request.ai_socktype = SOCK_STREAM;
    request.ai_protocol = IPPROTO_TCP;
    // Without hints the resolver may list one address once per socket type, so a kAnyFamily result
    // can hold repeats; nothing below removes them.
    requestHints = &request;
  }
  addrinfo* answer = nullptr;
  errno = 0;
  const int error = getaddrinfo(name, service, requestHints, &answer);
  // Copied at once, before another call can overwrite errno; clearing it beforehand keeps an older
  // error from being taken for this one.
  const int savedErrno = errno;
  // Frees the list on each return below; a null answer is left alone, as unique_ptr skips its
  // deleter then.
  std::unique_ptr<addrinfo, AddressListFreer> owner(answer);
  if (error != 0) return WinsockCodeFromLookupError(error, savedErrno);
  for (const addrinfo* item = answer; item != nullptr; item = item->ai_next) {
    if (item->ai_family != AF_INET || item->ai_addr == nullptr ||
        item->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in))) {
      continue;
    }
    sockaddr_in address;
    // Copying avoids reading a generic sockaddr through a pointer of another type; the length
    // check above makes sure a whole sockaddr_in is there.
    std::memcpy(&address, item->ai_addr, sizeof address);
    addresses->push_back(address.sin_addr.s_addr);
  }
  return 0;
}

bool ParseInetAddress(const char* text, uint32_t* networkAddress) {
  if (text == nullptr) return false;
  const in_addr_t value = inet_addr(text);
  // On both false returns the caller's address keeps its old value.
  if (value == INADDR_NONE) return false;
  *networkAddress = value;
  return true;
}
