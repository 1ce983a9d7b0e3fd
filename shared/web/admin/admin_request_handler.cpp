// The admin endpoint's request handling (see admin_request_handler.h).
#include "shared/web/admin/admin_request_handler.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/app/components/service_result_codes.h"
#include "shared/base/ciphers/rsa_pair_cipher.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/admin/admin_action_handler.h"
#include "shared/web/admin/admin_request_source.h"
#include "shared/web/admin/loopback_peer.h"
#include "shared/web/admin/own_host_names.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_error_page.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/http_status_text.h"

namespace {

constexpr char kActionVar[] = "ACTION";
constexpr char kActionInPath[] = "/ACTION=";
constexpr char kCompressVar[] = "compress";
constexpr char kPasswordVar[] = "password";
constexpr char kGetEncrypt[] = "GETENCRYPT";
constexpr char kAuthorizationHeader[] = "Authorization:";
constexpr char kFormType[] = "application/x-www-form-urlencoded";

constexpr int32_t kStatusNoContent = 204;
constexpr int32_t kStatusBadRequest = 400;
constexpr int32_t kStatusUnauthorized = 401;
constexpr int32_t kStatusForbidden = 403;
constexpr int32_t kStatusTooManyRequests = 429;
// A user name in a log line is cut to this length.
constexpr int32_t kAdminMaxLoggedUser = 64;
constexpr int32_t kStatusInternalError = 500;
constexpr int32_t kStatusNotImplemented = 501;

// The length of a literal without its terminating NUL, taken from the array type: "ACTION" is an
// array of 7, so this gives 6.
template <size_t N>
constexpr int32_t Length(const char (&)[N]) {
  return static_cast<int32_t>(N - 1);
}

// The HTTP status of a service result code other than success.
int32_t StatusOfResult(int32_t result) {
  switch (result) {
    case kServiceResultBadParameter:
      return kStatusBadRequest;
    case 9:
      return kStatusNoContent;
    case kServiceResultFileNotFound:
      return kHTTPStatusNotFound;
    case kServiceResultMethodNotFound:
      return kStatusNotImplemented;
    case kServiceResultNotModified:
      return kHTTPStatusNotModified;
    case kServiceResultNotAuthorized:
      return kStatusUnauthorized;
    // A code not listed above, kServiceResultInternal among them, is answered as 500.
    default:
      return kStatusInternalError;
  }
}

// 204 and 304 never carry a body (RFC 9110): a body there would be read as the start of
// the next response.
bool StatusHasBody(int32_t status) {
  return status != kStatusNoContent && status != kHTTPStatusNotModified;
}

// The body of a failed action's reply: the reply text of an internal failure when there
// is one, the words for an unknown verb, else none (the status's error page).
const char* FailureMessage(int32_t result, const CStr& text) {
  if (result == kServiceResultMethodNotFound) return kAdminMethodNotFound;
  // Only an internal failure passes its reply text on; with any other failing code the text is
  // dropped and the client sees the status alone or its error page.
  if (result == kServiceResultInternal && text.IsNotEmpty()) return text.GetTextOrEmpty();
  return nullptr;
}

// The reply of an action whose work ran on another thread: written whole (head and body)
// once that work is done, on a connection that closes after it.
class CDeferredReplySource : public CSendSource {
 public:
  CDeferredReplySource(std::unique_ptr<CDeferredServiceReply> work, const char* requestPath,
                       int32_t minorVersion)
      : deferred(std::move(work)), path(requestPath), minor(minorVersion) {}

  // Only asks whether the work is done, so the thread that sends is not held up by it.
  int32_t IsReady() override { return deferred->IsDone() ? 1 : 0; }
  // Collects the result with Finish and writes head and body in one call. A failure is mapped to
  // status and body by the same helpers that SendActionReply uses, so a verb fails alike whether
  // its work was deferred or not.
  int32_t Fill(CSendBuffer& buffer) override {
    CStr text;
    const int32_t result = deferred->Finish(text);
    if (result == kServiceResultSuccess) {
      WriteHTTPResponseHeader(buffer, kHTTPStatusOK, path.GetTextOrEmpty(), text.GetLength(), 0, nullptr, 0,
                              0, nullptr, minor, 1);
      buffer.AppendCStr(text);
      return 0;
    }
    const int32_t status = StatusOfResult(result);
    CStr body;
    if (StatusHasBody(status)) {
      const char* message = FailureMessage(result, text);
      if (message != nullptr) {
        body.AssignCString(message);
      } else {
        BuildHTTPErrorPage(status, body);
      }
    }
    WriteHTTPResponseHeader(buffer, status, nullptr, body.GetLength(), 0, nullptr, 0, 0, nullptr, minor, 1);
    buffer.AppendCStr(body);
    return 0;
  }

 private:
  std::unique_ptr<CDeferredServiceReply> deferred;
  CStr path;
  int32_t minor;
};

const char* PeerText(const CHTTPRequest& request) {
  return request.GetPeerAddress().GetTextOrEmpty();
}

// Cuts text at its first control byte (CR, LF, NUL and the like).
void CutAtControl(CStr& text) {
  // Keeps text sent by a client from breaking into a new log line: "STATUS\r\nX" becomes "STATUS".
  // The cast matters where char is signed, since bytes from 0x80 up would otherwise be negative
  // and be cut as control bytes.
  for (int32_t index = 0; index < text.GetLength(); index++) {
    if (static_cast<unsigned char>(text.GetData()[index]) < 0x20) {
      text.KeepMid(0, index);
      return;
    }
  }
}

void WipeAndFree(char* buffer, int32_t length) {
  if (buffer == nullptr) return;
  // Written through a volatile pointer because the compiler may otherwise drop stores to memory
  // that is freed right after, leaving the password in the heap. A length of zero or less wipes
  // nothing, but the buffer is still freed.
  volatile char* bytes = buffer;
  for (int32_t index = 0; index < length; index++) bytes[index] = 0;
  std::free(buffer);
}

}  // namespace

CAdminRequestHandler::CAdminRequestHandler(CAdminActionHandler* owner) : owner(owner) {}

CAdminRequestHandler::~CAdminRequestHandler() = default;

void CAdminRequestHandler::SetPassword(const char* text) {
  // Null and "" both leave the password empty, which puts the endpoint in its open state: no login
  // is asked, and CheckSource serves loopback peers only.
  password.AssignCString(text != nullptr ? text : "");
}

bool CAdminRequestHandler::IsDigestLogin(bool sessionFound, CHTTPRequest& request) {
  if (!sessionFound) return false;
  // A request that names its session by sid or secureid is not counted as a Digest login, even
  // when it carries an Authorization header as well.
  if (request.GetQueryVar(3, "sid", false) != nullptr ||
      request.GetQueryVar(8, "secureid", false) != nullptr ||
      request.GetPostVar(8, "secureid", false) != nullptr) {
    return false;
  }
  const char* authorization = request.GetHeader(Length(kAuthorizationHeader), kAuthorizationHeader);
  return authorization != nullptr && AsciiStrEqualNoCaseN(authorization, "Digest ", 7);
}

void CAdminRequestHandler::ReadAction(CHTTPRequest& request, CStr& action) {
  action.Empty();
  // The query variable wins; the path is searched only when the variable is absent. One that is
  // present but empty gives an empty action.
  const char* value = request.GetQueryVar(Length(kActionVar), kActionVar, true);
  if (value != nullptr) {
    action.AssignCString(value);
  } else {
    const CStr& path = request.GetPath();
    const char* found = path.FindTextNoCase(kActionInPath);
    if (found != nullptr) {
      // A path ending in "/ACTION=STATUS&x=1" gives "STATUS": the copy starts behind the equals
      // sign and ends at the first separator.
      action.AssignCString(found + Length(kActionInPath));
      action.TruncateAtFirstAnyOf("&\r\n ");
    }
  }
  // The action ends up in log lines and is passed to the owner, so both cuts are made here, once
  // for every caller.
  CutAtControl(action);
  if (action.GetLength() > kAdminMaxActionLength) action.KeepMid(0, kAdminMaxActionLength);
}

int32_t CAdminRequestHandler::CheckSource(CHTTPRequest& request, CSendBuffer& response) {
  const char* client = request.GetPeerAddress().IsNotEmpty() ? PeerText(request) : "Unknown";
  // Without a password every request counts as authenticated, so only this machine's
  // own peers are served.
  const bool open = password.GetLength() == 0;
  // Tested on the peer address itself, not on client, whose "Unknown" is only for the log lines.
  if (open && !IsLoopbackPeer(request.GetPeerAddress().GetTextOrEmpty())) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelGeneral,
                  "Refused admin request from %s: no administrator password is set", client);
    }
    return SendReply(request, response, kStatusForbidden, kAdminRemoteRefused, nullptr);
  }
  // Those peers name this machine by a local name.
  static const COwnHostNames kLocalNames{};
  // The local names are passed only in the open state; with a password set, null is passed
  // instead. The result is null for an acceptable request, else the words that go both to the log
  // and to the client.
  const char* foreign = CheckAdminRequestSource(request, open ? &kLocalNames : nullptr);
  if (foreign != nullptr) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelGeneral, "Refused admin request from %s: %s", client,
                  foreign);
    }
    return SendReply(request, response, kStatusForbidden, foreign, nullptr);
  }
  // Asked before any password is looked at, so a blocked peer gets 429 even for a right one, and
  // its tries during the block are not counted as further failures.
  if (guard.IsBlocked(PeerText(request), ReadSystemClock())) {
    return SendReply(request, response, kStatusTooManyRequests, kAdminTooManyFailures, nullptr);
  }
  return 0;
}

void CAdminRequestHandler::OnLoginFailed(CHTTPRequest& request, const char* user) {
  // The user name may come from the client, so it is cut at control bytes and to 64 characters
  // before it is logged.
  CStr name(user != nullptr ? user : "");
  CutAtControl(name);
  if (name.GetLength() > kAdminMaxLoggedUser) name.KeepMid(0, kAdminMaxLoggedUser);
  const char* peer = PeerText(request);
  if (log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelCritical, "Failed admin login from %s as '%s'", peer,
                name.GetTextOrEmpty());
  }
  // RecordFailure must stay the first operand: it does the counting, and behind the log test no
  // failure would be counted when there is no log.
  if (guard.RecordFailure(peer, ReadSystemClock()) && log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelCritical,
                "%s blocked for %d minutes after %d failed admin logins", peer,
                CAdminLoginGuard::kBlockSeconds / 60, CAdminLoginGuard::kMaxFailures);
  }
}

// Tells ahead of HandleRequest whether a request has to log in. The answer is no without a
// password set, without an action, and for GETENCRYPT, and these cases must stay in step with the
// order of tests there.
bool CAdminRequestHandler::NeedsLogin(CHTTPRequest& request) const {
  if (password.GetLength() == 0) return false;
  CStr action;
  ReadAction(request, action);
  // Comparing one character more than the 10 of the name takes in its NUL, so "GETENCRYPTX" does
  // not pass for GETENCRYPT.
  return action.GetLength() > 0 &&
         !AsciiStrEqualNoCaseN(action.GetTextOrEmpty(), kGetEncrypt, Length(kGetEncrypt) + 1);
}

// Judges a password login from the request's head alone. When this has accepted a password from
// the query, HandleRequest must be called with passwordChecked set: the check has used up the
// challenge, and a second one would fail with kAdminChallengeBadToken.
int32_t CAdminRequestHandler::AdmitPasswordHead(CHTTPRequest& head, CSendBuffer& response) {
  const char* parameter = head.GetQueryVar(Length(kPasswordVar), kPasswordVar, false);
  if (parameter != nullptr && *parameter != 0) return CheckPasswordParameter(head, response);
  const char* type = head.GetHeader(13, "Content-Type:");
  // A form may still bring the password in its body, so it is let through unjudged and
  // CheckPasswordParameter has to run later. Only the start of the type is compared, so a charset
  // parameter behind it does no harm.
  if (type != nullptr && AsciiStrEqualNoCaseN(type, kFormType, Length(kFormType))) return 0;
  return SendReply(head, response, kStatusUnauthorized, kAdminMissingPassword, nullptr);
}

int32_t CAdminRequestHandler::HandleRequest(int32_t httpAuthenticated, CHTTPRequest& request,
                                            CSendBuffer& response, int32_t* challengeRequest,
                                            bool passwordChecked) {
  const char* compressText = request.GetQueryVar(Length(kCompressVar), kCompressVar, true);
  const bool compress = compressText != nullptr && std::strcmp(compressText, "true") == 0;
  const bool open = password.GetLength() == 0;
  if (challengeRequest != nullptr) *challengeRequest = 0;

  // Comes before the action is read, so that refused and blocked peers cannot obtain a challenge
  // either.
  const int32_t refused = CheckSource(request, response);
  if (refused != 0) return refused;

  CStr action;
  ReadAction(request, action);
  if (action.GetLength() == 0) {
    return SendReply(request, response, kStatusBadRequest, kAdminActionMissing, nullptr);
  }
  // Answered ahead of the login, because a client needs the challenge to build its password
  // parameter.
  if (AsciiStrEqualNoCaseN(action.GetTextOrEmpty(), kGetEncrypt, Length(kGetEncrypt) + 1)) {
    return SendChallenge(request, response);
  }

  if (!open) {
    if (request.GetMinorVersion() == 1) {
      // HTTP/1.1 clients log in by Digest, which the server checks before this.
      if (httpAuthenticated == 0) {
        // Nothing has been written to response at this point. The flag tells the caller to send
        // the Digest challenge itself; the 501 returned with it is not a reply that was sent.
        if (challengeRequest != nullptr) *challengeRequest = 1;
        return kStatusNotImplemented;
      }
    } else if (!passwordChecked) {
      const int32_t status = CheckPasswordParameter(request, response);
      if (status != 0) return status;
    }
  }

  CServiceReply reply;
  int32_t result = kServiceResultMethodNotFound;
  if (owner != nullptr) {
    // Authenticated is 1 for every action that gets here: it has passed one of the two logins, or
    // no password is set and CheckSource let the peer in.
    result = owner->HandleAdminAction(action.GetTextOrEmpty(), 1, &request, reply);
  }
  return SendActionReply(httpAuthenticated, request, action.GetTextOrEmpty(), result,
                         request.GetMinorVersion(), compress, reply, response);
}

int32_t CAdminRequestHandler::SendChallenge(CHTTPRequest& request, CSendBuffer& response) {
  // A repeated GETENCRYPT within the lifetime gets the same text again, with its first issue time
  // still running.
  const CStr& text = challenge.Issue(ReadSystemClock());
  // HTTP/1.0 without a length: the body ends where the connection does.
  WriteHTTPResponseHeader(response, kHTTPStatusOK, request.GetPath().GetTextOrEmpty(), -1, 0,
                          nullptr, 0, 0, nullptr, 0, 1);
  response.AppendCStr(text);
  response.closeAfterSend = 1;
  return kHTTPStatusOK;
}

int32_t CAdminRequestHandler::CheckPasswordParameter(CHTTPRequest& request,
                                                     CSendBuffer& response) {
  const char* parameter = request.GetQueryVar(Length(kPasswordVar), kPasswordVar, true);
  if (parameter == nullptr || *parameter == 0) {
    parameter = request.GetPostVar(Length(kPasswordVar), kPasswordVar, true);
  }
  // A missing password is answered 401 but not counted as a failed login, so a client that merely
  // forgot it does not move towards a block.
  if (parameter == nullptr || *parameter == 0) {
    return SendReply(request, response, kStatusUnauthorized, kAdminMissingPassword, nullptr);
  }
  // Made at the first password login and kept for the later ones.
  if (cipher == nullptr) cipher = std::make_unique<CRsaPairCipher>();
  int32_t plainLength = 0;
  char* plain = nullptr;
  const int32_t code = cipher->Decrypt(static_cast<int32_t>(std::strlen(parameter)), parameter,
                                       nullptr, &plainLength, &plain);
  // Text that does not decrypt counts as a failed login like a wrong password and gets the same
  // answer. The cipher may have left a buffer even so, hence the wipe.
  if (code != kCipherDone || plain == nullptr || plainLength <= 0) {
    WipeAndFree(plain, plainLength);
    OnLoginFailed(request, kAdministratorUser);
    return SendReply(request, response, kStatusUnauthorized, kAdminPasswordIncorrect, nullptr);
  }
  const int32_t verdict = challenge.Check(plain, plainLength, password.GetTextOrEmpty(),
                                          password.GetLength(), ReadSystemClock());
  // Wiped and freed before the verdict is looked at, so that no return below can leave the
  // decrypted password behind.
  WipeAndFree(plain, plainLength);
  // A right password with a used or expired challenge counts as a failure too, although its reply
  // names the token rather than the password.
  if (verdict != kAdminChallengeOk) OnLoginFailed(request, kAdministratorUser);
  if (verdict == kAdminChallengeBadPassword) {
    return SendReply(request, response, kStatusUnauthorized, kAdminPasswordIncorrect, nullptr);
  }
  if (verdict == kAdminChallengeBadToken) {
    return SendReply(request, response, kStatusUnauthorized, kAdminHashTokenIncorrect, nullptr);
  }
  return 0;
}

int32_t CAdminRequestHandler::SendActionReply(int32_t httpAuthenticated, CHTTPRequest& request,
                                              const char* action, int32_t result,
                                              int32_t minorVersion, bool compress,
                                              CServiceReply& reply, CSendBuffer& response) {
  if (result != kServiceResultSuccess) {
    // An unknown verb says so in words, as administrators are told to expect.
    return SendReply(request, response, StatusOfResult(result), FailureMessage(result, reply.text), nullptr);
  }
  const char* path = request.GetPath().GetTextOrEmpty();
  // The work is still running, so no head is written yet: its status and length are known only
  // when the source finds the work done. The command is logged now, before its outcome is known.
  // Compression is not applied to such a reply.
  if (reply.HasDeferred()) {
    response.SetSource(std::make_unique<CDeferredReplySource>(reply.TakeDeferred(), path, minorVersion));
    response.closeAfterSend = 1;
    LogCommand(httpAuthenticated, action,
               request.GetPeerAddress().IsNotEmpty() ? PeerText(request) : "Unknown");
    return kHTTPStatusOK;
  }
  // Has to happen before the head is written, since the content length is read from reply.text
  // afterwards. A reply with a source is not compressed, because only the text is touched here.
  if (compress && reply.text.IsNotEmpty()) {
    CCompressedStr compressed;
    compressed.TakeBuffer(reply.text);
    compressed.Compress(kCompressPlain);
    reply.text.TakeBuffer(compressed);
  }
  // The size of a source's body is not known here, so the head goes out with length -1 and closing
  // the connection marks the end of the body.
  if (reply.HasSource()) {
    WriteHTTPResponseHeader(response, kHTTPStatusOK, path, -1, 0, nullptr, 0, 0, nullptr,
                            minorVersion, 1);
    response.SetSource(reply.TakeSource());
    response.closeAfterSend = 1;
  } else {
    // With its length given, an HTTP/1.1 reply leaves the connection open for the
    // client's next request (an admin tool polling the status, a benchmark).
    const int32_t close = minorVersion == 1 ? 0 : 1;
    WriteHTTPResponseHeader(response, kHTTPStatusOK, path, reply.text.GetLength(), 0, nullptr, 0,
                            0, nullptr, minorVersion, close);
    response.AppendCStr(reply.text);
    if (close) response.closeAfterSend = 1;
  }
  LogCommand(httpAuthenticated, action,
             request.GetPeerAddress().IsNotEmpty() ? PeerText(request) : "Unknown");
  return kHTTPStatusOK;
}

// Writes a complete short reply, closes the connection after it and returns the status, so callers
// can send and return in one statement. Without a message the body is the error page of the
// status; 204 and 304 get none.
int32_t CAdminRequestHandler::SendReply(CHTTPRequest& request, CSendBuffer& response,
                                        int32_t status, const char* message,
                                        const char* logMessage) {
  CStr body;
  if (StatusHasBody(status)) {
    if (message != nullptr && *message != 0) {
      body.AssignCString(message);
    } else {
      BuildHTTPErrorPage(status, body);
    }
  }
  WriteHTTPResponseHeader(response, status, nullptr, body.GetLength(), 0, nullptr, 0, 0, nullptr,
                          1, 1);
  response.AppendCStr(body);
  response.closeAfterSend = 1;
  if (log != nullptr) {
    CStr statusText;
    AppendHTTPStatusText(status, statusText, 1);
    // A logMessage replaces the client's message in the log only, so the two can differ.
    const char* logged = logMessage != nullptr && *logMessage != 0 ? logMessage : message;
    const char* path = request.GetPath().GetTextOrEmpty();
    if (logged != nullptr && *logged != 0) {
      log->Printf(kLogKindWarning, kLogLevelVerbose, "%s sent request '%s':%s (%s)",
                  PeerText(request), path, statusText.GetTextOrEmpty(), logged);
    } else {
      log->Printf(kLogKindWarning, kLogLevelVerbose, "%s sent request '%s':%s",
                  PeerText(request), path, statusText.GetTextOrEmpty());
    }
  }
  return status;
}

void CAdminRequestHandler::LogCommand(int32_t httpAuthenticated, const char* action,
                                      const char* client) {
  // Commands are logged only at a level above kLogLevelFull and with bit 8 of the kind mask set.
  // Failed actions do not come here; SendReply logs those.
  if (log == nullptr || log->level <= kLogLevelFull || (log->kindMask & 8) == 0) return;
  // The wording follows the HTTP login alone: an HTTP/1.0 command admitted by its password
  // parameter, with httpAuthenticated 0, is logged as a plain "Command".
  if (httpAuthenticated != 0) {
    log->Printf(kLogKindMessage, kLogLevelDebug, "Authenticated command (%s) received from %s",
                action, client);
  } else {
    log->Printf(kLogKindMessage, kLogLevelDebug, "Command (%s) received from %s", action, client);
  }
}
