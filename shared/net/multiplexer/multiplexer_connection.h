// CMultiplexerConnection: one pooled protocol session of a multiplexer: a socket, a
// receive buffer, a send buffer, bandwidth accounting, an optional traffic log and the
// state machine whose states are the steps of the protocol. The object is created once
// by the multiplexer's pool and reused for session after session.
//
// Interface (virtual, in this order): CreateStateMachine, Init, Disconnect, ReportError,
// GetProtocolKind, GetStatusText, GetDetailText, GetBufferBytes, OnTerminate, Terminate,
// Send, Receive, Close, SetReceiving, SetSending, SetMode, CanReceive, CanSend,
// ClearReceiveBuffer, ClearSendBuffer, ShrinkReceiveBuffer, ShrinkSendBuffer.
// Non-virtual: Attach/SetSocket, the machine (SetStateMachine, AddState, SetState,
// GetStateId, SetStateIdRaw, IsActive, StepMachine, CheckTimeout, GetTime, ResetTimer,
// SetTimeouts), SetRateLimits, CloseSocket, the rates and counts, the readiness tests
// used by the multiplexer (IsReceivePending, HasTLSData, HasDataToSend,
// SendBufferHasData, SkipTurn, AddToWriteSet) and OpenTrafficLog.
//
// Results are the network codes of shared/net/socket/net_results.h.
//
// Rates: limits are in bit/s. The receive side compares the average rate since the
// receive window started with the receive limit; the send side compares with a current
// limit that backs off by 10 % on every would-block (never below a sixth of the maximum)
// and creeps back by 0.1 % per successful send. Throttling refreshes the machine's
// activity time, so a slow but moving transfer does not time out.
//
// Time: every time stamp (activity, windows, the log) is a fresh read of the machine's
// clock source, which also refreshes the machine's cached clock; GetTime answers the
// same. (The machine's coarse clock refreshes only every 100 reads, which on a quiet loop
// is minutes: throttled connections stayed throttled and stalled sends timed out late.)
//
// Invariants: newDataMark is -1 (none) or an offset within the receive buffer;
// the send buffer's sentOffset never passes its length when Send reads it.
//
// Sending: one Send hands the socket pieces of up to 256 KB (at most a second's worth
// of the current send limit and never below 16 KB; through TLS 16 KB, one record) until
// the socket is full, everything is out, the turn's 512 KB are used or the rate limit is
// reached. A short unsent rest (a response head) is first topped up from the body's
// source, so head and body leave in one send. A piece the socket took only in part ends
// the turn without a further call, so a full socket costs a would-block (a back-off of
// the limit) only when the next turn still finds it full. A connection with a traffic
// log sends one piece of at most 16 KB per call, as the log's records expect.
// A body whose source is a file (a CSendSource offering file regions) is handed by the
// kernel from the file to the socket (sendfile) when no TLS session has to seal it and
// no traffic log has to record it; its head goes first with MSG_MORE, so the two still
// leave together. Those pieces count for the limits, counts and window as sent bytes.
//
// Security: receive is bounded per call (32 KB by the socket); the buffer's total is
// bounded by the protocol layer above (CServerConnection discards over-long lines). The
// turn's send budget keeps one fast reader from holding the loop's thread.
// Traffic logs mask credentials (see traffic_log.h).
#ifndef SHARED_NET_MULTIPLEXER_MULTIPLEXER_CONNECTION_H
#define SHARED_NET_MULTIPLEXER_MULTIPLEXER_CONNECTION_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/net/multiplexer/connection_state_machine.h"
#include "shared/net/multiplexer/recent_bytes.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/net/multiplexer/traffic_log.h"

class CMultiplexer;
class CSocket;
class CSocketSet;
class CState;

class CMultiplexerConnection {
 public:
  static constexpr int32_t kReceiveBufferCapacity = 32768;
  static constexpr int32_t kSendBufferCapacity = 16384;
  static constexpr int32_t kInitialRateLimit = 32768;  // bit/s
  // A send window that passed this many bytes restarts when sending is switched on.
  static constexpr int64_t kSendWindowRestartBytes = 0x20000;
  // Sends whose buffer offset reaches this are logged abbreviated.
  static constexpr int32_t kAbbreviatedLogOffset = 8192;
  // One send call hands the socket at most this much (through TLS, 16 KB: one record).
  static constexpr int32_t kSendPieceBytes = 262144;
  // Bytes one Send may move before the loop's other connections get their turn.
  static constexpr int32_t kSendBytesPerTurn = 524288;
  // An unsent rest shorter than this is topped up from the source before it is sent.
  static constexpr int32_t kTopUpBelow = 16384;
  // Up to this many buffered bytes the new-data mark is the buffer start.
  static constexpr int32_t kWholeBufferSearch = 1024;
  static constexpr int32_t kMinimumTailSearch = 256;
  static constexpr const char* kTrafficLogFolder = "logs/";

  CMultiplexerConnection();
  virtual ~CMultiplexerConnection();
  CMultiplexerConnection(const CMultiplexerConnection&) = delete;
  CMultiplexerConnection& operator=(const CMultiplexerConnection&) = delete;

  // --- Virtual operations --------------------------------------------------------
  // Builds the machine and its states; the bases build nothing.
  virtual void CreateStateMachine() {}
  // CreateStateMachine, then the number of states of the machine (0 without one).
  virtual int32_t Init();
  // Machine not busy and not awaiting (activity now), then Close. Answers 0.
  virtual int32_t Disconnect(int32_t reason);
  // Hands the code and text to the owner's OnConnectionError.
  virtual void ReportError(CFixedStateMachine* machine, int32_t code, const char* text);
  virtual int32_t GetProtocolKind() = 0;
  // Appended to out; the content of the connection's status XML element.
  virtual void GetStatusText(CStr& out);
  virtual void GetDetailText(CStr& out);
  // Send buffer capacity + receive buffer capacity + 128.
  virtual int64_t GetBufferBytes();
  virtual void OnTerminate() {}
  // OnTerminate, then Close.
  virtual void Terminate();
  // The socket took less than it was offered (or nothing): the peer is not reading as
  // fast as the server sends. Called by Send; nothing by default.
  virtual void OnSocketFull() {}
  // Sends what the socket takes now, piece by piece, within one turn's budget and the
  // rate limit; a drained buffer is refilled from its source and sending goes on; once
  // everything is out sending is switched off (closing mode first when asked).
  // *sent receives the bytes sent. 0, -1 without a socket, or the socket's failure.
  virtual int32_t Send(int32_t* sent);
  // One receive appended to the receive buffer. *received receives the new bytes. 0, or
  // the socket's -7, -10004 or -1; -1 without a socket.
  virtual int32_t Receive(int32_t* received);
  // Closes the socket (-2 while a TLS close is pending: closing mode), receiving and
  // sending off, the traffic log's close record. Answers the socket's close result.
  virtual int32_t Close();
  virtual void SetReceiving(int32_t on);
  virtual void SetSending(int32_t on);
  virtual void SetMode(int32_t closing) { closingMode = closing; }
  virtual int32_t CanReceive();
  virtual int32_t CanSend();
  // Empty buffer, receive window restarted, activity now, new-data mark at the start.
  virtual void ClearReceiveBuffer();
  // Empty buffer, bytes-sent and send-window counts zeroed and the send window restarted
  // (the sent offset and a source stay).
  virtual void ClearSendBuffer();
  // Cleared, then half the capacity but not below the initial capacity.
  virtual void ShrinkReceiveBuffer();
  virtual void ShrinkSendBuffer();

  // --- Socket ----------------------------------------------------------------------
  // Takes the socket for a new session: both buffers emptied (a leftover body source and
  // close-after-send of the last session dropped), the received count zeroed, sending
  // and receiving off, the connect time recorded.
  void Attach(std::unique_ptr<CSocket> newSocket);
  // Replaces the socket; the previous socket object is deleted.
  void SetSocket(std::unique_ptr<CSocket> newSocket);
  CSocket* GetSocket() const { return socket.get(); }
  // Closes the socket: -2 (close pending) changes nothing else; otherwise the machine is
  // reset (not busy, activity now), closing mode cleared and an open traffic log
  // finished with its close record.
  int32_t CloseSocket();

  // --- State machine ---------------------------------------------------------------
  // Deletes the previous machine and makes this connection the new one's owner.
  void SetStateMachine(std::unique_ptr<CConnectionStateMachine> machine);
  CConnectionStateMachine* GetStateMachine() const { return stateMachine.get(); }
  // The machine takes the state; 0, or -3 when it was refused (the state is deleted).
  int32_t AddState(std::unique_ptr<CState> state);
  // Starts the machine at stateId: busy, activity now.
  void SetState(int32_t stateId);
  int32_t GetStateId() const;
  void SetStateIdRaw(int32_t stateId);
  // The machine is running (the connection is busy).
  int32_t IsActive() const;
  int32_t StepMachine();
  int32_t CheckTimeout(TimeValue time);
  TimeValue GetTime();
  // Machine not busy, not awaiting, activity now.
  void ResetTimer();
  void SetTimeouts(int32_t seconds);

  // --- Rates and counts ------------------------------------------------------------
  // A send value that differs from the maximum sets the maximum and the current send
  // limit; a receive value sets the receive limit.
  void SetRateLimits(int32_t receive, int32_t send);
  int32_t GetReceiveLimit() const { return receiveLimit; }
  int32_t GetMaxSendLimit() const { return maxSendLimit; }
  int32_t GetCurrentSendLimit() const { return currentSendLimit; }
  int64_t ReceiveKbps();
  int64_t SendKbps();
  int64_t BytesReceived() const { return bytesReceived; }
  int64_t BytesSent() const { return bytesSent; }
  TimeValue GetConnectTime() const { return connectTime; }

  // --- Readiness, as the multiplexer asks -----------------------------------------
  int32_t IsReceivePending() const;
  int32_t HasTLSData() const;
  int32_t HasDataToSend() const;
  int32_t SendBufferHasData() const;
  // 1 and one turn consumed when turns are pending.
  int32_t SkipTurn();
  // 0 when the socket has no open handle.
  int32_t AddToWriteSet(CSocketSet& set);

  // --- Traffic log -----------------------------------------------------------------
  // Opens "logs/<prefix>.<id>.dat" (see traffic_log.h). False when it cannot be opened.
  bool OpenTrafficLog(const char* prefix);
  CTrafficLog* GetTrafficLog() const { return trafficLog.get(); }
  // A traffic log is open for this session.
  bool IsLogging() const { return trafficLog != nullptr && trafficLog->IsOpen(); }

  // --- Plain state -------------------------------------------------------------------
  const CStr& GetId() const { return id; }
  CMultiplexer* GetOwner() const { return owner; }
  void SetOwner(CMultiplexer* newOwner) { owner = newOwner; }
  int32_t IsClosing() const { return closingMode; }
  int32_t IsReceiving() const { return receiving; }
  int32_t IsSending() const { return sending; }
  CStr& GetReceiveBuffer() { return receiveBuffer; }
  CSendBuffer& GetSendBuffer() { return sendBuffer; }
  int32_t GetNewDataMark() const { return newDataMark; }
  void AddTurnsToSkip(int32_t turns) { turnsToSkip += turns; }

 protected:
  // The machine's clock source read now (the system clock without a machine); the
  // machine's cached clock is refreshed with it.
  TimeValue Now();
  // The machine's activity time becomes now.
  void MarkActivity();
  // Machine not busy and not awaiting, activity now.
  void ResetMachine();
  // Runs when a send leaves the buffer drained: 1 when everything is sent (no source, or
  // the source has ended and added nothing), 0 while more is to come.
  int32_t RefillSendBuffer();
  // Appends the source's next piece behind a short unsent rest (the sent bytes dropped).
  void TopUpSendBuffer();
  // The largest piece for one send call: 16 KB through TLS (one record) or with a
  // traffic log, else a second's worth of the current send limit, between 16 KB and
  // kSendPieceBytes.
  int32_t SendPieceLimit() const;
  // One send call of the buffer's next piece with the accounting: the adaptive limit,
  // the counts, activity and the traffic log. *asked receives the bytes offered, *count
  // the bytes the socket took. moreFollows: a file region is sent right after.
  int32_t SendOnePiece(int32_t* count, int32_t* asked, bool moreFollows);
  // The source's next file region, when this connection may send one directly (no TLS
  // session, no traffic log).
  bool NextFileRegion(SFileRegion* region);
  // One piece of the region (at most SendPieceLimit) handed by the kernel from the file
  // to the socket, accounted as SendOnePiece accounts sent bytes. A file that cannot go
  // that way, or that ended early, is reported to the source and answers 0 with *count 0.
  int32_t SendFileRegion(const SFileRegion& region, int32_t* count, int32_t* asked);
  // Bytes the socket took: counts, send window, activity, the limit creeping back up.
  void AccountSent(int32_t count);
  // A full socket: the current send limit backs off by 10 %, not below a sixth of the
  // maximum.
  void BackOffSendLimit();

  CStr id;
  int32_t closingMode = 0;
  int32_t receiving = 0;
  int32_t sending = 0;
  int64_t bytesSent = 0;
  int64_t bytesReceived = 0;
  int64_t sendWindowBytes = 0;
  TimeValue sendWindowStart = 0;
  int64_t receiveWindowBytes = 0;
  TimeValue receiveWindowStart = 0;
  TimeValue connectTime = 0;
  TimeValue lastReceiveTime = 0;  // when a receive last brought bytes (0: none yet)
  CRecentBytes recentBytes;       // what the last seconds' receives brought
  int32_t maxSendLimit = kInitialRateLimit;
  int32_t currentSendLimit = kInitialRateLimit;
  int32_t receiveLimit = kInitialRateLimit;
  int32_t turnsToSkip = 0;
  std::unique_ptr<CSocket> socket;
  int32_t newDataMark = -1;
  CStr receiveBuffer;
  CSendBuffer sendBuffer;
  CMultiplexer* owner = nullptr;  // not owned
  std::unique_ptr<CTrafficLog> trafficLog;
  std::unique_ptr<CConnectionStateMachine> stateMachine;
};

#endif  // SHARED_NET_MULTIPLEXER_MULTIPLEXER_CONNECTION_H
