// The admin client of a running instance and the names of the service result codes (see
// service_client.h).
#include "shared/web/admin/service_client.h"

#include <cstring>

#include "shared/app/components/service_result_codes.h"
#include "shared/app/service/service_control.h"
#include "shared/app/service/service_manager.h"
#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/login_info.h"
#include "shared/web/admin/service_server.h"
#include "shared/web/client/web_client.h"

namespace {

// Sends admin actions to a running instance over HTTP and turns the answers into service result
// codes, or drives a service on this machine through the service manager. Connect or SetRemote has
// to make the web client first, since SendAction answers -1 without one. GetStatus and Control use
// the local service when one is open and otherwise go through SendSimple; the configuration, the
// statistics and RunAction go over HTTP in either case. The web client and its request object are
// reused from one action to the next.
constexpr char kActionPath[] = "/service?action=";
constexpr char kAgentName[] = "ServiceClient";
// The web client's answer when no valid response head arrived: worth another try.
constexpr int32_t kNoResponseHead = -3;
// The result code of an endpoint that answered 204: it has no name of its own.
constexpr int32_t kServiceResultNoContent = 9;

constexpr char kConfigStart[] = "<CONFIG>";
constexpr char kConfigEnd[] = "</CONFIG>";
constexpr char kStatisticsStart[] = "<STATISTICS>";
constexpr char kStatisticsEnd[] = "</STATISTICS>";

// Pairs a marker searched for in the GETSTATUS answer with the state GetStatus returns for it; the
// first marker found decides.
struct StatusWord {
  const char* text;
  int32_t state;
};
constexpr StatusWord kStatusWords[] = {
    {"<STATUS>PAUSED</STATUS>", kServiceQueryPaused},
    {"<STATUS>RUNNING</STATUS>", kServiceQueryRunning},
    {"<STATUS>STOPPING</STATUS>", kServiceQueryStopPending},
};

// Indexed by result code, so the order is fixed and a new name goes at the end; ServiceResultText
// takes its upper bound from the size of this table.
const char* const kResultNames[] = {
    "Success",              // 0
    "Manager not initialized",
    "Does not exist",
    "Create failed",
    "Remove failed",
    "Missing service main",  // 5
    "Out of memory",
    "Bad parameter",
    "Communications error",
    "Unknown",  // 9: the endpoint's "no content"
    "File not found",  // 10
    "Method not found",
    "Could not listen",
    "Thread error",
    "Fork error",
    "Not modified",  // 15
    "Not authorized",
    "Unknown",
    "Autostart",
    "Retry",
    "Internal",  // 20
    "Disabled",
    "Dependency missing",
    "Timeout",
    "Incorrect service state",  // 24
};

// The text between the first start marker and the last end marker; false when either is
// missing.
bool TakeBetween(CStr& text, const char* startMarker, const char* endMarker) {
  const char* start = text.Find(startMarker);
  const char* end = text.FindLastText(endMarker);
  // The end marker has to lie at or after the end of the start marker, or the length below would
  // be negative. Markers that touch give an empty text and still count as found.
  if (start == nullptr || end == nullptr || end < start + std::strlen(startMarker)) return false;
  start += std::strlen(startMarker);
  // Filled before text is replaced, because start and end point into text.
  CStr inner;
  inner.SetBytes(static_cast<int32_t>(end - start), start);
  text = std::move(inner);
  return true;
}

// 16 for a refused login, 8 for every other failure.
int32_t FailureResult(int32_t status) {
  return status == 401 ? kServiceResultNotAuthorized : kServiceResultCommunicationsError;
}

void WipeText(CXStr& text) {
  // Covers the whole capacity, not just the current length, so that the rest of a longer earlier
  // text goes too.
  if (text.GetData() != nullptr) WipeBytes(text.GetData(), static_cast<size_t>(text.GetCapacity()));
}

}  // namespace

const char* ServiceResultText(int32_t code) {
  constexpr int32_t count = static_cast<int32_t>(sizeof(kResultNames) / sizeof(kResultNames[0]));
  return code >= 0 && code < count ? kResultNames[code] : "Unknown";
}

// Maps a status more finely than FailureResult, which tells only 401 from the rest: 404 becomes
// "file not found" here and a communications error there. SendAction's negative answers, such as
// -1 without a web client, take the default branch.
int32_t ServiceResultFromStatus(int32_t status) {
  switch (status) {
    case 200:
      return kServiceResultSuccess;
    case 204:
      return kServiceResultNoContent;
    case 304:
      return kServiceResultNotModified;
    case 400:
      return kServiceResultBadParameter;
    case 401:
      return kServiceResultNotAuthorized;
    case 404:
      return kServiceResultFileNotFound;
    case 500:
      return kServiceResultInternal;
    case 501:
      return kServiceResultMethodNotFound;
    default:
      return kServiceResultCommunicationsError;
  }
}

CServiceClient::CServiceClient() = default;

CServiceClient::~CServiceClient() { WipeText(password); }

void CServiceClient::MakeWebClient(const char* newHost, int32_t newPort, int32_t useInternet) {
  host.AssignCString(newHost);
  port = newPort;
  // The new client has no login yet; SendAction sets it from the kept password before the next
  // request.
  webClient = std::make_unique<CWebClient>(useInternet != 0, kAgentName);
  webClient->endpoint.Set(newHost, newPort, 0);
}

// Sets up the HTTP side, the local side or both. Without a service name the answer tells whether
// host and port were usable. With one it is the result of opening the service manager, 0 for
// success, whatever came of the host and port, and it doesn't tell how OpenService fared.
int32_t CServiceClient::Connect(const char* serviceName, const char* newHost, int32_t newPort,
                                int32_t useInternet) {
  int32_t result = kServiceResultBadParameter;
  if (newHost != nullptr && *newHost != 0 && newPort > kServiceClientLowestBadPort) {
    MakeWebClient(newHost, newPort, useInternet);
    result = kServiceResultSuccess;
  }
  if (serviceName == nullptr || *serviceName == 0) return result;
  localServiceName.AssignCString(serviceName);
  CServiceManager manager;
  const int32_t opened = manager.Open(nullptr, nullptr, kServiceManagerAllAccess);
  if (opened == 0) localService = manager.OpenService(serviceName);
  return opened;
}

int32_t CServiceClient::SetRemote(const char* newHost, int32_t newPort, int32_t useInternet) {
  // Returns before anything changes, so after a bad host or port the former target stays in use.
  if (newHost == nullptr || *newHost == 0 || newPort <= kServiceClientLowestBadPort) {
    return kServiceResultBadParameter;
  }
  localServiceName.Empty();
  MakeWebClient(newHost, newPort, useInternet);
  // With no local service, GetStatus and Control go to the endpoint from now on.
  localService.reset();
  return kServiceResultSuccess;
}

int32_t CServiceClient::SetPassword(const char* text) {
  // The old password is wiped first, because a shorter text or a new buffer could leave parts of
  // it in memory.
  WipeText(password);
  password.SetText(text != nullptr ? text : "");
  return 0;
}

// Sends one action and returns the HTTP status, -1 without a web client or an action, or the web
// client's own code when no response head came. Past that first check, response is replaced even
// on failure, so it can hold an error text. extraQuery is appended as it stands, so it has to
// begin with "&" and be encoded already.
int32_t CServiceClient::SendAction(const char* action, const char* extraQuery, const CStr* body,
                                   const CSZList* headerPairs, CStr& response) {
  if (webClient == nullptr || action == nullptr || *action == 0) return -1;
  CHTTPClientRequest& request = webClient->request;
  request.responseBody.reset();
  // An action without a body doesn't set one below, so the body of the previous action has to go
  // here.
  request.SetBody(nullptr);

  CStr path(kActionPath);
  path.Append(action);
  if (extraQuery != nullptr) path.Append(extraQuery);

  if (password.GetLength() > 0) {
    // Set again for each action, so a password changed through SetPassword counts from the next
    // request.
    webClient->login.Set(kSaslMechanismHttpDigest, kAdministratorUser,
                         password.GetTextOrEmpty(), 0, nullptr);
    webClient->OnProxyLoginSet();
  }
  if (headerPairs != nullptr) {
    // Names and values alternate, and testing index + 1 leaves out a last name without a value:
    // five entries set two headers.
    for (int32_t index = 0; index + 1 < headerPairs->GetCount(); index += 2) {
      request.SetHeader(headerPairs->GetAt(index), headerPairs->GetAt(index + 1));
    }
  }
  // The endpoint takes Digest logins on HTTP/1.1 requests only (as the system's internet
  // library sends them).
  request.SetVersion("HTTP/1.1");
  const bool hasBody = body != nullptr && body->GetLength() > 0;
  request.SetMethod(hasBody ? "POST" : "GET");
  request.SetPath(path.GetTextOrEmpty());
  if (hasBody) {
    request.SetHeaderInt("Content-Length", body->GetLength());
    request.SetBody(body);
  } else {
    // The request object is reused, so the length of an earlier POST would otherwise go out with
    // this GET.
    request.RemoveHeader("Content-Length");
  }

  int32_t status = kNoResponseHead;
  // Only a missing response head leads to another attempt; an HTTP status, even an error, ends the
  // loop. Starting from kNoResponseHead lets the first pass run.
  for (int32_t attempt = 0; attempt < kServiceClientAttempts && status == kNoResponseHead;
       attempt++) {
    request.ResetResponse();
    status = webClient->ExecuteWinInet(nullptr, nullptr, kServiceClientConnectSeconds,
                                       kServiceClientReceiveSeconds);
  }
  // The own-socket transport answers 200 for every 2xx; the head says which it was.
  if (status >= 200 && status < 300 && request.status >= 200 && request.status < 300) {
    // A 204 that the transport reported as 200 becomes 204 again, which ServiceResultFromStatus
    // maps to 9 instead of 0.
    status = request.status;
  }
  if (status == 401) encryptionChallenge.Empty();
  response.Empty();
  if (request.responseBody != nullptr) {
    response = std::move(*request.responseBody);
    request.responseBody.reset();
  }
  return status;
}

int32_t CServiceClient::RunAction(const char* action, TimeValue ifModifiedSince,
                                  const char* extraQuery, const CStr* body, CStr& response,
                                  int32_t compress, const CSZList* headerPairs) {
  CStr query(extraQuery != nullptr ? extraQuery : "");
  if (ifModifiedSince >= 0) {
    // The time is sent as an age, so the clocks of the two machines needn't agree: a copy from 60
    // seconds ago goes out as -60. A copy dated now gives 0, which GetIfModifiedSince takes as no
    // condition.
    query.AppendFormat("&ifmodifiedsince=%lld",
                       static_cast<long long>(ifModifiedSince - ReadSystemClock()));
  }
  if (compress != 0) query.Append("&compress=true");
  const int32_t status = SendAction(action, query.GetTextOrEmpty(), body, headerPairs, response);
  if (compress != 0 && status == 200 && response.GetLength() > 0) {
    CCompressedStr packed;
    packed.SetBytes(response.GetLength(), response.GetData());
    // An answer that doesn't unpack is handed on as received, and the result still follows the
    // status alone.
    if (packed.Decompress() == kCompressOk) response.SetBytes(packed.GetLength(), packed.GetData());
  }
  return ServiceResultFromStatus(status);
}

// Writes configText only on success, so after "not modified" or a failure the caller still has its
// former text. A 200 answer without both markers counts as a bad parameter.
int32_t CServiceClient::GetConfig(CStr& configText, TimeValue ifModifiedSince) {
  CStr query;
  if (ifModifiedSince >= 0) {
    query.Format("&ifmodifiedsince=%lld",
                 static_cast<long long>(ifModifiedSince - ReadSystemClock()));
  }
  CStr response;
  const int32_t status = SendAction("GETCONFIG", query.GetTextOrEmpty(), nullptr, nullptr, response);
  if (status == 200) {
    if (!TakeBetween(response, kConfigStart, kConfigEnd)) return kServiceResultBadParameter;
    configText = std::move(response);
    return kServiceResultSuccess;
  }
  if (status == 304) return kServiceResultNotModified;
  return FailureResult(status);
}

int32_t CServiceClient::SetConfig(const CStr& configText) {
  if (configText.GetLength() == 0) return kServiceResultBadParameter;
  // Adds the markers that GetConfig strips, so a text read with GetConfig can be passed back as it
  // is.
  CStr body(kConfigStart);
  body.AppendCStr(configText);
  body.Append(kConfigEnd);
  CStr response;
  const int32_t status = SendAction("SETCONFIG", nullptr, &body, nullptr, response);
  return status == 200 ? kServiceResultSuccess : FailureResult(status);
}

int32_t CServiceClient::GetStatistics(CStr& statisticsText) {
  CStr response;
  const int32_t status = SendAction("GETSTATISTICS", nullptr, nullptr, nullptr, response);
  if (status != 200) return FailureResult(status);
  // Empty statistics are refused, whereas GetConfig accepts an empty configuration between its
  // markers.
  if (!TakeBetween(response, kStatisticsStart, kStatisticsEnd) || response.GetLength() == 0) {
    return kServiceResultBadParameter;
  }
  statisticsText = std::move(response);
  return kServiceResultSuccess;
}

// Returns the raw HTTP status and writes the service result code beside it: callers branch on the
// first and hand the second to their own caller.
int32_t CServiceClient::SendSimple(const char* action, CStr& response, int32_t* resultCode) {
  const int32_t status = SendAction(action, nullptr, nullptr, nullptr, response);
  if (resultCode != nullptr) {
    *resultCode = status == 200 ? kServiceResultSuccess : FailureResult(status);
  }
  return status;
}

int32_t CServiceClient::GetStatus(int32_t* resultCode) {
  int32_t ignored = 0;
  // Gives the calls below a valid pointer even when the caller doesn't want the code.
  int32_t* result = resultCode != nullptr ? resultCode : &ignored;
  if (localService != nullptr) return localService->GetState(1, result);
  CStr response;
  if (SendSimple("GETSTATUS", response, result) != 200) return kServiceQueryOther;
  for (const StatusWord& word : kStatusWords) {
    if (response.Find(word.text) != nullptr) return word.state;
  }
  // A 200 answer with no known marker ends here with a result of success, while a failed request
  // returned the same state above with a failure code; only the result tells them apart.
  return kServiceQueryOther;
}

// Calls control on the local service if one is open, else sends action to the endpoint, and
// answers with the caller's sent or failed value. Only one of action and control is used in a
// call, so a caller may pass null for the side it knows won't be reached.
int32_t CServiceClient::Control(const char* action, LocalControl control, int32_t sent,
                                int32_t failed, int32_t* resultCode) {
  int32_t ignored = 0;
  int32_t* result = resultCode != nullptr ? resultCode : &ignored;
  if (localService != nullptr) {
    // The local calls answer nonzero for success, whereas SendSimple answers an HTTP status that
    // has to be 200.
    return (localService.get()->*control)(result) != 0 ? sent : failed;
  }
  if (action == nullptr) return failed;
  CStr response;
  return SendSimple(action, response, result) == 200 ? sent : failed;
}

int32_t CServiceClient::Stop(int32_t* resultCode) {
  return Control("STOP", &CServiceControl::Stop, kServiceClientStopSent, kServiceClientFailed,
                 resultCode);
}

int32_t CServiceClient::Pause(int32_t* resultCode) {
  // The service manager's pause answers as a stop does (1), the endpoint's with 2.
  if (localService != nullptr) {
    return Control(nullptr, &CServiceControl::Pause, kServiceClientStopSent,
                   kServiceClientFailed, resultCode);
  }
  // No local service is open at this point, so Control doesn't reach the null member pointer.
  return Control("PAUSE", nullptr, kServiceClientPaused, kServiceClientFailed, resultCode);
}

int32_t CServiceClient::Continue(int32_t* resultCode) {
  return Control("CONTINUE", &CServiceControl::StartOrContinue, kServiceClientContinued,
                 kServiceClientFailed, resultCode);
}

int32_t CServiceClient::StartLocal(int32_t* resultCode) {
  // The null action limits this to the local service: without one it answers
  // kServiceClientNotStarted and sends nothing.
  return Control(nullptr, &CServiceControl::StartOrContinue, kServiceClientContinued,
                 kServiceClientNotStarted, resultCode);
}
