// InternetSession: the blocking web client's library transport on libcurl.
#include "shared/platform/internet_session.h"

#include <curl/curl.h>
#include <strings.h>

#include <mutex>

namespace {

// Runs blocking HTTP and HTTPS requests on one curl easy handle that lives as long as the session.
// Perform resets the handle, sets its options from the transfer and the stored proxy settings, and
// waits in curl_easy_perform while the two callbacks pass head lines and body bytes to the
// receiver. A PerformState on Perform's stack carries a refusal by the receiver back, and
// MapCurlResult combines it with curl's code and the response status. Proxy settings therefore
// take effect at the next Perform.
void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct PerformState {
  InternetReceiver* receiver = nullptr;
  bool aborted = false;
};

size_t OnHeader(char* bytes, size_t size, size_t count, void* context) {
  auto* state = static_cast<PerformState*>(context);
  const size_t total = size * count;
  if (!state->receiver->OnHeadLine(bytes, total)) {
    // Returning 0 for a non-empty line makes libcurl end the transfer with a write error; the flag
    // records that the receiver asked for it.
    state->aborted = true;
    return 0;
  }
  return total;
}

size_t OnWrite(char* bytes, size_t size, size_t count, void* context) {
  auto* state = static_cast<PerformState*>(context);
  const size_t total = size * count;
  if (!state->receiver->OnBody(bytes, total)) {
    state->aborted = true;
    return 0;
  }
  return total;
}

// The aborted flag is tested first because a refusal arrives as CURLE_WRITE_ERROR, which the
// default case would report as kInternetIncomplete. responseStarted splits the same curl code in
// two: a receive error after status 200 is kInternetIncomplete, with status still 0 it is
// kInternetSendFailed.
int32_t MapCurlResult(CURLcode code, bool aborted, bool responseStarted) {
  if (aborted) return kInternetAborted;
  switch (code) {
    case CURLE_OK:
      return kInternetOk;
    case CURLE_UNSUPPORTED_PROTOCOL:  // also a reply without an HTTP/1.x status line
    case CURLE_WEIRD_SERVER_REPLY:
      return kInternetBadResponse;
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return kInternetConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
      // A connect that never completed is a connection that could not be opened.
      return responseStarted ? kInternetTimedOut : kInternetConnectFailed;
    case CURLE_PARTIAL_FILE:
      return kInternetIncomplete;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return responseStarted ? kInternetIncomplete : kInternetSendFailed;
    default:
      return responseStarted ? kInternetIncomplete : kInternetSendFailed;
  }
}

// Any text but "HTTP/1.0", compared without regard to case, gives 1.1, an empty one included.
long CurlHttpVersion(const std::string& version) {
  if (strcasecmp(version.c_str(), "HTTP/1.0") == 0) return CURL_HTTP_VERSION_1_0;
  return CURL_HTTP_VERSION_1_1;
}

// Owns the header lines of one Perform. CURLOPT_HTTPHEADER keeps only the pointer, so the list has
// to outlive curl_easy_perform.
class CurlHeaderList {
 public:
  ~CurlHeaderList() { curl_slist_free_all(list); }
  bool Add(const char* line) {
    // A failed append returns null and leaves the old list as it was, so list is replaced only on
    // success and the destructor can still free the earlier lines.
    curl_slist* grown = curl_slist_append(list, line);
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
  curl_slist* Get() const { return list; }

 private:
  curl_slist* list = nullptr;
};

}  // namespace

InternetSession::InternetSession(const char* agentName) : agent(agentName != nullptr ? agentName : "") {
  // Must come before curl_easy_init, which would otherwise do the global set-up itself, outside
  // the once guard.
  InitialiseCurlOnce();
  handle = curl_easy_init();
}

InternetSession::~InternetSession() {
  if (handle != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void InternetSession::SetProxy(InternetProxyKind kind, const std::string& address) {
  proxyKind = kind;
  proxyAddress = address;
}

void InternetSession::SetProxyLogin(const std::string& user, const std::string& password,
                                    bool ntlmOnly) {
  proxyUser = user;
  proxyPassword = password;
  proxyNtlmOnly = ntlmOnly;
}

// The callbacks run on the calling thread before this returns. The handle and lastError are shared
// by all transfers of the session, so a second Perform must not start meanwhile, not even from the
// receiver.
int32_t InternetSession::Perform(const InternetTransfer& transfer, InternetReceiver& receiver) {
  lastError.clear();
  CURL* curl = static_cast<CURL*>(handle);
  if (curl == nullptr) {
    lastError = "libcurl could not be initialised";
    return kInternetConnectFailed;
  }
  // Options of an earlier transfer (body, method, credentials) must not leak into this
  // one; the connection cache survives a reset.
  curl_easy_reset(curl);
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  PerformState state;
  state.receiver = &receiver;

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  // Keeps libcurl from using signals for its time-outs, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // With maxRedirects 0 following is switched off, so a 302 reaches the receiver as an ordinary
  // response; following with a limit of 0 would end in an error instead.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, transfer.maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(transfer.maxRedirects));
  curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CurlHttpVersion(transfer.version));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  // Without this the proxy's reply to CONNECT would reach OnHeader as one more response head.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer.connectTimeoutMs));
  // The receive time-out is an idle limit, as the library it stands in for has: a
  // transfer that moves less than a byte per second for that long is ended.
  const long idleSeconds = transfer.receiveTimeoutMs <= 1000 ? 1L : transfer.receiveTimeoutMs / 1000;
  // The limit works in whole seconds: 2500 ms becomes 2, and 300 ms becomes 1 because 0 would
  // switch the check off.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idleSeconds);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, transfer.allowUnverifiedPeer ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, transfer.allowUnverifiedPeer ? 0L : 2L);
  if (!transfer.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, transfer.caFile.c_str());
  if (!transfer.caFolder.empty()) curl_easy_setopt(curl, CURLOPT_CAPATH, transfer.caFolder.c_str());

  switch (proxyKind) {
    case InternetProxyKind::kDirect:
      // An empty proxy text also switches off the environment's proxies.
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      break;
    // After the reset no proxy is set, and that is what makes libcurl look at the environment
    // variables.
    case InternetProxyKind::kEnvironment:
      break;
    case InternetProxyKind::kHttp:
      curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
      curl_easy_setopt(curl, CURLOPT_PROXY, proxyAddress.c_str());
      break;
    case InternetProxyKind::kSocks:
      curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS5_HOSTNAME));
      curl_easy_setopt(curl, CURLOPT_PROXY, proxyAddress.c_str());
      break;
  }
  if (!proxyUser.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, proxyNtlmOnly ? CURLAUTH_NTLM : CURLAUTH_ANY);
  }

  if (transfer.auth != InternetAuth::kNone && !transfer.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, transfer.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, transfer.password.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH,
                     transfer.auth == InternetAuth::kDigest ? CURLAUTH_DIGEST : CURLAUTH_NTLM);
  }

  const std::string method = transfer.method.empty() ? std::string("GET") : transfer.method;
  // CURLOPT_POSTFIELDS keeps the pointer without copying, so the body must stay in place until the
  // transfer ends; the explicit length lets it contain zero bytes. It also makes the request a
  // POST, and for "PUT" the custom request replaces just the method word.
  if (transfer.body != nullptr && transfer.bodyLength > 0) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.bodyLength));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, transfer.body);
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    // Sending HEAD as a custom request would leave libcurl waiting for the body that
    // Content-Length announces.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CurlHeaderList headers;
  for (const std::string& line : transfer.headers) {
    if (!headers.Add(line.c_str())) {
      lastError = "out of memory";
      return kInternetSendFailed;
    }
  }
  // The library this stands in for never asks the server to confirm a body first.
  if (!headers.Add("Expect:")) return kInternetSendFailed;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.Get());

  const CURLcode code = curl_easy_perform(curl);
  // Stays 0 when no status line was received, which MapCurlResult gets as responseStarted false.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) lastError = errorBuffer[0] != 0 ? errorBuffer : curl_easy_strerror(code);
  // Nothing of this transfer's options may point at the caller's memory afterwards.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  return MapCurlResult(code, state.aborted, status > 0);
}
