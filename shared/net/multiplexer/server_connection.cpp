// CServerConnection: command-line reading, command matching and the client's pace.
#include "shared/net/multiplexer/server_connection.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "shared/base/strings/ascii_case.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/server_socket.h"

namespace {

// Runs the steps of a server session and measures how well its client keeps up. In the
// wait-command state OnStep finds a terminated line in the receive buffer, applies its backspaces
// and passes the matching command to ExecuteCommand; other states go to HandleState. Two paces run
// beside this: clientPace follows received bytes from StartClientTransfer on, readPace follows
// sent bytes once the socket has been full. The lag methods compare them with the machine's
// time-out or the normal pace, and answer the lowest int64_t when there is nothing to measure, so
// that no comparison with 0 finds the client behind.
constexpr char kBackspace = 0x08;

}  // namespace

CServerConnection::CServerConnection(int32_t waitCommandStateId, const char* terminator)
    : waitCommandStateId(waitCommandStateId), terminator(terminator) {}

CServerConnection::~CServerConnection() = default;

int32_t CServerConnection::AddCommand(std::unique_ptr<CSMTPCommandState> commandState) {
  if (commandState == nullptr) return CConnectionStateMachine::kAddStateRefused;
  // Read before the move, which leaves commandState empty.
  const int32_t stateId = commandState->id;
  const int32_t result = AddState(std::move(commandState));
  if (result != 0) return result;
  commandIds.push_back(stateId);
  return 0;
}

CSMTPCommandState* CServerConnection::MatchCommand(const char* line) {
  if (line == nullptr || stateMachine == nullptr) return nullptr;
  const CExtendibleList<CState>& states = stateMachine->states;
  for (const int32_t stateId : commandIds) {
    if (stateId < 0 || stateId >= states.count) continue;
    auto* command = dynamic_cast<CSMTPCommandState*>(states.items[stateId]);
    // A command without a word would match every line; it is never meant to.
    if (command == nullptr || command->command.GetLength() == 0) continue;
    // Only the word's own length is compared, so the order of adding decides: with "AUTH" added
    // before "AUTHX", the line "AUTHX" runs "AUTH". A longer word has to be added before its
    // prefix.
    if (AsciiStrEqualNoCaseN(line, command->command.GetData(), command->command.GetLength())) {
      return command;
    }
  }
  return nullptr;
}

int32_t CServerConnection::FindCommand(const char* line, CSMTPCommandState** command) {
  CSMTPCommandState* found = MatchCommand(line);
  if (command != nullptr) *command = found;
  return found != nullptr ? 1 : 0;
}

int32_t CServerConnection::FindLastTerminator() const {
  const int32_t termLength = terminator.GetLength();
  const int32_t length = receiveBuffer.GetLength();
  if (termLength == 0 || newDataMark < 0 || length < termLength) return -1;
  const char* data = receiveBuffer.GetData();
  // With the terminator CR LF, the mark at 0 and the buffer "a CR LF b CR LF" (6 bytes), the
  // search starts at 4 and hits at once; the line is then everything before offset 4, the first CR
  // LF included.
  for (int32_t position = length - termLength; position >= newDataMark; --position) {
    if (memcmp(data + position, terminator.GetData(), static_cast<size_t>(termLength)) == 0) {
      return position;
    }
  }
  return -1;
}

// Compacts the line in place, with kept as the write position: "abc", backspace, "d" (count 5)
// becomes "abd" and answers 3. A backspace with nothing kept before it is simply dropped, except
// as the very first byte, which is left alone.
int32_t CServerConnection::ApplyBackspaces(int32_t count) {
  char* data = receiveBuffer.GetData();
  if (data == nullptr || count <= 1) return count;
  int32_t kept = 1;  // the first byte stays as it is
  for (int32_t i = 1; i < count; ++i) {
    if (data[i] == kBackspace) {
      if (kept > 0) --kept;
    } else {
      data[kept++] = data[i];
    }
  }
  if (kept < count) {
    // Closes the gap, so that the terminator again follows the line directly and offsets computed
    // from the new length hold.
    receiveBuffer.ReplaceRange(count - kept, kept, 0, nullptr);
    // The mark follows the bytes it pointed at. With count 5 and kept 3, a mark of 7 becomes 5, a
    // mark of 4 inside the line is cut to 3, and 2 stays.
    newDataMark = newDataMark > count ? newDataMark - (count - kept)
                                      : (newDataMark > kept ? kept : newDataMark);
  }
  return kept;
}

int32_t CServerConnection::OnStep(CState* state) {
  if (state == nullptr) return stateMachine != nullptr ? stateMachine->disconnectStateId : 0;
  if (state->id != waitCommandStateId) return HandleState(state);

  if (receiveBuffer.GetLength() >= maxLineLength) {
    // An endless line: drop it without a reply and read on at the next step.
    ClearReceiveBuffer();
    SetReceiving(0);
    SetSending(0);
    return state->id;
  }
  const int32_t found = FindLastTerminator();
  if (found < 0) {
    SetReceiving(1);
    SetSending(0);
    return state->id;
  }
  const int32_t lineLength = ApplyBackspaces(found);
  char* data = receiveBuffer.GetData();
  // Computed from the length after backspaces, because the rest has moved down with the
  // terminator.
  restOffset = lineLength + terminator.GetLength();
  // The line is ended in place only for the match; the byte is put back because the command's
  // handler expects the terminator in the buffer.
  const char saved = data[lineLength];
  data[lineLength] = 0;
  CSMTPCommandState* command = MatchCommand(data);
  data[lineLength] = saved;
  if (command != nullptr) return ExecuteCommand(command);
  lastCommandLine.SetBytes(lineLength, data);
  SetReceiving(0);
  return state->fail;
}

int32_t CServerConnection::Close() {
  clientPace.Stop();
  readPace.Stop();
  return CMultiplexerConnection::Close();
}

// --- The client's pace ---------------------------------------------------------------

void CServerConnection::StartClientTransfer(int64_t alreadyReceived) {
  // The base is set back by the bytes already in: with 5000 received and 200 of them belonging to
  // this transfer, it counts from 4800.
  clientPace.Start(GetTime(), bytesReceived - alreadyReceived);
}

void CServerConnection::NoteServed() {
  burstOpen = true;
  servedAt = GetTime();
}

void CServerConnection::SettleBurst() {
  // Served at second 100, the burst is still open at 101 and settles at 102.
  if (!burstOpen || !clientPace.IsRunning() || GetTime() - servedAt <= kBurstSeconds) return;
  // Cleared first, so the start moves back once per NoteServed, however many lag methods call
  // this.
  burstOpen = false;
  // Bytes worth two kPaceBytes move the start back by two kNormalPaceSeconds.
  clientPace.MoveStartBack(
      static_cast<TimeValue>(ClientTransferBytes() * CClientPace::kNormalPaceSeconds / CClientPace::kPaceBytes));
}

int64_t CServerConnection::ClientTransferLag(TimeValue grace) {
  if (!clientPace.IsRunning() || stateMachine == nullptr) return std::numeric_limits<int64_t>::min();
  SettleBurst();
  return clientPace.Lag(GetTime(), bytesReceived, grace, stateMachine->timeoutSeconds);
}

int64_t CServerConnection::RecentLag(const CClientPace& pace, TimeValue grace, int32_t secondsPerPace) {
  const TimeValue now = GetTime();
  if (now - pace.GetStart() <= CRecentBytes::kSeconds) return pace.Lag(now, bytesReceived, grace, secondsPerPace);
  // A temporary pace stands in for the old one, begun at the window's edge. With 10000 bytes
  // received and 3000 of them in the window, its base is 7000, so just the 3000 count. Grace is 0
  // because the window itself has already passed.
  CClientPace recent;
  recent.Start(now - CRecentBytes::kSeconds, bytesReceived - recentBytes.Within(now, CRecentBytes::kSeconds));
  return recent.Lag(now, bytesReceived, 0, secondsPerPace);
}

int64_t CServerConnection::RecentTransferLag(TimeValue grace) {
  if (!clientPace.IsRunning() || stateMachine == nullptr) return std::numeric_limits<int64_t>::min();
  SettleBurst();
  return RecentLag(clientPace, grace, stateMachine->timeoutSeconds);
}

int64_t CServerConnection::ClientTransferNormalLag(TimeValue grace) {
  if (!clientPace.IsRunning()) return std::numeric_limits<int64_t>::min();
  SettleBurst();
  return RecentLag(clientPace, grace, CClientPace::kNormalPaceSeconds);
}

TimeValue CServerConnection::TransferStalledSeconds() {
  if (!clientPace.IsRunning()) return 0;
  // The last byte may belong to an earlier transfer: with a start at 50, a last receive at 30 and
  // now 60, the stall is 10 seconds, not 30.
  return GetTime() - std::max(lastReceiveTime, clientPace.GetStart());
}

int64_t CServerConnection::RecentTransferBytes() {
  // The window covers the whole connection, so a transfer that has moved 200 bytes is capped at
  // 200 even if 5000 came in recently.
  return std::min(ClientTransferBytes(), recentBytes.Within(GetTime(), CRecentBytes::kSeconds));
}

bool CServerConnection::HasReceivedWithin(TimeValue seconds) {
  return lastReceiveTime > 0 && GetTime() - lastReceiveTime <= seconds;
}

int64_t CServerConnection::SlotPaceLag(TimeValue grace) {
  CClientPace slot;
  // Starts from the accept with a base of 0, so it needs no running transfer and counts bytes from
  // all of them.
  slot.Start(connectTime, 0);
  return RecentLag(slot, grace, CClientPace::kNormalPaceSeconds);
}

CServerConnection::Overdue CServerConnection::GetOverdueReason() {
  if (stateMachine == nullptr || socket == nullptr) return Overdue::kNo;
  // The time-out doubles as the grace, and this check comes first, so a session that is both
  // behind and too old reports kBehindPace.
  if (ClientTransferLag(stateMachine->timeoutSeconds) > 0) return Overdue::kBehindPace;
  // The longest duration ends a session only while it waits for its client, never while
  // the server works for it (a reply, a message being stored).
  TimeValue since = 0;
  if (longestDuration > 0 && (clientPace.IsRunning() || IsIdleForClient(&since)) &&
      GetTime() - connectTime > longestDuration) {
    return Overdue::kPastDuration;
  }
  return Overdue::kNo;
}

int32_t CServerConnection::OnOverdue(CState* state) {
  (void)state;
  Close();
  return stateMachine != nullptr ? stateMachine->disconnectStateId : 0;
}

// --- The client's reading -------------------------------------------------------------

void CServerConnection::OnSocketFull() {
  // Later full sockets in the same send leave the start alone; restarting would wipe out the lag
  // built up so far.
  if (!readPace.IsRunning()) readPace.Start(GetTime(), bytesSent);
}

void CServerConnection::SetSending(int32_t on) {
  if (!on) readPace.Stop();
  CMultiplexerConnection::SetSending(on);
}

bool CServerConnection::IsSocketFullNow() const {
  if (socket == nullptr) return false;
  CSocketSet writable;
  if (writable.AddWrite(socket->GetHandle()) == -1) return false;
  // Waits zero seconds; an answer of 0 means the socket is not writable, hence full. A failed look
  // gives another value and counts as not full.
  return writable.Select(0) == 0;
}

bool CServerConnection::IsWaitingForClientToRead() const {
  if (!IsSending() || socket == nullptr) return false;
  // Bytes in the buffer, or a source with more ready (a file goes out from the source);
  // a source still making its bytes is the server's work.
  return sendBuffer.UnsentBytes() > 0 || socket->IsTLSWritePending() ||
         (sendBuffer.HasSource() && sendBuffer.IsReady() != 0);
}

int64_t CServerConnection::ClientReadLag(TimeValue grace) {
  if (stateMachine == nullptr || !IsWaitingForClientToRead()) return std::numeric_limits<int64_t>::min();
  // A send the server's own rate limit holds back may not have met the full socket yet:
  // a look now tells whether the client still reads.
  if (!readPace.IsRunning() && IsSocketFullNow()) OnSocketFull();
  // Still not running means the socket has room, so the client is not what holds the send back.
  if (!readPace.IsRunning()) return std::numeric_limits<int64_t>::min();
  return readPace.Lag(GetTime(), bytesSent, grace, stateMachine->timeoutSeconds);
}

// --- Making room for a waiting client ------------------------------------------------

bool CServerConnection::IsIdleForClient(TimeValue* since) const {
  (void)since;
  return false;
}

TimeValue CServerConnection::GetIdleGiveWaySeconds() const { return 1; }

void CServerConnection::GiveWay(GiveWayReason reason) {
  (void)reason;
  Close();
}

const char* CServerConnection::PeerAddress() const {
  // The cast gives null both for a missing socket and for one that is not a CServerSocket.
  const auto* accepted = dynamic_cast<const CServerSocket*>(GetSocket());
  return accepted != nullptr ? accepted->GetPeerAddress() : "";
}
