// CWebClient: the own-socket transport (connect, send, read the response head and body,
// follow redirects, answer Digest and NTLM challenges).
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/net/socket/socket.h"
#include "shared/platform/large_buffer_advice.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/socket_poll.h"
#include "shared/web/client/http_url.h"
#include "shared/web/client/ntlm_http_auth.h"
#include "shared/web/client/web_client.h"
#include "shared/web/client/web_client_digest.h"
#include "shared/web/http/http_chunked_decoder.h"

namespace {

// Statuses whose response never has a body, whatever its head says.
bool StatusHasNoBody(int32_t status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

int32_t SecondsToMilliseconds(int32_t seconds) {
  if (seconds <= 0) return 0;
  if (seconds > INT32_MAX / 1000) return INT32_MAX;
  return seconds * 1000;
}

// The end of a head in text (behind "\n\n" or "\n\r\n", whichever comes first), searched
// from `from`; -1 when it has not arrived.
int32_t FindHeadEnd(const CStr& text, int32_t from) {
  const char* data = text.GetTextOrEmpty();
  const int32_t length = text.GetLength();
  for (int32_t index = from < 0 ? 0 : from; index < length; index++) {
    if (data[index] != '\n') continue;
    if (index + 1 < length && data[index + 1] == '\n') return index + 2;
    if (index + 2 < length && data[index + 1] == '\r' && data[index + 2] == '\n') return index + 3;
  }
  return -1;
}

constexpr int32_t kChunkLineLimit = 4096;
constexpr int kDownloadReceiveBufferBytes = 4 * 1024 * 1024;

}  // namespace

int32_t CWebClient::OpenSocket() {
  peerClosed = false;
  CloseSocket();
  // A fresh socket every time: one that carried TLS keeps its session after closing.
  socket = std::make_unique<CSocket>();
  if (socket->Create(kSocketAllOptions, kSocketStream) != kNetOk) return kNetFailure;
  // The socket class keeps a small receive buffer, sized for command lines; a download
  // wants a window the size the system allows (it caps the value at its own maximum).
  NetSetReceiveBufferSize(socket->GetHandle(), kDownloadReceiveBufferBytes);
  const char* host = endpoint.host.GetTextOrEmpty();
  if (endpoint.ssl) {
    // Without a TLS layer the socket is closed: an https request never goes out in plain
    // text (to port 443 or any other).
    if (socket->StartTLS(nullptr, 1, host) != kNetOk) return kNetFailure;
    if (endpoint.allowUnverifiedPeer) socket->GetTLSSession()->SetAllowUnverifiedPeer(1);
  }
  if (socket->Connect(host, endpoint.port, 1) != kNetOk) return kNetFailure;
  // The connect runs on; it is done when the socket becomes writable.
  PollHandle entry;
  entry.handle = socket->GetHandle();
  entry.wanted = kPollWritable;
  if (PollHandles(&entry, 1, SecondsToMilliseconds(connectTimeout)) <= 0 ||
      socket->GetPendingError() != 0 || (entry.happened & (kPollError | kPollHangUp | kPollInvalid))) {
    socket->ShutdownAndClose();
    return kNetFailure;
  }
  return kNetOk;
}

void CWebClient::CloseSocket() {
  if (!socket || !socket->HasHandle()) return;
  if (socket->Close() != kNetOk) socket->ShutdownAndClose();
}

int32_t CWebClient::ReceiveSome(CStr& out) {
  if (!socket || !socket->HasHandle()) return kNetFailure;
  if (peerClosed) return kNetPeerClosed;
  for (;;) {
    if (socket->IsTLSWritePending()) {
      int32_t sent = 0;
      socket->Send("", 0, &sent);
    }
    // Try first: a busy download finds bytes waiting and needs no wait.
    const int result = socket->Receive(out);
    if (result == kNetOk) return kNetOk;
    if (result == kNetPeerClosed || result == kNetTLSClosed) {
      peerClosed = true;
      return kNetPeerClosed;
    }
    if (result != kNetWouldBlock) return result;
    PollHandle entry;
    entry.handle = socket->GetHandle();
    entry.wanted = kPollReadable;
    const int32_t ready = PollHandles(&entry, 1, SecondsToMilliseconds(receiveTimeout));
    if (ready == 0) return kNetIdleTimeout;
    if (ready < 0) return kNetFailure;
  }
}

int32_t CWebClient::ReadResponseHead() {
  request.ResetResponse();
  CStr* head = request.NewResponseHead(256);
  int32_t searched = 0;
  for (;;) {
    const int32_t before = head->GetLength();
    const int32_t result = ReceiveSome(*head);
    // Anything but an HTTP/1.x status line is refused as soon as its first bytes show it.
    const int32_t compare = head->GetLength() < 7 ? head->GetLength() : 7;
    if (strncmp(head->GetTextOrEmpty(), "HTTP/1.", static_cast<size_t>(compare)) != 0) return -3;
    if (result == kNetIdleTimeout) return result;
    if (result != kNetOk) return head->GetLength() > 0 ? -3 : result;
    if (head->GetLength() == before) continue;
    const int32_t end = FindHeadEnd(*head, searched > 2 ? searched - 2 : 0);
    if (end < 0) {
      if (head->GetLength() > kMaxResponseHeadBytes) return -3;
      searched = head->GetLength();
      continue;
    }
    if (end > kMaxResponseHeadBytes) return -3;
    CStr* body = request.NewResponseBody();
    body->AppendBytes(head->GetLength() - end, head->GetTextOrEmpty() + end);
    head->KeepMid(0, end);
    return kNetOk;
  }
}

bool CWebClient::ResponseKeepsConnection() {
  if (peerClosed) return false;
  const char* connection = request.GetHeaderValue("Connection");
  const bool http11 = request.responseHead && strncmp(request.responseHead->GetTextOrEmpty(), "HTTP/1.1", 8) == 0;
  if (connection == nullptr) return http11;
  if (AsciiStrEqualNoCaseN(connection, "close", 5)) return false;
  return http11 || AsciiStrEqualNoCaseN(connection, "keep-alive", 10);
}

int32_t CWebClient::ReadResponseBody() {
  if (!request.responseHead || !request.responseBody) return -10002;
  if (StatusHasNoBody(request.status) || strcmp(request.method.GetTextOrEmpty(), "HEAD") == 0) {
    request.responseBody->Empty();
    return kNetOk;
  }
  const char* coding = request.GetHeaderValue("Transfer-Encoding");
  if (coding != nullptr && AsciiStrEqualNoCaseN(coding, "chunked", 7)) return ReadChunkedBody();
  return ReadBody();
}

int32_t CWebClient::ReadChunkedBody() {
  CHTTPChunkedDecoder decoder(maxBodyBytes, kChunkLineLimit);
  // What came behind the head is still coded; it is decoded into a fresh body.
  CStr pending;
  pending.TakeBuffer(*request.responseBody);
  CStr* decoded = request.NewResponseBody();
  for (;;) {
    int32_t offset = 0;
    while (offset < pending.GetLength()) {
      int32_t used = 0;
      const char* data = nullptr;
      int32_t dataLength = 0;
      const CHTTPChunkedDecoder::Result step =
          decoder.Step(pending.GetLength() - offset, pending.GetTextOrEmpty() + offset, &used, &data, &dataLength);
      if (step == CHTTPChunkedDecoder::Result::kTooLarge) return kNetOutOfMemory;
      if (step == CHTTPChunkedDecoder::Result::kBadSyntax) return kNetFailure;
      if (dataLength > 0 && decoded->AppendBytes(dataLength, data) < 0) return kNetOutOfMemory;
      offset += used;
      if (step == CHTTPChunkedDecoder::Result::kDone) return kNetOk;
      if (used == 0) break;
    }
    pending.KeepMid(offset, pending.GetLength() - offset);
    const int32_t result = ReceiveSome(pending);
    if (result != kNetOk) return result;
  }
}

int32_t CWebClient::ReadBody() {
  CStr* body = request.responseBody.get();
  const int64_t expected = request.GetContentLength();
  if (expected > maxBodyBytes) return kNetOutOfMemory;
  if (expected >= 0) {
    body->Reserve(static_cast<int32_t>(expected) + 1, false);
    AdviseLargeBuffer(body->GetData(), static_cast<size_t>(body->GetCapacity()));
    while (body->GetLength() < expected) {
      const int32_t result = ReceiveSome(*body);
      if (result != kNetOk) return result;
    }
    // Bytes past the announced length are no part of this response.
    if (body->GetLength() > expected) body->KeepMid(0, static_cast<int32_t>(expected));
    return kNetOk;
  }
  // Without a length the body ends where the connection does.
  for (;;) {
    const int32_t result = ReceiveSome(*body);
    if (result == kNetPeerClosed) return kNetOk;
    if (result != kNetOk) return result;
    if (body->GetLength() > maxBodyBytes) return kNetOutOfMemory;
  }
}

int32_t CWebClient::FollowRedirect(int32_t status) {
  if (depth >= kMaxExecutionDepth) return status;
  const char* location = request.GetHeaderValue("Location");
  if (location == nullptr || *location == 0) return status;
  CStr target;
  target.AppendUpToChar(location, '\t');
  target.TruncateAtFirstAnyOf("\r\n\t");
  // A path without a host stays on this server; any other scheme is not followed (its
  // text would otherwise be read as a host name).
  const char* text = target.GetTextOrEmpty();
  const bool relative = text[0] == '/' && text[1] != '/';
  if (!relative && HTTPSchemePrefixLength(target.GetTextOrEmpty(), nullptr) == 0) return status;
  if (relative) {
    CStr absolute;
    absolute.Format("%s://%s:%d", endpoint.ssl ? "https" : "http", endpoint.host.GetTextOrEmpty(),
                    static_cast<int>(endpoint.port));
    absolute.AppendCStr(target);
    target = std::move(absolute);
  }

  CStr oldHost(endpoint.host);
  const int32_t oldPort = endpoint.port;
  const int32_t oldSsl = endpoint.ssl;
  CStr oldPath(request.path);
  std::unique_ptr<CSZList> oldHeaders;
  if (request.headers) {
    oldHeaders = std::make_unique<CSZList>();
    oldHeaders->AddAll(request.headers.get());
  }
  CLoginInfo oldLogin(login);

  SetURL(target.GetTextOrEmpty());
  if (strcmp(oldHost.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty()) == 0 && oldPort == endpoint.port &&
      strcmp(oldPath.GetTextOrEmpty(), request.path.GetTextOrEmpty()) == 0) {
    endpoint.Set(oldHost.GetTextOrEmpty(), oldPort, oldSsl);
    return status;
  }
  // Credentials belong to the server they were given for, and never travel in plain text
  // when they were meant for TLS.
  const bool sameServer = AsciiStrEqualNoCaseN(oldHost.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty(),
                                               oldHost.GetLength() + 1) &&
                          oldPort == endpoint.port;
  if (!sameServer || (oldSsl && !endpoint.ssl)) {
    request.RemoveHeader("Authorization");
    request.RemoveHeader("Cookie");
    login.Set(0, "", "", 0, "");
  }
  CloseSocket();
  const int32_t result = Execute(connectTimeout, receiveTimeout);

  endpoint.Set(oldHost.GetTextOrEmpty(), oldPort, oldSsl);
  request.SetPath(oldPath.GetTextOrEmpty());
  request.headers = std::move(oldHeaders);
  login.CopyFrom(oldLogin);
  return result;
}

bool CWebClient::AnswerDigestChallenge(bool onlyWhenStale) {
  CSplitText* lines = request.GetResponseHeaders();
  if (lines == nullptr) return false;
  // The first Digest challenge among the WWW-Authenticate lines (a server may offer
  // Basic beside it).
  const char* challenge = nullptr;
  for (int32_t index = 1; index < lines->GetPartCount() && challenge == nullptr; index++) {
    const char* line = lines->GetPartAt(index);
    if (line == nullptr || !AsciiStrEqualNoCaseN(line, "WWW-Authenticate:", 17)) continue;
    const char* value = line + 17;
    while (*value == ' ' || *value == '\t') value++;
    if (AsciiStrEqualNoCaseN(value, "Digest", 6)) challenge = value;
  }
  if (challenge == nullptr || (onlyWhenStale && !DigestChallengeIsStale(challenge))) return false;
  CStr authorization;
  if (!BuildDigestAuthorization(challenge, login.userName.GetTextOrEmpty(), login.password.GetTextOrEmpty(),
                                request.method.GetTextOrEmpty(), request.path.GetTextOrEmpty(), authorization)) {
    return false;
  }
  request.SetHeader("Authorization", authorization.GetTextOrEmpty());
  return true;
}

std::unique_ptr<CNtlmHttpAuth> CWebClient::StartNtlm() {
  if (login.mechanisms != kSaslMechanismNtlm || login.userName.GetLength() == 0) return nullptr;
  // A domain in front of the user ("DOMAIN\\user") is not sent: the server names it.
  const char* user = login.userName.GetTextOrEmpty();
  const char* backslash = strchr(user, '\\');
  auto ntlm = std::make_unique<CNtlmHttpAuth>(backslash != nullptr ? backslash + 1 : user,
                                              login.password.GetTextOrEmpty(), 1);
  CStr output;
  CStr status;
  ntlm->Step(nullptr, output, status);
  // An answer from an earlier exchange would be taken for this one's first message.
  request.RemoveHeader("Authorization");
  request.SetHeader("Connection", "Keep-Alive");
  return ntlm;
}

bool CWebClient::AnswerNtlmChallenge(CNtlmHttpAuth& ntlm) {
  CStr output;
  CStr status;
  if (ntlm.Step(request.responseHead ? request.responseHead->GetTextOrEmpty() : nullptr, output, status) !=
          kSaslContinue ||
      output.GetLength() == 0) {
    return false;
  }
  CStr authorization;
  authorization.AppendFormat("NTLM %s", output.GetTextOrEmpty());
  request.SetHeader("Authorization", authorization.GetTextOrEmpty());
  return true;
}

int32_t CWebClient::Execute(int32_t newConnectTimeout, int32_t newReceiveTimeout) {
  depth++;
  connectTimeout = newConnectTimeout;
  receiveTimeout = newReceiveTimeout;
  // Digest and NTLM need a connection that stays open between their requests; an NTLM
  // login is bound to the connection its messages went over.
  const bool digest = login.mechanisms == kSaslMechanismHttpDigest;
  if (digest) request.SetVersion("HTTP/1.1");
  std::unique_ptr<CNtlmHttpAuth> ntlm = StartNtlm();

  int32_t result = OpenSocket();
  int32_t digestAttempts = 0;
  while (result == kNetOk) {
    CStr text;
    request.Format(endpoint.host.GetTextOrEmpty(), text);
    if (socket->SendBlocking(connectTimeout, receiveTimeout, text.GetTextOrEmpty(), text.GetLength()) != kNetOk) {
      result = -2;
      break;
    }
    const int32_t headResult = ReadResponseHead();
    if (headResult != kNetOk) {
      result = headResult == kNetIdleTimeout ? kNetIdleTimeout : -3;
      break;
    }
    const char* head = request.responseHead->GetTextOrEmpty();
    const char* statusStart = head + 9;
    int32_t status = 0;
    int32_t digits = 0;
    for (; digits < 3 && statusStart[digits] >= '0' && statusStart[digits] <= '9'; digits++) {
      status = status * 10 + (statusStart[digits] - '0');
    }
    if (request.responseHead->GetLength() < 12 || head[8] != ' ' || digits != 3) {
      result = -3;
      break;
    }
    const char* lineEnd = strpbrk(statusStart, "\r\n");
    request.SetStatus(status, static_cast<int32_t>(lineEnd - statusStart), statusStart);

    if ((status >= 200 && status < 300) || status == 500) {
      const int32_t bodyResult = ReadResponseBody();
      result = bodyResult != kNetOk ? bodyResult : (status == 500 ? 500 : 200);
      break;
    }
    if (status == 301 || status == 302) {
      request.responseBody.reset();
      result = FollowRedirect(status);
      break;
    }
    if (status == 401 && digest && digestAttempts < kMaxDigestAttempts && login.userName.GetLength() > 0 &&
        login.password.GetLength() > 0 && AnswerDigestChallenge(digestAttempts > 0)) {
      digestAttempts++;
      // The challenge's own body must be read away before the next response, or its
      // bytes would be taken for that response's head.
      const bool keepOpen = ResponseKeepsConnection() && ReadResponseBody() == kNetOk && !peerClosed;
      if (!keepOpen) result = OpenSocket();
      continue;
    }
    if (status == 401 && ntlm != nullptr && AnswerNtlmChallenge(*ntlm)) {
      const bool keepOpen = ResponseKeepsConnection() && ReadResponseBody() == kNetOk && !peerClosed;
      if (!keepOpen) result = OpenSocket();
      continue;
    }
    // Only the statuses above hand a body on; what came behind this head is dropped.
    request.responseBody.reset();
    result = status;
    break;
  }
  CloseSocket();
  return result;
}
