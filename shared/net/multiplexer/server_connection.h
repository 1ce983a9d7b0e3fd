// CServerConnection: the connection of a protocol server session (SMTP server, HTTP
// server, admin endpoint): reads command lines ending with the session's terminator and
// hands each to the matching command state.
//
// Interface (virtual, after the base's): OnStep(state), ExecuteCommand(command) and
// HandleState(state) (the subclass's), FindCommand(line, &command), MatchCommand(line),
// Close (the pace stops), OnOverdue(state), IsIdleForClient(&since),
// GetIdleGiveWaySeconds(), GiveWay(reason), IsClientLoggedIn(). AddCommand(commandState);
// SetMaxLineLength; GetRestOffset, GetLastCommandLine; the pace:
// StartClientTransfer(alreadyReceived), NoteServed(), EndClientTransfer,
// IsClientTransferRunning, GetClientTransferStart, ClientTransferLag(grace),
// RecentTransferLag(grace), ClientTransferNormalLag(grace), TransferStalledSeconds,
// ClientTransferBytes, RecentTransferBytes, HasReceivedWithin, SlotPaceLag(grace),
// GetTimeInSlot, IsOverdue /
// GetOverdueReason, SetLongestDuration;
// the client's reading: OnSocketFull, SetSending, IsClientReadRunning,
// GetClientReadStart, IsWaitingForClientToRead, ClientReadLag(grace); PeerAddress.
//
// Line reading, in the wait-command state: the terminator is searched backwards from
// the end of the receive buffer down to the new-data mark, so only the fresh tail of a
// large buffer is searched and the last complete line of a receive wins (everything
// before that terminator is the line). Backspaces in the line are applied (each removes
// itself and the byte kept before it); the line is matched against the command words
// (ASCII case-insensitive, over the word's own length). The buffer is left holding the
// line, the terminator and the rest (GetRestOffset) for the command's handler.
//
// The client's pace: the subclass marks where a transfer from its client begins and ends
// (a request, a command line, a message; StartClientTransfer, EndClientTransfer), and
// the connection holds it to 64 KB per time-out after a first time-out (client_pace.h;
// the time-out is the machine's). Every step first asks IsOverdue: a transfer that fell
// behind that pace, or a connection that has lasted its longest duration
// (SetLongestDuration; 0, the default, sets none) while it waits for its client (a
// transfer, or idle), ends the session through OnOverdue, also while the client keeps
// trickling bytes that hold off the machine's own time-out.
//
// Making room: when every connection of its server is busy and a client waits, the
// server asks its sessions (CMultiplexedServer::MakeRoomForWaitingPeer):
// IsIdleForClient with GetIdleGiveWaySeconds, the pace's lag, the transfer's own pace
// against the normal pace (ClientTransferNormalLag, ClientTransferBytes,
// HasReceivedWithin), the lag behind the normal pace over the time in the slot
// (SlotPaceLag) while idle, each over the last seconds (recent_bytes.h), how long a
// transfer has stalled (TransferStalledSeconds), how the client reads a send that filled
// its socket (ClientReadLag), PeerAddress and GetArrival (the order in which the server
// accepted its sessions, SetArrival), whether it is a cut session's reconnect
// (SetReconnect, IsReconnect), whether its client logged in and as whom
// (IsClientLoggedIn, ClientAccount), and the one chosen is closed through
// GiveWay(reason).
//
// Security: a line that reaches the maximum line length (1 MB by default) without a
// terminator is discarded without a reply, so a peer cannot grow the buffer without
// bound; the buffer then holds at most that plus one receive. A client can hold a
// connection only while it keeps the pace or the server has nobody else to serve.
#ifndef SHARED_NET_MULTIPLEXER_SERVER_CONNECTION_H
#define SHARED_NET_MULTIPLEXER_SERVER_CONNECTION_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/state/state.h"
#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/client_pace.h"
#include "shared/net/multiplexer/multiplexer_connection.h"

class CServerConnection : public CMultiplexerConnection {
 public:
  // The longest command line a server reads; servers may set their own.
  static constexpr int32_t kMaxCommandLineLength = 1048576;

  CServerConnection(int32_t waitCommandStateId, const char* terminator);
  ~CServerConnection() override;

  // One step of the session: reads a command line in the wait-command state, hands
  // every other state to HandleState. Answers the next state id (the state's own to
  // stay); for a null state the machine's disconnect state id (0 without a machine).
  virtual int32_t OnStep(CState* state);
  virtual int32_t ExecuteCommand(CSMTPCommandState* command) = 0;
  virtual int32_t HandleState(CState* state) = 0;
  // MatchCommand with an out-parameter: 1 and *command set, or 0.
  virtual int32_t FindCommand(const char* line, CSMTPCommandState** command);
  // The first command, in the order added, whose word equals the start of line over the
  // word's length (ASCII case-insensitive); null when none does.
  virtual CSMTPCommandState* MatchCommand(const char* line);

  // The pace stops with the session; then the base's close.
  int32_t Close() override;

  // --- The client's pace ---------------------------------------------------------------
  enum class Overdue : int32_t { kNo, kBehindPace, kPastDuration };
  // Why a session can make room for a waiting client (GiveWay).
  enum class GiveWayReason : int32_t { kIdle, kBehindPace, kOverShare };
  // A transfer from the client begins now; alreadyReceived of its bytes came in the
  // receive that started it (they count for it).
  void StartClientTransfer(int64_t alreadyReceived);
  // The connection is served now, and its client may have waited for it: what the
  // client pushed meanwhile waited in buffers and arrives in a burst, no pace of its own.
  // The bytes of the first transfer until kBurstSeconds after this count as sent at the
  // normal pace, no quicker (its start is set back by their time at that pace, once that
  // time is over), so a head start earns no time below the normal pace.
  static constexpr TimeValue kBurstSeconds = 1;
  void NoteServed();
  void EndClientTransfer() {
    clientPace.Stop();
    burstOpen = false;
  }
  bool IsClientTransferRunning() const { return clientPace.IsRunning(); }
  TimeValue GetClientTransferStart() const { return clientPace.GetStart(); }
  // Seconds the running transfer is behind 64 KB per time-out after grace seconds (above
  // 0: behind; none running: never).
  int64_t ClientTransferLag(TimeValue grace);
  // For making room, a transfer is judged by how it sends now: over its last
  // CRecentBytes::kSeconds once it is older than that (as a whole before), so that a
  // burst at its start buys no time of a stall after it.
  // Seconds the running transfer is so behind 64 KB per time-out after grace seconds
  // (none running: never).
  int64_t RecentTransferLag(TimeValue grace);
  // Seconds the running transfer is so behind the normal pace (client_pace.h) after grace
  // seconds (none running: never), and the bytes it has moved (0: none running).
  int64_t ClientTransferNormalLag(TimeValue grace);
  // Seconds since the running transfer last moved (its last byte, else its start; 0: none
  // running).
  TimeValue TransferStalledSeconds();
  // The bytes the running transfer moved over the last CRecentBytes::kSeconds (0: none
  // running).
  int64_t RecentTransferBytes();
  int64_t ClientTransferBytes() const { return clientPace.Bytes(bytesReceived); }
  // Bytes of the client came within the last `seconds` seconds.
  bool HasReceivedWithin(TimeValue seconds);
  // Seconds the connection is behind the normal pace (client_pace.h) over its time in the
  // slot, from its accept, after grace seconds: every byte it received earns its share,
  // over the slot's last CRecentBytes::kSeconds once it is older than that.
  int64_t SlotPaceLag(TimeValue grace);

  // --- The client's reading ------------------------------------------------------------
  // A send under way (a response) whose socket filled holds its client, from that moment
  // to the end of the send, to the pace a transfer from the client keeps: what the
  // system's buffers took at once says nothing of how fast the client reads.
  void OnSocketFull() override;
  // Off: the send is over, and so is its pace.
  void SetSending(int32_t on) override;
  bool IsClientReadRunning() const { return readPace.IsRunning(); }
  TimeValue GetClientReadStart() const { return readPace.GetStart(); }
  // Bytes of the send wait for the client to read them (not for the server to make them).
  bool IsWaitingForClientToRead() const;
  // Seconds the client is behind 64 KB per time-out in reading the send, after grace
  // seconds; never while nothing waits for it. A send that the server's own rate limit
  // held back starts its pace here, once its socket is found full.
  int64_t ClientReadLag(TimeValue grace);
  // Seconds since the connection was accepted.
  TimeValue GetTimeInSlot() { return GetTime() - connectTime; }
  // Whether the session must end now (see the head comment), and why.
  Overdue GetOverdueReason();
  bool IsOverdue() { return GetOverdueReason() != Overdue::kNo; }
  // Ends an overdue session; answers the next state id. Default: closed, the machine's
  // disconnect state.
  virtual int32_t OnOverdue(CState* state);
  // The longest the connection may last (seconds; 0 no limit); see the head comment.
  void SetLongestDuration(int32_t seconds) { longestDuration = seconds; }
  int32_t GetLongestDuration() const { return longestDuration; }

  // --- Making room for a waiting client ------------------------------------------------
  // Waiting for the client's next request or command with nothing of it received; *since:
  // since when. Default: never.
  virtual bool IsIdleForClient(TimeValue* since) const;
  // How long an idle session keeps its connection while another client waits (whole
  // seconds of the machine's clock, compared with >=).
  virtual TimeValue GetIdleGiveWaySeconds() const;
  // Ends the session for a waiting client (a subclass may tell its client first).
  virtual void GiveWay(GiveWayReason reason);
  // The client has logged in for what it sends now. Default: never.
  virtual bool IsClientLoggedIn() const { return false; }
  // The account the client logged in with ("" when none, or not known).
  virtual const char* ClientAccount() const { return ""; }
  // The client's address ("" without an accepted socket).
  const char* PeerAddress() const;
  // Where the session stands in the order its server accepted sessions (higher: later;
  // 0 before its server set it).
  void SetArrival(int64_t order) { arrival = order; }
  int64_t GetArrival() const { return arrival; }
  // The session is the reconnect of one its server cut for its pace (set at each accept).
  void SetReconnect(bool on) { reconnect = on; }
  bool IsReconnect() const { return reconnect; }

  // Adds the state to the machine (which owns it) and appends it to the command list.
  // 0, or -3 when the machine refused it (the state is deleted).
  int32_t AddCommand(std::unique_ptr<CSMTPCommandState> commandState);
  void SetMaxLineLength(int32_t length) { maxLineLength = length; }
  int32_t GetMaxLineLength() const { return maxLineLength; }
  // Offset in the receive buffer behind the terminator of the last line read, or -1.
  int32_t GetRestOffset() const { return restOffset; }
  // The last line that matched no command.
  const CStr& GetLastCommandLine() const { return lastCommandLine; }
  int32_t GetWaitCommandStateId() const { return waitCommandStateId; }

 protected:
  // Applies backspaces to the first count bytes of the receive buffer, moving what
  // follows down over the removed bytes; answers the line's new length.
  int32_t ApplyBackspaces(int32_t count);
  // Offset of the last terminator at or after the new-data mark, or -1.
  int32_t FindLastTerminator() const;

  int32_t waitCommandStateId;
  CStr terminator;
  int32_t restOffset = -1;
  CStr lastCommandLine;
  // The command states by id, in the order added. The machine owns the states and may
  // replace one (a state added under the same id), so they are looked up afresh.
  std::vector<int32_t> commandIds;
  int32_t maxLineLength = kMaxCommandLineLength;
  CClientPace clientPace;
  CClientPace readPace;  // counts sent bytes
  int32_t longestDuration = 0;
  int64_t arrival = 0;
  bool reconnect = false;
  bool burstOpen = false;  // the first transfer's burst is still to be settled
  TimeValue servedAt = 0;

 private:
  // Seconds behind secondsPerPace per 64 KB of a pace begun at pace's start: over the
  // last CRecentBytes::kSeconds once it is older than that, else as a whole after grace.
  int64_t RecentLag(const CClientPace& pace, TimeValue grace, int32_t secondsPerPace);
  // Sets the running transfer's start back by the time its bytes so far take at the
  // normal pace, once the burst after NoteServed is over.
  void SettleBurst();
  // The socket takes no more bytes now (a look without waiting).
  bool IsSocketFullNow() const;
};

#endif  // SHARED_NET_MULTIPLEXER_SERVER_CONNECTION_H
