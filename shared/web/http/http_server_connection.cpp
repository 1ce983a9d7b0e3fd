// CHTTPServerConnection: the HTTP states of one connection.
#include "shared/web/http/http_server_connection.h"

#include <cstring>
#include <memory>

#include "shared/base/state/state.h"
#include "shared/net/multiplexer/server_state_machine.h"
#include "shared/net/socket/net_results.h"
#include "shared/net/socket/server_socket.h"
#include "shared/platform/net_socket.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/http/http_error_page.h"
#include "shared/web/http/http_request_dump.h"
#include "shared/web/http/http_response_framing.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/http_server.h"

namespace {

constexpr char kContinueResponse[] = "HTTP/1.1 100 Continue\r\n\r\n";

struct SStateRow {
  int32_t id;
  const char* name;
  int32_t next;
  int32_t fail;
};

constexpr SStateRow kStates[] = {
    {CHTTPServerConnection::kWaitCommand, "HTTP_WAITCOMMAND", 0, 0},
    {CHTTPServerConnection::kWaitBody, "HTTP_WAITBODY", 1, 0},
    {CHTTPServerConnection::kResponse, "HTTP_RESPONSE", 65, 34},
    {CHTTPServerConnection::kSendBadRequest, "HTTP_SENDBADREQUEST", 66, 65},
    {CHTTPServerConnection::kFinished, "HTTP_FINISHED", 66, 66},
    {CHTTPServerConnection::kAwaitFurther, "HTTP_AWAITFURTHER", 66, 66},
};

}  // namespace

CHTTPServerConnection::CHTTPServerConnection(CHTTPServer* owner)
    : CServerConnection(-1, "\r\n"),
      server(owner),
      reader(owner->GetRequestLimits(), owner->GetTempFolder().GetTextOrEmpty()),
      request(owner->GetRequestLimits(), owner->GetTempFolder().GetTextOrEmpty()) {
  reader.SetHoldBody(true);
}

CHTTPServerConnection::~CHTTPServerConnection() = default;

void CHTTPServerConnection::CreateStateMachine() {
  auto machine = std::make_unique<CMultiplexerServerStateMachine>(this);
  machine->disconnectStateId = kFinished;
  SetStateMachine(std::move(machine));
  for (const SStateRow& row : kStates) {
    AddState(std::make_unique<CState>(row.id, row.next, row.fail, row.name));
  }
}

void CHTTPServerConnection::GetStatusText(CStr& out) {
  const CStr& text = reader.GetRequestText();
  if (text.GetLength() == 0) return;
  const int32_t shown = text.GetLength() < kStatusTextBytes ? text.GetLength() : kStatusTextBytes;
  CStr masked;
  MaskHTTPRequestCredentials(text.GetData(), shown, masked);
  out.Append("<request>");
  out.AppendCStr(masked);
  out.Append("...</request>");
}

int32_t CHTTPServerConnection::Close() {
  ResetRequest();
  return CServerConnection::Close();
}

int32_t CHTTPServerConnection::ExecuteCommand(CSMTPCommandState* command) {
  return ReadRequest(command);
}

int32_t CHTTPServerConnection::HandleState(CState* state) { return ReadRequest(state); }

void CHTTPServerConnection::ResetRequest() {
  request.Reset();
  reader.SetLimits(server->GetRequestLimits());
  reader.SetTempFolder(server->GetTempFolder().GetTextOrEmpty());
  reader.Reset();
  request.SetLimits(server->GetRequestLimits());
  request.SetTempFolder(server->GetTempFolder().GetTextOrEmpty());
  closeAfterResponse = 0;
  continueSent = 0;
  EndClientTransfer();
  headAdmitted = 0;
  admission.Empty();
  loggedIn = false;
  bodyWanted = false;
  account.Empty();
  lingerAfterResponse = 0;
}

void CHTTPServerConnection::StartSession() {
  ResetRequest();
  pipelined.Empty();
  peerClosed = 0;
  SetReceiving(1);
}

bool CHTTPServerConnection::IsIdleBetweenRequests(TimeValue* since) const {
  if (!IsActive() || IsSending() || IsClosing() || GetSocket() == nullptr) return false;
  // A lingering close after a refusal gives way as readily.
  if (GetStateId() == kAwaitFurther && lingerAfterResponse) {
    if (since != nullptr) *since = lingerStart;
    return true;
  }
  if (GetStateId() != kWaitCommand || reader.HasStarted() || receiveBuffer.GetLength() > 0) {
    return false;
  }
  if (since != nullptr) *since = GetStateMachine()->lastChange;
  return true;
}

TimeValue CHTTPServerConnection::GetIdleGiveWaySeconds() const {
  return CHTTPServer::kIdleGiveWaySeconds;
}

void CHTTPServerConnection::GiveWay(GiveWayReason reason) {
  CLogFile* log = server->GetLog();
  const bool reading = !IsClientTransferRunning() && IsWaitingForClientToRead();
  if (log != nullptr && reason == GiveWayReason::kBehindPace) {
    log->Printf(kLogKindWarning, kLogLevelVerbose, "%s %s too slowly: it is closed for a waiting client",
                PeerAddress(), reading ? "reads its response" : "sends its request");
  } else if (log != nullptr && reason == GiveWayReason::kOverShare) {
    log->Printf(kLogKindWarning, kLogLevelVerbose,
                "%s holds more than its share of the connections: an unfinished %s is closed for a "
                "waiting client",
                PeerAddress(), reading ? "response" : "request");
  }
  Close();
}

int32_t CHTTPServerConnection::OnOverdue(CState* state) {
  (void)state;
  if (server->GetLog() != nullptr) {
    server->GetLog()->Printf(kLogKindWarning, kLogLevelVerbose,
                             "%s sent its request too slowly: the connection is closed", PeerAddress());
  }
  return Finish();
}

int32_t CHTTPServerConnection::ReadRequest(CState* state) {
  switch (state->id) {
    case kWaitCommand:
    case kWaitBody:
      return ReadRequestBytes(state->id);
    case kResponse:
      return AfterResponse();
    case kSendBadRequest:
      return SendRefusal();
    case kFinished:
      return Finish();
    case kAwaitFurther:
      return Linger();
    default:
      return Finish();
  }
}

int32_t CHTTPServerConnection::ReadRequestBytes(int32_t stateId) {
  // Everything buffered came with the request's first receive, also what the reader
  // leaves for later (a body held until its head is admitted).
  const int32_t buffered = receiveBuffer.GetLength();
  if (buffered > 0) {
    const int32_t taken = reader.Feed(buffered, receiveBuffer.GetData());
    if (taken > 0) receiveBuffer.ReplaceRange(taken, 0, 0, nullptr);
  }
  if (!IsClientTransferRunning() && reader.HasStarted()) {
    StartClientTransfer(buffered);
    requestBegan = GetTime();
  }
  switch (reader.GetState()) {
    case CHTTPRequestReader::State::kComplete:
      return Dispatch();
    case CHTTPRequestReader::State::kFailed:
      return kSendBadRequest;
    case CHTTPRequestReader::State::kBody:
      // A request that can no longer complete is dropped without an answer.
      if (peerClosed) return Finish();
      if (reader.IsBodyHeld()) {
        // The head decides whether the body is read at all; only an accepted request
        // gets its "100 Continue".
        if (AdmitHead() != 0) return kResponse;
        reader.AdmitBody(bodyWanted);
        if (reader.GetState() == CHTTPRequestReader::State::kBody && reader.GetFacts().expectsContinue &&
            !continueSent) {
          SendContinue();
        }
        return ReadRequestBytes(stateId);
      }
      // A body trickled a byte at a time holds no connection for ever: its pace is
      // checked before every step (OnOverdue).
      return kWaitBody;
    case CHTTPRequestReader::State::kHead:
      break;
  }
  if (peerClosed) return Finish();
  if (IsClientTransferRunning() && GetTime() - requestBegan > kHeadSeconds) return Finish();
  return kWaitCommand;
}

int32_t CHTTPServerConnection::AdmitHead() {
  CStr& text = reader.GetRequestText();
  CStr head(reader.GetHeadLength(), text.GetData());
  const int32_t tls = GetSocket() != nullptr && GetSocket()->GetTLSSession() != nullptr ? 1 : 0;
  request.Load(tls, PeerAddress(), reader.GetHeadLength(), &head, nullptr);
  sendBuffer.Reset();
  admission.Empty();
  const int32_t status = server->AdmitRequestHead(request, sendBuffer, admission);
  // A head whose login opened a session, or that names one, is a logged-in user's body.
  account.Empty();
  loggedIn = status == 0 && (server->IsLoggedInHead(request, admission, &account) || admission.GetLength() > 0);
  bodyWanted = status == 0 && server->IsBodyWanted(request, loggedIn);
  request.Reset();
  if (status == 0) {
    headAdmitted = 1;
    return 0;
  }
  // Refused on its head: the body is never read, so the connection cannot carry on.
  EndClientTransfer();
  server->CountRequest();
  pipelined.Empty();
  ClearReceiveBuffer();
  SetReceiving(0);
  sendBuffer.closeAfterSend = 1;
  SettleConnection();
  LingerAfterResponse();
  SetSending(1);
  SendNow();
  return status;
}

void CHTTPServerConnection::LingerAfterResponse() {
  // The client may still be sending what was refused: closing at once, with its bytes
  // unread, would reset the connection and could destroy the answer before it is read.
  sendBuffer.closeAfterSend = 0;
  closeAfterResponse = 1;
  lingerAfterResponse = 1;
}

int32_t CHTTPServerConnection::StartLinger() {
  CSocket* socket = GetSocket();
  // TLS ends with its own close exchange; the lingering is for plain connections.
  if (socket == nullptr || socket->GetTLSSession() != nullptr || peerClosed) return Finish();
  NetShutdownSend(socket->GetHandle());
  SetReceiving(1);
  lingerStart = GetTime();
  return kAwaitFurther;
}

int32_t CHTTPServerConnection::Linger() {
  // What still comes is read and dropped until the client closes or the time is up.
  ClearReceiveBuffer();
  if (peerClosed || GetSocket() == nullptr || GetTime() - lingerStart > kLingerSeconds) {
    return Finish();
  }
  return kAwaitFurther;
}

void CHTTPServerConnection::SendContinue() {
  continueSent = 1;
  sendBuffer.Append(kContinueResponse);
  SetSending(1);
}

int32_t CHTTPServerConnection::Dispatch() {
  // The request is in: from here on the time is the server's (a long response included).
  EndClientTransfer();
  // Whatever follows the request is the next one; it waits until this one is answered.
  pipelined.SetBytes(receiveBuffer.GetLength(), receiveBuffer.GetData());
  ClearReceiveBuffer();
  SetReceiving(0);

  CStr& text = reader.GetRequestText();
  if (server->dumpRequests) {
    WriteHTTPRequestDump(server->GetRequestDumpPath().GetTextOrEmpty(), text.GetData(), text.GetLength());
  }
  std::unique_ptr<CHTTPBodyFile> bodyFile = reader.TakeBodyFile();
  const int32_t tls = GetSocket() != nullptr && GetSocket()->GetTLSSession() != nullptr ? 1 : 0;
  request.Load(tls, PeerAddress(), reader.GetHeadLength(), &text, &bodyFile);
  request.SetPeerClosed(peerClosed);

  sendBuffer.Reset();
  server->DispatchRequest(request, sendBuffer, headAdmitted ? &admission : nullptr);
  server->CountRequest();
  SettleConnection();
  SetSending(1);
  SendNow();
  // All out at once (the usual case): the connection goes on now, to the close or to
  // waiting for the next request, instead of one loop pass later. Pipelined requests
  // take the HTTP_RESPONSE step, so each gets its own step and nothing recurses.
  if (!IsSending() && pipelined.GetLength() == 0) return AfterResponse();
  return kResponse;
}

void CHTTPServerConnection::SendNow() {
  // Right after a request the socket is nearly always writable, so the response leaves
  // in this pass of the loop rather than after the next wait. One Send moves all the
  // socket takes now; what remains (a long body, a full socket, a rate limit) is sent by
  // the multiplexer as usual, which also reports any failure. A second call here would
  // only meet a full socket and back the send limit off for nothing.
  if (!IsSending() || !CanSend()) return;
  int32_t sent = 0;
  Send(&sent);
}

void CHTTPServerConnection::SettleConnection() {
  SHTTPResponseFraming framing;
  if (!ReadHTTPResponseFraming(sendBuffer, framing) && !sendBuffer.HasSource()) {
    // The page wrote nothing usable: the client must not wait for ever.
    sendBuffer.Empty();
    CStr page;
    const int32_t length = BuildHTTPErrorPage(500, page);
    WriteHTTPResponseHeader(sendBuffer, 500, nullptr, length, -1, "text/html", 0, 0, nullptr,
                            1, 1);
    sendBuffer.AppendCStr(page);
    ReadHTTPResponseFraming(sendBuffer, framing);
  }
  const bool headRequest = strcmp(request.GetMethod().GetTextOrEmpty(), "HEAD") == 0;
  bool close = !reader.GetFacts().keepAlive || peerClosed || sendBuffer.closeAfterSend != 0 ||
               framing.saysClose || IsBodyDelimitedByClose(framing, headRequest);
  if (close && framing.headLength > 0 && !framing.saysClose) InsertConnectionClose(sendBuffer);
  closeAfterResponse = close ? 1 : 0;
}

int32_t CHTTPServerConnection::AfterResponse() {
  if (IsSending()) return kResponse;  // a body still being produced
  if (lingerAfterResponse && !IsClosing()) return StartLinger();
  if (closeAfterResponse || IsClosing() || GetSocket() == nullptr) return Finish();
  ResetRequest();
  SetReceiving(1);
  if (pipelined.GetLength() > 0) {
    receiveBuffer.AppendCStr(pipelined);
    pipelined.Empty();
  }
  return ReadRequestBytes(kWaitCommand);
}

int32_t CHTTPServerConnection::SendRefusal() {
  int32_t status = reader.GetRefusalStatus();
  if (status < 400) status = 400;
  if (server->GetLog() != nullptr) {
    server->GetLog()->Printf(kLogKindWarning, kLogLevelVerbose, "%s sent a request refused with %d",
                             PeerAddress(), status);
  }
  EndClientTransfer();
  pipelined.Empty();
  SetReceiving(0);
  sendBuffer.Reset();
  CStr page;
  const int32_t length = BuildHTTPErrorPage(status, page);
  WriteHTTPResponseHeader(sendBuffer, status, nullptr, length, -1, "text/html", 0, 0, nullptr, 1,
                          1);
  sendBuffer.AppendCStr(page);
  LingerAfterResponse();
  SetSending(1);
  SendNow();
  return kResponse;
}

int32_t CHTTPServerConnection::Finish() {
  pipelined.Empty();
  Close();
  return kFinished;
}
