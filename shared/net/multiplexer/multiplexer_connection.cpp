// CMultiplexerConnection: buffers, rates, sends, receives and the session's machine.
#include "shared/net/multiplexer/multiplexer_connection.h"

#include <algorithm>
#include <atomic>

#include "shared/base/state/state.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/multiplexer.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/net_results.h"
#include "shared/net/socket/socket.h"

namespace {

// Connection ids are unique within a run.
std::atomic<uint32_t> nextConnectionId{1};

constexpr int64_t kBufferBookkeepingBytes = 128;

// bytes x 8 / seconds, or bytes x 8 before a second has passed.
int64_t BitsPerSecond(int64_t bytes, TimeValue seconds) {
  return seconds > 0 ? bytes * 8 / seconds : bytes * 8;
}

}  // namespace

CMultiplexerConnection::CMultiplexerConnection()
    : receiveBuffer(kReceiveBufferCapacity), sendBuffer(kSendBufferCapacity) {
  id.Format("%x", nextConnectionId.fetch_add(1));
  const TimeValue now = Now();
  sendWindowStart = now;
  receiveWindowStart = now;
}

CMultiplexerConnection::~CMultiplexerConnection() = default;

// --- Time and machine --------------------------------------------------------------

TimeValue CMultiplexerConnection::Now() {
  if (stateMachine == nullptr) return ReadSystemClock();
  const TimeValue now = stateMachine->secondsSource != nullptr ? stateMachine->secondsSource()
                                                               : ReadSystemClock();
  stateMachine->clock = now;
  return now;
}

TimeValue CMultiplexerConnection::GetTime() { return Now(); }

void CMultiplexerConnection::MarkActivity() {
  if (stateMachine != nullptr) stateMachine->lastChange = Now();
}

void CMultiplexerConnection::ResetMachine() {
  if (stateMachine == nullptr) return;
  stateMachine->running = 0;
  stateMachine->awaitingResponse = 0;
  stateMachine->lastChange = Now();
}

void CMultiplexerConnection::ResetTimer() { ResetMachine(); }

void CMultiplexerConnection::SetStateMachine(std::unique_ptr<CConnectionStateMachine> machine) {
  stateMachine = std::move(machine);
  if (stateMachine != nullptr) stateMachine->connection = this;
}

int32_t CMultiplexerConnection::AddState(std::unique_ptr<CState> state) {
  if (stateMachine == nullptr) return CConnectionStateMachine::kAddStateRefused;
  CState* raw = state.release();
  const int32_t result = stateMachine->AddState(&raw);
  delete raw;  // null when the machine took it
  return result;
}

void CMultiplexerConnection::SetState(int32_t stateId) {
  if (stateMachine != nullptr) stateMachine->Start(stateId);
}

int32_t CMultiplexerConnection::GetStateId() const {
  return stateMachine != nullptr ? stateMachine->current : -1;
}

void CMultiplexerConnection::SetStateIdRaw(int32_t stateId) {
  if (stateMachine != nullptr) stateMachine->current = stateId;
}

int32_t CMultiplexerConnection::IsActive() const {
  return stateMachine != nullptr && stateMachine->IsRunning() ? 1 : 0;
}

int32_t CMultiplexerConnection::StepMachine() {
  return stateMachine != nullptr ? stateMachine->Step()
                                 : CConnectionStateMachine::kStepNothingToRun;
}

int32_t CMultiplexerConnection::CheckTimeout(TimeValue time) {
  return stateMachine != nullptr ? stateMachine->CheckTimeout(time)
                                 : CConnectionStateMachine::kStepNothingToRun;
}

void CMultiplexerConnection::SetTimeouts(int32_t seconds) {
  if (stateMachine != nullptr) stateMachine->timeoutSeconds = seconds;
}

int32_t CMultiplexerConnection::Init() {
  CreateStateMachine();
  return stateMachine != nullptr ? stateMachine->states.count : 0;
}

// --- Session ends ------------------------------------------------------------------

int32_t CMultiplexerConnection::Disconnect(int32_t reason) {
  (void)reason;
  ResetMachine();
  Close();
  return 0;
}

void CMultiplexerConnection::ReportError(CFixedStateMachine* machine, int32_t code,
                                         const char* text) {
  (void)machine;
  if (owner != nullptr) owner->OnConnectionError(this, code, text);
}

void CMultiplexerConnection::GetStatusText(CStr& out) { (void)out; }

void CMultiplexerConnection::GetDetailText(CStr& out) { (void)out; }

int64_t CMultiplexerConnection::GetBufferBytes() {
  return int64_t{sendBuffer.GetCapacity()} + receiveBuffer.GetCapacity() +
         kBufferBookkeepingBytes;
}

void CMultiplexerConnection::Terminate() {
  OnTerminate();
  Close();
}

int32_t CMultiplexerConnection::Close() {
  const int32_t result = socket != nullptr ? socket->Close() : kNetOk;
  if (result == kNetTryLater) {
    SetMode(1);
  } else {
    ResetMachine();
    SetMode(0);
  }
  SetReceiving(0);
  SetSending(0);
  if (trafficLog != nullptr) trafficLog->WriteClose(id);
  return result;
}

int32_t CMultiplexerConnection::CloseSocket() {
  const int32_t result = socket != nullptr ? socket->Close() : kNetOk;
  if (result == kNetTryLater) return result;
  ResetMachine();
  SetMode(0);
  // The session ends here when it ended by closing after its last send; its traffic log
  // is finished as Close finishes it, so the file is complete and not held open.
  if (trafficLog != nullptr) trafficLog->WriteClose(id);
  return result;
}

void CMultiplexerConnection::SetSocket(std::unique_ptr<CSocket> newSocket) {
  socket = std::move(newSocket);
}

void CMultiplexerConnection::Attach(std::unique_ptr<CSocket> newSocket) {
  SetSocket(std::move(newSocket));
  ClearReceiveBuffer();
  ClearSendBuffer();
  bytesReceived = 0;
  SetSending(0);
  SetReceiving(0);
  // Nothing of the previous session (a body source, a pending close) may reach this one.
  sendBuffer.Reset();
  connectTime = Now();
  lastReceiveTime = 0;
  recentBytes.Clear();
}

// --- Flags and buffers -------------------------------------------------------------

void CMultiplexerConnection::SetReceiving(int32_t on) {
  on = on ? 1 : 0;
  if (receiving == on) return;
  receiving = on;
  if (!on) return;
  newDataMark = -1;
  receiveWindowStart = Now();
  receiveWindowBytes = 0;
  receiveBuffer.Empty();
}

void CMultiplexerConnection::SetSending(int32_t on) {
  on = on ? 1 : 0;
  if (sending == on) return;
  sending = on;
  if (on) {
    if (sendWindowBytes > kSendWindowRestartBytes) {
      sendWindowStart = Now();
      sendWindowBytes = 0;
    }
    sendBuffer.sentOffset = 0;
  } else {
    sendBuffer.Reset();
  }
}

void CMultiplexerConnection::ClearReceiveBuffer() {
  receiveBuffer.Empty();
  receiveWindowStart = Now();
  receiveWindowBytes = 0;
  MarkActivity();
  newDataMark = 0;
}

void CMultiplexerConnection::ClearSendBuffer() {
  sendBuffer.Empty();
  bytesSent = 0;
  // A zeroed count measured from an old start would read as no traffic at all and leave
  // the next transfer unthrottled, so the window starts again here too.
  sendWindowBytes = 0;
  sendWindowStart = Now();
}

void CMultiplexerConnection::ShrinkReceiveBuffer() {
  ClearReceiveBuffer();
  const int32_t target = std::max(receiveBuffer.GetCapacity() / 2, kReceiveBufferCapacity);
  if (target < receiveBuffer.GetCapacity()) receiveBuffer.Reallocate(target);
}

void CMultiplexerConnection::ShrinkSendBuffer() {
  sendBuffer.Empty();
  sendBuffer.sentOffset = 0;
  const int32_t target = std::max(sendBuffer.GetCapacity() / 2, kSendBufferCapacity);
  if (target < sendBuffer.GetCapacity()) sendBuffer.Reallocate(target);
}

// --- Rates -------------------------------------------------------------------------

void CMultiplexerConnection::SetRateLimits(int32_t receive, int32_t send) {
  if (send != maxSendLimit) {
    maxSendLimit = send;
    currentSendLimit = send;
  }
  receiveLimit = receive;
}

int32_t CMultiplexerConnection::CanReceive() {
  const int64_t rate = BitsPerSecond(receiveWindowBytes, Now() - receiveWindowStart);
  if (rate < receiveLimit) return 1;
  MarkActivity();
  return 0;
}

int32_t CMultiplexerConnection::CanSend() {
  const TimeValue seconds = Now() - sendWindowStart;
  const int64_t bytesPerSecond = seconds > 0 ? sendWindowBytes / seconds : sendWindowBytes;
  if (bytesPerSecond * 8 < currentSendLimit) return 1;
  MarkActivity();
  return 0;
}

int64_t CMultiplexerConnection::ReceiveKbps() {
  return BitsPerSecond(receiveWindowBytes, Now() - receiveWindowStart);
}

int64_t CMultiplexerConnection::SendKbps() {
  const TimeValue seconds = Now() - sendWindowStart;
  return (seconds > 0 ? sendWindowBytes / seconds : sendWindowBytes) * 8;
}

// --- Readiness ---------------------------------------------------------------------

int32_t CMultiplexerConnection::IsReceivePending() const {
  return socket != nullptr && (receiving || socket->IsTLSHandshaking()) ? 1 : 0;
}

int32_t CMultiplexerConnection::HasTLSData() const {
  return socket != nullptr && socket->HasTLSData() ? 1 : 0;
}

int32_t CMultiplexerConnection::HasDataToSend() const {
  return socket != nullptr && (sending || socket->IsTLSWritePending()) && SendBufferHasData()
             ? 1
             : 0;
}

int32_t CMultiplexerConnection::SendBufferHasData() const {
  return sendBuffer.IsReady() ? 1 : 0;
}

int32_t CMultiplexerConnection::SkipTurn() {
  if (turnsToSkip <= 0) return 0;
  --turnsToSkip;
  return 1;
}

int32_t CMultiplexerConnection::AddToWriteSet(CSocketSet& set) {
  const int handle = socket != nullptr ? socket->GetHandle() : kInvalidSocketHandle;
  return set.AddWrite(handle) == -1 ? 0 : 1;
}

// --- Send and receive --------------------------------------------------------------

int32_t CMultiplexerConnection::RefillSendBuffer() {
  if (!sendBuffer.HasSource()) return 1;
  if (!sendBuffer.IsReady()) return 0;
  sendBuffer.Empty();
  sendBuffer.sentOffset = 0;
  if (sendBuffer.Fill() != 0) return 0;
  sendBuffer.DeleteSource();
  // A source may hand its last piece with the answer that nothing follows; that piece
  // still has to go out before the send is complete.
  return sendBuffer.GetLength() == 0 ? 1 : 0;
}

void CMultiplexerConnection::TopUpSendBuffer() {
  if (!sendBuffer.HasSource() || !sendBuffer.IsReady()) return;
  if (sendBuffer.UnsentBytes() >= kTopUpBelow) return;
  sendBuffer.DropSent();
  if (sendBuffer.Fill() == 0) sendBuffer.DeleteSource();
}

int32_t CMultiplexerConnection::SendPieceLimit() const {
  if (socket->GetTLSSession() != nullptr || IsLogging()) return kSocketSendChunk;
  // Never more than a second's worth of the current limit, so a throttled connection
  // still sends in small steps rather than in long bursts with long pauses between.
  return std::clamp(currentSendLimit / 8, kSocketSendChunk, kSendPieceBytes);
}

void CMultiplexerConnection::BackOffSendLimit() {
  currentSendLimit = static_cast<int32_t>(
      std::max<int64_t>(int64_t{currentSendLimit} * 9 / 10, maxSendLimit / 6));
}

void CMultiplexerConnection::AccountSent(int32_t count) {
  bytesSent += count;
  sendWindowBytes += count;
  MarkActivity();
  currentSendLimit = static_cast<int32_t>(
      std::min<int64_t>(int64_t{currentSendLimit} * 1001 / 1000, maxSendLimit));
}

int32_t CMultiplexerConnection::SendOnePiece(int32_t* count, int32_t* asked, bool moreFollows) {
  *count = 0;
  const int32_t limit = SendPieceLimit();
  *asked = std::min(sendBuffer.UnsentBytes(), limit);
  const char* piece = sendBuffer.GetTextOrEmpty() + sendBuffer.sentOffset;
  const int result = socket->SendPiece(piece, *asked, limit, count, moreFollows);
  if (result == kNetWouldBlock) {
    BackOffSendLimit();
    return result;
  }
  if (result != kNetOk || *count <= 0) return result;
  sendBuffer.sentOffset += *count;
  AccountSent(*count);
  if (trafficLog != nullptr) {
    trafficLog->WriteSent(Now(), id, piece, *count,
                          sendBuffer.sentOffset >= kAbbreviatedLogOffset);
  }
  return kNetOk;
}

bool CMultiplexerConnection::NextFileRegion(SFileRegion* region) {
  if (!sendBuffer.HasSource() || IsLogging() || socket->GetTLSSession() != nullptr) return false;
  // Whatever the source puts before the region starts a fresh buffer once the last
  // bytes are out, so part heads do not pile up behind sent bytes.
  if (sendBuffer.UnsentBytes() == 0) sendBuffer.DropSent();
  return sendBuffer.NextFileRegion(region);
}

int32_t CMultiplexerConnection::SendFileRegion(const SFileRegion& region, int32_t* count,
                                               int32_t* asked) {
  *count = 0;
  *asked = static_cast<int32_t>(std::min<int64_t>(region.length, SendPieceLimit()));
  const int result = socket->SendFilePiece(region.descriptor, region.offset, *asked, count);
  if (result == kNetWouldBlock) {
    BackOffSendLimit();
    return result;
  }
  if (result != kNetOk) {
    // The file, not the connection, refused: its bytes go the ordinary way.
    if (SocketLastError() != WSAEOPNOTSUPP) return result;
    sendBuffer.FileRegionFailed(true);
    return kNetOk;
  }
  if (*count <= 0) {
    // The file ended before the promised length.
    sendBuffer.FileRegionFailed(false);
    return kNetOk;
  }
  sendBuffer.FileRegionSent(*count);
  AccountSent(*count);
  return kNetOk;
}

int32_t CMultiplexerConnection::Send(int32_t* sent) {
  if (sent != nullptr) *sent = 0;
  if (socket == nullptr) {
    SetSending(0);
    return kNetFailure;
  }
  // A logged connection sends as it always did, one piece of at most 16 KB per call and
  // a refill only in a call of its own, so its log keeps its records: each piece, with
  // a response head in full.
  const bool stepwise = IsLogging();
  // Set once a region went nowhere: the rest of this call asks the source for pieces.
  bool regionsOff = false;
  int32_t total = 0;
  for (;;) {
    // A body in a file goes from the file to the socket; its head leaves first, marked
    // so that the system sends it together with the body's first bytes. Other bodies
    // top up a short rest (a response head) so head and body leave in one send.
    SFileRegion region;
    const bool fromFile = !stepwise && !regionsOff && NextFileRegion(&region);
    if (!stepwise && !fromFile) TopUpSendBuffer();
    const int32_t unsent = sendBuffer.UnsentBytes();
    const bool pending = unsent > 0 || socket->IsTLSWritePending();
    if (pending || fromFile) {
      // Later pieces of the same turn respect the rate limit as the first one did.
      if (total > 0 && (total >= kSendBytesPerTurn || !CanSend())) break;
      int32_t count = 0;
      int32_t asked = 0;
      const int32_t result = pending ? SendOnePiece(&count, &asked, fromFile)
                                     : SendFileRegion(region, &count, &asked);
      if (result == kNetWouldBlock) {
        OnSocketFull();
        break;
      }
      if (result != kNetOk) {
        if (sent != nullptr) *sent = total;
        return result;
      }
      total += count;
      // A file region that sent nothing has been reported to its source (the file
      // ended, or goes on through Fill): the source decides what follows.
      if (!pending && count <= 0) {
        regionsOff = true;
        continue;
      }
      // A piece the socket took only in part means its buffer is full: the next send
      // would block, so the rest waits for the socket to become writable.
      if (count < asked) OnSocketFull();
      if (stepwise || count <= 0 || count < asked) break;
      continue;
    }
    if (!RefillSendBuffer()) {
      // A refilled buffer goes on in this turn; a source that is not ready waits.
      if (!stepwise && sendBuffer.UnsentBytes() > 0) continue;
      break;
    }
    const int32_t closeAfterSend = sendBuffer.closeAfterSend;
    if (closeAfterSend) SetMode(1);
    SetSending(0);
    break;
  }
  if (sent != nullptr) *sent = total;
  return kNetOk;
}

int32_t CMultiplexerConnection::Receive(int32_t* received) {
  if (received != nullptr) *received = 0;
  if (socket == nullptr) return kNetFailure;
  const int32_t before = receiveBuffer.GetLength();
  const int result = socket->Receive(receiveBuffer);
  if (result != kNetOk) return result;
  const int32_t count = receiveBuffer.GetLength() - before;
  if (count <= 0) return kNetOk;
  bytesReceived += count;
  receiveWindowBytes += count;
  lastReceiveTime = Now();
  recentBytes.Add(lastReceiveTime, count);
  const int32_t length = receiveBuffer.GetLength();
  if (length <= kWholeBufferSearch) {
    newDataMark = 0;
  } else {
    const int32_t tail = std::max(count + 32, kMinimumTailSearch);
    newDataMark = std::max(length - tail, 0);
  }
  MarkActivity();
  if (trafficLog != nullptr) {
    trafficLog->WriteReceived(Now(), id, receiveBuffer.GetData() + before, count);
  }
  if (received != nullptr) *received = count;
  return kNetOk;
}

bool CMultiplexerConnection::OpenTrafficLog(const char* prefix) {
  if (trafficLog == nullptr) trafficLog = std::make_unique<CTrafficLog>();
  return trafficLog->Open(kTrafficLogFolder, prefix, id, Now());
}
