// CWebClient: set-up, the URL and proxy, and the library transport (libcurl).
#include "shared/web/client/web_client.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "shared/net/socket/socket.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/platform/internet_session.h"
#include "shared/web/client/http_url.h"

namespace {

// Sets up a blocking HTTP client and runs its request through libcurl when an internet session
// exists, or else through Execute. SetURL fills the endpoint, Host header and path;
// ExecuteWithLibrary copies these and the login into one transfer, and ResponseCollector writes
// the answer back into the same request object. ExecuteWinInet then moves the head and body out to
// the caller. SetURL therefore comes before execution, and SetProxy has an effect only once a
// session is open. The default body limit is shared by all clients and copied at construction.
std::atomic<int64_t> defaultMaxBodyBytes{CWebClient::kInitialMaxBodyBytes};

// A body is one text of 32-bit length; the limit leaves room for its terminator.
constexpr int64_t kLargestBodyBytes = INT32_MAX - 64;

// The cap is 2147483583, so a body length plus one for the terminator still fits the int32_t casts
// in OnBody. Callers have already turned away values below 1.
int64_t ClampBodyLimit(int64_t bytes) { return bytes > kLargestBodyBytes ? kLargestBodyBytes : bytes; }

// Collects what libcurl reads into the request's response texts, within the limits.
class ResponseCollector : public InternetReceiver {
 public:
  ResponseCollector(CHTTPClientRequest& newRequest, int64_t newMaxBody)
      : request(newRequest), maxBody(newMaxBody) {}

  bool OnHeadLine(const char* bytes, size_t count) override {
    // A status line begins the head of a new response (after a redirect or an
    // authentication round); what came before belonged to an earlier one.
    if (count >= 5 && strncmp(bytes, "HTTP/", 5) == 0) {
      // The head and body pointers refer to texts the request owns, so both are replaced together
      // with the reset; a body pointer kept from the earlier response would no longer belong to
      // this one.
      request.ResetResponse();
      head = request.NewResponseHead(256);
      body = nullptr;
      status = ParseStatus(bytes, count);
      if (status > 0) {
        // The code starts at offset 9: "HTTP/1.1 200 OK\r\n" has 17 bytes, leaving 8, and 6 once
        // the line end is trimmed, so "200 OK" is stored. A positive status means ParseStatus saw
        // at least 12 bytes, so the length cannot go negative.
        const char* text = bytes + 9;
        int32_t length = static_cast<int32_t>(count) - 9;
        while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) length--;
        request.SetStatus(status, length, text);
      }
    }
    // Header lines that arrive before any status line have no head to go into and are refused.
    if (head == nullptr) return false;
    // The sum is taken in 64 bits so that it cannot wrap. A head of exactly 65536 bytes passes,
    // and each new status line starts the count again.
    if (static_cast<int64_t>(head->GetLength()) + static_cast<int64_t>(count) > CWebClient::kMaxResponseHeadBytes) {
      headTooLarge = true;
      return false;
    }
    head->AppendBytes(static_cast<int32_t>(count), bytes);
    return true;
  }

  bool OnBody(const char* bytes, size_t count) override {
    // Returning true without storing lets the transfer finish, so a 404, say, still yields its
    // status, with no body text.
    if (!((status >= 200 && status < 300) || status == 500)) return true;  // read away
    if (body == nullptr) {
      body = request.NewResponseBody();
      const int64_t announced = request.GetContentLength();
      // An announced length over the limit is refused before anything is reserved or stored.
      if (announced > maxBody) {
        bodyTooLarge = true;
        return false;
      }
      if (announced > 0) body->Reserve(static_cast<int32_t>(announced) + 1, false);
    }
    // Checked for every piece, because a chunked body announces no length. With a limit of 100 and
    // 90 bytes held, a piece of 16 is refused whole.
    if (static_cast<int64_t>(body->GetLength()) + static_cast<int64_t>(count) > maxBody) {
      bodyTooLarge = true;
      return false;
    }
    return body->AppendBytes(static_cast<int32_t>(count), bytes) >= 0;
  }

  // "HTTP/1.x nnn" -> nnn, else 0.
  static int32_t ParseStatus(const char* bytes, size_t count) {
    // Any other version, such as "HTTP/2 200", gives 0, which ExecuteWithLibrary turns into -3.
    if (count < 12 || strncmp(bytes, "HTTP/1.", 7) != 0 || bytes[8] != ' ') return 0;
    int32_t value = 0;
    for (int index = 9; index < 12; index++) {
      if (bytes[index] < '0' || bytes[index] > '9') return 0;
      value = value * 10 + (bytes[index] - '0');
    }
    return value;
  }

  CHTTPClientRequest& request;
  int64_t maxBody;
  CStr* head = nullptr;
  CStr* body = nullptr;
  int32_t status = 0;
  bool headTooLarge = false;
  bool bodyTooLarge = false;
};

}  // namespace

CWebClient::CWebClient(bool useInternet, const char* agentName) : maxBodyBytes(defaultMaxBodyBytes.load()) {
  if (useInternet) OpenInternetSession(agentName);
}

// Defined where CSocket and InternetSession are complete types; the header only declares them, and
// the unique_ptr members need the full types to delete them.
CWebClient::~CWebClient() { CloseSocket(); }

// Opening again drops the earlier session and its proxy settings, so SetProxy has to follow this
// call. An invalid session is discarded, which leaves the client on its own socket.
void CWebClient::OpenInternetSession(const char* agentName) {
  internet.reset();
  internet = std::make_unique<InternetSession>(agentName);
  if (!internet->Valid()) {
    internet.reset();
    return;
  }
  internet->SetProxy(InternetProxyKind::kDirect, "");
  openFlags = kInternetFlagReload | kInternetFlagNoCacheWrite;
}

void CWebClient::SetURL(const char* url) {
  const char* host = nullptr;
  int32_t hostPartLength = 0;
  int32_t port = 80;
  const int32_t secure = ParseHTTPURLHost(url, &host, &hostPartLength, &port);
  if (host == nullptr) host = "";
  // The host is what stands before the first "/" and any ":port".
  const char* slash = strchr(host, '/');
  const char* hostEnd = slash != nullptr ? slash : host + strlen(host);
  // The search stops at the slash, so a colon in the path is not taken for a port. From
  // "example.com:8080/a:b" the host becomes "example.com" and the path "/a:b".
  const char* colon = static_cast<const char*>(memchr(host, ':', static_cast<size_t>(hostEnd - host)));
  CStr hostText(static_cast<int32_t>((colon != nullptr ? colon : hostEnd) - host), host);
  endpoint.Set(hostText.GetTextOrEmpty(), port, secure);
  request.SetHeader("Host", hostText.GetTextOrEmpty());
  request.SetPath(slash != nullptr ? slash : "/");
}

void CWebClient::SetProxy(int32_t type, const char* host, int32_t port, const char* user, const char* password) {
  // kWebProxyNone keeps the current proxy, whereas kWebProxyDirect falls to the default case and
  // removes it.
  if (!internet || type == kWebProxyNone) return;
  std::string address = std::string(host != nullptr ? host : "") + ":" + std::to_string(port);
  switch (type) {
    case kWebProxyPreconfig:
    case kWebProxyNtlm:
      internet->SetProxy(InternetProxyKind::kEnvironment, "");
      break;
    case kWebProxyCern:
      internet->SetProxy(InternetProxyKind::kHttp, address);
      break;
    case kWebProxySocks:
      internet->SetProxy(InternetProxyKind::kSocks, address);
      break;
    default:
      internet->SetProxy(InternetProxyKind::kDirect, "");
      break;
  }
  const bool hasUser = user != nullptr && *user != 0;
  if (type == kWebProxyNtlm) {
    // ExecuteWithLibrary reads its credentials from this same login, so the NTLM user is kept here
    // as well as in the session's proxy login. The hook below runs even when no user is given.
    login.Set(kSaslMechanismNtlm, user, password, 0, nullptr);
    if (hasUser) internet->SetProxyLogin(user, password != nullptr ? password : "", true);
    OnProxyLoginSet();
  } else if (hasUser) {
    internet->SetProxyLogin(user, password != nullptr && *password != 0 ? password : "", false);
  }
}

void CWebClient::SetIfModifiedSince(TimeValue time) {
  // Both flags ask for a fresh copy, which a conditional request contradicts. OpenInternetSession
  // sets them again.
  openFlags &= ~(kInternetFlagReload | kInternetFlagNoCacheWrite);
  request.SetIfModifiedSince(time);
}

void CWebClient::SetMaxBodyBytes(int64_t bytes) {
  if (bytes > 0) maxBodyBytes = ClampBodyLimit(bytes);
}

void CWebClient::SetDefaultMaxBodyBytes(int64_t bytes) {
  if (bytes > 0) defaultMaxBodyBytes.store(ClampBodyLimit(bytes));
}

int64_t CWebClient::GetDefaultMaxBodyBytes() { return defaultMaxBodyBytes.load(); }

int32_t CWebClient::ExecuteWinInet(std::unique_ptr<CStr>* head, std::unique_ptr<CStr>* body,
                                   int32_t newConnectTimeout, int32_t newReceiveTimeout) {
  int32_t result;
  // A session alone is not enough: with an empty path, as before SetURL, the request goes to
  // Execute.
  if (internet && request.path.IsNotEmpty()) {
    connectTimeout = newConnectTimeout;
    receiveTimeout = newReceiveTimeout;
    result = ExecuteWithLibrary();
  } else {
    depth = 0;
    result = Execute(newConnectTimeout, newReceiveTimeout);
  }
  // The texts are moved on failure too, so a negative result can come with a null or partial text.
  // If both pointers are null, everything stays in the request.
  if (head != nullptr) *head = std::move(request.responseHead);
  if (body != nullptr) *body = std::move(request.responseBody);
  if (head != nullptr || body != nullptr) request.responseHeaders.reset();
  return result;
}

int32_t CWebClient::ExecuteWithLibrary() {
  request.ResetResponse();
  InternetTransfer transfer;
  transfer.url = endpoint.ssl ? "https://" : "http://";
  transfer.url += endpoint.host.GetTextOrEmpty();
  transfer.url += ":" + std::to_string(endpoint.port);
  transfer.url += request.path.GetTextOrEmpty();
  transfer.method = request.method.GetTextOrEmpty();
  transfer.version = request.version.GetTextOrEmpty();
  if (request.headers) {
    for (int32_t index = 0; index < request.headers->GetCount(); index++) {
      const char* line = request.headers->GetAt(index);
      // The library writes Host itself, right for every server a redirect leads to.
      if (line == nullptr || strncasecmp(line, "Host:", 5) == 0) continue;
      transfer.headers.emplace_back(line);
    }
  }
  if (request.body && request.body->GetLength() > 0) {
    transfer.body = request.body->GetTextOrEmpty();
    transfer.bodyLength = request.body->GetLength();
  }
  // Both user and password are needed, and the mechanism must be exactly one of the two; a
  // combination of mechanisms sends no login.
  const bool hasLogin = login.userName.GetLength() > 0 && login.password.GetLength() > 0;
  if (hasLogin && (login.mechanisms == kSaslMechanismHttpDigest || login.mechanisms == kSaslMechanismNtlm)) {
    transfer.auth = login.mechanisms == kSaslMechanismHttpDigest ? InternetAuth::kDigest : InternetAuth::kNtlm;
    transfer.user = login.userName.GetTextOrEmpty();
    transfer.password = login.password.GetTextOrEmpty();
  }
  // Saturates instead of overflowing: 2147483 seconds become 2147483000 ms, and anything longer
  // becomes INT32_MAX.
  transfer.connectTimeoutMs = connectTimeout > INT32_MAX / 1000 ? INT32_MAX : connectTimeout * 1000;
  transfer.receiveTimeoutMs = receiveTimeout > INT32_MAX / 1000 ? INT32_MAX : receiveTimeout * 1000;
  transfer.maxRedirects = kLibraryMaxRedirects;
  transfer.allowUnverifiedPeer = endpoint.allowUnverifiedPeer != 0;
  if (CTLSProvider* provider = GetTLSProvider()) provider->GetTrustAnchors(&transfer.caFile, &transfer.caFolder);

  ResponseCollector collector(request, maxBodyBytes);
  const int32_t code = internet->Perform(transfer, collector);
  // Stands after Perform, which needs the password, and before the first return, so every outcome
  // passes through it.
  std::fill(transfer.password.begin(), transfer.password.end(), '\0');
  // The collector's own reasons come before the library's code, which would hide that a size limit
  // ended the transfer.
  if (collector.headTooLarge) return -3;
  if (collector.bodyTooLarge) return kNetOutOfMemory;
  if (code != kInternetOk) return code;
  if (collector.status <= 0) return -3;
  if (collector.status >= 200 && collector.status < 300) {
    // An empty answer such as a 204 never reaches OnBody, so an empty text is made here. A null
    // body then means the status is one whose body is not kept.
    if (!request.responseBody) request.NewResponseBody();
    return collector.status;
  }
  if (collector.status == 500 && !request.responseBody) request.NewResponseBody();
  return collector.status;
}

// An estimate: most texts count by length, but response texts by capacity, since OnBody may
// reserve more than has arrived. Memory held by the internet session is not included.
int64_t CWebClient::GetMemoryUsage() const {
  int64_t total = static_cast<int64_t>(sizeof(*this));
  total += endpoint.host.GetLength() + endpoint.bindHost.GetLength();
  total += login.userName.GetLength() + login.password.GetLength();
  total += request.path.GetLength() + request.method.GetLength() + request.version.GetLength();
  total += request.statusText.GetLength();
  if (request.body) total += request.body->GetLength();
  if (request.headers) total += request.headers->TotalTextLength();
  if (request.setCookies) total += request.setCookies->TotalTextLength();
  if (socket) total += 36;
  if (request.responseHead) total += request.responseHead->GetCapacity();
  if (request.responseBody) total += request.responseBody->GetCapacity();
  return total;
}
